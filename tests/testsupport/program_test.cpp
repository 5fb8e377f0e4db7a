// RunProgram: arguments without a shell, standard input, both output streams,
// the environment and the exit status; OX_REQUIRE_PROGRAM.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "oxtest.h"

namespace {

using ox::test::ProgramResult;
using ox::test::RunProgram;

// The fields are filled by position, so their order must match the rows below. An `env` entry
// pairs a name with a value, and std::nullopt takes the variable away.
struct Case {
  const char* what;
  std::vector<std::string> argv;
  std::string input;
  std::vector<ox::test::EnvSetting> env;
  int status;
  std::string out;
  std::string err;
};

TEST(RunProgram, StatusStreamsInputAndEnvironment) {
  // Set before the first child starts, since three rows depend on what the child gets from this
  // process.
  setenv("OXTEST_INHERITED", "from the parent", 1);
  // printf repeats its format for each argument, so three arguments give a b|$HOME|'q'|, where a
  // shell in between would have expanded and unquoted them. The signal row expects 128 + 15 = 143.
  const Case cases[] = {
      {"exit status", {"sh", "-c", "exit 3"}, "", {}, 3, "", ""},
      {"streams kept apart", {"sh", "-c", "echo out; echo err >&2"}, "", {}, 0, "out\n", "err\n"},
      {"no shell between", {"printf", "%s|", "a b", "$HOME", "'q'"}, "", {}, 0, "a b|$HOME|'q'|", ""},
      {"standard input", {"cat"}, "one\ntwo\n", {}, 0, "one\ntwo\n", ""},
      {"no input is an empty stream", {"wc", "-c"}, "", {}, 0, "0\n", ""},
      {"variable set", {"sh", "-c", "echo \"$OXTEST_X\""}, "", {{"OXTEST_X", "1 2"}}, 0, "1 2\n", ""},
      {"variable inherited", {"sh", "-c", "echo \"$OXTEST_INHERITED\""}, "", {}, 0, "from the parent\n", ""},
      {"variable replaced",
       {"sh", "-c", "echo \"$OXTEST_INHERITED\""},
       "",
       {{"OXTEST_INHERITED", "child"}},
       0,
       "child\n",
       ""},
      {"variable removed",
       {"sh", "-c", "echo \"${OXTEST_INHERITED-unset}\""},
       "",
       {{"OXTEST_INHERITED", std::nullopt}},
       0,
       "unset\n",
       ""},
      {"killed by a signal", {"sh", "-c", "kill -TERM $$"}, "", {}, 128 + SIGTERM, "", ""},
  };
  // EXPECT instead of ASSERT lets the remaining rows run and the unsetenv below be reached.
  for (const Case& c : cases) {
    const ProgramResult r = RunProgram(c.argv, c.input, c.env);
    EXPECT_EQ(c.status, r.status) << c.what << ": " << r.err;
    EXPECT_EQ(c.out, r.out) << c.what;
    EXPECT_EQ(c.err, r.err) << c.what;
  }
  unsetenv("OXTEST_INHERITED");
}

TEST(RunProgram, MissingProgramGives127WithTheReason) {
  const ProgramResult r = RunProgram({"oxtest-no-such-program"});
  EXPECT_EQ(127, r.status);
  EXPECT_NE(std::string::npos, r.err.find("oxtest-no-such-program")) << r.err;
  // An empty argument list ends with the same status as an unknown program.
  EXPECT_EQ(127, RunProgram({}).status);
}

// More than a pipe holds in both directions at once: the runner must write
// and read side by side or both processes wait for ever.
TEST(RunProgram, LargeInputAndOutputDoNotDeadlock) {
  std::string input;
  // This makes 1,088,890 bytes, far more than the 64 KiB a Linux pipe holds by default.
  for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(i) + "\n";
  // tee sends the whole input to both output streams, so three pipes are busy at once.
  const ProgramResult r = RunProgram({"sh", "-c", "tee /dev/stderr"}, input);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(input, r.out);
  EXPECT_EQ(input, r.err);
}

// A child that stops reading early must not take the test down with SIGPIPE.
TEST(RunProgram, ChildThatIgnoresItsInput) {
  const std::string input(1 << 20, 'x');
  // head stops after 10 bytes and the shell soon exits, leaving most of the 1 MiB with no reader.
  const ProgramResult r = RunProgram({"sh", "-c", "head -c 10 >/dev/null; echo done"}, input);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("done\n", r.out);
}

TEST(RunProgram, WatchSeesOutputWhileTheChildRuns) {
  bool sent = false;
  // exec turns the shell into sleep, so `pid` is the sleeping process itself and the kill leaves
  // no orphan holding the pipes open.
  const ProgramResult r =
      RunProgram({"sh", "-c", "echo ready >&2; exec sleep 30"}, {}, {}, [&](pid_t pid, const ProgramResult& sofar) {
        // Output may arrive in pieces and the callback may run again, hence the test for the whole
        // line and the `sent` flag.
        if (!sent && sofar.err == "ready\n") {
          kill(pid, SIGKILL);
          sent = true;
        }
      });
  EXPECT_TRUE(sent);
  EXPECT_EQ(128 + SIGKILL, r.status);
  EXPECT_EQ("", r.out);
}

TEST(HaveProgram, FindsByPathOrName) {
  EXPECT_TRUE(ox::test::HaveProgram("sh"));
  EXPECT_TRUE(ox::test::HaveProgram("/bin/sh"));
  EXPECT_FALSE(ox::test::HaveProgram("oxtest-no-such-program"));
  EXPECT_FALSE(ox::test::HaveProgram("/nonexistent/sh"));
}

// Scoped value of CI.
class CiSetting {
 public:
  // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
  // from getenv. A null `value` unsets CI, which differs from setting it to "".
  explicit CiSetting(const char* value) {
    if (const char* old = std::getenv("CI")) m_old = old;
    if (value)
      setenv("CI", value, 1);
    else
      unsetenv("CI");
  }
  ~CiSetting() {
    if (m_old)
      setenv("CI", m_old->c_str(), 1);
    else
      unsetenv("CI");
  }

 private:
  // Empty when CI was not set at all, so the destructor unsets it again.
  std::optional<std::string> m_old;
};

// EXPECT_FATAL_FAILURE cannot use local variables in its statement, and a fatal failure needs a
// void function to return from.
void RequireMissingTool() { OX_REQUIRE_PROGRAM("oxtest-no-such-program"); }

// A missing oracle fails the test wherever it runs, CI or not: the project
// installs every tool its tests need.
TEST(RequireProgram, MissingOracleFails) {
  const char* values[] = {"true", nullptr, "", "false"};
  for (const char* value : values) {
    CiSetting ci(value);
    EXPECT_FATAL_FAILURE(RequireMissingTool(), "oxtest-no-such-program is not installed");
  }
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    RequireMissingTool();
  }
  // ASSERT guards the index 0 used below.
  ASSERT_EQ(1, results.size());
  EXPECT_TRUE(results.GetTestPartResult(0).fatally_failed());
  EXPECT_FALSE(results.GetTestPartResult(0).skipped());
}

// The small disk really fills: a write past its size fails with the disk's
// reason, what fitted is copied out, and the program's status comes back.
TEST(OnSmallDisk, FillsAndCopiesWhatTheProgramLeft) {
  // mkdtemp writes the chosen name over the X's, so these are arrays and not literals.
  char mountTemplate[] = "/tmp/oxsmall-mnt-XXXXXX";
  char outTemplate[] = "/tmp/oxsmall-out-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(mountTemplate));
  ASSERT_NE(nullptr, mkdtemp(outTemplate));
  const std::string mnt = mountTemplate, out = outTemplate;
  // The argument after the script becomes $0, here the mount folder. The second head runs only if
  // the first succeeded, and its failure is the shell's status 1.
  ox::test::ProgramResult r = ox::test::RunProgram(ox::test::OnSmallDisk(
      64, mnt, out,
      {"/bin/sh", "-c", "head -c 1024 /dev/zero > \"$0\"/small && head -c 1048576 /dev/zero > \"$0\"/big", mnt}));
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_NE(std::string::npos, r.err.find("No space left on device")) << r.err;
  ox::test::ProgramResult sizes = ox::test::RunProgram({"/usr/bin/stat", "-c", "%s", out + "/small", out + "/big"});
  ASSERT_EQ(0, sizes.status) << sizes.err;
  // "1024\n" is five characters, so substr(5) starts at the size of `big`.
  EXPECT_EQ(0u, sizes.out.find("1024\n")) << sizes.out;
  EXPECT_LT(std::stoul(sizes.out.substr(5)), 1048576u) << sizes.out;
  ox::test::RunProgram({"/bin/rm", "-rf", mnt, out});
}

}  // namespace
