// The oxreg program: registers, lists and unregisters the test server, and
// fails with a message for what it cannot register.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "oxtest.h"
#include "scratch.h"

namespace {

// Runs the oxreg program as a child process and checks its exit status and printed text. A
// ScratchRegistry in the test names the registry file through the environment, so successive runs
// share state through that file alone. The tests build on this order: register, look or spoil,
// then unregister or list again. The exit status is 0 for success, 1 for work that failed and 2
// for a wrong command line.
struct Result {
  int status;
  std::string output;  // stdout and stderr
};

// Arguments are split at white space, so a path with a blank would fall apart and an empty
// argument cannot be expressed. Tests that need one call RunProgram directly. An empty string runs
// the program with no arguments.
Result Oxreg(const std::string& args) {
  std::vector<std::string> argv = {ox::test::BinDir() + "/oxreg"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const ox::test::ProgramResult run = ox::test::RunProgram(argv);
  return {run.status, run.out + run.err};
}

TEST(Oxreg, RegistersListsAndUnregisters) {
  ox::test::ScratchRegistry scratch;  // the child inherits OXRT_REGISTRY
  const std::string server = ox::test::BinDir() + "/oxrt_testserver.so";
  Result r = Oxreg(server);
  EXPECT_EQ(0, r.status) << r.output;

  // Listing happens in a new process, so the entries can only come from what the first run stored
  // in the registry file.
  r = Oxreg("--list");
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("{ACEC99FD-D207-427D-946F-CED05FEA5C4B}  OxrtTest.Widget.1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("OxrtTest.Source.1")) << r.output;
  // The line break after the name shows that the library ends its line in the list.
  EXPECT_NE(std::string::npos, r.output.find("oxrt_testserver.so\n")) << r.output;

  r = Oxreg("-u " + server);
  EXPECT_EQ(0, r.status) << r.output;
  r = Oxreg("--list");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string::npos, r.output.find("OxrtTest")) << r.output;
}

// The args are split by Oxreg, so one row can name several libraries. The message is a fragment
// sought in both output streams.
struct Refusal {
  const char* what;
  std::string args;
  int status;
  const char* message;
};

TEST(Oxreg, FailuresExitNonZeroWithAMessage) {
  ox::test::ScratchRegistry scratch;
  const std::string bin = ox::test::BinDir();
  const Refusal cases[] = {
      {"missing library", bin + "/oxrt_nothing_here.so", 1, "oxrt_nothing_here.so"},
      {"library the loader refuses", bin + "/refused/oxrt_broken.so", 1, "ox_function_that_does_not_exist"},
      {"not a server", bin + "/resOxrtTestDe.dll", 1, "not a COM server"},
      {"one good, one bad", bin + "/oxrt_testserver.so " + bin + "/oxrt_nothing_here.so", 1, "registered"},
      {"no arguments", "", 2, "usage"},
      {"unknown option", "-x", 2, "unknown option"},
  };
  // All rows share one registry. In the mixed row the good library is still reported as
  // registered, but the one failure is enough to make the exit status 1.
  for (const auto& c : cases) {
    Result r = Oxreg(c.args);
    EXPECT_EQ(c.status, r.status) << c.what << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << c.what << "\n" << r.output;
  }
  scratch.Write("OXRT-REGISTRY 1\n[HKEY_CLASSES_ROOT\\CLSID]\nbad line\n");
  Result r = Oxreg("--list");
  EXPECT_EQ(1, r.status);
  EXPECT_NE(std::string::npos, r.output.find(scratch.Path() + ":3:")) << r.output;
}

// The registry could not be changed, yet the server answers S_OK: what stayed
// is reported and the exit status says so.
TEST(Oxreg, UnregisterReportsWhatStayed) {
  const std::string server = ox::test::BinDir() + "/oxrt_testserver.so";
  struct Case {
    const char* what;
    // Does the damage between registering and unregistering. The lambdas below capture nothing,
    // which lets them convert to this plain function pointer.
    void (*spoil)(const ox::test::ScratchRegistry&);
    const char* message;
  };
  const Case cases[] = {
      {"read-only registry", [](const ox::test::ScratchRegistry& s) { chmod(s.Path().c_str(), 0444); }, "read-only"},
      {"damaged registry",
       [](const ox::test::ScratchRegistry& s) { s.Write(s.Text() + "[HKEY_CLASSES_ROOT\\x]\nnot a value\n"); },
       "expected a quoted text"},
  };
  for (const auto& c : cases) {
    ox::test::ScratchRegistry scratch;
    ASSERT_EQ(0, Oxreg(server).status) << c.what;
    c.spoil(scratch);
    // Taken after the damage, so the last check of the loop compares against the spoiled file: the
    // failed run must leave even that text as it is.
    const std::string before = scratch.Text();
    Result r = Oxreg("-u " + server);
    EXPECT_EQ(1, r.status) << c.what << "\n" << r.output;
    // A success line would contradict the exit status, so its absence is checked as well as the
    // reason given.
    EXPECT_EQ(std::string::npos, r.output.find("unregistered")) << c.what << "\n" << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.message)) << c.what << "\n" << r.output;
    EXPECT_EQ(before, scratch.Text()) << c.what;
  }
}

TEST(Oxreg, MessagesSayWhatIsWrong) {
  ox::test::ScratchRegistry scratch;
  // Bypasses Oxreg, whose splitting would drop the empty argument.
  ox::test::ProgramResult r = ox::test::RunProgram({ox::test::BinDir() + "/oxreg", ""});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("oxreg: an empty library name\n", r.err);

  // Registries that cannot be read; a named pipe is refused rather than waited on.
  const std::string dir = scratch.Path() + ".dir", pipe = scratch.Path() + ".pipe";
  std::filesystem::create_directories(dir);
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0644));
  const std::pair<std::string, std::string> cases[] = {{dir, "Is a directory"}, {pipe, "not a regular file"}};
  for (const auto& [path, why] : cases) {
    // The variable given for this run points the child at the unreadable path instead of the
    // scratch file.
    r = ox::test::RunProgram({ox::test::BinDir() + "/oxreg", "--list"}, {}, {{"OXRT_REGISTRY", path}});
    EXPECT_EQ(1, r.status) << path;
    EXPECT_EQ("oxreg: " + path + ": cannot read the registry: " + why + "\n", r.err);
  }
  // A library that is a pipe or a folder is refused by name, never waited on.
  const std::pair<std::string, std::string> libraries[] = {
      {pipe, "it is not a regular file (a pipe, a device or a socket)"}, {dir, "it is a folder"}};
  for (const auto& [path, why] : libraries) {
    // If oxreg did wait on the pipe, timeout would end it after 20 seconds and return 124, so the
    // test fails instead of hanging.
    r = ox::test::RunProgram({"timeout", "20", ox::test::BinDir() + "/oxreg", path});
    EXPECT_EQ(1, r.status) << path;
    // Only the first line is compared, so further lines may follow it.
    EXPECT_EQ("oxreg: " + path + ": cannot load '" + path + "': " + why, r.err.substr(0, r.err.find('\n'))) << r.err;
  }
  std::filesystem::remove_all(dir);
  std::filesystem::remove(pipe);
}

TEST(Oxreg, OutputThatCannotBeWrittenFails) {
  ox::test::ScratchRegistry scratch;
  const std::string server = ox::test::BinDir() + "/oxrt_testserver.so";
  // Something must be registered, or the list would have no entry to write.
  ASSERT_EQ(0, Oxreg(server).status);
  // The shell serves to redirect the output: "$0" becomes oxreg and "$@" the remaining --list.
  // With exec the program takes the shell's place, so the status is its own. Writes to /dev/full
  // fail as on a full disk, while standard error stays readable.
  ox::test::ProgramResult r =
      ox::test::RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", ox::test::BinDir() + "/oxreg", "--list"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("oxreg: cannot write the output: No space left on device")) << r.err;
}

}  // namespace
