// Tables and feature classes: the class object of a stored table (ITable,
// IFeatureClass, IDataset, IGeoDataset, schema locks and schema edits), its
// class extension, and the opening of a class by name. The object holds a
// shared schema lock on its class while it lives; a class is renamed or
// deleted only while no other object uses it.
#include "tableinternal.h"

#include "postgresrows.h"

#include <type_traits>

namespace gdb {

namespace {

// Schema lock descriptions.
class ATL_NO_VTABLE CoSchemaLockInfo : public CComObjectRootEx<CComSingleThreadModel>, public ISchemaLockInfo {
 public:
  BEGIN_COM_MAP(CoSchemaLockInfo)
  COM_INTERFACE_ENTRY(ISchemaLockInfo)
  END_COM_MAP()
  STDMETHOD(get_SchemaLockType)(veskSchemaLock* t) override { return OutValue(t, m_type); }
  STDMETHOD(get_TableName)(BSTR* n) override { return OutText(n, m_table); }
  STDMETHOD(get_UserName)(BSTR* n) override { return OutText(n, m_user); }
  veskSchemaLock m_type = veskSharedSchemaLock;
  std::string m_table, m_user;
};

using CoEnumSchemaLockInfo = CoEnumOf<IEnumSchemaLockInfo, ISchemaLockInfo>;

// Class extensions see their class through a helper that the class outlives.
class ATL_NO_VTABLE CoClassHelper : public CComObjectRootEx<CComSingleThreadModel>, public IClassHelper {
 public:
  BEGIN_COM_MAP(CoClassHelper)
  COM_INTERFACE_ENTRY(IClassHelper)
  END_COM_MAP()
  STDMETHOD(get_Class)(IClass** c) override {
    if (!c) return E_POINTER;
    *c = m_class;
    if (m_class) m_class->AddRef();
    return m_class ? S_OK : E_FAIL;
  }
  IClass* m_class = nullptr;
};

// ---------------------------------------------------------------------------
// Tables and feature classes.
class ATL_NO_VTABLE CoTable : public CComObjectRootEx<CComSingleThreadModel>,
                              public ITable,
                              public IFeatureClass,
                              public IDataset,
                              public IGeoDataset,
                              public ISchemaLock,
                              public IClassSchemaEdit,
                              public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoTable)
  COM_INTERFACE_ENTRY2(IUnknown, ITable)
  COM_INTERFACE_ENTRY(ITable)
  COM_INTERFACE_ENTRY2(IClass, ITable)
  COM_INTERFACE_ENTRY_FUNC(IID_IObjectClass, 0, QIObjectClass)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureClass, 0, QIFeatureClass)
  COM_INTERFACE_ENTRY(IDataset)
  COM_INTERFACE_ENTRY_FUNC(IID_IGeoDataset, 0, QIGeoDataset)
  COM_INTERFACE_ENTRY(ISchemaLock)
  COM_INTERFACE_ENTRY(IClassSchemaEdit)
  COM_INTERFACE_ENTRY_FUNC(IID_IRasterCatalog, 0, QIRasterCatalog)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static HRESULT WINAPI QIRasterCatalog(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    return CatalogTearOff(static_cast<ITable*>(self), self->m_core->store, self->m_core->schema.name, ppv);
  }

  static HRESULT WINAPI QIObjectClass(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    *ppv = static_cast<IObjectClass*>(static_cast<IFeatureClass*>(self));
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIFeatureClass(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeatureClass*>(self);
    self->AddRef();
    return S_OK;
  }
  static HRESULT WINAPI QIGeoDataset(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoTable* self = static_cast<CoTable*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IGeoDataset*>(self);
    self->AddRef();
    return S_OK;
  }

  HRESULT Open(const CorePtr& core) {
    m_core = core;
    HRESULT hr = LockTake(core->lockKey, this, veskSharedSchemaLock, core->schema.name);
    if (FAILED(hr)) return hr;
    m_locked = true;
    StartExtension();
    return S_OK;
  }
  void FinalRelease() {
    StopExtension();
    if (m_locked) LockDrop(m_core->lockKey, this);
  }

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  // IClass
  STDMETHOD(FindField)(BSTR name, LONG* i) override {
    if (!i) return E_POINTER;
    *i = m_core->schema.FindField(Utf8(name));
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** f) override { return OutCopy(f, m_core->fields); }
  STDMETHOD(get_Indexes)(IIndexes** i) override {
    if (!i) return E_POINTER;
    *i = nullptr;
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(AddField)(IField* field) override { return AddClassField(*m_core, this, field); }
  STDMETHOD(DeleteField)(IField* field) override { return DeleteClassField(*m_core, this, field); }
  STDMETHOD(AddIndex)(IIndex*) override {
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(DeleteIndex)(IIndex*) override {
    return Fail(E_NOTIMPL, m_core->What() + ": attribute indexes are kept by the store itself", IID_IClass);
  }
  STDMETHOD(get_HasOID)(VARIANT_BOOL* b) override { return OutValue(b, VB(m_core->schema.oidIndex >= 0)); }
  STDMETHOD(get_OIDFieldName)(BSTR* n) override { return OutText(n, FieldNameAt(m_core->schema.oidIndex)); }
  STDMETHOD(get_CLSID)(IUID** u) override {
    if (!u) return E_POINTER;
    return UidObject(m_core->schema.clsid, u) == S_FALSE ? S_OK : S_OK;
  }
  STDMETHOD(get_EXTCLSID)(IUID** u) override {
    if (!u) return E_POINTER;
    HRESULT hr = UidObject(m_core->schema.extclsid, u);
    return FAILED(hr) ? hr : S_OK;
  }
  STDMETHOD(get_Extension)(IUnknown** e) override { return OutCopy(e, m_extension); }
  STDMETHOD(get_ExtensionProperties)(IPropertySet** p) override {
    if (!p) return E_POINTER;
    *p = nullptr;
    if (m_core->schema.extclsid.empty()) return S_OK;
    return PropsFromXml(m_core->schema.extProps, p);
  }

  // ITable
  STDMETHOD(CreateRow)(IRow** row) override { return CreateStoredAs(row); }
  STDMETHOD(GetRow)(LONG oid, IRow** row) override { return FetchAs(oid, row); }
  STDMETHOD(GetRows)(VARIANT oids, VARIANT_BOOL recycling, ICursor** c) override {
    return CursorOfIds(oids, recycling, IID_ICursor, reinterpret_cast<void**>(c));
  }
  STDMETHOD(CreateRowBuffer)(IRowBuffer** b) override { return NewBufferAs(b); }
  STDMETHOD(UpdateSearchedRows)(IQueryFilter* filter, IRowBuffer* buffer) override {
    if (!buffer) return E_POINTER;
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, buffer, &tmp, &data);
    if (FAILED(hr)) return hr;
    QueryResult r;
    hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    if (FAILED(hr = m_core->store->KeepFreedSpaceUnused(&layer))) return hr;
    m_core->store->RowsMoved(layer);
    m_core->store->Begin();
    m_core->store->Wrote(m_core->schema.name);
    if (data->shapeDirty) m_core->store->ShapesChanged(layer);
    for (GIntBig fid : r.fids) {
      QuietGdal quiet;
      FeaturePtr owned{OGR_L_GetFeature(layer, fid)};
      OGRFeatureH f = owned.get();
      if (!f) continue;
      CutsDropped();
      for (size_t i = 0; i < m_core->schema.fields.size(); ++i) {
        const FieldSpec& fieldSpec = m_core->schema.fields[i];
        if (!data->dirty[i] || fieldSpec.ogrIndex < 0) continue;
        hr = WriteValue(f, fieldSpec, data->values[i], m_core->schema.name, fid);
        if (FAILED(hr)) break;
      }
      if (SUCCEEDED(hr) && data->shapeDirty && m_core->schema.featureClass) {
        OGRGeometryH g = nullptr;
        hr = ShapeToOgr(*m_core, data->shape, &g);
        if (SUCCEEDED(hr)) OGR_F_SetGeometryDirectly(f, g);
      }
      if (SUCCEEDED(hr)) hr = m_core->store->RoomForRow(layer, StoredSize(f));
      if (SUCCEEDED(hr) && OGR_L_SetFeature(layer, f) != OGRERR_NONE)
        hr = Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": row " + std::to_string(fid) + " cannot be stored: " + GdalError());
      if (SUCCEEDED(hr)) hr = KeepDoublesExact(*m_core->store, layer, f, m_core->What());
      if (SUCCEEDED(hr)) CutsStored(fid + 1);
      owned.reset();
      if (FAILED(hr)) {
        m_core->store->Rollback();
        return hr;
      }
    }
    return m_core->store->Commit();
  }
  STDMETHOD(DeleteSearchedRows)(IQueryFilter* filter) override {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only");
    QueryResult r;
    HRESULT hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    m_core->store->Begin();
    for (GIntBig fid : r.fids) {
      hr = DeleteRowById(*m_core, fid);
      if (FAILED(hr)) {
        m_core->store->Rollback();
        return hr;
      }
    }
    return m_core->store->Commit();
  }
  STDMETHOD(RowCount)(IQueryFilter* filter, LONG* n) override {
    if (!n) return E_POINTER;
    *n = 0;
    QueryResult r;
    HRESULT hr = Query(filter, &r);
    if (FAILED(hr)) return hr;
    *n = LONG(r.distinct ? r.rows.size() : r.fids.size());
    return S_OK;
  }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Search, filter, recycling, nullptr, false, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, ICursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Update, filter, recycling, nullptr, false, IID_ICursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Insert)(VARIANT_BOOL buffering, ICursor** c) override {
    if (!c) return E_POINTER;
    *c = nullptr;
    return MakeInsertCursor(m_core, this, buffering, IID_ICursor, reinterpret_cast<void**>(c));
  }
  STDMETHOD(Select)
  (IQueryFilter* filter, veskSelectionType, veskSelectionOption option, IWorkspace*, ISelectionSet** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::set<LONG> ids;
    HRESULT hr = SelectIds(*m_core, filter, option, nullptr, &ids);
    if (FAILED(hr)) return hr;
    return MakeSelectionSet(m_core, this, ids, out);
  }

  // IObjectClass
  STDMETHOD(get_ObjectClassID)(LONG* id) override { return OutValue(id, -1); }
  STDMETHOD(get_AliasName)(BSTR* n) override {
    return OutText(n, m_core->schema.alias.empty() ? m_core->schema.name : m_core->schema.alias);
  }

  // IFeatureClass
  STDMETHOD(get_ShapeType)(veskGeometryType* t) override { return OutValue(t, m_core->schema.geom.type); }
  STDMETHOD(get_FeatureType)(veskFeatureType* t) override { return OutValue(t, m_core->schema.featureType); }
  STDMETHOD(get_ShapeFieldName)(BSTR* n) override { return OutText(n, FieldNameAt(m_core->schema.shapeIndex)); }
  STDMETHOD(get_AreaField)(IField** f) override { return OutValue(f, nullptr); }
  STDMETHOD(get_LengthField)(IField** f) override { return OutValue(f, nullptr); }
  STDMETHOD(get_FeatureDataset)(IFeatureDataset** fds) override {
    if (!fds) return E_POINTER;
    *fds = nullptr;
    if (m_core->schema.featureDataset.empty()) return S_OK;
    return OpenFeatureDatasetObject(m_core->store, m_core->workspace, m_core->schema.featureDataset, fds);
  }
  STDMETHOD(get_FeatureClassID)(LONG* id) override { return get_ObjectClassID(id); }
  STDMETHOD(CreateFeature)(IFeature** f) override { return CreateStoredAs(f); }
  STDMETHOD(GetFeature)(LONG oid, IFeature** f) override { return FetchAs(oid, f); }
  STDMETHOD(GetFeatures)(VARIANT oids, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    return CursorOfIds(oids, recycling, IID_IFeatureCursor, reinterpret_cast<void**>(c));
  }
  STDMETHOD(CreateFeatureBuffer)(IFeatureBuffer** b) override { return NewBufferAs(b); }
  STDMETHOD(FeatureCount)(IQueryFilter* filter, LONG* n) override { return RowCount(filter, n); }
  STDMETHOD(Search)(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Search, filter, recycling, nullptr, false, IID_IFeatureCursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Update)(IQueryFilter* filter, VARIANT_BOOL recycling, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    return MakeCursor(m_core, this, CursorMode::Update, filter, recycling, nullptr, false, IID_IFeatureCursor,
                      reinterpret_cast<void**>(c));
  }
  STDMETHOD(Insert)(VARIANT_BOOL buffering, IFeatureCursor** c) override {
    if (!c) return E_POINTER;
    *c = nullptr;
    return MakeInsertCursor(m_core, this, buffering, IID_IFeatureCursor, reinterpret_cast<void**>(c));
  }

  // IDataset
  STDMETHOD(get_Name)(BSTR* n) override { return OutText(n, m_core->schema.name); }
  STDMETHOD(get_FullName)(IName** n) override {
    // A raster catalog's name answers for its raster field too.
    const veskDatasetType type = m_core->schema.featureType == veskFTRasterCatalogItem ? veskDTRasterCatalog : Type();
    return MakeDatasetFullName(m_core->store->kind(), m_core->store->path(), m_core->schema.name, type,
                               m_core->schema.featureDataset, n);
  }
  STDMETHOD(get_BrowseName)(BSTR* n) override { return get_Name(n); }
  STDMETHOD(put_BrowseName)(BSTR) override { return S_OK; }
  STDMETHOD(get_Type)(veskDatasetType* t) override { return OutValue(t, Type()); }
  STDMETHOD(get_Category)(BSTR* c) override { return OutText(c, CategoryOf(m_core->store->kind(), Type())); }
  STDMETHOD(get_Subsets)(IEnumDataset** e) override {
    if (!e) return E_POINTER;
    return MakeEnumDataset({}, e);
  }
  STDMETHOD(get_Workspace)(IWorkspace** w) override { return OutCopy(w, m_core->workspace); }
  STDMETHOD(get_PropertySet)(IPropertySet** p) override { return OutValue(p, nullptr); }
  STDMETHOD(CanCopy)(VARIANT_BOOL* b) override { return OutValue(b, VARIANT_FALSE); }
  STDMETHOD(Copy)(BSTR, IWorkspace*, IDataset** d) override {
    if (d) *d = nullptr;
    return Fail(E_NOTIMPL, m_core->What() + ": datasets are not copied by the stand-in", IID_IDataset);
  }
  STDMETHOD(CanDelete)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    *b = VB(!m_core->store->readOnly() && !LockedByOthers(m_core->lockKey, this));
    return S_OK;
  }
  STDMETHOD(Delete)() override {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_IDataset);
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + " cannot be deleted: it is in use by another object", IID_IDataset);
    StopExtension();
    HRESULT hr = m_core->store->DeleteLayer(m_core->schema.name);
    if (FAILED(hr)) return hr;
    m_core->store->DeleteItem(m_core->schema.name);
    return S_OK;
  }
  STDMETHOD(CanRename)(VARIANT_BOOL* b) override {
    if (!b) return E_POINTER;
    OGRLayerH l = m_core->Layer();
    *b = VB(l && !m_core->store->readOnly() && OGR_L_TestCapability(l, OLCRename));
    return S_OK;
  }
  STDMETHOD(Rename)(BSTR name) override {
    std::string n = Trim(Utf8(name));
    if (n.empty()) return Fail(VESK_E_GDB_INVALID_NAME, m_core->What() + ": a new name is needed", IID_IDataset);
    OGRLayerH l = m_core->Layer();
    if (!l) return m_core->Missing();
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + " cannot be renamed: it is in use by another object", IID_IDataset);
    if (m_core->store->Layer(n))
      return Fail(VESK_E_GDB_DATASET_EXISTS, "'" + n + "' exists already in '" + m_core->store->path() + "'",
                  IID_IDataset);
    QuietGdal quiet;
    if (!OGR_L_TestCapability(l, OLCRename) || OGR_L_Rename(l, n.c_str()) != OGRERR_NONE)
      return Fail(E_NOTIMPL, m_core->What() + " cannot be renamed: " + GdalError(), IID_IDataset);
    ItemRecord rec;
    bool had = m_core->store->GetItem(m_core->schema.name, &rec);
    if (had) m_core->store->DeleteItem(m_core->schema.name);
    LockDrop(m_core->lockKey, this);
    m_core->schema.name = OGR_L_GetName(l);
    m_core->lockKey = LockKey(*m_core->store, m_core->schema.name);
    LockTake(m_core->lockKey, this, veskSharedSchemaLock, m_core->schema.name);
    if (had) {
      rec.name = m_core->schema.name;
      m_core->store->PutItem(rec);
    }
    return m_core->Refresh();
  }

  // IGeoDataset
  STDMETHOD(get_SpatialReference)(ISpatialReference** sr) override { return OutCopy(sr, m_core->schema.geom.sr); }
  STDMETHOD(get_Extent)(IEnvelope** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    OGRLayerH l = m_core->Layer();
    if (!l) return m_core->Missing();
    CComPtr<IEnvelope> env;
    HRESULT hr = env.CoCreateInstance(CLSID_Envelope);
    if (FAILED(hr)) return hr;
    OGREnvelope x;
    QuietGdal quiet;
    if (OGR_L_GetExtent(l, &x, TRUE) == OGRERR_NONE) env->PutCoords(x.MinX, x.MinY, x.MaxX, x.MaxY);
    if (m_core->schema.geom.sr) env->putref_SpatialReference(m_core->schema.geom.sr);
    *e = env.Detach();
    return S_OK;
  }

  // ISchemaLock
  STDMETHOD(ChangeSchemaLock)(veskSchemaLock type) override {
    return LockTake(m_core->lockKey, this, type, m_core->schema.name);
  }
  STDMETHOD(GetCurrentSchemaLocks)(IEnumSchemaLockInfo** out) override {
    if (!out) return E_POINTER;
    CComObject<CoEnumSchemaLockInfo>* e;
    HRESULT hr = NewObject(&e);
    if (FAILED(hr)) return hr;
    for (const auto& h : LockHolders(m_core->lockKey)) {
      CComObject<CoSchemaLockInfo>* i;
      if (FAILED(NewObject(&i))) continue;
      i->m_type = h.type;
      i->m_table = m_core->schema.name;
      i->m_user = CurrentUserName();
      e->m_items.emplace_back(i);
      i->Release();
    }
    *out = e;
    return S_OK;
  }

  // IClassSchemaEdit
  STDMETHOD(AlterAliasName)(BSTR name) override {
    m_core->schema.alias = Utf8(name);
    return SaveOrRefuse();
  }
  STDMETHOD(AlterFieldAliasName)(BSTR field, BSTR alias) override {
    int i = m_core->schema.FindField(Utf8(field));
    if (i < 0)
      return Fail(VESK_E_GDB_FIELD_NOT_FOUND, m_core->What() + " has no field '" + Utf8(field) + "'",
                  IID_IClassSchemaEdit);
    m_core->schema.fields[size_t(i)].alias = Utf8(alias);
    HRESULT hr = SaveOrRefuse();
    if (SUCCEEDED(hr)) {
      m_core->fields.Release();
      FieldsObject(m_core->schema, &m_core->fields);
    }
    return hr;
  }
  STDMETHOD(AlterClassExtensionCLSID)(IUID* clsid, IPropertySet* props) override {
    if (LockedByOthers(m_core->lockKey, this))
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  m_core->What() + ": the class extension cannot change while others use the class",
                  IID_IClassSchemaEdit);
    StopExtension();
    m_core->schema.extclsid = UidText(clsid);
    m_core->schema.extProps.clear();
    if (props) PropsToXml(props, &m_core->schema.extProps);
    HRESULT hr = SaveOrRefuse();
    StartExtension();
    return hr;
  }

  CorePtr m_core;

 private:
  veskDatasetType Type() const { return m_core->schema.featureClass ? veskDTFeatureClass : veskDTTable; }

  HRESULT SaveOrRefuse() {
    if (!m_core->store->HasItems())
      return Fail(E_NOTIMPL, m_core->What() + ": this workspace keeps no class properties", IID_IClassSchemaEdit);
    return m_core->SaveDef();
  }

  void StartExtension() {
    if (m_core->schema.extclsid.empty()) return;
    CLSID clsid;
    std::wstring text = Wide(m_core->schema.extclsid);
    if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return;
    CComPtr<IClassExtension> ext;
    if (FAILED(ext.CoCreateInstance(clsid))) return;
    CComObject<CoClassHelper>* helper;
    if (FAILED(NewObject(&helper))) return;
    helper->m_class = static_cast<IClass*>(static_cast<ITable*>(this));
    m_helper = helper;
    helper->Release();
    CComPtr<IPropertySet> props;
    if (!m_core->schema.extProps.empty()) PropsFromXml(m_core->schema.extProps, &props);
    if (FAILED(ext->Init(m_helper, props))) {
      m_helper->m_class = nullptr;
      m_helper.Release();
      return;
    }
    m_extension = ext;
  }
  void StopExtension() {
    if (CComQIPtr<IClassExtension> ext{m_extension.p}) ext->Shutdown();
    m_extension.Release();
    if (m_helper) m_helper->m_class = nullptr;
    m_helper.Release();
  }

  // Name of the field at a schema index; empty where the class has none.
  std::string FieldNameAt(int index) const {
    return index >= 0 ? m_core->schema.fields[size_t(index)].name : std::string();
  }

  // A row object under the interface a caller asked for: the table side
  // (row, row buffer) and the feature are reached through IFeature, the
  // feature buffer is a base of its own.
  template <class I>
  static I* RowAs(CComObject<CoRow>* r) {
    if constexpr (std::is_same_v<I, IFeatureBuffer>)
      return static_cast<IFeatureBuffer*>(r);
    else
      return static_cast<I*>(static_cast<IFeature*>(r));
  }
  template <class I>
  HRESULT CreateStoredAs(I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = CreateStored(&r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  template <class I>
  HRESULT FetchAs(LONG oid, I** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Fetch(oid, &r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  template <class I>
  HRESULT NewBufferAs(I** out) {
    if (!out) return E_POINTER;
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, this, true, &r);
    if (FAILED(hr)) return hr;
    *out = RowAs<I>(r);
    return S_OK;
  }
  HRESULT CursorOfIds(VARIANT oids, VARIANT_BOOL recycling, REFIID iid, void** c) {
    if (!c) return E_POINTER;
    std::vector<GIntBig> ids;
    HRESULT hr = IdsOf(oids, &ids);
    if (FAILED(hr)) return hr;
    return MakeCursor(m_core, this, CursorMode::Search, nullptr, recycling, &ids, true, iid, c);
  }

  HRESULT CreateStored(CComObject<CoRow>** out) {
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_ITable);
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    if (const HRESULT hr = m_core->store->KeepFreedSpaceUnused(&layer); FAILED(hr)) return hr;
    FeaturePtr f(OGR_F_Create(OGR_L_GetLayerDefn(layer)));
    QuietGdal quiet;
    m_core->store->Wrote(m_core->schema.name);
    m_core->store->ShapesChanged(layer);
    m_core->store->Appending(layer);
    OGRErr err = OGR_L_CreateFeature(layer, f.get());
    GIntBig fid = OGR_F_GetFID(f.get());
    f.reset();
    if (err != OGRERR_NONE) {
      const std::string why = m_core->store->WriteFailed(GdalError());
      const std::string refused = m_core->store->CutBackRefused();
      return Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": a row cannot be created: " + (refused.empty() ? why : refused), IID_ITable);
    }
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, this, false, &r);
    if (FAILED(hr)) return hr;
    r->m_data.oid = LONG(fid);
    r->m_data.unstored = true;
    for (auto& v : r->m_data.values) v.vt = VT_NULL;
    *out = r;
    return S_OK;
  }

  HRESULT Fetch(LONG oid, CComObject<CoRow>** out) {
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    FeaturePtr f;
    {
      QuietGdal quiet;
      f.reset(OGR_L_GetFeature(layer, oid));
    }
    if (!f)
      return Fail(E_INVALIDARG, m_core->What() + " has no row with object identifier " + std::to_string(oid),
                  IID_ITable);
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = NewRow(m_core, this, false, &r);
    if (SUCCEEDED(hr)) hr = FillRow(*m_core, f.get(), true, nullptr, &r->m_data);
    f.reset();
    if (FAILED(hr)) {
      if (r) r->Release();
      return hr;
    }
    *out = r;
    return S_OK;
  }

  HRESULT Query(IQueryFilter* filter, QueryResult* r) {
    QuerySpec q;
    HRESULT hr = ParseFilter(filter, &q);
    if (FAILED(hr)) return hr;
    hr = RunQuery(*m_core, q, nullptr, r);
    if (SUCCEEDED(hr) && !r->damaged.empty()) return Fail(VESK_E_GDB_STORE_FAILED, r->damaged, IID_IQueryFilter);
    return hr;
  }

  static HRESULT IdsOf(const VARIANT& v, std::vector<GIntBig>* ids) {
    if (!(v.vt & VT_ARRAY) || !v.parray)
      return Fail(E_INVALIDARG, "Object identifiers are expected as an array", IID_ITable);
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(v.parray, 1, &lo);
    SafeArrayGetUBound(v.parray, 1, &hi);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(v.parray, &vt);
    for (LONG i = lo; i <= hi; ++i) {
      CComVariant e;
      if (vt == VT_VARIANT) {
        SafeArrayGetElement(v.parray, &i, &e);
      } else if (vt == VT_I4) {
        LONG x = 0;
        SafeArrayGetElement(v.parray, &i, &x);
        e = int(x);
      } else {
        return Fail(E_INVALIDARG, "Object identifiers are expected as integers", IID_ITable);
      }
      CComVariant c;
      if (FAILED(VariantChangeType(&c, &e, 0, VT_I4)))
        return Fail(E_INVALIDARG, "Object identifiers are expected as integers", IID_ITable);
      ids->push_back(c.lVal);
    }
    return S_OK;
  }

  bool m_locked = false;
  CComPtr<IUnknown> m_extension;
  CComPtr<CComObject<CoClassHelper>> m_helper;
};

}  // namespace

HRESULT OpenTableObject(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name,
                        bool wantFeatureClass, IUnknown** out) {
  *out = nullptr;
  std::string n = Trim(name);
  // A folder's CSV table is asked for by its file name; the folder's
  // text-file workspace reads it.
  if (store->kind() == WsKind::Shapefile && n.size() > 4 && IEquals(n.substr(n.size() - 4), ".csv")) {
    CComPtr<IWorkspace> text;
    HRESULT hr = GetWorkspace(WsKind::TextFile, store->path(), false, &text);
    if (FAILED(hr)) return hr;
    return OpenTableObject(StoreOf(text), text, n, wantFeatureClass, out);
  }
  // Shapefile workspaces name their tables without the file extension.
  if (store->kind() == WsKind::Shapefile || store->kind() == WsKind::TextFile) {
    std::string low = Lower(n);
    for (const char* ext : {".shp", ".dbf", ".csv", ".txt"})
      if (low.size() > 4 && low.compare(low.size() - 4, 4, ext) == 0) n = n.substr(0, n.size() - 4);
  }
  if (n.empty() || IEquals(n, Store::ItemsTable()))
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + name + "' is not a dataset name in '" + store->path() + "'");
  // The lock first: the layer's header is read as the table is opened.
  if (const HRESULT hr = store->LockForReading(n); FAILED(hr)) return hr;
  OGRLayerH layer;
  {
    QuietGdal quiet;
    layer = store->Layer(n);
  }
  if (!layer && !store->loadError().empty()) return Fail(VESK_E_GDB_DAMAGED_TABLE, store->loadError());
  if (const std::string special = layer ? "" : store->PassedOverFor(n); !special.empty())
    return Fail(VESK_E_GDB_DAMAGED_TABLE, "'" + n + "' in '" + store->path() + "' cannot be read: its file '" +
                                              store->path() + "/" + special + "' is not a plain file");
  if (!layer) return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + n + "' does not exist in '" + store->path() + "'");
  auto core = std::make_shared<TableCore>();
  core->store = store;
  core->workspace = ws;
  HRESULT hr = ReadSchema(*store, layer, &core->schema);
  if (FAILED(hr)) return hr;
  AskWidestWhenWanted(store, &core->schema);
  if (wantFeatureClass && !core->schema.featureClass)
    return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + n + "' in '" + store->path() + "' is a table, not a feature class");
  hr = FieldsObject(core->schema, &core->fields);
  if (FAILED(hr)) return hr;
  core->lockKey = LockKey(*store, core->schema.name);
  CComObject<CoTable>* t;
  hr = NewObject(&t);
  if (FAILED(hr)) return hr;
  CComPtr<ITable> keep(static_cast<ITable*>(t));
  t->Release();
  hr = t->Open(core);
  if (FAILED(hr)) return hr;
  *out = static_cast<ITable*>(keep.Detach());
  return S_OK;
}

}  // namespace gdb
