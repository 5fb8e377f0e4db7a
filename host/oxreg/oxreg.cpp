// oxreg [-u] LIBRARY...   run each server's DllRegisterServer (DllUnregisterServer with -u)
// oxreg --list            print the registered classes: CLSID, ProgID, library
//
// The registry file is the runtime's (OXRT_REGISTRY, registry.reg beside the
// program, or ~/.oxvara/registry.reg; the usage names the one in use). The exit
// status is non-zero when anything failed.
#include <atlbase.h>

#include "host_support.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using oxhost::Narrow;

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: oxreg [-u] LIBRARY...   register (or with -u unregister) COM servers\n"
               "       oxreg --list            list the registered classes\n"
               "The registry file is %s (set OXRT_REGISTRY to use another).\n",
               OxRegistryPath());
  // The exit statuses are printed only for --help; after a bad argument stderr gets the short
  // form.
  if (to == stdout) std::fputs("Exit status: 0 done, 1 a library failed, 2 bad arguments.\n", to);
}

std::wstring DefaultValue(HKEY parent, const std::wstring& sub);

// The classes whose server is `path`; false when the registry cannot be read.
bool ClassesServedBy(const std::wstring& path, std::vector<std::wstring>& out) {
  out.clear();
  HKEY clsid;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid);
  // No CLSID key means that nothing is registered, which is a good answer with an empty list, not
  // a failure.
  if (r == ERROR_FILE_NOT_FOUND) return true;
  if (r != ERROR_SUCCESS) return false;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyExW overwrites cch with the length of the name it returns, so the full buffer size
    // is set again for each key.
    DWORD cch = 256;
    r = RegEnumKeyExW(clsid, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS) break;
    // The match is exact, character for character, between the registered InprocServer32 text and
    // path.
    if (DefaultValue(clsid, std::wstring(name) + L"\\InprocServer32") == path) out.push_back(name);
  }
  RegCloseKey(clsid);
  // Running out of items is the one good end of the loop; after another error the list may be
  // incomplete, and the caller must not take it for the whole.
  return r == ERROR_NO_MORE_ITEMS;
}

// Unregistering answers S_OK even when the registry kept its keys, so what
// stayed is read back from the registry itself.
bool CheckUnregistered(const char* library, HMODULE module) {
  // Compares by the module's own full path rather than the name typed on the command line. The
  // module must still be loaded here, which is why RunServer frees it only afterwards.
  wchar_t path[4096];
  DWORD n = GetModuleFileNameW(module, path, 4096);
  // A result equal to the buffer size means that the path was cut off, and a cut path would match
  // nothing.
  if (n == 0 || n >= 4096) return true;  // nothing to compare with
  std::vector<std::wstring> left;
  // Taken before ClassesServedBy goes to the registry again, so that it is the reason left by the
  // unregistering itself; a failed read asks for the message anew.
  std::string why = OxRegistryLastError();
  if (!ClassesServedBy(std::wstring(path, n), left)) {
    why = OxRegistryLastError();
    std::fprintf(stderr, "oxreg: %s: cannot check what stayed registered: %s\n", library,
                 why.empty() ? "the registry cannot be read" : why.c_str());
    return false;
  }
  if (left.empty()) return true;
  std::string names;
  for (const std::wstring& c : left) names += " " + Narrow(c);
  std::fprintf(stderr, "oxreg: %s: %zu class(es) stayed registered:%s%s%s\n", library, left.size(), names.c_str(),
               why.empty() ? "" : "; ", why.c_str());
  return false;
}

// Runs one server's entry point; prints what happened.
bool RunServer(const char* library, bool unregister) {
  // Loads the library, finds the entry point by name and calls it in this process. True needs a
  // succeeding HRESULT and, for unregistering, also CheckUnregistered finding no class left.
  // Failures go to stderr and the success line to stdout.
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  HMODULE module = LoadLibraryW(oxhost::Wide(library).c_str());
  if (!module) {
    const char* why = OxGetLoaderMessage();
    std::fprintf(stderr, "oxreg: %s: %s\n", library, *why ? why : "cannot load the library");
    return false;
  }
  // The entry point takes no arguments and answers an HRESULT; a null pointer here means that the
  // library loads but does not export it.
  auto fn = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, entry));
  bool ok = false;
  if (!fn) {
    std::fprintf(stderr, "oxreg: %s: not a COM server (it does not export %s)\n", library, entry);
  } else {
    HRESULT hr = fn();
    if (FAILED(hr)) {
      // The registrar's message is preferred; the registry's is used only when the registrar left
      // none, and with neither the code stands alone.
      std::string why = OxRegistrarLastError();
      if (why.empty()) why = OxRegistryLastError();
      std::fprintf(stderr, "oxreg: %s: %s failed with 0x%08X%s%s\n", library, entry, unsigned(hr),
                   why.empty() ? "" : ": ", why.c_str());
    } else if (!unregister || CheckUnregistered(library, module)) {
      std::printf("%s %s\n", unregister ? "unregistered" : "registered", library);
      ok = true;
    }
  }
  // Reached by each path after a successful load, so the load is balanced whether or not the
  // server did its work.
  FreeLibrary(module);
  return ok;
}

// Reads the unnamed value of a subkey. A missing key, a read error and a value that is not a
// string all give an empty text, so callers cannot tell them from a value that is empty.
std::wstring DefaultValue(HKEY parent, const std::wstring& sub) {
  HKEY key;
  if (RegOpenKeyExW(parent, sub.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
  std::vector<wchar_t> buf(1024);
  // cb counts bytes in both directions: the room offered going in, the size of the data coming
  // out.
  DWORD type = 0, cb = DWORD(buf.size() * sizeof(wchar_t));
  LONG r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
  if (r == ERROR_MORE_DATA) {
    // cb now holds the size needed. The extra element covers a byte count that is not a whole
    // number of characters, which the division rounds down.
    buf.resize(cb / sizeof(wchar_t) + 1);
    cb = DWORD(buf.size() * sizeof(wchar_t));
    r = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb);
  }
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
  // Registry strings may be stored with or without their terminator, so the length is bounded by
  // the bytes read as well as by the first NUL.
  return std::wstring(buf.data(), wcsnlen(buf.data(), cb / sizeof(wchar_t)));
}

// Prints one line for each CLSID subkey that has an InprocServer32 text, and answers the exit
// status. A registry without a CLSID key prints nothing and counts as success.
int List() {
  HKEY clsid;
  LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &clsid);
  if (r == ERROR_FILE_NOT_FOUND) return 0;  // nothing registered
  if (r != ERROR_SUCCESS) {
    // The registry's own message already says that it cannot be read, and why.
    if (*OxRegistryLastError())
      std::fprintf(stderr, "oxreg: %s\n", OxRegistryLastError());
    else
      std::fprintf(stderr, "oxreg: cannot read the registry: error %ld opening HKEY_CLASSES_ROOT\\CLSID\n", long(r));
    return 1;
  }
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD cch = 256;
    if (RegEnumKeyExW(clsid, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    std::wstring library = DefaultValue(clsid, std::wstring(name) + L"\\InprocServer32");
    if (library.empty()) continue;  // not a class this runtime can create
    std::wstring progId = DefaultValue(clsid, std::wstring(name) + L"\\ProgID");
    // A class without a ProgID shows "-", which keeps three columns on each line. The narrowed
    // temporaries live until printf returns, so their c_str() pointers hold.
    std::printf("%s  %-40s  %s\n", Narrow(name).c_str(), progId.empty() ? "-" : Narrow(progId).c_str(),
                Narrow(library).c_str());
  }
  RegCloseKey(clsid);
  return 0;
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxreg");
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  // Help is answered before COM is started, so it does not depend on the runtime coming up.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    Usage(stdout);
    return oxhost::OutputWritten() ? 0 : 1;
  }
  // From here on the branches set status instead of returning, so that CoUninitialize below is
  // reached.
  CoInitialize(nullptr);
  int status = 0;
  if (std::strcmp(argv[1], "--list") == 0) {
    if (argc > 2) {
      Usage(stderr);
      status = 2;
    } else {
      status = List();
    }
  } else {
    bool unregister = std::strcmp(argv[1], "-u") == 0;
    int first = unregister ? 2 : 1;
    // Only "oxreg -u" with nothing after it gets here: first is 2 and argc is 2. The loop below
    // then has nothing to run.
    if (first >= argc) {
      Usage(stderr);
      status = 2;
    }
    for (int i = first; i < argc; ++i) {
      // A lone "-" passes as a library name. "-u" counts only as the first argument; in "oxreg
      // a.so -u" it is reported as unknown after a.so has been registered.
      if (argv[i][0] == '-' && argv[i][1] != '\0') {
        std::fprintf(stderr, "oxreg: unknown option %s\n", argv[i]);
        status = 2;
        continue;
      }
      if (argv[i][0] == '\0') {
        std::fprintf(stderr, "oxreg: an empty library name\n");
        status = 2;
        continue;
      }
      // A failure does not stop the loop, so the remaining libraries still get their turn. A
      // success leaves status alone, so an earlier problem is not forgotten.
      if (!RunServer(argv[i], unregister)) status = 1;
    }
  }
  CoUninitialize();
  // Lost output overrides the status, even when each library did its work.
  if (!oxhost::OutputWritten()) return 1;
  return status;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
