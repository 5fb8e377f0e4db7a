// oxgp end to end: the test tools' factory found through its category,
// listed, described and run, with exit status and output checked.
#include "gptest.h"

#include <signal.h>

#include <algorithm>
#include <chrono>

namespace {

using Result = ox::test::ProgramResult;

// Runs the oxgp program as a child process and checks its exit status, stdout and stderr. Oxgp
// puts the program's path before the arguments and hands them to RunProgram; Has and Lines then
// look into the captured text. The tests hold to one scheme: 0 for success, 1 for a failed run or
// refused values, 2 for wrong usage and 130 for an interrupt. Results go to stdout, while errors,
// warnings and progress go to stderr.
class OxgpTest : public gptest::GPTest {
 protected:
  static void SetUpTestSuite() {
    GPTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("oxgpTestTools"));
  }

  static std::string Program() { return ox::test::BinDir() + "/oxgp"; }

  // The watch is called with the process id and the output so far while the program runs, which
  // lets a test act on it midway.
  static Result Oxgp(const std::vector<std::string>& args, const ox::test::ProgramWatch& watch = {}) {
    std::vector<std::string> argv = {Program()};
    argv.insert(argv.end(), args.begin(), args.end());
    return ox::test::RunProgram(argv, {}, {}, watch);
  }

  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  // Counts newline characters, so a last line without one isn't counted.
  static int Lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }
};

// Each line is the tool's name, its display name and its category, parted by tabs. The lines are
// looked for one by one, so their order doesn't matter.
TEST_F(OxgpTest, ListShowsEveryToolOfTheRegisteredFactory) {
  Result r = Oxgp({"list"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out, "AddNumbers\tAdd Numbers\tArithmetic\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "CountSlowly\tCount Slowly\tTiming\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "FailingTool\tFailing Tool\tErrors\n")) << r.out;
  EXPECT_TRUE(Has(r.out, "ChooseUnits\tChoose Units\tArithmetic\n")) << r.out;
  EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(OxgpTest, OutputThatCannotBeWrittenFails) {
  // The shell is there only to redirect stdout to /dev/full, where every write fails for lack of
  // space. The program's path becomes $0 and "list" becomes $@; exec replaces the shell, so the
  // status is the program's own.
  Result r = ox::test::RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", Program(), "list"});
  EXPECT_EQ(1, r.status) << r.err;
  EXPECT_TRUE(Has(r.err, "oxgp: cannot write the output: No space left on device")) << r.err;
}

TEST_F(OxgpTest, HelpDescribesParametersInOrderWithKeywords) {
  Result r = Oxgp({"help", "addnumbers"});  // tool names ignore case
  ASSERT_EQ(0, r.status) << r.err;
  const std::string expected =
      "AddNumbers: Add Numbers\n"
      "  a  \"First number\"  input  required  Long  default: -\n"
      "  b  \"Second number\"  input  optional  Double  default: 0.5\n"
      "  mode  \"Operation\"  input  optional  String  default: Sum\n"
      "      keywords: Sum | Product\n"
      "  result  \"Result\"  output  derived  Double  default: -\n";
  // Compares the whole text, so the order of parameters, the indents and the "-" for no default
  // are all fixed here.
  EXPECT_EQ(expected, r.out);
}

TEST_F(OxgpTest, RunsAToolAndPrintsItsMessagesAndOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::string result;
  };
  // With b left out its default of 0.5 applies: 2 + 0.5 = 2.5. The mode defaults to Sum, so 2 + 4
  // = 6, and Product gives 3 * 1.5 = 4.5.
  const Case cases[] = {
      {{"AddNumbers", "a=2"}, "result = 2.5"},
      {{"AddNumbers", "a=2", "b=4"}, "result = 6"},
      {{"AddNumbers", "A=3", "b=1.5", "mode=Product"}, "result = 4.5"},  // parameter names ignore case
  };
  for (const Case& c : cases) {
    Result r = Oxgp(c.args);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "message: Computed ")) << r.out;
    EXPECT_TRUE(Has(r.out, c.result + "\n")) << r.out;
  }
}

TEST_F(OxgpTest, UsageErrorsExitWithTwoAndOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // "a" has no equals sign and "=3" has no name before it. "a=1" with "A=2" counts as given twice
  // because parameter names ignore case.
  const Case cases[] = {
      {{}, "usage"},
      {{"NoSuchTool"}, "unknown tool 'NoSuchTool'"},
      {{"help", "NoSuchTool"}, "unknown tool"},
      {{"help"}, "usage"},
      {{"AddNumbers", "a"}, "malformed argument 'a'"},
      {{"AddNumbers", "=3"}, "malformed argument"},
      {{"AddNumbers", "c=3"}, "no parameter named 'c'"},
      {{"AddNumbers", "a=1", "A=2"}, "given twice"},
      {{"AddNumbers", "a=1", "--env"}, "--env needs NAME=VALUE"},
      {{"AddNumbers", "a=1", "--env", "noSuchSetting=1"}, "unknown environment setting 'noSuchSetting'"},
  };
  for (const Case& c : cases) {
    Result r = Oxgp(c.args);
    EXPECT_EQ(2, r.status) << r.err;
    EXPECT_EQ(1, Lines(r.err)) << r.err;
    EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
    // Even the usage text goes to stderr, so a script reading stdout never takes it for a result.
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// The command line is well formed here but a value is not acceptable, which gives status 1 and not
// 2. Each complaint names its parameter or environment setting.
TEST_F(OxgpTest, RefusedValuesAreReportedPerParameterAndNothingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"AddNumbers"}, "error: a: Value is required."},
      {{"AddNumbers", "a=two"}, "error: a: \"two\" is not an integer."},
      {{"AddNumbers", "a=1", "mode=Difference"}, "error: mode: \"Difference\" is not one of: Sum, Product."},
      {{"AddNumbers", "a=1", "--env", "spatialGrid1=wide"}, "error: environment spatialGrid1:"},
      {{"ChooseUnits", "distance=-5"}, "error: distance: Distance must not be negative"},
  };
  for (const Case& c : cases) {
    Result r = Oxgp(c.args);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, c.line)) << r.err;
    EXPECT_EQ("", r.out) << "the tool does not run";
    // From the first "oxgp: " to the end there is exactly one line: the program's closing line
    // comes after the complaints about the values.
    EXPECT_EQ(1, Lines(r.err.substr(r.err.find("oxgp: ")))) << r.err;
  }
}

TEST_F(OxgpTest, TheToolsOwnUpdatesDecideWhatIsChecked) {
  // Units are required but switched off unless kilometres are asked for.
  Result off = Oxgp({"ChooseUnits", "distance=5"});
  // Passes without units although they are required, because the tool has switched that parameter
  // off.
  EXPECT_EQ(0, off.status) << off.out << off.err;
  Result on = Oxgp({"ChooseUnits", "distance=5", "use_km=true"});
  // use_km=true switches units on, and the same missing value is now an error.
  EXPECT_EQ(1, on.status);
  EXPECT_TRUE(Has(on.err, "error: units: Value is required.")) << on.err;
  Result both = Oxgp({"ChooseUnits", "distance=5", "use_km=true", "units=km"});
  EXPECT_EQ(0, both.status) << both.out << both.err;
  EXPECT_TRUE(Has(both.out, "message: Distance 5 km")) << both.out;
  // A warning is shown and does not stop the run.
  Result large = Oxgp({"ChooseUnits", "distance=5000"});
  EXPECT_EQ(0, large.status) << large.err;
  // Warnings go to stderr, so stdout holds just the output of the run.
  EXPECT_TRUE(Has(large.err, "warning: distance: Distance is large\n")) << large.err;
  EXPECT_FALSE(Has(large.out, "warning: ")) << large.out;
  EXPECT_TRUE(Has(large.out, "message: Distance 5000")) << large.out;
}

TEST_F(OxgpTest, FailuresOfTheToolExitWithOne) {
  struct Case {
    std::string how;
    int status;
    std::string err, reason;
  };
  // A tool can fail in two ways, by returning a failure code or by adding an error message. Both
  // end with status 1 but differ in the closing reason; a warning alone leaves the status at 0.
  const Case cases[] = {
      {"fail", 1, "error: Something went wrong\n", "FailingTool failed: Unspecified error (0x80004005)"},
      {"error", 1, "error: Something went wrong\n", "FailingTool reported an error"},
      {"warn", 0, "warning: Something looks odd\n", ""},
  };
  for (const Case& c : cases) {
    Result r = Oxgp({"FailingTool", "how=" + c.how});
    EXPECT_EQ(c.status, r.status) << c.how;
    // Errors and warnings on stderr, the tool's reason after them.
    EXPECT_EQ(0u, r.err.find(c.err)) << r.err;
    EXPECT_FALSE(Has(r.out, c.err)) << r.out;
    // Without a reason stderr must hold the warning and nothing else.
    if (c.reason.empty()) {
      EXPECT_EQ(c.err, r.err);
    } else {
      EXPECT_EQ(c.err + "oxgp: " + c.reason + "\n", r.err);
    }
  }
}

// In a pipe or a log progress is a line when the run starts, one at its end
// and at most one every few seconds between: a short run of many steps
// writes two, not one a percent.
TEST_F(OxgpTest, ProgressInAPipeIsALineAtTheStartAndOneAtTheEnd) {
  // The steady clock isn't moved by changes to the system time, which would upset the line limit
  // worked out below.
  const auto start = std::chrono::steady_clock::now();
  Result r = Oxgp({"CountSlowly", "count=400", "delay_ms=1"});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0u, r.err.find("progress: 0% Counting\n")) << r.err;
  // 24 is the length of "progress: 100% Counting\n", so the last such line has to end the output.
  EXPECT_EQ(r.err.size() - 24, r.err.rfind("progress: 100% Counting\n")) << r.err;
  // Two lines plus one for every full five seconds: a run of under 5 s may write 2 and one of 12 s
  // may write 4, so a slow machine doesn't fail the test.
  EXPECT_LE(Lines(r.err), 2 + seconds.count() / 5) << r.err;
  EXPECT_EQ("message: Counting started\nmessage: Counted to 400\n", r.out);
}

// On a terminal progress is one line that grows, GDAL's way, below the
// messages: a message clears it and it is drawn again after.
TEST_F(OxgpTest, ProgressOnATerminalIsOneLineThatGrows) {
  OX_REQUIRE_PROGRAM("script");
  // script runs the command on a pseudo-terminal; -e passes on its exit status and /dev/null takes
  // the typescript. The terminal carries stdout and stderr together, so both arrive in r.out, with
  // line ends as \r\n.
  Result r = ox::test::RunProgram({"script", "-qec", Program() + " CountSlowly count=80 delay_ms=0", "/dev/null"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.out,
                  "message: Counting started\r\n"
                  "Counting 0...10...20...30...40...50...60...70...80...90...100 - done.\r\n"
                  "message: Counted to 80\r\n"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "progress:")) << r.out;
}

TEST_F(OxgpTest, InterruptCancelsTheRunningTool) {
  bool sent = false;
  // 100000 steps of 5 ms would take over 500 s, so the tool can't finish before the signal reaches
  // it.
  Result r = Oxgp({"CountSlowly", "count=100000", "delay_ms=5"}, [&](pid_t pid, const Result& sofar) {
    // Interrupt once the tool is seen counting.
    if (!sent && sofar.err.find("progress: 0%") != std::string::npos) {
      // Sent once only, guarded by the flag: the watch may be called again, and a second interrupt
      // would make the program quit at once instead of letting the tool stop.
      kill(pid, SIGINT);
      sent = true;
    }
  });
  // Checked first, since without the signal the checks below would say nothing about cancelling.
  ASSERT_TRUE(sent) << r.err;
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(130, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "abort: Cancelled after ")) << r.err;
  EXPECT_FALSE(Has(r.out, "Counted to")) << r.out;
  EXPECT_TRUE(Has(r.err, "CountSlowly: cancelled\n")) << r.err;
  // The leading newline makes sure the note starts on a line of its own, after the progress
  // output.
  EXPECT_TRUE(Has(r.err, "\noxgp: asking the tool to stop (Ctrl-C again to quit at once)\n")) << r.err;
}

}  // namespace
