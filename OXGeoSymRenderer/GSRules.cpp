/*
 * Finds the rules folder, loads the code table and the tables it names, and makes symbology rule
 * sets from those whose name contains "sym.". ReadDatabases has to run before LoadRuleSets, which
 * works only on tables already in the slots and draws on the same byte budget. What cannot be
 * loaded is noted as a problem and mostly skipped, so one bad table does not stop the others. The
 * query methods then read the slots and hand out cursors, names or property sets. One store serves
 * the process and is made and deleted under a shared recursive mutex.
 */
#include "GSRules.h"

#include <atlbase.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <oxrt/utf8.h>
#include <zembra/system.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "Logger.h"
#include "OXGeoSymUtils.h"
#include "OXUtils.h"

CGSRules* CGSRules::m_CGSRules = nullptr;
bool CGSRules::s_bFirstRulesPathCall = true;

namespace {

// Null equals nothing, not even another null, so lookups by a null name find no table and no rule
// set.
bool EqualNoCase(const wchar_t* a, const wchar_t* b) { return a != nullptr && b != nullptr && ::wcscasecmp(a, b) == 0; }

std::string Utf8(const std::wstring& text) { return oxrt::ToUtf8(text); }

// stat follows links, so a link whose target is gone counts as missing.
bool Exists(const std::wstring& path) {
  struct stat st {};
  return ::stat(Utf8(path).c_str(), &st) == 0;
}

// Asks for read and search permission together: on a folder the first allows listing it, the
// second opening files inside it.
bool CanRead(const CString& folder) {
  // The length -1 makes the count include the terminating zero, so 0 can only mean a failed
  // conversion.
  const int n = WideCharToMultiByte(CP_UTF8, 0, folder.GetString(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, folder.GetString(), -1, narrow.data(), n, nullptr, nullptr);
  return ::access(narrow.c_str(), R_OK | X_OK) == 0;
}

// The path with every link resolved; empty when some part of it is not there.
std::wstring Resolved(const std::wstring& path) {
  char* real = ::realpath(Utf8(path).c_str(), nullptr);
  if (real == nullptr) return {};
  std::wstring resolved = oxrt::FromUtf8(real);
  // realpath allocates its result with malloc when given no buffer, so it goes back through free.
  std::free(real);
  return resolved;
}

// Whether a table name of the code table leads out of the rules folder by
// itself: an absolute path or a "..".
bool NameLeavesFolder(const std::wstring& name) {
  if (!name.empty() && name.front() == L'/') return true;
  for (size_t start = 0;;) {
    const size_t slash = name.find(L'/', start);
    // Compares whole path parts, not substrings: "a/../b" is refused for its middle part, while
    // "..x" and "a..b" pass.
    if (name.compare(start, slash == std::wstring::npos ? std::wstring::npos : slash - start, L"..") == 0) return true;
    if (slash == std::wstring::npos) return false;
    start = slash + 1;
  }
}

// Whether the table found at path is a link, or lies behind one, to a file
// outside folder (with its links resolved). A table that is not there is
// said as one that cannot be read.
bool LinkLeavesFolder(const std::wstring& path, const std::wstring& folder) {
  const std::wstring real = Resolved(path);
  // A name such as "." resolves to the folder itself. It is let through here and then fails to
  // load as a table.
  if (real.empty() || real == folder) return false;
  // The added slash keeps a sibling with a longer name out: with the folder "/r/Rules", the file
  // "/r/Rules2/x" is outside although its path starts with the same letters.
  return folder.empty() || real.compare(0, folder.size() + 1, folder + L"/") != 0;
}

HRESULT NewPropertySet(CComPtr<IPropertySet>& set) {
  return set.CoCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL);
}

// Made for the largest possible number of rule sets; GetRuleSetNames cuts it down to the number
// really loaded.
SAFEARRAY* NewBstrArray() {
  SAFEARRAYBOUND bound{CGSRules::kRuleSets, 0};
  return SafeArrayCreate(VT_BSTR, 1, &bound);
}

void ShrinkArray(SAFEARRAY* array, ULONG count) {
  SAFEARRAYBOUND bound{count, 0};
  SafeArrayRedim(array, &bound);
}

}  // namespace

// The static inside the function is built on first use, so the mutex is ready however early it is
// called for. It is recursive because callers hold it while calling Instance, which locks it
// again.
std::recursive_mutex& CGSRules::Guard() {
  static std::recursive_mutex guard;
  return guard;
}

CGSRules* CGSRules::Instance() {
  std::lock_guard lock(Guard());
  if (m_CGSRules == nullptr) m_CGSRules = new CGSRules;
  return m_CGSRules;
}

// Deleting the store also ends every rule set and table pointer obtained from it. The next
// Instance call starts with an empty store.
void CGSRules::Release() {
  std::lock_guard lock(Guard());
  delete m_CGSRules;
  m_CGSRules = nullptr;
}

// Only a missing rules folder stops here. When the code table cannot be read, ReadDatabases still
// returns S_OK, and LoadRuleSets then finds no table to work on.
void CGSRules::Initialize() {
  if (FAILED(ReadDatabases())) return;
  LoadRuleSets();
}

std::wstring CGSRules::RulesFile(const std::wstring& name) {
  CComBSTR folder;
  if (FAILED(GetRulesFilePath(&folder)) || folder.Length() == 0) return {};
  const std::wstring path = std::wstring(folder.m_str) + L"/" + name;
  // An exact match wins, and the directory is searched only without one. For "sub/Code.TXT" only
  // the last part is matched without regard to case; "sub" has to be right as written.
  if (Exists(path)) return path;
  const size_t slash = path.rfind(L'/');
  const std::wstring parent = path.substr(0, slash), leaf = path.substr(slash + 1);
  DIR* dir = ::opendir(Utf8(parent).c_str());
  if (dir == nullptr) return path;
  std::wstring found;
  for (dirent* entry; found.empty() && (entry = ::readdir(dir)) != nullptr;) {
    const std::wstring candidate = oxrt::FromUtf8(entry->d_name);
    if (EqualNoCase(candidate.c_str(), leaf.c_str())) found = parent + L"/" + candidate;
  }
  ::closedir(dir);
  // Without a match the path is returned as asked for, so that the message about the failed load
  // can name it.
  return found.empty() ? path : found;
}

void CGSRules::AddProblem(const std::wstring& text) {
  Logger::Debug(L"%s", text.c_str());
  m_colProblems.push_back(text);
}

void CGSRules::ReportProblems() {
  if (m_bProblemsReported || m_colProblems.empty()) return;
  // Set before the box opens, because a modal box handles messages while it waits and a call
  // arriving then would open a second one.
  m_bProblemsReported = true;
  std::wstring text;
  for (const std::wstring& problem : m_colProblems) text += (text.empty() ? L"" : L"\n") + problem;
  MessageBoxW(nullptr, text.c_str(), L"GeoSym rules", MB_OK | MB_ICONEXCLAMATION);
}

// Takes the folder from the setting if it is a readable directory, and otherwise the Rules folder
// located from this module's own file name. If neither can be used, the result is E_FAIL with a
// null path, and m_szNoFolder holds the reason for ReadDatabases to report.
HRESULT CGSRules::GetRulesFilePath(BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  const bool report = s_bFirstRulesPathCall && Logger::EnableDebug;
  // Cleared by the first call whether or not debugging is on, so turning it on later does not
  // bring these messages.
  s_bFirstRulesPathCall = false;
  try {
    const std::wstring setting = ReadVESKRegString(L"Brondel\\Settings", L"GeoSymRulesPath");
    CString result;
    const FileSystemPath fromRegistry{CString(setting.c_str())};
    if (!setting.empty() && fromRegistry.IsDirectory() && CanRead(fromRegistry)) {
      result = setting.c_str();
    } else {
      if (report) {
        if (setting.empty())
          Logger::Debug(L"GeoSymRulesPath not found in registry");
        else if (!fromRegistry.IsDirectory())
          Logger::Debug(L"GeoSymRulesPath from registry does not exist:  '%s'", fromRegistry.GetString());
        else
          Logger::Debug(L"no read permission in GeoSymRulesPath from registry:  '%s'", fromRegistry.GetString());
      }
      wchar_t library[2048] = {};
      GetModuleFileNameW(GeoSymModuleInstance(), library, 2048);
      const FileSystemPath libraryPath{CString(library)};
      FileSystemPath defaultPath{libraryPath.GetPath(true)};
      defaultPath += L"Rules";
      if (defaultPath.IsDirectory() && CanRead(defaultPath)) {
        result = defaultPath;
      } else {
        if (report) {
          if (!defaultPath.IsDirectory())
            Logger::Debug(L"default GeoSym rules path does not exist either:  '%s'", defaultPath.GetString());
          else
            Logger::Debug(L"no read permission in default GeoSym rules path:  '%s'", defaultPath.GetString());
        }
        std::wstring why = setting.empty()
                               ? std::wstring(L"the setting GeoSymRulesPath is not set")
                               : L"the setting GeoSymRulesPath names '" + setting + L"', which cannot be read";
        m_szNoFolder = why + L", and '" + std::wstring(defaultPath.GetString()) + L"' cannot be read either";
      }
    }
    if (report) Logger::Debug(L"rules path:  '%s'", result.GetString());
    if (result.IsEmpty()) return E_FAIL;
    *path = SysAllocString(result.GetString());
    return *path ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    // Exceptions from the string and path work end here, so callers see only an HRESULT.
    return E_FAIL;
  }
}

const wchar_t* const CGSRules::kFolderBound = L"the tables of a rules folder hold at most 16 MiB together";

bool CGSRules::TakeFolderBytes(uint64_t bytes) {
  // Compares with what is left instead of adding first, so a huge count cannot wrap the sum. With
  // 10 MiB counted, 6 MiB more is accepted and one byte beyond that is refused.
  if (bytes > FolderBytesLeft()) return false;
  m_nFolderBytes += bytes;
  return true;
}

// Loads code.txt into slot 0 and the tables from its "file" column into slots 1 to 9, in row
// order. Only a missing folder gives a failure code; other trouble is added to the problems and
// the result stays S_OK.
HRESULT CGSRules::ReadDatabases() {
  // A new number comes before any table changes, so rows remembered from an earlier load no longer
  // pass as current.
  m_nLoad = NextLoad();
  m_nFolderBytes = 0;
  CComBSTR folder;
  const HRESULT hr = GetRulesFilePath(&folder);
  // Without a folder nothing is read, least of all from the root.
  if (FAILED(hr)) {
    AddProblem(L"no GeoSym rules folder: " + m_szNoFolder + L"; no rules loaded");
    return hr;
  }
  const std::wstring code = RulesFile(L"code.txt");
  if (!m_cDatabases[0].Load(code.c_str())) {
    AddProblem(L"cannot read the code table '" + code + L"'; no rules loaded");
    return S_OK;
  }
  AddProblemIfCut(m_cDatabases[0]);
  m_nFolderBytes = m_cDatabases[0].FileBytes();
  const int fileColumn = m_cDatabases[0].GetColumnIndex(L"file");
  if (fileColumn < 0) {
    AddProblem(L"'" + code + L"' has no column 'file'; no rule tables loaded");
    return S_OK;
  }
  // The folder may itself be a link: names are held to where it leads.
  const std::wstring realFolder = Resolved(std::wstring(folder.m_str));
  int next = 1;
  std::wstring lastTried;
  bool triedAny = false;
  for (long row = 0; row < m_cDatabases[0].GetRows(); ++row) {
    const wchar_t* file = m_cDatabases[0].GetValue(row, fileColumn);
    // Skips a run of rows naming the same table: a, a, b tries a once and then b. The name is
    // remembered even when loading fails, so the run gives one message. triedAny lets an empty
    // name in the first row count as not yet tried.
    if (file == nullptr || (triedAny && lastTried == file)) continue;
    lastTried = file;
    triedAny = true;
    // The name is judged as text before the disk is searched for it. Links can only be judged on
    // the path found, so they are checked in the next step.
    const std::wstring path = NameLeavesFolder(file) ? std::wstring() : RulesFile(file);
    if (path.empty() || LinkLeavesFolder(path, realFolder)) {
      AddProblem(L"the table '" + std::wstring(file) + L"' named in '" + code + L"' lies outside the rules folder '" +
                 std::wstring(folder.m_str) + L"': not read");
      continue;
    }
    // Tested before the slot is touched, since next would now index past the array. The loop goes
    // on so that each further table is reported too.
    if (next == kTables) {
      AddProblem(L"'" + path + L"' named in '" + code + L"' not loaded: the store holds " +
                 std::to_wstring(kTables - 1) + L" tables");
      continue;
    }
    CTextFileDB& table = m_cDatabases[next];
    if (!table.Load(path.c_str())) {
      AddProblem(L"cannot read the table '" + path + L"' named in '" + code + L"'");
      continue;
    }
    // The size is known only once the table is loaded, so one that passes the bound is unloaded
    // again. next has not moved, and the following table uses the same slot.
    if (!TakeFolderBytes(table.FileBytes())) {
      table.Unload();
      AddProblem(L"'" + path + L"' named in '" + code + L"' not loaded: " + kFolderBound);
      continue;
    }
    AddProblemIfCut(m_cDatabases[next++]);
  }
  return S_OK;
}

// Goes through the slots in order and fills at most five rule sets. The match on "sym." heeds
// case, and a table that is refused uses up no rule set.
HRESULT CGSRules::LoadRuleSets() {
  int next = 0;
  bool expressionsReported = false;
  for (int slot = 0; slot < kTables && next < kRuleSets; ++slot) {
    const CTextFileDB& table = m_cDatabases[slot];
    if (!table.IsLoaded() || std::wcsstr(table.GetName(), L"sym.") == nullptr) continue;
    // Each rule set builds its own copy of the attribute expressions: 8 to 17
    // bytes for a byte of their table, counted as twice its bytes.
    if (const CTextFileDB* attexp = Table(L"attexp.txt");
        attexp != nullptr && !TakeFolderBytes(kExpressionCopy * attexp->FileBytes())) {
      AddProblem(L"the rules of '" + std::wstring(table.GetFileName()) +
                 L"' not loaded: their copy of the expressions of '" + attexp->GetFileName() +
                 L"' counts twice its bytes, and " + kFolderBound);
      continue;
    }
    CGSRulesCursor* rules = nullptr;
    table.Query(rules, nullptr, nullptr);
    CGSRulesCursor* expressions = nullptr;
    // Rules are loaded even without an expression table; LoadRules is then given a null cursor.
    if (FAILED(Query(expressions, L"attexp.txt", nullptr, nullptr))) expressions = nullptr;
    CGSSymbologyRuleSet& set = m_colSymbologyRuleSets[next++];
    set.LoadRules(table.GetName(), rules, expressions);
    if (!set.GetMissingColumn().empty())
      AddProblem(L"'" + std::wstring(table.GetFileName()) + L"' has no column '" + set.GetMissingColumn() +
                 L"': its rules are skipped");
    if (const std::vector<long>& ids = set.GetRulesOutOfRange(); !ids.empty()) {
      std::wstring list;
      // Names at most five ids: seven bad rules are counted as 7 but listed as five ids and "...".
      for (size_t i = 0; i < ids.size() && i < 5; ++i) list += (i ? L", " : L"") + std::to_wstring(ids[i]);
      if (ids.size() > 5) list += L", ...";
      AddProblem(L"'" + std::wstring(table.GetFileName()) + L"' has " + std::to_wstring(ids.size()) +
                 (ids.size() == 1 ? L" rule" : L" rules") +
                 L" whose delineation lies outside 1 to 3 or display priority outside 0 to 9 (id " + list + L")");
    }
    // All rule sets read the same expression table, so a missing column is reported for the first
    // one only.
    if (const std::wstring column = CGSSymbologyRuleSet::MissingExpressionColumn(expressions);
        !column.empty() && !expressionsReported) {
      expressionsReported = true;
      AddProblem(L"'" + ExpressionFile() + L"' has no column '" + column + L"': its expressions are skipped");
    }
    // Both cursors belong to this loop. They are freed last because the check for a missing
    // expression column still reads expressions after LoadRules.
    delete rules;
    delete expressions;
  }
  return S_OK;
}

void CGSRules::AddProblemIfCut(const CTextFileDB& table) {
  if (table.EndsInColumnList())
    AddProblem(L"'" + std::wstring(table.GetFileName()) +
               L"' ends before the ';' line that closes its column list: it has no rows");
}

std::wstring CGSRules::ExpressionFile() const {
  for (const CTextFileDB& db : m_cDatabases)
    if (db.IsLoaded() && EqualNoCase(db.GetName(), L"attexp.txt")) return db.GetFileName();
  return L"attexp.txt";
}

// The lowest slot wins if two tables share a name. The pointer leads into the store's own array,
// so it must not outlive the store, and Empty unloads the table behind it.
const CTextFileDB* CGSRules::Table(const wchar_t* name) const {
  for (const CTextFileDB& db : m_cDatabases)
    if (db.IsLoaded() && EqualNoCase(db.GetName(), name)) return &db;
  return nullptr;
}

// The counter is shared by all stores and atomic, so two loads never get the same number, even on
// different threads. The first load gets 1.
uint64_t CGSRules::NextLoad() {
  static std::atomic<uint64_t> loads{0};
  return ++loads;
}

// S_OK says only that the table is loaded. Whether any row matched is not passed on, so the cursor
// has to be checked.
HRESULT CGSRules::Query(CGSRulesCursor*& cursor, const wchar_t* table, const wchar_t* column, const wchar_t* value) {
  cursor = nullptr;
  const CTextFileDB* db = Table(table);
  if (db == nullptr) return E_FAIL;
  db->Query(cursor, column, value);
  return S_OK;
}

// Either output may be null. The others must come in as initialized variants, since they are
// cleared first.
void CGSRules::GetRuleSetNames(VARIANT* names, VARIANT* descriptions) {
  SAFEARRAY* nameArray = nullptr;
  SAFEARRAY* descriptionArray = nullptr;
  if (names) {
    VariantClear(names);
    nameArray = NewBstrArray();
  }
  if (descriptions) {
    VariantClear(descriptions);
    descriptionArray = NewBstrArray();
  }
  LONG at = 0;
  for (const CGSSymbologyRuleSet& set : m_colSymbologyRuleSets) {
    if (!set.IsLoaded()) continue;
    if (descriptionArray) SafeArrayPutElement(descriptionArray, &at, CComBSTR(set.GetDescription()).m_str);
    if (nameArray) SafeArrayPutElement(nameArray, &at, CComBSTR(set.GetName()).m_str);
    // Counts loaded sets, not slots, and serves both arrays, so a name and its description share
    // an index. With slots 0 and 2 loaded they land at 0 and 1, and the arrays are cut to 2
    // elements.
    ++at;
  }
  if (nameArray) {
    ShrinkArray(nameArray, ULONG(at));
    names->vt = VT_ARRAY | VT_BSTR;
    names->parray = nameArray;
  }
  if (descriptionArray) {
    ShrinkArray(descriptionArray, ULONG(at));
    descriptions->vt = VT_ARRAY | VT_BSTR;
    descriptions->parray = descriptionArray;
  }
}

HRESULT CGSRules::GetSymbologyRules(IPropertySet** rules) {
  if (rules == nullptr) return E_POINTER;
  *rules = nullptr;
  CComPtr<IPropertySet> set;
  HRESULT hr = NewPropertySet(set);
  if (FAILED(hr)) return hr;
  CComVariant names, descriptions;
  GetRuleSetNames(&names, &descriptions);
  // Start as an empty range, so the loop does nothing if the bounds cannot be read. An array cut
  // to no elements also has the upper bound -1.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(names.parray, 1, &lower);
  SafeArrayGetUBound(names.parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    CComBSTR name, description;
    SafeArrayGetElement(names.parray, &i, &name);
    SafeArrayGetElement(descriptions.parray, &i, &description);
    // The name is the key and the description the value.
    set->SetProperty(name, CComVariant(description));
  }
  *rules = set.Detach();
  return S_OK;
}

// Gives a property set with the product's description as key and its number as value, taken from
// the "pid" rows of the code table. A null rule set or an unloaded code table gives an empty set
// and S_OK.
HRESULT CGSRules::GetSymbologyProducts(BSTR ruleSet, IPropertySet** products) {
  if (products == nullptr) return E_POINTER;
  *products = nullptr;
  CComPtr<IPropertySet> set;
  HRESULT hr = NewPropertySet(set);
  if (FAILED(hr)) return hr;
  CGSRulesCursor* cursor = nullptr;
  if (m_cDatabases[0].IsLoaded() && m_cDatabases[0].Query(cursor, L"attribute", L"pid")) {
    for (const wchar_t* file; (file = cursor->GetValue(L"file")) != nullptr; cursor->Next()) {
      if (ruleSet == nullptr || std::wcscmp(file, ruleSet) != 0) continue;
      const wchar_t* description = cursor->GetValue(L"description");
      const wchar_t* value = cursor->GetValue(L"value");
      // A product row without its name or number says nothing: skipped.
      if (description == nullptr || value == nullptr) continue;
      set->SetProperty(CComBSTR(description), CComVariant(LONG(std::wcstol(value, nullptr, 10))));
    }
    delete cursor;
  }
  *products = set.Detach();
  return S_OK;
}

// Returns the slot whether or not it is loaded, and null only for an index outside 0 to 4. The
// lookup by name passes over unloaded slots instead.
CGSSymbologyRuleSet* CGSRules::GetRuleSet(int index) {
  if (index < 0 || index >= kRuleSets) return nullptr;
  return &m_colSymbologyRuleSets[index];
}

CGSSymbologyRuleSet* CGSRules::GetRuleSet(const wchar_t* name) {
  for (CGSSymbologyRuleSet& set : m_colSymbologyRuleSets)
    if (set.IsLoaded() && EqualNoCase(set.GetName(), name)) return &set;
  return nullptr;
}

void CGSRules::Empty() {
  // Emptying counts as a load of its own, so row numbers kept from the tables dropped here are
  // recognized as out of date.
  m_nLoad = NextLoad();
  m_nFolderBytes = 0;
  for (CGSSymbologyRuleSet& set : m_colSymbologyRuleSets)
    if (set.IsLoaded()) set.Unload();
  for (CTextFileDB& db : m_cDatabases)
    if (db.IsLoaded()) db.Unload();
}
