// A private registry for one benchmark run, in a folder of its own so the
// registry's lock and replacement files go when the folder does.
#pragma once

#include <windows.h>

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

}  // namespace oxbench
