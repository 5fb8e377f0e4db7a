/*
 * Gives each test process its own registry and COM setup, and offers helpers for loading servers,
 * running code in a child process and collecting COM errors. During static initialisation g_setup
 * makes a folder, points OXRT_REGISTRY into it and queues both its removal and the COM
 * environment. GoogleTest then initialises COM before the first test and uninitialises it after
 * the last.
 */
#include "oxtest.h"

#include <atlbase.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// Named by the link options of oxtest_support so that this file is always linked.
extern "C" {
int ox_test_support_anchor = 0;
}

namespace {

std::string g_registryFolder;
pid_t g_owner = 0;

void RemoveRegistry() {
  if (getpid() != g_owner || g_registryFolder.empty()) return;  // forked children leave it to the parent
  std::error_code ec;
  // The error_code overload reports failure without throwing; an exception leaving an exit handler
  // would terminate the program.
  std::filesystem::remove_all(g_registryFolder, ec);
}

// A folder of the process's own for its registry: in memory where the system
// has such a folder, as every registration commits with fsync and a test
// process registers hundreds of classes before its first case.
std::string MakeRegistryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::vector<std::string> bases;
  if (access("/dev/shm", W_OK) == 0) bases.push_back("/dev/shm");
  bases.push_back(tmp && *tmp ? tmp : "/tmp");
  for (const std::string& base : bases) {
    std::string pattern = base + "/oxtest-XXXXXX";
    if (mkdtemp(pattern.data())) return pattern;
  }
  return std::string();
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) std::fprintf(stderr, "CoInitialize failed: 0x%08x\n", unsigned(hr));
  }
  void TearDown() override { CoUninitialize(); }
};

// Runs before main: the registry must be private before anything reads it.
struct Setup {
  Setup() {
    g_registryFolder = MakeRegistryFolder();
    if (g_registryFolder.empty()) {
      std::perror("oxtest: cannot create a folder for the registry");
      std::abort();
    }
    g_owner = getpid();
    setenv("OXRT_REGISTRY", (g_registryFolder + "/registry.reg").c_str(), 1);
    // Registered after g_registryFolder was constructed, so at exit the handler runs before that
    // string is destroyed.
    std::atexit(RemoveRegistry);
    ::testing::AddGlobalTestEnvironment(new Environment);
  }
} g_setup;

}  // namespace

namespace ox::test {

std::string BinDir() {
  if (const char* env = std::getenv("OX_BIN_DIR"); env && *env) return env;
  return OX_BIN_DIR;
}

HRESULT RegisterServer(const char* name) {
  if (!name || !*name) return E_INVALIDARG;
  std::string file = BinDir() + "/" + name + ".so";
  std::wstring path(file.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, file.c_str(), -1, path.data(), int(path.size()));
  path.resize(n > 0 ? size_t(n - 1) : 0);
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    std::fprintf(stderr, "RegisterServer(%s): %s\n", name, OxGetLoaderMessage());
    return CO_E_DLLNOTFOUND;
  }
  auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  if (!reg) {
    std::fprintf(stderr, "RegisterServer(%s): the library does not export DllRegisterServer\n", name);
    return CO_E_ERRORINDLL;
  }
  HRESULT hr = reg();
  if (FAILED(hr))
    std::fprintf(stderr, "RegisterServer(%s): DllRegisterServer failed with 0x%08x %s\n", name, unsigned(hr),
                 OxRegistrarLastError());
  return hr;
}

// The child's result travels as an exit status, which keeps the low 8 bits: 256 arrives as 0 and
// -1 as 255. A result of -1 therefore means that fork or waitpid failed or that a signal ended the
// child. _exit skips the exit handlers and static destructors inherited from the parent.
int InChild(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) _exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// GetErrorInfo hands over the thread's error object and clears it, so a second call in a row finds
// nothing. The reference and both strings belong to this function, which frees them after copying.
ErrorRecord TakeError() {
  ErrorRecord record;
  IErrorInfo* error = nullptr;
  if (GetErrorInfo(0, &error) != S_OK || error == nullptr) return record;
  record.present = true;
  BSTR description = nullptr, source = nullptr;
  error->GetDescription(&description);
  error->GetSource(&source);
  error->GetGUID(&record.guid);
  if (description != nullptr) record.description.assign(description, SysStringLen(description));
  if (source != nullptr) record.source.assign(source, SysStringLen(source));
  SysFreeString(description);
  SysFreeString(source);
  error->Release();
  return record;
}

// Characters that are not alphanumeric are dropped, and the next one kept is capitalised: "it's
// 3-d" becomes "ItS3D". Different words can give the same name, as "a b" and "a-b" both give "AB".
std::string CaseName(const char* words) {
  std::string name;
  bool up = true;
  for (const char* p = words; *p; ++p) {
    if (!std::isalnum(static_cast<unsigned char>(*p))) {
      up = true;
      continue;
    }
    name += up ? char(std::toupper(static_cast<unsigned char>(*p))) : *p;
    up = false;
  }
  return name;
}

}  // namespace ox::test
