// Backing stores: one GDAL dataset per open workspace, its transactions, the
// side records of geodatabases and the metadata sidecars of file workspaces.
#include "blockfiles.h"
#include "dbaserecords.h"
#include "gdb.h"
#include "storefiles.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <oxrt/busy_wait.h>
#include <oxrt/stored_rows.h>
#include <oxrt/write_section.h>

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

namespace gdb {

bool IsFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The vector driver that writes files of this extension, found through the
// drivers' own metadata rather than by name.
std::string DriverForExtension(const char* szExtension) {
  for (int i = 0, n = GDALGetDriverCount(); i < n; ++i) {
    GDALDriverH drv = GDALGetDriver(i);
    const char* vector = GDALGetMetadataItem(drv, GDAL_DCAP_VECTOR, nullptr);
    const char* create = GDALGetMetadataItem(drv, GDAL_DCAP_CREATE, nullptr);
    const char* exts = GDALGetMetadataItem(drv, GDAL_DMD_EXTENSIONS, nullptr);
    if (!vector || !create || !exts || !EQUAL(vector, "YES") || !EQUAL(create, "YES")) continue;
    std::istringstream words(exts);
    std::string word;
    while (words >> word)
      if (EQUAL(word.c_str(), szExtension)) return GDALGetDriverShortName(drv);
  }
  return "";
}

const char* DriverOf(WsKind k) {
  const KindInfo& info = InfoOf(k);
  if (info.driverName) return info.driverName;
  if (!info.driverExtension) return "";
  static std::mutex s_mutex;
  static std::map<std::string, std::string> s_byExtension;
  std::lock_guard<std::mutex> lock(s_mutex);
  auto it = s_byExtension.find(info.driverExtension);
  if (it == s_byExtension.end())
    it = s_byExtension.emplace(info.driverExtension, DriverForExtension(info.driverExtension)).first;
  return it->second.c_str();
}

const char* KindText(WsKind k) { return InfoOf(k).text; }

// Another program holding the database: wait for it, up to what is left of
// the process's limit (every wait of a run counts against the one limit),
// telling the host once a wait has gone on for a second.
int WaitWhileBusy(void* db, int count) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point started;
  thread_local bool told = false;
  const char* name = sqlite3_db_filename(static_cast<sqlite3*>(db), "main");
  if (count == 0) {
    started = Clock::now();
    told = false;
  }
  const double left = oxrt::BusyWaitSeconds() - oxrt::BusyWaited();
  if (left <= 0) {
    oxrt::BusyGaveUp(name ? name : "");
    return 0;
  }
  if (!told && std::chrono::duration<double>(Clock::now() - started).count() >= 1) {
    told = true;
    oxrt::NoticeBusy(name ? name : "");
  }
  const double step = std::min({0.001 * (1 << std::min(count, 7)), 0.1, left});
  const Clock::time_point before = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(step));
  oxrt::AddBusyWaited(std::chrono::duration<double>(Clock::now() - before).count());
  return 1;
}

// A wait for another program that ran out, with the time the run waited.
std::string BusyWords() {
  const double waited = std::round(oxrt::BusyWaited() * 10) / 10;
  if (waited <= 0) return "another program is writing it";
  char text[96];
  std::snprintf(text, sizeof text, "another program is writing it (waited %g seconds for it)", waited);
  return text;
}

// The names (lower case) of a folder's entries that are neither plain files
// nor folders: named pipes, sockets, devices.
std::vector<std::string> SpecialFiles(const std::string& folder) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return found;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_type == DT_REG || e->d_type == DT_DIR) continue;
    struct stat st;
    if (::stat((folder + "/" + e->d_name).c_str(), &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) continue;
    found.push_back(Lower(e->d_name));
  }
  ::closedir(dir);
  return found;
}

std::mutex g_memMutex;
std::map<std::string, std::shared_ptr<Store>>& MemoryStores() {
  static std::map<std::string, std::shared_ptr<Store>> m;
  return m;
}

// GDAL opens a file geodatabase or a GeoPackage for update whatever it may
// write there, and fails at its first write, part way through a change. A
// file geodatabase is written in its folder and every file of it, a
// GeoPackage in its file and beside it (its journal): where one of them
// cannot be written, the store opens read-only.
bool Writable(WsKind kind, const std::string& path) {
  if (kind != WsKind::FileGDB && kind != WsKind::Personal) return true;
  std::string folder = kind == WsKind::FileGDB ? path : path.substr(0, path.find_last_of('/') + 1);
  if (folder.empty()) folder = ".";
  if (::access(folder.c_str(), W_OK) != 0) return false;
  if (kind == WsKind::Personal) return ::access(path.c_str(), W_OK) == 0;
  StringListPtr owned(VSIReadDir(path.c_str()));
  for (char** files = owned.get(); files && *files; ++files) {
    const std::string file = path + "/" + *files;
    if (IsFile(file) && ::access(file.c_str(), W_OK) != 0) return false;
  }
  return true;
}

// Only plain paths of the local file system: no virtual file systems, no
// driver prefixes or connection strings that would make GDAL reach elsewhere.
bool PlainPath(const std::string& path) {
  if (path.compare(0, 4, "/vsi") == 0) return false;
  size_t colon = path.find(':');
  if (colon == std::string::npos) return true;
  size_t slash = path.find('/');
  return slash != std::string::npos && slash < colon;
}

}  // namespace

DatasetPtr OpenDs(WsKind k, const std::string& path, bool update) {
  const char* drivers[] = {DriverOf(k), nullptr};
  unsigned flags = GDAL_OF_VECTOR | (update ? GDAL_OF_UPDATE : GDAL_OF_READONLY);
  // A folder of shapefiles is read through the cache's file system too,
  // which opens only plain files: a named pipe or device among the folder's
  // files would block GDAL, and is passed over as no table.
  const std::string name = k == WsKind::Shapefile ? BlockFilePath(path) : path;
  DatasetPtr ds(GDALOpenEx(name.c_str(), flags, drivers, nullptr, nullptr));
  // An update firing triggers (a class's spatial index) inside a transaction
  // keeps a statement journal, in a temporary file of its own by default:
  // written for every such update, and never needed after a crash.
  if (ds && update && k == WsKind::Personal)
    if (auto* db = static_cast<sqlite3*>(GDALGetInternalHandle(ds.get(), "SQLITE_HANDLE"))) {
      sqlite3_exec(db, "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
      sqlite3_busy_handler(db, WaitWhileBusy, db);
    }
  return ds;
}

bool WriteAt(int fd, const char* data, size_t size, off_t offset) {
  for (size_t at = 0; at < size;) {
    const ssize_t n = ::pwrite(fd, data + at, size - at, offset + off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

void CPL_STDCALL KeepFirstError(CPLErr kind, CPLErrorNum, const char* message) {
  auto* first = static_cast<std::string*>(CPLGetErrorHandlerUserData());
  if (kind >= CE_Failure && first && first->empty() && message) *first = message;
}

std::string Canonical(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string r = real;
  free(real);
  return r;
}

const char* GdalDriverOf(WsKind kind) { return DriverOf(kind); }

int Store::MarkInUse(const std::string& path) {
  // A run's removal takes a moment: the lock is waited for, and the name
  // looked at again once it is held.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kInUseByte;
    mark.l_len = 1;
    int locked;
    while ((locked = ::fcntl(fd, F_SETLKW, &mark)) != 0 && errno == EINTR) {
    }
    // A file system without such locks leaves the file unmarked, as before.
    if (locked != 0) return fd;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  return -1;
}

bool Store::Removed() const {
  struct stat st {};
  return m_inUse >= 0 && ::fstat(m_inUse, &st) == 0 && st.st_nlink == 0;
}

Store::Store(WsKind kind, std::string path, DatasetPtr ds, bool readOnly, int inUse)
    : m_kind(kind), m_path(std::move(path)), m_ds(std::move(ds)), m_readOnly(readOnly) {
  m_tx = m_ds && GDALDatasetTestCapability(m_ds.get(), ODsCTransactions);
  // A GeoPackage this store may write is marked in use for as long as it is
  // open, with a read lock on a byte SQLite never locks nor writes (on its
  // own locks' page), so that the run that made the database does not
  // remove it while this one uses it. Closing any descriptor of the file
  // lets go the process's locks of it, SQLite's too: this one is closed
  // only once GDAL closed the database.
  if (m_kind == WsKind::Personal && m_ds && !m_readOnly && inUse >= 0) {
    // GDAL's look at the file as it opened it closed a descriptor of its
    // own, which let go the process's locks of the file: the mark is taken
    // again (Removed then tells whether the file went meanwhile).
    m_inUse = inUse;
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kInUseByte;
    mark.l_len = 1;
    while (::fcntl(m_inUse, F_SETLKW, &mark) != 0 && errno == EINTR) {
    }
  } else if (inUse >= 0) {
    ::close(inUse);
  } else if (m_kind == WsKind::Personal && m_ds && !m_readOnly) {
    m_inUse = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock mark {};
    mark.l_type = F_RDLCK;
    mark.l_whence = SEEK_SET;
    mark.l_start = kInUseByte;
    mark.l_len = 1;
    if (m_inUse >= 0) ::fcntl(m_inUse, F_SETLK, &mark);
  }
  // While the store holds a transaction, a commit is the store's own: a
  // statement GDAL runs after SQLite dropped the transaction (a full disk)
  // would otherwise be committed on its own, outside any group (a layer's
  // count, rows), and GDAL never commits the store's transaction early.
  if (sqlite3* db = m_tx && !m_readOnly ? Sqlite() : nullptr)
    sqlite3_commit_hook(
        db,
        [](void* self) {
          const Store* store = static_cast<const Store*>(self);
          return store->m_depth > 0 && !store->m_committing ? 1 : 0;
        },
        this);
}

void Store::RowWritten() {
  oxrt::RowStored();
  if (m_depth == 0)
    oxrt::RowsCommitted(1);
  else
    ++m_pendingRows;
}

namespace {

uint32_t BytesHash(const char* data, size_t size) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ULL;
  return uint32_t(hash ^ (hash >> 32));
}

}  // namespace

void Store::RecordChanged(const std::string& file, uint64_t at, const std::string& bytes) {
  if (m_depth == 0 || bytes.empty()) return;
  std::vector<ChangedRecord>& records = m_changedRecords[file];
  // A record written again: its last values are the ones to find.
  if (!records.empty() && records.back().at == at) records.pop_back();
  records.push_back({at, uint32_t(bytes.size()), BytesHash(bytes.data(), bytes.size())});
}

long Store::ChangedRecordsKept() const {
  long kept = 0;
  std::string bytes;
  for (const auto& [file, records] : m_changedRecords) {
    // Read from the file itself, not through the blocks GDAL's handles keep.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    for (const ChangedRecord& record : records) {
      bytes.resize(record.size);
      if (::pread(fd, bytes.data(), bytes.size(), off_t(record.at)) == ssize_t(bytes.size()) &&
          BytesHash(bytes.data(), bytes.size()) == record.hash)
        ++kept;
    }
    ::close(fd);
  }
  return kept;
}

void Store::RowsLasting() {
  oxrt::RowsCommitted(m_pendingRows);
  m_pendingRows = 0;
}

OGRErr Store::CommitTransaction() {
  if (!RestoreIndexTriggers()) return OGRERR_FAILURE;
  // A commit of rows may take a while; one of a layer's headers is quick.
  std::optional<oxrt::StoreStepScope> step;
  if (m_pendingRows > 0) step.emplace("committing rows");
  m_committing = true;
  const OGRErr err = GDALDatasetCommitTransaction(m_ds.get());
  m_committing = false;
  // Committed into a file no name leads to any more: nothing of it lasts.
  if (err == OGRERR_NONE && Removed()) {
    CPLError(CE_Failure, CPLE_AppDefined, "%s", RemovedWords().c_str());
    return OGRERR_FAILURE;
  }
  return err;
}

Store::~Store() {
  // Closing writes the headers of what is still open.
  oxrt::WriteSection section;
  QuietGdal quiet;
  if (m_depth > 0 && (m_tx || m_emulated) && !stopped()) CommitTransaction();
  RecomputeExtents();
  if (!m_shadow.empty()) {
    Publish();
    return;
  }
  m_ds.reset();
  if (m_inUse >= 0) ::close(m_inUse);
  for (const std::string& folder : m_freeListFolders) ::rmdir(folder.c_str());
}

// The numbers a file geodatabase's catalog gives the named tables (the files
// a%08x.*), read afresh: the catalog as a dataset read it first would miss
// the tables made since. A table the catalog does not name is left out.
std::map<std::string, unsigned> TableNumbers(WsKind kind, const std::string& folder,
                                             const std::vector<std::string>& names) {
  std::map<std::string, unsigned> numbers;
  const DatasetPtr fresh = OpenDs(kind, folder, false);
  OGRLayerH catalog = fresh ? GDALDatasetGetLayerByName(fresh.get(), "GDB_SystemCatalog") : nullptr;
  if (!catalog) return numbers;
  OGR_L_SetAttributeFilter(catalog, nullptr);
  OGR_L_ResetReading(catalog);
  while (FeaturePtr f{OGR_L_GetNextFeature(catalog)}) {
    const int at = OGR_F_GetFieldIndex(f.get(), "Name");
    const GIntBig number = OGR_F_GetFID(f.get());
    if (at < 0 || number <= 0 || number > 0xffffffffLL) continue;
    for (const std::string& name : names)
      if (IEquals(OGR_F_GetFieldAsString(f.get(), at), name)) numbers[Lower(name)] = unsigned(number);
  }
  return numbers;
}

// The size of a file on the disk or in memory, -1 when there is none.
long long FileSize(const std::string& path) {
  VSIStatBufL st;
  return VSIStatL(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

namespace {

std::string TableFile(unsigned number) {
  char file[32];
  snprintf(file, sizeof file, "/a%08x", number);
  return file;
}

}  // namespace

// GDAL's file geodatabase writer (3.6) lists the space of each row it moves
// (a row updated to a larger size) or deletes in the table's ".freelist"
// file and puts later rows there, and that reuse damages rows: a table whose
// rows all grew reads back with rows lost and values of other rows' bytes.
// Where GDAL cannot open that file it writes every moved or new row at the
// table's end, which it does soundly. So before this store first writes a
// table, and GDB_Items where GDAL keeps each table's definition, a folder
// stands where the file would be (a list GDAL kept before is dropped: its
// space is only left unused) until the changes are published, when a table
// whose rows moved is compacted if that space has grown large.
HRESULT Store::KeepFreedSpaceUnused(OGRLayerH* layer) {
  if (m_kind == WsKind::FileGDB && stopped())
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + m_stopReason);
  if (m_readOnly || !m_ds || !layer || !*layer) return S_OK;
  const std::string table = OGR_L_GetName(*layer);
  if (HRESULT hr = LockForWriting(table); FAILED(hr)) return hr;
  if (m_kind != WsKind::FileGDB) return S_OK;
  if (HRESULT hr = Shadow(table); FAILED(hr)) return hr;
  *layer = Layer(table);
  if (!*layer) return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + table + "' does not exist in '" + m_path + "'");
  std::vector<std::string> names;
  for (std::string name : {table, std::string("GDB_Items")})
    if (!m_tableFiles.count(Lower(name))) names.push_back(name);
  if (names.empty()) return S_OK;
  QuietGdal quiet;
  const auto fail = [&](const std::string& name, const std::string& why) {
    return Fail(VESK_E_GDB_STORE_FAILED, "Table '" + name + "' in '" + m_path + "' cannot be written safely: " + why +
                                             " (GDAL would reuse the space of moved rows, which damages rows)");
  };
  const std::string folder = FolderInUse();
  const std::map<std::string, unsigned> numbers = TableNumbers(m_kind, folder, names);
  for (const std::string& name : names) {
    const auto number = numbers.find(Lower(name));
    if (number == numbers.end()) return fail(name, "its file is not named in the geodatabase's catalog");
    const std::string file = TableFile(number->second);
    const std::string list = folder + file + ".freelist";
    VSIStatBufL st;
    const bool exists = VSIStatL(list.c_str(), &st) == 0;
    if (exists && VSI_ISREG(st.st_mode) && VSIUnlink(list.c_str()) != 0)
      return fail(name, "its list of free space cannot be removed: " + std::string(strerror(errno)));
    if (!(exists && VSI_ISDIR(st.st_mode)) && VSIMkdir(list.c_str(), 0755) != 0)
      return fail(name, "a folder cannot be made in its place: " + std::string(strerror(errno)));
    m_tableFiles[Lower(name)] = folder + file + ".gdbtable";
    m_freeListFolders.push_back(list);
  }
  return S_OK;
}

HRESULT Store::LockForReading(const std::string& dataset) {
  std::string path, why;
  std::unique_ptr<WriterLock>* slot = nullptr;
  if (m_kind == WsKind::FileGDB) {
    if (m_folderLock || m_readLocks.count("")) return S_OK;
    path = Canonical(m_path);
    slot = &m_readLocks[""];
  } else if (m_kind == WsKind::Shapefile) {
    const std::string key = Lower(dataset);
    if (m_tableLocks.count(key) || m_readLocks.count(key)) return S_OK;
    path = Canonical(DbaseFile(m_path, dataset));
    if (!IsFile(path)) return S_OK;
    slot = &m_readLocks[key];
  } else {
    return S_OK;
  }
  *slot = WriterLock::Take(path, &why, true);
  if (*slot) return S_OK;
  m_readLocks.erase(m_kind == WsKind::FileGDB ? std::string() : Lower(dataset));
  return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, "'" + path + "' cannot be read: " + why);
}

HRESULT Store::LockForWriting(const std::string& dataset) {
  if (m_readOnly) return S_OK;
  std::string path, why;
  if (m_kind == WsKind::FileGDB) {
    if (m_folderLock) return S_OK;
    path = Canonical(m_path);
    m_folderLock = WriterLock::Take(path, &why);
    if (m_folderLock) return S_OK;
  } else if (m_kind == WsKind::Shapefile) {
    const std::string key = Lower(dataset);
    if (m_tableLocks.count(key)) return S_OK;
    path = Canonical(DbaseFile(m_path, dataset));
    // A shapefile without a dBASE table has no records of its own to guard.
    if (!IsFile(path)) return S_OK;
    std::unique_ptr<WriterLock> lock = WriterLock::Take(path, &why);
    if (lock) {
      m_tableLocks.emplace(key, std::move(lock));
      return S_OK;
    }
  } else {
    return S_OK;
  }
  return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT, "'" + path + "' cannot be written: " + why);
}

void Store::RowsMoved(OGRLayerH layer) {
  if (m_shadow.empty() || !layer) return;
  const std::string name = Lower(OGR_L_GetName(layer));
  const auto file = m_tableFiles.find(name);
  if (file == m_tableFiles.end() || m_shadowSize.count(name)) return;
  if (const long long size = FileSize(file->second); size >= 0) m_shadowSize[name] = size;
}

HRESULT Store::Settle(OGRLayerH layer) {
  if (m_kind == WsKind::FileGDB && stopped())
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + m_stopReason);
  if (m_depth > 0) return S_OK;
  if (!m_shadow.empty()) return Publish();
  if (layer) OGR_L_SyncToDisk(layer);
  return S_OK;
}

namespace {

// GDAL's trigger that refreshes a row's spatial index entry when its shape is
// updated, and the same trigger passing over a row whose envelope stays: an
// entry taken out and put back costs more than the rest of the update.
std::string IndexUpdateTrigger(const char* table, const char* fid, const char* shape, bool light) {
  const std::string rtree = std::string("rtree_") + table + "_" + shape;
  char* own = sqlite3_mprintf(
      "CREATE TRIGGER \"%w_update1\" AFTER UPDATE OF \"%w\" ON \"%w\" WHEN OLD.\"%w\" = NEW.\"%w\" AND "
      "(NEW.\"%w\" NOTNULL AND NOT ST_IsEmpty(NEW.\"%w\"))",
      rtree.c_str(), shape, table, fid, fid, shape, shape);
  char* unchanged = sqlite3_mprintf(
      " AND NOT coalesce(ST_IsEmpty(OLD.\"%w\") = 0 AND ST_MinX(OLD.\"%w\") = ST_MinX(NEW.\"%w\") AND "
      "ST_MaxX(OLD.\"%w\") = ST_MaxX(NEW.\"%w\") AND ST_MinY(OLD.\"%w\") = ST_MinY(NEW.\"%w\") AND "
      "ST_MaxY(OLD.\"%w\") = ST_MaxY(NEW.\"%w\"), 0)",
      shape, shape, shape, shape, shape, shape, shape, shape, shape);
  char* body = sqlite3_mprintf(
      " BEGIN INSERT OR REPLACE INTO \"%w\" VALUES (NEW.\"%w\",ST_MinX(NEW.\"%w\"), ST_MaxX(NEW.\"%w\"),"
      "ST_MinY(NEW.\"%w\"), ST_MaxY(NEW.\"%w\")); END",
      rtree.c_str(), fid, shape, shape, shape, shape);
  std::string sql = std::string(own) + (light ? unchanged : "") + body;
  sqlite3_free(own);
  sqlite3_free(unchanged);
  sqlite3_free(body);
  return sql;
}

// Drops a trigger and creates it again from sql, both or neither.
bool ReplaceTrigger(sqlite3* db, const std::string& name, const std::string& sql, std::string* why) {
  char* drop = sqlite3_mprintf("SAVEPOINT ox_index_trigger; DROP TRIGGER \"%w\"; ", name.c_str());
  const std::string statements = drop + sql + "; RELEASE ox_index_trigger";
  sqlite3_free(drop);
  char* error = nullptr;
  if (sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  if (why) *why = error ? error : "the spatial index's trigger cannot be replaced";
  sqlite3_free(error);
  if (sqlite3_get_autocommit(db) == 0)
    sqlite3_exec(db, "ROLLBACK TO ox_index_trigger; RELEASE ox_index_trigger", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace

void Store::LightIndexUpdates(OGRLayerH layer) {
  if (m_kind != WsKind::Personal || !m_tx || m_depth == 0 || m_readOnly || stopped() || !layer) return;
  const char* shape = OGR_L_GetGeometryColumn(layer);
  const char* fid = OGR_L_GetFIDColumn(layer);
  const char* table = OGR_L_GetName(layer);
  if (!shape || !*shape || !fid || !*fid || !table) return;
  const std::string name = std::string("rtree_") + table + "_" + shape + "_update1";
  if (m_indexTriggers.count(name)) return;
  sqlite3* db = Sqlite();
  if (!db || sqlite3_get_autocommit(db) != 0) return;
  std::string& kept = m_indexTriggers[name];
  sqlite3_stmt* statement = nullptr;
  std::string sql;
  if (sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?", -1, &statement,
                         nullptr) == SQLITE_OK &&
      sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0))
    sql = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  sqlite3_finalize(statement);
  // Only GDAL's own trigger, word for word, is replaced.
  if (sql.empty() || sql != IndexUpdateTrigger(table, fid, shape, false)) return;
  if (ReplaceTrigger(db, name, IndexUpdateTrigger(table, fid, shape, true), nullptr)) kept = sql;
}

bool Store::RestoreIndexTriggers() {
  std::map<std::string, std::string> replaced;
  replaced.swap(m_indexTriggers);
  sqlite3* db = Sqlite();
  // A transaction SQLite dropped took the replacements with it.
  if (!db || sqlite3_get_autocommit(db) != 0) return true;
  for (const auto& [name, sql] : replaced) {
    std::string why;
    if (sql.empty() || ReplaceTrigger(db, name, sql, &why)) continue;
    CPLError(CE_Failure, CPLE_AppDefined, "%s", why.c_str());
    return false;
  }
  return true;
}

HRESULT Store::RoomForRow(OGRLayerH layer, size_t bytes) {
  if (m_kind != WsKind::FileGDB || m_readOnly || !layer) return S_OK;
  // The row and what GDAL keeps buffered before it reaches the file.
  const uint64_t row = 2 * uint64_t(bytes), need = row + 65536;
  // Rows are counted against the room the disk was last seen to have; it
  // is asked again once a megabyte of them went out, as others may fill it.
  if (m_roomBudget >= row) {
    m_roomBudget -= row;
    return S_OK;
  }
  const std::string name = OGR_L_GetName(layer);
  const auto table = m_tableFiles.find(Lower(name));
  if (table == m_tableFiles.end()) return S_OK;
  uint64_t room = UINT64_MAX;
  struct statvfs disk;
  if (::statvfs(DiskFolder().c_str(), &disk) == 0) room = uint64_t(disk.f_bavail) * uint64_t(disk.f_frsize);
  // A copy in memory takes its room on the disk when it is published.
  if (!m_memory.empty()) room -= std::min(room, m_memoryBytes);
  struct rlimit limit;
  const long long tableSize = FileSize(table->second);
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && tableSize >= 0) {
    const uint64_t size = uint64_t(tableSize), most = uint64_t(limit.rlim_cur);
    room = std::min(room, most > size ? most - size : 0);
  }
  if (room >= need) {
    m_roomBudget = std::min<uint64_t>(room - 65536, std::max<uint64_t>(row, 1 << 20)) - row;
    return S_OK;
  }
  return Fail(VESK_E_GDB_STORE_FAILED, "Table '" + name + "' in '" + m_path +
                                           "' has no room for another row: " + std::to_string(room) +
                                           " bytes are left where about " + std::to_string(need) + " are needed");
}

void Store::ShapesChanged(OGRLayerH layer) {
  if (m_kind == WsKind::Shapefile && layer) m_staleExtents.insert(OGR_L_GetName(layer));
  if (m_kind == WsKind::FileGDB && layer && !m_shadow.empty()) m_shapesChanged.insert(Lower(OGR_L_GetName(layer)));
}

void Store::RecomputeExtents() {
  if (!m_ds || m_readOnly) return;
  for (const std::string& name : m_staleExtents) {
    QuietGdal quiet;
    // The driver takes the name as one bare word.
    const std::string sql = "RECOMPUTE EXTENT ON " + name;
    if (OGRLayerH result = GDALDatasetExecuteSQL(m_ds.get(), sql.c_str(), nullptr, nullptr))
      GDALDatasetReleaseResultSet(m_ds.get(), result);
  }
  m_staleExtents.clear();
}

OGRLayerH Store::Layer(const std::string& name) {
  if (m_kind == WsKind::TextFile) return TextLayer(name);
  if (m_kind == WsKind::Vpf) return name.find(':') != std::string::npos ? VpfFeatureLayer(name) : VpfLayer(name);
  if (!m_ds || name.empty()) return nullptr;
  if (m_kind == WsKind::Postgres && BareName(name) != name) return Layer(BareName(name));
  if (PassedOver(name)) return nullptr;
  OGRLayerH l = GDALDatasetGetLayerByName(m_ds.get(), name.c_str());
  if (l) return l;
  int n = GDALDatasetGetLayerCount(m_ds.get());
  for (int i = 0; i < n; ++i) {
    OGRLayerH x = GDALDatasetGetLayer(m_ds.get(), i);
    if (IEquals(OGR_L_GetName(x), name)) return x;
  }
  return nullptr;
}

std::string Store::PassedOverFor(const std::string& name) const {
  // GDAL opens such a shapefile without the file it cannot read (its .prj
  // or .cpg), which would lose its coordinate system or encoding unsaid.
  const std::string prefix = Lower(name) + ".";
  for (const std::string& f : m_special)
    if (f.compare(0, prefix.size(), prefix) == 0) return f;
  return "";
}

std::vector<std::string> Store::LayerNames() {
  std::vector<std::string> out;
  if (m_kind == WsKind::TextFile) {
    StringListPtr owned(VSIReadDir(m_path.c_str()));
    char** files = owned.get();
    for (int i = 0; files && files[i]; ++i) {
      std::string f = files[i];
      // A named pipe or device would block the reader: only plain files are tables.
      if (f.size() > 4 && IEquals(f.substr(f.size() - 4), ".csv") && IsFile(m_path + "/" + f))
        out.push_back(f.substr(0, f.size() - 4));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  if (m_kind == WsKind::Vpf) return VpfTableNames();
  if (!m_ds) return out;
  int n = GDALDatasetGetLayerCount(m_ds.get());
  for (int i = 0; i < n; ++i) {
    std::string name = OGR_L_GetName(GDALDatasetGetLayer(m_ds.get(), i));
    if (IEquals(name, ItemsTable()) || PassedOver(name)) continue;
    out.push_back(QualifiedName(name));
  }
  return out;
}

HRESULT Store::DeleteLayer(const std::string& name) {
  if (m_readOnly) return Fail(VESK_E_GDB_READ_ONLY, std::string(KindText(m_kind)) + " '" + m_path + "' is read-only");
  m_made.erase(Lower(name));
  if (HRESULT hr = BeginChanges(name); FAILED(hr)) return hr;
  Wrote();
  int n = GDALDatasetGetLayerCount(m_ds.get());
  for (int i = 0; i < n; ++i) {
    // An enterprise store's classes are named after their owner, its layers not.
    if (!IEquals(BareName(OGR_L_GetName(GDALDatasetGetLayer(m_ds.get(), i))), BareName(name))) continue;
    QuietGdal quiet;
    if (GDALDatasetDeleteLayer(m_ds.get(), i) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot delete '" + name + "' from '" + m_path + "': " + DiskWords(GdalError()));
    return Settle(nullptr);
  }
  return Fail(VESK_E_GDB_DATASET_NOT_FOUND, "'" + name + "' does not exist in '" + m_path + "'");
}

HRESULT Store::Begin(bool editSession) {
  if (m_depth == 0 && (m_tx || (editSession && m_kind == WsKind::FileGDB))) {
    // An edit session copies the files it changes itself.
    if (HRESULT hr = Publish(); FAILED(hr)) return hr;
    QuietGdal quiet;
    if (GDALDatasetStartTransaction(m_ds.get(), m_tx ? FALSE : TRUE) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot start a transaction in '" + m_path + "': " + GdalError());
    m_emulated = !m_tx;
    if (const HRESULT hr = TakeWriteLock(); FAILED(hr)) return hr;
  }
  if (m_depth == 0) {
    m_made.clear();
    m_writtenInTransaction.clear();
  }
  ++m_depth;
  return S_OK;
}

HRESULT Store::TakeWriteLock() {
  // SQLite takes the write lock at a transaction's first write, and where
  // another program holds it then, fails at once without waiting, since
  // this one holds a read lock by then: it is taken here, before any read.
  sqlite3* db = m_kind == WsKind::Personal && m_tx && !m_readOnly && !stopped() ? Sqlite() : nullptr;
  if (!db || sqlite3_exec(db, "UPDATE gpkg_contents SET table_name = table_name WHERE 0", nullptr, nullptr, nullptr) ==
                 SQLITE_OK)
    return S_OK;
  const bool busy = (sqlite3_extended_errcode(db) & 0xff) == SQLITE_BUSY;
  const std::string why = busy ? BusyWords() : sqlite3_errmsg(db);
  QuietGdal quiet;
  GDALDatasetRollbackTransaction(m_ds.get());
  m_depth = 0;
  return Fail(busy ? VESK_E_GDB_SCHEMA_LOCK_CONFLICT : E_FAIL,
              "Cannot start a transaction in '" + m_path + "': " + why);
}

HRESULT Store::Commit(bool sync) {
  if (m_depth == 0) return S_FALSE;
  // The tables made are kept, whether the commit succeeds or not.
  if (m_depth == 1) {
    m_made.clear();
    m_writtenInTransaction.clear();
  }
  if (stopped()) {
    --m_depth;
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot commit changes to '" + m_path + "': " + m_stopReason);
  }
  if (!m_cutBack.empty()) {
    const std::string why = m_cutBack;
    if (--m_depth == 0) m_cutBack.clear();
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + why);
  }
  // In a GeoPackage's transaction the layers' headers go out with the rows,
  // in the same commit: after it each layer would write (and sync) its own.
  const bool syncInside = sync && m_depth == 1 && m_tx && m_kind == WsKind::Personal;
  // A header that cannot be written (a full disk) may have ended the
  // transaction: its reason is the one to tell.
  std::string syncError;
  if (syncInside) SyncLayers(&syncError);
  if (--m_depth == 0 && (m_tx || m_emulated)) {
    m_emulated = false;
    QuietGdal quiet;
    if (CommitTransaction() != OGRERR_NONE) {
      m_lostChanges = true;
      const std::string reason = syncError.empty() ? GdalError() : syncError;
      if (m_kind == WsKind::Personal) StopWriting(reason);
      return Fail(VESK_E_GDB_STORE_FAILED, "Cannot commit changes to '" + m_path + "': " + reason);
    }
    if (m_tx) RowsLasting();
  }
  if (m_depth == 0 && sync && !syncInside) {
    const HRESULT hr = SyncWithoutTransactions();
    m_appended.clear();
    m_cutBack.clear();
    if (SUCCEEDED(hr)) RowsLasting();
    return hr;
  }
  if (m_depth == 0) m_appended.clear();
  return S_OK;
}

HRESULT Store::SyncWithoutTransactions() {
  if (!m_shadow.empty()) return Publish();
  std::string error;
  SyncLayers(&error);
  // Without transactions the sync is what writes the rows out: its failure is the commit's.
  if (m_tx || error.empty()) return S_OK;
  const std::string refused = CutBackRefused();
  return Fail(VESK_E_GDB_STORE_FAILED,
              "Cannot write changes to '" + m_path + "': " + WithoutBlockPrefix(refused.empty() ? error : refused));
}

void Store::Appending(OGRLayerH layer) {
  if (m_kind != WsKind::Shapefile || m_depth == 0 || m_readOnly || !layer) return;
  const std::string name = OGR_L_GetName(layer);
  if (m_appended.count(name)) return;
  std::vector<FileState> files;
  for (const char* extension : {".shp", ".shx", ".dbf"}) {
    std::string path = m_path + "/" + name + extension;
    if (!IsFile(path)) path = m_path + "/" + name + Upper(extension);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    // The header (a dBASE one's whole length), and the last byte, which a
    // dBASE table's end mark is and the next record overwrites.
    FileState file{path, -1, {}, 0};
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      size_t headSize = 100;
      unsigned char dbase[10] = {};
      if (extension == std::string(".dbf") && ::pread(fd, dbase, sizeof dbase, 0) == ssize_t(sizeof dbase))
        headSize = size_t(dbase[8] | dbase[9] << 8);
      file.head.resize(size_t(std::min<off_t>(st.st_size, off_t(headSize))));
      if (::pread(fd, file.head.data(), file.head.size(), 0) == ssize_t(file.head.size()) &&
          (st.st_size == 0 || ::pread(fd, &file.last, 1, st.st_size - 1) == 1))
        file.size = st.st_size;
    }
    ::close(fd);
    if (file.size >= 0) files.push_back(std::move(file));
  }
  m_appended[name] = std::move(files);
}

std::string Store::CutBackRefused() {
  std::string refused;
  for (const auto& [name, files] : m_appended)
    if (refused.empty()) refused = ShapefileRefusal(m_path + "/" + name);
  if (refused.empty()) return "";
  oxrt::WriteSection section;
  // What GDAL still holds for the files is written as it closes them,
  // except for the headers of a refused one: their files are then cut back
  // to what the headers their last sync wrote count. Truncating and
  // rewriting bytes in place need no room the disk may not have.
  for (const auto& [name, files] : m_appended) m_staleExtents.erase(name);
  std::string closing;
  Reopen(&closing);
  for (const auto& [name, files] : m_appended) {
    for (const FileState& file : files) {
      const int fd = ::open(file.path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      if (::ftruncate(fd, off_t(file.size)) == 0 && WriteAt(fd, file.head.data(), file.head.size(), 0) && file.size > 0)
        WriteAt(fd, &file.last, 1, off_t(file.size - 1));
      ::close(fd);
    }
  }
  m_appended.clear();
  // GDAL reads the layers again as their files now are.
  Reopen(nullptr);
  m_cutBack = WithoutBlockPrefix(refused);
  return m_cutBack;
}

void Store::Reopen(std::string* error) {
  oxrt::WriteSection section;
  QuietGdal quiet;
  std::string first;
  CPLPushErrorHandlerEx(KeepFirstError, &first);
  m_ds.reset();
  CPLPopErrorHandler();
  if (error) *error = WithoutBlockPrefix(first);
  m_ds = OpenDs(m_kind, m_path, !m_readOnly);
}

HRESULT Store::CommitGroup() {
  if (m_depth == 0) return S_FALSE;
  if (stopped()) return Fail(VESK_E_GDB_STORE_FAILED, "Cannot commit changes to '" + m_path + "': " + m_stopReason);
  if (!m_cutBack.empty())
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + m_cutBack);
  if (!m_tx) {
    // An edit session's copy of the files stays until the session ends.
    if (m_emulated) return S_FALSE;
    const HRESULT hr = SyncWithoutTransactions();
    if (FAILED(hr)) return hr;
    RowsLasting();
    // The tables made last with their first group.
    m_made.clear();
    return S_FALSE;
  }
  QuietGdal quiet;
  HRESULT hr = S_OK;
  if (CommitTransaction() != OGRERR_NONE) {
    const std::string reason = GdalError();
    hr = Fail(VESK_E_GDB_STORE_FAILED, "Cannot commit changes to '" + m_path + "': " + reason);
    m_lostChanges = true;
    // SQLite may keep a transaction open after a failed commit: its rows are
    // lost either way, and the run writes nothing after them.
    if (m_kind == WsKind::Personal) {
      StopWriting(reason);
      return hr;
    }
  } else {
    RowsLasting();
  }
  // The open levels go on in a new transaction.
  if (GDALDatasetStartTransaction(m_ds.get(), FALSE) != OGRERR_NONE) {
    m_depth = 0;
    if (SUCCEEDED(hr)) hr = Fail(E_FAIL, "Cannot start a transaction in '" + m_path + "': " + GdalError());
  } else if (const HRESULT locked = TakeWriteLock(); FAILED(locked) && SUCCEEDED(hr)) {
    hr = locked;
  }
  return hr;
}

std::string Store::DiskRefusal() const {
  sqlite3* db = Sqlite();
  const int code = db ? sqlite3_system_errno(db) : 0;
  if (code != ENOSPC && code != EFBIG && code != EDQUOT) return "";
  return std::string(code == EFBIG ? "disk I/O error" : "database or disk is full") + " (" + std::strerror(code) + ")";
}

std::string Store::RemovedWords() const {
  return "'" + m_path + "' was removed while this run wrote it: what it wrote there is lost";
}

std::string Store::DiskWords(std::string reason) const {
  // SQLite refuses to write a database whose file was removed.
  if (Removed()) return RemovedWords();
  // SQLite's words for a wait for another program that ran out.
  static const std::string locked = "database is locked";
  if (const size_t at = reason.find(locked); at != std::string::npos && Sqlite())
    return reason.replace(at, locked.size(), BusyWords());
  // SQLite's spatial index module calls a write the disk refused a damaged
  // database; the file is sound, and the disk's refusal is the reason.
  static const std::string damaged = "database disk image is malformed";
  const size_t at = reason.find(damaged);
  const std::string disk = DiskRefusal();
  if (at == std::string::npos || disk.empty()) return reason;
  return reason.replace(at, damaged.size(), disk);
}

sqlite3* Store::Sqlite() const {
  return m_ds && m_kind == WsKind::Personal ? static_cast<sqlite3*>(GDALGetInternalHandle(m_ds.get(), "SQLITE_HANDLE"))
                                            : nullptr;
}

std::string Store::WriteFailed(const std::string& reason) {
  if (m_kind != WsKind::Personal || stopped()) return reason;
  if (Removed()) {
    StopWriting(RemovedWords());
    return RemovedWords();
  }
  if (!m_tx || m_depth == 0) return reason;
  sqlite3* db = Sqlite();
  if (!db) return reason;
  // A row SQLite refused (a constraint) leaves the transaction as it was; a
  // full disk or an I/O error may have rolled it back, and anything written
  // after it would be stored outside a group.
  const int code = sqlite3_extended_errcode(db) & 0xff;
  const bool dropped = sqlite3_get_autocommit(db) != 0;
  if (!dropped && code != SQLITE_FULL && code != SQLITE_IOERR) return reason;
  // A statement GDAL does not report (a search whose pages spilled onto a
  // full disk) may have taken the transaction: then this write failed only
  // as it was refused outside it, and the disk's refusal is the reason.
  const std::string disk = DiskRefusal();
  const std::string why = dropped && code == SQLITE_CONSTRAINT && !disk.empty() ? disk : reason;
  StopWriting(why);
  return why;
}

void Store::StopWriting(const std::string& reason) {
  if (stopped()) return;
  m_stopReason = reason.empty() ? "the changes cannot be written" : reason;
  m_lostChanges = true;
  m_indexTriggers.clear();  // rolled back below
  // Straight to SQLite: GDAL's own statements first write out what its
  // layers hold in memory, row by row.
  if (sqlite3* db = Sqlite()) {
    if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
  }
}

namespace {

// SQLite's page cache of a connection: pages (positive) or KiB (negative).
int CacheSize(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  int size = 0;
  if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    size = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return size;
}

// Grows a cache of `size` to `bytes`: only a smaller cache grows.
bool GrowCache(sqlite3* db, int size, long long bytes) {
  const long long now = size < 0 ? -1024LL * size : 4096LL * size;
  return size != 0 && now < bytes &&
         sqlite3_exec(db, ("PRAGMA cache_size = -" + std::to_string(bytes / 1024)).c_str(), nullptr, nullptr,
                      nullptr) == SQLITE_OK;
}

// A GeoPackage class's spatial index is built in one statement as its layer
// is synced, its pages reached in no order: within SQLite's default cache of
// 2 MB they are written out and read back again and again while the
// transaction holds them. The build takes a larger cache, given back after.
class IndexBuildCache {
 public:
  explicit IndexBuildCache(sqlite3* db) : m_db(db) {
    if (!m_db) return;
    m_kept = CacheSize(m_db);
    m_grown = GrowCache(m_db, m_kept, kBytes);
  }
  ~IndexBuildCache() { GiveBack(); }
  void GiveBack() {
    if (!m_grown) return;
    m_grown = false;
    sqlite3_exec(m_db, ("PRAGMA cache_size = " + std::to_string(m_kept)).c_str(), nullptr, nullptr, nullptr);
  }

 private:
  static constexpr long long kBytes = 32LL << 20;
  sqlite3* m_db;
  int m_kept = 0;
  bool m_grown = false;
};

}  // namespace

void Store::GrowPageCache(long long bytes) {
  // A page cache the user set for GDAL's SQLite connections is theirs to size.
  const char* pragma = CPLGetConfigOption("OGR_SQLITE_PRAGMA", nullptr);
  if (CPLGetConfigOption("OGR_SQLITE_CACHE", nullptr) || (pragma && strcasestr(pragma, "cache_size"))) return;
  if (sqlite3* db = Sqlite()) GrowCache(db, CacheSize(db), bytes);
}

// Rows updated in place lie all over a class, and a transaction holds them
// till its commit: within SQLite's default cache of 2 MB their pages are
// written out before it and read back again. The cache grows once.
void Store::CacheForUpdates() {
  if (m_updateCache || m_readOnly) return;
  m_updateCache = true;
  GrowPageCache(32LL << 20);
}

bool Store::IndexToBuild(OGRLayerH layer) const {
  sqlite3* db = Sqlite();
  const char* shape = OGR_L_GetGeometryColumn(layer);
  if (m_kind != WsKind::Personal || !db || !shape || !*shape) return false;
  char* sql = sqlite3_mprintf("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'rtree_%q_%q'",
                              OGR_L_GetName(layer), shape);
  sqlite3_stmt* statement = nullptr;
  const bool made =
      sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  sqlite3_free(sql);
  return !made;
}

void Store::SyncLayers(std::string* error) {
  // After a lost commit the layers' counts and extents held in memory are
  // not the file's: the file keeps what it has.
  if (!m_ds || m_readOnly || m_lostChanges) return;
  oxrt::WriteSection section;
  QuietGdal quiet;
  // What a layer writes out at a sync (a GeoPackage's deferred spatial index,
  // an entry a row) goes into one transaction, not a commit for each.
  const bool own = m_tx && m_depth == 0 && GDALDatasetStartTransaction(m_ds.get(), FALSE) == OGRERR_NONE;
  RecomputeExtents();
  // The first failure is the cause; the ones after it follow from it.
  std::string first;
  CPLPushErrorHandlerEx(KeepFirstError, &first);
  // Only the layers this store wrote, found by name: a file of the folder it
  // never wrote (one that opens as no shapefile) is not the run's to answer
  // for, and GDAL opens a folder's layers only as they are asked for.
  IndexBuildCache cache(Sqlite());
  for (const std::string& name : m_writtenLayers)
    if (OGRLayerH layer = GDALDatasetGetLayerByName(m_ds.get(), BareName(name).c_str())) {
      std::optional<oxrt::StoreStepScope> step;
      if (IndexToBuild(layer)) step.emplace("building the spatial index of '" + BareName(name) + "'");
      OGR_L_SyncToDisk(layer);
      // A shapefile's records count as stored once they are on the disk. A
      // file the disk refused a block of fails every sync after, though
      // GDAL's flush of it passes over the failure.
      if (m_kind == WsKind::Shapefile && first.empty())
        first = WithoutBlockPrefix(ShapefileRefusal(m_path + "/" + name));
      if (m_kind == WsKind::Shapefile && first.empty()) first = SyncShapefileFiles(m_path + "/" + name);
    }
  cache.GiveBack();
  CPLPopErrorHandler();
  if (error) *error = DiskWords(first);
  // The records added or changed since are lasting now.
  if (first.empty()) {
    m_appended.clear();
    m_changedRecords.clear();
  }
  if (own) CommitTransaction();
}

void Store::MadeInTransaction(const std::string& dataset, const std::vector<std::string>& files) {
  if (m_depth == 0 || m_readOnly || m_kind != WsKind::Shapefile) return;
  // Its own making is no change to another table.
  m_writtenInTransaction.erase(Lower(dataset));
  std::vector<MadeFile> made;
  for (const std::string& path : files) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      made.push_back({path, uint64_t(st.st_dev), uint64_t(st.st_ino)});
  }
  m_made[Lower(dataset)] = std::move(made);
}

bool Store::RemoveMade() {
  bool others = false;
  for (const std::string& written : m_writtenInTransaction) others = others || !m_made.count(written);
  oxrt::WriteSection section;
  QuietGdal quiet;
  // GDAL lets go of the files first, writing what it holds of them.
  m_ds.reset();
  for (const auto& [name, files] : m_made) {
    // Only the files made, where their names still name them.
    for (const MadeFile& file : files) {
      struct stat st;
      if (::lstat(file.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_dev) == file.device &&
          uint64_t(st.st_ino) == file.inode)
        ::unlink(file.path.c_str());
      m_changedRecords.erase(file.path);
    }
    m_tableLocks.erase(name);
    m_readLocks.erase(name);
    for (auto it = m_writtenLayers.begin(); it != m_writtenLayers.end();)
      it = Lower(*it) == name ? m_writtenLayers.erase(it) : std::next(it);
    for (auto it = m_staleExtents.begin(); it != m_staleExtents.end();)
      it = Lower(*it) == name ? m_staleExtents.erase(it) : std::next(it);
    for (auto it = m_appended.begin(); it != m_appended.end();)
      it = Lower(it->first) == name ? m_appended.erase(it) : std::next(it);
  }
  m_made.clear();
  m_writtenInTransaction.clear();
  m_ds = OpenDs(m_kind, m_path, !m_readOnly);
  return !others;
}

HRESULT Store::Rollback() {
  if (m_depth == 0) return S_FALSE;
  m_depth = 0;
  m_pendingRows = 0;
  m_appended.clear();
  m_cutBack.clear();
  m_indexTriggers.clear();
  Wrote();
  // What the transaction held was rolled back when the store stopped.
  if (stopped()) return S_OK;
  if (m_tx || m_emulated) {
    m_emulated = false;
    QuietGdal quiet;
    if (GDALDatasetRollbackTransaction(m_ds.get()) != OGRERR_NONE)
      return Fail(E_FAIL, "Cannot discard changes to '" + m_path + "': " + GdalError());
    return S_OK;
  }
  // A folder keeps every change as it is made, but the tables the
  // transaction made go again.
  if (!m_made.empty() && RemoveMade()) return S_OK;
  return Fail(E_NOTIMPL, std::string(KindText(m_kind)) + " '" + m_path + "' keeps every change as it is made");
}

// ---------------------------------------------------------------------------
// Side records.
OGRLayerH Store::ItemsLayer(bool create) {
  if (!HasItems() || !m_ds) return nullptr;
  OGRLayerH l = GDALDatasetGetLayerByName(m_ds.get(), ItemsTable());
  if (l || !create || m_readOnly) return l;
  QuietGdal quiet;
  l = GDALDatasetCreateLayer(m_ds.get(), ItemsTable(), nullptr, wkbNone, nullptr);
  if (!l) return nullptr;
  int wide = m_kind == WsKind::FileGDB ? 1 << 20 : 0;
  struct {
    const char* name;
    int width;
  } cols[] = {{"NAME", 255}, {"KIND", 32}, {"PARENT", 255}, {"DEF", wide}, {"DOC", wide}};
  for (auto& c : cols) {
    OGRFieldDefnH f = OGR_Fld_Create(c.name, OFTString);
    OGR_Fld_SetWidth(f, c.width);
    OGR_L_CreateField(l, f, TRUE);
    OGR_Fld_Destroy(f);
  }
  return l;
}

namespace {
std::string FieldText(OGRFeatureH f, const char* name) {
  int i = OGR_F_GetFieldIndex(f, name);
  if (i < 0 || !OGR_F_IsFieldSetAndNotNull(f, i)) return "";
  return OGR_F_GetFieldAsString(f, i);
}
FeaturePtr FindItem(OGRLayerH l, const std::string& name, GIntBig* fid) {
  OGR_L_SetAttributeFilter(l, nullptr);
  OGR_L_ResetReading(l);
  while (FeaturePtr f{OGR_L_GetNextFeature(l)}) {
    if (IEquals(FieldText(f.get(), "NAME"), name)) {
      *fid = OGR_F_GetFID(f.get());
      OGR_L_ResetReading(l);
      return f;
    }
  }
  OGR_L_ResetReading(l);
  return nullptr;
}

ItemRecord ItemOf(OGRFeatureH f) {
  ItemRecord r;
  r.name = FieldText(f, "NAME");
  r.kind = FieldText(f, "KIND");
  r.parent = FieldText(f, "PARENT");
  r.def = FieldText(f, "DEF");
  r.doc = FieldText(f, "DOC");
  return r;
}
}  // namespace

bool Store::GetItem(const std::string& name, ItemRecord* rec) {
  OGRLayerH l = ItemsLayer(false);
  if (!l) return false;
  GIntBig fid;
  FeaturePtr f = FindItem(l, name, &fid);
  if (!f) return false;
  *rec = ItemOf(f.get());
  return true;
}

std::vector<ItemRecord> Store::Items() {
  std::vector<ItemRecord> out;
  OGRLayerH l = ItemsLayer(false);
  if (!l) return out;
  OGR_L_SetAttributeFilter(l, nullptr);
  OGR_L_ResetReading(l);
  while (FeaturePtr f{OGR_L_GetNextFeature(l)}) out.push_back(ItemOf(f.get()));
  OGR_L_ResetReading(l);
  return out;
}

HRESULT Store::PutItem(const ItemRecord& rec) {
  if (!HasItems()) return S_FALSE;
  if (m_readOnly) return Fail(VESK_E_GDB_READ_ONLY, std::string(KindText(m_kind)) + " '" + m_path + "' is read-only");
  const bool outermost = m_depth == 0;
  // The table may be made now: in the changes staged.
  if (const HRESULT hr = BeginChanges(ItemsTable()); FAILED(hr)) return hr;
  SchemaTransaction batch(*this);
  OGRLayerH l = ItemsLayer(true);
  if (!l) return Fail(VESK_E_GDB_STORE_FAILED, "Cannot keep schema details in '" + m_path + "': " + GdalError());
  if (const HRESULT hr = KeepFreedSpaceUnused(&l); FAILED(hr)) return hr;
  QuietGdal quiet;
  GIntBig fid = -1;
  FeaturePtr owned = FindItem(l, rec.name, &fid);
  bool isNew = !owned;
  Wrote(ItemsTable());
  if (isNew) owned.reset(OGR_F_Create(OGR_L_GetLayerDefn(l)));
  OGRFeatureH f = owned.get();
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "NAME"), rec.name.c_str());
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "KIND"), rec.kind.c_str());
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "PARENT"), rec.parent.c_str());
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "DEF"), rec.def.c_str());
  OGR_F_SetFieldString(f, OGR_F_GetFieldIndex(f, "DOC"), rec.doc.c_str());
  OGRErr err = isNew ? OGR_L_CreateFeature(l, f) : OGR_L_SetFeature(l, f);
  owned.reset();
  if (err != OGRERR_NONE)
    return Fail(VESK_E_GDB_STORE_FAILED,
                "Cannot keep schema details of '" + rec.name + "' in '" + m_path + "': " + GdalError());
  if (outermost)
    if (const HRESULT hr = Settle(l); FAILED(hr)) return hr;
  return batch.Commit();
}

HRESULT Store::DeleteItem(const std::string& name) {
  OGRLayerH l = ItemsLayer(false);
  if (!l || m_readOnly) return S_FALSE;
  GIntBig fid = -1;
  if (!FindItem(l, name, &fid)) return S_FALSE;
  if (const HRESULT hr = KeepFreedSpaceUnused(&l); FAILED(hr)) return hr;
  QuietGdal quiet;
  Wrote(ItemsTable());
  if (OGR_L_DeleteFeature(l, fid) != OGRERR_NONE)
    return Fail(VESK_E_GDB_STORE_FAILED, "Cannot remove the schema details of '" + name + "' from '" + m_path + "'");
  return S_OK;
}

// ---------------------------------------------------------------------------
// Metadata documents.
std::string Store::SidecarPath(const std::string& dataset) {
  std::string base = m_path + "/" + dataset;
  for (const char* ext : {".shp", ".dbf", ".csv"})
    if (IsFile(base + ext)) return base + ext + ".xml";
  return base + (m_kind == WsKind::TextFile ? ".csv" : ".shp") + ".xml";
}

std::string Store::GetDoc(const std::string& dataset) {
  if (m_kind == WsKind::Shapefile || m_kind == WsKind::TextFile) {
    if (!IsFile(SidecarPath(dataset))) return "";
    std::ifstream in(SidecarPath(dataset), std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Side records of an enterprise store are kept under the owner's name.
  ItemRecord r;
  return GetItem(QualifiedName(dataset), &r) ? r.doc : "";
}

HRESULT Store::PutDoc(const std::string& dataset, const std::string& xml) {
  if (m_kind == WsKind::Shapefile || m_kind == WsKind::TextFile) {
    std::string path = SidecarPath(dataset);
    std::string tmp = path + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << xml;
      if (!out) return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write metadata of '" + dataset + "' to '" + path + "'");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0)
      return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write metadata of '" + dataset + "' to '" + path + "'");
    return S_OK;
  }
  ItemRecord r;
  if (!GetItem(QualifiedName(dataset), &r)) {
    r.name = QualifiedName(dataset);
    OGRLayerH l = Layer(dataset);
    r.kind = l && OGR_L_GetGeomType(l) != wkbNone ? "FeatureClass" : "Table";
  }
  r.doc = xml;
  return PutItem(r);
}

// ---------------------------------------------------------------------------
// Opening and creating.
bool LooksLikeWorkspace(WsKind kind, const std::string& path) {
  EnsureGdal();
  if (kind != WsKind::InMemory && !PlainPath(path)) return false;
  QuietGdal quiet;
  switch (kind) {
    case WsKind::Vpf: return IsDir(path);
    case WsKind::Postgres: return false;
    case WsKind::Shapefile:
    case WsKind::TextFile: return IsDir(path) && !(path.size() > 4 && IEquals(path.substr(path.size() - 4), ".gdb"));
    case WsKind::FileGDB: return IsDir(path) && OpenDs(kind, path, false) != nullptr;
    case WsKind::Personal: return IsFile(path) && OpenDs(kind, path, false) != nullptr;
    case WsKind::InMemory: {
      std::lock_guard<std::mutex> g(g_memMutex);
      return MemoryStores().count(path) > 0;
    }
  }
  return false;
}

HRESULT OpenStore(WsKind kind, const std::string& path, std::shared_ptr<Store>* out) {
  EnsureGdal();
  std::string what = std::string(KindText(kind)) + " '" + path + "'";
  if (path.empty()) return Fail(E_INVALIDARG, std::string(KindText(kind)) + ": no path given");
  if (kind == WsKind::Postgres) return OpenPostgresStore(path, "", out);
  if (kind == WsKind::InMemory) {
    std::lock_guard<std::mutex> g(g_memMutex);
    auto it = MemoryStores().find(path);
    if (it == MemoryStores().end()) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " does not exist");
    *out = it->second;
    return S_OK;
  }
  if (!PlainPath(path)) return Fail(E_INVALIDARG, what + ": only paths of local files are opened");
  QuietGdal quiet;
  if (kind == WsKind::Vpf) {
    if (!IsDir(path)) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + ": not an existing folder");
    *out = std::make_shared<Store>(kind, Canonical(path), nullptr, true);
    return S_OK;
  }
  if (kind == WsKind::Shapefile || kind == WsKind::TextFile) {
    if (!IsDir(path)) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + ": not an existing folder");
    // A file geodatabase is a folder too, but no place for loose files.
    std::string low = Lower(path);
    while (low.size() > 1 && low.back() == '/') low.pop_back();
    if (low.size() > 4 && low.compare(low.size() - 4, 4, ".gdb") == 0)
      return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " is a file geodatabase, not a folder of files");
    if (kind == WsKind::TextFile) {
      *out = std::make_shared<Store>(kind, Canonical(path), nullptr, true);
      return S_OK;
    }
    bool readOnly = false;
    DatasetPtr ds = OpenDs(kind, path, true);
    if (ds) {
      // An update open leaves out the files we may only read: then the whole
      // folder opens read-only rather than without them.
      DatasetPtr ro = OpenDs(kind, path, false);
      if (ro && GDALDatasetGetLayerCount(ro.get()) > GDALDatasetGetLayerCount(ds.get())) {
        ds = std::move(ro);
        readOnly = true;
      }
    }
    if (!ds) {
      // A folder without shapefiles yet, or one we may only read.
      GDALDriverH drv = GDALGetDriverByName(DriverOf(kind));
      ds.reset(GDALCreate(drv, BlockFilePath(path).c_str(), 0, 0, 0, GDT_Unknown, nullptr));
      if (!ds) {
        ds = OpenDs(kind, path, false);
        readOnly = ds != nullptr;
      }
    }
    if (!ds) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " cannot be opened: " + GdalError());
    *out = std::make_shared<Store>(kind, Canonical(path), std::move(ds), readOnly);
    (*out)->PassOver(SpecialFiles(path));
    return S_OK;
  }
  if (kind == WsKind::FileGDB && !IsDir(path)) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " does not exist");
  if (kind == WsKind::FileGDB)
    if (HRESULT hr = SettleStoppedChanges(path); FAILED(hr)) return hr;
  if (kind == WsKind::Personal && !IsFile(path)) return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " does not exist");
  // GDAL's words for a file of no bytes say nothing of it; and the file is
  // the user's, so it is not made into a GeoPackage behind their back.
  std::error_code ec;
  if (kind == WsKind::Personal && std::filesystem::file_size(path, ec) == 0 && !ec)
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE, "'" + path + "' is an empty file, not a GeoPackage");
  bool readOnly = false;
  const bool writable = Writable(kind, path);
  const int inUse = kind == WsKind::Personal && writable ? Store::MarkInUse(path) : -1;
  if (kind == WsKind::Personal && writable && inUse < 0 && !IsFile(path))
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " does not exist (it was removed as it was opened)");
  DatasetPtr ds = writable ? OpenDs(kind, path, true) : nullptr;
  if (!ds) {
    ds = OpenDs(kind, path, false);
    readOnly = ds != nullptr;
  }
  if (!ds) {
    if (inUse >= 0) ::close(inUse);
    std::string why = GdalError();
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE,
                what + " is not a readable " + KindText(kind) + (why.empty() ? "" : ": " + why));
  }
  *out = std::make_shared<Store>(kind, Canonical(path), std::move(ds), readOnly, inUse);
  if ((*out)->Removed()) {
    out->reset();
    return Fail(VESK_E_GDB_NOT_A_WORKSPACE, what + " does not exist (it was removed as it was opened)");
  }
  return S_OK;
}

HRESULT CreateStore(WsKind kind, const std::string& path, std::shared_ptr<Store>* out) {
  EnsureGdal();
  std::string what = std::string(KindText(kind)) + " '" + path + "'";
  if (path.empty()) return Fail(E_INVALIDARG, std::string(KindText(kind)) + ": no name given");
  QuietGdal quiet;
  if (kind == WsKind::InMemory) {
    std::lock_guard<std::mutex> g(g_memMutex);
    if (MemoryStores().count(path)) return Fail(VESK_E_GDB_DATASET_EXISTS, what + " exists already");
    GDALDriverH drv = GDALGetDriverByName(DriverOf(kind));
    DatasetPtr ds(GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
    if (!ds) return Fail(E_FAIL, what + " cannot be created: " + GdalError());
    auto s = std::make_shared<Store>(kind, path, std::move(ds), false);
    MemoryStores()[path] = s;
    *out = s;
    return S_OK;
  }
  if (kind == WsKind::Postgres) return Fail(E_NOTIMPL, "Enterprise geodatabases are created by their administrators");
  if (!PlainPath(path)) return Fail(E_INVALIDARG, what + ": only paths of local files are created");
  if (kind == WsKind::Vpf) return Fail(E_NOTIMPL, what + ": VPF workspaces are read only");
  if (IsDir(path) || IsFile(path)) return Fail(VESK_E_GDB_DATASET_EXISTS, what + " exists already");
  if (kind == WsKind::Shapefile || kind == WsKind::TextFile) {
    if (VSIMkdir(path.c_str(), 0755) != 0) return Fail(E_FAIL, what + " cannot be created: folder not writable");
    return OpenStore(kind, path, out);
  }
  GDALDriverH drv = GDALGetDriverByName(DriverOf(kind));
  // GDAL may make the file and fail to write its tables (a full disk) without
  // failing the create: the first failure is the reason the file is unusable.
  std::string first;
  CPLPushErrorHandlerEx(KeepFirstError, &first);
  const bool made = DatasetPtr(GDALCreate(drv, path.c_str(), 0, 0, 0, GDT_Unknown, nullptr)) != nullptr;
  CPLPopErrorHandler();
  if (!made) return Fail(E_FAIL, what + " cannot be created: " + (first.empty() ? GdalError() : first));
  const HRESULT hr = OpenStore(kind, path, out);
  if (FAILED(hr) && !first.empty()) return Fail(hr, what + " cannot be created: " + first);
  return hr;
}

}  // namespace gdb
