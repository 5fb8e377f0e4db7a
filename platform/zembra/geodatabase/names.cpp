// Name objects: workspaces and datasets described by factory, path and name,
// opened late through IName::Open; table and feature class names also carry
// the dataset's metadata.
#include "classes.h"
#include "objects.h"

namespace gdb {

namespace {

// Turns text that names a workspace or dataset into a live object when Open is called. A workspace
// name creates the factory that its text names and asks it for the workspace. A dataset name opens
// its workspace first, through its own workspace name or that of its feature dataset, and then
// asks the workspace for the dataset by name. The free functions build such names already filled,
// and the class map at the end lets clients create four of the classes themselves. Building a name
// opens nothing, so a wrong factory, path or dataset name comes to light only in a later call.
class ATL_NO_VTABLE CoWorkspaceName : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<CoWorkspaceName, &CLSID_WorkspaceName>,
                                      public IName,
                                      public IWorkspaceName,
                                      public IClone,
                                      public ISupportErrorInfo {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_WORKSPACENAME)
  BEGIN_COM_MAP(CoWorkspaceName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IWorkspaceName)
  COM_INTERFACE_ENTRY(IClone)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // The string is the factory, a bar and the path: factory F with path /data/a gives F|/data/a.
  // The connection properties are not part of it, so a name rebuilt from its string opens by its
  // path.
  STDMETHOD(get_NameString)(BSTR* s) override { return OutText(s, m_progId + "|" + m_path); }
  STDMETHOD(put_NameString)(BSTR s) override {
    std::string t = Utf8(s);
    // The first bar splits the text, so a path may hold bars itself: F|/a|b gives the factory F
    // and the path /a|b. Dataset names split at the last bar instead.
    size_t bar = t.find('|');
    if (bar == std::string::npos)
      return Fail(E_INVALIDARG, "Workspace name: '" + t + "' is not a name string", IID_IName);
    m_progId = t.substr(0, bar);
    m_path = t.substr(bar + 1);
    return S_OK;
  }
  // The name keeps no reference to what it opens: each call goes through OpenWorkspace again, and
  // the caller owns the result.
  STDMETHOD(Open)(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<IWorkspace> ws;
    HRESULT hr = OpenWorkspace(&ws);
    if (FAILED(hr)) return hr;
    return ws->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
  }

  STDMETHOD(get_PathName)(BSTR* p) override { return OutText(p, m_path); }
  STDMETHOD(put_PathName)(BSTR p) override {
    m_path = Utf8(p);
    return S_OK;
  }
  STDMETHOD(get_WorkspaceFactoryProgID)(BSTR* p) override { return OutText(p, m_progId); }
  STDMETHOD(put_WorkspaceFactoryProgID)(BSTR p) override {
    m_progId = Utf8(p);
    return S_OK;
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override {
    if (!n) return E_POINTER;
    // /data/roads.gdb gives roads.gdb; a path without a slash is given whole, and one that ends in
    // a slash gives an empty text.
    size_t slash = m_path.find_last_of('/');
    *n = AllocBstr(slash == std::string::npos ? m_path : m_path.substr(slash + 1));
    return S_OK;
  }
  // Accepted and ignored, because the browse name is derived from the path each time it is read.
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_WorkspaceFactory)(IWorkspaceFactory** f) override {
    if (!f) return E_POINTER;
    *f = nullptr;
    CLSID clsid;
    std::wstring p = Wide(m_progId);
    // A leading brace marks a class identifier, the form MakeFactoryWorkspaceName stores; any
    // other text, the empty one included, is looked up as a program identifier.
    HRESULT hr = p.size() && p[0] == L'{' ? CLSIDFromString(p.c_str(), &clsid) : CLSIDFromProgID(p.c_str(), &clsid);
    if (FAILED(hr))
      return Fail(hr, "Workspace name: the factory '" + m_progId + "' is not registered", IID_IWorkspaceName,
                  CLSID_WorkspaceName);
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IWorkspaceFactory, reinterpret_cast<void**>(f));
    if (FAILED(hr))
      return Fail(hr, "Workspace name: the factory '" + m_progId + "' cannot be created", IID_IWorkspaceName,
                  CLSID_WorkspaceName);
    return S_OK;
  }
  STDMETHOD(get_Type)(veskWorkspaceType* t) override {
    if (!t) return E_POINTER;
    // The factory knows the type. When it cannot be created the answer is a file system workspace
    // with S_OK, so a caller cannot tell this fallback from a real answer.
    CComPtr<IWorkspaceFactory> f;
    if (SUCCEEDED(get_WorkspaceFactory(&f))) return f->get_WorkspaceType(t);
    *t = veskFileSystemWorkspace;
    return S_OK;
  }
  STDMETHOD(get_Category)(BSTR* c) override {
    if (!c) return E_POINTER;
    // As in get_Type, a factory that cannot be created is no error here: the category is then
    // empty. VARIANT_FALSE asks for the singular wording.
    CComPtr<IWorkspaceFactory> f;
    if (SUCCEEDED(get_WorkspaceFactory(&f))) return f->get_WorkspaceDescription(VARIANT_FALSE, c);
    *c = AllocBstr(std::string());
    return S_OK;
  }
  STDMETHOD(get_ConnectionProperties)(IPropertySet** p) override { return OutCopy(p, m_props); }
  STDMETHOD(put_ConnectionProperties)(IPropertySet* p) override {
    // Holds the caller's set itself, not a copy: a later change to it counts at the next Open.
    // Null takes the properties away, and the name opens by its path again.
    m_props = p;
    return S_OK;
  }

  STDMETHOD(Clone)(IClone** out) override {
    if (!out) return E_POINTER;
    CComObject<CoWorkspaceName>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->m_progId = m_progId;
    p->m_path = m_path;
    // The clone shares the property set with this name, so a change inside the set is seen by
    // both.
    p->m_props = m_props;
    *out = p;
    return S_OK;
  }
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IWorkspaceName> w(src);
    // S_FALSE passes a SUCCEEDED test, so a caller that must know whether anything was taken over
    // has to compare the result with S_OK.
    if (!w) return S_FALSE;
    CComBSTR a, b;
    // Reads through the public interface, so the source may be another implementation of
    // IWorkspaceName. Both texts are fetched before a member changes, which lets a name be
    // assigned to itself.
    w->get_WorkspaceFactoryProgID(&a);
    w->get_PathName(&b);
    m_progId = Utf8(a.m_str);
    m_path = Utf8(b.m_str);
    return S_OK;
  }
  // Compares the factory and path texts exactly. Letter case counts, and one factory given once as
  // a program identifier and once as a class identifier makes two unequal names. An object that is
  // no workspace name, or null, is unequal and no error.
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IWorkspaceName> w(other);
    *eq = VARIANT_FALSE;
    if (!w) return S_OK;
    CComBSTR a, b;
    w->get_WorkspaceFactoryProgID(&a);
    w->get_PathName(&b);
    *eq = VB(Utf8(a.m_str) == m_progId && Utf8(b.m_str) == m_path);
    return S_OK;
  }
  // Identity means the same object: a fresh clone is equal to its source but not identical to it.
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  // Tries three ways in order: the connection properties if there are any, then connection text
  // for an enterprise database, then the path as a file. The factory is created before the choice,
  // so an unregistered factory fails even where the store is opened without its help.
  HRESULT OpenWorkspace(IWorkspace** ws) {
    CComPtr<IWorkspaceFactory> f;
    HRESULT hr = get_WorkspaceFactory(&f);
    if (FAILED(hr)) return hr;
    if (m_props) return f->Open(m_props, nullptr, ws);
    // Names of an enterprise database's datasets hold its connection text
    // (never a password; the password file gives one), not a connection file.
    CLSID factory{};
    // The factory may stand here in either form, since MakeWorkspaceName stores a program
    // identifier and MakeFactoryWorkspaceName a class identifier in braces; both must be
    // recognised as the enterprise factory.
    const std::wstring id = Wide(m_progId);
    const bool postgres = m_progId == FactoryProgID(WsKind::Postgres) ||
                          (!id.empty() && id[0] == L'{' && SUCCEEDED(CLSIDFromString(id.c_str(), &factory)) &&
                           InlineIsEqualGUID(factory, CLSID_PostgresWorkspaceFactory));
    // Connection text such as host='db1' dbname='gis' goes straight to the store. The path of a
    // connection file lacks dbname= and falls through to OpenFromFile.
    if (postgres && m_path.find("dbname=") != std::string::npos) {
      std::shared_ptr<Store> store;
      hr = OpenStore(WsKind::Postgres, m_path, &store);
      if (FAILED(hr)) return hr;
      return WorkspaceFromStore(store, ws);
    }
    CComBSTR p(Wide(m_path).c_str());
    return f->OpenFromFile(p, nullptr, ws);
  }

  // A program identifier, or a class identifier in braces.
  std::string m_progId;
  // A file or folder path or, for an enterprise database, its connection text.
  std::string m_path;
  // When set, it takes precedence over m_path in OpenWorkspace.
  CComPtr<IPropertySet> m_props;
};

// Dataset names share one implementation; each class answers its own interfaces.
template <class Self, const CLSID* Clsid>
class ATL_NO_VTABLE DatasetNameImpl : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<Self, Clsid>,
                                      public IName,
                                      public IDatasetName,
                                      public IFeatureClassName,
                                      public IFeatureDatasetName,
                                      public IMetadata,
                                      public ISupportErrorInfo {
 public:
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IName
  STDMETHOD(get_NameString)(BSTR* s) override {
    if (!s) return E_POINTER;
    CComBSTR ws;
    // The workspace's own string comes first, so a full name has two bars, as in F|/data/a|roads.
    // Without a workspace name of its own the string is a bar and the dataset name.
    if (m_wsName) CComQIPtr<IName>(m_wsName)->get_NameString(&ws);
    *s = AllocBstr(Utf8(ws.m_str) + "|" + m_name);
    return S_OK;
  }
  STDMETHOD(put_NameString)(BSTR s) override {
    std::string t = Utf8(s);
    // Splits at the last bar, because the workspace part holds a bar itself: F|/data/a|roads gives
    // the name roads and the workspace F|/data/a.
    size_t bar = t.rfind('|');
    if (bar == std::string::npos)
      return Fail(E_INVALIDARG, "Dataset name: '" + t + "' is not a name string", IID_IName);
    m_name = t.substr(bar + 1);
    std::string ws = t.substr(0, bar);
    // A workspace part without a bar is no workspace name string. For |roads only the dataset name
    // changes, and the workspace name already held stays.
    if (ws.find('|') != std::string::npos) {
      CComPtr<IName> n;
      HRESULT hr = n.CoCreateInstance(CLSID_WorkspaceName);
      if (FAILED(hr)) return hr;
      CComBSTR b(Wide(ws).c_str());
      hr = n->put_NameString(b);
      if (FAILED(hr)) return hr;
      // The old pointer goes only after the new string has been parsed. It must be empty by then,
      // because taking the address of a CComPtr that still holds an object asserts in debug builds
      // and would otherwise lose that reference.
      m_wsName.Release();
      n.QueryInterface(&m_wsName);
    }
    return S_OK;
  }
  STDMETHOD(Open)(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComPtr<IWorkspace> ws;
    HRESULT hr = Workspace(&ws);
    if (FAILED(hr)) return hr;
    CComBSTR n(Wide(m_name).c_str());
    // Rasters are settled before the IFeatureWorkspace test below, since a workspace that offers
    // only IRasterWorkspace would be refused there.
    if (Kind() == veskDTRasterDataset) {
      CComQIPtr<IRasterWorkspace> rws(ws);
      if (!rws)
        return Fail(E_NOINTERFACE, "Dataset name '" + m_name + "': the workspace holds no rasters", IID_IName, *Clsid);
      CComPtr<IRasterDataset> r;
      hr = rws->OpenRasterDataset(n, &r);
      if (FAILED(hr)) return hr;
      return r->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    }
    CComQIPtr<IFeatureWorkspace> fws(ws);
    if (!fws)
      return Fail(E_NOINTERFACE, "Dataset name '" + m_name + "': the workspace holds no tables", IID_IName, *Clsid);
    // A VPF feature class is found through its coverage, the feature dataset.
    if (auto s = StoreOf(ws); s && s->kind() == WsKind::Vpf && m_fdsName && m_name.find(':') == std::string::npos) {
      // Coverage hydro and class rivers give hydro:rivers. A name that already holds a colon does
      // not get here, so the prefix is not put on twice; m_name itself stays as it is.
      CComBSTR fds;
      m_fdsName->get_Name(&fds);
      n = CComBSTR(Wide(Utf8(fds) + ":" + m_name).c_str());
    }
    switch (Kind()) {
      case veskDTFeatureDataset: {
        CComPtr<IFeatureDataset> f;
        hr = fws->OpenFeatureDataset(n, &f);
        if (FAILED(hr)) return hr;
        return f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
      }
      case veskDTFeatureClass:
      // A raster catalog opens as a feature class; get_RasterFieldName then asks the opened object
      // for IRasterCatalog.
      case veskDTRasterCatalog: {
        CComPtr<IFeatureClass> f;
        hr = fws->OpenFeatureClass(n, &f);
        if (FAILED(hr)) return hr;
        return f->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
      }
      default: {
        CComPtr<ITable> t;
        hr = fws->OpenTable(n, &t);
        if (FAILED(hr)) return hr;
        return t->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
      }
    }
  }

  // IDatasetName
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, m_name); }
  STDMETHOD(put_Name)(BSTR n) override {
    m_name = Utf8(n);
    return S_OK;
  }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, Kind()); }
  STDMETHOD(get_Category)(BSTR* c) override {
    if (!c) return E_POINTER;
    // The wording depends on the kind of store, so the workspace is opened just to learn it. If
    // that fails, or the store is not one of this server's, the category is empty and the call
    // still succeeds.
    CComPtr<IWorkspace> ws;
    std::shared_ptr<Store> s;
    if (SUCCEEDED(Workspace(&ws))) s = StoreOf(ws);
    *c = AllocBstr(s ? CategoryOf(s->kind(), Kind()) : std::string());
    return S_OK;
  }
  STDMETHOD(get_WorkspaceName)(IWorkspaceName** w) override {
    if (!w) return E_POINTER;
    // A name without a workspace of its own borrows that of its feature dataset. With neither,
    // CopyTo hands out null and S_OK, which Workspace has to test for.
    if (!m_wsName && m_fdsName) return m_fdsName->get_WorkspaceName(w);
    return m_wsName.CopyTo(w);
  }
  STDMETHOD(putref_WorkspaceName)(IWorkspaceName* w) override {
    m_wsName = w;
    return S_OK;
  }
  STDMETHOD(get_SubsetNames)(IEnumDatasetName** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    // Only a feature dataset fills this list. For other kinds, and when the workspace does not
    // open or has no store of ours, the enumerator is made from an empty list instead of failing.
    std::vector<CComPtr<IDatasetName>> items;
    if (Kind() == veskDTFeatureDataset) {
      CComPtr<IWorkspace> ws;
      if (SUCCEEDED(Workspace(&ws))) {
        if (auto s = StoreOf(ws)) {
          for (const auto& m : FeatureDatasetMembers(*s, m_name)) {
            OGRLayerH l = s->Layer(m);
            CComPtr<IDatasetName> dn;
            // A layer that cannot be found or has no geometry is listed as a table.
            veskDatasetType t = l && OGR_L_GetGeomType(l) != wkbNone ? veskDTFeatureClass : veskDTTable;
            // Passing m_name as the feature dataset gives each feature class its way back to it. A
            // member whose name object cannot be made is left out without an error.
            if (SUCCEEDED(MakeDatasetName(s->kind(), s->path(), m, t, m_name, &dn))) items.push_back(dn);
          }
        }
      }
    }
    return MakeEnumDatasetName(items, e);
  }

  // IFeatureClassName
  STDMETHOD(get_FeatureType)(veskFeatureType* t) override { return OutValue(t, m_featureType); }
  STDMETHOD(put_FeatureType)(veskFeatureType t) override {
    m_featureType = t;
    return S_OK;
  }
  STDMETHOD(get_ShapeType)(veskGeometryType* t) override { return OutValue(t, m_shapeType); }
  STDMETHOD(put_ShapeType)(veskGeometryType t) override {
    m_shapeType = t;
    return S_OK;
  }
  STDMETHOD(get_ShapeFieldName)(BSTR* n) override { return OutText(n, m_shapeField); }
  STDMETHOD(put_ShapeFieldName)(BSTR n) override {
    m_shapeField = Utf8(n);
    return S_OK;
  }
  STDMETHOD(get_FeatureDatasetName)(IDatasetName** n) override { return OutCopy(n, m_fdsName); }
  STDMETHOD(putref_FeatureDatasetName)(IDatasetName* n) override {
    m_fdsName = n;
    return S_OK;
  }
  // IFeatureDatasetName
  STDMETHOD(get_FeatureClassNames)(IEnumDatasetName** e) override { return get_SubsetNames(e); }

  // IMetadata
  STDMETHOD(get_Metadata)(IPropertySet** ps) override {
    if (!ps) return E_POINTER;
    *ps = nullptr;
    std::shared_ptr<Store> s;
    // Fails unless the dataset exists, so a mistyped name is refused before a document is read.
    HRESULT hr = StoreForMetadata(&s);
    if (FAILED(hr)) return hr;
    return NewXmlPropertySet(s->GetDoc(m_name), ps);
  }
  STDMETHOD(put_Metadata)(IPropertySet* ps) override {
    if (!ps) return E_POINTER;
    std::shared_ptr<Store> s;
    HRESULT hr = StoreForMetadata(&s);
    if (FAILED(hr)) return hr;
    std::string xml;
    // The set is turned into text before PutDoc is called, so a set that cannot be converted
    // leaves the stored document as it was.
    hr = XmlOfPropertySet(ps, &xml);
    if (FAILED(hr)) return hr;
    return s->PutDoc(m_name, xml);
  }

  // Goes through get_WorkspaceName, so the fallback to the feature dataset holds here too. Its
  // result code can be dropped: a failure leaves wn null, and the test of n below reports it.
  HRESULT Workspace(IWorkspace** ws) {
    CComPtr<IWorkspaceName> wn;
    get_WorkspaceName(&wn);
    CComQIPtr<IName> n(wn);
    if (!n) return Fail(E_FAIL, "Dataset name '" + m_name + "' names no workspace", IID_IName, *Clsid);
    CComPtr<IUnknown> u;
    HRESULT hr = n->Open(&u);
    if (FAILED(hr)) return hr;
    return u->QueryInterface(IID_IWorkspace, reinterpret_cast<void**>(ws));
  }

  // Hands out the store once the workspace has opened, the store has proved to be ours and a layer
  // of this name has been found. The shared pointer keeps the store alive after the workspace
  // opened here is released.
  HRESULT StoreForMetadata(std::shared_ptr<Store>* s) {
    CComPtr<IWorkspace> ws;
    HRESULT hr = Workspace(&ws);
    if (FAILED(hr)) return hr;
    *s = StoreOf(ws);
    if (!*s)
      return Fail(E_NOTIMPL, "Dataset name '" + m_name + "': metadata of this workspace is not kept here",
                  IID_IMetadata);
    QuietGdal quiet;
    if (!(*s)->Layer(m_name))
      return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + m_name + "' does not exist in '" + (*s)->path() + "'",
                  IID_IMetadata);
    return S_OK;
  }

  // Decides which call Open makes, which category is shown and whether get_SubsetNames lists
  // anything. A new kind that Open does not name is opened as a table.
  virtual veskDatasetType Kind() const = 0;

  std::string m_name;
  // May be null; get_WorkspaceName then falls back on m_fdsName.
  CComPtr<IWorkspaceName> m_wsName;
  // Null for a dataset that stands alone. It serves as the second source of the workspace and as
  // the coverage of a VPF feature class.
  CComPtr<IDatasetName> m_fdsName;
  // This and the two members below are only carried for the caller: nothing here fills them from
  // the dataset, and Open does not read them.
  veskFeatureType m_featureType = veskFTSimple;
  veskGeometryType m_shapeType = veskGeometryNull;
  std::string m_shapeField;
};

// The interface map, not the base class, decides what a name is to its clients. The base
// implements the feature class and feature dataset interfaces as well, but a table name does not
// answer for them.
class ATL_NO_VTABLE CoTableName : public DatasetNameImpl<CoTableName, &CLSID_TableName> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_TABLENAME)
  BEGIN_COM_MAP(CoTableName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IDatasetName)
  COM_INTERFACE_ENTRY(IMetadata)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  veskDatasetType Kind() const override { return veskDTTable; }
};

class ATL_NO_VTABLE CoFeatureClassName : public DatasetNameImpl<CoFeatureClassName, &CLSID_FeatureClassName> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FEATURECLASSNAME)
  BEGIN_COM_MAP(CoFeatureClassName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IDatasetName)
  COM_INTERFACE_ENTRY(IFeatureClassName)
  COM_INTERFACE_ENTRY(IMetadata)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  veskDatasetType Kind() const override { return veskDTFeatureClass; }
};

// Leaves IMetadata out of its map although the base implements it: that code looks for a layer
// bearing the dataset's name.
class ATL_NO_VTABLE CoFeatureDatasetName : public DatasetNameImpl<CoFeatureDatasetName, &CLSID_FeatureDatasetName> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_FEATUREDATASETNAME)
  BEGIN_COM_MAP(CoFeatureDatasetName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IDatasetName)
  COM_INTERFACE_ENTRY(IFeatureDatasetName)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  veskDatasetType Kind() const override { return veskDTFeatureDataset; }
};

// A raster catalog's name also tells its raster field.
class ATL_NO_VTABLE CoRasterCatalogName : public DatasetNameImpl<CoRasterCatalogName, &CLSID_FeatureClassName>,
                                          public IRasterCatalogName {
 public:
  // Has no registration of its own and is made by MakeDatasetName. Creating an object from the
  // class identifier it borrows gives a CoFeatureClassName.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CoRasterCatalogName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IDatasetName)
  COM_INTERFACE_ENTRY(IFeatureClassName)
  COM_INTERFACE_ENTRY(IRasterCatalogName)
  COM_INTERFACE_ENTRY(IMetadata)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  veskDatasetType Kind() const override { return veskDTRasterCatalog; }
  STDMETHOD(get_RasterFieldName)(BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    // The name does not store the field, so each call opens the catalog and asks it.
    CComPtr<IUnknown> opened;
    HRESULT hr = Open(&opened);
    if (FAILED(hr)) return hr;
    CComQIPtr<IRasterCatalog> catalog(opened);
    if (!catalog)
      return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + m_name + "' is no raster catalog", IID_IRasterCatalogName);
    return catalog->get_RasterFieldName(name);
  }
};

// A raster of a raster folder, opened by its file name.
class ATL_NO_VTABLE CoRasterDatasetName : public DatasetNameImpl<CoRasterDatasetName, &CLSID_TableName> {
 public:
  // Made by MakeRasterDatasetName; the class identifier it borrows creates a table name when a
  // client uses it.
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CoRasterDatasetName)
  COM_INTERFACE_ENTRY(IName)
  COM_INTERFACE_ENTRY(IDatasetName)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()
  veskDatasetType Kind() const override { return veskDTRasterDataset; }
};

}  // namespace

// Takes a workspace name that exists already and shares it, so the names of many rasters can refer
// to one workspace name object.
HRESULT MakeRasterDatasetName(IWorkspaceName* workspace, const std::string& name, IDatasetName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<CoRasterDatasetName>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  p->m_name = name;
  p->m_wsName = workspace;
  *out = static_cast<IDatasetName*>(p);
  return S_OK;
}

// Stores the class identifier as text in braces, the form get_WorkspaceFactory tells from a
// program identifier by its first character.
HRESULT MakeFactoryWorkspaceName(const CLSID& factory, const std::string& path, IWorkspaceName** out) {
  if (!out) return E_POINTER;
  CComObject<CoWorkspaceName>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  // The text form of a class identifier takes 39 characters with its terminator, so 64 are enough.
  OLECHAR clsid[64];
  StringFromGUID2(factory, clsid, 64);
  p->m_progId = Utf8(clsid);
  p->m_path = path;
  *out = p;
  return S_OK;
}

// Neither the factory nor the path is checked here. When no object can be made, out is left
// untouched.
HRESULT MakeWorkspaceName(WsKind kind, const std::string& path, IWorkspaceName** out) {
  if (!out) return E_POINTER;
  CComObject<CoWorkspaceName>* p;
  HRESULT hr = NewObject(&p);
  if (FAILED(hr)) return hr;
  p->m_progId = FactoryProgID(kind);
  p->m_path = path;
  *out = p;
  return S_OK;
}

// Makes a new workspace name for each dataset name and does not look whether the dataset exists.
// The out pointer must not be null; it holds null after a failure.
HRESULT MakeDatasetName(WsKind kind, const std::string& path, const std::string& name, veskDatasetType type,
                        const std::string& featureDataset, IDatasetName** out) {
  *out = nullptr;
  CComPtr<IWorkspaceName> wn;
  HRESULT hr = MakeWorkspaceName(kind, path, &wn);
  if (FAILED(hr)) return hr;
  // Generic because each branch below makes an object of another class; the cast brings them back
  // to the one interface that is handed out.
  auto fill = [&](auto* p) {
    p->m_name = name;
    p->m_wsName = wn;
    *out = static_cast<IDatasetName*>(p);
  };
  if (type == veskDTFeatureDataset) {
    CComObject<CoFeatureDatasetName>* p;
    hr = NewObject(&p);
    if (SUCCEEDED(hr)) fill(p);
  } else if (type == veskDTRasterCatalog) {
    CComObject<CoRasterCatalogName>* p;
    hr = NewObject(&p);
    if (SUCCEEDED(hr)) fill(p);
  } else if (type == veskDTFeatureClass) {
    CComObject<CoFeatureClassName>* p;
    hr = NewObject(&p);
    if (SUCCEEDED(hr)) {
      fill(p);
      // The nested call asks for a feature dataset and passes no further one, so it goes one level
      // deep. If it fails, the class name is still returned, just without its feature dataset.
      if (!featureDataset.empty()) {
        CComPtr<IDatasetName> fds;
        if (SUCCEEDED(MakeDatasetName(kind, path, featureDataset, veskDTFeatureDataset, "", &fds))) p->m_fdsName = fds;
      }
    }
  } else {
    // Takes the remaining types, a raster dataset among them; a name that opens as a raster comes
    // from MakeRasterDatasetName.
    CComObject<CoTableName>* p;
    hr = NewObject(&p);
    if (SUCCEEDED(hr)) fill(p);
  }
  return hr;
}

HRESULT MakeWorkspaceFullName(WsKind kind, const std::string& path, IName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IWorkspaceName> wn;
  HRESULT hr = MakeWorkspaceName(kind, path, &wn);
  if (FAILED(hr)) return hr;
  return wn->QueryInterface(IID_IName, reinterpret_cast<void**>(out));
}

HRESULT MakeDatasetFullName(WsKind kind, const std::string& path, const std::string& name, veskDatasetType type,
                            const std::string& featureDataset, IName** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IDatasetName> dn;
  HRESULT hr = MakeDatasetName(kind, path, name, type, featureDataset, &dn);
  if (FAILED(hr)) return hr;
  return dn->QueryInterface(IID_IName, reinterpret_cast<void**>(out));
}

// The raster catalog and raster dataset names are absent on purpose: they borrow the identifiers
// of the feature class and table names, which must go on creating those classes.
void AddNameEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_WorkspaceName, CoWorkspaceName);
  OX_GDB_ENTRY(CLSID_TableName, CoTableName);
  OX_GDB_ENTRY(CLSID_FeatureClassName, CoFeatureClassName);
  OX_GDB_ENTRY(CLSID_FeatureDatasetName, CoFeatureDatasetName);
}

}  // namespace gdb
