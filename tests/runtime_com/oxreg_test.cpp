// The oxreg program: registers, lists and unregisters the test server, and
// fails with a message for what it cannot register.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "oxtest.h"
#include "scratch.h"

namespace {

struct Result {
  int status;
  std::string output;  // stdout and stderr
};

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

  r = Oxreg("--list");
  EXPECT_EQ(0, r.status) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("{ACEC99FD-D207-427D-946F-CED05FEA5C4B}  OxrtTest.Widget.1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("OxrtTest.Source.1")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("oxrt_testserver.so\n")) << r.output;

  r = Oxreg("-u " + server);
  EXPECT_EQ(0, r.status) << r.output;
  r = Oxreg("--list");
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::string::npos, r.output.find("OxrtTest")) << r.output;
}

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

}  // namespace
