#include "oxtest.h"

#include <atlbase.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// Named by the link options of oxtest_support so that this file is always linked.
extern "C" {
int ox_test_support_anchor = 0;
}

namespace {

std::string g_registry;
pid_t g_owner = 0;

void RemoveRegistry() {
  if (getpid() != g_owner || g_registry.empty()) return;  // forked children leave it to the parent
  std::remove(g_registry.c_str());
  std::remove((g_registry + ".lock").c_str());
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
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxtest-registry-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
      std::perror("oxtest: cannot create a registry file");
      std::abort();
    }
    close(fd);
    g_registry = pattern;
    g_owner = getpid();
    setenv("OXRT_REGISTRY", g_registry.c_str(), 1);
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

}  // namespace ox::test
