/*
 * Reads text settings from the registry, points the logger at the file one of them names, and
 * builds readable names for feature classes and features. SetupLogFile gets its path through
 * ReadVESKRegString, and DescribeFeature puts an object id behind what DescribeFeatureClass
 * returns. The module handle and the atomic log flag are the state kept between calls. Missing
 * settings and names come back as empty text, while unexpected interface failures are thrown.
 */
#include "OXGeoSymUtils.h"

#include <atlbase.h>
#include <comdef.h>

#include <zembra/geodatabase.h>

#include <atomic>

#include "Logger.h"
#include "OXUtils.h"

namespace {

HINSTANCE s_hInstance = nullptr;
std::atomic<bool> s_bLogFileSetUp{false};

// Tried in this order, and the first text value found wins. Both end in a backslash because the
// key name is appended directly.
const wchar_t* const kRegistryPrefixes[] = {L"SOFTWARE\\VESK\\", L"SOFTWARE\\Wow6432Node\\VESK\\"};
constexpr DWORD kValueChars = 2048;

void Raise(HRESULT hr) { _com_issue_error(hr); }

}  // namespace

HINSTANCE GeoSymModuleInstance() { return s_hInstance; }
void SetGeoSymModuleInstance(HINSTANCE instance) { s_hInstance = instance; }

std::wstring ReadVESKRegString(const wchar_t* keyName, const wchar_t* valueName) {
  for (const wchar_t* prefix : kRegistryPrefixes) {
    std::wstring path = prefix;
    if (keyName != nullptr && *keyName != L'\0') path += keyName;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    wchar_t data[kValueChars + 1] = {};
    DWORD type = 0;
    // Counted in bytes, both offered and returned. A value too long for the buffer makes the query
    // fail, so this prefix is skipped.
    DWORD bytes = kValueChars * sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    // Only text values are settings of this kind; the buffer holds one unit
    // more than it offers, so the text always ends.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) continue;
    // Registry text may be stored without its zero: three characters stored that way put the zero
    // at index 3.
    data[std::min<DWORD>(DWORD(bytes / sizeof(wchar_t)), kValueChars)] = L'\0';
    return data;
  }
  return {};
}

bool SetupLogFile() {
  const bool wasSetUp = s_bLogFileSetUp.load();
  const std::wstring setting = ReadVESKRegString(L"Telvo\\Settings", L"GeoSymLogFile");
  if (!setting.empty()) {
    FileSystemPath path{CString(setting.c_str())};
    if (path.IsDirectory()) path.AppendFile(L"OXGSR.log");
    Logger::Initialize(path.GetString());
    s_bLogFileSetUp = true;
    Logger::EnableTrace = true;
    Logger::EnableDebug = true;
  }
  // True only when this call turned the flag on, which is why the old state is taken first.
  return !wasSetUp && s_bLogFileSetUp.load();
}

std::wstring GetCoverageName(IFeatureClass* ipFeatureClass) {
  if (ipFeatureClass == nullptr) return {};
  CComPtr<IFeatureDataset> dataset;
  if (FAILED(ipFeatureClass->get_FeatureDataset(&dataset)) || !dataset) return {};
  CComQIPtr<IDataset> asDataset(dataset);
  CComBSTR name;
  if (!asDataset || FAILED(asDataset->get_Name(&name)) || !name) return {};
  const std::wstring text(name.m_str);
  const size_t colon = text.find(L':');
  // Splits at the first colon: "a:b:c" gives "b:c", and a name without a colon gives empty text.
  return colon == std::wstring::npos ? std::wstring() : text.substr(colon + 1);
}

std::wstring DescribeFeatureClass(IFeatureClass* ipFeatureClass) {
  if (ipFeatureClass == nullptr) return L"<null>";
  CComPtr<IDataset> dataset;
  const HRESULT hr = ipFeatureClass->QueryInterface(__uuidof(IDataset), reinterpret_cast<void**>(&dataset));
  // E_NOINTERFACE only means there is no name to add; other failures are thrown.
  if (FAILED(hr) && hr != E_NOINTERFACE) Raise(hr);
  std::wstring text;
  CComPtr<IFeatureDataset> featureDataset;
  if (SUCCEEDED(ipFeatureClass->get_FeatureDataset(&featureDataset)) && featureDataset) {
    CComQIPtr<IDataset> fdsDataset(featureDataset);
    CComBSTR name;
    if (fdsDataset && SUCCEEDED(fdsDataset->get_Name(&name)) && name) text = name.m_str;
  }
  if (dataset) {
    if (!text.empty()) text += L":";
    CComBSTR name;
    if (SUCCEEDED(dataset->get_Name(&name)) && name) text += name.m_str;
  }
  return text;
}

std::wstring DescribeFeature(IFeature* pFeature) {
  if (pFeature == nullptr) return {};
  LONG oid = 0;
  pFeature->get_OID(&oid);
  CComPtr<IObjectClass> objectClass;
  pFeature->get_Class(&objectClass);
  CComPtr<IFeatureClass> featureClass;
  if (objectClass) {
    const HRESULT hr = objectClass->QueryInterface(__uuidof(IFeatureClass), reinterpret_cast<void**>(&featureClass));
    if (FAILED(hr) && hr != E_NOINTERFACE) Raise(hr);
  }
  // Without a feature class the text reads "<null>:42" for object 42.
  return DescribeFeatureClass(featureClass) + L":" + std::to_wstring(oid);
}
