// Group layers (children drawn in order, within their scale ranges) and maps.
#include "groups.h"

namespace {

// Keeps ordered lists of layers for groups and maps and passes requests down to them. A group
// answers for its extent, tip and draw phases by asking its children, and draws those that are
// visible and in scale range; nested groups repeat this on their own children. A map hands its
// spatial reference to its layers and uses Collect to flatten the layer tree for enumeration and
// selections. Groups are saved with their children, and Load must read values in the order Save
// writes them.
constexpr uint32_t kGroupVersion = 1;

// Whether a layer's range admits the scale S (both ends inclusive; 0 means no limit).
bool Admits(double minimum, double maximum, double s) {
  // The tolerance is relative to the scale, about 0.000024 at 24000, so a ratio that misses a
  // limit by rounding noise still counts as on it.
  const double slack = s * 1e-9;
  // Scales are ratio numbers, so the minimum is the larger one. With minimum 100000 and maximum
  // 10000, 50000 is admitted, while 200000 and 5000 are not.
  return (maximum <= 0 || maximum <= s + slack) && (minimum <= 0 || minimum >= s - slack);
}

using vcarto::SameObject;

// Adds a layer before its children, so the result follows the tree from the top down. A null iid
// takes every layer.
void Collect(ILayer* layer, const IID* iid, bool recursive, std::vector<CComPtr<ILayer>>* out) {
  CComPtr<IUnknown> probe;
  // The probe only tests for the interface and is released on return; the list holds its own
  // reference to the layer.
  if (!iid || SUCCEEDED(layer->QueryInterface(*iid, reinterpret_cast<void**>(&probe)))) out->emplace_back(layer);
  CComQIPtr<ICompositeLayer> c(layer);
  // This test is apart from the match above, so a group that lacks the wanted interface is still
  // searched for children that have it.
  if (!recursive || !c) return;
  LONG n = 0;
  c->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<ILayer> child;
    if (SUCCEEDED(c->get_Layer(i, &child)) && child) Collect(child, iid, recursive, out);
  }
}

}  // namespace

STDMETHODIMP CoEnumLayer::Next(ILayer** Layer) {
  if (Layer == nullptr) return E_POINTER;
  *Layer = nullptr;
  // The end gives S_FALSE with a null layer, and further calls repeat that until Reset.
  if (m_next >= m_layers.size()) return S_FALSE;
  return vcarto::CopyOut(m_layers[m_next++].p, Layer);
}

// ---------------------------------------------------------------------------
// GroupLayer

STDMETHODIMP CoGroupLayer::get_AreaOfInterest(IEnvelope** AreaOfInterest) {
  if (AreaOfInterest == nullptr) return E_POINTER;
  *AreaOfInterest = nullptr;
  CComPtr<IEnvelope> all;
  for (auto& child : m_children) {
    CComPtr<IEnvelope> e;
    // A child without an extent is left out rather than making the whole group fail.
    if (FAILED(child->get_AreaOfInterest(&e)) || !e) continue;
    if (!all) {
      // Union changes the envelope it is called on, so the first extent is cloned to keep the
      // child's own from growing. If cloning fails, the next child's extent becomes the start.
      CComQIPtr<IClone> c(e);
      CComPtr<IClone> dup;
      if (c && SUCCEEDED(c->Clone(&dup))) dup->QueryInterface(IID_IEnvelope, reinterpret_cast<void**>(&all));
    } else {
      all->Union(e);
    }
  }
  *AreaOfInterest = all.Detach();
  // An empty group, or one whose children have no extent, gives S_OK with a null envelope; callers
  // must test the pointer.
  return S_OK;
}

STDMETHODIMP CoGroupLayer::get_TipText(double x, double y, double Tolerance, BSTR* Text) {
  if (Text == nullptr) return E_POINTER;
  *Text = nullptr;
  // The first child in list order with text that is not empty wins; children that fail or have no
  // text are passed over.
  for (auto& child : m_children) {
    CComBSTR t;
    if (SUCCEEDED(child->get_TipText(x, y, Tolerance, &t)) && t.Length()) {
      *Text = t.Detach();
      break;
    }
  }
  return S_OK;
}

STDMETHODIMP CoGroupLayer::get_SupportedDrawPhases(LONG* drawPhases) {
  if (drawPhases == nullptr) return E_POINTER;
  LONG all = 0;
  for (auto& child : m_children) {
    LONG p = 0;
    // Phases are bits: children supporting 1 and 4 make the group report 5. An empty group reports
    // 0.
    if (SUCCEEDED(child->get_SupportedDrawPhases(&p))) all |= p;
  }
  *drawPhases = all;
  return S_OK;
}

STDMETHODIMP CoGroupLayer::putref_SpatialReference(ISpatialReference* SpatialReference) {
  // The group stores no reference itself, so this reaches just the children it holds now.
  for (auto& child : m_children) child->putref_SpatialReference(SpatialReference);
  return S_OK;
}

STDMETHODIMP CoGroupLayer::Draw(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) {
  if (Display == nullptr) return E_POINTER;
  if (!m_visible) return S_OK;
  CComPtr<IDisplayTransformation> t;
  // The scale comes from the transformation, and without it no range could be tested, so this is
  // an error and not an empty drawing.
  if (Display->get_DisplayTransformation(&t) != S_OK || !t) {
    return vcarto::ReportError(CLSID_GroupLayer, L"The display has no transformation to draw in.", E_POINTER);
  }
  double s = 0;
  t->get_ScaleRatio(&s);
  // The group's own range applies first: outside it no child is drawn, whatever range the child
  // has.
  if (!Admits(m_minScale, m_maxScale, s)) return S_OK;
  for (auto& child : m_children) {
    if (TrackCancel) {
      VARIANT_BOOL go = VARIANT_TRUE;
      TrackCancel->Continue(&go);
      // A cancelled drawing is no error: the loop ends and S_OK is returned.
      if (!go) break;
    }
    // Starting from false means a child that cannot report its visibility is not drawn; the zero
    // scales below mean no limit.
    VARIANT_BOOL visible = VARIANT_FALSE;
    double lo = 0, hi = 0;
    child->get_Visible(&visible);
    child->get_MinimumScale(&lo);
    child->get_MaximumScale(&hi);
    if (!visible || !Admits(lo, hi, s)) continue;
    HRESULT hr = child->Draw(drawPhase, Display, TrackCancel);
    // The first child that fails ends the drawing, and the children after it are not drawn in this
    // phase.
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CoGroupLayer::Add(ILayer* Layer) {
  if (Layer == nullptr) return E_POINTER;
  if (SameObject(Layer, static_cast<IGroupLayer*>(this))) return E_INVALIDARG;  // not into itself
  // Goes to the end of the list and so is drawn last, unlike CoMap::AddLayer, which inserts at the
  // front.
  m_children.emplace_back(Layer);
  return S_OK;
}

STDMETHODIMP CoGroupLayer::Delete(ILayer* Layer) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    // Removes the first match among the direct children; nested groups are not searched.
    if (SameObject(*it, Layer)) {
      m_children.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

STDMETHODIMP CoGroupLayer::get_Layer(LONG Index, ILayer** Layer) {
  if (Layer == nullptr) return E_POINTER;
  *Layer = nullptr;
  // The sign is tested before the cast, as a negative index would turn into a huge unsigned one.
  if (Index < 0 || size_t(Index) >= m_children.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_children[size_t(Index)].p, Layer);
}

// Stream: version, name, flags, scale range, then the children as objects
// (their class identifier and own stream); a child that cannot be saved is left out.
STDMETHODIMP CoGroupLayer::Save(IStream* pStm, BOOL /*fClearDirty*/) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t flags = (m_visible ? 1u : 0u) | (m_showTips ? 2u : 0u) | (m_cached ? 4u : 0u) | (m_expanded ? 8u : 0u);
  std::vector<CComPtr<ILayer>> kept;
  for (auto& child : m_children) {
    // The children are filtered before anything is written, because their count precedes them in
    // the stream and must match what follows.
    if (CComQIPtr<IPersistStream>(child)) kept.push_back(child);
  }
  HRESULT hr = vcarto::WriteU32(pStm, kGroupVersion);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_name));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, flags);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_minScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_maxScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(kept.size()));
  for (auto& child : kept) {
    if (FAILED(hr)) break;
    // A variant holding an object writes its type and then the object with its class identifier,
    // which lets Load create the right class again.
    CComVariant v(static_cast<IUnknown*>(child.p));
    hr = v.WriteToStream(pStm);
  }
  return hr;
}

STDMETHODIMP CoGroupLayer::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, flags = 0, n = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  // The version is tested before the rest is read, since another version's layout could not be
  // relied on.
  if (version != kGroupVersion) {
    return vcarto::ReportError(CLSID_GroupLayer,
                               L"The stream holds a group layer of version " + std::to_wstring(version) +
                                   L", which this version does not read.",
                               E_FAIL);
  }
  std::string name;
  double lo = 0, hi = 0;
  hr = vcarto::ReadUtf8(pStm, &name);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &flags);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &lo);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &hi);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &n);
  if (FAILED(hr)) return hr;
  // Bounds the loop below before any child is read.
  if (n > 100000) return E_FAIL;  // a damaged count
  std::vector<CComPtr<ILayer>> children;
  for (uint32_t i = 0; i < n; ++i) {
    CComVariant v;
    hr = v.ReadFromStream(pStm);
    if (FAILED(hr)) return hr;
    // An object that is no layer is dropped, but its bytes have been read, so the next child
    // starts at the right place.
    CComQIPtr<ILayer> child(v.vt == VT_UNKNOWN ? v.punkVal : nullptr);
    if (child) children.push_back(child);
  }
  // Members change only from here on, after everything was read, so a failed load leaves the group
  // as it was.
  m_name = vcarto::Wide(name);
  m_visible = (flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  m_showTips = (flags & 2) ? VARIANT_TRUE : VARIANT_FALSE;
  m_cached = (flags & 4) ? VARIANT_TRUE : VARIANT_FALSE;
  m_expanded = (flags & 8) ? VARIANT_TRUE : VARIANT_FALSE;
  m_minScale = lo;
  m_maxScale = hi;
  m_children = std::move(children);
  return S_OK;
}

STDMETHODIMP CoGroupLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // The size is worked out from Save itself, so it follows any change to the stream layout.
  return vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
}

// ---------------------------------------------------------------------------
// Map

STDMETHODIMP CoMap::get_Layer(LONG Index, ILayer** Layer) {
  if (Layer == nullptr) return E_POINTER;
  *Layer = nullptr;
  if (Index < 0 || size_t(Index) >= m_layers.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_layers[size_t(Index)].p, Layer);
}

STDMETHODIMP CoMap::AddLayer(ILayer* Layer) {
  if (Layer == nullptr) return E_POINTER;
  // A new layer goes on top, in the map's system.
  m_layers.insert(m_layers.begin(), CComPtr<ILayer>(Layer));
  // Without a system of its own the map leaves the layer's untouched.
  if (m_sr) Layer->putref_SpatialReference(m_sr);
  return S_OK;
}

STDMETHODIMP CoMap::DeleteLayer(ILayer* Layer) {
  for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
    // Looks at the map's top level alone; a layer inside a group has to be deleted through that
    // group.
    if (SameObject(*it, Layer)) {
      m_layers.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

STDMETHODIMP CoMap::MoveLayer(ILayer* Layer, LONG toIndex) {
  if (toIndex < 0 || size_t(toIndex) >= m_layers.size()) return E_INVALIDARG;
  for (auto it = m_layers.begin(); it != m_layers.end(); ++it) {
    if (SameObject(*it, Layer)) {
      // Erasing drops the list's reference and invalidates the iterator, so the layer is held here
      // until it is back in.
      CComPtr<ILayer> keep = *it;
      m_layers.erase(it);
      // The index is the place in the finished list: moving A in A, B, C to 2 leaves B, C, then
      // puts A at the end. The check above keeps it within the shortened list.
      m_layers.insert(m_layers.begin() + toIndex, keep);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

STDMETHODIMP CoMap::get_Layers(IUID* uid, VARIANT_BOOL recursive, IEnumLayer** Layers) {
  if (Layers == nullptr) return E_POINTER;
  *Layers = nullptr;
  IID iid{};
  const IID* want = nullptr;
  // No identifier means no filter; otherwise its value must be a string with an interface
  // identifier.
  if (uid) {
    CComVariant v;
    HRESULT hr = uid->get_Value(&v);
    if (FAILED(hr)) return hr;
    if (v.vt != VT_BSTR || FAILED(IIDFromString(v.bstrVal, &iid))) {
      return vcarto::ReportError(CLSID_Map, L"The identifier names no interface.", E_INVALIDARG);
    }
    want = &iid;
  }
  CComObject<CoEnumLayer>* e = nullptr;
  HRESULT hr = CComObject<CoEnumLayer>::CreateInstance(&e);
  if (FAILED(hr)) return hr;
  CComPtr<IEnumLayer> hold(e);
  // The enumerator gets its own list with references, so later changes to the map do not disturb a
  // walk in progress.
  for (auto& layer : m_layers) Collect(layer, want, recursive != VARIANT_FALSE, &e->m_layers);
  *Layers = hold.Detach();
  return S_OK;
}

STDMETHODIMP CoMap::get_StandaloneTable(LONG Index, IStandaloneTable** Table) {
  if (Table == nullptr) return E_POINTER;
  *Table = nullptr;
  if (Index < 0 || size_t(Index) >= m_tables.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_tables[size_t(Index)].p, Table);
}

STDMETHODIMP CoMap::AddStandaloneTable(IStandaloneTable* Table) {
  if (Table == nullptr) return E_POINTER;
  // Once in the map: a second add leaves it where it is.
  for (auto& t : m_tables) {
    if (SameObject(t, Table)) return S_OK;
  }
  m_tables.emplace_back(Table);
  return S_OK;
}

STDMETHODIMP CoMap::RemoveStandaloneTable(IStandaloneTable* Table) {
  for (auto it = m_tables.begin(); it != m_tables.end(); ++it) {
    if (SameObject(*it, Table)) {
      m_tables.erase(it);
      return S_OK;
    }
  }
  return E_INVALIDARG;
}

STDMETHODIMP CoMap::putref_SpatialReference(ISpatialReference* SpatialReference) {
  m_sr = SpatialReference;
  // Groups pass the reference on to their children, so nested layers get it too. A null reference
  // is passed on the same way.
  for (auto& layer : m_layers) layer->putref_SpatialReference(SpatialReference);
  return S_OK;
}

STDMETHODIMP CoMap::get_SelectionCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  std::vector<CComPtr<ILayer>> all;
  // Goes through groups as well, so selections in nested layers are counted.
  for (auto& layer : m_layers) Collect(layer, &IID_IFeatureSelection, true, &all);
  LONG total = 0;
  for (auto& layer : all) {
    CComPtr<ISelectionSet> set;
    LONG n = 0;
    // The queried pointer is used without a test because Collect kept only layers that answered
    // for this interface. A layer without a selection set adds nothing.
    if (SUCCEEDED(CComQIPtr<IFeatureSelection>(layer)->get_SelectionSet(&set)) && set &&
        SUCCEEDED(set->get_Count(&n))) {
      total += n;
    }
  }
  *Count = total;
  return S_OK;
}

STDMETHODIMP CoMap::ClearSelection() {
  std::vector<CComPtr<ILayer>> all;
  for (auto& layer : m_layers) Collect(layer, &IID_IFeatureSelection, true, &all);
  // Works on the collected list, which holds references, and not on the map's own; one layer's
  // failure does not stop the others.
  for (auto& layer : all) CComQIPtr<IFeatureSelection>(layer)->Clear();
  return S_OK;
}
