// Test support: every test process gets its own registry file (OXRT_REGISTRY,
// removed at exit) and COM initialised on the main thread before the tests run.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ox::test {

// Loads $OX_BIN_DIR/<name>.so through the runtime and runs its DllRegisterServer.
// The library stays loaded and registered. On failure the reason is printed.
HRESULT RegisterServer(const char* name);

// The folder holding the build's servers and programs.
std::string BinDir();

// One change to a child's environment; no value removes the variable.
struct EnvSetting {
  std::string name;
  std::optional<std::string> value;
};

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal when killed; 127 when it could not start
  std::string out, err;
  long peakKb = 0;  // the child's peak resident memory: set by RunProgramMeasured only
};

// Called after each piece of output read, with the child's pid and what it
// has written so far (to signal it once it reached a point, say).
using ProgramWatch = std::function<void(pid_t, const ProgramResult&)>;

// Runs argv[0] (a path, or a name looked up in PATH) with argv, feeds it
// `input` on its standard input and collects both of its output streams.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {},
                         const std::vector<EnvSetting>& env = {}, const ProgramWatch& watch = {});

// RunProgram with the child's own peak resident memory in peakKb (-1 when it
// cannot be told). A child spawned straight from this process starts with this
// process's peak as its own, so the figure comes from /usr/bin/time, a small
// program in between.
ProgramResult RunProgramMeasured(const std::vector<std::string>& argv, const std::string& input = {},
                                 const std::vector<EnvSetting>& env = {});

// argv wrapped to run on a file system of `kilobytes` that fills up: a tmpfs
// mounted over `mountDir` in a mount namespace of the child's own. What the
// child left there is copied into `copyTo` once it ended (the tmpfs goes with
// the namespace), and the wrapped program's exit status is the child's.
// Needs root (CI and the developers' machines run as root).
std::vector<std::string> OnSmallDisk(size_t kilobytes, const std::string& mountDir, const std::string& copyTo,
                                     const std::vector<std::string>& argv);

// argv wrapped so that no file it writes may grow past `blocks` of 512 bytes,
// as on a full disk: a write past it fails (EFBIG) instead of ending the child.
std::vector<std::string> WithFileSizeLimit(long blocks, const std::vector<std::string>& argv);

// A parameterised case's name from words: "a damaged index" -> "ADamagedIndex".
std::string CaseName(const char* words);

// Whether `name` (a path, or a name looked up in PATH) is an executable.
bool HaveProgram(const std::string& name);

// Runs body in a forked child (for process-wide settings such as limits);
// the child's exit status, body's result; -1 when it did not exit normally.
int InChild(const std::function<int()>& body);

// The thread's error information, taken (and cleared).
struct ErrorRecord {
  bool present = false;
  std::wstring description;
  std::wstring source;
  GUID guid = GUID_NULL;
};
ErrorRecord TakeError();

}  // namespace ox::test

// Fails the test when the oracle program is missing: scripts/install-deps
// installs every tool the tests need, so a missing one is a broken set-up.
#define OX_REQUIRE_PROGRAM(name)                                                                        \
  do {                                                                                                  \
    if (!::ox::test::HaveProgram(name))                                                                 \
      FAIL() << (name) << " is not installed; scripts/install-deps installs every tool the tests need"; \
  } while (0)
