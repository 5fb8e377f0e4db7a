// Loads the geometry library in a fresh process and reports what its
// loading did, for the tests that depend on a first load.
//   oxgeometry_probe resources LANGID LIBRARY   exit 1 when the resource module was loaded, 0 when not
//   oxgeometry_probe locale LIBRARY             exit 0 when the process locale was left alone
//   oxgeometry_probe register LANGID LIBRARY    exit 0 when the library registers itself
//   oxgeometry_probe strings LANGID LIBRARY     loads a library without entry points and chooses its
//                                               resource module itself: exit 0 when its own string 101
//                                               serves, 1 when the localized one does
// Other exit codes: 10 the library did not load, 11 its resource module outlived it, 2 bad use.
#include <windows.h>

#include <LoadLocalizedRes.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::wstring Widen(const char* text) {
  std::string s(text);
  return std::wstring(s.begin(), s.end());
}

// The resource module a library looks for: "res", its base name, ".dll".
std::wstring ResourceModuleOf(const char* library) {
  std::string name(library);
  const size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return L"res" + Widen(name.c_str()) + L".dll";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "resources") == 0) {
    OxSetUserDefaultLangID(static_cast<LANGID>(std::strtoul(argv[2], nullptr, 0)));
    HMODULE library = LoadLibraryW(Widen(argv[3]).c_str());
    if (!library) return 10;
    const std::wstring module = ResourceModuleOf(argv[3]);
    const bool loaded = GetModuleHandleW(module.c_str()) != nullptr;
    FreeLibrary(library);
    if (GetModuleHandleW(module.c_str()) != nullptr) return 11;
    return loaded ? 1 : 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "locale") == 0) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    HMODULE library = LoadLibraryW(Widen(argv[2]).c_str());
    if (!library) return 10;
    const std::string after = std::setlocale(LC_ALL, nullptr);
    FreeLibrary(library);
    return before == after ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "register") == 0) {
    OxSetUserDefaultLangID(static_cast<LANGID>(std::strtoul(argv[2], nullptr, 0)));
    HMODULE library = LoadLibraryW(Widen(argv[3]).c_str());
    if (!library) return 10;
    typedef HRESULT (*EntryFn)();
    EntryFn registerServer =
        reinterpret_cast<EntryFn>(reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    FreeLibrary(library);
    return hr == S_OK ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "strings") == 0) {
    OxSetUserDefaultLangID(static_cast<LANGID>(std::strtoul(argv[2], nullptr, 0)));
    HMODULE library = LoadLibraryW(Widen(argv[3]).c_str());
    if (!library) return 10;
    HINSTANCE localized = LoadLocalizedResATL(library);
    wchar_t text[64] = {};
    if (LoadStringW(localized ? localized : library, 101, text, 64) == 0) return 12;
    const std::wstring served(text);
    if (localized) FreeLibrary(localized);
    FreeLibrary(library);
    if (served == L"own text") return 0;
    if (served == L"localized text") return 1;
    return 13;
  }
  return 2;
}
