// Cursors: search, update and insert cursors of a class. A search hands out
// the rows a query found in its order (one recycled row object if asked),
// skipping rows deleted since; an update cursor and a buffering insert
// cursor share one transaction until flushed or released; a GeoPackage's rows
// are read a range of identifiers at a time. Every row inserted is counted
// for the process (oxrt/stored_rows.h).
#include "tableinternal.h"

#include "postgresrows.h"

#include <oxrt/stored_rows.h>

#include <utility>

namespace gdb {

namespace {

class ATL_NO_VTABLE CoCursor : public CComObjectRootEx<CComSingleThreadModel>,
                               public ICursor,
                               public IFeatureCursor,
                               public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoCursor)
  COM_INTERFACE_ENTRY(ICursor)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureCursor, 0, QIFeature)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  static HRESULT WINAPI QIFeature(void* pv, REFIID, LPVOID* ppv, DWORD_PTR) {
    CoCursor* self = static_cast<CoCursor*>(pv);
    if (!self->m_core->schema.featureClass) return E_NOINTERFACE;
    *ppv = static_cast<IFeatureCursor*>(self);
    self->AddRef();
    return S_OK;
  }

  void FinalRelease() {
    if (m_inTx) {
      m_core->store->Commit();
      m_inTx = false;
    } else if (m_unsynced && m_core->store->depth() == 0) {
      m_core->store->SyncLayers();
    }
  }

  // Writes of a buffering insert cursor and of an update cursor share one
  // transaction until the cursor is flushed or released.
  HRESULT BeginWrites() {
    if (m_inTx) return S_OK;
    HRESULT hr = m_core->store->Begin();
    if (FAILED(hr)) return hr;
    m_inTx = true;
    return S_OK;
  }

  STDMETHOD(FindField)(BSTR name, LONG* i) override {
    if (!i) return E_POINTER;
    *i = m_core->schema.FindField(Utf8(name));
    return S_OK;
  }
  STDMETHOD(get_Fields)(IFields** f) override { return OutCopy(f, m_core->fields); }
  STDMETHOD(NextRow)(IRow** row) override {
    if (!row) return E_POINTER;
    *row = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Next(&r);
    if (hr != S_OK) return hr;
    *row = static_cast<IRow*>(static_cast<IFeature*>(r));
    return S_OK;
  }
  STDMETHOD(NextFeature)(IFeature** feature) override {
    if (!feature) return E_POINTER;
    *feature = nullptr;
    CComObject<CoRow>* r = nullptr;
    HRESULT hr = Next(&r);
    if (hr != S_OK) return hr;
    *feature = static_cast<IFeature*>(r);
    return S_OK;
  }
  STDMETHOD(UpdateRow)(IRow* row) override {
    if (!row) return E_POINTER;
    if (m_mode != CursorMode::Update)
      return Fail(E_FAIL, m_core->What() + ": only an update cursor updates rows", IID_ICursor);
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, row, &tmp, &data);
    if (FAILED(hr)) return hr;
    LONG oid = data->oid;
    if (data == &tmp) row->get_OID(&oid);
    if (oid < 0) return Fail(E_INVALIDARG, m_core->What() + ": the row has no object identifier", IID_ICursor);
    if (data == &tmp) tmp.oid = oid;
    hr = BeginWrites();
    if (FAILED(hr)) return hr;
    // The row this cursor just read is the stored one while nothing was written since.
    FeaturePtr read;
    if (m_read && m_readFid == oid && m_readWrites == m_core->Writes()) read = std::move(m_read);
    m_read.reset();
    hr = StoreRow(*m_core, *data, std::move(read));
    if (SUCCEEDED(hr)) oxrt::RowUpdated();
    return hr;
  }
  STDMETHOD(UpdateFeature)(IFeature* feature) override { return UpdateRow(static_cast<IRow*>(feature)); }
  STDMETHOD(DeleteRow)() override {
    if (m_mode != CursorMode::Update)
      return Fail(E_FAIL, m_core->What() + ": only an update cursor deletes rows", IID_ICursor);
    if (m_pos == 0 || m_pos > m_result.fids.size())
      return Fail(VESK_E_GDB_NO_CURRENT_ROW, m_core->What() + ": the cursor has no current row", IID_ICursor);
    HRESULT hr = BeginWrites();
    if (FAILED(hr)) return hr;
    return DeleteRowById(*m_core, m_result.fids[m_pos - 1]);
  }
  STDMETHOD(DeleteFeature)() override { return DeleteRow(); }
  STDMETHOD(InsertRow)(IRowBuffer* buffer, VARIANT* oid) override {
    if (!buffer) return E_POINTER;
    if (m_mode != CursorMode::Insert)
      return Fail(E_FAIL, m_core->What() + ": only an insert cursor inserts rows", IID_ICursor);
    if (m_core->store->readOnly()) return Fail(VESK_E_GDB_READ_ONLY, m_core->What() + " is read-only", IID_ICursor);
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    RowData tmp;
    const RowData* data = nullptr;
    HRESULT hr = BufferData(*m_core, buffer, &tmp, &data);
    if (FAILED(hr)) return hr;
    FeaturePtr f;
    RowData copy;
    const RowData* src = data;
    if (data->oid >= 0) {
      copy = *data;
      copy.oid = -1;
      src = &copy;
    }
    if (m_buffering) {
      hr = BeginWrites();
      if (FAILED(hr)) return hr;
    }
    if (FAILED(hr = m_core->store->KeepFreedSpaceUnused(&layer))) return hr;
    hr = BuildFeature(*m_core, layer, *src, false, &f);
    if (FAILED(hr)) return hr;
    if (FAILED(hr = m_core->store->RoomForRow(layer, StoredSize(f.get())))) return hr;
    QuietGdal quiet;
    m_core->store->Wrote(m_core->schema.name);
    m_core->store->Appending(layer);
    OGRErr err = OGR_L_CreateFeature(layer, f.get());
    GIntBig fid = OGR_F_GetFID(f.get());
    if (err == OGRERR_NONE)
      if (FAILED(hr = KeepDoublesExact(*m_core->store, layer, f.get(), m_core->What()))) return hr;
    f.reset();
    if (err != OGRERR_NONE) {
      const std::string why = m_core->store->WriteFailed(GdalError());
      const std::string refused = m_core->store->CutBackRefused();
      return Fail(VESK_E_GDB_STORE_FAILED,
                  m_core->What() + ": the row cannot be inserted: " + (refused.empty() ? why : refused), IID_ICursor);
    }
    CutsStored(fid + 1);
    if (!m_buffering)
      if (FAILED(hr = m_core->store->Settle(layer))) return hr;
    m_core->store->RowWritten();
    if (oid) {
      VariantClear(oid);
      oid->vt = VT_I4;
      oid->lVal = LONG(fid);
    }
    return S_OK;
  }
  STDMETHOD(InsertFeature)(IFeatureBuffer* buffer, VARIANT* oid) override {
    return InsertRow(static_cast<IRowBuffer*>(buffer), oid);
  }
  STDMETHOD(Flush)() override {
    if (m_mode == CursorMode::Search) return S_OK;
    Store& store = *m_core->store;
    if (m_inTx) {
      // Within a longer transaction (a tool's row loop) the rows wait for its
      // commit. A flush that commits takes a GeoPackage's layer headers
      // (counts, extents, spatial index) into the same commit: one commit a
      // flush, whole after a crash; a sync after it would commit each header
      // on its own. Other stores with transactions write the headers once,
      // when the cursor goes; stores without need them at every flush.
      m_inTx = false;
      const bool sync = !store.transactional() || (store.depth() == 1 && store.kind() == WsKind::Personal);
      HRESULT hr = store.Commit(sync);
      if (FAILED(hr)) return hr;
      m_unsynced = !sync;
      m_headersCommitted = sync && store.transactional();
      return S_OK;
    }
    if (m_mode == CursorMode::Update) return S_OK;
    // Nothing written since this cursor's last commit, which took the headers.
    if (m_headersCommitted && store.depth() == 0) return S_OK;
    if (OGRLayerH layer = m_core->Layer()) {
      QuietGdal quiet;
      if (OGR_L_SyncToDisk(layer) != OGRERR_NONE)
        return Fail(VESK_E_GDB_STORE_FAILED, m_core->What() + ": rows cannot be written: " + GdalError(), IID_ICursor);
    }
    return S_OK;
  }

  HRESULT Next(CComObject<CoRow>** out) {
    if (m_mode == CursorMode::Insert)
      return Fail(E_FAIL, m_core->What() + ": an insert cursor reads no rows", IID_ICursor);
    if (m_result.distinct) {
      if (m_pos >= m_result.rows.size()) return EndOfRows();
      CComObject<CoRow>* r = nullptr;
      HRESULT hr = Current(&r);
      if (FAILED(hr)) return hr;
      for (auto& v : r->m_data.values) v = CComVariant();
      for (auto& v : r->m_data.values) v.vt = VT_NULL;
      r->m_data.shape.Release();
      r->m_data.oid = -1;
      const auto& tuple = m_result.rows[m_pos++];
      for (size_t k = 0; k < tuple.size(); ++k) r->m_data.values[size_t(m_result.distinctFields[k])] = tuple[k];
      *out = r;
      return S_OK;
    }
    OGRLayerH layer = m_core->Layer();
    if (!layer) return m_core->Missing();
    // Rows found in an index that holds them whole: the index is checked
    // against the file once, as the first row is read, and where the class
    // changed since it was made the search is made again then.
    bool checked = false;
    if (m_result.unchecked) {
      m_result.unchecked = false;
      checked = IndexStands(*m_core, m_result.indexColumn);
      if (!checked) {
        QueryResult again;
        again.holdRows = m_result.holdRows;
        if (const HRESULT hr = RunQuery(*m_core, m_query, nullptr, &again); FAILED(hr)) return hr;
        m_result = std::move(again);
      }
    }
    while (m_pos < m_result.fids.size()) {
      if (m_readAhead && (m_pos >= m_aheadEnd || m_aheadWrites != m_core->Writes())) ReadAhead(layer);
      GIntBig fid = m_result.fids[m_pos++];
      FeaturePtr f;
      if (m_pos <= m_result.held.size() && m_result.heldWrites == m_core->Writes()) {
        f = std::move(m_result.held[m_pos - 1]);
      } else if (m_pos <= m_aheadEnd && m_aheadRead) {
        auto it = m_ahead.find(fid);
        if (it != m_ahead.end()) {
          f = std::move(it->second);
          m_ahead.erase(it);
        }
        CPLErrorReset();
      } else if ((f = HeldRow(*m_core, m_result.indexColumn, fid, std::exchange(checked, false)))) {
      } else {
        QuietGdal quiet;
        f.reset(OGR_L_GetFeature(layer, fid));
        if (!f && CPLGetLastErrorType() == CE_Failure)
          return Fail(VESK_E_GDB_STORE_FAILED,
                      m_core->What() + ": row " + std::to_string(fid) + " cannot be read: " + GdalError(), IID_ICursor);
      }
      if (!f) continue;  // deleted since the search
      CComObject<CoRow>* r = nullptr;
      HRESULT hr = Current(&r);
      if (SUCCEEDED(hr)) hr = FillRow(*m_core, f.get(), m_wantShape, m_outSr, &r->m_data);
      if (m_mode == CursorMode::Update) {
        m_read = std::move(f);
        m_readFid = fid;
        m_readWrites = m_core->Writes();
      }
      f.reset();
      if (FAILED(hr)) {
        if (r) r->Release();
        return hr;
      }
      *out = r;
      return S_OK;
    }
    return EndOfRows();
  }

  // The end of the rows found: a failure naming the rows the search had to
  // leave out, once the others are out.
  HRESULT EndOfRows() const {
    return m_result.damaged.empty() ? S_FALSE : Fail(VESK_E_GDB_STORE_FAILED, m_result.damaged, IID_ICursor);
  }

  // A search of a GeoPackage reads the rows it found a range of identifiers
  // at a time: one statement (a lock and a look at the file) per range
  // instead of one per row. Rows read ahead are dropped once the class has
  // been written; a range the store fails to read goes row by row, so that
  // the row at fault is the one named.
  void ReadAhead(OGRLayerH layer) {
    constexpr size_t kRows = 256;
    const std::vector<GIntBig>& fids = m_result.fids;
    m_ahead.clear();
    m_aheadRead = false;
    m_aheadWrites = m_core->Writes();
    size_t end = m_pos + 1;
    // Ascending identifiers close together: the range holds few rows the search left out.
    while (end < fids.size() && end - m_pos < kRows && fids[end] > fids[end - 1] &&
           fids[end] - fids[m_pos] < GIntBig(4 * kRows))
      ++end;
    m_aheadEnd = end;
    const char* fidColumn = OGR_L_GetFIDColumn(layer);
    if (end - m_pos < 2 || !fidColumn || !*fidColumn) return;
    std::string column = "\"";
    for (const char* c = fidColumn; *c; ++c) column += *c == '"' ? std::string("\"\"") : std::string(1, *c);
    column += "\"";
    const std::string where =
        column + " BETWEEN " + std::to_string(fids[m_pos]) + " AND " + std::to_string(fids[end - 1]);
    QuietGdal quiet;
    if (OGR_L_SetAttributeFilter(layer, where.c_str()) != OGRERR_NONE) {
      OGR_L_SetAttributeFilter(layer, nullptr);
      return;
    }
    OGR_L_ResetReading(layer);
    std::unordered_map<GIntBig, FeaturePtr> rows;
    while (FeaturePtr f{OGR_L_GetNextFeature(layer)}) {
      const GIntBig fid = OGR_F_GetFID(f.get());
      rows.emplace(fid, std::move(f));
    }
    const bool failed = CPLGetLastErrorType() != CE_None;
    OGR_L_SetAttributeFilter(layer, nullptr);
    OGR_L_ResetReading(layer);
    if (failed) return;
    m_ahead = std::move(rows);
    m_aheadRead = true;
  }

  // The row handed out next: the same object each time when recycling.
  HRESULT Current(CComObject<CoRow>** out) {
    if (m_recycling && m_row) {
      m_row->AddRef();
      *out = m_row;
      return S_OK;
    }
    CComObject<CoRow>* r;
    HRESULT hr = NewRow(m_core, m_table, false, &r);
    if (FAILED(hr)) return hr;
    if (m_recycling) {
      m_row = r;
      m_keep = static_cast<IFeature*>(r);
    }
    *out = r;
    return S_OK;
  }

  CorePtr m_core;
  CComPtr<ITable> m_table;
  CursorMode m_mode = CursorMode::Search;
  bool m_recycling = true;
  bool m_buffering = false;
  bool m_inTx = false;
  bool m_unsynced = false;
  bool m_headersCommitted = false;
  bool m_wantShape = true;
  CComPtr<ISpatialReference> m_outSr;
  QueryResult m_result;
  QuerySpec m_query;  // a search whose index is checked at its first row
  size_t m_pos = 0;
  bool m_readAhead = false;
  bool m_aheadRead = false;                         // m_ahead holds the rows up to m_aheadEnd
  size_t m_aheadEnd = 0;                            // m_result.fids[.., m_aheadEnd) were read ahead
  unsigned long m_aheadWrites = 0;                  // the store's writes when they were
  std::unordered_map<GIntBig, FeaturePtr> m_ahead;  // by identifier
  FeaturePtr m_read;                                // an update cursor's last row as read
  GIntBig m_readFid = -1;
  unsigned long m_readWrites = 0;  // the store's writes when it was
  CComObject<CoRow>* m_row = nullptr;
  CComPtr<IUnknown> m_keep;
};

}  // namespace

HRESULT MakeCursor(const CorePtr& core, ITable* table, CursorMode mode, IQueryFilter* filter, VARIANT_BOOL recycling,
                   const std::vector<GIntBig>* within, bool useWithinOrder, REFIID riid, void** out) {
  *out = nullptr;
  if (mode == CursorMode::Update && core->store->readOnly())
    return Fail(VESK_E_GDB_READ_ONLY, core->What() + " is read-only", IID_ITable);
  if (mode != CursorMode::Insert)
    if (const HRESULT locked = core->store->LockForReading(core->schema.name); FAILED(locked)) return locked;
  if (mode == CursorMode::Update) core->store->CacheForUpdates();
  CComObject<CoCursor>* c;
  HRESULT hr = NewObject(&c);
  if (FAILED(hr)) return hr;
  CComPtr<IUnknown> keep(static_cast<ICursor*>(c));
  c->Release();
  c->m_core = core;
  c->m_table = table;
  c->m_mode = mode;
  c->m_recycling = IsTrue(recycling);
  if (mode != CursorMode::Insert) {
    if (useWithinOrder && within) {
      c->m_result.fids = *within;
    } else {
      QuerySpec q;
      hr = ParseFilter(filter, &q);
      if (FAILED(hr)) return hr;
      if (mode == CursorMode::Update) q.distinct = false;
      c->m_result.holdRows = mode == CursorMode::Search;
      c->m_result.checkLater = mode == CursorMode::Search && !within;
      hr = RunQuery(*core, q, within, &c->m_result);
      if (FAILED(hr)) return hr;
      if (c->m_result.unchecked) c->m_query = q;
      if (!q.subFields.empty()) {
        bool shape = false;
        for (auto& f : q.subFields)
          if (core->schema.FindField(f) == core->schema.shapeIndex) shape = true;
        c->m_wantShape = shape || mode == CursorMode::Update;
      }
    }
    if (filter && core->schema.featureClass) {
      CComBSTR shapeName(Wide(core->schema.fields[size_t(core->schema.shapeIndex)].name).c_str());
      filter->get_OutputSpatialReference(shapeName, &c->m_outSr);
    }
    c->m_readAhead = mode == CursorMode::Search && !c->m_result.distinct && c->m_result.held.empty() &&
                     core->store->kind() == WsKind::Personal;
  }
  return keep->QueryInterface(riid, out);
}

HRESULT MakeInsertCursor(const CorePtr& core, ITable* table, VARIANT_BOOL buffering, REFIID riid, void** out) {
  *out = nullptr;
  CComPtr<ICursor> c;
  HRESULT hr = MakeCursor(core, table, CursorMode::Insert, nullptr, VARIANT_FALSE, nullptr, false, IID_ICursor,
                          reinterpret_cast<void**>(&c));
  if (FAILED(hr)) return hr;
  static_cast<CoCursor*>(c.p)->m_buffering = IsTrue(buffering);
  return c->QueryInterface(riid, out);
}

}  // namespace gdb
