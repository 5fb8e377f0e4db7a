// What the files of the table code share: the state a class object, its
// rows, cursors and selection sets hold in common, the row object, and the
// calls each file makes into the others. Only those files include it.
#pragma once

#include "catalog.h"
#include "classes.h"
#include "enumerator.h"
#include "objects.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace gdb {

// The rows of one field by value, in the order a search meets them, kept
// while the class is open for searches "FIELD = value" repeated over it.
struct EqualityIndex {
  int searches = 0;
  bool checked = false;
  bool refused = false;      // the field compares in a way the index cannot follow
  unsigned long writes = 0;  // the store's changes to the class it stands for
  bool built = false;
  bool foldCase = false;
  // Each row's key and id, ordered by key and, within one key, as met: a
  // number's key takes no allocation of its own, where a map of lists took
  // two a row (most of the time a large class's index took to make).
  std::vector<std::pair<std::string, GIntBig>> rows;
  // A GeoPackage's rows read whole as the index was made (a class of up to
  // a size), handed out by id while SQLite's change counter in the file
  // stays: a search then needs no statement, nor a lock on the file.
  bool watched = false;  // the counter tells every commit (a rollback journal)
  unsigned counter = 0;  // as the index was made
  // The pager's data version of the read transaction in which the counter
  // was last found unchanged: while that transaction lasts, no other
  // program can commit, and the file need not be read again.
  bool inTransaction = false;
  unsigned dataVersion = 0;
  std::unordered_map<GIntBig, FeaturePtr> held;
};

// State shared by a class object, its rows, cursors and selection sets.
struct TableCore {
  std::shared_ptr<Store> store;
  CComPtr<IWorkspace> workspace;
  ClassSchema schema;
  CComPtr<IFields> fields;
  std::string lockKey;
  std::string readError;  // the store failed part way: later reads fail the same way
  // The GeoPackage rows whose shapes cannot be read (the first few of them
  // and how many), for the files' state named by the key.
  std::string unreadableKey;
  std::vector<GIntBig> unreadableRows;
  GIntBig unreadableCount = 0;
  std::map<int, EqualityIndex> equality;  // by the field's index in the store

  OGRLayerH Layer() const { return store->Layer(schema.name); }
  // The store's changes that may have touched this class's rows: what was
  // read of them before stays good while the count stays (writes to other
  // classes of the store, a tool's output beside its input, leave it).
  unsigned long Writes() const { return store->writesTo(schema.name); }
  std::string What() const {
    return std::string(schema.featureClass ? "Feature class '" : "Table '") + schema.name + "' in '" + store->path() +
           "'";
  }
  HRESULT Missing() const { return Fail(VESK_E_GDB_DATASET_NOT_FOUND, What() + " no longer exists"); }
  HRESULT Refresh() {
    OGRLayerH l = Layer();
    if (!l) return Missing();
    ClassSchema s;
    HRESULT hr = ReadSchema(*store, l, &s);
    if (FAILED(hr)) return hr;
    AskWidestWhenWanted(store, &s);
    schema = s;
    fields.Release();
    return FieldsObject(schema, &fields);
  }
  HRESULT SaveDef() {
    if (!store->HasItems()) return S_OK;
    ItemRecord r;
    if (!store->GetItem(schema.name, &r)) r.name = schema.name;
    r.kind = schema.featureClass ? "FeatureClass" : "Table";
    r.parent = schema.featureDataset;
    r.def = SchemaToXml(schema);
    return store->PutItem(r);
  }
};
using CorePtr = std::shared_ptr<TableCore>;

// Fields a search leaves unread by name at most.
constexpr int kMaxIgnoredFields = 2000;

struct QueryResult {
  std::vector<GIntBig> fids;
  int indexColumn = -1;  // the store's column whose equality index found them
  // Rows the search had to leave out, their shapes damaged: a cursor hands
  // out the others and then fails with this.
  std::string damaged;
  bool distinct = false;
  std::vector<std::vector<CComVariant>> rows;  // distinct rows, in field order of the class
  std::vector<int> distinctFields;
  // Asked for by a cursor: the rows an ordered equality search read whole to
  // order them, each at its place in fids, and the class's writes then.
  bool holdRows = false;
  std::vector<FeaturePtr> held;
  unsigned long heldWrites = 0;
  // Asked for by a cursor that can search again (checkLater): the rows were
  // found in an index that holds them whole, not yet checked against the
  // file, which the cursor does as it reads its first row (unchecked).
  bool checkLater = false;
  bool unchecked = false;
};

// tableindex.cpp
// A copy of row `fid` as the equality index of `column` holds it; null when
// it holds none.
// `checked`: the caller found the index standing just now (IndexStands).
FeaturePtr HeldRow(TableCore& core, int column, GIntBig fid, bool checked = false);
// Whether the equality index of `column` still stands for the class as the
// file holds it now.
bool IndexStands(TableCore& core, int column);

// tablerows.cpp
HRESULT ShapeToOgr(TableCore& core, IGeometry* shape, OGRGeometryH* out);
HRESULT BuildFeature(TableCore& core, OGRLayerH layer, const RowData& row, bool onlyDirty, FeaturePtr* out);
std::string NonFiniteShape(OGRGeometryH g);
HRESULT FillRow(TableCore& core, OGRFeatureH f, bool withShape, ISpatialReference* outSr, RowData* row);
HRESULT BufferData(TableCore& core, IRowBuffer* buffer, RowData* out, const RowData** use);
size_t StoredSize(OGRFeatureH f);
// `read`: the row as the store holds it, where the caller has just read it.
HRESULT StoreRow(TableCore& core, const RowData& data, FeaturePtr read = {});
HRESULT DeleteRowById(TableCore& core, GIntBig fid);

// tablequery.cpp
HRESULT RunQuery(TableCore& core, const QuerySpec& q, const std::vector<GIntBig>* within, QueryResult* res);

// tableindex.cpp: the rows a search "FIELD = value" finds, in the order the
// store's own search gives them, from the field's index; false where the
// store must answer.
// `unchecked`, where given, is set when the index holds the class's rows
// whole and was not checked against the file, for the caller to check.
bool LookUpEquality(TableCore& core, OGRLayerH layer, const std::string& where, std::vector<GIntBig>* fids, int* column,
                    bool* unchecked = nullptr);

// Rows, features and their buffers.
class ATL_NO_VTABLE CoRow : public CComObjectRootEx<CComSingleThreadModel>,
                            public IFeature,
                            public IFeatureBuffer,
                            public IGdbRowPrivate,
                            public ISupportErrorInfo {
 public:
  BEGIN_COM_MAP(CoRow)
  COM_INTERFACE_ENTRY2(IUnknown, IFeature)
  COM_INTERFACE_ENTRY2(IRowBuffer, IFeature)
  COM_INTERFACE_ENTRY2(IRow, IFeature)
  COM_INTERFACE_ENTRY_FUNC(IID_IObject, 0, QIObject)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeature, 0, QIFeature)
  COM_INTERFACE_ENTRY_FUNC(IID_IFeatureBuffer, 0, QIFeatureBuffer)
  COM_INTERFACE_ENTRY(IGdbRowPrivate)
  COM_INTERFACE_ENTRY_FUNC(IID_IRasterCatalogItem, 0, QIRasterCatalogItem)
  COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static HRESULT WINAPI QIRasterCatalogItem(void* pv, REFIID, LPVOID* ppv, DWORD_PTR);
  static HRESULT WINAPI QIObject(void* pv, REFIID, LPVOID* ppv, DWORD_PTR);
  static HRESULT WINAPI QIFeature(void* pv, REFIID, LPVOID* ppv, DWORD_PTR);
  static HRESULT WINAPI QIFeatureBuffer(void* pv, REFIID, LPVOID* ppv, DWORD_PTR);

  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return S_OK; }

  void Init(const CorePtr& core, ITable* table, bool buffer);

  RowData* Data() override { return &m_data; }
  const void* Core() override { return m_core.get(); }

  // IRowBuffer
  STDMETHOD(get_Value)(LONG i, VARIANT* v) override;
  STDMETHOD(put_Value)(LONG i, VARIANT v) override;
  STDMETHOD(get_Fields)(IFields** f) override;
  // IRow
  STDMETHOD(get_HasOID)(VARIANT_BOOL* b) override;
  STDMETHOD(get_OID)(LONG* oid) override;
  STDMETHOD(get_Table)(ITable** t) override;
  STDMETHOD(Store)() override;
  STDMETHOD(Delete)() override;
  // IObject
  STDMETHOD(get_Class)(IObjectClass** c) override;
  // IFeature / IFeatureBuffer
  STDMETHOD(get_ShapeCopy)(IGeometry** g) override;
  STDMETHOD(get_Shape)(IGeometry** g) override;
  STDMETHOD(putref_Shape)(IGeometry* g) override;
  STDMETHOD(get_Extent)(IEnvelope** e) override;
  STDMETHOD(get_FeatureType)(veskFeatureType* t) override;

  CorePtr m_core;
  CComPtr<ITable> m_table;
  RowData m_data;
  bool m_buffer = false;
};

HRESULT NewRow(const CorePtr& core, ITable* table, bool buffer, CComObject<CoRow>** out);

// tablecursors.cpp
enum class CursorMode { Search, Update, Insert };
// A cursor of the rows a filter finds (of those within the identifiers given,
// in their order if asked), or an insert cursor.
HRESULT MakeCursor(const CorePtr& core, ITable* table, CursorMode mode, IQueryFilter* filter, VARIANT_BOOL recycling,
                   const std::vector<GIntBig>* within, bool useWithinOrder, REFIID riid, void** out);
HRESULT MakeInsertCursor(const CorePtr& core, ITable* table, VARIANT_BOOL buffering, REFIID riid, void** out);

// tableselections.cpp
HRESULT SelectIds(TableCore& core, IQueryFilter* filter, veskSelectionOption option, const std::vector<GIntBig>* within,
                  std::set<LONG>* ids);
HRESULT MakeSelectionSet(const CorePtr& core, ITable* table, const std::set<LONG>& ids, ISelectionSet** out);

// tablefieldchanges.cpp: a field added to or deleted from the class of a
// table object (the owner of its schema lock).
HRESULT OgrFieldFor(WsKind kind, const FieldSpec& f, const std::string& table, OGRFieldDefnH* out);
HRESULT AddClassField(TableCore& core, const void* owner, IField* field);
HRESULT DeleteClassField(TableCore& core, const void* owner, IField* field);

}  // namespace gdb
