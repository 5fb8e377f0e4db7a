// Text conversion, error reporting, schema locks and small helpers.
#include "blockfiles.h"
#include "gdb.h"

#include <cpl_error.h>
#include <cpl_string.h>

#include <oxrt/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace gdb {

// ---------------------------------------------------------------------------
// Text: the runtime's UTF-8 conversions.
std::string Utf8(const OLECHAR* s) { return oxrt::ToUtf8(s); }

std::string Utf8(const std::wstring& s) { return oxrt::ToUtf8(s); }

std::wstring Wide(const char* p) { return oxrt::FromUtf8(p); }

// Both overloads return a new BSTR that the caller must release with SysFreeString. The text is
// passed as a zero-ended string, so it ends at its first zero character.
BSTR AllocBstr(const std::string& utf8) { return SysAllocString(Wide(utf8).c_str()); }
BSTR AllocBstr(const std::wstring& s) { return SysAllocString(s.c_str()); }

// Folds single bytes, so a UTF-8 letter of several bytes is not folded as one letter. The cast
// matters: tolower is undefined for the negative values a plain char can hold from 0x80 up.
std::string Lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string Upper(std::string s) {
  for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
// Folds as Lower does, so names that are equal here also give equal map and lock keys when those
// are built with Lower.
bool IEquals(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  // For a blank string b has reached e, and the result is empty. For " ab " b is 1 and e is 3,
  // which gives "ab".
  return s.substr(b, e - b);
}

// ---------------------------------------------------------------------------
// Errors.
HRESULT Fail(HRESULT hr, const std::string& text, const IID& iid, const CLSID& clsid) {
  // The error object is an extra: if it cannot be made, hr still goes back unchanged, so callers
  // can write "return Fail(...)".
  CComPtr<ICreateErrorInfo> cei;
  if (SUCCEEDED(CreateErrorInfo(&cei)) && cei) {
    std::wstring desc = Wide(text);
    cei->SetDescription(const_cast<LPOLESTR>(desc.c_str()));
    cei->SetGUID(iid);
    LPOLESTR progId = nullptr;
    // Without a class id, or with one that has no registered ProgID, the fixed source name below
    // is used. ProgIDFromCLSID allocates its string, which is why it is freed after SetSource.
    if (clsid != GUID_NULL && SUCCEEDED(ProgIDFromCLSID(clsid, &progId)) && progId) {
      cei->SetSource(progId);
      CoTaskMemFree(progId);
    } else {
      cei->SetSource(const_cast<LPOLESTR>(L"veskGeoDatabase"));
    }
    // SetErrorInfo wants the reading interface of the same object. It stores it for the calling
    // thread, in place of any error set there before.
    CComQIPtr<IErrorInfo> ei(cei);
    if (ei) SetErrorInfo(0, ei);
  }
  return hr;
}

// Taking the message also clears it, so a second call does not report the same error again. The
// text is copied before the reset because the pointer leads into GDAL's own buffer.
std::string GdalError() {
  std::string msg = CPLGetLastErrorMsg() ? CPLGetLastErrorMsg() : "";
  CPLErrorReset();
  return WithoutBlockPrefix(msg);
}

void EnsureGdal() {
  // Threads that arrive during the first call wait until the setup is complete; later calls pass
  // straight through.
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    InstallBlockFiles();
    // GDAL's messages reach callers as error information, never the process's stderr.
    CPLSetErrorHandler(CPLQuietErrorHandler);
    // A GeoPackage's spatial index is made as its layer is synced, in one
    // statement. The thread GDAL may build it in instead ends the process when
    // the table is closed after a write the disk refused.
    CPLSetConfigOption("OGR_GPKG_ALLOW_THREADED_RTREE", "NO");
  });
}

// ---------------------------------------------------------------------------
// Workspace kinds.
namespace {

// The lookups below stop at the first row that matches, so a new row needs its own kind and
// factory. The Shapefile row must stay first, because InfoOf falls back to it.
const KindInfo c_kinds[] = {
    {WsKind::Shapefile, &CLSID_ShapefileWorkspaceFactory, "veskDataSourcesFile.ShapefileWorkspaceFactory",
     "Shapefile workspace", veskFileSystemWorkspace, "shp", nullptr, "FID", 10, 128, "Shapefile Feature Class",
     "dBASE Table", "Folder", "Folder"},
    {WsKind::FileGDB, &CLSID_FileGDBWorkspaceFactory, "veskDataSourcesGDB.FileGDBWorkspaceFactory", "File geodatabase",
     veskLocalDatabaseWorkspace, nullptr, "OpenFileGDB", "OBJECTID", 64, 160, "File Geodatabase Feature Class",
     "File Geodatabase Table", "File Geodatabase Feature Dataset", "File Geodatabase"},
    {WsKind::Personal, &CLSID_AccessWorkspaceFactory, "veskDataSourcesGDB.AccessWorkspaceFactory",
     "Personal geodatabase", veskLocalDatabaseWorkspace, nullptr, "GPKG", "OBJECTID", 64, 64,
     "Personal Geodatabase Feature Class", "Personal Geodatabase Table", "Personal Geodatabase Feature Dataset",
     "Personal Geodatabase"},
    {WsKind::TextFile, &CLSID_TextFileWorkspaceFactory, "veskDataSourcesFile.TextFileWorkspaceFactory",
     "Text file workspace", veskFileSystemWorkspace, nullptr, "CSV", "OBJECTID", 64, 128, "Folder", "Text File",
     "Folder", "Folder"},
    {WsKind::InMemory, &CLSID_InMemoryWorkspaceFactory, "veskDataSourcesGDB.InMemoryWorkspaceFactory",
     "In-memory workspace", veskLocalDatabaseWorkspace, nullptr, "Memory", "OBJECTID", 64, 128,
     "In-Memory Feature Class", "In-Memory Table", "In-Memory Feature Dataset", "In-Memory"},
    {WsKind::Vpf, &CLSID_VpfWorkspaceFactory, "veskDataSourcesFile.VpfWorkspaceFactory", "VPF workspace",
     veskFileSystemWorkspace, nullptr, nullptr, "OBJECTID", 64, 128, "VPF Workspace", "VPF Table", "VPF Workspace",
     "VPF Workspace"},
    {WsKind::Postgres, &CLSID_PostgresWorkspaceFactory, "veskDataSourcesGDB.PostgresWorkspaceFactory",
     "Enterprise geodatabase", veskRemoteDatabaseWorkspace, nullptr, "PostgreSQL", "OBJECTID", 63, 63,
     "Enterprise Geodatabase Feature Class", "Enterprise Geodatabase Table", "Enterprise Geodatabase Feature Dataset",
     "Enterprise Geodatabase"},
};

}  // namespace

// The reference points into the static table and stays valid. A kind without a row gets the
// Shapefile row rather than an error.
const KindInfo& InfoOf(WsKind k) {
  for (const KindInfo& info : c_kinds)
    if (info.kind == k) return info;
  return c_kinds[0];
}

// *k is written only on a match; after false it still holds what the caller put there.
bool KindFromClsid(const CLSID& clsid, WsKind* k) {
  for (const KindInfo& info : c_kinds)
    if (*info.factory == clsid) {
      *k = info.kind;
      return true;
    }
  return false;
}

// Looks names up through a map from lowered name to index, built on first use and rebuilt when the
// number of fields changes. Of names that differ only in case, emplace keeps the first.
int ClassSchema::FindField(const std::string& n) const {
  if (m_indexedCount != fields.size() || m_byName.empty()) {
    m_byName.clear();
    for (size_t i = 0; i < fields.size(); ++i) m_byName.emplace(Lower(fields[i].name), int(i));
    m_indexedCount = fields.size();
  }
  // A rename leaves the count alone and the map stale, so a hit is checked against the field
  // itself. If field 2 goes from "A" to "B", a search for "B" misses the map and the scan below
  // still finds 2.
  auto it = m_byName.find(Lower(n));
  if (it != m_byName.end() && size_t(it->second) < fields.size() && IEquals(fields[size_t(it->second)].name, n))
    return it->second;
  for (size_t i = 0; i < fields.size(); ++i)
    if (IEquals(fields[i].name, n)) return int(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Schema locks.
namespace {
// Guards the lock table. LockTable does not lock by itself, so its callers hold this mutex for as
// long as they use the table or a reference into it.
std::mutex g_lockMutex;
// Maps a LockKey to its holders, in the memory of this process; other processes do not see these
// locks.
std::map<std::string, std::vector<LockHolder>>& LockTable() {
  static std::map<std::string, std::vector<LockHolder>> t;
  return t;
}
}  // namespace

// A text file and a shapefile of one base name share a folder but no data:
// their locks are apart. A shapefile and its own dBASE table share theirs.
std::string LockKey(const Store& store, const std::string& dataset) {
  // In folder /d, text file Roads gets "/d|text|roads" and shapefile Roads gets "/d|roads". Only
  // the dataset name is folded; the path keeps its case.
  return store.path() + "|" + (store.kind() == WsKind::TextFile ? "text|" : "") + Lower(dataset);
}

HRESULT LockTake(const std::string& key, const void* owner, veskSchemaLock type, const std::string& dataset) {
  if (type != veskSharedSchemaLock && type != veskExclusiveSchemaLock)
    return Fail(E_INVALIDARG, "Schema lock on '" + dataset + "': unknown lock type", IID_ISchemaLock);
  std::lock_guard<std::mutex> g(g_lockMutex);
  // This may create an empty entry, but then there is no holder to conflict with and the owner is
  // added below, so a refusal leaves no empty entry behind.
  auto& holders = LockTable()[key];
  for (const auto& h : holders) {
    // An owner never conflicts with itself, so a sole shared holder can move up to exclusive. If
    // another object also holds a shared lock, the request fails and the owner keeps its shared
    // one.
    if (h.owner == owner) continue;
    if (type == veskExclusiveSchemaLock || h.type == veskExclusiveSchemaLock)
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  "Cannot acquire a schema lock on '" + dataset + "': " +
                      (h.type == veskExclusiveSchemaLock ? "another object holds an exclusive lock"
                                                         : "the dataset is in use by another object"),
                  IID_ISchemaLock);
  }
  // An owner has one entry per key and takes are not counted: a second take changes the type, and
  // a single LockDrop ends both.
  for (auto& h : holders)
    if (h.owner == owner) {
      h.type = type;
      return S_OK;
    }
  holders.push_back({owner, type});
  return S_OK;
}

// Dropping a lock that is not held does nothing. The key goes with its last holder, so the table
// does not grow with each dataset ever locked.
void LockDrop(const std::string& key, const void* owner) {
  std::lock_guard<std::mutex> g(g_lockMutex);
  auto it = LockTable().find(key);
  if (it == LockTable().end()) return;
  auto& v = it->second;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const LockHolder& h) { return h.owner == owner; }), v.end());
  if (v.empty()) LockTable().erase(it);
}

// Returns a copy, so the caller can walk it without the mutex while other threads take and drop
// locks.
std::vector<LockHolder> LockHolders(const std::string& key) {
  std::lock_guard<std::mutex> g(g_lockMutex);
  auto it = LockTable().find(key);
  return it == LockTable().end() ? std::vector<LockHolder>{} : it->second;
}

// Shared and exclusive holders count alike. The answer is a snapshot; LockTake decides again under
// the mutex.
bool LockedByOthers(const std::string& key, const void* owner) {
  for (const auto& h : LockHolders(key))
    if (h.owner != owner) return true;
  return false;
}

std::string CurrentUserName() {
  // An empty USER counts as unset, and the password database is asked next.
  if (const char* u = std::getenv("USER"); u && *u) return u;
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

// ---------------------------------------------------------------------------
// Class identifiers held as UID objects.
std::string UidText(IUID* uid) {
  if (!uid) return "";
  CComVariant v;
  if (FAILED(uid->get_Value(&v)) || v.vt != VT_BSTR || !v.bstrVal) return "";
  std::string text = Utf8(v.bstrVal);
  // Text that starts with '{' is taken as a class id already. Other text is tried as a ProgID and
  // becomes its braced id; if it is not registered, it goes back as written.
  if (!text.empty() && text[0] != '{') {
    CLSID clsid;
    std::wstring w = Wide(text);
    if (SUCCEEDED(CLSIDFromProgID(w.c_str(), &clsid))) {
      OLECHAR buf[64];
      if (StringFromGUID2(clsid, buf, 64) > 0) return Utf8(buf);
    }
  }
  return text;
}

HRESULT UidObject(const std::string& text, IUID** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // S_FALSE passes SUCCEEDED while *out is null, so callers must test the pointer as well. On S_OK
  // the caller owns one reference.
  if (text.empty()) return S_FALSE;
  CComPtr<IUID> uid;
  HRESULT hr = uid.CoCreateInstance(CLSID_UID);
  if (FAILED(hr)) return hr;
  CComVariant v(Wide(text).c_str());
  hr = uid->put_Value(v);
  if (FAILED(hr)) return hr;
  *out = uid.Detach();
  return S_OK;
}

}  // namespace gdb
