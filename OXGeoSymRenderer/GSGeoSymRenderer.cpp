/*
 * Draws features through cached composite symbols and serves the legend, the settings and the
 * persistence around them. Draw resolves the rule set named by the profile, empties the caches
 * when the profile values or that name have changed, then finds or builds one symbol per object
 * id. Building a symbol also adds a legend class for its rule if there is none yet. The rules,
 * palette and text symbol factory are shared by all renderers: the first to be constructed loads
 * them and the last to go releases them, under CGSRules::Guard(). Settings live in the profile
 * object, so Draw must run before get_SymbolByFeature can answer.
 */
#include "GSGeoSymRenderer.h"

#include <comdef.h>

#include <cstdio>

#include "GSRenderingProfile.h"
#include "GSRules.h"
#include "GSSymbolPalette.h"
#include "GSSymbologyRuleSet.h"
#include "GSTextSymbolFactory.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"

// Changed only while CGSRules::Guard() is held, so that loading and releasing the shared resources
// cannot overlap.
int CoGSGeoSymRenderer::s_rendererCount = 0;
// Shared by the legend icons of all renderers; it is loaded when a renderer finds it null and then
// kept.
HBITMAP CoGSGeoSymRenderer::m_hBitmap = nullptr;

namespace {

// Save writes this number first, and Load refuses a record with a higher one.
constexpr double kVersion = 1.1;
// The legend key of symbols no rule matched, apart from every real rule id.
constexpr int kNoMatchKey = -1;

// Turns a failed HRESULT into a _com_error. Callers must run under a handler such as those in Draw
// and get_SymbolByFeature, since no exception may cross a COM boundary.
void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

// Creates the object by its IUnknown and then asks for Q. A missing interface comes back as a null
// pointer for the caller to test; other failures throw.
template <class Q>
CComPtr<Q> Create(REFCLSID clsid) {
  CComPtr<IUnknown> unknown;
  Check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  // An object in a local server may have to be put in the running state before it answers for its
  // other interfaces.
  OleRun(unknown);
  CComPtr<Q> q;
  const HRESULT hr = unknown->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(&q));
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  return q;
}

// A composite holds separate point, line and polygon symbols, and the dimension of the feature's
// shape picks one. A feature without a shape keeps the no-dimension value and gets null.
CComPtr<ISymbol> SymbolByDimension(const CCompositeSymbol& symbol, IFeature* feature) {
  CComPtr<IGeometry> shape;
  feature->get_Shape(&shape);
  veskGeometryDimension dimension = veskGeometryNoDimension;
  if (shape) shape->get_Dimension(&dimension);
  switch (dimension) {
    case veskGeometry0Dimension: return symbol.GetPointSymbol();
    case veskGeometry1Dimension: return symbol.GetLineSymbol();
    case veskGeometry2Dimension: return symbol.GetPolySymbol();
    default: return nullptr;
  }
}

// Returns null when the feature has no class or its class is no feature class; a QueryInterface
// failure of another kind throws.
CComPtr<IFeatureClass> ClassOf(IFeature* feature) {
  CComPtr<IObjectClass> objectClass;
  feature->get_Class(&objectClass);
  CComPtr<IFeatureClass> featureClass;
  if (objectClass) {
    const HRESULT hr = objectClass->QueryInterface(__uuidof(IFeatureClass), reinterpret_cast<void**>(&featureClass));
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  }
  return featureClass;
}

}  // namespace

// Sets up the icon, the legend group and the profile, then counts this renderer and loads the
// shared resources if it is the first. The early returns come before the count, and m_bCounted
// tells FinalRelease whether there is anything to give back.
HRESULT CoGSGeoSymRenderer::FinalConstruct() {
  if (m_hBitmap == nullptr)
    m_hBitmap =
        HBITMAP(LoadImageW(_Module.GetResourceInstance(), MAKEINTRESOURCEW(IDB_LEGEND), IMAGE_BITMAP, 16, 16, 0));
  if (m_hBitmap != nullptr) {
    // The picture is created with FALSE for ownership: it must not delete the bitmap, which other
    // renderers' icons use too.
    PICTDESC picture{};
    picture.cbSizeofstruct = sizeof(PICTDESC);
    picture.picType = PICTYPE_BITMAP;
    picture.bmp.hbitmap = m_hBitmap;
    picture.bmp.hpal = nullptr;
    OleCreatePictureIndirect(&picture, __uuidof(IPicture), FALSE, reinterpret_cast<void**>(&m_ipLegendIcon));
  }
  m_bvarLegendVisible = VARIANT_TRUE;
  m_nCurrentDrawLevel = 0;
  m_pcRuleSet = nullptr;
  if (FAILED(m_ipLegendGroup.CoCreateInstance(CLSID_LegendGroup, nullptr, CLSCTX_ALL)) || !m_ipLegendGroup)
    return E_POINTER;
  m_ipLegendGroup->put_Heading(CComBSTR(L"F_CODE"));
  if (HRESULT hr = m_ipLegendGroup->put_Visible(VARIANT_TRUE); FAILED(hr)) return hr;
  // The result is kept and returned only at the end, so a renderer whose profile could not be
  // created is still counted and its release balances.
  const HRESULT created = m_ipProfile.CoCreateInstance(CLSID_GSRenderingProfile, nullptr, CLSCTX_ALL);
  // Held to the end of the method, so that a second renderer made on another thread waits until
  // the first has finished loading.
  std::lock_guard lock(CGSRules::Guard());
  m_bCounted = true;
  // The test sees the count before the increment: the first renderer reads 0 and loads, the second
  // reads 1 and skips the block.
  if (s_rendererCount++ == 0) {
    if (SetupLogFile()) Logger::Debug(L"Server initialization path (renderer construction)");
    CGSSymbolPalette::getPalette();
    CGSRules::Instance()->Initialize();
    CGSTextSymbolFactory::getFactory()->Initialize();
    // What could not be loaded reaches the user, not only the log.
    CGSRules::Instance()->ReportProblems();
    // A missing rule name is only logged here; DrawFeatures reports it as an error when something
    // is to be drawn.
    CComBSTR name;
    if (m_ipProfile) m_ipProfile->get_CurrentSymbologyRule(&name);
    if (name.Length() == 0) Logger::Debug(L"could not locate symbology rules to render symbology");
  }
  return created;
}

// This renderer's caches are emptied before the shared resources can go. A renderer that failed
// construction before being counted must not lower the count, or it would release resources that
// others still use.
void CoGSGeoSymRenderer::FinalRelease() {
  Reset();
  if (!m_bCounted) return;
  m_bCounted = false;
  std::lock_guard lock(CGSRules::Guard());
  if (--s_rendererCount == 0) {
    Logger::Debug(L"releasing GeoSymRenderer resources");
    CGSRules::Release();
    CGSTextSymbolFactory::Release();
    CGSSymbolPalette::Release();
  }
}

// Accepts a class that lies in a feature dataset, has an F_CODE field and has object ids. The ids
// are needed because the symbol cache is keyed by them. A null class is answered with false, not
// with an error.
STDMETHODIMP CoGSGeoSymRenderer::CanRender(IFeatureClass* featClass, IDisplay*, VARIANT_BOOL* CanRender) {
  if (CanRender == nullptr) return E_POINTER;
  *CanRender = VARIANT_FALSE;
  if (featClass == nullptr) return S_OK;
  CComPtr<IFeatureDataset> dataset;
  featClass->get_FeatureDataset(&dataset);
  CComPtr<IFields> fields;
  featClass->get_Fields(&fields);
  LONG index = -1;
  if (fields) fields->FindField(CComBSTR(L"F_CODE"), &index);
  VARIANT_BOOL hasOID = VARIANT_FALSE;
  featClass->get_HasOID(&hasOID);
  if (dataset && index != -1 && hasOID == VARIANT_TRUE) *CanRender = VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::PrepareFilter(IFeatureClass* fc, IQueryFilter* QueryFilter) {
  if (fc == nullptr || QueryFilter == nullptr) return E_POINTER;
  // The rule set is handed the whole feature when it builds a symbol, so all fields are fetched
  // instead of a chosen list.
  QueryFilter->put_SubFields(CComBSTR(L"*"));
  return S_OK;
}

// Phases other than geography succeed without drawing. Exceptions thrown further down end here: a
// COM error goes back as its own HRESULT, anything else as E_FAIL.
STDMETHODIMP CoGSGeoSymRenderer::Draw(IFeatureCursor* Cursor, veskDrawPhase DrawPhase, IDisplay* Display,
                                      ITrackCancel* trackCancel) {
  if (Cursor == nullptr || Display == nullptr) return E_POINTER;
  if (DrawPhase != veskDPGeography) return S_OK;
  try {
    return DrawFeatures(Cursor, Display, trackCancel);
  } catch (const _com_error& e) {
    Logger::Debug(L"COM exception in CoGSGeoSymRenderer::Draw, HRESULT %d (%08lx):  %s", int(e.Error()),
                  (unsigned long)(uint32_t(e.Error())), e.ErrorMessage());
    return e.Error();
  } catch (...) {
    Logger::Debug(L"Unspecified exception in CoGSGeoSymRenderer::Draw");
    return E_FAIL;
  }
}

// Runs in a fixed order: find the rule set, refresh the caches, then draw. The caches must be
// settled before CacheForFeatureClass is called, because Reset would invalidate the pointer it
// returns.
HRESULT CoGSGeoSymRenderer::DrawFeatures(IFeatureCursor* cursor, IDisplay* display, ITrackCancel* cancel) {
  if (!m_ipProfile) _com_issue_error(E_POINTER);
  CComBSTR name;
  m_ipProfile->get_CurrentSymbologyRule(&name);
  // AtlReportError also sets the error information for IFeatureRenderer, so the host can show the
  // text along with E_FAIL.
  if (name.Length() == 0)
    return AtlReportError(CLSID_GeoSymRenderer, L"no GeoSym symbology rules are loaded: nothing drawn",
                          IID_IFeatureRenderer, E_FAIL);
  {
    // The lock covers just the lookup; CompositeSymbolByFeature takes it again for each symbol it
    // builds.
    std::lock_guard lock(CGSRules::Guard());
    m_pcRuleSet = CGSRules::Instance()->GetRuleSet(name);
  }
  // A rule set that is not loaded gives nothing to build symbols from.
  if (m_pcRuleSet == nullptr) {
    Logger::Debug(L"symbology rules '%s' are not loaded: nothing drawn", name.m_str);
    const std::wstring text =
        L"the GeoSym symbology rules '" + std::wstring(name.m_str) + L"' are not loaded: nothing drawn";
    return AtlReportError(CLSID_GeoSymRenderer, text.c_str(), IID_IFeatureRenderer, E_FAIL);
  }
  // The values are copied out of the profile once per draw and compared with those of the last
  // one. Setters on the profile therefore need not clear the caches: a changed contour depth, for
  // example, is noticed here at the next draw.
  CGSRenderingProfile current;
  current.SetFromProfile(m_ipProfile);
  // Symbols cached under another rule set are as stale as those of other profile values.
  const std::wstring ruleSet(name.m_str, name.Length());
  if (current != m_cProfile || ruleSet != m_szCacheRuleSet) {
    Reset();
    m_cProfile = current;
    m_szCacheRuleSet = ruleSet;
  }
  CComPtr<IFeature> feature;
  // The first feature is read ahead of the loop, as the class, the cache and the coverage name are
  // taken from it and then used for the whole cursor. An empty cursor is a successful draw.
  cursor->NextFeature(&feature);
  if (!feature) return S_OK;
  CComPtr<IFeatureClass> featureClass = ClassOf(feature);
  SymbolCache* cache = CacheForFeatureClass(featureClass);
  const std::wstring coverage = GetCoverageName(featureClass);
  LONG product = 0;
  get_ProductID(&product);
  // Ends when the cursor runs out or the tracker asks to stop. Without a tracker, more stays
  // VARIANT_TRUE and only the cursor ends the loop.
  for (VARIANT_BOOL more = VARIANT_TRUE; feature && more == VARIANT_TRUE;) {
    LONG oid = 0;
    feature->get_OID(&oid);
    VARIANT_BOOL excluded = VARIANT_FALSE;
    if (m_ipExclusionIDs) m_ipExclusionIDs->Find(oid, &excluded);
    if (excluded == VARIANT_TRUE) {
      // The flag is tested first so that the description is not put together for each feature when
      // debug logging is off.
      if (Logger::EnableDebug) Logger::Debug(L"%s:  part of exclusion set", DescribeFeature(feature).c_str());
    } else if (CCompositeSymbol* symbol = CompositeSymbolByFeature(cache, feature, coverage, product, oid)) {
      symbol->Draw(display, -1, feature);
    } else if (Logger::EnableDebug) {
      Logger::Debug(L"%s:  internal error, no symbology", DescribeFeature(feature).c_str());
    }
    // The pointer must be empty before its address is passed again, or the reference to the
    // previous feature would leak.
    feature.Release();
    cursor->NextFeature(&feature);
    if (cancel) cancel->Continue(&more);
  }
  return S_OK;
}

// Finds the symbol table of a feature class by its described name, or creates it on first use. The
// pointer stays the property of m_cacheHash and is good until the next Reset.
CoGSGeoSymRenderer::SymbolCache* CoGSGeoSymRenderer::CacheForFeatureClass(IFeatureClass* featureClass) {
  std::wstring key = DescribeFeatureClass(featureClass);
  // A class without a name still gets a cache of its own, under a key the table takes.
  if (key.empty()) key = L"<unnamed>";
  if (SymbolCache* cache = m_cacheHash.GetMember(key)) return cache;
  // The unique_ptr frees the new table if AddKey refuses it; once added, it belongs to m_cacheHash
  // and is let go below.
  auto cache = std::make_unique<SymbolCache>(10009, hash_fun1);
  if (!m_cacheHash.AddKey(key, cache.get())) _com_issue_error(E_FAIL);
  Logger::Trace(L"created symbol cache for %s", key.c_str());
  return cache.release();
}

// Returns the cached symbol for the object id, or builds, caches and returns a new one. The cache
// owns the result, so callers must neither delete it nor keep it across a Reset. Null means there
// was no cache or feature, or the table refused the key.
CCompositeSymbol* CoGSGeoSymRenderer::CompositeSymbolByFeature(SymbolCache* cache, IFeature* feature,
                                                               const std::wstring& coverage, LONG product, LONG oid) {
  if (cache == nullptr || feature == nullptr) return nullptr;
  wchar_t key[32];
  // The key is the id in decimal, so object 42 is stored under "42". Ids are unique only within a
  // class, which is why each class has its own table.
  std::swprintf(key, 32, L"%d", int(oid));
  if (CCompositeSymbol* cached = cache->GetMember(key)) return cached;
  std::unique_ptr<CCompositeSymbol> built;
  if (m_pcRuleSet) {
    // The rule sets are the process's, shared with renderers on other threads.
    std::lock_guard lock(CGSRules::Guard());
    built = m_pcRuleSet->buildSymbolForFeature(int(product), feature, coverage, m_cProfile);
  }
  // When nothing was built, an empty composite is cached in its place, so later draws do not
  // search the rules again for this feature.
  if (!built) built = std::make_unique<CCompositeSymbol>();
  if (!cache->AddKey(key, built.get())) return nullptr;
  CCompositeSymbol* symbol = built.release();
  // Features that no rule matched share a single legend entry under kNoMatchKey instead of having
  // one each.
  const int legendKey = symbol->m_bMatched ? symbol->GetRuleID() : kNoMatchKey;
  if (m_mapRuleIdLegendIndex.find(legendKey) == m_mapRuleIdLegendIndex.end()) {
    CComBSTR description = symbol->GetFeatureDescription();
    // The legend shows the symbol for the shape of the first feature seen with this key; later
    // features with the same key leave the entry as it is.
    CComPtr<ISymbol> legendSymbol = SymbolByDimension(*symbol, feature);
    CComPtr<ILegendClass> legendClass = Create<ILegendClass>(CLSID_LegendClass);
    if (!legendClass) _com_issue_error(E_NOINTERFACE);
    legendClass->put_Label(description);
    legendClass->put_Description(description);
    legendClass->putref_Symbol(legendSymbol);
    Check(m_ipLegendGroup->AddClass(legendClass));
    // The class just added is the last in the group, so its index is the count less one: with 3
    // classes after the call, 2 is stored.
    LONG count = 0;
    m_ipLegendGroup->get_ClassCount(&count);
    m_mapRuleIdLegendIndex[legendKey] = int(count - 1);
  }
  return symbol;
}

// Goes through the same caches as Draw and returns a clone, so that a caller who changes the
// symbol does not change the cached one that Draw uses.
STDMETHODIMP CoGSGeoSymRenderer::get_SymbolByFeature(IFeature* Feature, ISymbol** Symbol) {
  // Static, so the debug note is written once for all renderers and not for each feature.
  static bool s_reported = false;
  if (!s_reported && Logger::EnableDebug) {
    s_reported = true;
    Logger::Debug(L"someone called CoGSGeoSymRenderer::get_SymbolByFeature");
  }
  if (Feature == nullptr || Symbol == nullptr) return E_POINTER;
  *Symbol = nullptr;
  // Before the first draw there is no rule set to build from.
  if (m_pcRuleSet == nullptr) return E_FAIL;
  try {
    LONG oid = 0;
    Feature->get_OID(&oid);
    CComPtr<IFeatureClass> featureClass = ClassOf(Feature);
    LONG product = 0;
    get_ProductID(&product);
    SymbolCache* cache = CacheForFeatureClass(featureClass);
    CCompositeSymbol* composite = CompositeSymbolByFeature(cache, Feature, GetCoverageName(featureClass), product, oid);
    CComPtr<ISymbol> symbol = composite ? SymbolByDimension(*composite, Feature) : nullptr;
    if (!symbol) return E_POINTER;
    CComQIPtr<IClone> original(symbol);
    if (!original) {
      *Symbol = symbol.Detach();
      return E_NOINTERFACE;
    }
    CComPtr<IClone> copy;
    Check(original->Clone(&copy));
    return copy ? copy->QueryInterface(__uuidof(ISymbol), reinterpret_cast<void**>(Symbol)) : E_NOINTERFACE;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

STDMETHODIMP CoGSGeoSymRenderer::get_RenderPhase(veskDrawPhase DrawPhase, VARIANT_BOOL* RenderPhase) {
  if (RenderPhase == nullptr) return E_POINTER;
  *RenderPhase = DrawPhase == veskDPGeography || DrawPhase == veskDPSelection ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::putref_ExclusionSet(IFeatureIDSet* IDs) {
  if (IDs == nullptr) return E_POINTER;
  // The pointer has to be empty before QueryInterface writes through its address, which also takes
  // this renderer's own reference.
  m_ipExclusionIDs.Release();
  IDs->QueryInterface(__uuidof(IFeatureIDSet), reinterpret_cast<void**>(&m_ipExclusionIDs));
  return S_OK;
}

// Names the one interface under which DrawFeatures reports its error texts.
STDMETHODIMP CoGSGeoSymRenderer::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_IFeatureRenderer) ? S_OK : S_FALSE;
}

// Empties the inner tables first, because once m_cacheHash is cleared its keys no longer lead to
// them. Only the inner tables change during the loop, so the key list being walked stays valid.
// Pointers to caches or symbols obtained earlier must not be used afterwards.
STDMETHODIMP CoGSGeoSymRenderer::Reset() {
  for (const std::wstring& key : static_cast<const std::list<std::wstring>&>(m_cacheHash))
    if (SymbolCache* cache = m_cacheHash.GetMember(key)) cache->RemoveAllKey(true);
  m_cacheHash.RemoveAllKey(true);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Properties: the profile holds them.

STDMETHODIMP CoGSGeoSymRenderer::get_RulesFilePath(BSTR* Path) {
  if (Path == nullptr) return E_POINTER;
  // The rules object is shared with renderers on other threads, so this and the two methods below
  // reach it only under the guard.
  std::lock_guard lock(CGSRules::Guard());
  CGSRules::Instance()->GetRulesFilePath(Path);
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::get_SymbologyRules(IPropertySet** Rules) {
  std::lock_guard lock(CGSRules::Guard());
  return CGSRules::Instance()->GetSymbologyRules(Rules);
}

STDMETHODIMP CoGSGeoSymRenderer::get_SymbologyProducts(BSTR SymbologyName, IPropertySet** Products) {
  std::lock_guard lock(CGSRules::Guard());
  return CGSRules::Instance()->GetSymbologyProducts(SymbologyName, Products);
}

// Defines a getter and setter pair that hands the call to the profile and returns E_POINTER when
// there is none. OX_FORWARD(ProductID, LONG), for example, gives get_ProductID(LONG*) and
// put_ProductID(LONG).
#define OX_FORWARD(name, type)                                       \
  STDMETHODIMP CoGSGeoSymRenderer::get_##name(type* value) {         \
    return m_ipProfile ? m_ipProfile->get_##name(value) : E_POINTER; \
  }                                                                  \
  STDMETHODIMP CoGSGeoSymRenderer::put_##name(type value) {          \
    return m_ipProfile ? m_ipProfile->put_##name(value) : E_POINTER; \
  }
OX_FORWARD(ProductID, LONG)
OX_FORWARD(ShallowDisplayMode, VARIANT_BOOL)
OX_FORWARD(DisplaySelectionMode, enumDisplaySelectionMode)
OX_FORWARD(ShipsSafetyDepthContour, LONG)
OX_FORWARD(MarinerDepthContour, LONG)
OX_FORWARD(MarinerSpecifiedShallowContour, LONG)
#undef OX_FORWARD

STDMETHODIMP CoGSGeoSymRenderer::get_CurrentSymbologyRule(BSTR* Name) {
  return m_ipProfile ? m_ipProfile->get_CurrentSymbologyRule(Name) : E_POINTER;
}

STDMETHODIMP CoGSGeoSymRenderer::put_CurrentSymbologyRule(BSTR Name) {
  return m_ipProfile ? m_ipProfile->put_CurrentSymbologyRule(Name) : E_FAIL;
}

// Appends to the text it is given and does not replace it. Without a profile the name is looked up
// for an empty rule name and product 0.
void CoGSGeoSymRenderer::GetProductName(CComBSTR& text) {
  LONG product = 0;
  CComBSTR name;
  if (m_ipProfile) {
    m_ipProfile->get_ProductID(&product);
    m_ipProfile->get_CurrentSymbologyRule(&name);
  }
  text.Append(CoGSRenderingProfile::ProductName(name, product).c_str());
}

// ---------------------------------------------------------------------------
// Legend.

HRESULT CoGSGeoSymRenderer::get_Visible(VARIANT_BOOL* Visible) {
  if (Visible == nullptr) return E_POINTER;
  *Visible = m_bvarLegendVisible;
  return S_OK;
}

HRESULT CoGSGeoSymRenderer::put_Visible(VARIANT_BOOL Visible) {
  m_bvarLegendVisible = Visible;
  return S_OK;
}

HRESULT CoGSGeoSymRenderer::get_Editable(VARIANT_BOOL* Editable) {
  if (Editable == nullptr) return E_POINTER;
  *Editable = VARIANT_FALSE;
  return S_OK;
}

HRESULT CoGSGeoSymRenderer::get_ClassCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = 1;
  return S_OK;
}

// Builds a new class at each call, whatever the index, labelled with the resource text followed by
// the product name in brackets.
HRESULT CoGSGeoSymRenderer::get_Class(LONG, ILegendClass** Class) {
  if (Class == nullptr) return E_POINTER;
  *Class = nullptr;
  CComPtr<ISymbol> fill;
  fill.CoCreateInstance(CLSID_PictureFillSymbol, nullptr, CLSCTX_ALL);
  const HRESULT hr = CoCreateInstance(CLSID_LegendClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ILegendClass),
                                      reinterpret_cast<void**>(Class));
  if (*Class == nullptr) return hr;
  // One element more than the 512 passed to LoadStringW, and zeroed, so the label is an empty
  // string if the resource cannot be loaded.
  wchar_t label[513] = {};
  LoadStringW(_Module.GetResourceInstance(), IDS_LEGEND_CLASS, label, 512);
  CComBSTR text(label);
  text.Append(L" (");
  GetProductName(text);
  text.Append(L")");
  (*Class)->put_Label(text);
  CComQIPtr<IPictureFillSymbol> picture(fill);
  CComQIPtr<IPictureDisp> icon(m_ipLegendIcon);
  // The picture is optional: if the fill symbol or the icon could not be made, the class is still
  // returned with its label alone.
  if (picture && icon) {
    picture->put_Outline(nullptr);
    picture->putref_Picture(icon);
    (*Class)->putref_Symbol(fill);
  }
  return hr;
}

STDMETHODIMP CoGSGeoSymRenderer::get_LegendGroupCount(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = 1;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::get_LegendGroup(LONG index, ILegendGroup** Group) {
  if (Group == nullptr) return E_POINTER;
  // There is a single group, so 0 is the only valid index.
  if (index != 0) return E_INVALIDARG;
  if (!m_ipLegendGroup) return E_POINTER;
  return m_ipLegendGroup->QueryInterface(__uuidof(ILegendGroup), reinterpret_cast<void**>(Group));
}

STDMETHODIMP CoGSGeoSymRenderer::get_LegendItem(ILegendItem** Item) { return Item ? E_NOTIMPL : E_POINTER; }

STDMETHODIMP CoGSGeoSymRenderer::get_SymbolsAreGraduated(VARIANT_BOOL* Graduated) {
  if (Graduated == nullptr) return E_POINTER;
  *Graduated = VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::put_CurrentDrawLevel(LONG Level) {
  m_nCurrentDrawLevel = Level;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::get_LevelArray(VARIANT* Levels) {
  if (Levels == nullptr) return E_POINTER;
  // VariantClear frees what the caller's variant held. If it fails, the content is not a valid
  // variant and is overwritten as empty, so the caller gets a usable variant even when there is no
  // profile.
  if (FAILED(VariantClear(Levels))) VariantInit(Levels);
  if (!m_ipProfile) return E_POINTER;
  return m_ipProfile->get_LevelArray(Levels);
}

STDMETHODIMP CoGSGeoSymRenderer::get_Profile(IGSRenderingProfile** Profile) {
  if (Profile == nullptr) return E_POINTER;
  *Profile = nullptr;
  if (!m_ipProfile) return E_FAIL;
  return m_ipProfile->QueryInterface(__uuidof(IGSRenderingProfile), reinterpret_cast<void**>(Profile));
}

STDMETHODIMP CoGSGeoSymRenderer::putref_Profile(IGSRenderingProfile* Profile) {
  if (Profile == nullptr) return E_FAIL;
  // Released first because the pointer's address is passed on the next line. The caches are left
  // alone: the next draw compares the new profile's values and resets them if they differ.
  m_ipProfile.Release();
  return Profile->QueryInterface(__uuidof(IGSRenderingProfile), reinterpret_cast<void**>(&m_ipProfile));
}

// ---------------------------------------------------------------------------
// Persistence.

STDMETHODIMP CoGSGeoSymRenderer::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_GeoSymRenderer;
  return S_OK;
}

STDMETHODIMP CoGSGeoSymRenderer::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (pcbSize == nullptr) return E_POINTER;
  pcbSize->QuadPart = 500;
  return S_OK;
}

// Writes the version as 8 bytes and then the profile. An object stream stores the profile itself;
// a plain stream gets a 2-byte variant type, then the class id and the object's own data. In a
// plain stream the type thus lies at offset 8 and the class id at offset 10. Load reads in the
// same order, so the two must change together.
STDMETHODIMP CoGSGeoSymRenderer::Save(IStream* pStm, BOOL) {
  if (pStm == nullptr) return E_POINTER;
  CComPtr<IObjectStream> objects;
  HRESULT hr = pStm->QueryInterface(__uuidof(IObjectStream), reinterpret_cast<void**>(&objects));
  if (FAILED(hr) && hr != E_NOINTERFACE) return hr;
  const double version = kVersion;
  ULONG written = 0;
  if (FAILED(hr = pStm->Write(&version, 8, &written))) return hr;
  if (objects) return objects->SaveObject(m_ipProfile);
  const VARTYPE type = VT_UNKNOWN;
  if (FAILED(hr = pStm->Write(&type, 2, &written))) return hr;
  // With no profile, a null class id takes the place of the object after the type.
  if (!m_ipProfile) return WriteClassStm(pStm, CLSID_NULL);
  CComQIPtr<IPersistStream> persist(m_ipProfile);
  if (!persist) return E_NOINTERFACE;
  return OleSaveToStream(persist, pStm);
}

// Reads what Save writes and hands the object to TakeProfile. The byte counts are checked as well
// as the results, because a stream may report success after delivering fewer bytes than asked for.
STDMETHODIMP CoGSGeoSymRenderer::Load(IStream* pStm) {
  if (pStm == nullptr) return E_POINTER;
  CComPtr<IObjectStream> objects;
  pStm->QueryInterface(__uuidof(IObjectStream), reinterpret_cast<void**>(&objects));
  // Compared below in negated form, so that a NaN from a damaged record is refused too: 1.0 and
  // 1.1 pass, 1.2 and NaN fail.
  double version = 0;
  ULONG read = 0;
  HRESULT hr = pStm->Read(&version, 8, &read);
  if (FAILED(hr)) return hr;
  if (read != 8) return E_FAIL;
  // Older versions share the layout; a newer one cannot be read, and reading
  // on would leave the host's stream misaligned.
  if (!(version <= kVersion)) return E_FAIL;
  // A profile that cannot be read fails the load and the renderer keeps its
  // own: a damaged record never reads as default settings.
  CComPtr<IUnknown> object;
  // Must be the same choice as in Save: an object stream has no variant type between the version
  // and the object.
  if (objects) {
    hr = objects->LoadObject(&IID_IGSRenderingProfile, nullptr, &object);
    if (FAILED(hr)) return hr;
    return TakeProfile(object);
  }
  VARTYPE type = VT_EMPTY;
  hr = pStm->Read(&type, 2, &read);
  if (FAILED(hr)) return hr;
  if (read != 2) return E_FAIL;
  // Both object types are loaded alike; any other type carries a plain value, which has to be
  // consumed so that the host's stream stands at the end of this record.
  if (type != VT_UNKNOWN && type != VT_DISPATCH) return SkipVariantValue(pStm, type);
  hr = OleLoadFromStream(pStm, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) return hr;
  return TakeProfile(object);
}

// A variant that holds no object is read by its size and dropped; the profile
// stays. A type of no known size, or a value cut short, is a damaged record.
HRESULT CoGSGeoSymRenderer::SkipVariantValue(IStream* pStm, VARTYPE type) {
  ULONG nSize = 0;
  // The sizes are those of the stored values: VT_BOOL takes 2 bytes and VT_DATE 8, for instance,
  // while VT_EMPTY and VT_NULL have no bytes to read.
  switch (type) {
    case VT_EMPTY:
    case VT_NULL: return S_OK;
    case VT_I1:
    case VT_UI1: nSize = 1; break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: nSize = 2; break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: nSize = 4; break;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: nSize = 8; break;
    case VT_BSTR: {
      // Its byte count first; the text is read against what the stream holds.
      CComBSTR text;
      return text.ReadFromStream(pStm);
    }
    // Without a size there is no telling where the value ends, so whatever follows in the stream
    // could not be read correctly.
    default: return E_FAIL;
  }
  // Eight bytes is the largest size set above; a type with a larger value needs a larger buffer
  // here.
  unsigned char value[8];
  ULONG read = 0;
  const HRESULT hr = pStm->Read(value, nSize, &read);
  if (FAILED(hr)) return hr;
  return read == nSize ? hr : E_FAIL;
}

// A record saved without a profile leaves the renderer's own in place.
HRESULT CoGSGeoSymRenderer::TakeProfile(IUnknown* object) {
  if (object == nullptr) return S_OK;
  // The interface is fetched into a local pointer first, so an object of the wrong kind fails the
  // call without touching m_ipProfile.
  CComPtr<IGSRenderingProfile> profile;
  const HRESULT hr = object->QueryInterface(__uuidof(IGSRenderingProfile), reinterpret_cast<void**>(&profile));
  if (FAILED(hr)) return hr;
  m_ipProfile = profile;
  return S_OK;
}
