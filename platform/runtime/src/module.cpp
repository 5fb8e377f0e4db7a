// Modules: LoadLibrary over dlopen, with a table of loaded modules, their
// reference counts and their DllMain.
//
// A module handle is the runtime's record, not the dlopen handle. Each record
// holds one dlopen reference; DllMain(attach) runs once after dlopen and
// DllMain(detach) before the last dlclose. A module loaded as a data file is
// still dlopen'ed (its static constructors run) but its DllMain is not called
// until it is loaded normally. Thread notifications are never sent, and
// modules still loaded when the process exits get no DllMain(detach).
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "rt_internal.h"

namespace fs = std::filesystem;

#define ERROR_DLL_INIT_FAILED 1114L

namespace {

typedef BOOL(WINAPI* DllMainFn)(HINSTANCE, DWORD, LPVOID);

struct Module {
  void* dl = nullptr;
  link_map* lm = nullptr;
  std::string path;
  int refs = 0;
  bool attached = false;  // DllMain(attach) has run (or the module has none)
  bool pinned = false;    // not loaded by us: never unloaded
  DllMainFn dllMain = nullptr;
  const OxResourceTable* resources = nullptr;
};

std::recursive_mutex g_loader;
std::vector<std::unique_ptr<Module>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<Module>>();  // outlives every static destructor
  return *table;
}
thread_local std::string t_loaderMessage;

Module* Find(HMODULE h) {
  for (auto& m : Table())
    if (reinterpret_cast<HMODULE>(m.get()) == h) return m.get();
  return nullptr;
}

Module* FindByLinkMap(link_map* lm) {
  for (auto& m : Table())
    if (m->lm == lm) return m.get();
  return nullptr;
}

// A symbol that the module itself defines (dlsym also searches its dependencies).
void* OwnSymbol(void* dl, link_map* lm, const char* name) {
  void* sym = dlsym(dl, name);
  if (!sym) return nullptr;
  Dl_info info;
  link_map* owner = nullptr;
  if (dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 || owner != lm) return nullptr;
  return sym;
}

std::string ExecutablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

// The executable's record: created on first use, never unloaded.
Module* g_executable = nullptr;
Module* Executable() {
  if (g_executable) return g_executable;
  auto m = std::make_unique<Module>();
  m->dl = dlopen(nullptr, RTLD_NOW);
  dlinfo(m->dl, RTLD_DI_LINKMAP, &m->lm);
  m->path = ExecutablePath();
  m->pinned = true;
  m->attached = true;
  if (auto fn = reinterpret_cast<OxGetResourceTableFn>(OwnSymbol(m->dl, m->lm, OX_RESOURCE_TABLE_SYMBOL)))
    m->resources = fn();
  g_executable = m.get();
  Table().push_back(std::move(m));
  return g_executable;
}

std::string RuntimeFolder() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || !info.dli_fname) return {};
  return fs::absolute(info.dli_fname).parent_path().string();
}

// Bare names: the runtime's folder, then OXRT_LIBRARY_PATH, then the loader's own search.
std::string Resolve(const std::string& name, std::string& searched) {
  if (name.find('/') != std::string::npos) return name;
  std::vector<std::string> folders;
  folders.push_back(RuntimeFolder());
  if (const char* env = std::getenv("OXRT_LIBRARY_PATH")) {
    std::string list = env;
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    searched += searched.empty() ? f : ":" + f;
    fs::path candidate = fs::path(f) / name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate.string();
  }
  return name;
}

void Unload(Module* m) {
  if (m->attached && m->dllMain) m->dllMain(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_DETACH, nullptr);
  void* dl = m->dl;
  auto& table = Table();
  for (auto it = table.begin(); it != table.end(); ++it)
    if (it->get() == m) {
      table.erase(it);
      break;
    }
  dlclose(dl);
}

// Runs DllMain(attach); on failure the module is unloaded again.
bool Attach(Module* m) {
  m->attached = true;
  if (!m->dllMain) return true;
  if (m->dllMain(reinterpret_cast<HINSTANCE>(m), DLL_PROCESS_ATTACH, nullptr)) return true;
  std::string path = m->path;
  Unload(m);
  t_loaderMessage = path + ": DllMain failed to initialise the library";
  SetLastError(ERROR_DLL_INIT_FAILED);
  return false;
}

}  // namespace

namespace oxrt::rt {
bool DescribeModule(HMODULE h, ModuleInfo& info) {
  std::lock_guard lock(g_loader);
  Module* m = h ? Find(h) : Executable();
  if (!m) return false;
  info.path = m->path;
  info.resources = m->resources;
  return true;
}
void SetLoaderMessage(std::string text) { t_loaderMessage = std::move(text); }
}  // namespace oxrt::rt

const char* OxGetLoaderMessage() { return t_loaderMessage.c_str(); }

HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags) {
  if (!lpLibFileName || !*lpLibFileName || hFile) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = oxrt::rt::Narrow(lpLibFileName);
  for (char& c : name)
    if (c == '\\') c = '/';
  // Neither form runs DllMain; both still dlopen the file.
  bool dataFile = (dwFlags & (LOAD_LIBRARY_AS_DATAFILE | DONT_RESOLVE_DLL_REFERENCES)) != 0;
  std::string searched;
  std::string path = Resolve(name, searched);
  // dlopen would wait for ever on a named pipe and read a device without end.
  if (struct stat st{}; path.find('/') != std::string::npos && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    t_loaderMessage =
        "cannot load '" + name +
        "': " + (S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file (a pipe, a device or a socket)");
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }

  std::lock_guard lock(g_loader);
  dlerror();
  void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* err = dlerror();
    t_loaderMessage = "cannot load '" + name + "': " + (err ? err : "unknown loader error");
    if (name.find('/') == std::string::npos) t_loaderMessage += " (searched " + searched + " and the loader's path)";
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* lm = nullptr;
  dlinfo(dl, RTLD_DI_LINKMAP, &lm);
  if (Module* m = FindByLinkMap(lm)) {
    dlclose(dl);  // the record keeps its own reference
    if (m->pinned) return reinterpret_cast<HMODULE>(m);
    ++m->refs;
    if (!dataFile && !m->attached && !Attach(m)) return nullptr;
    return reinterpret_cast<HMODULE>(m);
  }
  auto owned = std::make_unique<Module>();
  Module* m = owned.get();
  m->dl = dl;
  m->lm = lm;
  m->path = fs::absolute(lm && lm->l_name && *lm->l_name ? lm->l_name : path).lexically_normal().string();
  m->refs = 1;
  m->dllMain = reinterpret_cast<DllMainFn>(OwnSymbol(dl, lm, "DllMain"));
  if (auto fn = reinterpret_cast<OxGetResourceTableFn>(OwnSymbol(dl, lm, OX_RESOURCE_TABLE_SYMBOL)))
    m->resources = fn();
  Table().push_back(std::move(owned));
  if (!dataFile && !Attach(m)) return nullptr;
  return reinterpret_cast<HMODULE>(m);
}

HMODULE LoadLibraryW(LPCWSTR lpLibFileName) { return LoadLibraryExW(lpLibFileName, nullptr, 0); }

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryW(oxrt::rt::Widen(lpLibFileName).c_str());
}

BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard lock(g_loader);
  Module* m = hLibModule ? Find(hLibModule) : nullptr;
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (m->pinned) return TRUE;
  if (--m->refs == 0) Unload(m);
  return TRUE;
}

namespace {
template <class Char>
DWORD CopyOut(const std::basic_string<Char>& s, Char* buf, DWORD n) {
  if (!buf || n == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (s.size() < n) {
    std::memcpy(buf, s.data(), s.size() * sizeof(Char));
    buf[s.size()] = 0;
    return DWORD(s.size());
  }
  std::memcpy(buf, s.data(), (n - 1) * sizeof(Char));
  buf[n - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return n;
}
}  // namespace

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  oxrt::rt::ModuleInfo info;
  if (!oxrt::rt::DescribeModule(hModule, info)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(oxrt::rt::Widen(info.path), lpFilename, nSize);
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  oxrt::rt::ModuleInfo info;
  if (!oxrt::rt::DescribeModule(hModule, info)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return CopyOut(info.path, lpFilename, nSize);
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  std::lock_guard lock(g_loader);
  if (!lpModuleName) return reinterpret_cast<HMODULE>(Executable());
  std::string name = oxrt::rt::Narrow(lpModuleName);
  for (char& c : name)
    if (c == '\\') c = '/';
  bool bare = name.find('/') == std::string::npos;
  std::string full = bare ? name : fs::absolute(name).lexically_normal().string();
  for (auto& m : Table()) {
    if (bare ? fs::path(m->path).filename() == name : m->path == full) return reinterpret_cast<HMODULE>(m.get());
  }
  // Loaded some other way (linked, or by the loader for a dependency): pin a record for it.
  void* dl = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!dl) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  link_map* lm = nullptr;
  dlinfo(dl, RTLD_DI_LINKMAP, &lm);
  if (Module* m = FindByLinkMap(lm)) {
    dlclose(dl);
    return reinterpret_cast<HMODULE>(m);
  }
  auto m = std::make_unique<Module>();
  m->dl = dl;
  m->lm = lm;
  m->path = fs::absolute(lm && lm->l_name && *lm->l_name ? lm->l_name : name).lexically_normal().string();
  m->pinned = true;
  m->attached = true;
  if (auto fn = reinterpret_cast<OxGetResourceTableFn>(OwnSymbol(dl, lm, OX_RESOURCE_TABLE_SYMBOL)))
    m->resources = fn();
  Table().push_back(std::move(m));
  return reinterpret_cast<HMODULE>(Table().back().get());
}

BOOL DisableThreadLibraryCalls(HMODULE hLibModule) {
  std::lock_guard lock(g_loader);
  if (!hLibModule || !Find(hLibModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;  // thread notifications are never sent
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard lock(g_loader);
  Module* m = hModule ? Find(hModule) : Executable();
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!lpProcName || IS_INTRESOURCE(lpProcName)) {  // no ordinals here
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = OwnSymbol(m->dl, m->lm, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}
