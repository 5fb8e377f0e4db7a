/*
 * Answers the product's settings from the registry each time they are asked for, so a changed
 * value takes effect on the next call and nothing is cached. The two public read functions walk
 * the registry roots in order and take the first usable value; a missing, unreadable or wrongly
 * typed value counts as absent. The COM getters sit on top of them, and the workspace getter
 * reports trouble with the folder as S_FALSE with a null result, not as a failure.
 */
#include "OxvaraEnvironment.h"

#include "CoordinateText.h"

#include <zembra/geodatabase.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// The order is the precedence: a user's own value hides the machine-wide one.
HKEY const kRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

std::optional<DWORD> ReadDword(HKEY root, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, OX_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  // size goes in as the room available in bytes and comes back as the bytes stored.
  DWORD type = 0, value = 0, size = sizeof value;
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  // Another type of up to four bytes would also be read without an error, so type and size must
  // both match before the value is used.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

std::optional<std::wstring> ReadString(HKEY root, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, OX_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, size = 0;
  // With no data buffer the call gives only the type and the size in bytes.
  LONG rc = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  std::optional<std::wstring> result;
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    // The size is in bytes, and one element is added for a terminator: five characters stored
    // without one get a buffer of six.
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = DWORD(buf.size() * sizeof(wchar_t));
    // The value can change between the two queries, so the type is checked again; a text that has
    // outgrown the buffer fails here and counts as absent.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &got) == ERROR_SUCCESS &&
        type == REG_SZ) {
      buf.back() = L'\0';  // stored text may lack its terminator
      // Building from the pointer stops at the first null, so terminators and padding stay out of
      // the length.
      result = std::wstring(buf.data());
    }
  }
  RegCloseKey(key);
  return result;
}

std::wstring DefaultOutputFolder() {
  std::error_code ec;
  // An unset HOME and an empty one are treated alike, and both fall through to the current folder.
  if (const char* home = std::getenv("HOME"); home && *home) {
    std::filesystem::path docs = std::filesystem::path(home) / "Documents";
    // The error_code form gives false on failure and does not throw, which matters because the
    // callers are COM methods.
    if (std::filesystem::is_directory(docs, ec)) return oxp::FromUtf8(docs.string());
  }
  // A successful call clears ec, so an error left by the folder check above does not count here.
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? std::wstring(L".") : oxp::FromUtf8(cwd.string());
}

}  // namespace

bool CoOxvaraEnvironment::ReadLogging() {
  // A stored zero is a present value and ends the search: a user's 0 turns logging off even when
  // the machine value is 1.
  for (HKEY root : kRoots)
    if (std::optional<DWORD> v = ReadDword(root, OX_SETTINGS_LOGGING)) return *v != 0;
  return false;
}

std::wstring CoOxvaraEnvironment::ReadOutputFolder() {
  // Unlike a zero in the logging value, an empty text counts as not set and the search goes on to
  // the next root.
  for (HKEY root : kRoots)
    if (std::optional<std::wstring> v = ReadString(root, OX_SETTINGS_OUTPUT_FOLDER); v && !v->empty()) return *v;
  return DefaultOutputFolder();
}

// Hands out this same object through its other interface; the added reference belongs to the
// caller, who must release it.
STDMETHODIMP CoOxvaraEnvironment::get_GeneralSettings(IGeneralSettings** ppGeneral) {
  if (!ppGeneral) return E_POINTER;
  *ppGeneral = static_cast<IGeneralSettings*>(this);
  (*ppGeneral)->AddRef();
  return S_OK;
}

// S_FALSE passes a SUCCEEDED test, so callers must look at the returned pointer before using it.
STDMETHODIMP CoOxvaraEnvironment::get_OutputWorkspace(IWorkspace** ppWorkspace) {
  if (!ppWorkspace) return E_POINTER;
  *ppWorkspace = nullptr;
  std::wstring folder = ReadOutputFolder();
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::path(oxp::ToUtf8(folder)), ec)) return S_FALSE;
  CComPtr<IWorkspaceFactory> factory;
  if (FAILED(factory.CoCreateInstance(CLSID_ShapefileWorkspaceFactory, nullptr, CLSCTX_INPROC_SERVER))) return S_FALSE;
  CComBSTR path(folder);
  CComPtr<IWorkspace> workspace;
  // The null test covers a factory that reports success without giving a workspace.
  if (FAILED(factory->OpenFromFile(path, nullptr, &workspace)) || !workspace) return S_FALSE;
  *ppWorkspace = workspace.Detach();
  return S_OK;
}

STDMETHODIMP CoOxvaraEnvironment::get_Logging(VARIANT_BOOL* pLogging) {
  if (!pLogging) return E_POINTER;
  *pLogging = ReadLogging() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CoOxvaraEnvironment::get_OutputFolder(BSTR* pFolder) {
  return oxp::ReturnText(ReadOutputFolder(), pFolder);
}

STDMETHODIMP CoOxvaraEnvironment::get_Name(BSTR* Name) { return oxp::ReturnText(L"OxvaraEnvironment", Name); }

// Settings are read on demand, so there is nothing to load here or to release in Shutdown.
STDMETHODIMP CoOxvaraEnvironment::Startup(VARIANT* /*initializationData*/) { return S_OK; }

STDMETHODIMP CoOxvaraEnvironment::Shutdown() { return S_OK; }

STDMETHODIMP CoOxvaraEnvironment::InterfaceSupportsErrorInfo(REFIID riid) {
  // Only the two settings interfaces are announced as giving error info; IExtension gets S_FALSE.
  return (InlineIsEqualGUID(riid, IID_IOXSettings) || InlineIsEqualGUID(riid, IID_IGeneralSettings)) ? S_OK : S_FALSE;
}
