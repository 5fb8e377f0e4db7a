// Colours and colour ramps.
#pragma once

#include "cartoimpl.h"

// Defines the colour object and the ramp objects that produce lists of colours. Each ramp class
// inherits its name, size and colour list from RampImpl, whose readers all fetch colours through
// the virtual Colors(), so a ramp changes what callers see either by filling m_colors or by
// overriding that method. Inside a ramp colours are plain LONG values; they become colour objects
// as they are handed out, either one at a time by index or through an enumerator that works on its
// own copy of the list. Until m_colors is filled, a ramp that keeps the default Colors() has
// nothing to read and rejects any index.
class ATL_NO_VTABLE CoRgbColor : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<CoRgbColor, &CLSID_RgbColor>,
                                 public IRgbColor,
                                 public IClone {
 public:
  // QueryInterface answers only for interfaces named in the map below, so IColor is listed even
  // though it is reached through IRgbColor and is not a direct base of the class.
  DECLARE_REGISTRY_RESOURCEID(IDR_RGBCOLOR)
  BEGIN_COM_MAP(CoRgbColor)
  COM_INTERFACE_ENTRY(IRgbColor)
  COM_INTERFACE_ENTRY(IColor)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_RGB)(LONG* RGB) override;
  STDMETHOD(put_RGB)(LONG RGB) override;
  STDMETHOD(get_Transparency)(BYTE* Transparency) override;
  STDMETHOD(put_Transparency)(BYTE Transparency) override;
  STDMETHOD(get_NullColor)(VARIANT_BOOL* NullColor) override;
  STDMETHOD(put_NullColor)(VARIANT_BOOL NullColor) override;
  STDMETHOD(get_Red)(LONG* Red) override;
  STDMETHOD(put_Red)(LONG Red) override;
  STDMETHOD(get_Green)(LONG* Green) override;
  STDMETHOD(put_Green)(LONG Green) override;
  STDMETHOD(get_Blue)(LONG* Blue) override;
  STDMETHOD(put_Blue)(LONG Blue) override;
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  HRESULT PutComponent(int shift, LONG v);
  // A new colour is 0, which is black, fully defined and not null. Transparency and the null flag
  // are kept beside this value, not packed into it, so equality and copying have three fields to
  // consider.
  LONG m_rgb = 0;
  BYTE m_transparency = 0;
  bool m_null = false;
};

// The colours of a ramp, one by one.
class ATL_NO_VTABLE CoEnumColors : public CComObjectRootEx<CComSingleThreadModel>, public IEnumColors {
 public:
  // There is no class ID here: the object cannot be created by clients and comes into being in
  // RampImpl::get_Colors, which fills m_colors directly. That is why the two data members are
  // public.
  BEGIN_COM_MAP(CoEnumColors)
  COM_INTERFACE_ENTRY(IEnumColors)
  END_COM_MAP()
  STDMETHOD(Next)(IColor** Color) override;
  STDMETHOD(Reset)() override;
  std::vector<LONG> m_colors;
  size_t m_next = 0;
};

// What every ramp shares: name, size and the colours last built.
template <class Base>
class RampImpl : public Base {
 public:
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  STDMETHOD(get_Size)(LONG* Size) override { return vcarto::ValueOut(m_size, Size); }
  // Stores the wanted size and leaves m_colors as it was, so the two can differ until the colours
  // are built again. Zero is accepted; a negative size leaves the old one in place.
  STDMETHOD(put_Size)(LONG Size) override {
    if (Size < 0) return E_INVALIDARG;
    m_size = Size;
    return S_OK;
  }
  // The index is checked against the colours that exist, not against m_size. With three colours
  // built, 0 to 2 succeed and 3 gives E_INVALIDARG, even if the size has since been set to 10.
  STDMETHOD(get_Color)(LONG index, IColor** Color) override {
    if (Color == nullptr) return E_POINTER;
    *Color = nullptr;
    // Copies the whole list for one colour, so a caller that wants them all does less work with
    // get_Colors.
    std::vector<LONG> colors = Colors();
    if (index < 0 || size_t(index) >= colors.size()) return E_INVALIDARG;
    return vcarto::NewRgbColor(colors[size_t(index)], Color);
  }
  STDMETHOD(get_Colors)(IEnumColors** Colors) override;

  // The single point of override for reading: get_Color and get_Colors both go through it, and
  // CoMultiPartColorRamp replaces it.
  virtual std::vector<LONG> Colors() const { return m_colors; }

 protected:
  std::wstring m_name;
  LONG m_size = 0;
  std::vector<LONG> m_colors;
};

template <class Base>
STDMETHODIMP RampImpl<Base>::get_Colors(IEnumColors** Colors) {
  if (Colors == nullptr) return E_POINTER;
  *Colors = nullptr;
  CComObject<CoEnumColors>* e = nullptr;
  HRESULT hr = CComObject<CoEnumColors>::CreateInstance(&e);
  if (FAILED(hr)) return hr;
  // The parameter has the same name as the method and hides it, so the call needs "this->". The
  // list is copied, and later changes to the ramp do not reach an enumerator already handed out.
  e->m_colors = this->Colors();
  // CreateInstance returns an object with a reference count of zero. This QueryInterface adds the
  // first reference, which belongs to the caller.
  return e->QueryInterface(IID_IEnumColors, reinterpret_cast<void**>(Colors));
}

class ATL_NO_VTABLE CoRandomColorRamp : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<CoRandomColorRamp, &CLSID_RandomColorRamp>,
                                        public RampImpl<IRandomColorRamp>,
                                        public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_RANDOMCOLORRAMP)
  BEGIN_COM_MAP(CoRandomColorRamp)
  COM_INTERFACE_ENTRY(IRandomColorRamp)
  COM_INTERFACE_ENTRY(IColorRamp)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(CreateRamp)(VARIANT_BOOL* ok) override;
  STDMETHOD(get_StartHue)(LONG* v) override { return vcarto::ValueOut(m_startHue, v); }
  // Each limit is checked alone and not against its partner, so a start hue of 300 with an end hue
  // of 60 is accepted. Code that reads the pairs cannot assume that the first is the smaller.
  STDMETHOD(put_StartHue)(LONG v) override { return Set(&m_startHue, v, 0, 360); }
  STDMETHOD(get_MinValue)(LONG* v) override { return vcarto::ValueOut(m_minValue, v); }
  STDMETHOD(put_MinValue)(LONG v) override { return Set(&m_minValue, v, 0, 100); }
  STDMETHOD(get_MinSaturation)(LONG* v) override { return vcarto::ValueOut(m_minSat, v); }
  STDMETHOD(put_MinSaturation)(LONG v) override { return Set(&m_minSat, v, 0, 100); }
  STDMETHOD(get_EndHue)(LONG* v) override { return vcarto::ValueOut(m_endHue, v); }
  STDMETHOD(put_EndHue)(LONG v) override { return Set(&m_endHue, v, 0, 360); }
  STDMETHOD(get_MaxValue)(LONG* v) override { return vcarto::ValueOut(m_maxValue, v); }
  STDMETHOD(put_MaxValue)(LONG v) override { return Set(&m_maxValue, v, 0, 100); }
  STDMETHOD(get_MaxSaturation)(LONG* v) override { return vcarto::ValueOut(m_maxSat, v); }
  STDMETHOD(put_MaxSaturation)(LONG v) override { return Set(&m_maxSat, v, 0, 100); }
  STDMETHOD(get_Seed)(LONG* v) override { return vcarto::ValueOut(m_seed, v); }
  STDMETHOD(put_Seed)(LONG v) override {
    m_seed = v;
    return S_OK;
  }
  STDMETHOD(get_UseSeed)(VARIANT_BOOL* v) override { return vcarto::ValueOut(m_useSeed, v); }
  // Any non-zero input, such as 1, is stored as VARIANT_TRUE (-1), so the getter returns one of
  // just two values and comparing it with VARIANT_TRUE works.
  STDMETHOD(put_UseSeed)(VARIANT_BOOL v) override {
    m_useSeed = v ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  // Both ends of the range are allowed: a hue of 360 is stored, while 361 returns E_INVALIDARG and
  // the field keeps its old value.
  static HRESULT Set(LONG* field, LONG v, LONG lo, LONG hi) {
    if (v < lo || v > hi) return E_INVALIDARG;
    *field = v;
    return S_OK;
  }
  LONG m_startHue = 0, m_endHue = 360;
  LONG m_minValue = 70, m_maxValue = 100;
  LONG m_minSat = 30, m_maxSat = 60;
  LONG m_seed = 1;
  VARIANT_BOOL m_useSeed = VARIANT_TRUE;
};

class ATL_NO_VTABLE CoAlgorithmicColorRamp : public CComObjectRootEx<CComSingleThreadModel>,
                                             public CComCoClass<CoAlgorithmicColorRamp, &CLSID_AlgorithmicColorRamp>,
                                             public RampImpl<IAlgorithmicColorRamp>,
                                             public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_ALGORITHMICCOLORRAMP)
  BEGIN_COM_MAP(CoAlgorithmicColorRamp)
  COM_INTERFACE_ENTRY(IAlgorithmicColorRamp)
  COM_INTERFACE_ENTRY(IColorRamp)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(CreateRamp)(VARIANT_BOOL* ok) override;
  STDMETHOD(get_FromColor)(IColor** FromColor) override;
  STDMETHOD(put_FromColor)(IColor* FromColor) override;
  STDMETHOD(get_ToColor)(IColor** ToColor) override;
  STDMETHOD(put_ToColor)(IColor* ToColor) override;
  STDMETHOD(get_Algorithm)(veskColorRampAlgorithm* Algorithm) override;
  STDMETHOD(put_Algorithm)(veskColorRampAlgorithm Algorithm) override;
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  // The default ends are black and white, two values that read the same whichever order the
  // channels are in.
  LONG m_from = 0, m_to = 0xFFFFFF;
  bool m_hasFrom = false, m_hasTo = false;
  veskColorRampAlgorithm m_algorithm = veskHSVAlgorithm;
};

class ATL_NO_VTABLE CoMultiPartColorRamp : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<CoMultiPartColorRamp, &CLSID_MultiPartColorRamp>,
                                           public RampImpl<IMultiPartColorRamp>,
                                           public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_MULTIPARTCOLORRAMP)
  BEGIN_COM_MAP(CoMultiPartColorRamp)
  COM_INTERFACE_ENTRY(IMultiPartColorRamp)
  COM_INTERFACE_ENTRY(IColorRamp)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  STDMETHOD(get_Size)(LONG* Size) override;
  STDMETHOD(CreateRamp)(VARIANT_BOOL* ok) override;
  STDMETHOD(get_NumberOfRamps)(LONG* Count) override;
  STDMETHOD(get_Ramp)(LONG index, IColorRamp** Ramp) override;
  STDMETHOD(AddRamp)(IColorRamp* Ramp) override;
  STDMETHOD(DeleteRamp)(LONG index) override;
  STDMETHOD(RemoveAll)() override;
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

  // Overriding this is enough to make the inherited get_Color and get_Colors serve this ramp's own
  // list.
  std::vector<LONG> Colors() const override;

 private:
  // Holds a reference to each part, so a part lives at least as long as it stays in this list.
  std::vector<CComPtr<IColorRamp>> m_parts;
};

namespace vcarto {
// The colours a ramp built (through get_Size and get_Color).
std::vector<LONG> RampColors(IColorRamp* r);
// A copy of a ramp (through IClone), or null.
CComPtr<IColorRamp> CopyRamp(IColorRamp* r);
}  // namespace vcarto
