// The registry with many keys and values: the time of a full walk of N subkeys
// by index and of the first read of a file whose key holds N values, at
// N = 10,000 and 100,000. It has no reference program and no goal, so `make
// bench` does not run it: run it by hand to see how the two grow with N
// (a walk by index is not linear in N).
#include <benchmark/benchmark.h>
#include <windows.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string ScratchFile() {
  char pattern[] = "/tmp/oxbench-registry-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  setenv("OXRT_REGISTRY", pattern, 1);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

void EnumerateSubkeys(benchmark::State& state) {
  const std::string path = ScratchFile();
  const long n = long(state.range(0));
  std::string text = "OXRT-REGISTRY 1\n";
  for (long i = 0; i < n; ++i) text += "[HKEY_CLASSES_ROOT\\CLSID\\K" + std::to_string(i) + "]\n";
  WriteFile(path, text);
  HKEY key;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    state.SkipWithError("cannot open the key");
    return;
  }
  for (auto _ : state) {
    wchar_t name[64];
    DWORD i = 0;
    for (;; ++i) {
      DWORD cch = 64;
      if (RegEnumKeyExW(key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
    benchmark::DoNotOptimize(i);
  }
  RegCloseKey(key);
  std::remove(path.c_str());
}
BENCHMARK(EnumerateSubkeys)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void LoadKeyWithManyValues(benchmark::State& state) {
  const std::string path = ScratchFile();
  std::string text = "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\Many]\n";
  for (long i = 0; i < long(state.range(0)); ++i) text += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  for (auto _ : state) {
    WriteFile(path + ".new", text);
    std::rename((path + ".new").c_str(), path.c_str());  // a new file, so the registry reads it again
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Many", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
  }
  std::remove(path.c_str());
}
BENCHMARK(LoadKeyWithManyValues)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
