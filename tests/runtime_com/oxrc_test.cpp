// The resource compiler refuses bad scripts with the file and line, and lists
// the files a good script reads for the build's dependencies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "oxtest.h"

namespace fs = std::filesystem;

namespace {

class Oxrc : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test programs that run at the same time. Within one program the
    // tests follow one another, so they can share the name.
    dir_ = fs::temp_directory_path() / ("oxrc-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    Write("a.rgs", "HKCR { }\n");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the compiler starts. Binary mode keeps line ends and odd bytes as given.
  void Write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name, std::ios::binary) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs oxrc on script.rc; returns its exit status and messages.
  int Run(const std::string& script, std::string& messages) {
    Write("script.rc", script);
    const ox::test::ProgramResult run = ox::test::RunProgram(
        {OXRC_PATH, (dir_ / "script.rc").string(), (dir_ / "out.cpp").string(), (dir_ / "out.cpp.d").string()});
    // Standard output comes first and standard error after it, whatever order they were written
    // in. The string passed in is overwritten.
    messages = run.out + run.err;
    return run.status;
  }
  fs::path dir_;
};

// The line counts from 1 and is where the compiler must place the fault. The message is a fragment
// of its text.
struct BadScript {
  const char* what;
  const char* script;
  int line;
  const char* message;
};

TEST_F(Oxrc, BadScriptsNameFileAndLine) {
  const BadScript cases[] = {
      {"unknown type", "// resources\n101 ICON \"a.ico\"\n", 2, "unsupported resource type 'ICON'"},
      {"missing file", "101 REGISTRY \"a.rgs\"\n102 REGISTRY \"missing.rgs\"\n", 2, "cannot read"},
      {"string id not a number", "STRINGTABLE\nBEGIN\n  IDS_X \"text\"\nEND\n", 3, "expected a string id"},
      {"string id too large", "STRINGTABLE\nBEGIN\n  70000 \"text\"\nEND\n", 3, "expected a string id"},
      {"text missing", "STRINGTABLE\nBEGIN\n  1\nEND\n", 3, "expected a quoted text"},
      {"unterminated text", "STRINGTABLE\nBEGIN\n  1 \"open\nEND\n", 3, "unterminated string"},
      {"table not closed", "STRINGTABLE\nBEGIN\n  1 \"a\"\n", 2, "not closed with END"},
      {"bad escape", "STRINGTABLE\nBEGIN\n  1 \"a\\qb\"\nEND\n", 3, "unknown escape"},
      {"defined twice", "STRINGTABLE\nBEGIN\n 1 \"a\"\n 1 \"b\"\nEND\n", 4, "defined twice"},
      {"preprocessor", "#include \"resource.h\"\n", 1, "preprocessor"},
      {"invalid UTF-8", "STRINGTABLE\nBEGIN\n 1 \"\xC3(\"\nEND\n", 3, "UTF-8"},
      {"unterminated comment", "/* open\n\n", 1, "unterminated comment"},
      {"class without a ProgID", "5 CLASS \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Apartment\n", 1,
       "expected a quoted ProgID"},
      {"ProgID without a dot", "5 CLASS \"Point\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Apartment\n", 1,
       "expected a quoted ProgID"},
      {"ProgID with a quote", "5 CLASS \"a.b'c\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Apartment\n", 1,
       "expected a quoted ProgID"},
      {"class identifier without braces", "5 CLASS \"a.b\" \"14D7C8E5-FA06-4022-B608-9B247E36B09A\" Both\n", 1,
       "expected a quoted class identifier"},
      {"class identifier not hex", "5 CLASS \"a.b\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09G}\" Both\n", 1,
       "expected a quoted class identifier"},
      {"unknown threading model", "5 CLASS \"a.b\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Single\n", 1,
       "expected a threading model"},
      {"description with a quote", "5 CLASS \"a.b\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Free \"it's\"\n", 1,
       "single quotes"},
      {"class defined twice", "5 CLASS \"a.b\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Free\n5 REGISTRY \"a.rgs\"\n",
       2, "defined twice"},
  };
  for (const auto& c : cases) {
    std::string messages;
    EXPECT_EQ(1, Run(c.script, messages)) << c.what;
    std::string where = (dir_ / "script.rc").string() + ":" + std::to_string(c.line) + ": ";
    EXPECT_NE(std::string::npos, messages.find(where)) << c.what << ": " << messages;
    EXPECT_NE(std::string::npos, messages.find(c.message)) << c.what << ": " << messages;
  }
}

TEST_F(Oxrc, GoodScriptListsWhatItReads) {
  // Two bytes are enough here: the script is accepted although the file is no complete bitmap.
  Write("b.bmp", "BM");
  std::string messages;
  // Must succeed before the test goes on, because the files read below exist only after a good
  // run.
  ASSERT_EQ(0, Run("STRINGTABLE\nBEGIN\n 1 \"x\"\nEND\n7 REGISTRY \"a.rgs\"\nLOGO BITMAP \"b.bmp\"\n", messages))
      << messages;
  std::string deps = Read("out.cpp.d");
  // The script itself belongs in the list beside the files it names, so that editing any of the
  // three triggers a rebuild. The resources are named without a folder in the script but are
  // listed with their full path.
  EXPECT_NE(std::string::npos, deps.find((dir_ / "script.rc").string())) << deps;
  EXPECT_NE(std::string::npos, deps.find((dir_ / "a.rgs").string())) << deps;
  EXPECT_NE(std::string::npos, deps.find((dir_ / "b.bmp").string())) << deps;
  std::string code = Read("out.cpp");
  EXPECT_NE(std::string::npos, code.find("OxGetResourceTable")) << code;
  EXPECT_NE(std::string::npos, code.find("L\"LOGO\"")) << code;  // named resources keep their (upper-case) name

  // Class lines, with and without a description, before another resource.
  ASSERT_EQ(0, Run("5 CLASS \"lib.A\" \"{14D7C8E5-FA06-4022-B608-9B247E36B09A}\" Apartment \"The A class\"\n"
                   "6 CLASS \"lib.B.x\" \"{b6f55b2a-7ee9-4756-9f89-429e46ffad89}\" Both\n"
                   "7 REGISTRY \"a.rgs\"\n",
                   messages))
      << messages;
}

}  // namespace
