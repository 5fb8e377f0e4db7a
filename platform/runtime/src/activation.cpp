// Activation: the COM library's initialisation, class objects found through
// HKCR\CLSID\{...}\InprocServer32, the cache of loaded servers, ProgIDs.
//
// Every server runs in-process on the caller's thread: ThreadingModel is not
// consulted and nothing is marshalled; a call crosses into another thread's
// apartment only through an object context (apartment.cpp). A thread must have called CoInitialize(Ex)
// first, unless some thread of the process has joined the multithreaded apartment.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <objidl.h>
#include <oxrt/class_failures.h>

#include "rt_internal.h"

namespace oxrt::rt {
HRESULT CreateCategoryManagerFactory(REFIID riid, void** ppv);  // catmgr.cpp
}

namespace {

thread_local int t_initCount = 0;
thread_local bool t_multithreaded = false;
std::atomic<int> g_mtaThreads{0};
std::atomic<int> g_initialised{0};

typedef HRESULT (*DllGetClassObjectFn)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*DllCanUnloadNowFn)();

struct Server {
  HMODULE module;
  DllGetClassObjectFn getClassObject;
  DllCanUnloadNowFn canUnloadNow;
};

std::recursive_mutex g_servers;
std::map<std::string, Server>& Servers() {
  static auto* servers = new std::map<std::string, Server>();
  return *servers;
}

// Class lookups, kept while the registry stays as it was and the server
// stays loaded: activation then reads nothing from the registry. A server
// that hands out the same factory each time keeps it itself; that factory is
// kept here too, without a reference of its own, so it never holds the
// server loaded (DllCanUnloadNow answers as if nothing were kept).
struct ClassEntry {
  uint64_t version = 0;
  Server server{};
  IClassFactory* factory = nullptr;  // the server's own, borrowed
};

// The classes that could not be created, with what they were known as while
// they could: a class gone from the registry has no ProgID left there.
std::mutex g_failuresMutex;
std::vector<oxrt::ClassFailure>& Failures() {
  static auto* failures = new std::vector<oxrt::ClassFailure>();
  return *failures;
}
std::map<std::wstring, std::wstring>& KnownNames() {
  static auto* names = new std::map<std::wstring, std::wstring>();
  return *names;
}
struct GuidLess {
  bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
};
std::map<GUID, ClassEntry, GuidLess>& Classes() {
  static auto* classes = new std::map<GUID, ClassEntry, GuidLess>();
  return *classes;
}

std::wstring GuidText(REFGUID g) {
  wchar_t buf[40];
  StringFromGUID2(g, buf, 40);
  return buf;
}

// Reads a string value (REG_SZ, or REG_EXPAND_SZ with %VAR% expanded).
LONG ReadString(HKEY root, const std::wstring& subKey, LPCWSTR valueName, std::wstring& out) {
  HKEY key;
  LONG r = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) return r;
  DWORD type = 0, size = 0;
  r = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (r == ERROR_SUCCESS && type != REG_SZ && type != REG_EXPAND_SZ) r = ERROR_INVALID_DATA;
  std::wstring text;
  if (r == ERROR_SUCCESS) {
    text.resize(size / sizeof(wchar_t) + 1);
    size = DWORD(text.size() * sizeof(wchar_t));
    r = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size);
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == 0) text.pop_back();
  }
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return r;
  if (type == REG_EXPAND_SZ) {
    std::wstring expanded;
    for (size_t i = 0; i < text.size(); ++i) {
      size_t close = text[i] == L'%' ? text.find(L'%', i + 1) : std::wstring::npos;
      const char* value = nullptr;
      if (close != std::wstring::npos && close > i + 1)
        value = std::getenv(oxrt::rt::Narrow(text.substr(i + 1, close - i - 1)).c_str());
      if (value) {
        expanded += oxrt::rt::Widen(value);
        i = close;
      } else {
        expanded += text[i];
      }
    }
    text = expanded;
  }
  out = text;
  return ERROR_SUCCESS;
}

bool Initialised() { return t_initCount > 0 || g_mtaThreads.load() > 0; }

HRESULT LoadServer(const std::wstring& clsidText, Server& out) {
  std::wstring path;
  LONG r = ReadString(HKEY_CLASSES_ROOT, L"CLSID\\" + clsidText + L"\\InprocServer32", nullptr, path);
  if (r == ERROR_BADDB) {
    oxrt::rt::SetLoaderMessage(OxRegistryLastError());
    return REGDB_E_READREGDB;
  }
  if (r != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  if (path.empty()) {
    oxrt::rt::SetLoaderMessage("class " + oxrt::rt::Narrow(clsidText) + " names no library");
    return CO_E_DLLNOTFOUND;
  }
  std::string key = oxrt::rt::Narrow(path);
  std::lock_guard lock(g_servers);
  auto it = Servers().find(key);
  if (it != Servers().end()) {
    out = it->second;
    return S_OK;
  }
  HMODULE m = LoadLibraryW(path.c_str());
  if (!m) return CO_E_DLLNOTFOUND;  // the loader's message says why
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(m, "DllGetClassObject"));
  if (!get) {
    oxrt::rt::SetLoaderMessage(key + ": the library does not export DllGetClassObject");
    FreeLibrary(m);
    return CO_E_ERRORINDLL;
  }
  Server s{m, get, reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(m, "DllCanUnloadNow"))};
  Servers()[key] = s;
  out = s;
  return S_OK;
}

// The factory a server keeps for the class: asked twice, the same object.
IClassFactory* KeptFactory(const Server& server, REFCLSID clsid) {
  IClassFactory* first = nullptr;
  IClassFactory* second = nullptr;
  if (FAILED(server.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&first))) || !first)
    return nullptr;
  if (FAILED(server.getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&second)))) second = nullptr;
  IClassFactory* kept = first == second ? first : nullptr;
  if (second) second->Release();
  first->Release();
  return kept;
}

// The ProgID of a class as the registry names it now ("" when none).
std::wstring ProgIdOf(const std::wstring& clsidText) {
  std::wstring progId;
  if (ReadString(HKEY_CLASSES_ROOT, L"CLSID\\" + clsidText + L"\\ProgID", nullptr, progId) != ERROR_SUCCESS)
    progId.clear();
  return progId;
}

std::set<std::wstring>& EverLoaded() {
  static auto* loaded = new std::set<std::wstring>();
  return *loaded;
}

void RememberName(const std::wstring& clsidText) {
  const std::wstring progId = ProgIdOf(clsidText);
  std::lock_guard lock(g_failuresMutex);
  EverLoaded().insert(clsidText);
  if (!progId.empty()) KnownNames()[clsidText] = progId;
}

void NoteFailure(const std::wstring& clsidText, HRESULT hr) {
  std::string reason;
  if (hr == REGDB_E_CLASSNOTREG) {
    reason = "the class is not registered";
  } else {
    reason = OxGetLoaderMessage();
    if (reason.empty()) {
      char code[48];
      std::snprintf(code, sizeof code, "its library cannot be loaded (0x%08X)", unsigned(hr));
      reason = code;
    }
  }
  std::wstring progId = ProgIdOf(clsidText);
  std::lock_guard lock(g_failuresMutex);
  // A class this process never had registered is an answer its caller may
  // expect (a host asking for an optional class); one that was created before
  // and is no longer registered tells of a registry changed under the run.
  if (hr == REGDB_E_CLASSNOTREG && !EverLoaded().count(clsidText)) return;
  for (const oxrt::ClassFailure& f : Failures())
    if (f.name.find(oxrt::rt::Narrow(clsidText)) != std::string::npos) return;
  if (progId.empty())
    if (auto known = KnownNames().find(clsidText); known != KnownNames().end()) progId = known->second;
  const std::string id = oxrt::rt::Narrow(clsidText);
  Failures().push_back({progId.empty() ? id : oxrt::rt::Narrow(progId) + " " + id, OxRegistryPath(), reason});
}

}  // namespace

namespace oxrt {
std::vector<ClassFailure> ClassFailures() {
  std::lock_guard lock(g_failuresMutex);
  return Failures();
}
}  // namespace oxrt

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved) return E_INVALIDARG;
  bool multithreaded = (dwCoInit & COINIT_APARTMENTTHREADED) == 0;
  if (t_initCount > 0) {
    if (multithreaded != t_multithreaded) return RPC_E_CHANGED_MODE;
    ++t_initCount;
    ++g_initialised;
    return S_FALSE;
  }
  t_initCount = 1;
  t_multithreaded = multithreaded;
  if (multithreaded)
    ++g_mtaThreads;
  else
    oxrt::rt::JoinApartment();
  ++g_initialised;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// The last uninitialisation in the process unloads the servers that agree to go.
void CoUninitialize() {
  if (t_initCount == 0) return;
  if (--t_initCount == 0) {
    if (t_multithreaded)
      --g_mtaThreads;
    else
      oxrt::rt::LeaveApartment();
  }
  if (--g_initialised == 0) CoFreeUnusedLibraries();
}

HRESULT CoGetObjectContext(REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!Initialised()) return CO_E_NOTINITIALIZED;
  return oxrt::rt::NewObjectContext(riid, ppv);
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pvReserved) return E_INVALIDARG;
  if (!Initialised()) return CO_E_NOTINITIALIZED;
  if (rclsid == CLSID_StdComponentCategoriesMgr) return oxrt::rt::CreateCategoryManagerFactory(riid, ppv);
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  // Under the servers' lock, so that CoFreeUnusedLibraries cannot unload the server meanwhile.
  std::lock_guard lock(g_servers);
  // The registry's version is read first: a change after it makes the entry
  // stored below stale at the next lookup. A class found takes a recent look
  // at the file (a change by another process is seen within a moment); a
  // class not found looks at it now.
  uint64_t version = oxrt::rt::RegistryVersion(true);
  auto& classes = Classes();
  auto it = classes.find(rclsid);
  if (it != classes.end() && version != 0 && it->second.version == version) {
    if (it->second.factory && riid == IID_IClassFactory) {
      it->second.factory->AddRef();
      *ppv = it->second.factory;
      return S_OK;
    }
    return it->second.server.getClassObject(rclsid, riid, ppv);
  }
  version = oxrt::rt::RegistryVersion();
  Server server{};
  const std::wstring clsidText = GuidText(rclsid);
  HRESULT hr = LoadServer(clsidText, server);
  if (FAILED(hr)) {
    if (it != classes.end()) classes.erase(it);
    NoteFailure(clsidText, hr);
    return hr;
  }
  if (it == classes.end()) RememberName(clsidText);
  if (version != 0) classes[rclsid] = ClassEntry{version, server, KeptFactory(server, rclsid)};
  return server.getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;  // an aggregate hands out its inner unknown
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoFreeUnusedLibraries() {
  std::lock_guard lock(g_servers);
  std::vector<HMODULE> unused;
  auto& servers = Servers();
  for (auto it = servers.begin(); it != servers.end();) {
    // A server without DllCanUnloadNow stays loaded.
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      unused.push_back(it->second.module);
      const HMODULE module = it->second.module;
      std::erase_if(Classes(), [module](const auto& entry) { return entry.second.server.module == module; });
      it = servers.erase(it);
    } else {
      ++it;
    }
  }
  for (HMODULE m : unused) FreeLibrary(m);  // DllMain(detach) may come back here
  return S_OK;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  std::wstring progId = lpszProgID;
  if (progId.empty() || progId.find(L'\\') != std::wstring::npos) return CO_E_CLASSSTRING;
  std::wstring text;
  LONG r = ReadString(HKEY_CLASSES_ROOT, progId + L"\\CLSID", nullptr, text);
  if (r == ERROR_BADDB) return REGDB_E_READREGDB;
  if (r != ERROR_SUCCESS) return CO_E_CLASSSTRING;
  CLSID clsid;
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return CO_E_CLASSSTRING;
  *lpclsid = clsid;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (!lplpszProgID) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::wstring text;
  LONG r = ReadString(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(clsid) + L"\\ProgID", nullptr, text);
  if (r == ERROR_BADDB) return REGDB_E_READREGDB;
  if (r != ERROR_SUCCESS || text.empty()) return REGDB_E_CLASSNOTREG;
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(OLECHAR));
  *lplpszProgID = out;
  return S_OK;
}

// In-process objects are always running.
HRESULT OleRun(LPUNKNOWN pUnknown) { return pUnknown ? S_OK : E_INVALIDARG; }

// No stubs or proxies exist in-process, so there is nothing to disconnect.
HRESULT CoDisconnectObject(LPUNKNOWN pUnk, DWORD) { return pUnk ? S_OK : E_INVALIDARG; }
