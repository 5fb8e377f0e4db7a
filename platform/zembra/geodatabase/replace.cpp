// What a new shapefile or dBASE table of a folder would write over. GDAL's
// writer truncates whatever files bear the new names (following a link to its
// target) without a word, so they are looked at first: a shapefile's or dBASE
// table's own files go only where outputs may be overwritten, and a user's
// file of any other kind, or a link, is never written over.
#include "gdb.h"

#include <zembra/geoprocessing.h>

#include <cpl_vsi.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace gdb {

namespace {

// The files the writer makes for a table of that base name: a dBASE table
// beside a shapefile of its name would be read as the shapefile's own.
const char* const kSetFiles[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};

// Up to size bytes from the start of a regular file (never waiting on a pipe).
std::vector<unsigned char> Head(const std::string& path, size_t size) {
  std::vector<unsigned char> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    out.resize(size);
    size_t got = 0;
    while (got < size) {
      const ssize_t n = ::read(fd, out.data() + got, size - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return out;
}

// The main file and the index of a shapefile start with the file code 9994.
bool HasShapeFileCode(const std::string& path) {
  const std::vector<unsigned char> b = Head(path, 4);
  return b.size() == 4 && b[0] == 0 && b[1] == 0 && b[2] == 0x27 && b[3] == 0x0A;
}

// Whether GDAL reads the file as a dBASE table. Beside a shapefile GDAL would
// open that instead, so the table's start is tried alone, in memory.
bool OpensAsDbase(const std::string& path) {
  // The header and field descriptors fit in 64 KiB; a record or two follows.
  std::vector<unsigned char> head = Head(path, 128 * 1024);
  if (head.size() < 32) return false;
  static std::atomic<unsigned> s_next{0};
  const std::string folder = "/vsimem/gdb_dbase_probe_" + std::to_string(s_next++);
  const std::string name = folder + "/table.dbf";
  auto* copy = static_cast<GByte*>(VSIMalloc(head.size()));
  if (!copy) return false;
  std::memcpy(copy, head.data(), head.size());
  VSILFILE* f = VSIFileFromMemBuffer(name.c_str(), copy, vsi_l_offset(head.size()), TRUE);
  if (!f) {
    VSIFree(copy);
    return false;
  }
  VSIFCloseL(f);
  bool table = false;
  {
    QuietGdal quiet;
    const char* drivers[] = {GdalDriverOf(WsKind::Shapefile), nullptr};
    DatasetPtr ds(GDALOpenEx(name.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr, nullptr));
    table = ds && GDALDatasetGetLayerCount(ds.get()) > 0;
  }
  VSIRmdirRecursive(folder.c_str());
  return table;
}

// The records a shapefile's index counts by its size, -1 when it is none.
long long ShapeRecords(const std::string& shx) {
  struct stat st {};
  if (::stat(shx.c_str(), &st) != 0 || st.st_size < 100 || (st.st_size - 100) % 8 != 0) return -1;
  return (st.st_size - 100) / 8;
}

// The records a dBASE header counts, -2 when it cannot be read.
long long DbaseRecords(const std::string& dbf) {
  const std::vector<unsigned char> h = Head(dbf, 8);
  if (h.size() < 8) return -2;
  long long records = 0;
  for (size_t i = 8; i-- > 4;) records = records * 256 + h[i];
  return records;
}

// Whether a dBASE table keeps texts of a memo field in a memo file.
bool HasMemoFields(const std::string& dbf) {
  const std::vector<unsigned char> h = Head(dbf, 64 * 1024);
  for (size_t at = 32; at + 32 <= h.size() && h[at] != 0x0D; at += 32)
    if (h[at + 11] == 'M') return true;
  return false;
}

// The process's geoprocessing setting "overwriteOutput".
bool OutputsMayBeOverwritten() {
  CComPtr<IGeoProcessor> gp;
  CComPtr<IGPEnvironmentManager> env;
  VARIANT_BOOL overwrite = VARIANT_FALSE;
  if (SUCCEEDED(gp.CoCreateInstance(CLSID_GeoProcessor)) && SUCCEEDED(gp->get_EnvironmentManager(&env)) && env)
    if (CComQIPtr<IGeoProcessorSettings> settings{env}) settings->get_OverwriteOutput(&overwrite);
  return overwrite != VARIANT_FALSE;
}

std::string Listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

}  // namespace

HRESULT MakeRoomForTableFiles(const std::string& folder, const std::string& name, bool featureClass,
                              const std::string& what) {
  const std::string base = folder + "/" + name;
  struct Found {
    std::string path;
    std::string foreign;  // why it is no part of a shapefile or dBASE table; "" when it is one
  };
  std::vector<Found> found;
  bool shape = false, index = false, table = false;  // a shapefile's main file and index, a dBASE table
  for (const char* ext : kSetFiles) {
    const std::string path = base + ext;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Found f{path, ""};
    const std::string e = ext;
    if (S_ISLNK(st.st_mode)) {
      f.foreign = "a symbolic link";
    } else if (!S_ISREG(st.st_mode)) {
      f.foreign = "not a plain file";
    } else if (e == ".shp" || e == ".shx") {
      if (!HasShapeFileCode(path)) f.foreign = "without a shapefile's file code";
      (e == ".shp" ? shape : index) = f.foreign.empty();
    } else if (e == ".dbf") {
      table = OpensAsDbase(path);
      if (!table) f.foreign = "no dBASE table";
    }
    found.push_back(f);
  }
  if (found.empty()) return S_OK;
  // A shapefile is replaced whole, only by a shapefile; a lone dBASE table
  // only by a table: a dataset of another kind, or a file of one, stays.
  // (One whose index was lost is still one: GDAL reads it, and the shapes are there.)
  const bool isShapefile = shape && (!index || !table || ShapeRecords(base + ".shx") == DbaseRecords(base + ".dbf"));
  const bool isTable = table && !shape && !index;
  std::vector<std::string> foreign, own;
  for (Found& f : found) {
    const std::string e = f.path.substr(f.path.size() - 4);
    if (f.foreign.empty() && featureClass && !isShapefile)
      f.foreign = isTable && e == ".dbf"       ? "a dBASE table, not a shapefile"
                  : isTable && e == ".cpg"     ? "of a dBASE table, not a shapefile"
                  : e == ".prj" || e == ".cpg" ? "of no shapefile"
                                               : "of no whole shapefile";
    if (f.foreign.empty() && !featureClass && (!isTable || e == ".prj"))
      f.foreign = isTable          ? "of no shapefile"
                  : shape || index ? "of a shapefile, not a dBASE table"
                                   : "of no dBASE table";
    if (f.foreign.empty())
      own.push_back("'" + f.path + "'");
    else
      foreign.push_back("'" + f.path + "' (" + f.foreign + ")");
  }
  if (!foreign.empty())
    return Fail(VESK_E_GDB_DATASET_EXISTS,
                what + " cannot be created: it would write over " + Listed(foreign) + "; a file that is no part of a " +
                    (featureClass ? "shapefile" : "dBASE table") + ", or a link, is never replaced");
  if (!OutputsMayBeOverwritten())
    return Fail(VESK_E_GDB_DATASET_EXISTS,
                what + " cannot be created: " + Listed(own) + (own.size() == 1 ? " exists" : " exist") +
                    " already; files are replaced only where outputs may be " + "overwritten (overwriteOutput)");
  // The memo texts of a table replaced go with it.
  if (HasMemoFields(base + ".dbf"))
    for (const char* ext : {".dbt", ".DBT"})
      if (struct stat st{}; ::lstat((base + ext).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        found.push_back({base + ext, ""});
  for (const Found& f : found)
    if (::unlink(f.path.c_str()) != 0 && errno != ENOENT)
      return Fail(VESK_E_GDB_STORE_FAILED,
                  what + " cannot be created: '" + f.path + "' cannot be removed: " + std::strerror(errno));
  return S_OK;
}

}  // namespace gdb
