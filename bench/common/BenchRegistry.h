// A private registry for one benchmark run, in a folder of its own so the
// registry's lock and replacement files go when the folder does.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace oxbench {

class PrivateRegistry {
 public:
  PrivateRegistry() {
    char dir[] = "/tmp/oxbench-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    m_dir = dir;
    setenv("OXRT_REGISTRY", (m_dir + "/registry.reg").c_str(), 1);
  }
  PrivateRegistry(const PrivateRegistry&) = delete;
  PrivateRegistry& operator=(const PrivateRegistry&) = delete;
  ~PrivateRegistry() {
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

  bool ok() const { return !m_dir.empty(); }

  // Registers the build's servers by name ("veskGeometry").
  static bool Register(std::initializer_list<const char*> servers) {
    const char* env = std::getenv("OX_BIN_DIR");
    const std::string dir = env && *env ? env : OX_BIN_DIR;
    bool all = true;
    for (const char* server : servers) {
      const std::string file = dir + "/" + server + ".so";
      HMODULE module = LoadLibraryW(std::wstring(file.begin(), file.end()).c_str());
      auto reg = module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
      if (!reg || FAILED(reg())) all = false;
    }
    return all;
  }

 private:
  std::string m_dir;
};

// A benchmark program's set-up: its private registry with the servers named
// registered, COM, and a scratch folder of its own, removed at the end.
class Session {
 public:
  Session(const char* prefix, std::initializer_list<const char*> servers) {
    std::string pattern = std::string("/tmp/") + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) m_dir = pattern;
    CoInitialize(nullptr);
    if (!PrivateRegistry::Register(servers)) std::fprintf(stderr, "the servers could not be registered\n");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    CoUninitialize();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& dir() const { return m_dir; }

 private:
  PrivateRegistry m_registry;
  std::string m_dir;
};

}  // namespace oxbench
