// Helpers for tests that need a registry file of their own.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace ox::test {

// Points OXRT_REGISTRY at a fresh file for the life of the object.
class ScratchRegistry {
 public:
  ScratchRegistry() {
    const char* old = std::getenv("OXRT_REGISTRY");
    m_old = old ? old : "";
    std::string pattern = "/tmp/oxrt-scratch-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    m_path = pattern;
    setenv("OXRT_REGISTRY", m_path.c_str(), 1);
  }
  ~ScratchRegistry() {
    std::remove(m_path.c_str());
    std::remove((m_path + ".lock").c_str());
    setenv("OXRT_REGISTRY", m_old.c_str(), 1);
  }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  const std::string& Path() const { return m_path; }
  std::string Text() const {
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& text) const {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out << text;
  }

 private:
  std::string m_old;
  std::string m_path;
};

// Drops the references a case took on the test server (RegisterServer keeps
// the library loaded, once per call) and lets the runtime unload it. True when
// it is gone, so that the next case of the process starts without it.
inline bool UnloadTestServer(int references) {
  for (int i = 0; i < references; ++i)
    if (HMODULE module = GetModuleHandleW(L"oxrt_testserver.so")) FreeLibrary(module);
  CoFreeUnusedLibraries();
  return GetModuleHandleW(L"oxrt_testserver.so") == nullptr;
}

inline LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        DWORD((text.size() + 1) * sizeof(wchar_t)));
}

// The string value, or "<missing>" when it cannot be read.
inline std::wstring GetString(HKEY root, const std::wstring& subKey, const wchar_t* name = nullptr) {
  HKEY key;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<missing>";
  wchar_t buf[1024];
  DWORD cb = sizeof buf, type = 0;
  LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"<missing>";
  return std::wstring(buf, cb / sizeof(wchar_t) ? cb / sizeof(wchar_t) - 1 : 0);
}

inline bool KeyExists(HKEY root, const std::wstring& subKey) {
  HKEY key;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

}  // namespace ox::test
