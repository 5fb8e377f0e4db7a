// The fuzz drivers under libFuzzer (`make fuzz`): the engine has its own main,
// so this gives the driver what fuzz_main.cpp gives it otherwise: a private
// scratch folder and registry before the driver's initialisation runs, and the
// seeds the driver makes itself, written to a folder the engine reads as one
// more corpus.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "oxfuzz.h"

// The driver's own initialisation, renamed by ox_add_fuzz in this build.
extern "C" int OxFuzzDriverInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) __attribute__((weak));

namespace {

std::vector<std::string> g_args;
std::vector<char*> g_argv;

// Writes the made seeds into <scratch>/made and returns that folder ("" when
// there are none).
std::string WriteMadeSeeds() {
  if (!OxFuzzSeeds) return "";
  std::vector<std::vector<uint8_t>> seeds;
  OxFuzzSeeds(seeds);
  if (seeds.empty()) return "";
  std::string dir = ox::fuzz::ScratchDir() + "/made";
  mkdir(dir.c_str(), 0755);
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::string path = dir + "/seed-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) continue;
    if (!seeds[i].empty()) std::fwrite(seeds[i].data(), 1, seeds[i].size(), f);
    std::fclose(f);
  }
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  ox::fuzz::MakeScratch();
  if (OxFuzzDriverInitialize) OxFuzzDriverInitialize(argc, argv);
  // The engine reads its arguments after this returns: when it is fuzzing (a
  // corpus folder is named) the made seeds join as one more folder.
  bool folder = false;
  for (int i = 1; i < *argc; ++i) {
    struct stat st;
    if ((*argv)[i][0] != '-' && stat((*argv)[i], &st) == 0 && S_ISDIR(st.st_mode)) folder = true;
  }
  std::string made = folder ? WriteMadeSeeds() : "";
  if (!made.empty()) {
    g_args.assign(*argv, *argv + *argc);
    g_args.push_back(made);
    for (std::string& a : g_args) g_argv.push_back(a.data());
    g_argv.push_back(nullptr);
    *argc = int(g_args.size());
    *argv = g_argv.data();
  }
  return 0;
}
