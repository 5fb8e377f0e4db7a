// Raster renderers: stretched colour ramp, RGB and colour map.
#pragma once

#include "rasterdraw.h"

namespace vcarto {
// Colour ramps as stream data (algorithmic, multi-part and random ramps).
HRESULT WriteRamp(IStream* s, IColorRamp* ramp);
// Success with a null ramp is a normal result: it means that no ramp was stored.
HRESULT ReadRamp(IStream* s, IColorRamp** ramp);
// A new renderer of the kind that suits a dataset of this many bands.
HRESULT NewRasterRenderer(LONG bands, bool colormap, IRasterRenderer** out);
// The band count and colour-table flag of band 0 of a raster dataset.
HRESULT DescribeRaster(IUnknown* dataset, LONG* bands, bool* colormap);
// A renderer of this system as stream data: its kind, then its settings.
HRESULT SaveRasterRenderer(IStream* s, IRasterRenderer* renderer);
// On failure the output is null, also when the renderer was created but its settings could not be
// read.
HRESULT LoadRasterRenderer(IStream* s, IRasterRenderer** renderer);
}  // namespace vcarto

// What the three renderers share: resampling, cloning through their settings.
template <class T>
class RasterRendererBase : public IRasterRenderer, public IClone, public ICartoRasterRendererImpl {
 public:
  // Nothing to prepare by default. The stretched renderer overrides this to build its ramp
  // colours.
  STDMETHOD(Update)() override { return S_OK; }
  STDMETHOD(get_ResamplingType)(rstResamplingTypes* Type) override { return vcarto::ValueOut(m_resampling, Type); }
  STDMETHOD(put_ResamplingType)(rstResamplingTypes Type) override {
    // LoadSettings applies the same upper limit to stored values, so both places must agree when
    // the range changes.
    if (Type < RSP_NearestNeighbor || Type > RSP_Majority) return E_INVALIDARG;
    m_resampling = Type;
    return S_OK;
  }
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  // Compares objects, not settings. Each interface of an object can have its own pointer value, so
  // both sides are asked for IUnknown, which COM keeps the same for one object. A null argument
  // gives false.
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override {
    if (identical == nullptr) return E_POINTER;
    CComPtr<IUnknown> a, b;
    static_cast<T*>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    *identical = a == b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

 protected:
  // The one setting common to the three renderers. Each class writes it first in its own
  // SaveSettings.
  rstResamplingTypes m_resampling = RSP_NearestNeighbor;
};

// Holds a band, a ramp, and the stretch and statistics choices. Style passes them to the drawing
// code, and SaveSettings and LoadSettings carry them through streams and clones.
class ATL_NO_VTABLE CoRasterStretchColorRampRenderer
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoRasterStretchColorRampRenderer, &CLSID_RasterStretchColorRampRenderer>,
      public RasterRendererBase<CoRasterStretchColorRampRenderer>,
      public IRasterStretchColorRampRenderer,
      public IRasterRendererColorRamp,
      public IRasterStretch2,
      public IRasterStretchMinMax {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERSTRETCHCOLORRAMPRENDERER)
  BEGIN_COM_MAP(CoRasterStretchColorRampRenderer)
  COM_INTERFACE_ENTRY(IRasterRenderer)
  COM_INTERFACE_ENTRY(IRasterStretchColorRampRenderer)
  COM_INTERFACE_ENTRY(IRasterRendererColorRamp)
  COM_INTERFACE_ENTRY(IRasterStretch2)
  COM_INTERFACE_ENTRY(IRasterStretchMinMax)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ICartoRasterRendererImpl)
  END_COM_MAP()

  // IRasterRenderer: builds the ramp's colours when it has not built them.
  STDMETHOD(Update)() override;
  // IRasterStretchColorRampRenderer
  STDMETHOD(get_BandIndex)(LONG* Index) override { return vcarto::ValueOut(m_band, Index); }
  STDMETHOD(put_BandIndex)(LONG Index) override {
    // Only negative numbers are refused. The renderer knows no dataset here, so it cannot tell
    // whether the band exists.
    if (Index < 0) return E_INVALIDARG;
    m_band = Index;
    return S_OK;
  }
  // IRasterRendererColorRamp: the ramp is held by reference.
  STDMETHOD(get_ColorRamp)(IColorRamp** Ramp) override { return vcarto::CopyOut(m_ramp.p, Ramp); }
  // The caller and the renderer share the ramp object, so later changes by the caller show here.
  // Null clears the ramp, and it is then saved as the no-ramp tag.
  STDMETHOD(put_ColorRamp)(IColorRamp* Ramp) override {
    m_ramp = Ramp;
    return S_OK;
  }
  STDMETHOD(get_ColorScheme)(BSTR* Name) override { return vcarto::CopyOut(m_scheme, Name); }
  // Only the name is stored. Setting it neither looks up nor replaces the ramp.
  STDMETHOD(put_ColorScheme)(BSTR Name) override {
    m_scheme = vcarto::FromBSTR(Name);
    return S_OK;
  }
  // IRasterStretch2
  STDMETHOD(get_StretchType)(LONG* Type) override { return vcarto::ValueOut(m_stretchType, Type); }
  STDMETHOD(put_StretchType)(LONG Type) override {
    // The accepted range is 0 to 6, and LoadSettings fails on anything above 6. Widening it here
    // alone would let a renderer be saved that cannot be loaded or cloned.
    if (Type < 0 || Type > 6) return E_INVALIDARG;
    m_stretchType = Type;
    return S_OK;
  }
  STDMETHOD(get_StretchStatsType)(LONG* Type) override { return vcarto::ValueOut(m_statsType, Type); }
  STDMETHOD(put_StretchStatsType)(LONG Type) override {
    // Accepts 0, 1 and 2, the same values that LoadSettings takes from a stream.
    if (Type < 0 || Type > 2) return E_INVALIDARG;
    m_statsType = Type;
    return S_OK;
  }
  // IRasterStretchMinMax
  STDMETHOD(get_UseCustomStretchMinMax)(VARIANT_BOOL* Use) override { return vcarto::ValueOut(m_useCustom, Use); }
  STDMETHOD(put_UseCustomStretchMinMax)(VARIANT_BOOL Use) override {
    // Any nonzero input, such as 1, is stored as VARIANT_TRUE, which is -1, so callers comparing
    // with that constant get the right answer.
    m_useCustom = Use ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_CustomStretchMax)(double* Max) override { return vcarto::ValueOut(m_max, Max); }
  STDMETHOD(put_CustomStretchMax)(double Max) override {
    // NaN and the infinities are refused. The value is not compared with the minimum, so the two
    // limits can be set in either order.
    if (!std::isfinite(Max)) return E_INVALIDARG;
    m_max = Max;
    return S_OK;
  }
  STDMETHOD(get_CustomStretchMin)(double* Min) override { return vcarto::ValueOut(m_min, Min); }
  STDMETHOD(put_CustomStretchMin)(double Min) override {
    if (!std::isfinite(Min)) return E_INVALIDARG;
    m_min = Min;
    return S_OK;
  }
  // ICartoRasterRendererImpl
  HRESULT Style(vcarto::RasterStyle* style) override;
  // A dataset with a colour table is declined even when it has a single band, because the table is
  // what the colour map renderer is for.
  bool Suits(LONG bands, bool colormap) override { return bands >= 1 && !colormap; }
  HRESULT SaveSettings(IStream* s) override;
  HRESULT LoadSettings(IStream* s) override;

 private:
  LONG m_band = 0;
  // Shared with whoever set it, and null until a ramp is set or loaded.
  CComPtr<IColorRamp> m_ramp;
  std::wstring m_scheme;
  LONG m_stretchType = 5;
  LONG m_statsType = 1;
  // While this is false the custom limits are still kept, saved and passed on in the style,
  // together with this flag.
  VARIANT_BOOL m_useCustom = VARIANT_FALSE;
  double m_min = 0, m_max = 0;
};

// Has no settings beyond the shared resampling type, so that one number is its whole stream form.
class ATL_NO_VTABLE CoRasterRGBRenderer : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoRasterRGBRenderer, &CLSID_RasterRGBRenderer>,
                                          public RasterRendererBase<CoRasterRGBRenderer> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERRGBRENDERER)
  BEGIN_COM_MAP(CoRasterRGBRenderer)
  COM_INTERFACE_ENTRY(IRasterRenderer)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ICartoRasterRendererImpl)
  END_COM_MAP()

  HRESULT Style(vcarto::RasterStyle* style) override;
  // Needs at least three bands. A dataset of four also passes, one of two does not.
  bool Suits(LONG bands, bool colormap) override { return bands >= 3 && !colormap; }
  HRESULT SaveSettings(IStream* s) override;
  HRESULT LoadSettings(IStream* s) override;
};

// Keeps no colours of its own: its style holds only the kind, the name and the resampling type.
class ATL_NO_VTABLE CoRasterColormapRenderer
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoRasterColormapRenderer, &CLSID_RasterColormapRenderer>,
      public RasterRendererBase<CoRasterColormapRenderer> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RASTERCOLORMAPRENDERER)
  BEGIN_COM_MAP(CoRasterColormapRenderer)
  COM_INTERFACE_ENTRY(IRasterRenderer)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ICartoRasterRendererImpl)
  END_COM_MAP()

  HRESULT Style(vcarto::RasterStyle* style) override;
  // The band count plays no part, so three bands with a colour table suit this renderer and not
  // the RGB one.
  bool Suits(LONG /*bands*/, bool colormap) override { return colormap; }
  HRESULT SaveSettings(IStream* s) override;
  HRESULT LoadSettings(IStream* s) override;
};
