// Group layers and maps.
#pragma once

#include "cartoimpl.h"

// Declares the layer containers and the enumerator that walks them. A map holds its top-level
// layers and standalone tables; a group is itself a layer that holds further layers, which makes
// the whole a tree. The map fills an enumerator with a flat list of layers, and the enumerator
// then keeps only a position in it. The containers hold counted references, so a layer lives at
// least as long as it is listed.
class ATL_NO_VTABLE CoEnumLayer : public CComObjectRootEx<CComSingleThreadModel>, public IEnumLayer {
 public:
  BEGIN_COM_MAP(CoEnumLayer)
  COM_INTERFACE_ENTRY(IEnumLayer)
  END_COM_MAP()
  STDMETHOD(Next)(ILayer** Layer) override;
  STDMETHOD(Reset)() override {
    m_next = 0;
    return S_OK;
  }
  // Filled directly by CoMap::get_Layers before the enumerator is handed out.
  std::vector<CComPtr<ILayer>> m_layers;
  // Index of the layer Next returns; equal to the list's size once all have been returned.
  size_t m_next = 0;
};

class ATL_NO_VTABLE CoGroupLayer : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<CoGroupLayer, &CLSID_GroupLayer>,
                                   public IGroupLayer,
                                   public ICompositeLayer,
                                   public IPersistStream {
 public:
  // ILayer is reached through IGroupLayer and IPersist through IPersistStream, the bases that
  // contain them.
  DECLARE_REGISTRY_RESOURCEID(IDR_GROUPLAYER)
  BEGIN_COM_MAP(CoGroupLayer)
  COM_INTERFACE_ENTRY(IGroupLayer)
  COM_INTERFACE_ENTRY2(ILayer, IGroupLayer)
  COM_INTERFACE_ENTRY(ICompositeLayer)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  END_COM_MAP()

  // ILayer
  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  // A group counts as valid whatever the state of its children.
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override { return vcarto::ValueOut(VARIANT_BOOL(VARIANT_TRUE), Valid); }
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) override;
  STDMETHOD(get_MinimumScale)(double* MinimumScale) override { return vcarto::ValueOut(m_minScale, MinimumScale); }
  STDMETHOD(put_MinimumScale)(double MinimumScale) override {
    // Written as a negated comparison so that NaN is refused along with negative numbers; a plain
    // test for less than 0 would let it pass. 0 is allowed and means no limit.
    if (!(MinimumScale >= 0)) return E_INVALIDARG;
    m_minScale = MinimumScale;
    return S_OK;
  }
  STDMETHOD(get_MaximumScale)(double* MaximumScale) override { return vcarto::ValueOut(m_maxScale, MaximumScale); }
  STDMETHOD(put_MaximumScale)(double MaximumScale) override {
    // Checked alone and not against the minimum, so the two limits can be set in either order.
    if (!(MaximumScale >= 0)) return E_INVALIDARG;
    m_maxScale = MaximumScale;
    return S_OK;
  }
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override { return vcarto::ValueOut(m_visible, Visible); }
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override {
    // Stores any nonzero input as VARIANT_TRUE, so readers see just the two standard values.
    m_visible = Visible ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) override { return vcarto::ValueOut(m_showTips, ShowTips); }
  STDMETHOD(put_ShowTips)(VARIANT_BOOL ShowTips) override {
    m_showTips = ShowTips ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_TipText)(double x, double y, double Tolerance, BSTR* Text) override;
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) override { return vcarto::ValueOut(m_cached, Cached); }
  // The flag is kept and saved with the group; Draw does not consult it.
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) override {
    m_cached = Cached ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(Draw)(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) override;
  // IGroupLayer
  STDMETHOD(Add)(ILayer* Layer) override;
  STDMETHOD(Delete)(ILayer* Layer) override;
  // Drops the group's references; a child that is held elsewhere lives on.
  STDMETHOD(Clear)() override {
    m_children.clear();
    return S_OK;
  }
  STDMETHOD(get_Expanded)(VARIANT_BOOL* Expanded) override { return vcarto::ValueOut(m_expanded, Expanded); }
  // Display state only: it is saved with the group but has no effect on drawing.
  STDMETHOD(put_Expanded)(VARIANT_BOOL Expanded) override {
    m_expanded = Expanded ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // ICompositeLayer
  STDMETHOD(get_Count)(LONG* Count) override { return vcarto::ValueOut(LONG(m_children.size()), Count); }
  // Covers direct children, with indexes from 0 to the count less one; Collect relies on this pair
  // to go down the tree.
  STDMETHOD(get_Layer)(LONG Index, ILayer** Layer) override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_GroupLayer;
    return S_OK;
  }
  // S_OK means changed, so the group counts as needing a save each time it is asked.
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  // Succeeds even when a child offers no IPersistStream; such a child is missing after the next
  // Load.
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

 private:
  std::wstring m_name;
  VARIANT_BOOL m_visible = VARIANT_TRUE, m_showTips = VARIANT_FALSE, m_cached = VARIANT_FALSE;
  VARIANT_BOOL m_expanded = VARIANT_FALSE;
  // 0 means no limit. The values are scale ratios, so a real minimum is normally the larger
  // number.
  double m_minScale = 0, m_maxScale = 0;
  // In drawing order, with index 0 drawn first.
  std::vector<CComPtr<ILayer>> m_children;
};

// Layers and tables are kept in separate lists, and clearing one leaves the other, the name and
// the spatial reference alone.
class ATL_NO_VTABLE CoMap : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CoMap, &CLSID_Map>,
                            public IMap,
                            public IMapGeographicTransformations,
                            public IStandaloneTableCollection {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_MAP)
  BEGIN_COM_MAP(CoMap)
  COM_INTERFACE_ENTRY(IMap)
  COM_INTERFACE_ENTRY(IMapGeographicTransformations)
  COM_INTERFACE_ENTRY(IStandaloneTableCollection)
  END_COM_MAP()

  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  // Counts top-level layers; a group counts as one, however many layers it holds.
  STDMETHOD(get_LayerCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_layers.size()), Count); }
  STDMETHOD(get_Layer)(LONG Index, ILayer** Layer) override;
  STDMETHOD(AddLayer)(ILayer* Layer) override;
  STDMETHOD(DeleteLayer)(ILayer* Layer) override;
  STDMETHOD(ClearLayers)() override {
    m_layers.clear();
    return S_OK;
  }
  STDMETHOD(MoveLayer)(ILayer* Layer, LONG toIndex) override;
  // A null uid asks for all layers. Without the recursive flag, groups are listed but their
  // children are not.
  STDMETHOD(get_Layers)(IUID* uid, VARIANT_BOOL recursive, IEnumLayer** Layers) override;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) override {
    return vcarto::CopyOut(m_sr.p, SpatialReference);
  }
  // Also hands the reference to the layers already in the map; AddLayer does so for later ones.
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  STDMETHOD(get_SelectionCount)(LONG* Count) override;
  STDMETHOD(ClearSelection)() override;
  // IMapGeographicTransformations
  STDMETHOD(get_GeographicTransformations)(IGeoTransformationOperationSet** Set) override {
    return vcarto::CopyOut(m_transformations.p, Set);
  }
  // The set is shared with the caller, not copied, and unlike the spatial reference it is not
  // passed on to the layers.
  STDMETHOD(putref_GeographicTransformations)(IGeoTransformationOperationSet* Set) override {
    m_transformations = Set;
    return S_OK;
  }
  // IStandaloneTableCollection: in the order added.
  STDMETHOD(get_StandaloneTableCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_tables.size()), Count); }
  STDMETHOD(get_StandaloneTable)(LONG Index, IStandaloneTable** Table) override;
  STDMETHOD(AddStandaloneTable)(IStandaloneTable* Table) override;
  // Gives E_INVALIDARG for a table that is not in the map, while adding one twice is accepted
  // quietly.
  STDMETHOD(RemoveStandaloneTable)(IStandaloneTable* Table) override;
  STDMETHOD(RemoveAllStandaloneTables)() override {
    m_tables.clear();
    return S_OK;
  }

 private:
  std::wstring m_name = L"Layers";
  std::vector<CComPtr<ILayer>> m_layers;  // index 0 on top
  // Null until set; AddLayer tests for that before touching a new layer's system.
  CComPtr<ISpatialReference> m_sr;
  CComPtr<IGeoTransformationOperationSet> m_transformations;
  // Holds no table twice, a rule that AddStandaloneTable keeps by searching before it appends.
  std::vector<CComPtr<IStandaloneTable>> m_tables;
};
