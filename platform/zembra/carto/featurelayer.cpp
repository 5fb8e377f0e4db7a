// Feature layers: drawing through the renderer contract, definition
// expressions, selections, and persistence of the feature class by name.
#include "featurelayer.h"

#include "fieldinfo.h"

namespace {

// Version 2 adds the fields' settings after the renderer.
constexpr uint32_t kLayerVersion = 2;

// Gives [xmin,ymin,xmax,ymax] for a trace line. Without a geometry or an envelope it gives the
// bare word null, which is JSON's own null and not a string, so the line still parses.
std::string ExtentJson(IGeometry* g) {
  if (!g) return "null";
  CComPtr<IEnvelope> e;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (FAILED(g->get_Envelope(&e)) || !e) return "null";
  e->QueryCoords(&x0, &y0, &x1, &y1);
  return "[" + vcarto::JsonNumber(x0) + "," + vcarto::JsonNumber(y0) + "," + vcarto::JsonNumber(x1) + "," +
         vcarto::JsonNumber(y1) + "]";
}

// A grey symbol of the kind a shape type needs.
CComPtr<ISymbol> KindSymbol(veskGeometryType t) {
  // Stays null when the symbol class can't be created: the query for ISymbol on an empty pointer
  // yields an empty pointer. Callers have to reckon with that.
  CComPtr<ISymbol> s;
  CComPtr<IColor> c;
  vcarto::NewRgbColor(0x808080, &c);
  if (t == veskGeometryPoint || t == veskGeometryMultipoint) {
    CComPtr<IMarkerSymbol> m;
    if (SUCCEEDED(m.CoCreateInstance(CLSID_SimpleMarkerSymbol))) m->put_Color(c);
    s = CComQIPtr<ISymbol>(m);
  } else if (t == veskGeometryPolygon) {
    CComPtr<IFillSymbol> f;
    if (SUCCEEDED(f.CoCreateInstance(CLSID_SimpleFillSymbol))) f->put_Color(c);
    s = CComQIPtr<ISymbol>(f);
  } else {
    CComPtr<ILineSymbol> l;
    if (SUCCEEDED(l.CoCreateInstance(CLSID_SimpleLineSymbol))) l->put_Color(c);
    s = CComQIPtr<ISymbol>(l);
  }
  return s;
}

}  // namespace

// Replaces the renderer with a simple one whose symbol fits the shape type of the class. On
// failure to create it, the renderer in place is left alone.
HRESULT CoFeatureLayer::DefaultRenderer() {
  CComPtr<ISimpleRenderer> r;
  HRESULT hr = r.CoCreateInstance(CLSID_SimpleRenderer);
  if (FAILED(hr)) return hr;
  // The fallback when there is no class or it can't tell its type; KindSymbol then gives a line
  // symbol.
  veskGeometryType t = veskGeometryPolyline;
  if (m_fc) m_fc->get_ShapeType(&t);
  r->putref_Symbol(KindSymbol(t));
  m_renderer = CComQIPtr<IFeatureRenderer>(r);
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::putref_FeatureClass(IFeatureClass* FeatureClass) {
  m_fc = FeatureClass;
  // The name kept from loading no longer applies once a class is set or cleared. Were it left,
  // Save and get_DataSourceName would bring the old data back as soon as m_fc is null.
  m_saved = {};
  // A name that was already set wins; the name of the dataset fills in for an empty one.
  if (m_fc && m_name.empty()) {
    CComQIPtr<IDataset> ds(m_fc);
    CComBSTR n;
    if (ds && SUCCEEDED(ds->get_Name(&n))) m_name = vcarto::FromBSTR(n);
  }
  // A renderer set or loaded earlier is kept, so the default is made just for a layer that has
  // none.
  if (m_fc && !m_renderer) return DefaultRenderer();
  return S_OK;
}

// Looks in three places, in this order: the open class, the name from the last successful Connect,
// and the name read from the stream. With none of them the result is S_OK and a null name.
STDMETHODIMP CoFeatureLayer::get_DataSourceName(IName** Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  CComQIPtr<IDataset> ds(m_fc);
  if (ds) return ds->get_FullName(Name);
  if (m_dataSourceName || m_saved.dataset.empty()) return vcarto::CopyOut(m_dataSourceName.p, Name);
  // Loaded, but its data has gone: the name it was saved with, so whoever
  // reads the layer can say what is missing and where.
  CComPtr<IWorkspaceName> ws;
  CComPtr<IDatasetName> dataset;
  HRESULT hr = ws.CoCreateInstance(CLSID_WorkspaceName);
  if (SUCCEEDED(hr)) hr = dataset.CoCreateInstance(CLSID_FeatureClassName);
  if (FAILED(hr)) return hr;
  ws->put_WorkspaceFactoryProgID(CComBSTR(m_saved.factory.c_str()));
  // The connection properties go along whole. When they hold a DATABASE entry that is a string, it
  // also serves as the path of the workspace.
  if (m_saved.properties) {
    ws->put_ConnectionProperties(m_saved.properties);
    CComVariant path;
    if (SUCCEEDED(m_saved.properties->GetProperty(CComBSTR(L"DATABASE"), &path)) && path.vt == VT_BSTR)
      ws->put_PathName(path.bstrVal);
  }
  dataset->put_Name(CComBSTR(m_saved.dataset.c_str()));
  dataset->putref_WorkspaceName(ws);
  return dataset->QueryInterface(IID_IName, reinterpret_cast<void**>(Name));
}

// Answers from the kind of name alone; the data is not opened, so a supported name may still fail
// in Connect.
STDMETHODIMP CoFeatureLayer::get_DataSourceSupported(IName* Name, VARIANT_BOOL* Supported) {
  if (Supported == nullptr) return E_POINTER;
  *Supported = VARIANT_FALSE;
  if (Name == nullptr) return E_POINTER;
  CComQIPtr<IFeatureClassName> fcn(Name);
  CComQIPtr<IDatasetName> dn(Name);
  veskDatasetType t = veskDTAny;
  // A name without the feature class interface can still qualify through the dataset type it
  // reports. A failed call leaves veskDTAny, which counts as not supported.
  if (!fcn && dn) dn->get_Type(&t);
  *Supported = (fcn || t == veskDTFeatureClass) ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Opens the repair name, or the name the layer keeps, and shows its feature class.
STDMETHODIMP CoFeatureLayer::Connect(IName* pOptRepairName, VARIANT_BOOL* pbConnected) {
  // Data that can't be opened is no error here: the result is S_OK with the flag false, so callers
  // must read the flag and not just the return code.
  if (pbConnected == nullptr) return E_POINTER;
  *pbConnected = VARIANT_FALSE;
  CComPtr<IName> name = pOptRepairName ? pOptRepairName : m_dataSourceName.p;
  // No name to open but a class is already there, so the layer counts as connected and nothing is
  // reopened.
  if (!name && m_fc) {
    *pbConnected = VARIANT_TRUE;
    return S_OK;
  }
  if (!name) {
    // The data the layer was saved with, back in its place.
    *pbConnected = Reopen() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  CComPtr<IUnknown> opened;
  CComQIPtr<IFeatureClass> fc;
  // The assignment queries the opened object for IFeatureClass. A name that opens something else,
  // such as a plain table, leaves fc empty and ends as not connected.
  if (SUCCEEDED(name->Open(&opened)) && opened) fc = opened;
  if (!fc) return S_OK;  // not connected: the data is still missing
  HRESULT hr = putref_FeatureClass(fc);
  if (FAILED(hr)) return hr;
  // Kept once the class is in place, so a failed attempt does not overwrite the last name that
  // worked. A later Connect without an argument opens this one again.
  m_dataSourceName = name;
  *pbConnected = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::put_MinimumScale(double MinimumScale) {
  // Written as a negation so that NaN is refused too. 0 passes and means no limit at this end, as
  // Draw tests for a value above 0.
  if (!(MinimumScale >= 0)) return E_INVALIDARG;
  m_minScale = MinimumScale;
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::put_MaximumScale(double MaximumScale) {
  if (!(MaximumScale >= 0)) return E_INVALIDARG;
  m_maxScale = MaximumScale;
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::get_AreaOfInterest(IEnvelope** AreaOfInterest) {
  if (AreaOfInterest == nullptr) return E_POINTER;
  *AreaOfInterest = nullptr;
  // An area set by hand comes first; otherwise the full extent of the data stands in.
  if (m_aoi) return vcarto::CopyOut(m_aoi.p, AreaOfInterest);
  return get_Extent(AreaOfInterest);
}

STDMETHODIMP CoFeatureLayer::get_TipText(double x, double y, double Tolerance, BSTR* Text) {
  if (Text == nullptr) return E_POINTER;
  *Text = nullptr;
  if (!m_fc || m_displayField.empty()) return S_OK;
  // The display field of the first feature within tolerance.
  CComPtr<IEnvelope> e;
  HRESULT hr = e.CoCreateInstance(CLSID_Envelope);
  if (FAILED(hr)) return hr;
  // A square around the point: for x 10, y 20 and tolerance 2 it runs from 8,18 to 12,22. A
  // feature that touches a corner therefore counts although it lies further away than the
  // tolerance.
  e->PutCoords(x - Tolerance, y - Tolerance, x + Tolerance, y + Tolerance);
  if (m_sr) e->putref_SpatialReference(m_sr);
  CComPtr<ISpatialFilter> f;
  hr = f.CoCreateInstance(CLSID_SpatialFilter);
  if (FAILED(hr)) return hr;
  f->putref_Geometry(CComQIPtr<IGeometry>(e));
  f->put_SpatialRel(veskSpatialRelIntersects);
  CComPtr<IFeatureCursor> c;
  // Goes through the layer's own Search, so the filter passes through WithDefinition, and each tip
  // also leaves a line in the trace.
  hr = Search(CComQIPtr<IQueryFilter>(f), VARIANT_FALSE, &c);
  if (FAILED(hr)) return hr;
  CComPtr<IFeature> feat;
  LONG i = -1;
  if (c->NextFeature(&feat) == S_OK && feat && SUCCEEDED(m_fc->FindField(CComBSTR(m_displayField.c_str()), &i)) &&
      i >= 0) {
    CComVariant v;
    // A null value can't be changed to a string, so such a feature gives no tip; the text stays
    // null and the call succeeds.
    if (SUCCEEDED(feat->get_Value(i, &v)) && SUCCEEDED(v.ChangeType(VT_BSTR))) {
      *Text = SysAllocString(v.bstrVal);
    }
  }
  return S_OK;
}

// Adds one line to the trace for a query. With a row count of 0 or more the line is finished at
// once; with a negative one the text stops after "rows": and the filter is kept, for get_Trace to
// count later.
void CoFeatureLayer::TraceSearch(IQueryFilter* f, LONG rows) {
  CComBSTR where, sub;
  f->get_WhereClause(&where);
  f->get_SubFields(&sub);
  CComQIPtr<ISpatialFilter> sf(f);
  CComPtr<IGeometry> g;
  // A plain query filter has no spatial part; g then stays null and the extent is written as null.
  if (sf) sf->get_Geometry(&g);
  TraceLine line{"{\"op\":\"search\",\"where\":" + vcarto::JsonString(vcarto::Utf8(vcarto::FromBSTR(where))) +
                     ",\"subFields\":" + vcarto::JsonString(vcarto::Utf8(vcarto::FromBSTR(sub))) +
                     ",\"extent\":" + ExtentJson(g) + ",\"rows\":",
                 nullptr};
  if (rows >= 0)
    line.text += std::to_string(rows) + "}";
  else
    line.uncounted = f;
  m_trace.push_back(std::move(line));
}

STDMETHODIMP CoFeatureLayer::Search(IQueryFilter* queryFilter, VARIANT_BOOL recycling, IFeatureCursor** Cursor) {
  if (Cursor == nullptr) return E_POINTER;
  *Cursor = nullptr;
  if (!m_fc) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no feature class.", E_FAIL);
  CComPtr<IQueryFilter> f;
  HRESULT hr = WithDefinition(queryFilter, f);
  if (FAILED(hr)) return hr;
  // Stays -1 if the count fails, which TraceSearch takes as not counted yet. The search itself
  // goes on regardless.
  LONG rows = -1;
  m_fc->FeatureCount(f, &rows);
  // The same filter object is counted, traced and searched, so the line describes the query that
  // really runs.
  TraceSearch(f, rows);
  return m_fc->Search(f, recycling, Cursor);
}

// Draws one phase. The checks come first, then the drawing group is switched, then either the
// selection or the renderer draws, and the group is put back. A hidden layer, one without data or
// one out of its scale range returns S_OK and draws nothing.
STDMETHODIMP CoFeatureLayer::Draw(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) {
  if (Display == nullptr) return E_POINTER;
  if (!m_fc || !m_visible) return S_OK;
  CComPtr<IDisplayTransformation> t;
  if (Display->get_DisplayTransformation(&t) != S_OK || !t) {
    return vcarto::ReportError(CLSID_FeatureLayer, L"The display has no transformation to draw in.", E_POINTER);
  }
  // The scale range admits S when the maximum is 0 or at most S and the minimum is 0 or at least S.
  // Both ends are inclusive; a scale that differs from an end only by the
  // rounding of the transformation counts as that end.
  double s = 0;
  t->get_ScaleRatio(&s);
  // Relative to the scale: at 50000 the slack is 0.00005. With a maximum of 50000, a scale of
  // 49999.99999 is still drawn, while 49999.9 is not.
  const double slack = s * 1e-9;
  if ((m_maxScale > 0 && s < m_maxScale - slack) || (m_minScale > 0 && s > m_minScale + slack)) return S_OK;
  // Not every display records. Where one does, what is drawn below is grouped under the layer's
  // name, and the former group is kept so that it can be restored.
  CComQIPtr<IDisplayRecorder> rec(Display);
  CComBSTR oldGroup;
  if (rec) {
    rec->get_DrawingGroup(&oldGroup);
    rec->put_DrawingGroup(CComBSTR(m_name.c_str()));
  }
  // From here to the end no branch returns early; errors travel in hr. A return added in between
  // would leave the display in this layer's group.
  HRESULT hr = S_OK;
  if (drawPhase == veskDPSelection) {
    hr = DrawSelection(Display);
  } else {
    VARIANT_BOOL takes = VARIANT_FALSE;
    // The renderer is asked first whether it takes part in this phase. If it doesn't, no query is
    // made and hr stays S_OK.
    if (m_renderer && SUCCEEDED(m_renderer->get_RenderPhase(drawPhase, &takes)) && takes) {
      // The features within the visible extent, in the display's system.
      CComPtr<IEnvelope> visible;
      hr = t->get_FittedBounds(&visible);
      CComPtr<ISpatialFilter> sf;
      if (SUCCEEDED(hr)) hr = sf.CoCreateInstance(CLSID_SpatialFilter);
      if (SUCCEEDED(hr)) {
        CComPtr<ISpatialReference> sr;
        t->get_SpatialReference(&sr);
        // The extent comes in map coordinates of the display. Tagging it with that system tells
        // the query which system the numbers are in, as the data may be stored in another.
        if (sr) visible->putref_SpatialReference(sr);
        sf->putref_Geometry(CComQIPtr<IGeometry>(visible));
        sf->put_SpatialRel(veskSpatialRelIntersects);
        CComPtr<IQueryFilter> f;
        hr = WithDefinition(CComQIPtr<IQueryFilter>(sf), f);
        // The renderer may adjust the filter, for example to ask for the fields it needs. This has
        // to come before the trace and the search, so that both see the final filter.
        if (SUCCEEDED(hr)) hr = m_renderer->PrepareFilter(m_fc, f);
        if (SUCCEEDED(hr)) {
          // Drawing needs no count of the rows: a second read of them.
          TraceSearch(f, -1);
          CComPtr<IFeatureCursor> c;
          hr = m_fc->Search(f, VARIANT_FALSE, &c);
          if (SUCCEEDED(hr)) {
            if (m_exclusion) m_renderer->putref_ExclusionSet(m_exclusion);
            // Once a phase, also for a renderer that draws by levels: it draws its levels itself.
            hr = m_renderer->Draw(c, drawPhase, Display, TrackCancel);
          }
        }
      }
    }
  }
  if (rec) rec->put_DrawingGroup(oldGroup);
  return hr;
}

// Draws the selected features in one symbol, without the renderer. It uses m_fc unchecked and
// relies on Draw having returned already when there is none.
HRESULT CoFeatureLayer::DrawSelection(IDisplay* d) {
  LONG n = 0;
  if (!m_selection || FAILED(m_selection->get_Count(&n)) || n == 0) return S_OK;
  veskGeometryType t = veskGeometryPolyline;
  m_fc->get_ShapeType(&t);
  // Asking for the selection symbol without having set one falls through to the coloured symbol
  // below.
  CComPtr<ISymbol> symbol = m_useSelectionSymbol ? m_selectionSymbol : nullptr;
  if (!symbol) {
    // The selection colour, or cyan, in a symbol of the layer's kind.
    symbol = KindSymbol(t);
    CComPtr<IColor> c = m_selectionColor;
    if (!c) vcarto::NewRgbColor(0xFFFF00, &c);
    // KindSymbol made one kind of symbol, so normally just one of these three queries succeeds and
    // the grey is replaced through that interface.
    CComQIPtr<IMarkerSymbol> m(symbol);
    CComQIPtr<ILineSymbol> l(symbol);
    CComQIPtr<IFillSymbol> f(symbol);
    if (m) m->put_Color(c);
    if (l) l->put_Color(c);
    if (f) f->put_Color(c);
  }
  d->SetSymbol(symbol);
  CComPtr<IEnumIDs> ids;
  HRESULT hr = m_selection->get_IDs(&ids);
  if (FAILED(hr)) return hr;
  LONG id = -1;
  while (ids->Next(&id) == S_OK) {
    CComPtr<IFeature> f;
    // An identifier whose feature can't be fetched, say because it was deleted after being
    // selected, is passed over; so is a feature without a shape. The rest are still drawn.
    if (FAILED(m_fc->GetFeature(id, &f)) || !f) continue;
    CComPtr<IGeometry> g;
    f->get_Shape(&g);
    if (!g) continue;
    if (t == veskGeometryPoint)
      d->DrawPoint(g);
    else if (t == veskGeometryMultipoint)
      d->DrawMultipoint(g);
    else if (t == veskGeometryPolygon)
      d->DrawPolygon(g);
    else
      d->DrawPolyline(g);
  }
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::get_ShapeType(veskGeometryType* ShapeType) {
  if (ShapeType == nullptr) return E_POINTER;
  *ShapeType = veskGeometryNull;
  // Without a class the answer is S_OK with the null type, so callers have to test the value.
  return m_fc ? m_fc->get_ShapeType(ShapeType) : S_OK;
}

STDMETHODIMP CoFeatureLayer::ExpandRegionForSymbols(IDisplay* pDisplay, IGeometry* pRegion) {
  if (pDisplay == nullptr || pRegion == nullptr) return E_POINTER;
  // A region that is not an envelope is left as it is, and that counts as success.
  CComQIPtr<IEnvelope> e(pRegion);
  if (!e) return S_OK;
  CComPtr<IDisplayTransformation> t;
  double grow = 0;
  // Eight points, turned into map units at the current scale, are added on each side to leave room
  // for symbols that reach past their geometry. Without a transformation grow stays 0 and the
  // region keeps its size.
  if (pDisplay->get_DisplayTransformation(&t) == S_OK && t) t->FromPoints(8.0, &grow);
  return e->Expand(grow, grow, VARIANT_FALSE);
}

STDMETHODIMP CoFeatureLayer::put_DefinitionExpression(BSTR Expression) {
  // The expression is stored without being tried against the data, so a faulty one shows up when a
  // query uses it.
  m_definition = vcarto::FromBSTR(Expression);
  // This line is complete and holds no filter, so get_Trace returns it unchanged. It stands in
  // order among the searches, which shows the ones that came after the change.
  m_trace.push_back(
      {"{\"op\":\"definition\",\"expression\":" + vcarto::JsonString(vcarto::Utf8(m_definition)) + "}", nullptr});
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::get_DefinitionSelectionSet(ISelectionSet** SelectionSet) {
  return vcarto::DefinitionSelection(m_fc, m_definition, SelectionSet);
}

STDMETHODIMP CoFeatureLayer::get_DisplayTable(ITable** Table) {
  if (Table == nullptr) return E_POINTER;
  *Table = nullptr;
  return m_fc ? m_fc->QueryInterface(IID_ITable, reinterpret_cast<void**>(Table)) : S_OK;
}

STDMETHODIMP CoFeatureLayer::SearchDisplayTable(IQueryFilter* pQueryFilter, VARIANT_BOOL recycling, ICursor** Cursor) {
  if (Cursor == nullptr) return E_POINTER;
  *Cursor = nullptr;
  // The same data seen as a table: the caller gets a row cursor where Search gives a feature
  // cursor. Counting and tracing follow the same steps as there.
  CComQIPtr<ITable> table(m_fc);
  if (!table) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no feature class.", E_FAIL);
  CComPtr<IQueryFilter> f;
  HRESULT hr = WithDefinition(pQueryFilter, f);
  if (FAILED(hr)) return hr;
  LONG rows = -1;
  table->RowCount(f, &rows);
  TraceSearch(f, rows);
  return table->Search(f, recycling, Cursor);
}

STDMETHODIMP CoFeatureLayer::SelectDisplayTable(IQueryFilter* pQueryFilter, veskSelectionType selType,
                                                veskSelectionOption selOption, IWorkspace* pSelWorkspace,
                                                ISelectionSet** SelectionSet) {
  if (SelectionSet == nullptr) return E_POINTER;
  *SelectionSet = nullptr;
  if (!m_fc) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no feature class.", E_FAIL);
  CComPtr<IQueryFilter> f;
  HRESULT hr = WithDefinition(pQueryFilter, f);
  if (FAILED(hr)) return hr;
  // The result goes to the caller alone; the layer's own selection in m_selection is not changed.
  // SelectFeatures is the method that works on that one.
  return m_fc->Select(f, selType, selOption, pSelWorkspace, SelectionSet);
}

STDMETHODIMP CoFeatureLayer::get_FieldCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = 0;
  CComPtr<IFields> f;
  if (m_fc && SUCCEEDED(m_fc->get_Fields(&f)) && f) return f->get_FieldCount(Count);
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::get_Field(LONG Index, IField** Field) {
  if (Field == nullptr) return E_POINTER;
  *Field = nullptr;
  CComPtr<IFields> f;
  // With no class there is no valid index, hence the invalid argument. get_FieldCount reports 0 in
  // the same state, so a loop over the count never gets here.
  if (!m_fc || FAILED(m_fc->get_Fields(&f)) || !f) return E_INVALIDARG;
  return f->get_Field(Index, Field);
}

// The layer's own settings object of the field, made with the field's alias
// and shown when first asked for.
STDMETHODIMP CoFeatureLayer::get_FieldInfo(LONG Index, IFieldInfo** FieldInfo) {
  if (FieldInfo == nullptr) return E_POINTER;
  *FieldInfo = nullptr;
  CComPtr<IField> field;
  HRESULT hr = get_Field(Index, &field);
  if (FAILED(hr) || !field) return E_INVALIDARG;
  CComBSTR name, alias;
  field->get_Name(&name);
  // Keyed by field name and not by index, so the settings stay with a field when its position
  // changes. The lookup inserts an empty entry for a new name, and info refers to that entry, so
  // filling info fills the map.
  CComPtr<IFieldInfo>& info = m_fieldInfos[vcarto::FromBSTR(name)];
  if (!info) {
    field->get_AliasName(&alias);
    hr = CoFieldInfo::Create(alias.Length() ? vcarto::FromBSTR(alias) : vcarto::FromBSTR(name), &info);
    if (FAILED(hr)) {
      // The empty entry made by the lookup has to go again: SaveFieldInfos calls through each
      // entry without testing it for null.
      m_fieldInfos.erase(vcarto::FromBSTR(name));
      return hr;
    }
  }
  return vcarto::CopyOut(info.p, FieldInfo);
}

STDMETHODIMP CoFeatureLayer::FindField(BSTR FieldName, LONG* Index) {
  if (Index == nullptr) return E_POINTER;
  *Index = -1;
  return m_fc ? m_fc->FindField(FieldName, Index) : S_OK;
}

// Takes the identifier from the feature and adds that to the selection; the feature object itself
// is not kept.
STDMETHODIMP CoFeatureLayer::Add(IFeature* Feature) {
  if (Feature == nullptr) return E_POINTER;
  if (!m_fc) return E_FAIL;
  LONG oid = 0;
  HRESULT hr = Feature->get_OID(&oid);
  if (FAILED(hr)) return hr;
  return vcarto::AddToSelection(m_fc, oid, m_selection);
}

STDMETHODIMP CoFeatureLayer::SelectFeatures(IQueryFilter* Filter, veskSelectionResultEnum Method,
                                            VARIANT_BOOL justOne) {
  if (!m_fc) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no feature class.", E_FAIL);
  // The definition is handed over along with the caller's filter, and m_selection is the set the
  // method works on.
  return vcarto::SelectIntoView(m_fc, m_definition, Filter, Method, justOne, m_selection);
}

// A new layer over the same feature class showing the features of this one
// (its definition expression) that are selected, when asked, and meet the
// expression; drawn with a copy of this layer's renderer.
STDMETHODIMP CoFeatureLayer::CreateSelectionLayer(BSTR LayerName, VARIANT_BOOL useCurrentSelection,
                                                  BSTR /*joinTableNames: no joins here*/, BSTR Expression,
                                                  IFeatureLayer** Layer) {
  if (Layer == nullptr) return E_POINTER;
  *Layer = nullptr;
  if (!m_fc) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no feature class.", E_FAIL);
  // Up to three conditions, gathered in order: this layer's definition, the selected identifiers
  // and the caller's expression. The new layer shows what meets them all.
  std::vector<std::wstring> parts;
  if (!m_definition.empty()) parts.push_back(m_definition);
  if (useCurrentSelection) {
    LONG n = 0;
    if (m_selection) m_selection->get_Count(&n);
    CComBSTR oidField;
    m_fc->get_OIDFieldName(&oidField);
    // Reported as an error, since a list without identifiers would give the invalid condition IN
    // ().
    if (n == 0) return vcarto::ReportError(CLSID_FeatureLayer, L"The layer has no selected features.", E_FAIL);
    if (oidField.Length() == 0) {
      return vcarto::ReportError(CLSID_FeatureLayer, L"The feature class has no object identifiers.", E_FAIL);
    }
    std::wstring ids;
    CComPtr<IEnumIDs> e;
    HRESULT hr = m_selection->get_IDs(&e);
    if (FAILED(hr)) return hr;
    // Identifiers 3 and 7 become "3,7" and then, with an identifier field called OBJECTID, the
    // condition OBJECTID IN (3,7). The list is fixed at this moment; later changes to the
    // selection do not reach the new layer.
    for (LONG id = -1; e->Next(&id) == S_OK;) ids += (ids.empty() ? L"" : L",") + std::to_wstring(id);
    parts.push_back(vcarto::FromBSTR(oidField) + L" IN (" + ids + L")");
  }
  if (SysStringLen(Expression) > 0) parts.push_back(vcarto::FromBSTR(Expression));
  std::wstring definition = parts.size() == 1 ? parts[0] : std::wstring();
  if (parts.size() > 1) {
    // Each part gets its own parentheses because AND binds tighter than OR. "A = 1" and "B = 2 OR
    // C = 3" become "(A = 1) AND (B = 2 OR C = 3)". A single part needs none and was taken as it
    // stands.
    for (const auto& p : parts) definition += (definition.empty() ? L"(" : L" AND (") + p + L")";
  }
  CComObject<CoFeatureLayer>* made = nullptr;
  HRESULT hr = CComObject<CoFeatureLayer>::CreateInstance(&made);
  if (FAILED(hr)) return hr;
  // CreateInstance returns the object with a reference count of zero. This pointer takes the first
  // reference, so an early return below destroys the half-made layer.
  CComPtr<IFeatureLayer> layer(static_cast<IGeoFeatureLayer*>(made));
  // Set before the class, because putref_FeatureClass fills in an empty name. Without a name from
  // the caller, the new layer is called after its dataset.
  if (SysStringLen(LayerName) > 0) made->m_name = vcarto::FromBSTR(LayerName);
  made->m_displayField = m_displayField;
  hr = made->putref_FeatureClass(m_fc);
  if (SUCCEEDED(hr)) hr = made->put_DefinitionExpression(CComBSTR(definition.c_str()));
  if (FAILED(hr)) return hr;
  // The renderer copied through its stream, so the layers draw alike but apart.
  CComQIPtr<IPersistStream> kept(m_renderer);
  CComPtr<IStream> s;
  CComPtr<IFeatureRenderer> copy;
  if (kept && SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &s)) && SUCCEEDED(OleSaveToStream(kept, s))) {
    LARGE_INTEGER zero{};
    // Saving left the position at the end of the stream; loading has to start from the beginning.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    // If the copy can't be made, the layer keeps the default renderer it got from
    // putref_FeatureClass, and the call still succeeds.
    if (SUCCEEDED(OleLoadFromStream(s, IID_IFeatureRenderer, reinterpret_cast<void**>(&copy))) && copy)
      made->m_renderer = copy;
  }
  // Setting the definition above wrote a trace line; the caller gets a layer whose trace is empty.
  made->m_trace.clear();
  *Layer = layer.Detach();
  return S_OK;
}

STDMETHODIMP CoFeatureLayer::get_LegendGroupCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = 0;
  // The legend belongs to the renderer. One that offers no legend interface, or no renderer at
  // all, counts as zero groups.
  CComQIPtr<ILegendInfo> li(m_renderer);
  return li ? li->get_LegendGroupCount(Count) : S_OK;
}

STDMETHODIMP CoFeatureLayer::get_LegendGroup(LONG index, ILegendGroup** Group) {
  if (Group == nullptr) return E_POINTER;
  *Group = nullptr;
  CComQIPtr<ILegendInfo> li(m_renderer);
  return li ? li->get_LegendGroup(index, Group) : E_INVALIDARG;
}

STDMETHODIMP CoFeatureLayer::get_SymbolsAreGraduated(VARIANT_BOOL* Graduated) {
  if (Graduated == nullptr) return E_POINTER;
  *Graduated = VARIANT_FALSE;
  CComQIPtr<ILegendInfo> li(m_renderer);
  return li ? li->get_SymbolsAreGraduated(Graduated) : S_OK;
}

STDMETHODIMP CoFeatureLayer::put_SymbolsAreGraduated(VARIANT_BOOL Graduated) {
  CComQIPtr<ILegendInfo> li(m_renderer);
  // Reading the flag without a legend gives false, but setting it fails, since there is nothing to
  // store it in.
  return li ? li->put_SymbolsAreGraduated(Graduated) : E_NOTIMPL;
}

STDMETHODIMP CoFeatureLayer::get_SpatialReference(ISpatialReference** SpatialReference) {
  if (SpatialReference == nullptr) return E_POINTER;
  *SpatialReference = nullptr;
  CComQIPtr<IGeoDataset> g(m_fc);
  // The system of the data, asked for anew on each call. Without a class the result is null with
  // S_OK.
  return g ? g->get_SpatialReference(SpatialReference) : S_OK;
}

STDMETHODIMP CoFeatureLayer::get_Extent(IEnvelope** Extent) {
  if (Extent == nullptr) return E_POINTER;
  *Extent = nullptr;
  CComQIPtr<IGeoDataset> g(m_fc);
  return g ? g->get_Extent(Extent) : S_OK;
}

STDMETHODIMP CoFeatureLayer::get_Trace(LONG index, BSTR* JsonLine) {
  if (JsonLine == nullptr) return E_POINTER;
  *JsonLine = nullptr;
  if (index < 0 || size_t(index) >= m_trace.size()) return E_INVALIDARG;
  TraceLine& line = m_trace[size_t(index)];
  // A line from Draw still lacks its count. It is made the first time the line is read, against
  // the class and data as they are then: 12 rows turn the ending "rows": into "rows":12}.
  // Releasing the filter marks the line as finished, so later reads return the same text without
  // counting again.
  if (line.uncounted) {
    LONG rows = -1;
    if (m_fc) m_fc->FeatureCount(line.uncounted, &rows);
    line.text += std::to_string(rows) + "}";
    line.uncounted.Release();
  }
  return vcarto::CopyOut(vcarto::Wide(line.text), JsonLine);
}

// Stream: version; name, visibility, scale range, flags, definition
// expression, display field; the feature class by name (factory class
// identifier, connection properties, dataset name; empty without a class);
// the renderer as a variant (its own stream).
STDMETHODIMP CoFeatureLayer::Save(IStream* pStm, BOOL /*fClearDirty*/) {
  if (pStm == nullptr) return E_POINTER;
  HRESULT hr = vcarto::WriteU32(pStm, kLayerVersion);
  // One bit for each setting: a layer that is visible, shows tips and is selectable has 1 + 4 + 8
  // = 13. Load tests the same bits, so a bit must keep its meaning once streams use it.
  uint32_t flags = (m_visible ? 1u : 0u) | (m_cached ? 2u : 0u) | (m_showTips ? 4u : 0u) | (m_selectable ? 8u : 0u) |
                   (m_scaleSymbols ? 16u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_name));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, flags);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_minScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_maxScale);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_definition));
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, vcarto::Utf8(m_displayField));
  // These stay empty unless the whole chain from dataset to factory identifier succeeds. All the
  // same they are written below, because Load reads each item by its position.
  std::string factory, dataset;
  CComVariant props;
  if (m_fc) {
    CComQIPtr<IDataset> ds(m_fc);
    CComPtr<IWorkspace> ws;
    CComPtr<IWorkspaceFactory> wf;
    CComPtr<IUID> uid;
    CComBSTR name;
    if (ds && SUCCEEDED(ds->get_Name(&name)) && SUCCEEDED(ds->get_Workspace(&ws)) && ws &&
        SUCCEEDED(ws->get_WorkspaceFactory(&wf)) && wf && SUCCEEDED(wf->GetClassID(&uid)) && uid) {
      CComVariant v;
      uid->get_Value(&v);
      if (v.vt == VT_BSTR) factory = vcarto::Utf8(vcarto::FromBSTR(v.bstrVal));
      dataset = vcarto::Utf8(vcarto::FromBSTR(name));
      CComPtr<IPropertySet> cp;
      if (SUCCEEDED(ws->get_ConnectionProperties(&cp)) && cp) props = static_cast<IUnknown*>(cp.p);
    }
  } else if (!m_saved.dataset.empty()) {
    // Data still missing: the name it was loaded with, so a later load can find it again.
    factory = vcarto::Utf8(m_saved.factory);
    dataset = vcarto::Utf8(m_saved.dataset);
    if (m_saved.properties) props = static_cast<IUnknown*>(m_saved.properties.p);
  }
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, factory);
  if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(pStm, dataset);
  if (SUCCEEDED(hr)) hr = props.WriteToStream(pStm);
  CComVariant renderer;
  CComQIPtr<IPersistStream> rp(m_renderer);
  // A renderer that can't be saved leaves the variant empty. Load then finds none, and Reopen
  // supplies the default if the data is there.
  if (rp) renderer = static_cast<IUnknown*>(m_renderer.p);
  if (SUCCEEDED(hr)) hr = renderer.WriteToStream(pStm);
  if (SUCCEEDED(hr)) hr = SaveFieldInfos(pStm);
  return hr;
}

// Reads the main settings into locals and assigns them after the last read has succeeded, so a
// broken stream leaves those members as they were. The fields' settings are the exception: they
// are cleared and filled while reading.
STDMETHODIMP CoFeatureLayer::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  uint32_t version = 0, flags = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != 1 && version != kLayerVersion) {
    return vcarto::ReportError(CLSID_FeatureLayer,
                               L"The stream holds a feature layer of version " + std::to_wstring(version) +
                                   L", which this version does not read.",
                               E_FAIL);
  }
  std::string name, definition, displayField, factory, dataset;
  double minScale = 0, maxScale = 0;
  CComVariant props, renderer;
  hr = vcarto::ReadUtf8(pStm, &name);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &flags);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &minScale);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &maxScale);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &definition);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &displayField);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &factory);
  if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(pStm, &dataset);
  if (SUCCEEDED(hr)) hr = props.ReadFromStream(pStm);
  if (SUCCEEDED(hr)) hr = renderer.ReadFromStream(pStm);
  m_fieldInfos.clear();
  // A version 1 stream ends after the renderer. Reading on would run into whatever follows the
  // layer in the stream.
  if (SUCCEEDED(hr) && version >= 2) hr = LoadFieldInfos(pStm);
  if (FAILED(hr)) return hr;
  m_name = vcarto::Wide(name);
  m_visible = (flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
  m_cached = (flags & 2) ? VARIANT_TRUE : VARIANT_FALSE;
  m_showTips = (flags & 4) ? VARIANT_TRUE : VARIANT_FALSE;
  m_selectable = (flags & 8) ? VARIANT_TRUE : VARIANT_FALSE;
  m_scaleSymbols = (flags & 16) ? VARIANT_TRUE : VARIANT_FALSE;
  m_minScale = minScale;
  m_maxScale = maxScale;
  m_definition = vcarto::Wide(definition);
  m_displayField = vcarto::Wide(displayField);
  // Released first because the query below writes straight into the pointer; a reference still
  // held there would be lost.
  m_renderer.Release();
  if (renderer.vt == VT_UNKNOWN && renderer.punkVal) {
    renderer.punkVal->QueryInterface(IID_IFeatureRenderer, reinterpret_cast<void**>(&m_renderer));
  }
  // Reopen the data by name; data that has gone leaves the layer without a class (not valid).
  m_fc.Release();
  m_selection.Release();
  m_dataSourceName.Release();
  // Has to be complete before Reopen, which works from it. It also stays when the data is not
  // found, so that Save can write the same name again and Connect can try later.
  m_saved = {vcarto::Wide(factory), vcarto::Wide(dataset), nullptr};
  if (props.vt == VT_UNKNOWN && props.punkVal)
    props.punkVal->QueryInterface(IID_IPropertySet, reinterpret_cast<void**>(&m_saved.properties));
  // The result is ignored on purpose of the rule above: missing data does not make loading fail.
  // The renderer is already in place, so Reopen does not put a default over it.
  Reopen();
  return S_OK;
}

// Fields' settings: their count, then per field its name, alias, visibility
// and number format (a variant: empty for none).
HRESULT CoFeatureLayer::SaveFieldInfos(IStream* s) {
  HRESULT hr = vcarto::WriteU32(s, uint32_t(m_fieldInfos.size()));
  for (auto& [name, info] : m_fieldInfos) {
    CComBSTR alias;
    VARIANT_BOOL visible = VARIANT_TRUE;
    CComPtr<INumberFormat> format;
    info->get_Alias(&alias);
    info->get_Visible(&visible);
    info->get_NumberFormat(&format);
    CComVariant kept;
    // A format that can't be saved is written as an empty variant, so the field comes back without
    // one while its other settings survive.
    if (CComQIPtr<IPersistStream>(format)) kept = static_cast<IUnknown*>(format.p);
    if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(s, vcarto::Utf8(name));
    if (SUCCEEDED(hr)) hr = vcarto::WriteUtf8(s, vcarto::Utf8(vcarto::FromBSTR(alias)));
    if (SUCCEEDED(hr)) hr = vcarto::WriteU32(s, visible ? 1u : 0u);
    if (SUCCEEDED(hr)) hr = kept.WriteToStream(s);
  }
  return hr;
}

HRESULT CoFeatureLayer::LoadFieldInfos(IStream* s) {
  uint32_t count = 0;
  HRESULT hr = vcarto::ReadU32(s, &count);
  // Stops at the first failed read, so a count larger than the stream holds ends in an error and
  // not in made-up entries.
  for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    std::string name, alias;
    uint32_t visible = 1;
    CComVariant format;
    hr = vcarto::ReadUtf8(s, &name);
    if (SUCCEEDED(hr)) hr = vcarto::ReadUtf8(s, &alias);
    if (SUCCEEDED(hr)) hr = vcarto::ReadU32(s, &visible);
    if (SUCCEEDED(hr)) hr = format.ReadFromStream(s);
    CComPtr<IFieldInfo> info;
    if (SUCCEEDED(hr)) hr = CoFieldInfo::Create(vcarto::Wide(alias), &info);
    if (FAILED(hr)) break;
    info->put_Visible(visible ? VARIANT_TRUE : VARIANT_FALSE);
    if (format.vt == VT_UNKNOWN && format.punkVal) info->putref_NumberFormat(CComQIPtr<INumberFormat>(format.punkVal));
    // Stored after Create has succeeded, so the map gets no null entries here. If a name occurs
    // twice, the later settings win.
    m_fieldInfos[vcarto::Wide(name)] = info;
  }
  return hr;
}

// The feature class the layer was saved with, opened again by its workspace
// factory, connection properties and name.
bool CoFeatureLayer::Reopen() {
  CLSID cls{};
  const std::wstring& factory = m_saved.factory;
  // The factory may be written as a class identifier in braces or as a ProgID; the second form is
  // tried when the first does not parse.
  bool known = !factory.empty() &&
               (SUCCEEDED(CLSIDFromString(factory.c_str(), &cls)) || SUCCEEDED(CLSIDFromProgID(factory.c_str(), &cls)));
  if (!known || m_saved.dataset.empty() || !m_saved.properties) return false;
  CComPtr<IWorkspaceFactory> wf;
  CComPtr<IWorkspace> ws;
  CComPtr<IFeatureClass> fc;
  if (SUCCEEDED(wf.CoCreateInstance(cls)) && SUCCEEDED(wf->Open(m_saved.properties, nullptr, &ws)) && ws) {
    CComQIPtr<IFeatureWorkspace> fws(ws);
    if (fws) fws->OpenFeatureClass(CComBSTR(m_saved.dataset.c_str()), &fc);
  }
  if (!fc) return false;
  // Assigned directly and not through putref_FeatureClass, which would clear m_saved and fill in
  // an empty layer name. The class in place is left alone when any step before this fails.
  m_fc = fc;
  if (!m_renderer) DefaultRenderer();
  return true;
}

STDMETHODIMP CoFeatureLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  // Measures by running Save itself, so the size follows the format without a second description
  // of it. That works because Save changes no member of the layer.
  return vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
}
