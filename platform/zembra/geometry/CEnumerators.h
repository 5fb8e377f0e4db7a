// Enumerators over the vertices, segments and parts of a geometry. They read
// the geometry as it is when Next is called; each hands out copies.
#pragma once

#include "CGeometry.h"

// A cursor over one geometry. The place is kept as a part number and a vertex number, and
// m_lastInPart remembers between calls what get_IsLastInPart is asked about. The reference count
// is not atomic, so an enumerator belongs to one apartment.
class ATL_NO_VTABLE CEnumVertex : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CEnumVertex, &CLSID_EnumVertex>,
                                  public IEnumVertex {
 public:
  DECLARE_REGISTRY_RESOURCEID(214)
  BEGIN_COM_MAP(CEnumVertex)
  COM_INTERFACE_ENTRY(IEnumVertex)
  END_COM_MAP()

  static HRESULT Make(CGeometry* g, IEnumVertex** out);

  STDMETHOD(get_IsLastInPart)(VARIANT_BOOL* rhs) override;
  STDMETHOD(Next)(IPoint** outVertex, LONG* partIndex, LONG* vertexIndex) override;
  STDMETHOD(QueryNext)(IPoint* vertex, LONG* partIndex, LONG* vertexIndex) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Skip)(LONG Count) override;
  STDMETHOD(Clone)(IEnumVertex** outEnum) override;

 private:
  // Gives the vertex as plain values, with false when there is none to give. Next needs a new
  // point object and QueryNext fills the caller's, so both can start from the same values.
  bool Current(WKSPoint* p, LONG* part, LONG* index);
  // Owns the reference that keeps the geometry alive. m_g beside it is a raw pointer that adds no
  // reference, so the two have to be set together.
  CComPtr<IUnknown> m_hold;
  CGeometry* m_g = nullptr;  // null: enumerates nothing
  // Numbers rather than iterators, so an edit between calls leaves nothing dangling. It does shift
  // the sequence: with m_index at 3, removing vertex 0 of that part puts the old vertex 4 at the
  // cursor.
  size_t m_part = 0, m_index = 0;
  bool m_lastInPart = false;
};

class ATL_NO_VTABLE CEnumSegment : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CEnumSegment, &CLSID_EnumSegment>,
                                   public IEnumSegment {
 public:
  DECLARE_REGISTRY_RESOURCEID(215)
  BEGIN_COM_MAP(CEnumSegment)
  COM_INTERFACE_ENTRY(IEnumSegment)
  END_COM_MAP()

  // With a filter, only segments whose extent meets it.
  static HRESULT Make(CGeometry* g, const WKSEnvelope* filter, IEnumSegment** out);

  STDMETHOD(get_IsLastInPart)(VARIANT_BOOL* rhs) override;
  STDMETHOD(Next)(ISegment** outSegment, LONG* partIndex, LONG* segmentIndex) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Skip)(LONG Count) override;
  STDMETHOD(Clone)(IEnumSegment** outEnum) override;

 private:
  // Yields both ends as values, so a segment can be tested against m_filter before a segment
  // object is made for it.
  bool Advance(WKSPoint* a, WKSPoint* b, LONG* part, LONG* index);
  CComPtr<IUnknown> m_hold;
  CGeometry* m_g = nullptr;
  // A separate flag is needed because a zeroed m_filter is itself a valid extent, the point at the
  // origin, and cannot stand for "no filter".
  bool m_filtered = false;
  WKSEnvelope m_filter{};
  size_t m_part = 0, m_index = 0;
  bool m_lastInPart = false;
};

class ATL_NO_VTABLE CEnumCurve : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<CEnumCurve, &CLSID_EnumCurve>,
                                 public IEnumCurve {
 public:
  DECLARE_REGISTRY_RESOURCEID(216)
  BEGIN_COM_MAP(CEnumCurve)
  COM_INTERFACE_ENTRY(IEnumCurve)
  END_COM_MAP()

  static HRESULT Make(CGeometry* g, IEnumCurve** out);

  STDMETHOD(Next)(ICurve** outCurve) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Skip)(LONG Count) override;
  STDMETHOD(Clone)(IEnumCurve** outEnum) override;

 private:
  CComPtr<IUnknown> m_hold;
  CGeometry* m_g = nullptr;
  size_t m_next = 0;
};

// A list of geometries (buffers and the like).
class ATL_NO_VTABLE CEnumGeometry : public CComObjectRootEx<CComSingleThreadModel>, public IEnumGeometry {
 public:
  BEGIN_COM_MAP(CEnumGeometry)
  COM_INTERFACE_ENTRY(IEnumGeometry)
  END_COM_MAP()
  static HRESULT Make(std::vector<CComPtr<IGeometry>> items, IEnumGeometry** out);
  STDMETHOD(get_Count)(LONG* outCount) override;
  STDMETHOD(Next)(IGeometry** outGeometry) override;
  STDMETHOD(Reset)() override;

 private:
  // Holds its own list of references, so the geometries stay alive with the enumerator. The
  // objects themselves are shared, not copied, and Make takes the vector by value so a caller can
  // move it in.
  std::vector<CComPtr<IGeometry>> m_items;
  size_t m_next = 0;
};
