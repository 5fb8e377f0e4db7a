// Workspace factories, workspaces (one object per store in the process),
// feature datasets and the dataset enumerators.
#include "catalog.h"
#include "classes.h"
#include "enumerator.h"
#include "objects.h"

#include <zembra/transactions.h>

#include <cpl_conv.h>
#include <cpl_string.h>

#include <mutex>

namespace gdb {

namespace {

// ---------------------------------------------------------------------------
// Enumerators.
using CoEnumDataset = CoEnumOf<IEnumDataset, IDataset>;
using CoEnumDatasetName = CoEnumOf<IEnumDatasetName, IDatasetName>;

// ---------------------------------------------------------------------------
// Feature datasets.
class ATL_NO_VTABLE CoFeatureDataset : public CComObjectRootEx<CComSingleThreadModel>,
                                       public IFeatureDataset,
                                       public IGeoDataset,
                                       public ISupportErrorInfo {
 public:
  // IDataset is reached through another base, as the class does not list it itself. The class has
  // no CLSID: its objects are made by OpenFeatureDatasetObject, which fills the three fields at
  // the bottom before the object is handed out, and the methods use m_store without testing it.
  BEGIN_COM_MAP(CoFeatureDataset)
  COM_INTERFACE_ENTRY(IFeatureDataset)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(IGeoDataset)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  std::string What() const { return "Feature dataset '" + m_name + "' in '" + m_store->path() + "'"; }

  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, m_name); }
  STDMETHOD(get_FullName)(IName** n) override {
    return MakeDatasetFullName(m_store->kind(), m_store->path(), m_name, veskDTFeatureDataset, "", n);
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  // The new name is accepted and dropped, so get_BrowseName goes on returning the dataset's own
  // name.
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, veskDTFeatureDataset); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, CategoryOf(m_store->kind(), veskDTFeatureDataset)); }
  // A member that does not open, or that offers no IDataset, is left out and the call still
  // succeeds. The enumerator can therefore hold fewer entries than FeatureDatasetMembers returns.
  STDMETHOD(get_Subsets)(IEnumDataset** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    std::vector<CComPtr<IDataset>> items;
    for (const auto& member : FeatureDatasetMembers(*m_store, m_name)) {
      CComPtr<IUnknown> t;
      if (FAILED(OpenTableObject(m_store, m_workspace, member, false, &t))) continue;
      CComQIPtr<IDataset> d(t);
      if (d) items.push_back(d);
    }
    return MakeEnumDataset(items, e);
  }
  STDMETHOD(get_Workspace)(IWorkspace** w) override { return OutCopy(w, m_workspace); }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return OutValue(p, nullptr); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, What() + ": datasets are not copied by the stand-in", IID_IDataset);
  }
  // Only the read-only state is looked at here. Delete can still refuse when a member is locked.
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override { return OutValue(b, VB(!m_store->readOnly())); }
  STDMETHOD(Delete)() override {
    if (m_store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, What() + ": the workspace is read-only", IID_IDataset);
    // All locks are tested before the first layer goes, so one member in use leaves the whole
    // dataset as it was. Folding this loop into the next one would delete the members ahead of the
    // locked one.
    for (const auto& member : FeatureDatasetMembers(*m_store, m_name))
      if (LockedByOthers(LockKey(*m_store, member), nullptr))
        return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, What() + " cannot be deleted: '" + member + "' is in use",
                    IID_IDataset);
    // The member list is built once, before the loop starts, so removing layers does not disturb
    // the iteration. Each member loses its layer first and its item record second; a failing
    // DeleteLayer ends the call with that record still in place.
    for (const auto& member : FeatureDatasetMembers(*m_store, m_name)) {
      HRESULT hr = m_store->DeleteLayer(member);
      if (FAILED(hr)) return hr;
      m_store->DeleteItem(member);
    }
    // The dataset's own record goes last: when a member fails above, the record stays and Delete
    // can be called again for the rest.
    m_store->DeleteItem(m_name);
    return S_OK;
  }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Rename)(BSTR) override { return Fail(E_NOTIMPL, What() + " cannot be renamed", IID_IDataset); }

  STDMETHOD(CreateFeatureClass)
  (BSTR name, IFields* fields, IUID* clsid, IUID* extclsid, veskFeatureType ftype, BSTR shapeFieldName, BSTR,
   IFeatureClass** fc) override {
    if (!fc || !fields) return E_POINTER;
    *fc = nullptr;
    CComPtr<IUnknown> t;
    // The flag true asks for a feature class, and m_name makes this dataset its parent.
    // CoWorkspace::CreateFeatureClass passes an empty string there to create the class at the top
    // level.
    HRESULT hr = CreateClass(m_store, m_workspace, Utf8(name), fields, clsid, extclsid, true, ftype,
                             Utf8(shapeFieldName), m_name, &t);
    if (FAILED(hr)) return hr;
    // The query gives the caller a reference of its own, while t drops the one from CreateClass on
    // return.
    return t->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(fc));
  }

  // The definition stored with the dataset's record comes first, then the references of the member
  // layers. When neither gives one, the result is S_OK with a null pointer, so callers must test
  // the pointer and not just the HRESULT.
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override {
    if (!sr) return E_POINTER;
    *sr = nullptr;
    ItemRecord rec;
    if (m_store->GetItem(m_name, &rec) && !rec.def.empty()) {
      ClassSchema s;
      s.featureClass = true;
      CComPtr<ISpatialReferenceFactory> f;
      if (SUCCEEDED(f.CoCreateInstance(CLSID_SpatialReferenceEnvironment))) {
        SrsPtr srs(OSRNewSpatialReference(nullptr));
        // A definition that OGR cannot parse leaves *sr null, and the search goes on with the
        // members below.
        if (OSRSetFromUserInput(srs.get(), rec.def.c_str()) == OGRERR_NONE) PlatformSrs(srs.get(), sr);
      }
      if (*sr) return S_OK;
    }
    // Members are tried in their listed order, and the first whose layer has a reference decides;
    // later ones are not compared with it.
    for (const auto& member : FeatureDatasetMembers(*m_store, m_name)) {
      OGRLayerH l = m_store->Layer(member);
      if (l && OGR_L_GetSpatialRef(l)) return PlatformSrs(OGR_L_GetSpatialRef(l), sr) == S_OK ? S_OK : S_OK;
    }
    return S_OK;
  }
  // The extent is the union of the member extents, worked out anew on each call. Members spanning
  // (0, 0, 10, 5) and (4, -2, 12, 3), as min x, min y, max x, max y, give (0, -2, 12, 5).
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    CComPtr<IEnvelope> env;
    HRESULT hr = env.CoCreateInstance(CLSID_Envelope);
    if (FAILED(hr)) return hr;
    bool any = false;
    OGREnvelope all;
    QuietGdal quiet;
    for (const auto& member : FeatureDatasetMembers(*m_store, m_name)) {
      OGRLayerH l = m_store->Layer(member);
      OGREnvelope x;
      // Layers without geometry have no extent and are passed over. TRUE lets OGR scan the
      // features when the extent is not at hand, which can be slow on large layers; a layer that
      // still gives none, such as an empty one, does not count.
      if (l && OGR_L_GetGeomType(l) != wkbNone && OGR_L_GetExtent(l, &x, TRUE) == OGRERR_NONE) {
        // The first extent is copied rather than merged, so the starting values of the envelope
        // never enter the union.
        if (!any) {
          all = x;
        } else {
          all.MinX = std::min(all.MinX, x.MinX);
          all.MinY = std::min(all.MinY, x.MinY);
          all.MaxX = std::max(all.MaxX, x.MaxX);
          all.MaxY = std::max(all.MaxY, x.MaxY);
        }
        any = true;
      }
    }
    // Without a single usable member the envelope goes out as it was created, with no coordinates
    // put into it.
    if (any) env->PutCoords(all.MinX, all.MinY, all.MaxX, all.MaxY);
    CComPtr<ISpatialReference> sr;
    // The HRESULT is not needed: sr stays null when no reference was found, and the envelope then
    // gets none.
    get_SpatialReference(&sr);
    if (sr) env->putref_SpatialReference(sr);
    *e = env.Detach();
    return S_OK;
  }

  std::shared_ptr<Store> m_store;
  // A counted reference, so the workspace lives at least as long as its feature datasets, and its
  // entry in Workspaces() with it.
  CComPtr<IWorkspace> m_workspace;
  // The name as the store lists it, which can differ from the spelling the caller asked for.
  std::string m_name;
};

// ---------------------------------------------------------------------------
// Workspaces.
class CoWorkspace;
// Guards the map below. It is not recursive, so code that holds it must not call
// WorkspaceFromStore or GetWorkspace, which lock it themselves.
std::mutex g_wsMutex;
// The pointers are not counted, so the map keeps no workspace alive; CoWorkspace::FinalRelease
// takes its own entry out. Read or change the map only with g_wsMutex held.
std::map<std::string, CoWorkspace*>& Workspaces() {
  static std::map<std::string, CoWorkspace*> m;
  return m;
}
// The kind is part of the key, so one path opened as two kinds gives two workspaces. For a kind
// whose number is 1, "/data/a" becomes "1|/data/a".
std::string WsKey(WsKind k, const std::string& path) { return std::to_string(int(k)) + "|" + path; }

// A workspace wraps one Store and adds the state of its callers: an edit session, an edit
// operation within it and a count of open transactions. Session and transactions both go through
// Begin, Commit and Rollback of the same store, so they are not independent of each other. Objects
// come from WorkspaceFromStore, which sets m_store and m_key.
class ATL_NO_VTABLE CoWorkspace : public CComObjectRootEx<CComSingleThreadModel>,
                                  public IWorkspace2,
                                  public IFeatureWorkspace,
                                  public IWorkspaceEdit,
                                  public ITransactions,
                                  public IDataset,
                                  public IGdbWorkspacePrivate,
                                  public IRasterWorkspaceEx,
                                  public ISupportErrorInfo {
 public:
  // Several bases carry an IUnknown, so the map names the one under IWorkspace2 as the object's
  // identity. COM clients compare objects by that pointer, and it must be the same on every query.
  BEGIN_COM_MAP(CoWorkspace)
  COM_INTERFACE_ENTRY2(IUnknown, IWorkspace2)
  COM_INTERFACE_ENTRY(IWorkspace2)
  COM_INTERFACE_ENTRY(IWorkspace)
  COM_INTERFACE_ENTRY(IFeatureWorkspace)
  COM_INTERFACE_ENTRY(IWorkspaceEdit)
  COM_INTERFACE_ENTRY(ITransactions)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY(IGdbWorkspacePrivate)
  COM_INTERFACE_ENTRY_FUNC(IID_IRasterWorkspaceEx, 0, QIRasterWorkspaceEx)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  // Raster catalogs live in geodatabases only.
  static HRESULT WINAPI QIRasterWorkspaceEx(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    // ATL passes the object itself as pv. Returning E_NOINTERFACE ends the lookup, so a store
    // without items does not offer the interface at all.
    CoWorkspace* self = static_cast<CoWorkspace*>(pv);
    if (!self->m_store->HasItems()) return E_NOINTERFACE;
    *ppv = static_cast<IRasterWorkspaceEx*>(self);
    // An entry function has to count the reference itself; ATL does that only for plain interface
    // entries.
    self->AddRef();
    return S_OK;
  }
  STDMETHOD(CreateRasterCatalog)
  (BSTR name, IFields* fields, BSTR shape, BSTR raster, BSTR, IRasterCatalog** out) override {
    return CreateRasterCatalogIn(m_store, Self(), name, fields, shape, raster, out);
  }
  STDMETHOD(OpenRasterCatalog)(BSTR name, IRasterCatalog** out) override {
    return OpenRasterCatalogIn(m_store, Self(), name, out);
  }
  STDMETHOD(OpenRasterDataset)(BSTR name, IRasterDataset** out) override {
    // The out pointer is cleared before the failure is reported, so the caller never reads a stale
    // one. A null out pointer is tolerated, as the call fails either way.
    if (out) *out = nullptr;
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND,
                "'" + Utf8(name) + "': rasters of '" + m_store->path() + "' are kept in its raster catalogs",
                IID_IRasterWorkspaceEx);
  }

  // Runs when the last reference is gone. The entry is erased only if it still points to this
  // object, so another workspace registered under the same key keeps its place.
  void FinalRelease() {
    std::lock_guard<std::mutex> g(g_wsMutex);
    auto it = Workspaces().find(m_key);
    if (it != Workspaces().end() && it->second == this) Workspaces().erase(it);
    // An edit session left open is committed, not rolled back, so a host that forgets StopEditing
    // keeps its changes.
    if (m_editing && m_store) m_store->Commit();
    // One Commit for each StartTransaction that is still open. With m_transactions at 2 the store
    // gets two commits, after the one for the edit session if there was one.
    for (; m_transactions > 0 && m_store; --m_transactions) m_store->Commit();
  }

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }
  // StoreOf uses this to get from any interface of the workspace back to its store.
  std::shared_ptr<Store> GetStore() override { return m_store; }
  std::string What() const { return "Workspace '" + m_store->path() + "'"; }
  // No reference is added here. Code that hands the pointer out as a further reference must call
  // AddRef itself, as get_Workspace does.
  IWorkspace* Self() { return static_cast<IWorkspace2*>(this); }

  // IWorkspace
  STDMETHOD(get_ConnectionProperties)(IPropertySet** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    CComPtr<IPropertySet> ps;
    HRESULT hr = ps.CoCreateInstance(CLSID_PropertySet);
    if (FAILED(hr)) return hr;
    // For this kind the path is turned into connection properties by the helper and is not
    // returned as a DATABASE entry.
    if (m_store->kind() == WsKind::Postgres) {
      hr = PostgresConnectionProperties(m_store->path(), ps);
      if (FAILED(hr)) return hr;
      *p = ps.Detach();
      return S_OK;
    }
    // The factories' Open reads this same DATABASE property and insists on a string, which a
    // CComVariant built from wide text is. The set returned here can thus be passed straight to
    // Open.
    CComVariant v(Wide(m_store->path()).c_str());
    ps->SetProperty(CComBSTR(L"DATABASE"), v);
    *p = ps.Detach();
    return S_OK;
  }
  STDMETHOD(get_WorkspaceFactory)(IWorkspaceFactory** f) override {
    if (!f) return E_POINTER;
    return CoCreateInstance(FactoryClsid(m_store->kind()), nullptr, CLSCTX_INPROC_SERVER, IID_IWorkspaceFactory,
                            reinterpret_cast<void**>(f));
  }
  // Feature datasets come first, then the classes that belong to none of them. Datasets that fail
  // to open are skipped without an error, so a short list does not show up in the HRESULT.
  STDMETHOD(get_Datasets)(veskDatasetType type, IEnumDataset** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    std::vector<CComPtr<IDataset>> items;
    if (type == veskDTAny || type == veskDTFeatureDataset) {
      for (const auto& n : FeatureDatasetNames(*m_store)) {
        CComPtr<IFeatureDataset> fds;
        if (SUCCEEDED(OpenFeatureDatasetObject(m_store, Self(), n, &fds))) items.emplace_back(fds);
      }
    }
    // For veskDTFeatureDataset this list is empty, so such a request returns the feature datasets
    // alone.
    for (const auto& n : TopLevelClasses(type)) {
      CComPtr<IUnknown> t;
      if (FAILED(OpenTableObject(m_store, Self(), n, false, &t))) continue;
      CComQIPtr<IDataset> d(t);
      if (d) items.push_back(d);
    }
    return MakeEnumDataset(items, e);
  }
  STDMETHOD(get_DatasetNames)(veskDatasetType type, IEnumDatasetName** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    std::vector<CComPtr<IDatasetName>> items;
    if (type == veskDTAny || type == veskDTFeatureDataset) {
      for (const auto& n : FeatureDatasetNames(*m_store)) {
        CComPtr<IDatasetName> dn;
        if (SUCCEEDED(MakeDatasetName(m_store->kind(), m_store->path(), n, veskDTFeatureDataset, "", &dn)))
          items.push_back(dn);
      }
    }
    // TopLevelClasses knows no raster catalogs and would return nothing for that type. They are
    // layers with geometry, so feature classes are requested instead and sorted out in the loop:
    // of a plain layer "roads" and a catalog "photos", only "photos" gets past the check on the
    // type.
    for (const auto& n : TopLevelClasses(type == veskDTRasterCatalog ? veskDTFeatureClass : type)) {
      OGRLayerH l = m_store->Layer(n);
      // Geometry alone decides between feature class and table. A layer that cannot be fetched is
      // listed as a table.
      veskDatasetType t = l && OGR_L_GetGeomType(l) != wkbNone ? veskDTFeatureClass : veskDTTable;
      // Raster catalogs are named as such; asked for them alone, nothing else is listed.
      if (type != veskDTFeatureClass && t == veskDTFeatureClass && IsRasterCatalog(*m_store, n))
        t = veskDTRasterCatalog;
      if (type == veskDTRasterCatalog && t != veskDTRasterCatalog) continue;
      CComPtr<IDatasetName> dn;
      if (SUCCEEDED(MakeDatasetName(m_store->kind(), m_store->path(), n, t, "", &dn))) items.push_back(dn);
    }
    return MakeEnumDatasetName(items, e);
  }
  STDMETHOD(get_PathName)(BSTR* p) override { return OutText(p, m_store->path()); }
  STDMETHOD(get_Type)(veskWorkspaceType* t) override { return OutValue(t, WorkspaceTypeOf(m_store->kind())); }
  // The answer depends on the kind only; the disk is not looked at.
  STDMETHOD(IsDirectory)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    *b = VB(m_store->kind() == WsKind::Shapefile || m_store->kind() == WsKind::TextFile ||
            m_store->kind() == WsKind::Vpf || m_store->kind() == WsKind::FileGDB);
    return S_OK;
  }
  // In-memory and shapefile workspaces are reported as existing whatever the path holds. For the
  // other kinds LooksLikeWorkspace decides, so the answer can change while the workspace is open.
  STDMETHOD(Exists)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    *b = VB(m_store->kind() == WsKind::InMemory || LooksLikeWorkspace(m_store->kind(), m_store->path()) ||
            m_store->kind() == WsKind::Shapefile);
    return S_OK;
  }
  STDMETHOD(get_NameExists)(veskDatasetType type, BSTR name, VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    std::string n = Utf8(name);
    *b = VARIANT_FALSE;
    if (type == veskDTAny || type == veskDTFeatureDataset)
      for (const auto& f : FeatureDatasetNames(*m_store))
        if (IEquals(f, n)) *b = VARIANT_TRUE;
    if (type != veskDTFeatureDataset) {
      QuietGdal quiet;
      // The table in which the store keeps its item records is answered as if there were no such
      // layer, which hides it from callers.
      OGRLayerH l = IEquals(n, Store::ItemsTable()) ? nullptr : m_store->Layer(n);
      if (l) {
        bool fc = OGR_L_GetGeomType(l) != wkbNone;
        if (type == veskDTAny || (type == veskDTTable && !fc) || (type == veskDTFeatureClass && fc) ||
            (type == veskDTTable && fc && false))
          *b = VARIANT_TRUE;
      }
    }
    return S_OK;
  }

  // IFeatureWorkspace
  STDMETHOD(OpenTable)(BSTR name, ITable** t) override {
    if (!t) return E_POINTER;
    *t = nullptr;
    CComPtr<IUnknown> u;
    // With false, OpenTableObject is used for tables and feature classes alike, as in
    // get_Datasets, where the names can be of either sort. OpenFeatureClass passes true.
    HRESULT hr = OpenTableObject(m_store, Self(), Utf8(name), false, &u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(IID_ITable, reinterpret_cast<void**>(t));
  }
  STDMETHOD(CreateTable)(BSTR name, IFields* fields, IUID* clsid, IUID* extclsid, BSTR, ITable** t) override {
    if (!t || !fields) return E_POINTER;
    *t = nullptr;
    CComPtr<IUnknown> u;
    // A table has no shape field and no parent dataset, hence the two empty strings; veskFTSimple
    // merely fills the feature type argument.
    HRESULT hr = CreateClass(m_store, Self(), Utf8(name), fields, clsid, extclsid, false, veskFTSimple, "", "", &u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(IID_ITable, reinterpret_cast<void**>(t));
  }
  STDMETHOD(OpenFeatureClass)(BSTR name, IFeatureClass** fc) override {
    if (!fc) return E_POINTER;
    *fc = nullptr;
    CComPtr<IUnknown> u;
    HRESULT hr = OpenTableObject(m_store, Self(), Utf8(name), true, &u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(fc));
  }
  STDMETHOD(CreateFeatureClass)
  (BSTR name, IFields* fields, IUID* clsid, IUID* extclsid, veskFeatureType ftype, BSTR shapeFieldName, BSTR,
   IFeatureClass** fc) override {
    if (!fc || !fields) return E_POINTER;
    *fc = nullptr;
    CComPtr<IUnknown> u;
    HRESULT hr =
        CreateClass(m_store, Self(), Utf8(name), fields, clsid, extclsid, true, ftype, Utf8(shapeFieldName), "", &u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(IID_IFeatureClass, reinterpret_cast<void**>(fc));
  }
  STDMETHOD(OpenFeatureDataset)(BSTR name, IFeatureDataset** fds) override {
    if (!fds) return E_POINTER;
    *fds = nullptr;
    return OpenFeatureDatasetObject(m_store, Self(), Utf8(name), fds);
  }
  STDMETHOD(CreateFeatureDataset)(BSTR name, ISpatialReference* sr, IFeatureDataset** fds) override {
    if (!fds) return E_POINTER;
    *fds = nullptr;
    // Blanks around the name are removed before the checks, so " Roads " is tested, stored and
    // opened as "Roads".
    std::string n = Trim(Utf8(name));
    if (!m_store->HasItems()) return Fail(E_NOTIMPL, What() + " holds no feature datasets", IID_IFeatureWorkspace);
    if (m_store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, What() + " is read-only", IID_IFeatureWorkspace);
    // Separators and dots are refused anywhere in the name: "a/b" and "a.b" both fail, and so does
    // a name of blanks only, which is empty after trimming.
    if (n.empty() || n.find_first_of("/\\.") != std::string::npos)
      return Fail(VESK_E_GDB_INVALID_NAME, What() + ": '" + n + "' is no valid feature dataset name",
                  IID_IFeatureWorkspace);
    VARIANT_BOOL exists = VARIANT_FALSE;
    CComBSTR b(Wide(n).c_str());
    // Asking for veskDTAny makes the name clash with tables and feature classes too, not only with
    // other feature datasets.
    get_NameExists(veskDTAny, b, &exists);
    if (IsTrue(exists))
      return Fail(VESK_E_GDB_DATASET_EXISTS, What() + ": '" + n + "' exists already", IID_IFeatureWorkspace);
    ItemRecord rec;
    rec.name = n;
    rec.kind = "FeatureDataset";
    // Without a usable reference the definition stays empty, and the dataset's
    // get_SpatialReference then turns to its members.
    if (SrsPtr srs = OgrSrs(sr)) rec.def = WktOf(srs.get());
    // The record is all that makes the dataset exist. It must be written before the open below,
    // which looks the name up among the stored records.
    HRESULT hr = m_store->PutItem(rec);
    if (FAILED(hr)) return hr;
    return OpenFeatureDatasetObject(m_store, Self(), n, fds);
  }
  STDMETHOD(OpenRelationshipClass)(BSTR name, IRelationshipClass** rc) override {
    if (!rc) return E_POINTER;
    *rc = nullptr;
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, What() + " holds no relationship class '" + Utf8(name) + "'",
                IID_IFeatureWorkspace);
  }

  // IWorkspaceEdit
  STDMETHOD(StartEditing)(VARIANT_BOOL) override {
    if (m_editing) return Fail(E_FAIL, What() + " is being edited already", IID_IWorkspaceEdit);
    if (m_store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, What() + " is read-only", IID_IWorkspaceEdit);
    // The flags change only after Begin has succeeded, so a failed start leaves the workspace out
    // of editing and StartEditing can be tried again.
    HRESULT hr = m_store->Begin(/*editSession=*/true);
    if (FAILED(hr)) return hr;
    m_editing = true;
    m_edits = false;
    return S_OK;
  }
  STDMETHOD(StopEditing)(VARIANT_BOOL save) override {
    if (!m_editing) return Fail(VESK_E_GDB_NOT_EDITING, What() + " is not being edited", IID_IWorkspaceEdit);
    // The session ends here, before the store is asked, so it is over even if Commit or Rollback
    // fails. An edit operation still open is closed with it.
    m_editing = false;
    m_inOperation = false;
    if (IsTrue(save)) return m_store->Commit();
    // Folders of files keep every change as it is made: stopping is a no-op.
    if (!m_store->supportsTransactions()) return m_store->Commit();
    return m_store->Rollback();
  }
  STDMETHOD(IsBeingEdited)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_editing)); }
  // An operation is only a flag on this object. Nothing is begun in the store, which is why
  // AbortEditOperation cannot take changes back.
  STDMETHOD(StartEditOperation)() override {
    if (!m_editing) return Fail(VESK_E_GDB_NOT_EDITING, What() + " is not being edited", IID_IWorkspaceEdit);
    if (m_inOperation) return Fail(E_FAIL, What() + ": an edit operation is open already", IID_IWorkspaceEdit);
    m_inOperation = true;
    return S_OK;
  }
  STDMETHOD(StopEditOperation)() override {
    if (!m_inOperation) return Fail(E_FAIL, What() + ": no edit operation is open", IID_IWorkspaceEdit);
    m_inOperation = false;
    // Finishing an operation counts as an edit even when nothing was changed in it. StartEditing
    // clears the mark again.
    m_edits = true;
    return S_OK;
  }
  STDMETHOD(AbortEditOperation)() override {
    if (!m_inOperation) return Fail(E_FAIL, What() + ": no edit operation is open", IID_IWorkspaceEdit);
    // The operation is closed although the call reports a failure, so the next StartEditOperation
    // is accepted.
    m_inOperation = false;
    return Fail(E_NOTIMPL,
                What() + ": the changes of an edit operation are kept; stop editing without saving to discard them",
                IID_IWorkspaceEdit);
  }
  // Both flags are needed: m_edits keeps its value after StopEditing and means nothing outside a
  // session.
  STDMETHOD(HasEdits)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_editing && m_edits)); }

  // ITransactions
  STDMETHOD(StartTransaction)() override {
    if (m_store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, What() + " is read-only", IID_ITransactions);
    HRESULT hr = m_store->Begin();
    // Counted only on success, so that each count stands for one Begin that FinalRelease or the
    // caller still has to match. Transactions nest: two starts need two commits.
    if (SUCCEEDED(hr)) ++m_transactions;
    return hr;
  }
  STDMETHOD(CommitTransaction)() override {
    if (m_transactions == 0) return Fail(E_FAIL, What() + ": no transaction is open", IID_ITransactions);
    // The count goes down before the store answers, so a failed commit still uses up its
    // transaction.
    --m_transactions;
    return m_store->Commit();
  }
  // Discarding is refused while the store's depth is above 1, for example when an edit session is
  // open beside the transaction. The count is then left alone, so the transaction stays open and
  // can still be committed.
  STDMETHOD(AbortTransaction)() override {
    if (m_transactions == 0) return Fail(E_FAIL, What() + ": no transaction is open", IID_ITransactions);
    // Discarding would take other open changes of the store with it.
    if (m_store->depth() > 1)
      return Fail(E_FAIL, What() + ": other changes are open in the same transaction; nothing was discarded",
                  IID_ITransactions);
    --m_transactions;
    return m_store->Rollback();
  }
  // Counts the transactions started through this interface; an edit session alone does not show
  // here.
  STDMETHOD(InTransaction)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_transactions > 0)); }
  // Every object of the workspace shares its store's transactions.
  STDMETHOD(CommitGroup)() override { return m_store->CommitGroup(); }
  STDMETHOD(get_HoldsChanges)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_store->holdsChanges())); }
  STDMETHOD(get_HeldRowsKept)(LONG* rows) override { return OutValue(rows, LONG(m_store->ChangedRecordsKept())); }

  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override {
    if (!n) return E_POINTER;
    const std::string& p = m_store->path();
    // The name is the last part of the path: "/data/roads.gdb" gives "roads.gdb", and a path
    // without a slash, such as an in-memory name, is returned whole.
    size_t slash = p.find_last_of('/');
    *n = AllocBstr(slash == std::string::npos ? p : p.substr(slash + 1));
    return S_OK;
  }
  STDMETHOD(get_FullName)(IName** n) override { return MakeWorkspaceFullName(m_store->kind(), m_store->path(), n); }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, veskDTContainer); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, CategoryOf(m_store->kind(), veskDTContainer)); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override { return get_Datasets(veskDTAny, e); }
  STDMETHOD(get_Workspace)(IWorkspace** w) override {
    if (!w) return E_POINTER;
    *w = Self();
    (*w)->AddRef();
    return S_OK;
  }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return get_ConnectionProperties(p); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, What() + ": workspaces are not copied by the stand-in", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Delete)() override {
    return Fail(E_NOTIMPL, What() + " is not deleted through the stand-in", IID_IDataset);
  }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Rename)(BSTR) override { return Fail(E_NOTIMPL, What() + " cannot be renamed", IID_IDataset); }

  // Lists the layers outside every feature dataset, in the store's order. With layers Roads,
  // Rivers and Owners, where Rivers is in a dataset and Owners has no geometry, veskDTAny gives
  // Roads and Owners, and veskDTTable gives Owners.
  std::vector<std::string> TopLevelClasses(veskDatasetType type) {
    std::vector<std::string> out;
    // Any other type, veskDTFeatureDataset and veskDTRasterCatalog included, gives an empty list
    // and no error.
    if (type != veskDTAny && type != veskDTTable && type != veskDTFeatureClass) return out;
    // Kept in lower case and searched in lower case, so a member is recognised even where the
    // dataset and the layer list spell it differently.
    std::set<std::string> inFds;
    for (const auto& f : FeatureDatasetNames(*m_store))
      for (const auto& m : FeatureDatasetMembers(*m_store, f)) inFds.insert(Lower(m));
    QuietGdal quiet;
    for (const auto& n : m_store->LayerNames()) {
      if (inFds.count(Lower(n))) continue;
      OGRLayerH l = m_store->Layer(n);
      if (!l) continue;
      bool fc = OGR_L_GetGeomType(l) != wkbNone;
      if (type == veskDTAny || (type == veskDTTable && !fc) || (type == veskDTFeatureClass && fc)) out.push_back(n);
    }
    return out;
  }

  std::shared_ptr<Store> m_store;
  // Must stay equal to the key under which WorkspaceFromStore registered the object; FinalRelease
  // finds the entry by it.
  std::string m_key;
  bool m_editing = false;
  bool m_inOperation = false;
  // Open transactions of this object, without the edit session. The store's own depth covers both.
  int m_transactions = 0;
  bool m_edits = false;
};

// ---------------------------------------------------------------------------
// Factories.
template <WsKind Kind, class Self, const CLSID* Clsid, UINT Rid>
class ATL_NO_VTABLE FactoryImpl : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<Self, Clsid>,
                                  public IWorkspaceFactory,
                                  public ISupportErrorInfo {
 public:
  // The script resource comes from the template argument, so each factory registers with its own.
  // The COM map below likewise names Self, the class derived from this template.
  DECLARE_REGISTRY_RESOURCEID(Rid)
  BEGIN_COM_MAP(Self)
  COM_INTERFACE_ENTRY(IWorkspaceFactory)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  STDMETHOD(GetClassID)(IUID** uid) override {
    if (!uid) return E_POINTER;
    // A GUID in text form takes 38 characters and a terminating null, so 64 are ample.
    OLECHAR buf[64];
    StringFromGUID2(*Clsid, buf, 64);
    return UidObject(Utf8(buf), uid);
  }
  STDMETHOD(IsWorkspace)(BSTR file, VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    *b = VB(LooksLikeWorkspace(Kind, Utf8(file)));
    return S_OK;
  }
  STDMETHOD(GetWorkspaceName)(BSTR parent, BSTR file, IWorkspaceName** out) override {
    if (!out) return E_POINTER;
    return MakeWorkspaceName(Kind, Join(Utf8(parent), Utf8(file)), out);
  }
  // Completes the name, creates the workspace and returns a name object for it. A null out pointer
  // is allowed: the workspace is created all the same and just no name is returned.
  STDMETHOD(Create)(BSTR parent, BSTR name, IPropertySet*, HWND, IWorkspaceName** out) override {
    if (out) *out = nullptr;
    std::string n = Trim(Utf8(name));
    if (n.empty()) return Fail(VESK_E_GDB_INVALID_NAME, "A new workspace needs a name", IID_IWorkspaceFactory, *Clsid);
    // An in-memory name is not a path, so a slash is allowed there and has no meaning as a folder.
    if (n.find('/') != std::string::npos && Kind != WsKind::InMemory)
      return Fail(VESK_E_GDB_INVALID_NAME, "The workspace name '" + n + "' holds a folder separator",
                  IID_IWorkspaceFactory, *Clsid);
    std::string low = Lower(n);
    // The length is tested first because size() - 4 would wrap around for shorter names. "City"
    // becomes "City.gdb", "City.GDB" stays as it is, and "gdb" becomes "gdb.gdb".
    if (Kind == WsKind::FileGDB && (low.size() < 4 || low.compare(low.size() - 4, 4, ".gdb") != 0)) n += ".gdb";
    // Here any dot counts as an extension: "City" becomes "City.mdb", while "City.old" is left
    // unchanged.
    if (Kind == WsKind::Personal && n.find('.') == std::string::npos) n += ".mdb";
    // The parent folder is ignored for in-memory workspaces, whose name alone identifies them.
    std::string path = Kind == WsKind::InMemory ? n : Join(Utf8(parent), n);
    CComPtr<IWorkspace> ws;
    HRESULT hr = GetWorkspace(Kind, path, true, &ws);
    if (FAILED(hr)) return hr;
    if (!out) return S_OK;
    // The path is taken from the store, which may hold it in another form than the one put
    // together above.
    return MakeWorkspaceName(Kind, StoreOf(ws)->path(), out);
  }
  STDMETHOD(Open)(IPropertySet* props, HWND, IWorkspace** ws) override {
    if (!ws || !props) return E_POINTER;
    *ws = nullptr;
    CComVariant v;
    // DATABASE is the only property read; a missing one, or one that is not a string, is an
    // invalid argument.
    if (FAILED(props->GetProperty(CComBSTR(L"DATABASE"), &v)) || v.vt != VT_BSTR)
      return Fail(E_INVALIDARG, "The connection properties name no DATABASE", IID_IWorkspaceFactory, *Clsid);
    return GetWorkspace(Kind, Utf8(v.bstrVal), false, ws);
  }
  STDMETHOD(OpenFromFile)(BSTR file, HWND, IWorkspace** ws) override {
    if (!ws) return E_POINTER;
    *ws = nullptr;
    return GetWorkspace(Kind, Utf8(file), false, ws);
  }
  // The file is checked but its contents are not turned into properties here: the set holds just
  // the given path as DATABASE, which is what Open expects.
  STDMETHOD(ReadConnectionPropertiesFromFile)(BSTR file, IPropertySet** props) override {
    if (!props) return E_POINTER;
    *props = nullptr;
    std::string f = Utf8(file);
    if (!LooksLikeWorkspace(Kind, f))
      return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "'" + f + "' is not a workspace of this kind", IID_IWorkspaceFactory,
                  *Clsid);
    CComPtr<IPropertySet> ps;
    HRESULT hr = ps.CoCreateInstance(CLSID_PropertySet);
    if (FAILED(hr)) return hr;
    CComVariant v(Wide(f).c_str());
    ps->SetProperty(CComBSTR(L"DATABASE"), v);
    *props = ps.Detach();
    return S_OK;
  }
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* t) override { return OutValue(t, WorkspaceTypeOf(Kind)); }
  STDMETHOD(get_WorkspaceDescription)(VARIANT_BOOL plural, BSTR* d) override {
    if (!d) return E_POINTER;
    const char* one = "";
    switch (Kind) {
      case WsKind::Shapefile: one = "Shapefile"; break;
      case WsKind::FileGDB: one = "File Geodatabase"; break;
      case WsKind::Personal: one = "Personal Geodatabase"; break;
      case WsKind::TextFile: one = "Text File"; break;
      case WsKind::InMemory: one = "In-Memory Workspace"; break;
      case WsKind::Vpf: one = "VPF Workspace"; break;
      case WsKind::Postgres: one = "Enterprise Geodatabase"; break;
    }
    *d = AllocBstr(std::string(one) + (IsTrue(plural) ? "s" : ""));
    return S_OK;
  }

 private:
  // Puts exactly one slash between the parts unless the parent already ends in one: "/data" and
  // "a" give "/data/a", as do "/data/" and "a". If either part is empty the other is returned
  // unchanged, without a slash.
  static std::string Join(const std::string& parent, const std::string& name) {
    if (parent.empty()) return name;
    if (name.empty()) return parent;
    return parent.back() == '/' ? parent + name : parent + "/" + name;
  }
};

// The factories differ only in their template arguments: the kind, the CLSID and the registration
// resource. Passing the class itself as Self lets ATL use the derived type in the shared code.
class ATL_NO_VTABLE CoShapefileWorkspaceFactory
    : public FactoryImpl<WsKind::Shapefile, CoShapefileWorkspaceFactory, &CLSID_ShapefileWorkspaceFactory,
                         IDR_SHAPEFILEWSF> {};
class ATL_NO_VTABLE CoFileGDBWorkspaceFactory
    : public FactoryImpl<WsKind::FileGDB, CoFileGDBWorkspaceFactory, &CLSID_FileGDBWorkspaceFactory, IDR_FILEGDBWSF> {};
class ATL_NO_VTABLE CoAccessWorkspaceFactory
    : public FactoryImpl<WsKind::Personal, CoAccessWorkspaceFactory, &CLSID_AccessWorkspaceFactory, IDR_ACCESSWSF> {};
class ATL_NO_VTABLE CoTextFileWorkspaceFactory : public FactoryImpl<WsKind::TextFile, CoTextFileWorkspaceFactory,
                                                                    &CLSID_TextFileWorkspaceFactory, IDR_TEXTFILEWSF> {
};
class ATL_NO_VTABLE CoInMemoryWorkspaceFactory : public FactoryImpl<WsKind::InMemory, CoInMemoryWorkspaceFactory,
                                                                    &CLSID_InMemoryWorkspaceFactory, IDR_INMEMORYWSF> {
};
class ATL_NO_VTABLE CoVpfWorkspaceFactory
    : public FactoryImpl<WsKind::Vpf, CoVpfWorkspaceFactory, &CLSID_VpfWorkspaceFactory, IDR_VPFWSF> {};

}  // namespace

// ---------------------------------------------------------------------------
HRESULT WorkspaceFromStore(const std::shared_ptr<Store>& store, IWorkspace** ws) {
  std::string key = WsKey(store->kind(), store->path());
  // Held from the lookup to the insertion, so two threads bringing stores with the same key end up
  // with one workspace.
  std::lock_guard<std::mutex> g(g_wsMutex);
  auto it = Workspaces().find(key);
  // When the key is known, the given store is not used: the caller gets the existing workspace
  // with the store it already has, and one more reference.
  if (it != Workspaces().end()) {
    *ws = it->second->Self();
    (*ws)->AddRef();
    return S_OK;
  }
  CComObject<CoWorkspace>* w;
  HRESULT hr = NewObject(&w);
  if (FAILED(hr)) return hr;
  // Store and key are set before the object enters the map, so whoever finds it there gets a
  // complete workspace.
  w->m_store = store;
  w->m_key = key;
  // The map takes no reference. The object leaves with the one it has from NewObject, which is why
  // AddRef is called on the branch above and not here.
  Workspaces()[key] = w;
  *ws = w->Self();
  return S_OK;
}

HRESULT GetWorkspace(WsKind kind, const std::string& rawPath, bool create, IWorkspace** ws) {
  *ws = nullptr;
  // Trailing slashes are cut so that one folder has one spelling: "/data/a//" becomes "/data/a". A
  // lone "/" is kept.
  std::string path = rawPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // An open workspace is looked for before the store is opened. The path is resolved first, so a
  // relative path or a symbolic link can lead to the workspace already registered under the real
  // path.
  if (!create && kind != WsKind::InMemory) {
    // Null if the path does not exist as a file or folder; OpenStore then decides what to make of
    // it. The buffer is allocated by realpath and must be freed.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real) {
      std::string key = WsKey(kind, real);
      free(real);
      std::lock_guard<std::mutex> g(g_wsMutex);
      auto it = Workspaces().find(key);
      if (it != Workspaces().end()) {
        *ws = it->second->Self();
        (*ws)->AddRef();
        return S_OK;
      }
    }
  }
  // In-memory names do not exist on disk and cannot be resolved, so they are looked up as given.
  if (!create && kind == WsKind::InMemory) {
    std::lock_guard<std::mutex> g(g_wsMutex);
    auto it = Workspaces().find(WsKey(kind, path));
    if (it != Workspaces().end()) {
      *ws = it->second->Self();
      (*ws)->AddRef();
      return S_OK;
    }
  }
  // Both locks above have ended with their blocks. That is needed, since WorkspaceFromStore locks
  // the same mutex; it also repeats the lookup, which covers a workspace registered in the
  // meantime.
  std::shared_ptr<Store> store;
  // Creating skips both lookups, so CreateStore is asked even if a workspace of that path is open.
  HRESULT hr = create ? CreateStore(kind, path, &store) : OpenStore(kind, path, &store);
  if (FAILED(hr)) return hr;
  return WorkspaceFromStore(store, ws);
}

// Gives null for a null pointer and for a workspace of another implementation, which does not
// answer the private interface. Callers must test for it unless the workspace came from this code.
std::shared_ptr<Store> StoreOf(IUnknown* workspace) {
  CComQIPtr<IGdbWorkspacePrivate> p(workspace);
  return p ? p->GetStore() : nullptr;
}

HRESULT OpenFeatureDatasetObject(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name,
                                 IFeatureDataset** out) {
  *out = nullptr;
  std::string found;
  // The stored spelling is kept, not the caller's, so later comparisons and messages use the name
  // the store knows.
  for (const auto& n : FeatureDatasetNames(*store))
    if (IEquals(n, Trim(name))) found = n;
  if (found.empty())
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND,
                "Feature dataset '" + name + "' does not exist in '" + store->path() + "'");
  CComObject<CoFeatureDataset>* f;
  HRESULT hr = NewObject(&f);
  if (FAILED(hr)) return hr;
  f->m_store = store;
  f->m_workspace = ws;
  f->m_name = found;
  *out = f;
  return S_OK;
}

// Combines the sources a store can have. For file geodatabases these are the groups GDAL reports,
// followed by the item records; for the other kinds except VPF, the records alone.
std::vector<std::string> FeatureDatasetNames(Store& store) {
  std::vector<std::string> out;
  // A dataset known both as a group and as a record is listed once, in the spelling met first,
  // which is the group's.
  auto add = [&](const std::string& n) {
    for (auto& x : out)
      if (IEquals(x, n)) return;
    out.push_back(n);
  };
  if (store.kind() == WsKind::Vpf) return store.VpfCoverageNames();
  if (store.kind() == WsKind::FileGDB && store.ds()) {
    // If GDAL gives no root group, the records below still supply the names.
    if (GroupPtr root{GDALDatasetGetRootGroup(store.ds())}) {
      StringListPtr groups(GDALGroupGetGroupNames(root.get(), nullptr));
      // GDAL string lists end with a null pointer, and the list itself may be null, so both are
      // tested.
      for (int i = 0; groups && groups.get()[i]; ++i) add(groups.get()[i]);
    }
  }
  for (const auto& r : store.Items())
    if (r.kind == "FeatureDataset") add(r.name);
  return out;
}

// Works like FeatureDatasetNames, but for the layers of one dataset. An unknown dataset gives an
// empty list, not an error.
std::vector<std::string> FeatureDatasetMembers(Store& store, const std::string& fds) {
  std::vector<std::string> out;
  auto add = [&](const std::string& n) {
    for (auto& x : out)
      if (IEquals(x, n)) return;
    // A name counts only if the store has a layer for it, so a record whose layer is gone does not
    // appear as a member.
    if (store.Layer(n)) out.push_back(n);
  };
  if (store.kind() == WsKind::Vpf) return store.VpfCoverageClasses(fds);
  if (store.kind() == WsKind::FileGDB && store.ds()) {
    if (GroupPtr root{GDALDatasetGetRootGroup(store.ds())}) {
      if (GroupPtr g{GDALGroupOpenGroup(root.get(), fds.c_str(), nullptr)}) {
        StringListPtr names(GDALGroupGetVectorLayerNames(g.get(), nullptr));
        for (int i = 0; names && names.get()[i]; ++i) add(names.get()[i]);
      }
    }
  }
  // Records name their parent dataset, which is how members are found in stores without groups.
  // Records of feature datasets are excluded, so one dataset is not listed within another.
  for (const auto& r : store.Items())
    if (r.kind != "FeatureDataset" && IEquals(r.parent, fds)) add(r.name);
  return out;
}

// Goes through the members of each dataset until one matches, so the work grows with the whole
// store. An empty string means the class stands at the top level.
std::string FeatureDatasetOf(Store& store, const std::string& dataset) {
  for (const auto& f : FeatureDatasetNames(store))
    for (const auto& m : FeatureDatasetMembers(store, f))
      if (IEquals(m, dataset)) return f;
  return "";
}

HRESULT MakeEnumDataset(const std::vector<CComPtr<IDataset>>& items, IEnumDataset** out) {
  CComObject<CoEnumDataset>* e;
  HRESULT hr = NewObject(&e);
  if (FAILED(hr)) return hr;
  // The enumerator gets its own list, so the caller's vector may go away as soon as this returns.
  e->m_items = items;
  *out = e;
  return S_OK;
}

HRESULT MakeEnumDatasetName(const std::vector<CComPtr<IDatasetName>>& items, IEnumDatasetName** out) {
  CComObject<CoEnumDatasetName>* e;
  HRESULT hr = NewObject(&e);
  if (FAILED(hr)) return hr;
  e->m_items = items;
  *out = e;
  return S_OK;
}

std::string CategoryOf(WsKind kind, veskDatasetType type) {
  const KindInfo& info = InfoOf(kind);
  switch (type) {
    case veskDTFeatureClass: return info.featureClassCategory;
    case veskDTTable: return info.tableCategory;
    case veskDTFeatureDataset: return info.featureDatasetCategory;
    // Covers workspaces, which ask with veskDTContainer, as well as any type without a category of
    // its own, such as raster catalogs.
    default: return info.otherCategory;
  }
}

// Only the factories are listed, as only they are created by CLSID. Workspaces and feature
// datasets are reached through WorkspaceFromStore and OpenFeatureDatasetObject. A new factory
// class needs a line here to become creatable.
void AddWorkspaceEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_ShapefileWorkspaceFactory, CoShapefileWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_FileGDBWorkspaceFactory, CoFileGDBWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_AccessWorkspaceFactory, CoAccessWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_TextFileWorkspaceFactory, CoTextFileWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_InMemoryWorkspaceFactory, CoInMemoryWorkspaceFactory);
  OX_GDB_ENTRY(CLSID_VpfWorkspaceFactory, CoVpfWorkspaceFactory);
}

}  // namespace gdb
