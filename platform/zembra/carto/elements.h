// Graphic elements: a polygon or a polyline with a symbol of its own.
#pragma once

#include "cartoimpl.h"

// What the polygon and line elements share. S is the element's symbol
// interface (IFillSymbol or ILineSymbol), E the interface that hands it out.
template <class T, class S, class E>
class ElementBase : public IElement,
                    public IElementProperties2,
                    public IGraphicElement,
                    public IBoundsProperties,
                    public IPropertySupport,
                    public IClone,
                    public IPersistStream,
                    public E {
 public:
  // IElement
  STDMETHOD(get_Geometry)(IGeometry** Geometry) override;
  STDMETHOD(put_Geometry)(IGeometry* Geometry) override;
  STDMETHOD(QueryBounds)(IDisplay* Display, IEnvelope* Bounds) override;
  STDMETHOD(QueryOutline)(IDisplay* Display, IPolygon* Outline) override;
  // The out pointer is set to null before the failure code goes back, so a caller that looks at it
  // after E_NOTIMPL finds null and not a stale pointer.
  STDMETHOD(get_SelectionTracker)(ISelectionTracker** SelectionTracker) override {
    if (SelectionTracker == nullptr) return E_POINTER;
    *SelectionTracker = nullptr;
    return E_NOTIMPL;  // no editing window here
  }
  STDMETHOD(HitTest)(double x, double y, double Tolerance, VARIANT_BOOL* bHit) override;
  STDMETHOD(Draw)(IDisplay* Display, ITrackCancel* TrackCancel) override;
  // Activation keeps nothing: it checks that a display was given and stores no reference to it, so
  // Deactivate has nothing to undo.
  STDMETHOD(Activate)(IDisplay* Display) override { return Display ? S_OK : E_INVALIDARG; }
  STDMETHOD(Deactivate)() override { return S_OK; }
  STDMETHOD(get_Locked)(VARIANT_BOOL* Locked) override { return vcarto::ValueOut(m_locked, Locked); }
  STDMETHOD(put_Locked)(VARIANT_BOOL Locked) override {
    // A nonzero value is stored as VARIANT_TRUE, which is -1. A caller that passes 1 gets -1 back,
    // so comparing with VARIANT_TRUE works. The other flag setters do the same.
    m_locked = Locked ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // IElementProperties, IElementProperties2
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  STDMETHOD(get_Type)(BSTR* Type) override { return vcarto::CopyOut(m_type, Type); }
  STDMETHOD(put_Type)(BSTR Type) override {
    // Free text as far as this setter goes: it is not checked against the kind of element.
    m_type = vcarto::FromBSTR(Type);
    return S_OK;
  }
  STDMETHOD(get_AutoTransform)(VARIANT_BOOL* AutoTransform) override {
    return vcarto::ValueOut(m_autoTransform, AutoTransform);
  }
  STDMETHOD(put_AutoTransform)(VARIANT_BOOL AutoTransform) override {
    m_autoTransform = AutoTransform ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_CustomProperty)(VARIANT* CustomProperty) override {
    if (CustomProperty == nullptr) return E_POINTER;
    // VariantCopy clears its destination first. The caller's variant may hold garbage, so it is
    // initialised here; without that, the clearing could free a string or release an object that
    // was never there.
    VariantInit(CustomProperty);
    return VariantCopy(CustomProperty, &m_custom);
  }
  // Copy clears the old value, duplicates a string or array and adds a reference to an object. The
  // caller keeps ownership of what it passed in.
  STDMETHOD(put_CustomProperty)(VARIANT CustomProperty) override { return m_custom.Copy(&CustomProperty); }
  STDMETHOD(CanRotate)(VARIANT_BOOL* CanRotate) override {
    return vcarto::ValueOut(VARIANT_BOOL(VARIANT_TRUE), CanRotate);
  }
  STDMETHOD(get_ReferenceScale)(double* ReferenceScale) override {
    return vcarto::ValueOut(m_referenceScale, ReferenceScale);
  }
  STDMETHOD(put_ReferenceScale)(double ReferenceScale) override {
    // The comparison is negated so that NaN fails it as well as negative numbers; isfinite then
    // turns away infinity. 0 is accepted and is also the starting value.
    if (!(ReferenceScale >= 0) || !std::isfinite(ReferenceScale)) return E_INVALIDARG;
    m_referenceScale = ReferenceScale;
    return S_OK;
  }
  // IGraphicElement: a new system projects the geometry into it.
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override {
    // Hands out the reference kept in m_sr and does not ask the geometry for its own.
    return vcarto::CopyOut(m_sr.p, SpatialReference);
  }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  // IBoundsProperties
  STDMETHOD(get_FixedAspectRatio)(VARIANT_BOOL* Flag) override { return vcarto::ValueOut(m_fixedAspect, Flag); }
  STDMETHOD(put_FixedAspectRatio)(VARIANT_BOOL Flag) override {
    m_fixedAspect = Flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // A constant answer with no setter, unlike the aspect ratio flag above, which is stored.
  STDMETHOD(get_FixedSize)(VARIANT_BOOL* Flag) override { return vcarto::ValueOut(VARIANT_BOOL(VARIANT_FALSE), Flag); }
  // IPropertySupport: the element takes symbols of its kind, and colours for its symbol.
  STDMETHOD(Applies)(IUnknown* pUnk, VARIANT_BOOL* Applies) override;
  STDMETHOD(CanApply)(IUnknown* pUnk, VARIANT_BOOL* CanApply) override;
  STDMETHOD(get_Current)(IUnknown* pUnk, IUnknown** currentObject) override;
  STDMETHOD(Apply)(IUnknown* newObject, IUnknown** oldObject) override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    // T is the concrete class, so the identifier is chosen at compile time. It is what a container
    // writes ahead of the data to know which class to create when loading.
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = T::GetObjectCLSID();
    return S_OK;
  }
  // S_OK means yes and S_FALSE means no. Both are success codes, so callers have to compare with
  // S_OK; SUCCEEDED is true for either answer.
  STDMETHOD(IsDirty)() override { return m_dirty ? S_OK : S_FALSE; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  // The symbol, copied in and out.
  STDMETHOD(get_Symbol)(S** Symbol) override;
  STDMETHOD(put_Symbol)(S* Symbol) override;

 protected:
  // Reports under the identifier of the concrete class, so that shared code raises errors in the
  // name of the polygon or the line element.
  HRESULT Fail(const std::wstring& text, HRESULT hr) { return vcarto::ReportError(T::GetObjectCLSID(), text, hr); }
  // The geometry kinds the element takes, turned into its own kind.
  HRESULT Accept(IGeometry* g, CComPtr<IGeometry>& out);
  std::string Describe();

  CComPtr<IGeometry> m_geometry;
  CComPtr<S> m_symbol;
  CComPtr<ISpatialReference> m_sr;
  std::wstring m_name, m_type;
  // The setters normalise, so these hold VARIANT_TRUE or VARIANT_FALSE and the getters can return
  // them unchanged.
  VARIANT_BOOL m_autoTransform = VARIANT_TRUE, m_locked = VARIANT_FALSE, m_fixedAspect = VARIANT_FALSE;
  CComVariant m_custom;
  // Finite and not negative; put_ReferenceScale refuses anything else.
  double m_referenceScale = 0;
  bool m_dirty = false;
};

// The base gets this class as T, for its identifier, and the symbol and element interfaces as a
// matching pair: IFillShapeElement must declare the Symbol property with IFillSymbol, or the
// overrides in the base do not compile. IPolygonElement comes on top of it. As ATL_NO_VTABLE
// leaves the vtable pointer unset during construction, setup that makes virtual calls belongs in
// FinalConstruct. An interface added to the bases also needs its entry in the map, or
// QueryInterface will not find it.
class ATL_NO_VTABLE CoPolygonElement : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoPolygonElement, &CLSID_PolygonElement>,
                                       public ElementBase<CoPolygonElement, IFillSymbol, IFillShapeElement>,
                                       public IPolygonElement {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_POLYGONELEMENT)
  BEGIN_COM_MAP(CoPolygonElement)
  COM_INTERFACE_ENTRY(IElement)
  COM_INTERFACE_ENTRY(IElementProperties)
  COM_INTERFACE_ENTRY(IElementProperties2)
  COM_INTERFACE_ENTRY(IFillShapeElement)
  COM_INTERFACE_ENTRY(IPolygonElement)
  COM_INTERFACE_ENTRY(IGraphicElement)
  COM_INTERFACE_ENTRY(IBoundsProperties)
  COM_INTERFACE_ENTRY(IPropertySupport)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()
  HRESULT FinalConstruct();
  static constexpr veskGeometryType kKind = veskGeometryPolygon;
  static constexpr const wchar_t* kWhat = L"a polygon element";
};

// The same arrangement for lines. ILineElement already arrives through the base, so no further
// interface is inherited here, and the single-threaded model means that the reference count is not
// interlocked.
class ATL_NO_VTABLE CoLineElement : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoLineElement, &CLSID_LineElement>,
                                    public ElementBase<CoLineElement, ILineSymbol, ILineElement> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_LINEELEMENT)
  BEGIN_COM_MAP(CoLineElement)
  COM_INTERFACE_ENTRY(IElement)
  COM_INTERFACE_ENTRY(IElementProperties)
  COM_INTERFACE_ENTRY(IElementProperties2)
  COM_INTERFACE_ENTRY(ILineElement)
  COM_INTERFACE_ENTRY(IGraphicElement)
  COM_INTERFACE_ENTRY(IBoundsProperties)
  COM_INTERFACE_ENTRY(IPropertySupport)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()
  HRESULT FinalConstruct();
  static constexpr veskGeometryType kKind = veskGeometryPolyline;
  static constexpr const wchar_t* kWhat = L"a line element";
};
