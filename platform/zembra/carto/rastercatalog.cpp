// Raster catalog layers.
#include "rastercatalog.h"

#include "display.h"

#include <atomic>

namespace {

// Draws the rasters of a raster catalog and their footprints as one layer, and holds the
// process-wide limit that new layers start with. Setup gives the catalog to an inner feature layer
// and picks a first renderer from the catalog's first row. Draw then searches that inner layer for
// the rows in view, opens their rasters, chooses a renderer for each and lets the inner layer add
// the footprints on top. Save and Load pass the inner layer and the raster settings through one
// stream in a fixed order, so a change to either must be matched in the other.
constexpr uint32_t kCatalogLayerVersion = 1;
// Load refuses a stream that announces more renderers than this, so a damaged count cannot drive
// its loop: 256 passes, 257 fails before a renderer is read.
constexpr uint32_t kMaxRenderers = 256;

HRESULT NotACatalog() {
  return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"The table is not a raster catalog.", E_INVALIDARG);
}

// The most rasters a new layer draws at once.
std::atomic<LONG> g_defaultDisplayRasters{100};
// Whether that limit replaces the one a saved layer carries.
std::atomic<bool> g_limitAppliesToSaved{false};

}  // namespace

// The value belongs to the process and not to the object, so two instances of this class read and
// write the same limit.
STDMETHODIMP CoRasterCatalogLayerDefaults::get_DisplayRasters(LONG* Count) {
  return vcarto::ValueOut(g_defaultDisplayRasters.load(), Count);
}

STDMETHODIMP CoRasterCatalogLayerDefaults::put_DisplayRasters(LONG Count) {
  // Zero is allowed. A layer with limit 0 stops at the first row in view (1 > 0) and so draws no
  // rasters.
  if (Count < 0)
    return vcarto::ReportError(CLSID_RasterCatalogLayerDefaults, L"The number of rasters cannot be negative.",
                               E_INVALIDARG);
  // Layers that already exist keep their limit, because FinalConstruct copies this value once when
  // a layer is created.
  g_defaultDisplayRasters = Count;
  return S_OK;
}

STDMETHODIMP CoRasterCatalogLayerDefaults::get_AppliesToSaved(VARIANT_BOOL* Applies) {
  return vcarto::ValueOut(VARIANT_BOOL(g_limitAppliesToSaved ? VARIANT_TRUE : VARIANT_FALSE), Applies);
}

STDMETHODIMP CoRasterCatalogLayerDefaults::put_AppliesToSaved(VARIANT_BOOL Applies) {
  // Any nonzero value counts as true. Load reads the flag at the moment it runs, so it has to be
  // set before the saved layers are loaded.
  g_limitAppliesToSaved = Applies != VARIANT_FALSE;
  return S_OK;
}

// ATL calls this once after construction, and a failure here makes the creation of the layer fail.
// The forwarding methods use the pointers obtained here without testing them, which is why each
// one must be present before S_OK is returned.
HRESULT CoGdbRasterCatalogLayer::FinalConstruct() {
  m_displayRasters = g_defaultDisplayRasters;
  HRESULT hr = m_layer.CoCreateInstance(CLSID_FeatureLayer);
  if (FAILED(hr)) return hr;
  m_layer2 = m_layer;
  m_def = m_layer;
  m_fields = m_layer;
  return m_layer2 && m_def && m_fields ? S_OK : E_NOINTERFACE;
}

// The table must be both a raster catalog and a feature class: the first makes its rows rasters,
// the second lets the inner layer search and draw the footprints. A null table gives two empty
// pointers and is refused the same way. Success replaces the layer's name and its renderers, so
// callers set their own afterwards.
STDMETHODIMP CoGdbRasterCatalogLayer::Setup(ITable* pTable, VARIANT_BOOL* Successful) {
  if (Successful == nullptr) return E_POINTER;
  *Successful = VARIANT_FALSE;
  CComQIPtr<IRasterCatalog> catalog(pTable);
  CComQIPtr<IFeatureClass> fc(pTable);
  if (!catalog || !fc) return NotACatalog();
  HRESULT hr = m_layer->putref_FeatureClass(fc);
  if (FAILED(hr)) return hr;
  CComQIPtr<IDataset> ds(pTable);
  CComBSTR name;
  // The name is a convenience: a table without a readable one keeps the layer's old name and Setup
  // goes on.
  if (ds && SUCCEEDED(ds->get_Name(&name))) m_layer->put_Name(name);
  // Must follow putref_FeatureClass, because DefaultRenderers gets the catalog back from the inner
  // layer.
  hr = DefaultRenderers();
  if (FAILED(hr)) return hr;
  m_dirty = true;
  *Successful = VARIANT_TRUE;
  return S_OK;
}

// One renderer, of the kind the catalog's first raster asks for: a stretched
// colour ramp for one band (elevation), else a colour map or RGB.
HRESULT CoGdbRasterCatalogLayer::DefaultRenderers() {
  CComPtr<IFeatureClass> fc;
  m_layer->get_FeatureClass(&fc);
  // These values stand when the catalog is empty or its first raster cannot be opened, so such a
  // catalog gets the one-band renderer.
  LONG bands = 1;
  bool colormap = false;
  CComPtr<IFeatureCursor> cursor;
  CComPtr<IFeature> row;
  // A null filter admits all rows, and only the first is fetched. NextFeature must return exactly
  // S_OK, since a success code such as S_FALSE can mean that there is no row.
  if (fc && SUCCEEDED(fc->Search(nullptr, VARIANT_FALSE, &cursor)) && cursor && cursor->NextFeature(&row) == S_OK) {
    CComQIPtr<IRasterCatalogItem> item(row);
    CComPtr<IRasterDataset> ds;
    if (item && SUCCEEDED(item->get_RasterDataset(&ds)) && ds) vcarto::DescribeRaster(ds, &bands, &colormap);
  }
  CComPtr<IRasterRenderer> r;
  HRESULT hr = vcarto::NewRasterRenderer(bands, colormap, &r);
  if (FAILED(hr)) return hr;
  // Asking for the interface tells the kinds of renderer apart: one that takes no colour ramp
  // leaves this pointer empty and is stored as it was made.
  CComQIPtr<IRasterRendererColorRamp> ramp(r);
  if (ramp) {
    // Elevation from dark to light.
    CComPtr<IAlgorithmicColorRamp> grey;
    hr = grey.CoCreateInstance(CLSID_AlgorithmicColorRamp);
    CComPtr<IColor> black, white;
    if (SUCCEEDED(hr)) hr = vcarto::NewRgbColor(0x000000, &black);
    if (SUCCEEDED(hr)) hr = vcarto::NewRgbColor(0xFFFFFF, &white);
    if (FAILED(hr)) return hr;
    grey->put_FromColor(black);
    grey->put_ToColor(white);
    // One channel has 256 levels from 0x00 to 0xFF, so a ramp of this size has room for each grey
    // between the two end colours.
    grey->put_Size(256);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // The end colours and the size have to be set before the ramp is built from them.
    grey->CreateRamp(&ok);
    ramp->put_ColorRamp(grey);
  }
  // The old list is dropped only now, so the earlier returns on failure leave it in place.
  m_renderers.clear();
  m_renderers.push_back(r);
  return S_OK;
}

// Replaces the whole list, whose order counts: ChooseRenderer takes the first entry that suits a
// raster and falls back on entry 0. An empty array is accepted and leaves the layer without
// rasters to draw.
STDMETHODIMP CoGdbRasterCatalogLayer::put_Renderers(IArray* Renderers) {
  if (Renderers == nullptr) return E_POINTER;
  LONG n = 0;
  HRESULT hr = Renderers->get_Count(&n);
  if (FAILED(hr)) return hr;
  // Collected apart from m_renderers, so a bad element leaves the current list untouched. If
  // element 2 of 3 is not a renderer, the call fails and the two already read are discarded.
  std::vector<CComPtr<IRasterRenderer>> list;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IUnknown> e;
    hr = Renderers->get_Element(i, &e);
    if (FAILED(hr)) return hr;
    // Both interfaces are required: ChooseRenderer asks the first whether it suits a raster, and
    // the second is what the list stores and hands out.
    CComQIPtr<ICartoRasterRendererImpl> impl(e);
    CComQIPtr<IRasterRenderer> r(e);
    if (!impl || !r)
      return vcarto::ReportError(CLSID_GdbRasterCatalogLayer,
                                 L"Element " + std::to_wstring(i) + L" of the array is not a raster renderer.",
                                 E_INVALIDARG);
    list.push_back(r);
  }
  m_renderers = std::move(list);
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP CoGdbRasterCatalogLayer::get_Renderers(IArray** Renderers) {
  if (Renderers == nullptr) return E_POINTER;
  *Renderers = nullptr;
  // Each call builds a new array, so adding to or removing from it does not change the layer;
  // put_Renderers does that.
  CComPtr<IArray> a;
  HRESULT hr = a.CoCreateInstance(CLSID_Array);
  if (FAILED(hr)) return hr;
  for (auto& r : m_renderers) a->Add(r);
  *Renderers = a.Detach();
  return S_OK;
}

// Gives the first renderer that suits the raster's band count and colour map. With renderers A and
// B, a raster that only B suits gets B, and one that neither suits gets A. With no renderers the
// result is S_FALSE and null, which DrawRasters takes as a raster to skip.
STDMETHODIMP CoGdbRasterCatalogLayer::ChooseRenderer(IRasterDataset* Dataset, IRasterRenderer** Renderer) {
  if (Renderer == nullptr) return E_POINTER;
  *Renderer = nullptr;
  if (Dataset == nullptr) return E_POINTER;
  if (m_renderers.empty()) return S_FALSE;
  LONG bands = 0;
  bool colormap = false;
  vcarto::DescribeRaster(Dataset, &bands, &colormap);
  for (auto& r : m_renderers) {
    CComQIPtr<ICartoRasterRendererImpl> impl(r);
    if (impl && impl->Suits(bands, colormap)) return vcarto::CopyOut(r.p, Renderer);
  }
  // front() is valid here because the empty list has already returned.
  return vcarto::CopyOut(m_renderers.front().p, Renderer);
}

STDMETHODIMP CoGdbRasterCatalogLayer::put_DisplayRasters(LONG Count) {
  // A negative limit must not get in: DrawRasters casts it to size_t, where -1 would become a huge
  // number and lift the limit.
  if (Count < 0) return E_INVALIDARG;
  m_displayRasters = Count;
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP CoGdbRasterCatalogLayer::put_TransitionScale(double Scale) {
  // NaN fails both tests and infinity the second. Zero is accepted and means no transition, since
  // DrawRasters compares only with values above 0.
  if (!(Scale >= 0) || !std::isfinite(Scale)) return E_INVALIDARG;
  m_transition = Scale;
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP CoGdbRasterCatalogLayer::put_DelayDraw(LONG Milliseconds) {
  if (Milliseconds < 0) return E_INVALIDARG;
  m_delay = Milliseconds;
  return S_OK;
}

STDMETHODIMP CoGdbRasterCatalogLayer::put_ResamplingType(rstResamplingTypes Type) {
  if (Type < RSP_NearestNeighbor || Type > RSP_Majority) return E_INVALIDARG;
  m_resampling = Type;
  m_dirty = true;
  return S_OK;
}

// A new class goes through Setup and so gets a fresh default renderer and the catalog's name. Null
// only detaches the class from the inner layer and leaves the renderers alone.
STDMETHODIMP CoGdbRasterCatalogLayer::putref_FeatureClass(IFeatureClass* FeatureClass) {
  if (FeatureClass == nullptr) return m_layer->putref_FeatureClass(nullptr);
  CComQIPtr<ITable> table(FeatureClass);
  VARIANT_BOOL ok = VARIANT_FALSE;
  return Setup(table, &ok);
}

// Rasters go first so that the footprints lie on top of them. Other phases, a hidden or invalid
// layer and a scale out of range are not errors: they return S_OK with nothing drawn.
STDMETHODIMP CoGdbRasterCatalogLayer::Draw(veskDrawPhase drawPhase, IDisplay* Display, ITrackCancel* TrackCancel) {
  if (Display == nullptr) return E_POINTER;
  VARIANT_BOOL visible = VARIANT_FALSE, valid = VARIANT_FALSE;
  m_layer->get_Visible(&visible);
  m_layer->get_Valid(&valid);
  if (drawPhase != veskDPGeography || !visible || !valid) return S_OK;
  double mn = 0, mx = 0;
  m_layer->get_MinimumScale(&mn);
  m_layer->get_MaximumScale(&mx);
  if (!ScaleInRange(Display, mn, mx)) return S_OK;
  CComQIPtr<IDisplayRecorder> rec(Display);
  CComBSTR oldGroup, name;
  // Not every display records drawing groups, so this part is optional. The rasters are drawn
  // under the layer's name, and the former group is put back before the inner layer draws.
  if (rec) {
    rec->get_DrawingGroup(&oldGroup);
    m_layer->get_Name(&name);
    rec->put_DrawingGroup(name);
  }
  HRESULT hr = DrawRasters(Display, TrackCancel);
  if (rec) rec->put_DrawingGroup(oldGroup);
  if (!m_rastersOnly) {
    // Footprints are drawn even when the rasters failed or were left out for scale or number. If
    // both steps fail, the rasters' error is the one returned.
    HRESULT footprints = m_layer->Draw(drawPhase, Display, TrackCancel);
    if (SUCCEEDED(hr)) hr = footprints;
  }
  return hr;
}

// Works in two passes, first collecting the rasters in view and then drawing them, so the limit is
// checked before anything appears. Otherwise a view with 101 rows and a limit of 100 would show
// 100 rasters and then stop. S_OK can therefore also mean that no raster was drawn.
HRESULT CoGdbRasterCatalogLayer::DrawRasters(IDisplay* display, ITrackCancel* cancel) {
  CComPtr<IDisplayTransformation> t;
  if (display->get_DisplayTransformation(&t) != S_OK || !t)
    return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"The display has no transformation to draw in.",
                               E_POINTER);
  // The ratio grows as the map zooms out. With a transition of 50000, a ratio of 100000 leaves the
  // rasters out, while exactly 50000 still draws them.
  if (m_useScale) {
    double s = 0;
    t->get_ScaleRatio(&s);
    if (m_transition > 0 && s > m_transition) return S_OK;  // footprints only at small scales
  }
  // The rows in view that the definition expression admits.
  CComPtr<IEnvelope> visible;
  HRESULT hr = t->get_FittedBounds(&visible);
  CComPtr<ISpatialFilter> sf;
  if (SUCCEEDED(hr)) hr = sf.CoCreateInstance(CLSID_SpatialFilter);
  if (FAILED(hr)) return hr;
  CComPtr<ISpatialReference> sr;
  t->get_SpatialReference(&sr);
  // Gives the search shape the display's coordinate system; without one the envelope keeps what it
  // came with.
  if (sr) visible->putref_SpatialReference(sr);
  sf->putref_Geometry(CComQIPtr<IGeometry>(visible));
  sf->put_SpatialRel(veskSpatialRelIntersects);
  CComPtr<IFeatureCursor> cursor;
  hr = m_layer->SearchDisplayFeatures(CComQIPtr<IQueryFilter>(sf), VARIANT_FALSE, &cursor);
  if (FAILED(hr)) return hr;
  std::vector<CComPtr<IRasterDataset>> rasters;
  size_t rows = 0;
  CComPtr<IFeature> f;
  while (cursor->NextFeature(&f) == S_OK && f) {
    // Rows are counted, not opened rasters, so a row whose raster fails to open still uses up the
    // limit. With a limit of 100 the hundredth row passes and the next one ends the method,
    // discarding what was collected.
    if (++rows > size_t(m_displayRasters)) {  // too many to draw: footprints only
      OLE_HANDLE h = 0;
      display->get_hDC(&h);
      // The display is looked up through its device handle, and if that yields no CoDisplay the
      // limit goes unreported.
      if (CoDisplay* d = vcarto::DisplayFromHandle(h)) d->RastersLimited(m_displayRasters);
      return S_OK;
    }
    CComQIPtr<IRasterCatalogItem> item(f);
    CComPtr<IRasterDataset> ds;
    if (item && SUCCEEDED(item->get_RasterDataset(&ds)) && ds) rasters.push_back(ds);
    // NextFeature writes straight into the pointer, so the row must be released first or its
    // reference would leak.
    f.Release();
  }
  for (auto& ds : rasters) {
    VARIANT_BOOL go = VARIANT_TRUE;
    // Cancelling is checked before each raster. It ends the loop without an error of its own, and
    // rasters already drawn stay.
    if (cancel && SUCCEEDED(cancel->Continue(&go)) && !go) break;
    CComPtr<IRasterRenderer> r;
    if (ChooseRenderer(ds, &r) != S_OK || !r) continue;
    // A raster that cannot be read leaves the others to draw; the first failure is reported.
    HRESULT one = DrawRasterWith(display, ds, r, &m_resampling);
    if (FAILED(one) && SUCCEEDED(hr)) hr = one;
  }
  return hr;
}

// The result is empty when the inner layer has no feature class or the class is no dataset;
// callers must test it.
CComQIPtr<IDataset> CoGdbRasterCatalogLayer::CatalogDataset() {
  CComPtr<IFeatureClass> fc;
  m_layer->get_FeatureClass(&fc);
  return CComQIPtr<IDataset>(fc);
}

// Declares a variable and always returns, so it must be the last statement of a method body and
// cannot follow an if without braces. Methods with a result clear it beforehand, because the macro
// can return before the dataset is reached.
#define OX_CATALOG_DATASET(call)                                                                                   \
  CComQIPtr<IDataset> ds = CatalogDataset();                                                                       \
  if (!ds) return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"The layer shows no raster catalog.", E_FAIL); \
  return ds->call

STDMETHODIMP CoGdbRasterCatalogLayer::get_FullName(IName** FullName) {
  if (FullName == nullptr) return E_POINTER;
  *FullName = nullptr;
  OX_CATALOG_DATASET(get_FullName(FullName));
}
STDMETHODIMP CoGdbRasterCatalogLayer::get_BrowseName(BSTR* BrowseName) {
  if (BrowseName == nullptr) return E_POINTER;
  *BrowseName = nullptr;
  OX_CATALOG_DATASET(get_BrowseName(BrowseName));
}
STDMETHODIMP CoGdbRasterCatalogLayer::put_BrowseName(BSTR BrowseName) {
  // This changes the browse name of the catalog itself, not the name of the layer.
  OX_CATALOG_DATASET(put_BrowseName(BrowseName));
}
STDMETHODIMP CoGdbRasterCatalogLayer::get_Category(BSTR* Category) {
  if (Category == nullptr) return E_POINTER;
  *Category = nullptr;
  OX_CATALOG_DATASET(get_Category(Category));
}
STDMETHODIMP CoGdbRasterCatalogLayer::get_Subsets(IEnumDataset** Subsets) {
  if (Subsets == nullptr) return E_POINTER;
  *Subsets = nullptr;
  OX_CATALOG_DATASET(get_Subsets(Subsets));
}
STDMETHODIMP CoGdbRasterCatalogLayer::get_Workspace(IWorkspace** Workspace) {
  if (Workspace == nullptr) return E_POINTER;
  *Workspace = nullptr;
  OX_CATALOG_DATASET(get_Workspace(Workspace));
}
STDMETHODIMP CoGdbRasterCatalogLayer::get_PropertySet(IPropertySet** PropertySet) {
  if (PropertySet == nullptr) return E_POINTER;
  *PropertySet = nullptr;
  OX_CATALOG_DATASET(get_PropertySet(PropertySet));
}
#undef OX_CATALOG_DATASET

STDMETHODIMP CoGdbRasterCatalogLayer::Copy(BSTR, IWorkspace*, IDataset** copy) {
  // The result is cleared even though the call is refused, so a caller that ignores the error
  // finds null and not a stray pointer.
  if (copy) *copy = nullptr;
  return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"A layer does not copy its catalog.", E_NOTIMPL);
}
STDMETHODIMP CoGdbRasterCatalogLayer::Delete() {
  return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"A layer does not delete its catalog.", E_NOTIMPL);
}
STDMETHODIMP CoGdbRasterCatalogLayer::Rename(BSTR) {
  return vcarto::ReportError(CLSID_GdbRasterCatalogLayer, L"A layer does not rename its catalog.", E_NOTIMPL);
}

// IDataset::get_Name is ILayer::get_Name's twin: the layer's name.

STDMETHODIMP CoGdbRasterCatalogLayer::Save(IStream* pStm, BOOL fClearDirty) {
  if (pStm == nullptr) return E_POINTER;
  CComQIPtr<IPersistStream> inner(m_layer);
  if (!inner) return E_NOINTERFACE;
  // Order of the stream: version, inner layer, renderer count, renderers, display settings,
  // symbol. Load reads the same sequence with no tags between the parts, so adding or moving a
  // field needs a new version number.
  HRESULT hr = vcarto::WriteU32(pStm, kCatalogLayerVersion);
  if (SUCCEEDED(hr)) hr = inner->Save(pStm, fClearDirty);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_renderers.size()));
  for (auto& r : m_renderers) {
    if (FAILED(hr)) break;
    hr = vcarto::SaveRasterRenderer(pStm, r);
  }
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_displayRasters));
  // Flags are written as 1 or 0 and not as the VARIANT_BOOL value, which is -1 for true.
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, m_useScale ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteDouble(pStm, m_transition);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, m_redraw ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_delay));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, uint32_t(m_resampling));
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, m_rastersOnly ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteU32(pStm, m_drawSelected ? 1u : 0u);
  if (SUCCEEDED(hr)) hr = vcarto::WriteSymbol(pStm, m_symbol);
  // A save that is only a copy passes FALSE, and the layer then still counts as changed.
  if (SUCCEEDED(hr) && fClearDirty) m_dirty = false;
  return hr;
}

// The renderers and display settings are read into locals and assigned only after the last field
// has been read and checked, so a broken stream leaves those members as they were. Once one read
// fails, hr makes the later ones be skipped.
STDMETHODIMP CoGdbRasterCatalogLayer::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  CComQIPtr<IPersistStream> inner(m_layer);
  if (!inner) return E_NOINTERFACE;
  uint32_t version = 0, count = 0;
  HRESULT hr = vcarto::ReadU32(pStm, &version);
  if (FAILED(hr)) return hr;
  if (version != kCatalogLayerVersion)
    return vcarto::ReportError(CLSID_GdbRasterCatalogLayer,
                               L"The stream holds a raster catalog layer of version " + std::to_wstring(version) +
                                   L", which this version does not read.",
                               E_FAIL);
  // Clears the thread's error description, so that one found after a failure below comes from this
  // read and not from an earlier call.
  SetErrorInfo(0, nullptr);
  hr = inner->Load(pStm);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &count);
  if (SUCCEEDED(hr) && count > kMaxRenderers) hr = E_FAIL;
  std::vector<CComPtr<IRasterRenderer>> renderers;
  for (uint32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
    CComPtr<IRasterRenderer> r;
    hr = vcarto::LoadRasterRenderer(pStm, &r);
    if (SUCCEEDED(hr)) renderers.push_back(r);
  }
  uint32_t displayRasters = 0, useScale = 0, redraw = 0, delay = 0, resampling = 0, rastersOnly = 0, selected = 0;
  double transition = 0;
  CComPtr<IUnknown> symbol;
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &displayRasters);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &useScale);
  if (SUCCEEDED(hr)) hr = vcarto::ReadDouble(pStm, &transition);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &redraw);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &delay);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &resampling);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &rastersOnly);
  if (SUCCEEDED(hr)) hr = vcarto::ReadU32(pStm, &selected);
  if (SUCCEEDED(hr)) hr = vcarto::ReadSymbol(pStm, &symbol);
  // 0x7FFFFFFF is the largest LONG. A greater stored value would turn negative in the casts below,
  // which the setters for these two properties refuse.
  if (SUCCEEDED(hr) && (resampling > RSP_Majority || displayRasters > 0x7FFFFFFF || delay > 0x7FFFFFFF)) hr = E_FAIL;
  if (FAILED(hr))
    return vcarto::ReportReadError(CLSID_GdbRasterCatalogLayer, L"The stream holds no readable raster catalog layer.",
                                   FAILED(hr) ? hr : E_FAIL);
  m_renderers = std::move(renderers);
  // With the flag set, a layer saved with 500 in a process whose default is 100 comes back with
  // 100.
  m_displayRasters = g_limitAppliesToSaved ? g_defaultDisplayRasters.load() : LONG(displayRasters);
  m_useScale = useScale ? VARIANT_TRUE : VARIANT_FALSE;
  m_transition = transition;
  m_redraw = redraw ? VARIANT_TRUE : VARIANT_FALSE;
  m_delay = LONG(delay);
  m_resampling = static_cast<rstResamplingTypes>(resampling);
  m_rastersOnly = rastersOnly ? VARIANT_TRUE : VARIANT_FALSE;
  m_drawSelected = selected ? VARIANT_TRUE : VARIANT_FALSE;
  // The query below writes over the raw pointer, so the old reference has to go first. This also
  // clears the old symbol when the stream holds none, or one that is not a fill symbol.
  m_symbol.Release();
  if (symbol) symbol->QueryInterface(IID_IFillSymbol, reinterpret_cast<void**>(&m_symbol));
  m_dirty = false;
  return S_OK;
}

// The size is found by a trial Save with FALSE, so that asking for it does not mark the layer as
// saved.
STDMETHODIMP CoGdbRasterCatalogLayer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  const bool dirty = m_dirty;
  const HRESULT hr = vcarto::SizeBySaving(pcbSize, [&](IStream* s) { return Save(s, FALSE); });
  m_dirty = dirty;
  return hr;
}
