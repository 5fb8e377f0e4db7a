// Internal declarations of the geodatabase server: text conversion, error
// reporting, the backing stores (one GDAL dataset per open workspace), class
// schemas and the helpers shared by the COM classes.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/raster.h>
#include <zembra/geometry.h>
#include <zembra/system.h>

#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "gdalown.h"
#include "writerlock.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class OGRLayer;
struct sqlite3;

namespace gdb {

// ---------------------------------------------------------------------------
// Text.
std::string Utf8(const OLECHAR* s);
std::string Utf8(const std::wstring& s);
std::wstring Wide(const char* utf8);
inline std::wstring Wide(const std::string& s) { return Wide(s.c_str()); }
BSTR AllocBstr(const std::string& utf8);
BSTR AllocBstr(const std::wstring& s);
std::string Lower(std::string s);
std::string Upper(std::string s);
bool IEquals(const std::string& a, const std::string& b);
std::string Trim(const std::string& s);

// A descriptor closed when it goes.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd();
};

// ---------------------------------------------------------------------------
// Errors: a failure HRESULT with COM error information naming object and reason.
HRESULT Fail(HRESULT hr, const std::string& text, const IID& iid = GUID_NULL, const CLSID& clsid = GUID_NULL);
// Text of GDAL's last error ("" when none), cleared after reading.
std::string GdalError();

// Silences GDAL's own printing for the lifetime of the object; errors are
// reported through COM error information instead.
class QuietGdal {
 public:
  QuietGdal() { CPLErrorReset(); }

 private:
  CPLErrorHandlerPusher m_quiet{CPLQuietErrorHandler};
};

void EnsureGdal();

// ---------------------------------------------------------------------------
// Helpers for creating our own objects.
template <class T>
HRESULT NewObject(CComObject<T>** pp) {
  HRESULT hr = CComObject<T>::CreateInstance(pp);
  if (SUCCEEDED(hr)) (*pp)->AddRef();
  return hr;
}

inline bool IsTrue(VARIANT_BOOL b) { return b != VARIANT_FALSE; }
inline VARIANT_BOOL VB(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Out-parameters of property getters: a plain value, text, or a copy of a
// held pointer or string.
template <class T, class U>
HRESULT OutValue(T* out, U v) {
  if (!out) return E_POINTER;
  *out = v;
  return S_OK;
}
inline HRESULT OutText(BSTR* out, const std::string& s) {
  if (!out) return E_POINTER;
  *out = AllocBstr(s);
  return S_OK;
}
template <class T, class Holder>
HRESULT OutCopy(T* out, Holder& held) {
  if (!out) return E_POINTER;
  return held.CopyTo(out);
}

// ---------------------------------------------------------------------------
// Workspaces.
enum class WsKind { Shapefile, FileGDB, Personal, TextFile, InMemory, Vpf, Postgres };

// Everything that differs between the kinds of workspace, in one table.
struct KindInfo {
  WsKind kind;
  const CLSID* factory;
  const char* factoryProgID;
  const char* text;  // in messages
  veskWorkspaceType type;
  // GDAL's driver: by the extension its metadata lists, or by name; none for VPF.
  const char* driverExtension;
  const char* driverName;
  const char* oidName;  // of a new class
  size_t maxFieldName, maxTableName;
  // Catalog categories of a feature class, table, feature dataset and the rest.
  const char* featureClassCategory;
  const char* tableCategory;
  const char* featureDatasetCategory;
  const char* otherCategory;
};
const KindInfo& InfoOf(WsKind k);
// Names the store keeps for its own tables: no new class may take them.
bool ReservedTableName(WsKind kind, const std::string& name);

inline const CLSID& FactoryClsid(WsKind k) { return *InfoOf(k).factory; }
inline const char* FactoryProgID(WsKind k) { return InfoOf(k).factoryProgID; }
inline veskWorkspaceType WorkspaceTypeOf(WsKind k) { return InfoOf(k).type; }
bool KindFromClsid(const CLSID& clsid, WsKind* k);

// One platform field as the class sees it.
class Store;

// The digits (and sign) of the widest whole number a column holds, read
// with one MIN/MAX query and kept until the column's table changes.
class WidestWhole {
 public:
  WidestWhole(std::weak_ptr<Store> store, std::string table, std::string column)
      : m_store(std::move(store)), m_table(std::move(table)), m_column(std::move(column)) {}
  // 0 when the store cannot tell.
  LONG Digits();

 private:
  std::weak_ptr<Store> m_store;
  std::string m_table, m_column;
  bool m_asked = false;
  unsigned long m_askedAt = 0;
  LONG m_digits = 0;
};

// The memo file of a dBASE table: dBASE III blocks end their text with 0x1A,
// dBASE IV blocks start with FF FF 08 00 and the length, FoxPro's (.fpt)
// with the memo's type and length, both big-endian.
struct DbaseMemo {
  enum class Kind { Dbase3, Dbase4, FoxPro };
  std::string path;
  uint32_t blockSize = 512;
  Kind kind = Kind::Dbase3;
  uint64_t size = 0;  // of the memo file
  // The block each memo of the table starts at, in order: no memo reads
  // into the next one.
  std::vector<uint64_t> starts;
};

struct FieldSpec {
  std::string name;
  std::string alias;
  veskFieldType type = veskFieldTypeString;
  LONG length = 0;
  LONG precision = 0;
  LONG scale = 0;
  bool nullable = true;
  bool editable = true;
  bool required = false;
  bool domainFixed = false;
  CComVariant defaultValue;
  CComPtr<IDomain> domain;
  CComPtr<IGeometryDef> geometryDef;
  CComPtr<IRasterDef> rasterDef;
  int ogrIndex = -1;  // attribute index in the store; -1 for the OID and shape
  // A date field of a store that keeps whole seconds (a file geodatabase).
  bool wholeSeconds = false;
  // A dBASE text field: the encoding its bytes are in (its length counts
  // them); empty for a field of any other store.
  std::string dbfEncoding;
  // A dBASE text field of a table that declares no encoding: the encoding
  // its values that are not UTF-8 are read in, and the table's file, named
  // in the warning said once when the first such value is read.
  std::string dbfAssumed, dbfFile;
  // The encoding every text and name of the field's table is read in where
  // GDAL passes the bytes through ("" for as they are): one for the table.
  std::string dbfTaken;
  // A dBASE memo field (type M): the memo file its texts are in; the field
  // itself holds only each text's block number.
  std::shared_ptr<const DbaseMemo> memo;
  // A 64-bit column of no declared width whose store tells its widest value
  // with one query: asked when the precision is first wanted.
  std::shared_ptr<WidestWhole> widest;
  // The name the field checker changed (empty when it kept the name).
  std::string renamedFrom;
};

// Geometry definition of a shape field, as kept with the class.
struct GeomSpec {
  veskGeometryType type = veskGeometryNull;
  LONG avgPoints = 0;
  LONG gridCount = 0;
  double grid[3] = {0, 0, 0};
  bool hasM = false;
  bool hasZ = false;
  CComPtr<ISpatialReference> sr;
};

struct ClassSchema {
  std::string name;  // as the store names it
  bool featureClass = false;
  std::vector<FieldSpec> fields;
  int oidIndex = -1;
  int shapeIndex = -1;
  GeomSpec geom;
  veskFeatureType featureType = veskFTSimple;
  std::string alias;
  std::string clsid;           // braced text, "" when none
  std::string extclsid;        // braced text, "" when none
  std::string extProps;        // serialized property set of the extension
  std::string featureDataset;  // name of the containing feature dataset, "" when none
  int FindField(const std::string& name) const;

 private:
  // Folded names to the first field of each, built on the first look-up; a
  // hit is checked against the field, a miss looks again field by field.
  mutable std::unordered_map<std::string, int> m_byName;
  mutable size_t m_indexedCount = 0;
};

// What the store keeps beside a dataset (schema details GDAL cannot hold).
struct ItemRecord {
  std::string name;
  std::string kind;    // "Table", "FeatureClass", "FeatureDataset"
  std::string parent;  // feature dataset name
  std::string def;     // XML: field types, aliases, geometry definition, class ids
  std::string doc;     // metadata document (XML)
};

// A file as the file system knows it: where it is (device and inode), its
// size and its time of last change; size -1 where there is none.
struct FileId {
  uint64_t dev = 0, ino = 0;
  long long size = -1, mtime = 0;
};

class Store {
 public:
  // `inUse`: a descriptor of a GeoPackage marked in use (MarkInUse), which
  // the store keeps; -1 to mark it here.
  Store(WsKind kind, std::string path, DatasetPtr ds, bool readOnly, int inUse = -1);
  // A descriptor of the GeoPackage at `path` holding the read lock of its
  // in-use byte, taken before GDAL opens the file: a run that made the
  // database removes it only under a write lock on that byte, so the file
  // opened after this is the one it names. -1 when there is no such file.
  static int MarkInUse(const std::string& path);
  // Whether the GeoPackage this store writes was removed while it was open.
  bool Removed() const;
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  WsKind kind() const { return m_kind; }
  const std::string& path() const { return m_path; }
  GDALDatasetH ds() const { return m_ds.get(); }
  // A GeoPackage's SQLite connection; null for other kinds.
  sqlite3* Sqlite() const;
  // Grows a GeoPackage's page cache to `bytes` unless it is larger or the
  // user sized GDAL's (OGR_SQLITE_CACHE, OGR_SQLITE_PRAGMA).
  void GrowPageCache(long long bytes);
  // Called as a cursor that updates rows in place is made.
  void CacheForUpdates();
  // A reason of GDAL's for a failed write, in the disk's words where the
  // disk refused the write.
  std::string DiskWords(std::string reason) const;
  // The reason a write fails once the GeoPackage was removed (Removed).
  std::string RemovedWords() const;
  // The disk's last refusal of a GeoPackage's write in SQLite's words and
  // the system's ("" when none).
  std::string DiskRefusal() const;
  bool readOnly() const { return m_readOnly; }
  // A folder's named pipes, sockets and devices (lower-case names): a
  // shapefile one of whose files is such a file is no table of the folder.
  void PassOver(std::vector<std::string> special) { m_special = std::move(special); }
  bool supportsTransactions() const { return m_tx || m_kind == WsKind::FileGDB; }
  // A real transaction (not one an edit session emulates by copying files).
  bool transactional() const { return m_tx; }

  // The layer of a dataset, found without regard to case (null when none).
  OGRLayerH Layer(const std::string& name);
  // A shapefile of the folder left out as PassOver says.
  bool PassedOver(const std::string& name) const { return !PassedOverFor(name).empty(); }
  // The file for which PassOver leaves it out ("" when none).
  std::string PassedOverFor(const std::string& name) const;
  std::vector<std::string> LayerNames();
  HRESULT DeleteLayer(const std::string& name);

  // Nested transactions: only the outermost begins and commits. An edit
  // session may ask for an emulated transaction where the store has none.
  HRESULT Begin(bool editSession = false);
  // The outermost level commits; with sync, every layer then writes its
  // headers and extents out as well (a commit alone makes rows durable).
  HRESULT Commit(bool sync = true);
  HRESULT Rollback();
  // Commits what the open levels hold and begins again at the same depth; a
  // store without transactions writes its layers' headers instead (S_FALSE).
  HRESULT CommitGroup();
  // Right after a GeoPackage's transaction began: its write lock, waited for
  // while another program holds it; on failure the transaction is gone.
  HRESULT TakeWriteLock();
  // A write that failed: where it took a GeoPackage's open transaction with
  // it (a full disk), the store stops writing (StopWriting). The reason to
  // tell: the disk's where an earlier statement lost the transaction to it.
  std::string WriteFailed(const std::string& reason);
  // Rolls back what the open transaction holds and lets nothing more reach
  // the file: neither rows outside a committed group nor the counts and
  // spatial index entries GDAL would write at close for rows that are gone.
  // Later commits fail with reason.
  void StopWriting(const std::string& reason);
  bool stopped() const { return !m_stopReason.empty(); }
  // Writes the headers of every layer this store wrote; the first failure's
  // reason into error.
  void SyncLayers(std::string* error = nullptr);
  // SyncLayers, whose failure is the caller's where no transaction held the rows.
  HRESULT SyncWithoutTransactions();
  int depth() const { return m_depth; }
  // Whether the open transaction holds changes not yet lasting: rows of a
  // real transaction, records added to a shapefile since its last sync (a
  // shapefile's group lasts with the sync that writes its headers), or rows
  // of a file geodatabase in the copy that has not yet taken the folder's
  // place, or dBASE records changed in place since the last sync.
  bool holdsChanges() const {
    return m_depth > 0 && (m_tx || !m_appended.empty() || !m_shadow.empty() || !m_changedRecords.empty());
  }
  // A dBASE record's values went into its file in place within the open
  // transaction: `bytes` from `at` as the file now holds them. Lasting with
  // the next sync; until then they may reach the file or not (its blocks are
  // written as they make room for others).
  void RecordChanged(const std::string& file, uint64_t at, const std::string& bytes);
  // After a write or a sync failed: of the records changed in place since the
  // last sync, those the file holds as they were written, read back as any
  // reader would find them now; 0 when none are waiting.
  long ChangedRecordsKept() const;
  // Records are about to be added to a shapefile layer inside a transaction:
  // the first time since its last sync, its files are noted as that sync
  // left them, to be cut back to.
  void Appending(OGRLayerH layer);
  // After a write failed: when the disk refused a write to a shapefile the
  // open transaction added records to, each such shapefile is cut back to how
  // its last sync left it, GDAL reopened on the files and the refusal, which
  // every later commit of the transaction fails with, returned; else "".
  std::string CutBackRefused();
  // Closes GDAL's dataset, which writes what it holds, and opens it again;
  // the first error of the close into error.
  void Reopen(std::string* error);
  // Counts the changes this process made to the store's rows and fields, so
  // a cursor that read rows ahead knows when they may be out of date.
  void Wrote() {
    ++m_writes;
    ++m_allWrites;
  }
  // A change to one dataset's rows or fields, by its name: its layer is synced
  // from then on (SyncLayers).
  void Wrote(const std::string& dataset) {
    ++m_writes;
    std::string key = Lower(dataset);
    ++m_datasetWrites[key];
    m_writtenLayers.insert(dataset);
    if (m_depth > 0) m_writtenInTransaction.insert(std::move(key));
  }
  // A shapefile or dBASE table of a folder was made within the open
  // transaction, `files` being those of its names that were not there
  // before: a rollback removes them again, as a GeoPackage's takes back the
  // class it made, while a commit keeps them.
  void MadeInTransaction(const std::string& dataset, const std::vector<std::string>& files);
  unsigned long writes() const { return m_writes; }
  // A row was inserted: counted for the process as written, and as committed
  // once it lasts (at once outside a transaction, else at the commit).
  void RowWritten();
  // Changes that may have touched the dataset (its own, and those to the whole store).
  unsigned long writesTo(const std::string& dataset) const {
    auto it = m_datasetWrites.find(Lower(dataset));
    return m_allWrites + (it == m_datasetWrites.end() ? 0 : it->second);
  }
  // A shapefile's header only grows its extent from the first shape written,
  // which is empty for a row created before its shape is set: a layer whose
  // shapes were created empty, changed or deleted has its extent computed
  // from the shapes it holds at the next sync or when the store closes. A
  // file geodatabase table whose shapes changed keeps the spatial index GDAL
  // keeps for it (Publish).
  void ShapesChanged(OGRLayerH layer);
  // Called before a row of the layer is stored, moved or deleted, or its
  // fields change. In a file geodatabase the change goes into copies of the
  // files it writes, staged inside the folder, which replace their files at
  // the next commit point (Publish), and GDAL is kept from reusing the space of moved and deleted
  // rows, which its writer corrupts (store.cpp). The dataset may be opened
  // again for that: *layer becomes the layer of the same name in it. Fails
  // when that cannot be made sure, before anything is written.
  HRESULT KeepFreedSpaceUnused(OGRLayerH* layer);
  // Before this store first writes a file geodatabase or a dBASE table (the
  // dataset's): takes the lock that keeps other processes from writing it
  // too (writerlock.h), held until the store closes. Fails, before anything
  // is written, where another process holds it.
  HRESULT LockForWriting(const std::string& dataset);
  // The lock LockForWriting took on a dBASE table, null when none.
  WriterLock* TableLock(const std::string& dataset) {
    const auto found = m_tableLocks.find(Lower(dataset));
    return found == m_tableLocks.end() ? nullptr : found->second.get();
  }
  // Before a file geodatabase's class is made or removed (table, its name):
  // the changes go into the staging folder of Shadow, with the system tables.
  HRESULT BeginChanges(const std::string& table);
  // Before this store reads the rows of a file geodatabase or a dBASE table:
  // the same lock, shared, held until the store closes, so that no row is
  // read from a table another process is part way through changing. Fails,
  // before anything is read, where another process writes it.
  HRESULT LockForReading(const std::string& dataset);
  // Rows of the table were moved or deleted: the space they leave is given
  // back when the table's changes are published.
  void RowsMoved(OGRLayerH layer);
  // After a write outside any transaction: makes it lasting.
  HRESULT Settle(OGRLayerH layer);
  // Before a row of a GeoPackage class is updated within the open
  // transaction: until its commit, the class's spatial index passes over an
  // updated row whose envelope stays as it was (its entry is right already)
  // instead of taking the entry out and putting it back. The commit puts the
  // index's own trigger back first; a rollback or a kill never keeps the change.
  void LightIndexUpdates(OGRLayerH layer);
  // Fails before a row of about `bytes` goes into a file geodatabase table
  // where the disk or the file size limit has no room for it: GDAL's writer
  // does not notice a write the disk refused, and the row would be damaged.
  HRESULT RoomForRow(OGRLayerH layer, size_t bytes);

  // Side records (geodatabase kinds only; shapefile folders keep none).
  bool HasItems() const { return m_kind != WsKind::Shapefile && m_kind != WsKind::TextFile && m_kind != WsKind::Vpf; }
  bool GetItem(const std::string& name, ItemRecord* rec);
  HRESULT PutItem(const ItemRecord& rec);
  HRESULT DeleteItem(const std::string& name);
  std::vector<ItemRecord> Items();

  // Metadata documents: side records, or a ".xml" sidecar next to a file.
  std::string GetDoc(const std::string& dataset);
  HRESULT PutDoc(const std::string& dataset, const std::string& xml);

  // Layer of a read-only text table, read from its file row by row.
  OGRLayerH TextLayer(const std::string& name);
  // Layer of a VPF table of the folder ("lat", "tileref/fbr"), read into memory.
  OGRLayerH VpfLayer(const std::string& name);
  std::vector<std::string> VpfTableNames();
  // VPF feature classes, read through GDAL's OGDI driver from a database
  // folder: coverages are "LIBRARY:COVERAGE", their classes
  // "LIBRARY:COVERAGE:CLASS", CLASS as OGDI names the layer
  // ("roadl@trans(*)_line") or the bare feature class ("roadl").
  std::vector<std::string> VpfCoverageNames();
  std::vector<std::string> VpfCoverageClasses(const std::string& coverage);
  OGRLayerH VpfFeatureLayer(const std::string& name);
  // "LIBRARY:COVERAGE:CLASS" of a layer VpfFeatureLayer answered ("" for others).
  std::string VpfClassName(OGRLayerH layer) const;
  // Why the last table asked for could not be read ("" when it simply is not there).
  const std::string& loadError() const { return m_loadError; }

  static const char* ItemsTable() { return "VESK_ITEMS"; }

  // Enterprise workspaces name datasets after their owner ("owner.table").
  std::string owner;
  // "HIGH" or "LOW": spatial references of the other precision are refused.
  std::string requiredPrecision;
  std::string QualifiedName(const std::string& name) const;
  std::string BareName(const std::string& name) const;

 private:
  OGRLayerH ItemsLayer(bool create);
  // GDAL's commit of the open transaction, the one commit the store lets
  // through while it holds a transaction.
  OGRErr CommitTransaction();
  // The rows of the transaction just committed count as committed.
  void RowsLasting();
  // Whether syncing a GeoPackage layer builds its spatial index (none made yet).
  bool IndexToBuild(OGRLayerH layer) const;
  // Puts back the index triggers LightIndexUpdates replaced; false, with the
  // reason as GDAL's last error, where one of them cannot be.
  bool RestoreIndexTriggers();
  std::string SidecarPath(const std::string& dataset);
  void RecomputeExtents();

  WsKind m_kind;
  std::string m_path;
  DatasetPtr m_ds;
  // The byte a GeoPackage's users hold a read lock on (SQLite's pending byte
  // is 0x40000000, its locks take the 512 bytes from there), and the
  // descriptor holding it, -1 when none.
  static constexpr long long kInUseByte = 0x40000000LL + 1024;
  int m_inUse = -1;
  bool m_readOnly;
  std::vector<std::string> m_special;
  bool m_tx;
  bool m_emulated = false;
  bool m_committing = false;   // within CommitTransaction
  bool m_lostChanges = false;  // a commit failed: what it held is gone
  bool m_updateCache = false;  // CacheForUpdates was called
  std::string m_stopReason;    // why the store stopped writing
  // Files of the shapefile layers that got records since their last sync, as
  // that sync left them: the path, the size, the header and the last byte.
  struct FileState {
    std::string path;
    long long size = 0;
    std::string head;
    char last = 0;
  };
  std::map<std::string, std::vector<FileState>> m_appended;  // by layer name
  std::string m_cutBack;  // why the open transaction's unsynced records were taken back
  // The tables a folder's open transaction made, by lower-case name: the
  // files made for each, as the file system knows them.
  struct MadeFile {
    std::string path;
    uint64_t device;
    uint64_t inode;
  };
  std::map<std::string, std::vector<MadeFile>> m_made;
  // The datasets the open transaction wrote, by lower-case name.
  std::set<std::string> m_writtenInTransaction;
  // Removes the tables the open transaction made (MadeInTransaction); false
  // when it changed others, whose changes stay.
  bool RemoveMade();
  // dBASE records changed in place since the last sync, by file: where the
  // bytes written start, how many, and their hash.
  struct ChangedRecord {
    uint64_t at;
    uint32_t size;
    uint32_t hash;
  };
  std::map<std::string, std::vector<ChangedRecord>> m_changedRecords;
  int m_depth = 0;
  long long m_pendingRows = 0;  // rows written in the open transaction
  // Index triggers looked at in the open transaction, by name: the statement
  // of each one replaced, empty for one left as it is.
  std::map<std::string, std::string> m_indexTriggers;
  unsigned long m_writes = 0;
  unsigned long m_allWrites = 0;
  std::map<std::string, unsigned long> m_datasetWrites;     // by lower-case name
  std::set<std::string> m_writtenLayers;                    // the layers synced, as named when written
  std::set<std::string> m_staleExtents;                     // shapefile layers, by name
  DatasetPtr m_mem;                                         // VPF tables copied into memory
  std::map<std::string, std::shared_ptr<OGRLayer>> m_text;  // text tables, by lower-case name
  // A library OGDI reads, and the folder of its database that OGDI reads it
  // through (/proc/self/fd), open while the dataset is (so declared first).
  struct OgdiLibrary {
    Fd database;
    DatasetPtr ds;
  };
  std::map<std::string, OgdiLibrary> m_ogdi;              // by library, lower case
  std::map<OGRLayerH, std::string> m_vpfClassNames;       // of the OGDI layers handed out
  std::map<std::string, std::string> m_vpfLibraryErrors;  // by library, lower case: why OGDI may not read it
  std::string m_loadError;
  std::map<std::string, std::string> m_tableFiles;  // lower-case name to the file of each table guarded
  std::vector<std::string> m_freeListFolders;
  // Room for rows known without asking the disk again (RoomForRow).
  uint64_t m_roomBudget = 0;
  // The copies of a file geodatabase's files that take the changes under way.
  HRESULT Shadow(const std::string& table);
  HRESULT Publish();
  // The copy in memory's changed files written into the folder m_shadow names; why not, "" when they were.
  std::string WriteMemoryCopy(const std::string& real);
  void DropMemoryCopy();
  // The folder GDAL writes in: the copy's, in memory or on disk.
  std::string FolderInUse() const { return !m_memory.empty() ? m_memory : m_shadow.empty() ? m_path : m_shadow; }
  // The folder on the disk the changes will take room on.
  std::string DiskFolder() const { return m_memory.empty() && !m_shadow.empty() ? m_shadow : m_path; }
  // The locks that keep other processes from writing what this store writes:
  // a file geodatabase's, and dBASE tables' by lower-case name.
  std::unique_ptr<WriterLock> m_folderLock;
  std::map<std::string, std::unique_ptr<WriterLock>> m_tableLocks;
  // The shared locks of what it reads: "" for a file geodatabase's folder.
  std::map<std::string, std::unique_ptr<WriterLock>> m_readLocks;
  std::string m_shadow;                           // the staging folder, "" when none
  std::string m_memory;                           // the copy in GDAL's memory files, "" when on disk
  std::set<std::string> m_linked;                 // files of the copy the changes leave alone
  uint64_t m_memoryBytes = 0;                     // the copy's own files, as copied into memory
  std::set<std::string> m_staged;                 // the geodatabase's files when the changes began
  std::set<std::string> m_shadowTables;           // lower-case names of the tables copied into it
  std::map<std::string, long long> m_shadowSize;  // lower-case names of tables whose rows moved: size when copied
  // Lower-case names of the tables whose shapes the changes added, changed or removed.
  std::set<std::string> m_shapesChanged;
  // The geodatabase's files as the changes' copy was made of them, by name.
  std::map<std::string, FileId> m_original;
  // One of them; none for a file made since.
  FileId Original(const std::string& file) const;
};

// A class made in a GeoPackage is a table, its indexes, triggers and
// records, each statement its own commit (and syncs) unless one transaction
// holds them all: this one, where the store keeps real transactions.
class SchemaTransaction {
 public:
  explicit SchemaTransaction(Store& store)
      : m_store(store), m_open(store.kind() == WsKind::Personal && store.transactional() && SUCCEEDED(store.Begin())) {}
  ~SchemaTransaction() { Commit(); }
  SchemaTransaction(const SchemaTransaction&) = delete;
  SchemaTransaction& operator=(const SchemaTransaction&) = delete;
  // What the transaction holds is written; a failure to write is the caller's to report.
  HRESULT Commit() {
    if (!m_open) return S_OK;
    m_open = false;
    return m_store.Commit(false);
  }

 private:
  Store& m_store;
  bool m_open;
};

// Before a file geodatabase opens: changes a stopped run staged in it are
// put in place where their list was complete, else dropped; while another
// process puts its changes in, waits for it. Fails where that cannot be done.
HRESULT SettleStoppedChanges(const std::string& path);

// Enterprise stores: path is the connection text without the password.
HRESULT OpenPostgresStore(const std::string& path, const std::string& password, std::shared_ptr<Store>* out);
// The enterprise workspace a connection file names.
HRESULT OpenConnectionFile(const std::string& path, IWorkspace** ws);
// Checks of a new class in an enterprise store: precision, layer options.
HRESULT PostgresClassRules(Store& store, const GeomSpec& geom, bool featureClass, CPLStringList* options);
// A where clause for PostgreSQL, which folds unquoted names to lower case:
// each bare name that is one of the columns (any case) quoted as the column is
// spelled, as the platform's enterprise store reads them.
// The connection properties of an enterprise store's connection text (never a password).
HRESULT PostgresConnectionProperties(const std::string& path, IPropertySet* props);
std::string QuotePostgresColumns(const std::string& where, const std::vector<std::string>& columns);
// Whether the server compares a column of a layer as the values GDAL reads
// from it compare: "text" for text without blank padding under a collation
// that tells apart whatever differs, "integer", "double", else "".
std::string PostgresPlainColumn(Store& store, OGRLayerH layer, const std::string& column);

// Open or create a store. Paths are opened as given (never run).
HRESULT OpenStore(WsKind kind, const std::string& path, std::shared_ptr<Store>* out);
HRESULT CreateStore(WsKind kind, const std::string& path, std::shared_ptr<Store>* out);
bool LooksLikeWorkspace(WsKind kind, const std::string& path);
// GDAL's driver of a kind of store ("" for none).
const char* GdalDriverOf(WsKind kind);
// Before a shapefile (featureClass) or dBASE table NAME is made in a folder:
// files it would write over are refused, naming them, unless they are the
// files of a dataset of that kind (a shapefile whose .shp, .shx and .dbf
// belong together, a dBASE table alone) and outputs may be overwritten;
// then that dataset is removed.
HRESULT MakeRoomForTableFiles(const std::string& folder, const std::string& name, bool featureClass,
                              const std::string& what);

// The workspace object of a store (one per store path in the process).
HRESULT GetWorkspace(WsKind kind, const std::string& path, bool create, IWorkspace** ws);
HRESULT WorkspaceFromStore(const std::shared_ptr<Store>& store, IWorkspace** ws);

// ---------------------------------------------------------------------------
// Schemas.
HRESULT ReadSchema(Store& store, OGRLayerH layer, ClassSchema* schema);
std::string SchemaToXml(const ClassSchema& s);
void MergeSchemaXml(const std::string& xml, ClassSchema* s);
// Gives the 64-bit columns of no declared width of a class in a GeoPackage,
// PostgreSQL or a file geodatabase their widest value, asked when wanted.
void AskWidestWhenWanted(const std::shared_ptr<Store>& store, ClassSchema* s);

// Warnings about values and names changed on their way into a store, kept
// for the process until a host takes them (IGeodatabaseWarnings).
void Warn(const std::string& text);
// Warns once a process for each key.
void WarnOnce(const std::string& key, const std::string& text);
// Warns of one row: the first rows of a key named with their text, the
// others counted once, after the summary ("... in N rows, the first 5 named
// above."); a row warned of before is not counted again.
void WarnRow(const std::string& key, long long row, const std::string& text, const std::string& summary);
// A text of the row being written was cut to its field's bytes; counted
// once the row is stored (CutsStored, with its record number from 1), and
// forgotten when it is not (CutsDropped).
void NoteCut(const std::string& table, const std::string& field, LONG bytes);
void CutsStored(long long record);
void CutsDropped();
HRESULT FieldsObject(const ClassSchema& s, IFields** fields);
HRESULT FieldSpecFrom(IField* f, FieldSpec* fieldSpec);
// The encoding of the bytes a dBASE text field of the platform's own counts
// (the one assumed where its table names none); empty for other fields.
std::string DbaseTextEncoding(IField* f);
// Marks a field of the platform's own as renamed by the field checker.
void MarkRenamed(IField* f, const std::string& from);
HRESULT GeomSpecFrom(IGeometryDef* def, GeomSpec* g);
HRESULT GeometryDefObject(const GeomSpec& g, IGeometryDef** def);
OGRwkbGeometryType OgrGeometryType(const GeomSpec& g);

// Spatial references between the platform and GDAL.
SrsPtr OgrSrs(ISpatialReference* sr);  // null for none or an unknown system
HRESULT PlatformSrs(OGRSpatialReferenceH srs, ISpatialReference** sr);
std::string WktOf(OGRSpatialReferenceH srs);  // WKT2, "" when it cannot be written

// ---------------------------------------------------------------------------
// Geometry between platform objects and OGR.
HRESULT ToOgr(IGeometry* g, OGRGeometryH* out);  // null geometry or empty -> *out null
HRESULT FromOgr(OGRGeometryH g, veskGeometryType wanted, ISpatialReference* sr, IGeometry** out);

// Values between VARIANTs and OGR fields.
HRESULT ReadValue(OGRFeatureH f, const FieldSpec& fieldSpec, VARIANT* v);
// Into row `row` of `table` (-1: a new row, not named in errors).
HRESULT WriteValue(OGRFeatureH f, const FieldSpec& fieldSpec, const VARIANT& v, const std::string& table,
                   GIntBig row = -1);

// ---------------------------------------------------------------------------
// Queries.
struct QuerySpec {
  std::string where;                                  // without its ORDER BY tail
  std::vector<std::pair<std::string, bool>> orderBy;  // field, descending
  std::vector<std::string> subFields;                 // empty: all
  bool distinct = false;
  CComPtr<IGeometry> geometry;
  veskSpatialRelEnum rel = veskSpatialRelUndefined;
  CComPtr<ISpatialReference> outputSr;
};
HRESULT ParseFilter(IQueryFilter* filter, QuerySpec* q);
// Date literals written #date# (the date as the user's locale writes it)
// become the store's own date literals; everything else stays as it is.
std::string TranslateDateLiterals(WsKind kind, const std::string& where);
// The class's object-identifier field named as OGR's own "FID", for stores
// that keep the identifier as the feature id rather than in a column.
std::string NameOidAsFid(const std::string& where, const std::string& oidName);
void SplitOrderBy(const std::string& where, std::string* head, std::vector<std::pair<std::string, bool>>* order);
bool ParseSubFields(const std::string& text, std::vector<std::string>* fields, bool* distinct);

// ---------------------------------------------------------------------------
// Schema locks, shared by every object of the process.
struct LockHolder {
  const void* owner;
  veskSchemaLock type;
};
std::string LockKey(const Store& store, const std::string& dataset);
// Take or change a lock of owner; fails when another owner's lock conflicts.
HRESULT LockTake(const std::string& key, const void* owner, veskSchemaLock type, const std::string& dataset);
void LockDrop(const std::string& key, const void* owner);
std::vector<LockHolder> LockHolders(const std::string& key);
// Whether an owner other than this one holds any lock.
bool LockedByOthers(const std::string& key, const void* owner);
std::string CurrentUserName();

// ---------------------------------------------------------------------------
// Objects created inside the server.
HRESULT OpenTableObject(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name,
                        bool wantFeatureClass, IUnknown** out);
HRESULT OpenFeatureDatasetObject(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name,
                                 IFeatureDataset** out);
HRESULT CreateClass(const std::shared_ptr<Store>& store, IWorkspace* ws, const std::string& name, IFields* fields,
                    IUID* clsid, IUID* extclsid, bool featureClass, veskFeatureType ftype,
                    const std::string& shapeField, const std::string& featureDataset, IUnknown** out);
HRESULT NewXmlPropertySet(const std::string& xml, IPropertySet** out);
HRESULT XmlOfPropertySet(IPropertySet* ps, std::string* xml);

// Names of feature datasets and membership.
std::vector<std::string> FeatureDatasetNames(Store& store);
std::vector<std::string> FeatureDatasetMembers(Store& store, const std::string& fds);
std::string FeatureDatasetOf(Store& store, const std::string& dataset);

// Text of a UID object ("" when null), and a UID object from text.
std::string UidText(IUID* uid);
HRESULT UidObject(const std::string& text, IUID** out);

}  // namespace gdb
