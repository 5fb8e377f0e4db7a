// Logger: line format, switches, indentation, the 1024-character cut.
#include <unistd.h>

#include <regex>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;

class LoggerTest : public GpoxTest {};

// Each level is two blanks: two Indent calls put four before "two levels 2", and one Unindent
// leaves two. A line feed already at the end of the text is not doubled, and an empty text still
// yields its indentation and a line feed.
TEST_F(LoggerTest, LinesCarryIndentationAndOneLineFeed) {
  StartLog();
  Logger::Debug(L"zero");
  Logger::Indent();
  Logger::Indent();
  Logger::Debug(L"two %s %d", L"levels", 2);
  Logger::Unindent();
  Logger::Warning(L"ends with its own\n");
  Logger::Trace(L"trace is off");
  Logger::Debug(L"");
  EXPECT_EQ("zero\n    two levels 2\n  ends with its own\n  \n", Log());
}

TEST_F(LoggerTest, TimeStampIsUtcWithFourBlanksThenIndentation) {
  StartLog(true, true, true);
  // Level 2 gives four blanks; with the one that follows ">" the pattern has five before
  // "stamped".
  Logger::SetIndent(2);
  SYSTEMTIME before{};
  GetSystemTime(&before);
  Logger::Trace(L"stamped");
  const std::string line = Log();
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(line, m, std::regex(R"((\d{4})-(\d{2})-(\d{2})    \d{2}:\d{2}:\d{2}\.\d{3} >     stamped\n)")))
      << line;
  // Year and month are compared with the clock; day and time are checked for their shape, so a run
  // across midnight passes.
  EXPECT_EQ(before.wYear, std::stoi(m[1]));
  EXPECT_EQ(before.wMonth, std::stoi(m[2]));
}

TEST_F(LoggerTest, FormattedTextIsWrittenAsDataAndPercentSignsSurvive) {
  StartLog();
  // A resource text or path holding conversion specifiers reaches the file unchanged.
  const wchar_t* path = L"/data/100%s/%d%n";
  // A second formatting pass over the finished text would take the path's %s and %n for specifiers
  // and read arguments that do not exist.
  Logger::Debug(L"opening %s", path);
  Logger::Debug(L"%d%% done", 50);
  EXPECT_EQ("opening /data/100%s/%d%n\n50% done\n", Log());
}

TEST_F(LoggerTest, LongTextIsCutAt1024CharactersThenEnded) {
  StartLog();
  const std::wstring text(1500, L'x');
  Logger::Debug(L"%s", text.c_str());
  // Of 1500 characters 1024 remain, and the line feed comes on top of them, so the next line still
  // starts on its own.
  EXPECT_EQ(std::string(1024, 'x') + "\n", Log());
}

TEST_F(LoggerTest, SwitchesGateTraceAndDebugButNeverWarnings) {
  struct Case {
    bool debug, trace;
    const char* expected;
  } cases[] = {
      {false, false, "w\n"},
      {true, false, "d\nw\n"},
      {false, true, "t\nw\n"},
      {true, true, "d\nt\nw\n"},
  };
  for (const Case& c : cases) {
    // Each case starts the log anew, so the text compared holds that case's lines alone.
    StartLog(c.debug, c.trace);
    Logger::Debug(L"d");
    Logger::Trace(L"t");
    Logger::Warning(L"w");
    EXPECT_EQ(c.expected, Log()) << c.debug << c.trace;
  }
}

TEST_F(LoggerTest, NothingIsWrittenWithoutAFileAndASecondInitializeIsRefused) {
  Logger::Warning(L"nowhere");  // no file: silently nothing
  StartLog();
  // The refusal must leave no trace: the other file is not created, and the next warning still
  // goes to the first one.
  EXPECT_FALSE(Logger::Initialize(L"/tmp/gpox-other-log"));
  EXPECT_NE(0, access("/tmp/gpox-other-log", F_OK));
  Logger::Warning(L"kept");
  EXPECT_EQ("kept\n", Log());
  Logger::Indent();
  Logger::UnInitialize();
  // Indent returns the new level. After a reset it goes from 0 to 1, so the difference is 0;
  // without the reset it would be 1.
  EXPECT_EQ(0, Logger::Indent() - 1) << "closing resets the indentation";
  // The level is shared by all callers of Logger, so it is put back for the tests that follow.
  Logger::SetIndent(0);
  EXPECT_FALSE(Logger::Initialize(L"/nonexistent-folder/x.log"));
}

TEST_F(LoggerTest, InitializeReplacesAnExistingFile) {
  StartLog();
  Logger::Warning(L"first run");
  // Closing comes first because Initialize is refused while a file is open.
  Logger::UnInitialize();
  ASSERT_TRUE(Logger::Initialize(CString(m_logPath.c_str())));
  Logger::Warning(L"second run");
  EXPECT_EQ("second run\n", Log());
}

TEST_F(LoggerTest, TraceSwitchedOffLeavesTheBufferAlone) {
  StartLog(false, false);
  Logger::Warning(L"known");
  Logger::Trace(L"%s", L"not formatted");
  // Had the switched-off Trace formatted its text before testing the switch, this would write "not
  // formatted" instead of a second "known".
  Logger::Log();  // writes whatever the buffer holds: still the warning
  EXPECT_EQ("known\nknown\n", Log());
}

// The setters return the level now in force, so the clamping shows in the results: -3 becomes 0,
// and Unindent at 0 stays there.
TEST_F(LoggerTest, IndentationNeverGoesBelowZero) {
  EXPECT_EQ(0, Logger::SetIndent(-3));
  EXPECT_EQ(0, Logger::Unindent());
  EXPECT_EQ(1, Logger::Indent());
  EXPECT_EQ(4, Logger::SetIndent(4));
  EXPECT_EQ(3, Logger::Unindent());
}

// Slash and backslash both count, whichever comes last. A path without either gives "<error>",
// while one ending in a separator gives an empty name.
TEST_F(LoggerTest, FileNameTakesTheTextAfterTheLastSeparator) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"/a/b/c.txt", L"c.txt"}, {L"C:\\a\\b.log", L"b.log"}, {L"/a\\b/c\\d.txt", L"d.txt"},
      {L"a\\b/c.txt", L"c.txt"}, {L"bare.txt", L"<error>"},   {L"/folder/", L""},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.expected, Logger::FileName(c.path)) << gpoxtest::Narrow(c.path);
}

TEST_F(LoggerTest, WideTextReachesTheFileAsUtf8) {
  StartLog();
  Logger::Warning(L"%s", L"Zürich \u00b0");
  EXPECT_EQ("Z\xc3\xbcrich \xc2\xb0\n", Log());
}

}  // namespace
