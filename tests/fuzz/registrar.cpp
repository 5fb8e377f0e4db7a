// Registry scripts (.rgs) as the registrar runs them: the input is the script
// (UTF-8), registered and then removed, on a registry file of its own.
#include <atlbase.h>

#include <cstdio>
#include <string>

#include "oxfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = ox::fuzz::ScratchDir() + "/registry.reg";
  std::remove(file.c_str());
  std::string text(reinterpret_cast<const char*>(data), size);
  std::wstring script(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), int(text.size()), script.data(), int(script.size()));
  script.resize(n > 0 ? size_t(n) : 0);
  const _ATL_REGMAP_ENTRY map[] = {{L"MODULE", L"/opt/lib/fuzz.so"}, {L"NAME", L"Fuzz"}, {nullptr, nullptr}};
  OxRegistrarRunScript(script.c_str(), TRUE, map);
  OxRegistrarRunScript(script.c_str(), FALSE, map);
  return 0;
}
