// The registry file as another process (or a damaged disk) may leave it: the
// input replaces the file, the registry reads it, walks it and writes it back.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "oxfuzz.h"

namespace {

// Walks at most a bounded number of keys, without recursion.
void Walk(HKEY root) {
  std::vector<std::wstring> pending{L""};
  int visited = 0;
  while (!pending.empty() && visited < 2000) {
    std::wstring path = pending.back();
    pending.pop_back();
    ++visited;
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    wchar_t name[300];
    BYTE data[512];
    for (DWORD i = 0; i < 64; ++i) {
      DWORD n = 300, type = 0, size = sizeof data;
      if (RegEnumValueW(key, i, name, &n, nullptr, &type, data, &size) == ERROR_NO_MORE_ITEMS) break;
    }
    for (DWORD i = 0; i < 64; ++i) {
      DWORD n = 300;
      if (RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      pending.push_back(path.empty() ? std::wstring(name) : path + L"\\" + name);
    }
    RegCloseKey(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = ox::fuzz::ScratchDir() + "/registry.reg";
  const std::string tmp = file + ".new";
  // A new file each time, so the registry sees a change even within one clock tick.
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::rename(tmp.c_str(), file.c_str());
  }
  Walk(HKEY_CLASSES_ROOT);
  Walk(HKEY_CURRENT_USER);
  HKEY key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    const wchar_t text[] = L"written";
    RegSetValueExW(key, L"Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    RegCloseKey(key);
  }
  (void)OxRegistryLastError();
  return 0;
}
