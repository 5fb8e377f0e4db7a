#include "GSRules.h"

#include <atlbase.h>

#include <unistd.h>
#include <zembra/system.h>

#include <cwchar>

#include "Logger.h"
#include "OXGeoSymUtils.h"
#include "OXUtils.h"

CGSRules* CGSRules::m_CGSRules = nullptr;
bool CGSRules::s_bFirstRulesPathCall = true;

namespace {

bool EqualNoCase(const wchar_t* a, const wchar_t* b) { return a != nullptr && b != nullptr && ::wcscasecmp(a, b) == 0; }

bool CanRead(const CString& folder) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, folder.GetString(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, folder.GetString(), -1, narrow.data(), n, nullptr, nullptr);
  return ::access(narrow.c_str(), R_OK | X_OK) == 0;
}

HRESULT NewPropertySet(CComPtr<IPropertySet>& set) {
  return set.CoCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL);
}

SAFEARRAY* NewBstrArray() {
  SAFEARRAYBOUND bound{CGSRules::kRuleSets, 0};
  return SafeArrayCreate(VT_BSTR, 1, &bound);
}

void ShrinkArray(SAFEARRAY* array, ULONG count) {
  SAFEARRAYBOUND bound{count, 0};
  SafeArrayRedim(array, &bound);
}

}  // namespace

std::recursive_mutex& CGSRules::Guard() {
  static std::recursive_mutex guard;
  return guard;
}

CGSRules* CGSRules::Instance() {
  std::lock_guard lock(Guard());
  if (m_CGSRules == nullptr) m_CGSRules = new CGSRules;
  return m_CGSRules;
}

void CGSRules::Release() {
  std::lock_guard lock(Guard());
  delete m_CGSRules;
  m_CGSRules = nullptr;
}

void CGSRules::Initialize() {
  if (FAILED(ReadDatabases())) return;
  LoadRuleSets();
}

HRESULT CGSRules::GetRulesFilePath(BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  const bool report = s_bFirstRulesPathCall && Logger::EnableDebug;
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
      } else if (report) {
        if (!defaultPath.IsDirectory())
          Logger::Debug(L"default GeoSym rules path does not exist either:  '%s'", defaultPath.GetString());
        else
          Logger::Debug(L"no read permission in default GeoSym rules path:  '%s'", defaultPath.GetString());
      }
    }
    if (report) Logger::Debug(L"rules path:  '%s'", result.GetString());
    if (result.IsEmpty()) return E_FAIL;
    *path = SysAllocString(result.GetString());
    return *path ? S_OK : E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CGSRules::ReadDatabases() {
  CComBSTR folder;
  const HRESULT hr = GetRulesFilePath(&folder);
  if (FAILED(hr)) return hr;
  const std::wstring base = std::wstring(folder.m_str) + L"/";
  m_cDatabases[0].Load((base + L"code.txt").c_str());
  const int fileColumn = m_cDatabases[0].GetColumnIndex(L"file");
  int next = 1;
  std::wstring lastTried;
  bool triedAny = false;
  for (long row = 0; row < m_cDatabases[0].GetRows() && next < kTables; ++row) {
    const wchar_t* file = m_cDatabases[0].GetValue(row, fileColumn);
    if (file == nullptr || (triedAny && lastTried == file)) continue;
    lastTried = file;
    triedAny = true;
    if (m_cDatabases[next].Load((base + file).c_str())) ++next;
  }
  return S_OK;
}

HRESULT CGSRules::LoadRuleSets() {
  int next = 0;
  for (int slot = 0; slot < kTables && next < kRuleSets; ++slot) {
    const CTextFileDB& table = m_cDatabases[slot];
    if (!table.IsLoaded() || std::wcsstr(table.GetName(), L"sym.") == nullptr) continue;
    CGSRulesCursor* rules = nullptr;
    table.Query(rules, nullptr, nullptr);
    CGSRulesCursor* expressions = nullptr;
    if (FAILED(Query(expressions, L"attexp.txt", nullptr, nullptr))) expressions = nullptr;
    m_colSymbologyRuleSets[next++].LoadRules(table.GetName(), rules, expressions);
    delete rules;
    delete expressions;
  }
  return S_OK;
}

HRESULT CGSRules::Query(CGSRulesCursor*& cursor, const wchar_t* table, const wchar_t* column, const wchar_t* value) {
  cursor = nullptr;
  for (const CTextFileDB& db : m_cDatabases)
    if (db.IsLoaded() && EqualNoCase(db.GetName(), table)) {
      db.Query(cursor, column, value);
      return S_OK;
    }
  return E_FAIL;
}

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
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(names.parray, 1, &lower);
  SafeArrayGetUBound(names.parray, 1, &upper);
  for (LONG i = lower; i <= upper; ++i) {
    CComBSTR name, description;
    SafeArrayGetElement(names.parray, &i, &name);
    SafeArrayGetElement(descriptions.parray, &i, &description);
    set->SetProperty(name, CComVariant(description));
  }
  *rules = set.Detach();
  return S_OK;
}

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
  for (CGSSymbologyRuleSet& set : m_colSymbologyRuleSets)
    if (set.IsLoaded()) set.Unload();
  for (CTextFileDB& db : m_cDatabases)
    if (db.IsLoaded()) db.Unload();
}
