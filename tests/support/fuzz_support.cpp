// Helpers for fuzz drivers that need the build's COM servers.
#include <atlbase.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "oxfuzz.h"

namespace {

std::string g_scratch;
pid_t g_owner = 0;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// FTW_DEPTH visits contents first, because remove() deletes a folder only once it is empty;
// FTW_PHYS removes symbolic links without following them. The owner check keeps a forked child
// that exits normally from deleting the folder its parent still uses.
void RemoveScratch() {
  if (getpid() == g_owner && !g_scratch.empty()) nftw(g_scratch.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

namespace ox::fuzz {

void MakeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxfuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("fuzz: cannot create a scratch folder");
    std::exit(2);
  }
  g_scratch = pattern;
  g_owner = getpid();
  setenv("OXRT_REGISTRY", (g_scratch + "/registry.reg").c_str(), 1);
  std::atexit(RemoveScratch);
}

const std::string& ScratchDir() { return g_scratch; }

HRESULT RegisterServer(const char* name, std::wstring* library) {
  const char* dir = std::getenv("OX_BIN_DIR");
  std::string file = std::string(dir && *dir ? dir : OX_BIN_DIR) + "/" + name + ".so";
  // UTF-8 text has at least as many bytes as wide characters, so this is large enough. With -1 as
  // length, n counts the terminator: a 7-byte ASCII path gets a buffer of 8, n is 8 and the path
  // is cut to 7.
  std::wstring path(file.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, path.data(), int(path.size()));
  path.resize(n > 0 ? size_t(n - 1) : 0);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    std::fprintf(stderr, "fuzz: cannot load %s: %s\n", file.c_str(), OxGetLoaderMessage());
    return CO_E_DLLNOTFOUND;
  }
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  HRESULT hr = reg ? reg() : CO_E_ERRORINDLL;
  if (FAILED(hr)) std::fprintf(stderr, "fuzz: cannot register %s: 0x%08X\n", file.c_str(), unsigned(hr));
  if (library) {
    wchar_t buf[4096];
    // A result of 4096 means the name was cut short, so library becomes empty instead of holding a
    // wrong path. It is filled in even when registration failed, but left alone when loading did.
    DWORD len = GetModuleFileNameW(module, buf, 4096);
    library->assign(buf, len < 4096 ? len : 0);
  }
  return hr;
}

std::vector<CLSID> RegisteredClasses(const std::vector<std::wstring>& libraries) {
  std::vector<CLSID> out;
  HKEY root;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // Reset each round, as the call replaces it with the length of the name it returned.
    DWORD cch = 256;
    if (RegEnumKeyExW(root, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY server;
    if (RegOpenKeyExW(root, (std::wstring(name) + L"\\InprocServer32").c_str(), 0, KEY_READ, &server) != ERROR_SUCCESS)
      continue;
    wchar_t value[4096];
    DWORD cb = sizeof value, type = 0;
    LONG r = RegQueryValueExW(server, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &cb);
    RegCloseKey(server);
    if (r != ERROR_SUCCESS || type != REG_SZ || cb < sizeof(wchar_t)) continue;
    // The size counts the terminator: a 4-character path is stored as 5 wide characters, and the
    // -1 brings it back to 4. The comparison below is exact, so a path spelled differently does
    // not match.
    std::wstring path(value, cb / sizeof(wchar_t) - 1);
    CLSID clsid;
    if (std::find(libraries.begin(), libraries.end(), path) != libraries.end() &&
        SUCCEEDED(CLSIDFromString(name, &clsid)))
      out.push_back(clsid);
  }
  RegCloseKey(root);
  return out;  // in the registry's order, the same on every run
}

std::vector<CLSID> PersistingClasses(const std::vector<const char*>& servers) {
  std::vector<std::wstring> libraries;
  for (const char* server : servers) {
    std::wstring library;
    if (FAILED(RegisterServer(server, &library))) std::abort();
    libraries.push_back(library);
  }
  std::vector<CLSID> out;
  for (const CLSID& clsid : RegisteredClasses(libraries)) {
    // Asking for IPersistStream at creation checks at once that the class can be made and that it
    // persists. The object is released at the end of each round.
    CComPtr<IPersistStream> ps;
    if (SUCCEEDED(
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream, reinterpret_cast<void**>(&ps))))
      out.push_back(clsid);
  }
  if (out.empty() || out.size() > 128) std::abort();
  return out;
}

std::vector<uint8_t> Bytes(IStream* s) {
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<uint8_t> out(size_t(st.cbSize.QuadPart));
  ULONG read = 0;
  if (!out.empty()) s->Read(out.data(), ULONG(out.size()), &read);
  // A short or failed read leaves just the bytes that arrived.
  out.resize(read);
  return out;
}

}  // namespace ox::fuzz
