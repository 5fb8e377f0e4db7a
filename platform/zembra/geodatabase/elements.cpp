// Catalog data elements: descriptions of tables, feature classes, shapefiles,
// dBASE tables, folders, workspaces and feature datasets by catalog path.
#include "classes.h"
#include "objects.h"

#include <sys/stat.h>

namespace gdb {

namespace {

// Where the dataset a catalog path names is stored: workspace kind, workspace
// path and dataset name.
bool Locate(const std::string& catalogPath, bool fileDataset, WsKind* kind, std::string* wsPath, std::string* name) {
  // Empty parts are kept, so an absolute path starts with one: "/data/a.gdb/roads" splits into "",
  // "data", "a.gdb" and "roads". The joins below get their leading slash back from that empty
  // first part.
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= catalogPath.size()) {
    size_t slash = catalogPath.find('/', start);
    parts.push_back(catalogPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // A bare name without a slash has no workspace to look in. The out parameters are not yet
  // touched at this point.
  if (parts.size() < 2) return false;
  // The test runs before the decrement, so the first part looked at is the one before the last:
  // the last part is always the dataset's name, even when it ends in ".gdb". Going backwards, the
  // innermost workspace wins.
  for (size_t i = parts.size() - 1; i-- > 0;) {
    std::string low = Lower(parts[i]);
    auto ends = [&](const char* e) {
      size_t n = strlen(e);
      // The strict comparison keeps a part that is nothing but the extension, such as a folder
      // called ".gdb", from counting as a workspace.
      return low.size() > n && low.compare(low.size() - n, n, e) == 0;
    };
    bool gdb = ends(".gdb"), pgdb = ends(".mdb") || ends(".gpkg") || ends(".sqlite");
    if (gdb || pgdb) {
      *kind = gdb ? WsKind::FileGDB : WsKind::Personal;
      wsPath->clear();
      // Parts between the workspace and the name are dropped: "/d/a.gdb/Trans/roads" gives
      // workspace "/d/a.gdb" and name "roads", so a feature dataset in the path plays no part in
      // finding the dataset.
      for (size_t k = 0; k <= i; ++k) *wsPath += (k ? "/" : "") + parts[k];
      *name = parts.back();
      return true;
    }
  }
  *kind = WsKind::Shapefile;
  wsPath->clear();
  for (size_t k = 0; k + 1 < parts.size(); ++k) *wsPath += (k ? "/" : "") + parts[k];
  // For "/roads.shp" the only part before the name is the empty one, which joins to an empty
  // string although the root folder is meant.
  if (wsPath->empty()) *wsPath = "/";
  *name = parts.back();
  // A shapefile or dBASE file of a folder is named without its extension,
  // also when a feature-class or table element was made for its path.
  const std::string low = Lower(*name);
  const bool folderFile =
      low.size() > 4 && (low.compare(low.size() - 4, 4, ".shp") == 0 || low.compare(low.size() - 4, 4, ".dbf") == 0);
  // With fileDataset any last extension goes, otherwise just ".shp" and ".dbf" in any case:
  // "a.b.shp" becomes "a.b", while "roads.v2" stays whole for a plain table element. A name whose
  // only dot comes first is kept.
  if (fileDataset || folderFile) {
    size_t dot = name->rfind('.');
    if (dot != std::string::npos && dot > 0) *name = name->substr(0, dot);
  }
  return true;
}

// The workspace Locate found; a file that is no workspace kind of its own
// may be a connection file, whose database holds the dataset.
HRESULT OpenLocated(WsKind kind, const std::string& ws, IWorkspace** w) {
  // Only the folder fallback of Locate can turn out to be a regular file. When stat fails, the
  // path still goes to GetWorkspace, whose result then tells the caller what happened.
  struct stat st;
  if (kind == WsKind::Shapefile && ::stat(ws.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    return OpenConnectionFile(ws, w);
  return GetWorkspace(kind, ws, false, w);
}

// Holds the state and the method bodies of all the data elements below. It inherits every element
// interface, but a caller reaches just those in the COM map of the derived class. Self supplies
// TypeText and may hide FileBased and HoldsData; these are static, not virtual, so code here must
// call them through Self:: or it gets the defaults.
template <class Self, const CLSID* Clsid>
class ATL_NO_VTABLE DEImpl : public CComObjectRootEx<CComSingleThreadModel>,
                             public CComCoClass<Self, Clsid>,
                             public IDataElement,
                             public IDEDataset,
                             public IDEGeoDataset,
                             public IDETable,
                             public IDEFeatureClass,
                             public IDEFeatureDataset,
                             public IDEWorkspace,
                             public IDEFolder,
                             public IDEShapeFile,
                             public IDEDbaseTable,
                             public IDERasterDataset,
                             public IDERasterCatalog,
                             public IMetadata,
                             public IClone,
                             public ISupportErrorInfo {
 public:
  // Answers yes for whatever interface is asked about, without looking at the IID.
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IDataElement
  STDMETHOD(get_CatalogPath)(BSTR* v) override { return OutText(v, m_path); }
  STDMETHOD(put_CatalogPath)(BSTR v) override {
    m_path = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_Name)(BSTR* v) override { return OutText(v, m_name); }
  STDMETHOD(put_Name)(BSTR v) override {
    m_name = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_Type)(BSTR* v) override { return OutText(v, Self::TypeText()); }
  // For a file-based element "roads.shp" gives "roads". For others a dot is part of the name and
  // stays.
  STDMETHOD(get_BaseName)(BSTR* v) override {
    std::string n = m_name;
    size_t dot = n.rfind('.');
    if (Self::FileBased() && dot != std::string::npos && dot > 0) n = n.substr(0, dot);
    return OutText(v, n);
  }
  // The extension comes without its dot, "shp" for "roads.shp", and is empty for elements that are
  // not file-based. The dot test matches get_BaseName, so the two split a name at the same place.
  STDMETHOD(get_Extension)(BSTR* v) override {
    size_t dot = m_name.rfind('.');
    return OutText(v,
                   Self::FileBased() && dot != std::string::npos && dot > 0 ? m_name.substr(dot + 1) : std::string());
  }
  // The part before the last slash: "/data/roads.shp" gives "/data". A file in the root gives "/"
  // rather than an empty text, which is kept for a path with no slash.
  STDMETHOD(get_FilePath)(BSTR* v) override {
    size_t slash = m_path.find_last_of('/');
    return OutText(
        v, slash == std::string::npos ? std::string() : (slash == 0 ? std::string("/") : m_path.substr(0, slash)));
  }
  STDMETHOD(get_FileName)(BSTR* v) override { return get_BaseName(v); }
  STDMETHOD(get_Children)(IArray** v) override { return OutCopy(v, m_children); }
  // An empty array still marks the element as expanded, which tells "looked and found no children"
  // from "not looked"; null takes the mark away.
  STDMETHOD(put_Children)(IArray* v) override {
    m_children = v;
    m_expanded = v != nullptr;
    return S_OK;
  }
  STDMETHOD(get_ChildrenExpanded)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_expanded)); }
  // There is no flag of its own for this: having fields stands for having the full properties, so
  // put_Fields changes the answer too.
  STDMETHOD(get_FullPropsRetrieved)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_fields != nullptr)); }
  STDMETHOD(get_MetadataRetrieved)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_metadata != nullptr)); }
  // Metadata is read from the dataset on first request. When nothing can be loaded the call still
  // succeeds and hands out null, and the next call tries again. The caller gets the held object
  // itself with a reference added, not a copy.
  STDMETHOD(get_Metadata)(IPropertySet** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (!m_metadata) LoadMetadata();
    return m_metadata.CopyTo(v);
  }
  // The element takes v before anything is written, so it holds v whatever happens below. Null
  // clears only the element: the stored document stays, and the next get_Metadata reads it again.
  STDMETHOD(put_Metadata)(IPropertySet* v) override {
    m_metadata = v;
    if (!v) return S_OK;
    // An element that describes an existing dataset writes through to it.
    WsKind kind;
    std::string ws, name;
    // Elements without data of their own, and paths that name no dataset, just keep the metadata
    // in memory.
    if (!Self::HoldsData() || !Locate(m_path, Self::FileBased(), &kind, &ws, &name)) return S_OK;
    CComPtr<IWorkspace> w;
    {
      // The guard lives only for this block, so the layer lookup and the write below run without
      // it.
      QuietGdal quiet;
      // An element may describe a dataset that does not exist yet, so a workspace that won't open,
      // like a missing layer below, is no error. Once the layer is found, failures are returned to
      // the caller.
      if (FAILED(OpenLocated(kind, ws, &w))) return S_OK;
    }
    auto store = StoreOf(w);
    if (!store || !store->Layer(name)) return S_OK;
    std::string xml;
    HRESULT hr = XmlOfPropertySet(v, &xml);
    if (FAILED(hr)) return hr;
    return store->PutDoc(name, xml);
  }

  // IDEDataset
  STDMETHOD(get_DatasetType)(veskDatasetType* v) override { return OutValue(v, m_dsType); }
  STDMETHOD(put_DatasetType)(veskDatasetType v) override {
    m_dsType = v;
    return S_OK;
  }
  // IDEGeoDataset
  STDMETHOD(get_Extent)(IEnvelope** v) override { return OutCopy(v, m_extent); }
  STDMETHOD(putref_Extent)(IEnvelope* v) override {
    m_extent = v;
    return S_OK;
  }
  STDMETHOD(get_SpatialReference)(ISpatialReference** v) override { return OutCopy(v, m_sr); }
  STDMETHOD(putref_SpatialReference)(ISpatialReference* v) override {
    m_sr = v;
    return S_OK;
  }
  // IDETable
  STDMETHOD(get_HasOID)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_hasOid)); }
  STDMETHOD(put_HasOID)(VARIANT_BOOL v) override {
    m_hasOid = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(get_OIDFieldName)(BSTR* v) override { return OutText(v, m_oidName); }
  STDMETHOD(put_OIDFieldName)(BSTR v) override {
    m_oidName = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** v) override { return OutCopy(v, m_fields); }
  STDMETHOD(put_Fields)(IFields* v) override {
    m_fields = v;
    return S_OK;
  }
  STDMETHOD(get_CLSID)(IUID** v) override { return OutCopy(v, m_clsid); }
  STDMETHOD(put_CLSID)(IUID* v) override {
    m_clsid = v;
    return S_OK;
  }
  STDMETHOD(get_EXTCLSID)(IUID** v) override { return OutCopy(v, m_extclsid); }
  STDMETHOD(put_EXTCLSID)(IUID* v) override {
    m_extclsid = v;
    return S_OK;
  }
  // IDEFeatureClass
  STDMETHOD(get_FeatureType)(veskFeatureType* v) override { return OutValue(v, m_featureType); }
  STDMETHOD(put_FeatureType)(veskFeatureType v) override {
    m_featureType = v;
    return S_OK;
  }
  STDMETHOD(get_ShapeType)(veskGeometryType* v) override { return OutValue(v, m_shapeType); }
  STDMETHOD(put_ShapeType)(veskGeometryType v) override {
    m_shapeType = v;
    return S_OK;
  }
  STDMETHOD(get_ShapeFieldName)(BSTR* v) override { return OutText(v, m_shapeField); }
  STDMETHOD(put_ShapeFieldName)(BSTR v) override {
    m_shapeField = Utf8(v);
    return S_OK;
  }
  // IDEWorkspace
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* v) override { return OutValue(v, m_wsType); }
  STDMETHOD(put_WorkspaceType)(veskWorkspaceType v) override {
    m_wsType = v;
    return S_OK;
  }
  STDMETHOD(get_WorkspaceFactoryProgID)(BSTR* v) override { return OutText(v, m_progId); }
  STDMETHOD(put_WorkspaceFactoryProgID)(BSTR v) override {
    m_progId = Utf8(v);
    return S_OK;
  }
  STDMETHOD(get_ConnectionProperties)(IPropertySet** v) override { return OutCopy(v, m_props); }
  STDMETHOD(put_ConnectionProperties)(IPropertySet* v) override {
    m_props = v;
    return S_OK;
  }

  // IClone
  STDMETHOD(Clone)(IClone** out) override {
    // The clone first shares every object with this element through CopyFrom; then its fields are
    // replaced by a copy, so that editing the clone's field collection does not change this one's.
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<Self>* p;
    HRESULT hr = NewObject(&p);
    if (FAILED(hr)) return hr;
    p->CopyFrom(*this);
    if (m_fields) {
      CComQIPtr<IClone> c(m_fields);
      CComPtr<IClone> copy;
      // CopyFrom has filled this pointer with the shared fields, and taking the address of a
      // CComPtr requires it to be empty. If the fields cannot be cloned, the clone is left without
      // any and get_FullPropsRetrieved says false for it.
      p->m_fields.Release();
      if (c && SUCCEEDED(c->Clone(&copy))) copy.QueryInterface(&p->m_fields);
    }
    *out = static_cast<IClone*>(p);
    return S_OK;
  }
  // Takes over the catalog path and the name only; all other state here stays. A source that is
  // null or no data element changes nothing and gives S_FALSE, which still passes a SUCCEEDED
  // test.
  STDMETHOD(Assign)(IClone* src) override {
    CComQIPtr<IDataElement> d(src);
    if (!d) return S_FALSE;
    CComBSTR p, n;
    d->get_CatalogPath(&p);
    d->get_Name(&n);
    m_path = Utf8(p.m_str);
    m_name = Utf8(n.m_str);
    return S_OK;
  }
  // Two elements are equal when path, name and type text match exactly, case included; fields,
  // extent and metadata do not count. The other element is read through IDataElement, as it may be
  // of another class. Null or a foreign object is unequal, not an error.
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    CComQIPtr<IDataElement> d(other);
    *eq = VARIANT_FALSE;
    if (!d) return S_OK;
    CComBSTR p, n, t;
    d->get_CatalogPath(&p);
    d->get_Name(&n);
    d->get_Type(&t);
    *eq = VB(Utf8(p.m_str) == m_path && Utf8(n.m_str) == m_name && Utf8(t.m_str) == Self::TypeText());
    return S_OK;
  }
  // Identity is the same object. The cast matters: with this many base interfaces the IClone part
  // has an address of its own, and that is what the caller passes.
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* eq) override {
    if (!eq) return E_POINTER;
    *eq = VB(other == static_cast<IClone*>(this));
    return S_OK;
  }

  // COM members are copied as pointers, so both elements then share the objects behind them. A
  // member added to this class must be added here as well, or clones lose it.
  void CopyFrom(const DEImpl& o) {
    m_path = o.m_path;
    m_name = o.m_name;
    m_children = o.m_children;
    m_expanded = o.m_expanded;
    m_metadata = o.m_metadata;
    m_dsType = o.m_dsType;
    m_extent = o.m_extent;
    m_sr = o.m_sr;
    m_hasOid = o.m_hasOid;
    m_oidName = o.m_oidName;
    m_fields = o.m_fields;
    m_clsid = o.m_clsid;
    m_extclsid = o.m_extclsid;
    m_featureType = o.m_featureType;
    m_shapeType = o.m_shapeType;
    m_shapeField = o.m_shapeField;
    m_wsType = o.m_wsType;
    m_progId = o.m_progId;
    m_props = o.m_props;
  }

  // Defaults for elements stored inside a geodatabase. FileBased decides whether a dot in the name
  // starts an extension; HoldsData decides whether metadata is read from and written to a dataset
  // at the path.
  static bool FileBased() { return false; }
  static bool HoldsData() { return true; }

  std::string m_path, m_name;
  CComPtr<IArray> m_children;
  bool m_expanded = false;
  CComPtr<IPropertySet> m_metadata;
  // The defaults from here on describe a plain table without an object ID; the constructors of the
  // derived classes set what differs.
  veskDatasetType m_dsType = veskDTTable;
  CComPtr<IEnvelope> m_extent;
  CComPtr<ISpatialReference> m_sr;
  bool m_hasOid = false;
  std::string m_oidName;
  CComPtr<IFields> m_fields;
  CComPtr<IUID> m_clsid, m_extclsid;
  veskFeatureType m_featureType = veskFTSimple;
  veskGeometryType m_shapeType = veskGeometryNull;
  std::string m_shapeField;
  veskWorkspaceType m_wsType = veskFileSystemWorkspace;
  std::string m_progId;
  CComPtr<IPropertySet> m_props;

 protected:
  // Every step that fails just returns and leaves m_metadata null, which get_Metadata passes on as
  // null. It must be called only while m_metadata is null, since its address is handed out at the
  // end.
  void LoadMetadata() {
    WsKind kind;
    std::string ws, name;
    if (!Self::HoldsData() || !Locate(m_path, Self::FileBased(), &kind, &ws, &name)) return;
    CComPtr<IWorkspace> w;
    // Unlike in put_Metadata, the guard stays until the function returns, so it covers the reading
    // of the document too.
    QuietGdal quiet;
    if (FAILED(OpenLocated(kind, ws, &w))) return;
    auto store = StoreOf(w);
    if (!store || !store->Layer(name)) return;
    NewXmlPropertySet(store->GetDoc(name), &m_metadata);
  }
};

// The entries every element shares. Each base interface brings its own IUnknown, so the cast has
// to name one path, here IDataElement; answering with the same pointer each time is what COM
// identity rests on. ATL also needs a plain offset entry like this one first in the map, so the
// macro goes before a class's own entries.
#define OX_DE_COMMON(Cls)                      \
  COM_INTERFACE_ENTRY2(IUnknown, IDataElement) \
  COM_INTERFACE_ENTRY(IDataElement)            \
  COM_INTERFACE_ENTRY(IClone)                  \
  COM_INTERFACE_ENTRY(ISupportErrorInfo)

// Not file-based, so a dot in the table's name is kept. No object ID is assumed until put_HasOID
// says so.
class ATL_NO_VTABLE CoDETable : public DEImpl<CoDETable, &CLSID_DETable> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DETABLE)
  BEGIN_COM_MAP(CoDETable)
  OX_DE_COMMON(CoDETable)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDETable)
  COM_INTERFACE_ENTRY(IMetadata)
  END_COM_MAP()
  CoDETable() { m_dsType = veskDTTable; }
  static const char* TypeText() { return "Table"; }
};

// File-based: "parcels.dbf" is looked up as table "parcels" in its folder. A new element already
// reports an object ID column, "OID", before any fields are set.
class ATL_NO_VTABLE CoDEDbaseTable : public DEImpl<CoDEDbaseTable, &CLSID_DEDbaseTable> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEDBASETABLE)
  BEGIN_COM_MAP(CoDEDbaseTable)
  OX_DE_COMMON(CoDEDbaseTable)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDETable)
  COM_INTERFACE_ENTRY(IDEDbaseTable)
  COM_INTERFACE_ENTRY(IMetadata)
  END_COM_MAP()
  CoDEDbaseTable() {
    m_dsType = veskDTTable;
    m_hasOid = true;
    m_oidName = "OID";
  }
  static const char* TypeText() { return "DbaseTable"; }
  static bool FileBased() { return true; }
};

// Starts without a shape field name or geometry type; whoever fills the element has to set them,
// whereas the shapefile element below presets its field names.
class ATL_NO_VTABLE CoDEFeatureClass : public DEImpl<CoDEFeatureClass, &CLSID_DEFeatureClass> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEFEATURECLASS)
  BEGIN_COM_MAP(CoDEFeatureClass)
  OX_DE_COMMON(CoDEFeatureClass)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEGeoDataset)
  COM_INTERFACE_ENTRY(IDETable)
  COM_INTERFACE_ENTRY(IDEFeatureClass)
  COM_INTERFACE_ENTRY(IMetadata)
  END_COM_MAP()
  CoDEFeatureClass() { m_dsType = veskDTFeatureClass; }
  static const char* TypeText() { return "FeatureClass"; }
};

// Offers the feature class interfaces plus its own, so code written for feature classes can use
// it. The object ID is called "FID" here, not "OID" as for a dBASE table.
class ATL_NO_VTABLE CoDEShapeFile : public DEImpl<CoDEShapeFile, &CLSID_DEShapeFile> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DESHAPEFILE)
  BEGIN_COM_MAP(CoDEShapeFile)
  OX_DE_COMMON(CoDEShapeFile)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEGeoDataset)
  COM_INTERFACE_ENTRY(IDETable)
  COM_INTERFACE_ENTRY(IDEFeatureClass)
  COM_INTERFACE_ENTRY(IDEShapeFile)
  COM_INTERFACE_ENTRY(IMetadata)
  END_COM_MAP()
  CoDEShapeFile() {
    m_dsType = veskDTFeatureClass;
    m_hasOid = true;
    m_oidName = "FID";
    m_shapeField = "Shape";
  }
  static const char* TypeText() { return "ShapeFile"; }
  static bool FileBased() { return true; }
};

// Its COM map has no IDEDataset, so asking for that interface fails although m_dsType is set.
// HoldsData is false, so metadata put here is never written to a dataset.
class ATL_NO_VTABLE CoDEFolder : public DEImpl<CoDEFolder, &CLSID_DEFolder> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEFOLDER)
  BEGIN_COM_MAP(CoDEFolder)
  OX_DE_COMMON(CoDEFolder)
  COM_INTERFACE_ENTRY(IDEFolder)
  END_COM_MAP()
  CoDEFolder() { m_dsType = veskDTContainer; }
  static const char* TypeText() { return "Folder"; }
  static bool HoldsData() { return false; }
};

// HoldsData has to be false: Locate never takes the last part as the workspace, so "/data/a.gdb"
// would be searched for as a dataset "a.gdb" in the folder "/data".
class ATL_NO_VTABLE CoDEWorkspace : public DEImpl<CoDEWorkspace, &CLSID_DEWorkspace> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEWORKSPACE)
  BEGIN_COM_MAP(CoDEWorkspace)
  OX_DE_COMMON(CoDEWorkspace)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEWorkspace)
  END_COM_MAP()
  CoDEWorkspace() { m_dsType = veskDTContainer; }
  static const char* TypeText() { return "Workspace"; }
  static bool HoldsData() { return false; }
};

// HoldsData is false because the path of a feature dataset reads like that of a layer:
// "/d/a.gdb/Trans" would be looked up as the layer "Trans".
class ATL_NO_VTABLE CoDEFeatureDataset : public DEImpl<CoDEFeatureDataset, &CLSID_DEFeatureDataset> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEFEATUREDATASET)
  BEGIN_COM_MAP(CoDEFeatureDataset)
  OX_DE_COMMON(CoDEFeatureDataset)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEGeoDataset)
  COM_INTERFACE_ENTRY(IDEFeatureDataset)
  END_COM_MAP()
  CoDEFeatureDataset() { m_dsType = veskDTFeatureDataset; }
  static const char* TypeText() { return "FeatureDataset"; }
  static bool HoldsData() { return false; }
};

// The two switches work apart here: the name splits like a file's, "dem.tif" into "dem" and "tif",
// but no layer is opened for its metadata.
class ATL_NO_VTABLE CoDERasterDataset : public DEImpl<CoDERasterDataset, &CLSID_DERasterDataset> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DERASTERDATASET)
  BEGIN_COM_MAP(CoDERasterDataset)
  OX_DE_COMMON(CoDERasterDataset)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEGeoDataset)
  COM_INTERFACE_ENTRY(IDERasterDataset)
  END_COM_MAP()
  CoDERasterDataset() { m_dsType = veskDTRasterDataset; }
  static const char* TypeText() { return "RasterDataset"; }
  static bool FileBased() { return true; }
  static bool HoldsData() { return false; }
};

// Keeps the default HoldsData, so its metadata is looked up by layer name in the workspace, the
// way a feature class's is.
class ATL_NO_VTABLE CoDERasterCatalog : public DEImpl<CoDERasterCatalog, &CLSID_DERasterCatalog> {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DERASTERCATALOG)
  BEGIN_COM_MAP(CoDERasterCatalog)
  OX_DE_COMMON(CoDERasterCatalog)
  COM_INTERFACE_ENTRY(IDEDataset)
  COM_INTERFACE_ENTRY(IDEGeoDataset)
  COM_INTERFACE_ENTRY(IDETable)
  COM_INTERFACE_ENTRY(IDEFeatureClass)
  COM_INTERFACE_ENTRY(IDERasterCatalog)
  END_COM_MAP()
  CoDERasterCatalog() { m_dsType = veskDTRasterCatalog; }
  static const char* TypeText() { return "RasterCatalog"; }
};

// Stands apart from DEImpl, as it describes no dataset: it only carries a caller's choices on how
// much to retrieve. By default nothing is expanded and neither full properties nor metadata are
// asked for.
class ATL_NO_VTABLE CoDEBrowseOptions : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<CoDEBrowseOptions, &CLSID_DEBrowseOptions>,
                                        public IDEBrowseOptions {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_DEBROWSEOPTIONS)
  BEGIN_COM_MAP(CoDEBrowseOptions)
  COM_INTERFACE_ENTRY(IDEBrowseOptions)
  END_COM_MAP()
  STDMETHOD(get_ExpandType)(veskDEExpandType* v) override { return OutValue(v, m_expand); }
  STDMETHOD(put_ExpandType)(veskDEExpandType v) override {
    // A COM caller can pass any number for the enum. The check relies on the None value being the
    // lowest and Descendants the highest; a refused value leaves the earlier setting in place.
    if (v < veskDEExpandNone || v > veskDEExpandDescendants)
      return Fail(E_INVALIDARG, "Browse options: unknown expand type", IID_IDEBrowseOptions, CLSID_DEBrowseOptions);
    m_expand = v;
    return S_OK;
  }
  STDMETHOD(get_RetrieveFullProperties)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_full)); }
  STDMETHOD(put_RetrieveFullProperties)(VARIANT_BOOL v) override {
    m_full = IsTrue(v);
    return S_OK;
  }
  STDMETHOD(get_RetrieveMetadata)(VARIANT_BOOL* v) override { return OutValue(v, VB(m_metadata)); }
  STDMETHOD(put_RetrieveMetadata)(VARIANT_BOOL v) override {
    m_metadata = IsTrue(v);
    return S_OK;
  }
  veskDEExpandType m_expand = veskDEExpandNone;
  bool m_full = false;
  bool m_metadata = false;
};

}  // namespace

// The classes above sit in an unnamed namespace, so other source files cannot name them, and this
// function is how they get into the object map. A new element class needs its line here as well as
// its COM map.
void AddElementEntries(std::vector<_ATL_OBJMAP_ENTRY>& map) {
  OX_GDB_ENTRY(CLSID_DETable, CoDETable);
  OX_GDB_ENTRY(CLSID_DEFeatureClass, CoDEFeatureClass);
  OX_GDB_ENTRY(CLSID_DEShapeFile, CoDEShapeFile);
  OX_GDB_ENTRY(CLSID_DEDbaseTable, CoDEDbaseTable);
  OX_GDB_ENTRY(CLSID_DEFolder, CoDEFolder);
  OX_GDB_ENTRY(CLSID_DEWorkspace, CoDEWorkspace);
  OX_GDB_ENTRY(CLSID_DEFeatureDataset, CoDEFeatureDataset);
  OX_GDB_ENTRY(CLSID_DERasterDataset, CoDERasterDataset);
  OX_GDB_ENTRY(CLSID_DERasterCatalog, CoDERasterCatalog);
  OX_GDB_ENTRY(CLSID_DEBrowseOptions, CoDEBrowseOptions);
}

}  // namespace gdb
