// Marker, line, fill and multi-layer symbols.
#pragma once

#include "cartoimpl.h"

// ISymbol and the painting contract, shared by every symbol class.
template <class T>
class SymbolBase : public ISymbol, public ICartoSymbolImpl, public IClone {
 public:
  // Stores the handle and takes a counted reference on the transformation. Draw later looks up the
  // display from this handle, so SetupDC must come before Draw, and ResetDC ends the pairing.
  STDMETHOD(SetupDC)(OLE_HANDLE hDC, ITransformation* Transformation) override {
    m_hdc = hDC;
    m_transformation = Transformation;
    return S_OK;
  }
  // Zeroes the handle and drops the transformation reference, so the symbol no longer keeps that
  // object alive between drawings.
  STDMETHOD(ResetDC)() override {
    m_hdc = 0;
    m_transformation.Release();
    return S_OK;
  }
  STDMETHOD(Draw)(IGeometry* Geometry) override;
  STDMETHOD(QueryBoundary)
  (OLE_HANDLE hDC, ITransformation* displayTransform, IGeometry* Geometry, IPolygon* Boundary) override;

  // Default for symbols that do not draw text. None of the classes below overrides it, so each of
  // them reports false and leaves the output pointers unwritten.
  bool PaintText(cairo_t*, double, double, const std::wstring&, double[4], double*, double*) override { return false; }

  // IClone through the class's Assign and its description.
  STDMETHOD(Clone)(IClone** Clone) override {
    // The output is nulled before any work starts, so a caller sees either a complete clone or
    // null, not a half-filled object.
    if (Clone == nullptr) return E_POINTER;
    *Clone = nullptr;
    CComObject<T>* p = nullptr;
    // CreateInstance returns an object whose reference count is zero. The hold pointer below takes
    // the first reference, so an early return after a failed Assign destroys the new object
    // instead of leaking it.
    HRESULT hr = CComObject<T>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    CComPtr<IClone> hold(static_cast<IClone*>(p));
    // Copying is left to the Assign of T, so a new property must be added there or clones lose it.
    hr = p->Assign(static_cast<IClone*>(this));
    if (FAILED(hr)) return hr;
    *Clone = hold.Detach();
    return S_OK;
  }
  // Equality means that both Describe strings match exactly. A property missing from Describe
  // therefore does not count, and a change to that text changes what counts as equal. A null or
  // foreign object gives VARIANT_FALSE with S_OK, not an error.
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override {
    if (equal == nullptr) return E_POINTER;
    CComQIPtr<ICartoSymbolImpl> o(other);
    *equal = (o && o->Describe() == Describe()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override {
    if (identical == nullptr) return E_POINTER;
    CComPtr<IUnknown> a, b;
    // COM guarantees a stable pointer per object only for IUnknown obtained through
    // QueryInterface, so both sides are asked for it before comparing. The cast to ISymbol picks
    // one of the several IUnknown bases this class inherits; without it the conversion would be
    // ambiguous.
    static_cast<ISymbol*>(this)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    if (other) other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    *identical = (a && a == b) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Distance in points that the drawing may extend beyond the geometry. QueryBoundary converts it
  // and grows the envelope by it, so a class that keeps this zero gets the bare envelope.
  double Reach() override { return 0.0; }

 protected:
  // Zero until SetupDC and again after ResetDC.
  OLE_HANDLE m_hdc = 0;
  CComPtr<ITransformation> m_transformation;
};

// Goes inside a COM map after the class's own interfaces. ATL answers IUnknown from the first map
// entry, which gives IsIdentical its single pointer per object. An interface missing from the map
// cannot be reached through QueryInterface even if the class inherits it.
#define OX_SYMBOL_COM_ENTRIES  \
  COM_INTERFACE_ENTRY(ISymbol) \
  COM_INTERFACE_ENTRY(IClone)  \
  COM_INTERFACE_ENTRY(ICartoSymbolImpl)

// ATL_NO_VTABLE means the virtual table is not usable in the constructor, so setup that calls
// virtual methods belongs in FinalConstruct. CComSingleThreadModel counts references without
// interlocked operations, so an object must stay within its apartment.
class ATL_NO_VTABLE CoSimpleMarkerSymbol : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<CoSimpleMarkerSymbol, &CLSID_SimpleMarkerSymbol>,
                                           public ISimpleMarkerSymbol,
                                           public SymbolBase<CoSimpleMarkerSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SIMPLEMARKERSYMBOL)
  BEGIN_COM_MAP(CoSimpleMarkerSymbol)
  COM_INTERFACE_ENTRY(ISimpleMarkerSymbol)
  COM_INTERFACE_ENTRY(IMarkerSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()
  HRESULT FinalConstruct();

  STDMETHOD(get_Size)(double* Size) override { return vcarto::ValueOut(m_size, Size); }
  STDMETHOD(put_Size)(double Size) override;
  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  STDMETHOD(get_Angle)(double* Angle) override { return vcarto::ValueOut(m_angle, Angle); }
  STDMETHOD(put_Angle)(double Angle) override;
  STDMETHOD(get_XOffset)(double* XOffset) override { return vcarto::ValueOut(m_xoff, XOffset); }
  STDMETHOD(put_XOffset)(double XOffset) override;
  STDMETHOD(get_YOffset)(double* YOffset) override { return vcarto::ValueOut(m_yoff, YOffset); }
  STDMETHOD(put_YOffset)(double YOffset) override;
  STDMETHOD(get_Style)(veskSimpleMarkerStyle* Style) override { return vcarto::ValueOut(m_style, Style); }
  STDMETHOD(put_Style)(veskSimpleMarkerStyle Style) override;
  STDMETHOD(get_Outline)(VARIANT_BOOL* Outline) override { return vcarto::ValueOut(m_outline, Outline); }
  STDMETHOD(put_Outline)(VARIANT_BOOL Outline) override;
  STDMETHOD(get_OutlineSize)(double* OutlineSize) override { return vcarto::ValueOut(m_outlineSize, OutlineSize); }
  STDMETHOD(put_OutlineSize)(double OutlineSize) override;
  STDMETHOD(get_OutlineColor)(IColor** OutlineColor) override;
  STDMETHOD(put_OutlineColor)(IColor* OutlineColor) override;
  STDMETHOD(Assign)(IClone* src) override;

  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override;
  // Half the size plus the larger offset, whatever its sign. Size 8 with offsets 3 and -5 gives 4
  // + 5 = 9 points.
  double Reach() override { return m_size / 2 + std::max(std::abs(m_xoff), std::abs(m_yoff)); }

 private:
  // These defaults give a new marker a Reach of 8 / 2 + 0 = 4 points.
  double m_size = 8, m_angle = 0, m_xoff = 0, m_yoff = 0, m_outlineSize = 1;
  veskSimpleMarkerStyle m_style = veskSMSCircle;
  VARIANT_BOOL m_outline = VARIANT_FALSE;
  CComPtr<IColor> m_color, m_outlineColor;
};

class ATL_NO_VTABLE CoSimpleLineSymbol : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<CoSimpleLineSymbol, &CLSID_SimpleLineSymbol>,
                                         public ISimpleLineSymbol,
                                         public SymbolBase<CoSimpleLineSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SIMPLELINESYMBOL)
  BEGIN_COM_MAP(CoSimpleLineSymbol)
  COM_INTERFACE_ENTRY(ISimpleLineSymbol)
  COM_INTERFACE_ENTRY(ILineSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()
  HRESULT FinalConstruct();

  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  STDMETHOD(get_Width)(double* Width) override { return vcarto::ValueOut(m_width, Width); }
  STDMETHOD(put_Width)(double Width) override;
  STDMETHOD(get_Style)(veskSimpleLineStyle* Style) override { return vcarto::ValueOut(m_style, Style); }
  STDMETHOD(put_Style)(veskSimpleLineStyle Style) override;
  STDMETHOD(Assign)(IClone* src) override;

  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override;
  // A stroke is centred on its path, so half the width lies on each side: the default width 1
  // reaches 0.5 points.
  double Reach() override { return m_width / 2; }

 private:
  double m_width = 1;
  veskSimpleLineStyle m_style = veskSLSSolid;
  CComPtr<IColor> m_color;
};

// Fill symbols share colour and outline.
template <class T, class I>
class FillBase : public I, public SymbolBase<T> {
 public:
  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  STDMETHOD(get_Outline)(ILineSymbol** Outline) override { return vcarto::CopyOut(m_outlineSym.p, Outline); }
  // Keeps a reference to the caller's line symbol, not a copy, so later edits to that object also
  // change this fill's outline. Null is accepted and removes the outline. AssignFill differs: it
  // tries to clone the line.
  STDMETHOD(put_Outline)(ILineSymbol* Outline) override {
    m_outlineSym = Outline;
    return S_OK;
  }
  double Reach() override;

 protected:
  // Derived fills call these three helpers for the outline and colour part of their own Paint,
  // Describe and Assign.
  void PaintOutline(cairo_t* cr, const vcarto::DeviceGeometry& g);
  std::string OutlineJson();
  void AssignFill(IFillSymbol* src);
  CComPtr<IColor> m_color;
  CComPtr<ILineSymbol> m_outlineSym;
};

// ISimpleFillSymbol and the colour and outline members arrive through FillBase, so this class adds
// only the style, and its Reach is half the outline width.
class ATL_NO_VTABLE CoSimpleFillSymbol : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<CoSimpleFillSymbol, &CLSID_SimpleFillSymbol>,
                                         public FillBase<CoSimpleFillSymbol, ISimpleFillSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SIMPLEFILLSYMBOL)
  BEGIN_COM_MAP(CoSimpleFillSymbol)
  COM_INTERFACE_ENTRY(ISimpleFillSymbol)
  COM_INTERFACE_ENTRY(IFillSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()
  HRESULT FinalConstruct();

  STDMETHOD(get_Style)(veskSimpleFillStyle* Style) override { return vcarto::ValueOut(m_style, Style); }
  STDMETHOD(put_Style)(veskSimpleFillStyle Style) override;
  STDMETHOD(Assign)(IClone* src) override;

  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override;

 private:
  veskSimpleFillStyle m_style = veskSFSSolid;
};

class ATL_NO_VTABLE CoPictureFillSymbol : public CComObjectRootEx<CComSingleThreadModel>,
                                          public CComCoClass<CoPictureFillSymbol, &CLSID_PictureFillSymbol>,
                                          public FillBase<CoPictureFillSymbol, IPictureFillSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_PICTUREFILLSYMBOL)
  BEGIN_COM_MAP(CoPictureFillSymbol)
  COM_INTERFACE_ENTRY(IPictureFillSymbol)
  COM_INTERFACE_ENTRY(IFillSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()
  HRESULT FinalConstruct();

  STDMETHOD(get_Picture)(IPictureDisp** Picture) override { return vcarto::CopyOut(m_picture.p, Picture); }
  // The picture is held by reference, so this symbol shares the object with the caller; null
  // clears it.
  STDMETHOD(putref_Picture)(IPictureDisp* Picture) override {
    m_picture = Picture;
    return S_OK;
  }
  STDMETHOD(get_Angle)(double* Angle) override { return vcarto::ValueOut(m_angle, Angle); }
  STDMETHOD(put_Angle)(double Angle) override;
  STDMETHOD(get_XScale)(double* XScale) override { return vcarto::ValueOut(m_xscale, XScale); }
  STDMETHOD(put_XScale)(double XScale) override;
  STDMETHOD(get_YScale)(double* YScale) override { return vcarto::ValueOut(m_yscale, YScale); }
  STDMETHOD(put_YScale)(double YScale) override;
  STDMETHOD(Assign)(IClone* src) override;

  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override;

 private:
  CComPtr<IPictureDisp> m_picture;
  double m_angle = 0, m_xscale = 1, m_yscale = 1;
};

// Multi-layer symbols: the layers in drawing order.
template <class T, class I, class L>
class MultiLayerBase : public I, public SymbolBase<T> {
 public:
  STDMETHOD(get_LayerCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_layers.size()), Count); }
  // Valid indexes run from 0 to count - 1. With three layers, -1 and 3 both return E_INVALIDARG,
  // and the output is already null by then.
  STDMETHOD(get_Layer)(LONG index, L** Layer) override {
    if (Layer == nullptr) return E_POINTER;
    *Layer = nullptr;
    if (index < 0 || size_t(index) >= m_layers.size()) return E_INVALIDARG;
    return vcarto::CopyOut(m_layers[size_t(index)].p, Layer);
  }
  // Appends, so the newest layer is painted last and lies on top. The layer is shared with the
  // caller, not cloned, and adding the same object twice gives two entries.
  STDMETHOD(AddLayer)(L* Layer) override {
    if (Layer == nullptr) return E_POINTER;
    m_layers.emplace_back(Layer);
    return S_OK;
  }
  STDMETHOD(DeleteLayer)(L* Layer) override {
    for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
      // IsEqualObject compares COM identity, so a clone with equal properties does not match. Only
      // the first matching entry goes; a layer added twice needs two calls.
      if (it->IsEqualObject(Layer)) {
        m_layers.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }
  STDMETHOD(ClearLayers)() override {
    m_layers.clear();
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<I> o(src);
    if (!o) return S_FALSE;
    LONG n = 0;
    o->get_LayerCount(&n);
    // The copies are gathered in a local list and moved in at the end, so the current layers stay
    // intact while the source is read, even if the source is this same object.
    std::vector<CComPtr<L>> layers;
    for (LONG i = 0; i < n; ++i) {
      CComPtr<L> layer;
      // A layer that cannot be fetched is skipped and the rest keep their order: if the second of
      // three fails, two are copied.
      if (FAILED(o->get_Layer(i, &layer)) || !layer) continue;
      CComQIPtr<IClone> c(layer);
      CComPtr<IClone> dup;
      CComPtr<L> copy;
      // Clone hands back an IClone, so the copy has to be asked for the layer interface again. If
      // any part of this fails, the original layer is shared instead of being dropped.
      if (c && SUCCEEDED(c->Clone(&dup)) && dup) dup->QueryInterface(__uuidof(L), reinterpret_cast<void**>(&copy));
      layers.push_back(copy ? copy : layer);
    }
    m_layers = std::move(layers);
    return S_OK;
  }
  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override {
    // Index 0 is painted first and so lies at the bottom; changing the order of m_layers changes
    // the picture.
    for (auto& layer : m_layers) vcarto::PaintWithSymbol(layer, cr, g);
  }
  double Reach() override;

 protected:
  // AddLayer refuses null and Assign skips it, so neither puts an empty pointer here.
  std::vector<CComPtr<L>> m_layers;
};

class ATL_NO_VTABLE CoMultiLayerMarkerSymbol
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoMultiLayerMarkerSymbol, &CLSID_MultiLayerMarkerSymbol>,
      public MultiLayerBase<CoMultiLayerMarkerSymbol, IMultiLayerMarkerSymbol, IMarkerSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_MULTILAYERMARKERSYMBOL)
  static const char* ClassName() { return "MultiLayerMarkerSymbol"; }
  BEGIN_COM_MAP(CoMultiLayerMarkerSymbol)
  COM_INTERFACE_ENTRY(IMultiLayerMarkerSymbol)
  COM_INTERFACE_ENTRY(IMarkerSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()

  STDMETHOD(get_Size)(double* Size) override;
  STDMETHOD(put_Size)(double Size) override;
  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  STDMETHOD(get_Angle)(double* Angle) override;
  STDMETHOD(put_Angle)(double Angle) override;
  STDMETHOD(get_XOffset)(double* XOffset) override;
  STDMETHOD(put_XOffset)(double XOffset) override;
  STDMETHOD(get_YOffset)(double* YOffset) override;
  STDMETHOD(put_YOffset)(double YOffset) override;

  // The base versions of these four deal with the layers alone. This class declares its own
  // because it also has m_xoff and m_yoff, which belong to no layer.
  STDMETHOD(Assign)(IClone* src) override;
  std::string Describe() override;
  void Paint(cairo_t* cr, const vcarto::DeviceGeometry& g) override;
  double Reach() override;

 private:
  // The whole symbol's offset, in points: it moves every layer, and each
  // layer keeps its own offset from it.
  double m_xoff = 0, m_yoff = 0;
};

class ATL_NO_VTABLE CoMultiLayerLineSymbol
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoMultiLayerLineSymbol, &CLSID_MultiLayerLineSymbol>,
      public MultiLayerBase<CoMultiLayerLineSymbol, IMultiLayerLineSymbol, ILineSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_MULTILAYERLINESYMBOL)
  static const char* ClassName() { return "MultiLayerLineSymbol"; }
  BEGIN_COM_MAP(CoMultiLayerLineSymbol)
  COM_INTERFACE_ENTRY(IMultiLayerLineSymbol)
  COM_INTERFACE_ENTRY(ILineSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()

  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  // The class has no colour or width member of its own, so these accessors have only the layers to
  // work from.
  STDMETHOD(get_Width)(double* Width) override;
  STDMETHOD(put_Width)(double Width) override;
};

class ATL_NO_VTABLE CoMultiLayerFillSymbol
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<CoMultiLayerFillSymbol, &CLSID_MultiLayerFillSymbol>,
      public MultiLayerBase<CoMultiLayerFillSymbol, IMultiLayerFillSymbol, IFillSymbol> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_MULTILAYERFILLSYMBOL)
  static const char* ClassName() { return "MultiLayerFillSymbol"; }
  BEGIN_COM_MAP(CoMultiLayerFillSymbol)
  COM_INTERFACE_ENTRY(IMultiLayerFillSymbol)
  COM_INTERFACE_ENTRY(IFillSymbol)
  OX_SYMBOL_COM_ENTRIES
  END_COM_MAP()

  STDMETHOD(get_Color)(IColor** Color) override;
  STDMETHOD(put_Color)(IColor* Color) override;
  // The base here is MultiLayerBase, not FillBase, so there is no m_outlineSym behind these two.
  // Reach likewise comes from the layers.
  STDMETHOD(get_Outline)(ILineSymbol** Outline) override;
  STDMETHOD(put_Outline)(ILineSymbol* Outline) override;
};

// ---------------------------------------------------------------------------
// Template members.

template <class T>
STDMETHODIMP SymbolBase<T>::Draw(IGeometry* Geometry) {
  if (Geometry == nullptr) return E_POINTER;
  // The display is found again from the handle on every call, so no display pointer is stored in
  // the symbol.
  CoDisplay* d = vcarto::DisplayFromHandle(m_hdc);
  // GetObjectCLSID comes from CComCoClass, so each T must derive from it. The error names the
  // class that was not set up.
  if (!d) return vcarto::ReportError(T::GetObjectCLSID(), L"The symbol was not set up on a display (SetupDC).", E_FAIL);
  return vcarto::DrawOnDisplay(d, this, Geometry);
}

template <class T>
STDMETHODIMP SymbolBase<T>::QueryBoundary(OLE_HANDLE /*hDC*/, ITransformation* displayTransform, IGeometry* Geometry,
                                          IPolygon* Boundary) {
  // The result is a rectangle, not the exact outline of the drawing. The handle argument is
  // ignored, and the transformation passed in is used instead of the one stored by SetupDC, so no
  // SetupDC is needed first.
  if (Geometry == nullptr || Boundary == nullptr) return E_POINTER;
  CComPtr<IEnvelope> env;
  HRESULT hr = Geometry->get_Envelope(&env);
  if (FAILED(hr)) return hr;
  double grow = 0;
  CComQIPtr<IDisplayTransformation> dt(displayTransform);
  // Reach is in points while the envelope is in the geometry's units, so it must be converted
  // first. Without a display transformation there is no scale to convert with, grow stays 0 and
  // the plain envelope is returned.
  if (dt) dt->FromPoints(Reach(), &grow);
  if (grow > 0) env->Expand(grow, grow, VARIANT_FALSE);
  CComQIPtr<ISegmentCollection> sc(Boundary);
  // The caller supplies the polygon, and it must also offer ISegmentCollection, through which the
  // rectangle is written.
  if (!sc) return E_INVALIDARG;
  return sc->SetRectangle(env);
}

template <class T, class I>
STDMETHODIMP FillBase<T, I>::get_Color(IColor** Color) {
  // The colour passes through CopyColor instead of handing out m_color itself, and Detach gives
  // the caller the reference to release. To change the fill, a caller sets the colour back with
  // put_Color.
  if (Color == nullptr) return E_POINTER;
  *Color = vcarto::CopyColor(m_color).Detach();
  return S_OK;
}

template <class T, class I>
STDMETHODIMP FillBase<T, I>::put_Color(IColor* Color) {
  // Unlike the outline, a colour cannot be cleared with null.
  if (Color == nullptr) return E_POINTER;
  m_color = vcarto::CopyColor(Color);
  return S_OK;
}

template <class T, class I>
double FillBase<T, I>::Reach() {
  // Stays 0 with no outline. An outline 3 points wide gives 1.5, the half that falls outside the
  // edge.
  double w = 0;
  if (m_outlineSym) m_outlineSym->get_Width(&w);
  return w / 2;
}

template <class T, class I>
void FillBase<T, I>::PaintOutline(cairo_t* cr, const vcarto::DeviceGeometry& g) {
  if (!m_outlineSym) return;
  // Works on a copy because g is const and still belongs to the caller. The type is set to polygon
  // so that the line symbol receives the shape as polygon rings.
  vcarto::DeviceGeometry rings = g;
  rings.type = veskGeometryPolygon;
  vcarto::PaintWithSymbol(m_outlineSym, cr, rings);
}

template <class T, class I>
std::string FillBase<T, I>::OutlineJson() {
  return vcarto::DescribeSymbol(m_outlineSym);
}

template <class T, class I>
void FillBase<T, I>::AssignFill(IFillSymbol* src) {
  // Reads through IFillSymbol only, so the source may be another fill class. Style, picture and
  // the like are left to the Assign of the derived class.
  CComPtr<IColor> c;
  src->get_Color(&c);
  m_color = vcarto::CopyColor(c);
  CComPtr<ILineSymbol> line;
  src->get_Outline(&line);
  // The old outline must go before the query below writes into this pointer. It also makes the
  // later null test mean that cloning failed, and leaves no outline when the source has none. The
  // local line keeps the source's outline alive meanwhile.
  m_outlineSym.Release();
  if (line) {
    CComQIPtr<IClone> cl(line);
    CComPtr<IClone> dup;
    if (cl && SUCCEEDED(cl->Clone(&dup)) && dup)
      dup->QueryInterface(IID_ILineSymbol, reinterpret_cast<void**>(&m_outlineSym));
    // If no clone could be made, the source's line is shared so the outline is not lost.
    if (!m_outlineSym) m_outlineSym = line;
  }
}

template <class T, class I, class L>
std::string MultiLayerBase<T, I, L>::Describe() {
  // T must supply a static ClassName. Layers are listed in drawing order, so through IsEqual two
  // symbols with the same layers in a different order are not equal.
  std::string s = "{\"class\":\"" + std::string(T::ClassName()) + "\",\"layers\":[";
  for (size_t i = 0; i < m_layers.size(); ++i) {
    if (i) s += ",";
    s += vcarto::DescribeSymbol(m_layers[i]);
  }
  return s + "]}";
}

template <class T, class I, class L>
double MultiLayerBase<T, I, L>::Reach() {
  double r = 0;
  // Layers overlap instead of adding up, so the largest reach wins: 4, 9 and 2.5 give 9. With no
  // layers the result is 0.
  for (auto& layer : m_layers) r = std::max(r, vcarto::SymbolReach(layer));
  return r;
}
