// Feature renderers, object identifier sets and legends.
#include "renderers.h"

namespace {

// The display call that suits a geometry.
HRESULT DrawShape(IDisplay* d, IGeometry* g) {
  veskGeometryType t = veskGeometryNull;
  HRESULT hr = g->get_GeometryType(&t);
  if (FAILED(hr)) return hr;
  // Envelopes and rings go the way of polygons, and whatever is not named here is drawn as a line.
  // Suits and GreySymbol group the types in the same way, and the three must stay in step or a
  // symbol would meet a draw call it cannot serve.
  switch (t) {
    case veskGeometryPoint: return d->DrawPoint(g);
    case veskGeometryMultipoint: return d->DrawMultipoint(g);
    case veskGeometryPolygon:
    case veskGeometryEnvelope:
    case veskGeometryRing: return d->DrawPolygon(g);
    default: return d->DrawPolyline(g);
  }
}

// Whether a symbol can draw a geometry of type t.
bool Suits(ISymbol* s, veskGeometryType t) {
  if (!s) return false;
  // The symbol's kind is found by asking for its interfaces. An interface it lacks leaves a null
  // pointer, which the switch turns into false.
  CComQIPtr<IMarkerSymbol> m(s);
  CComQIPtr<ILineSymbol> l(s);
  CComQIPtr<IFillSymbol> f(s);
  switch (t) {
    case veskGeometryPoint:
    case veskGeometryMultipoint: return m != nullptr;
    case veskGeometryPolygon:
    case veskGeometryEnvelope:
    case veskGeometryRing: return f != nullptr;
    default: return l != nullptr;
  }
}

// A grey symbol of the kind a geometry needs.
CComPtr<ISymbol> GreySymbol(veskGeometryType t) {
  // Stays null when the symbol class cannot be created, so callers have to expect a null result.
  CComPtr<ISymbol> s;
  CComPtr<IColor> grey;
  // All three channels are 0x80, so the order of the bytes in the number makes no difference.
  vcarto::NewRgbColor(0x808080, &grey);
  if (t == veskGeometryPoint || t == veskGeometryMultipoint) {
    CComPtr<IMarkerSymbol> m;
    if (SUCCEEDED(m.CoCreateInstance(CLSID_SimpleMarkerSymbol))) {
      m->put_Color(grey);
      s = CComQIPtr<ISymbol>(m);
    }
  } else if (t == veskGeometryPolygon || t == veskGeometryEnvelope || t == veskGeometryRing) {
    CComPtr<IFillSymbol> f;
    if (SUCCEEDED(f.CoCreateInstance(CLSID_SimpleFillSymbol))) {
      f->put_Color(grey);
      s = CComQIPtr<ISymbol>(f);
    }
  } else {
    CComPtr<ILineSymbol> l;
    if (SUCCEEDED(l.CoCreateInstance(CLSID_SimpleLineSymbol))) {
      l->put_Color(grey);
      s = CComQIPtr<ISymbol>(l);
    }
  }
  return s;
}

HRESULT MakeLegendGroup(const std::wstring& heading, ILegendGroup** out) {
  CComPtr<ILegendGroup> g;
  HRESULT hr = g.CoCreateInstance(CLSID_LegendGroup);
  if (FAILED(hr)) return hr;
  // The group comes back with a heading and no classes. The caller adds the rows.
  g->put_Heading(CComBSTR(heading.c_str()));
  *out = g.Detach();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// FeatureIDSet

STDMETHODIMP CoFeatureIDSet::Find(LONG ID, VARIANT_BOOL* Found) {
  return vcarto::ValueOut(VARIANT_BOOL(m_ids.count(ID) ? VARIANT_TRUE : VARIANT_FALSE), Found);
}

STDMETHODIMP CoFeatureIDSet::Add(LONG ID) {
  // Adding an identifier that is already there changes nothing and still succeeds.
  m_ids.insert(ID);
  return S_OK;
}

// S_FALSE tells the caller that the identifier was not in the set. It still passes a SUCCEEDED
// test.
STDMETHODIMP CoFeatureIDSet::Remove(LONG ID) { return m_ids.erase(ID) ? S_OK : S_FALSE; }

STDMETHODIMP CoFeatureIDSet::get_Count(LONG* Count) { return vcarto::ValueOut(LONG(m_ids.size()), Count); }

STDMETHODIMP CoFeatureIDSet::Next(LONG* ID) {
  if (ID == nullptr) return E_POINTER;
  // The walk remembers the last identifier and not an iterator, so the set may change between
  // calls. With 3, 7 and 9 in the set and 3 just returned, removing 7 makes the next call return
  // 9, and adding 5 makes it return 5.
  auto it = m_started ? m_ids.upper_bound(m_last) : m_ids.begin();
  if (it == m_ids.end()) {
    *ID = -1;
    // The end is told by S_FALSE with -1. The position stays, so further calls give the same
    // answer until Reset or until a larger identifier is added.
    return S_FALSE;
  }
  m_started = true;
  m_last = *it;
  *ID = *it;
  return S_OK;
}

STDMETHODIMP CoFeatureIDSet::Reset() {
  // m_last can keep its old value, because Next ignores it until m_started is set again.
  m_started = false;
  return S_OK;
}

// ---------------------------------------------------------------------------
// LegendGroup

STDMETHODIMP CoLegendGroup::get_Class(LONG index, ILegendClass** Class) {
  if (Class == nullptr) return E_POINTER;
  *Class = nullptr;
  // The index is tested for being negative before the cast, since -1 as a size_t would be a huge
  // number.
  if (index < 0 || size_t(index) >= m_classes.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_classes[size_t(index)].p, Class);
}

STDMETHODIMP CoLegendGroup::AddClass(ILegendClass* Class) {
  if (Class == nullptr) return E_POINTER;
  m_classes.emplace_back(Class);
  return S_OK;
}

STDMETHODIMP CoLegendGroup::InsertClass(LONG index, ILegendClass* Class) {
  if (Class == nullptr) return E_POINTER;
  // An index equal to the count is allowed and appends: with three classes, 3 is accepted and 4 is
  // refused.
  if (index < 0 || size_t(index) > m_classes.size()) return E_INVALIDARG;
  m_classes.insert(m_classes.begin() + index, CComPtr<ILegendClass>(Class));
  return S_OK;
}

STDMETHODIMP CoLegendGroup::RemoveClass(LONG index) {
  if (index < 0 || size_t(index) >= m_classes.size()) return E_INVALIDARG;
  // Later classes move down by one, so indexes held by a caller beyond this one are out of date
  // afterwards.
  m_classes.erase(m_classes.begin() + index);
  return S_OK;
}

STDMETHODIMP CoLegendGroup::ClearClasses() {
  m_classes.clear();
  return S_OK;
}

// ---------------------------------------------------------------------------
// RendererBase

template <class T>
STDMETHODIMP RendererBase<T>::CanRender(IFeatureClass* featClass, IDisplay* /*Display*/, VARIANT_BOOL* CanRender) {
  // The answer comes from the derived class's Fits. A missing feature class gives false with S_OK,
  // while a missing output pointer is an error.
  if (CanRender == nullptr) return E_POINTER;
  *CanRender = (featClass && static_cast<T*>(this)->Fits(featClass)) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Adds the fields that drawing needs to a query that names its fields. Call it before the cursor
// is opened, as Draw can only read what the query brings.
template <class T>
STDMETHODIMP RendererBase<T>::PrepareFilter(IFeatureClass* fc, IQueryFilter* QueryFilter) {
  if (fc == nullptr || QueryFilter == nullptr) return E_POINTER;
  CComBSTR current;
  QueryFilter->get_SubFields(&current);
  std::wstring sub = vcarto::FromBSTR(current);
  if (sub.empty() || sub == L"*") return S_OK;  // every field comes already
  std::vector<std::wstring> names;
  CComBSTR oid, shape;
  // Draw needs the identifier for the exclusion set and the shape for drawing, whatever the
  // renderer. Either is left out when the feature class reports no name for it.
  if (SUCCEEDED(fc->get_OIDFieldName(&oid)) && oid.Length()) names.push_back(vcarto::FromBSTR(oid));
  if (SUCCEEDED(fc->get_ShapeFieldName(&shape)) && shape.Length()) names.push_back(vcarto::FromBSTR(shape));
  std::vector<std::wstring> own;
  // The derived class names the fields its symbols depend on.
  static_cast<T*>(this)->FieldsUsed(&own);
  names.insert(names.end(), own.begin(), own.end());
  for (const auto& n : names) {
    HRESULT hr = QueryFilter->AddField(CComBSTR(n.c_str()));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Begin prepares the state once for the cursor, then SymbolFor picks a symbol for each feature and
// DrawShape draws it. Features are drawn in cursor order, so later ones lie on top.
template <class T>
STDMETHODIMP RendererBase<T>::Draw(IFeatureCursor* Cursor, veskDrawPhase DrawPhase, IDisplay* Display,
                                   ITrackCancel* trackCancel) {
  if (Cursor == nullptr || Display == nullptr) return E_POINTER;
  // Other phases succeed without touching the cursor, so its features are still there for the
  // geography phase.
  if (DrawPhase != veskDPGeography) return S_OK;
  typename T::DrawState state;
  HRESULT hr = static_cast<T*>(this)->Begin(Cursor, &state);
  if (FAILED(hr)) return hr;
  for (;;) {
    CComPtr<IFeature> f;
    hr = Cursor->NextFeature(&f);
    if (FAILED(hr)) return hr;
    // S_FALSE is a success code in COM, so the end of the cursor has to be tested apart from
    // FAILED.
    if (hr != S_OK || !f) break;
    LONG oid = 0;
    VARIANT_BOOL excluded = VARIANT_FALSE;
    // A feature whose identifier cannot be read counts as not excluded and is drawn.
    if (m_exclusion && SUCCEEDED(f->get_OID(&oid))) m_exclusion->Find(oid, &excluded);
    if (!excluded) {
      CComPtr<IGeometry> shape;
      f->get_Shape(&shape);
      VARIANT_BOOL empty = VARIANT_TRUE;
      if (shape) shape->get_IsEmpty(&empty);
      // A null symbol means the feature is not drawn, and the loop goes on. Missing and empty
      // shapes end up the same way without asking for a symbol.
      CComPtr<ISymbol> symbol = shape && !empty ? static_cast<T*>(this)->SymbolFor(f, &state) : nullptr;
      if (symbol) {
        Display->SetSymbol(symbol);
        hr = DrawShape(Display, shape);
        if (FAILED(hr)) return hr;
      }
    }
    // The question comes after each feature, also an excluded one, so one feature is handled even
    // if the user has already cancelled. Stopping this way returns S_OK and leaves what was drawn.
    if (trackCancel) {
      VARIANT_BOOL go = VARIANT_TRUE;
      trackCancel->Continue(&go);
      if (!go) break;
    }
  }
  return S_OK;
}

template <class T>
STDMETHODIMP RendererBase<T>::get_SymbolByFeature(IFeature* Feature, ISymbol** Symbol) {
  if (Feature == nullptr || Symbol == nullptr) return E_POINTER;
  *Symbol = nullptr;
  // There is no cursor here, so Begin is not called and SymbolFor starts from a fresh state. A
  // feature without a symbol gives null with S_OK.
  typename T::DrawState state;
  CComPtr<ISymbol> s = static_cast<T*>(this)->SymbolFor(Feature, &state);
  *Symbol = s.Detach();
  return S_OK;
}

template <class T>
STDMETHODIMP RendererBase<T>::get_LegendGroupCount(LONG* Count) {
  // The legend is built afresh to be counted, so the number follows the renderer's present values
  // and is not stored.
  return vcarto::ValueOut(LONG(static_cast<T*>(this)->Legends().size()), Count);
}

template <class T>
STDMETHODIMP RendererBase<T>::get_LegendGroup(LONG index, ILegendGroup** Group) {
  if (Group == nullptr) return E_POINTER;
  *Group = nullptr;
  // The list is held in a local because lg below refers into it for the rest of the method.
  std::vector<Legend> legends = static_cast<T*>(this)->Legends();
  if (index < 0 || size_t(index) >= legends.size()) return E_INVALIDARG;
  const Legend& lg = legends[size_t(index)];
  CComPtr<ILegendGroup> g;
  HRESULT hr = MakeLegendGroup(lg.heading, &g);
  if (FAILED(hr)) return hr;
  for (const auto& row : lg.rows) {
    CComPtr<ILegendClass> c;
    hr = c.CoCreateInstance(CLSID_LegendClass);
    if (FAILED(hr)) return hr;
    // The legend class gets the renderer's own symbol pointer, not a clone.
    c->putref_Symbol(row.symbol);
    c->put_Label(CComBSTR(row.label.c_str()));
    c->put_Description(CComBSTR(row.description.c_str()));
    g->AddClass(c);
  }
  // Every call builds a new group, so the last one handed out under a heading is kept to carry its
  // visibility over. If a caller hides the group "Roads" and asks again, the new "Roads" group
  // starts hidden too.
  CComPtr<ILegendGroup>& last = m_legendGroups[lg.heading];
  VARIANT_BOOL visible = VARIANT_TRUE;
  if (last && SUCCEEDED(last->get_Visible(&visible))) g->put_Visible(visible);
  last = g;
  *Group = g.Detach();
  return S_OK;
}

// Written in front of every feature renderer. A change to what a SaveBody writes needs a new
// number, because Load refuses any number but this one.
constexpr uint32_t kRendererVersion = 1;

template <class T>
STDMETHODIMP RendererBase<T>::Save(IStream* pStm, BOOL /*fClearDirty*/) {
  if (pStm == nullptr) return E_POINTER;
  // The version goes first and the derived class writes the rest, so SaveBody and LoadBody never
  // deal with it.
  HRESULT hr = vcarto::WriteU32(pStm, kRendererVersion);
  return SUCCEEDED(hr) ? static_cast<T*>(this)->SaveBody(pStm) : hr;
}

template <class T>
STDMETHODIMP RendererBase<T>::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  // Refused before the body is read, since a different layout would be taken for wrong settings.
  if (version != kRendererVersion) {
    return vcarto::ReportError(
        T::GetObjectCLSID(),
        L"The stream holds a renderer of version " + std::to_wstring(version) + L", which this version does not read.",
        E_FAIL);
  }
  return static_cast<T*>(this)->LoadBody(pStm);
}

template <class T>
STDMETHODIMP RendererBase<T>::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // The size comes from running Save itself, so it follows changes in the bodies without a
  // separate sum to maintain.
  return vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
}

namespace {

HRESULT WriteText(IStream* s, const std::wstring& w) { return vcarto::WriteUtf8(s, vcarto::Utf8(w)); }

HRESULT ReadText(IStream* s, std::wstring* w) {
  std::string u;
  HRESULT hr = vcarto::ReadUtf8(s, &u);
  // The target is untouched when the read fails.
  if (SUCCEEDED(hr)) *w = vcarto::Wide(u);
  return hr;
}

HRESULT ReadSymbolAs(IStream* s, CComPtr<ISymbol>& out) {
  CComPtr<IUnknown> u;
  HRESULT hr = vcarto::ReadSymbol(s, &u);
  if (FAILED(hr)) return hr;
  // ATL's CComPtr expects to be empty when its address is taken, so the old symbol is let go
  // first.
  out.Release();
  // An object that is no ISymbol leaves out null while the call still succeeds. Callers must treat
  // null as a possible value.
  if (u) u->QueryInterface(IID_ISymbol, reinterpret_cast<void**>(&out));
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// SimpleRenderer

HRESULT CoSimpleRenderer::SaveBody(IStream* s) {
  // Symbol, label, description: LoadBody reads them in this order.
  HRESULT hr = vcarto::WriteSymbol(s, m_symbol);
  if (SUCCEEDED(hr)) hr = WriteText(s, m_label);
  if (SUCCEEDED(hr)) hr = WriteText(s, m_description);
  return hr;
}

HRESULT CoSimpleRenderer::LoadBody(IStream* s) {
  // Locals hold the three values until all have been read, so a broken stream leaves the renderer
  // unchanged.
  CComPtr<ISymbol> symbol;
  std::wstring label, description;
  HRESULT hr = ReadSymbolAs(s, symbol);
  if (SUCCEEDED(hr)) hr = ReadText(s, &label);
  if (SUCCEEDED(hr)) hr = ReadText(s, &description);
  if (FAILED(hr)) return hr;
  m_symbol = symbol;
  m_label = label;
  m_description = description;
  return S_OK;
}

std::vector<CoSimpleRenderer::Legend> CoSimpleRenderer::Legends() {
  // There is one group with one row in every case, even before a symbol has been set.
  Legend lg;
  lg.rows.push_back({m_symbol, m_label, m_description});
  return {lg};
}

// Creates the base class's methods for this renderer, because their bodies are in this source file
// and not in the header.
template class RendererBase<CoSimpleRenderer>;

// ---------------------------------------------------------------------------
// UniqueValueRenderer

HRESULT CoUniqueValueRenderer::FinalConstruct() {
  // The renderer's own default symbol: a grey fill; features of another kind
  // get a grey symbol of their own kind.
  m_defaultSymbol = GreySymbol(veskGeometryPolygon);
  // Failing here makes the creation of the object fail, so a finished renderer begins with a
  // default symbol.
  return m_defaultSymbol ? S_OK : E_FAIL;
}

STDMETHODIMP CoUniqueValueRenderer::put_FieldCount(LONG Count) {
  if (Count < 0 || Count > 3) {
    return vcarto::ReportError(CLSID_UniqueValueRenderer, L"A unique value renderer reads 0 to 3 fields.",
                               E_INVALIDARG);
  }
  // Names that still fit are kept and new places are empty. Going from three fields to one drops
  // the last two names, and the values already added stay as they are.
  m_fields.resize(size_t(Count));
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Field(LONG index, BSTR* Field) {
  if (Field == nullptr) return E_POINTER;
  *Field = nullptr;
  if (index < 0 || size_t(index) >= m_fields.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_fields[size_t(index)], Field);
}

STDMETHODIMP CoUniqueValueRenderer::put_Field(LONG index, BSTR Field) {
  if (index < 0 || size_t(index) >= m_fields.size()) return E_INVALIDARG;
  m_fields[size_t(index)] = vcarto::FromBSTR(Field);
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Value(LONG index, BSTR* Value) {
  if (Value == nullptr) return E_POINTER;
  *Value = nullptr;
  if (index < 0 || size_t(index) >= m_values.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_values[size_t(index)], Value);
}

CoUniqueValueRenderer::Entry* CoUniqueValueRenderer::Find(BSTR value) {
  // The whole combined text must match exactly, letter case included. The returned pointer stays
  // good until that entry is removed or the map is replaced, as other insertions do not move map
  // entries.
  auto it = m_entries.find(vcarto::FromBSTR(value));
  return it == m_entries.end() ? nullptr : &it->second;
}

STDMETHODIMP CoUniqueValueRenderer::AddValue(BSTR Value, BSTR Heading, ISymbol* Symbol) {
  std::wstring v = vcarto::FromBSTR(Value);
  // Refusing duplicates keeps m_values and m_entries on the same set of keys: the list holds the
  // order, the map the details. Other methods count on finding each listed value in the map.
  if (m_entries.count(v)) {
    return vcarto::ReportError(CLSID_UniqueValueRenderer, L"The value \"" + v + L"\" is in the renderer already.",
                               E_INVALIDARG);
  }
  Entry e;
  e.heading = vcarto::FromBSTR(Heading);
  // The value serves as label until put_Label changes it.
  e.label = v;
  e.symbol = Symbol;
  m_entries.emplace(v, std::move(e));
  m_values.push_back(v);
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::RemoveValue(BSTR Value) {
  std::wstring v = vcarto::FromBSTR(Value);
  // An unknown value returns before the list is touched. Past this line the search below must
  // succeed, because both containers hold the same keys.
  if (!m_entries.erase(v)) return E_INVALIDARG;
  m_values.erase(std::find(m_values.begin(), m_values.end(), v));
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::RemoveAllValues() {
  m_entries.clear();
  m_values.clear();
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Symbol(BSTR Value, ISymbol** Symbol) {
  if (Symbol == nullptr) return E_POINTER;
  *Symbol = nullptr;
  Entry* e = Find(Value);
  return e ? vcarto::CopyOut(e->symbol.p, Symbol) : E_INVALIDARG;
}

STDMETHODIMP CoUniqueValueRenderer::put_Symbol(BSTR Value, ISymbol* Symbol) {
  Entry* e = Find(Value);
  if (!e) return E_INVALIDARG;
  // The pointer is stored as given. With a null symbol the value stays listed, but its features
  // are not drawn.
  e->symbol = Symbol;
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Label(BSTR Value, BSTR* Label) {
  if (Label == nullptr) return E_POINTER;
  *Label = nullptr;
  Entry* e = Find(Value);
  return e ? vcarto::CopyOut(e->label, Label) : E_INVALIDARG;
}

STDMETHODIMP CoUniqueValueRenderer::put_Label(BSTR Value, BSTR Label) {
  Entry* e = Find(Value);
  if (!e) return E_INVALIDARG;
  // Only the legend text changes. Features are still matched by the value.
  e->label = vcarto::FromBSTR(Label);
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Heading(BSTR Value, BSTR* Heading) {
  if (Heading == nullptr) return E_POINTER;
  *Heading = nullptr;
  Entry* e = Find(Value);
  return e ? vcarto::CopyOut(e->heading, Heading) : E_INVALIDARG;
}

STDMETHODIMP CoUniqueValueRenderer::put_Heading(BSTR Value, BSTR Heading) {
  Entry* e = Find(Value);
  if (!e) return E_INVALIDARG;
  // Values with the same heading share a legend group, so this can move the value to another
  // group.
  e->heading = vcarto::FromBSTR(Heading);
  return S_OK;
}

STDMETHODIMP CoUniqueValueRenderer::get_Description(BSTR Value, BSTR* Description) {
  if (Description == nullptr) return E_POINTER;
  *Description = nullptr;
  Entry* e = Find(Value);
  return e ? vcarto::CopyOut(e->description, Description) : E_INVALIDARG;
}

STDMETHODIMP CoUniqueValueRenderer::put_Description(BSTR Value, BSTR Description) {
  Entry* e = Find(Value);
  if (!e) return E_INVALIDARG;
  e->description = vcarto::FromBSTR(Description);
  return S_OK;
}

bool CoUniqueValueRenderer::Fits(IFeatureClass* fc) {
  // Every field must be in the feature class. With no fields set the loop does not run and any
  // class fits.
  for (const auto& name : m_fields) {
    LONG i = -1;
    if (FAILED(fc->FindField(CComBSTR(name.c_str()), &i)) || i < 0) return false;
  }
  return true;
}

// Looks the fields up once for the cursor, so that SymbolFor need not search by name for each
// feature.
HRESULT CoUniqueValueRenderer::Begin(IFeatureCursor* cursor, DrawState* state) {
  state->indexes.clear();
  for (const auto& name : m_fields) {
    LONG i = -1;
    cursor->FindField(CComBSTR(name.c_str()), &i);
    // A field that is not found is stored as -1 and keeps its place, so the parts of the combined
    // value stay in field order.
    state->indexes.push_back(i);
  }
  state->resolved = true;
  return S_OK;
}

// Joins the field values into the text that is looked up in m_entries. With the delimiter "," the
// values 12 and null give "12,<Null>", so a value added for such features must be spelled the same
// way.
std::wstring CoUniqueValueRenderer::ValueOf(IFeature* f, const std::vector<LONG>& indexes) {
  std::wstring out;
  for (size_t k = 0; k < indexes.size(); ++k) {
    // The delimiter goes before every part but the first, also when a part is null, so the number
    // of parts always equals the number of fields.
    if (k) out += m_delimiter;
    CComVariant v;
    if (indexes[k] < 0 || FAILED(f->get_Value(indexes[k], &v)) || v.vt == VT_NULL || v.vt == VT_EMPTY) {
      out += L"<Null>";
      continue;
    }
    // Numbers and dates are turned into text here. What has no text form is treated like a null.
    if (v.vt != VT_BSTR && FAILED(v.ChangeType(VT_BSTR))) {
      out += L"<Null>";
      continue;
    }
    out += vcarto::FromBSTR(v.bstrVal);
  }
  return out;
}

CComPtr<ISymbol> CoUniqueValueRenderer::SymbolFor(IFeature* f, DrawState* state) {
  if (!state->resolved) {
    // One feature asked alone: its own fields give the indexes.
    CComPtr<IFields> fields;
    f->get_Fields(&fields);
    state->indexes.clear();
    for (const auto& name : m_fields) {
      LONG i = -1;
      if (fields) fields->FindField(CComBSTR(name.c_str()), &i);
      state->indexes.push_back(i);
    }
    // Set so that the indexes are not looked up again for this state. They belong to one set of
    // fields, so a state must not be used for features of another class.
    state->resolved = true;
  }
  std::wstring value = ValueOf(f, state->indexes);
  auto it = m_entries.find(value);
  // A listed value decides alone: if its symbol is null the feature is not drawn, and the default
  // symbol is not tried.
  if (it != m_entries.end()) return it->second.symbol;
  if (!m_useDefault) return nullptr;
  CComPtr<IGeometry> shape;
  f->get_Shape(&shape);
  veskGeometryType t = veskGeometryNull;
  if (shape) shape->get_GeometryType(&t);
  // The default is used when it suits the shape, and also when the geometry type is unknown. A
  // line with the initial grey fill as default goes on to get a grey line symbol.
  if (t == veskGeometryNull || Suits(m_defaultSymbol, t)) return m_defaultSymbol;
  // Made anew for each such feature and not stored, so the renderer's default symbol stays as it
  // was set.
  return GreySymbol(t);
}

// Each list is preceded by its count, and LoadBody reads in this same order. Values are written in
// list order, which keeps the order of the legend.
HRESULT CoUniqueValueRenderer::SaveBody(IStream* s) {
  HRESULT hr = vcarto::WriteU32(s, uint32_t(m_fields.size()));
  for (const auto& f : m_fields) {
    if (SUCCEEDED(hr)) hr = WriteText(s, f);
  }
  if (SUCCEEDED(hr)) hr = WriteText(s, m_delimiter);
  if (SUCCEEDED(hr)) hr = vcarto::WriteSymbol(s, m_defaultSymbol);
  if (SUCCEEDED(hr)) hr = WriteText(s, m_defaultLabel);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, m_useDefault ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, uint32_t(m_values.size()));
  for (const auto& v : m_values) {
    // Finds an existing entry, because each value in the list has one. For an absent key the
    // operator would insert an empty entry.
    const Entry& e = m_entries[v];
    if (SUCCEEDED(hr)) hr = WriteText(s, v);
    if (SUCCEEDED(hr)) hr = WriteText(s, e.heading);
    if (SUCCEEDED(hr)) hr = WriteText(s, e.label);
    if (SUCCEEDED(hr)) hr = WriteText(s, e.description);
    if (SUCCEEDED(hr)) hr = vcarto::WriteSymbol(s, e.symbol);
  }
  return hr;
}

HRESULT CoUniqueValueRenderer::LoadBody(IStream* s) {
  // Everything goes into locals first and moves to the members at the end, so a stream that fails
  // halfway leaves the renderer unchanged.
  uint32_t nFields = 0, use = 0, nValues = 0;
  HRESULT hr = vcarto::ReadU32(s, &nFields);
  if (FAILED(hr)) return hr;
  // Checked before the vector is sized by it, with the same limit of three fields as
  // put_FieldCount.
  if (nFields > 3) return E_FAIL;
  std::vector<std::wstring> fields(nFields);
  for (auto& f : fields) {
    if (SUCCEEDED(hr)) hr = ReadText(s, &f);
  }
  std::wstring delimiter, defaultLabel;
  CComPtr<ISymbol> defaultSymbol;
  if (SUCCEEDED(hr)) hr = ReadText(s, &delimiter);
  if (SUCCEEDED(hr)) hr = ReadSymbolAs(s, defaultSymbol);
  if (SUCCEEDED(hr)) hr = ReadText(s, &defaultLabel);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &use);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &nValues);
  if (FAILED(hr)) return hr;
  if (nValues > (1u << 20)) return E_FAIL;  // a damaged count
  std::vector<std::wstring> values;
  std::map<std::wstring, Entry> entries;
  for (uint32_t i = 0; i < nValues && SUCCEEDED(hr); ++i) {
    std::wstring v;
    Entry e;
    hr = ReadText(s, &v);
    if (SUCCEEDED(hr)) hr = ReadText(s, &e.heading);
    if (SUCCEEDED(hr)) hr = ReadText(s, &e.label);
    if (SUCCEEDED(hr)) hr = ReadText(s, &e.description);
    if (SUCCEEDED(hr)) hr = ReadSymbolAs(s, e.symbol);
    // A value that occurs twice in the stream keeps its first entry and is listed once, so the
    // list and the map stay in step.
    if (SUCCEEDED(hr) && entries.emplace(v, e).second) values.push_back(v);
  }
  if (FAILED(hr)) return hr;
  m_fields = std::move(fields);
  m_delimiter = delimiter;
  // A stream without a usable default symbol keeps the one the renderer has, unlike the other
  // members, which are replaced in any case.
  if (defaultSymbol) m_defaultSymbol = defaultSymbol;
  m_defaultLabel = defaultLabel;
  m_useDefault = use ? VARIANT_TRUE : VARIANT_FALSE;
  m_values = std::move(values);
  m_entries = std::move(entries);
  return S_OK;
}

std::vector<CoUniqueValueRenderer::Legend> CoUniqueValueRenderer::Legends() {
  // One group a heading, in the order the headings first come.
  std::vector<Legend> out;
  // With A and C under "Roads" and B under "Rivers", added as A, B, C, this gives "Roads" with A
  // and C, then "Rivers" with B. Values of one heading need not follow each other.
  for (const auto& v : m_values) {
    const Entry& e = m_entries[v];
    auto it = std::find_if(out.begin(), out.end(), [&](const Legend& l) { return l.heading == e.heading; });
    if (it == out.end()) {
      out.push_back(Legend{e.heading, {}});
      // Adding to the vector can move its elements, so the iterator is taken again and not reused.
      it = out.end() - 1;
    }
    it->rows.push_back({e.symbol, e.label, e.description});
  }
  // The default symbol comes last in a group of its own, without a heading.
  if (m_useDefault) out.push_back(Legend{L"", {{m_defaultSymbol, m_defaultLabel, L""}}});
  // Keeps at least one group, so index 0 can be asked for even when there are no values and the
  // default is off. That group has no rows.
  if (out.empty()) out.push_back(Legend{});
  return out;
}

template class RendererBase<CoUniqueValueRenderer>;
