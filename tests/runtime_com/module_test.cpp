// Modules and resources: loading by name and path, reference counts, the
// loader's errors, string, script and bitmap resources, resource modules.
#include <atlbase.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "oxrt/resources.h"
#include "oxtest.h"
#include "scratch.h"
#include "testserver.h"

namespace fs = std::filesystem;
using ox::test::ScratchRegistry;

namespace {

// Drives the Win32-style module, resource and activation calls against real libraries in the build
// output folder, and checks return values, last error and the loader's message. Loaded modules are
// state shared by the whole process, so the tests pair their loads with frees. Two of them first
// assert that the test server is absent, then do their work in a forked child and judge it by exit
// status. Where a class is activated, its library is first written into a ScratchRegistry, from
// which CoCreateInstance finds it.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
// The path is widened one char at a time, which is right for ASCII but would garble a build folder
// with UTF-8 bytes in its name.
std::wstring BinPath(const char* file) { return Wide(ox::test::BinDir() + "/" + file); }

// A file that cannot be opened gives an empty string, not an error, so the caller has to check for
// that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Modules, LoadingCountsReferencesAndNamesTheFile) {
  // A bare name is found beside the runtime (every build output shares one folder).
  HMODULE a = LoadLibraryW(L"oxrt_testserver.so");
  ASSERT_NE(nullptr, a) << OxGetLoaderMessage();
  // The full path must resolve to the module already loaded by bare name. It still takes a second
  // reference, which is why the test ends with two frees.
  HMODULE b = LoadLibraryW(BinPath("oxrt_testserver.so").c_str());
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, GetModuleHandleW(L"oxrt_testserver.so"));
  EXPECT_EQ(a, GetModuleHandleW(BinPath("oxrt_testserver.so").c_str()));

  wchar_t path[1024];
  DWORD n = GetModuleFileNameW(a, path, 1024);
  // Both sides are made canonical so that symbolic links or a relative build folder do not make
  // equal files look different.
  EXPECT_EQ(fs::canonical(ox::test::BinDir() + "/oxrt_testserver.so").wstring(), fs::canonical(path).wstring());
  // The count returned on success leaves out the terminator.
  EXPECT_EQ(wcslen(path), n);

  // Too small a buffer: truncated, terminated, the buffer size returned.
  wchar_t small[5];
  // Cleared first, so the code checked below must come from the truncated call.
  SetLastError(0);
  // With room for 5, four characters and the terminator are stored, yet 5 comes back. A result
  // equal to the buffer size is thus the sign of truncation.
  EXPECT_EQ(5u, GetModuleFileNameW(a, small, 5));
  EXPECT_EQ(4u, wcslen(small));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());

  // The executable.
  n = GetModuleFileNameW(nullptr, path, 1024);
  EXPECT_EQ(fs::canonical("/proc/self/exe").wstring(), fs::canonical(path).wstring());

  EXPECT_NE(nullptr, GetProcAddress(a, "DllGetClassObject"));
  EXPECT_EQ(nullptr, GetProcAddress(a, "NoSuchEntry"));
  EXPECT_EQ(nullptr, GetProcAddress(a, "CoCreateInstance"));  // the runtime's, not the module's own
  EXPECT_EQ(DWORD(ERROR_PROC_NOT_FOUND), GetLastError());
  EXPECT_EQ(TRUE, DisableThreadLibraryCalls(a));

  // One free for each load above. A reference left here would make the absence check at the start
  // of the next test fail.
  EXPECT_EQ(TRUE, FreeLibrary(b));
  EXPECT_EQ(TRUE, FreeLibrary(a));
}

TEST(Modules, LastFreeUnloadsAndInvalidatesTheHandle) {
  // In a child, so that no other thread of this process can take the server.
  ASSERT_EQ(nullptr, GetModuleHandleW(L"oxrt_testserver.so")) << "an earlier case left the test server loaded";
  // The child starts from the state just asserted, with the server not loaded, and its loads never
  // reach the parent.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HMODULE m = LoadLibraryW(L"oxrt_testserver.so");
    bool ok = m && GetModuleHandleW(L"oxrt_testserver.so") == m && FreeLibrary(m);
    // The order matters: the lookup must already fail, then a further free of the stale handle
    // must fail, and the last error is read straight after that free. The && chain keeps this
    // order and stops at the first false step.
    ok = ok && GetModuleHandleW(L"oxrt_testserver.so") == nullptr && !FreeLibrary(m) &&
         GetLastError() == ERROR_INVALID_HANDLE;
    // A failed EXPECT in the child would not count in the parent, so the verdict travels as the
    // exit status. _exit also skips the exit handlers and the buffered output inherited from the
    // parent.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Modules, UnusedServersUnloadWhenAsked) {
  ASSERT_EQ(nullptr, GetModuleHandleW(L"oxrt_testserver.so")) << "an earlier case left the test server loaded";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok;
    {
      // The inner block ends the life of the scratch registry before _exit, which runs no
      // destructors of local objects.
      ScratchRegistry scratch;
      HKEY key;
      ok = RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{ACEC99FD-D207-427D-946F-CED05FEA5C4B}\\InprocServer32", 0,
                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS &&
           ox::test::SetString(key, nullptr, BinPath("oxrt_testserver.so")) == ERROR_SUCCESS;
      RegCloseKey(key);
      ITestWidget* w = nullptr;
      ok = ok && SUCCEEDED(CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_ITestWidget,
                                            reinterpret_cast<void**>(&w)));
      // Called twice on purpose: here the widget still holds the server in memory, and after the
      // Release below the same call must unload it.
      CoFreeUnusedLibraries();
      ok = ok && GetModuleHandleW(L"oxrt_testserver.so") != nullptr;  // an object is alive
      if (w) w->Release();
      CoFreeUnusedLibraries();
      ok = ok && GetModuleHandleW(L"oxrt_testserver.so") == nullptr;
    }
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The message is a fragment that must occur somewhere in the loader's text, not the whole text.
// The field named what labels the row in failure output.
struct LoadFailure {
  const char* what;
  std::wstring name;
  DWORD error;
  const char* message;
};

TEST(Modules, LoadFailuresAreReportedWithTheLoadersMessage) {
  const LoadFailure cases[] = {
      {"missing bare name", L"oxrt_nothing_here.so", ERROR_MOD_NOT_FOUND, "searched"},
      {"missing path", BinPath("oxrt_nothing_here.so"), ERROR_MOD_NOT_FOUND, "oxrt_nothing_here.so"},
      {"unresolved symbol", BinPath("refused/oxrt_broken.so"), ERROR_MOD_NOT_FOUND, "ox_function_that_does_not_exist"},
      {"DllMain refuses", BinPath("refused/oxrt_refusing.so"), 1114, "DllMain failed"},
      {"not a library", Wide(std::string(OX_SOURCE_DIR) + "/README.md"), ERROR_MOD_NOT_FOUND, "README.md"},
  };
  for (const auto& c : cases) {
    // Reset for every row, since otherwise the code left by the row before could satisfy the
    // check.
    SetLastError(0);
    EXPECT_EQ(nullptr, LoadLibraryW(c.name.c_str())) << c.what;
    EXPECT_EQ(c.error, GetLastError()) << c.what;
    EXPECT_NE(std::string::npos, std::string(OxGetLoaderMessage()).find(c.message))
        << c.what << ": " << OxGetLoaderMessage();
  }
  EXPECT_EQ(nullptr, GetModuleHandleW(L"oxrt_refusing.so"));  // not left behind half loaded
  // Null and empty names must give a null handle, and freeing a null handle must report FALSE. No
  // error code is pinned down for these.
  EXPECT_EQ(nullptr, LoadLibraryW(nullptr));
  EXPECT_EQ(nullptr, LoadLibraryW(L""));
  EXPECT_EQ(FALSE, FreeLibrary(nullptr));
  // A function's address is not a module handle, so the length is 0.
  EXPECT_EQ(0u, GetModuleFileNameW(reinterpret_cast<HMODULE>(&LoadLibraryW), nullptr, 0));
}

// The rows register the same class again with another library, so only the library decides the
// result. A file that cannot be loaded gives CO_E_DLLNOTFOUND, while the resource module, which
// loads but exports no DllGetClassObject, gives CO_E_ERRORINDLL.
TEST(Modules, ActivationReportsLibrariesThatFail) {
  ScratchRegistry scratch;
  struct Case {
    const char* what;
    std::wstring library;
    HRESULT expected;
    const char* message;
  };
  const Case cases[] = {
      {"library missing", BinPath("oxrt_nothing_here.so"), CO_E_DLLNOTFOUND, "oxrt_nothing_here.so"},
      {"library refused by the loader", BinPath("refused/oxrt_broken.so"), CO_E_DLLNOTFOUND,
       "ox_function_that_does_not_exist"},
      {"no class object entry", BinPath("resOxrtTestDe.dll"), CO_E_ERRORINDLL, "DllGetClassObject"},
      {"no library named", L"", CO_E_DLLNOTFOUND, "names no library"},
  };
  for (const auto& c : cases) {
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{ACEC99FD-D207-427D-946F-CED05FEA5C4B}\\InprocServer32", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, nullptr, c.library));
    RegCloseKey(key);
    // Starts as a non-null value, so the null check below proves that a failed activation clears
    // the caller's pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p))
        << c.what;
    EXPECT_EQ(nullptr, p) << c.what;
    EXPECT_NE(std::string::npos, std::string(OxGetLoaderMessage()).find(c.message))
        << c.what << ": " << OxGetLoaderMessage();
  }
  // Damaged while its registrations are in use, the file leaves them as they
  // were read (the class still names no library) and its fault is told.
  scratch.Write("OXRT-REGISTRY 1\n[nowhere]\n");
  void* p = nullptr;
  EXPECT_EQ(CO_E_DLLNOTFOUND, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
  // The unknown section stands on the second line of the text, hence the ":2:" after the path.
  EXPECT_NE(std::string::npos, std::string(OxRegistryLastError()).find(scratch.Path() + ":2:"))
      << OxRegistryLastError();
  // Damaged before its first use, it is refused with its file and line.
  ScratchRegistry damaged;
  damaged.Write("OXRT-REGISTRY 1\n[nowhere]\n");
  EXPECT_EQ(REGDB_E_READREGDB, CoCreateInstance(CLSID_TestWidget, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p));
  EXPECT_NE(std::string::npos, std::string(OxGetLoaderMessage()).find(damaged.Path() + ":2:"));
}

TEST(Modules, SearchPathFromTheEnvironment) {
  // The process id keeps test programs running at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("oxrt-libpath-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The copy gets a name not used in the build folder, where bare names are found anyway. The
  // failed load below confirms that nothing but the environment variable can lead to it.
  fs::copy_file(ox::test::BinDir() + "/resOxrtTestDe.dll", dir / "resOxrtTestCopy.dll",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(nullptr, LoadLibraryW(L"resOxrtTestCopy.dll"));
  // The first folder does not exist, so the search has to go on to the next entry after the colon.
  setenv("OXRT_LIBRARY_PATH", ("/nonexistent:" + dir.string()).c_str(), 1);
  HMODULE m = LoadLibraryW(L"resOxrtTestCopy.dll");
  // Unset before the ASSERT, which leaves the test at once on failure and would pass the variable
  // on to later tests.
  unsetenv("OXRT_LIBRARY_PATH");
  ASSERT_NE(nullptr, m) << OxGetLoaderMessage();
  wchar_t text[32];
  EXPECT_EQ(11, LoadStringW(m, IDS_GREETING, text, 32));
  EXPECT_STREQ(L"Lokalisiert", text);
  FreeLibrary(m);
  fs::remove_all(dir);
}

// The field cch is the buffer size handed to LoadStringW. The length of text doubles as the
// expected return value, so a missing string means 0 and an empty buffer.
struct StringCase {
  const char* what;
  UINT id;
  int cch;
  const wchar_t* text;
};

TEST(Resources, StringsCopyTruncateOrPoint) {
  HMODULE m = LoadLibraryW(L"oxrt_testserver.so");
  ASSERT_NE(nullptr, m);
  const StringCase cases[] = {
      {"escapes", IDS_GREETING, 64, L"Widget \"quoted\"\tand tabbed"},
      {"non-ASCII", IDS_UMLAUT, 64, L"Grüße aus dem Test"},
      {"truncated", IDS_GREETING, 5, L"Widg"},
      {"room for the terminator only", IDS_GREETING, 1, L""},
      {"missing id", 999, 64, L""},
  };
  for (const auto& c : cases) {
    wchar_t buf[64];
    // The marker shows that the buffer is really written: for the missing id and for a size of 1
    // it must be replaced by a terminator.
    buf[0] = L'#';
    EXPECT_EQ(int(wcslen(c.text)), LoadStringW(m, c.id, buf, c.cch)) << c.what;
    EXPECT_STREQ(c.text, buf) << c.what;
  }
  const wchar_t* direct = nullptr;
  // A size of 0 asks for a pointer to the stored text instead of a copy, so the buffer argument is
  // really the address of a pointer. The text need not be terminated, so the comparison is limited
  // to the 26 characters returned.
  EXPECT_EQ(26, LoadStringW(m, IDS_GREETING, reinterpret_cast<LPWSTR>(&direct), 0));
  ASSERT_NE(nullptr, direct);
  EXPECT_EQ(0, wcsncmp(direct, L"Widget \"quoted\"\tand tabbed", 26));
  EXPECT_EQ(0, LoadStringW(m, IDS_GREETING, nullptr, 10));

  CComBSTR viaAtl;
  EXPECT_TRUE(viaAtl.LoadString(m, IDS_UMLAUT));
  EXPECT_STREQ(L"Grüße aus dem Test", viaAtl);
  FreeLibrary(m);
}

TEST(Resources, ScriptsAndBitmapsByIdNameAndType) {
  HMODULE m = LoadLibraryW(L"oxrt_testserver.so");
  ASSERT_NE(nullptr, m);
  // The resource must equal its source file byte for byte, so the script is read in binary.
  std::string rgs = ReadFile(std::string(OX_SOURCE_DIR) + "/tests/runtime_com/server/TestWidget.rgs");
  ASSERT_FALSE(rgs.empty());
  // Type names match without regard to case, and "#201" is the textual spelling of an integer id.
  // All four combinations must find the same data.
  for (const wchar_t* type : {L"REGISTRY", L"registry"}) {
    for (LPCWSTR name : std::initializer_list<LPCWSTR>{MAKEINTRESOURCEW(IDR_TESTWIDGET), L"#201"}) {
      HRSRC r = FindResourceW(m, name, type);
      ASSERT_NE(nullptr, r);
      DWORD size = SizeofResource(m, r);
      auto* data = static_cast<const char*>(LockResource(LoadResource(m, r)));
      ASSERT_NE(nullptr, data);
      EXPECT_EQ(rgs, std::string(data, size));
    }
  }
  SetLastError(0);
  EXPECT_EQ(nullptr, FindResourceW(m, MAKEINTRESOURCEW(999), L"REGISTRY"));
  EXPECT_EQ(DWORD(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
  // The id exists, but not under this type. The error tells an absent type apart from an absent
  // name within a known type.
  EXPECT_EQ(nullptr, FindResourceW(m, MAKEINTRESOURCEW(IDR_TESTWIDGET), L"TYPELIB"));
  EXPECT_EQ(DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND), GetLastError());
  // A resource handle of another module is refused.
  HMODULE other = LoadLibraryW(L"resOxrtTestDe.dll");
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(0u, SizeofResource(other, FindResourceW(m, MAKEINTRESOURCEW(IDR_TESTWIDGET), L"REGISTRY")));

  // The 16 by 16 asked for does not scale the image: the size reported below is the stored 2 by 3.
  HANDLE bmp = LoadImageW(m, MAKEINTRESOURCEW(IDB_ICON), IMAGE_BITMAP, 16, 16, 0);
  ASSERT_NE(nullptr, bmp);
  OxBitmapInfo info{};
  ASSERT_TRUE(OxGetBitmapInfo(bmp, &info));
  EXPECT_EQ(2, info.width);
  EXPECT_EQ(3, info.height);
  EXPECT_EQ(24, info.bitCount);
  // Two pixels of 24 bits take 6 bytes, padded to 8 per row. Three rows make 24, and with the 54
  // bytes of bitmap headers that is 78.
  EXPECT_EQ(78u, info.size);
  EXPECT_EQ('B', info.bmp[0]);
  EXPECT_EQ(TRUE, DeleteObject(bmp));
  // The first delete ends the handle, so a second delete and a query must both refuse it.
  EXPECT_EQ(FALSE, DeleteObject(bmp));
  EXPECT_FALSE(OxGetBitmapInfo(bmp, &info));
  EXPECT_EQ(nullptr, LoadImageW(m, MAKEINTRESOURCEW(999), IMAGE_BITMAP, 0, 0, 0));
  // This id belongs to a script, and ids are looked up within a type, so it does not count as a
  // bitmap.
  EXPECT_EQ(nullptr, LoadImageW(m, MAKEINTRESOURCEW(IDR_TESTWIDGET), IMAGE_BITMAP, 0, 0, 0));
  FreeLibrary(other);
  FreeLibrary(m);
}

TEST(Resources, ResourceModuleLoadsAsDataFile) {
  HMODULE m = LoadLibraryExW(L"resOxrtTestDe.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, m) << OxGetLoaderMessage();
  wchar_t text[32];
  EXPECT_EQ(11, LoadStringW(m, IDS_GREETING, text, 32));
  EXPECT_STREQ(L"Lokalisiert", text);
  // The server defines this string but the German module does not, and the lookup must not fall
  // back to another module.
  EXPECT_EQ(0, LoadStringW(m, IDS_UMLAUT, text, 32));  // only what the module itself holds
  FreeLibrary(m);
}

}  // namespace
