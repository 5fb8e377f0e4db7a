// oxgp drives the test tools as a host would: found through the factories'
// category, described, validated, executed; messages and exit status checked.
#include <map>
#include <string>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;

class OxgpToolsTest : public GpoxTest {
 protected:
  // Each call starts the host as a process of its own, so no state passes from one run to the
  // next; program name first, then the arguments.
  static ox::test::ProgramResult Oxgp(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ox::test::BinDir() + "/oxgp"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ox::test::RunProgram(argv);
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// Each line is name, display name and category with tabs between. The ten tools must stand
// together in table order; the test tools are looked for separately, so either block may come
// first.
TEST_F(OxgpToolsTest, ListShowsTheLibrarysTenToolsAndTheTestTool) {
  ox::test::ProgramResult r = Oxgp({"list"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "ConvertCoordinatesInFile\tConvert Coordinates In File\tCoordinate Conversion\n"
                  "CreateLinks\tCreate Links\tLinks\n"
                  "LoadOxCatalog\tLoad Catalog\tData Management\n"
                  "RecalculateLinks\tRecalculate Links\tLinks\n"
                  "TableToEllipse\tTable To Ellipse\tTable To Geometry\n"
                  "TableToGeodesyLine\tTable To Geodesy Line\tTable To Geometry\n"
                  "TableToLine\tTable To Line\tTable To Geometry\n"
                  "TableToPoint\tTable To Point\tTable To Geometry\n"
                  "TableToPolygon\tTable To Polygon\tTable To Geometry\n"
                  "TableToPolyline\tTable To Polyline\tTable To Geometry\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "OxTestTool\tTest Tool\tTests\nOxTestTool2\tTest Tool 2\tTests\n")) << r.out;
}

// The exit status tells the cases apart: 0 for a finished run, 1 for a run refused over its
// parameters, 2 for a wrong call such as this one.
TEST_F(OxgpToolsTest, AnUnknownToolIsAUsageError) {
  ox::test::ProgramResult r = Oxgp({"NoSuchTool"});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ("oxgp: unknown tool 'NoSuchTool'\n", r.err);
}

TEST_F(OxgpToolsTest, HelpShowsTheFirstBasesParameters) {
  // The tool is asked for in lower case and still found; the help prints its registered spelling.
  ox::test::ProgramResult r = Oxgp({"help", "oxtesttool"});
  ASSERT_EQ(0, r.status) << r.err;
  // The comparison ends where the parameter input_omit_fields_list begins. If that name were
  // missing, find would return npos and the whole output would be compared, so the test would
  // fail.
  EXPECT_EQ(
      "OxTestTool: Test Tool\n"
      "  input_value  \"Value\"  input  required  Long  default: -\n"
      "  coord_format_type  \"Coordinate notation\"  input  optional  String  default: DMS 2 Field\n"
      "      keywords: Decimal Degrees | DMS 1 Field | DMS 2 Field | UTM | MGRS\n"
      "  factor  \"Factor\"  input  optional  Double  default: -\n"
      "  note  \"Note\"  input  optional  String  default: -\n",
      r.out.substr(0, r.out.find("  input_omit_fields_list")));
}

// 6 times 1.5 is 9. The tool's message comes first, then the host's line with the output
// parameter, both on standard output.
TEST_F(OxgpToolsTest, RunsAndReportsItsResult) {
  ox::test::ProgramResult r = Oxgp({"OxTestTool", "input_value=6", "factor=1.5"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("message: Result: 9\nresult = 9\n", r.out);
}

TEST_F(OxgpToolsTest, FlaggedErrorRefusesTheRun) {
  ox::test::ProgramResult r = Oxgp({"OxTestTool", "input_value=-4"});
  EXPECT_EQ(1, r.status);
  // Empty standard output shows that the tool did not execute: validation stopped it, and the
  // reasons went to standard error.
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "error: input_value: Value: The value must not be negative.\n"
      "oxgp: OxTestTool: the parameters are not valid\n",
      r.err);
}

// The run repeats validation's warning among its messages: it is said once.
TEST_F(OxgpToolsTest, FlaggedWarningLetsTheRunGoOn) {
  // No factor is given, so the value passes through as 2000. The warning goes to standard error
  // and leaves the status at 0.
  ox::test::ProgramResult r = Oxgp({"OxTestTool", "input_value=2000", "coord_format_type=UTM"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("warning: input_value: Value: Validation message 1.\n", r.err);
  EXPECT_EQ(
      "message: Result: 2000\n"
      "result = 2000\n",
      r.out);
}

// Keywords compare with case, unlike tool names: "utm" is refused although "UTM" is in the list.
TEST_F(OxgpToolsTest, KeywordOutsideTheListIsRefused) {
  ox::test::ProgramResult r = Oxgp({"OxTestTool", "input_value=1", "coord_format_type=utm"});
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(Has(r.err, "error: coord_format_type: ")) << r.err;
}

// The second base, through the platform's update protocol.
TEST_F(OxgpToolsTest, SecondBaseToolRunsWithItsOverriddenOutput) {
  // The text is repeated with the separator between the copies. The run below leaves both out and
  // gets "abab", so the defaults are two copies and no separator.
  ox::test::ProgramResult r = Oxgp({"OxTestTool2", "text_in=ab", "repeat=3", "separator=-"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("message: Output: ab-ab-ab\noutput = ab-ab-ab\n", r.out);
  r = Oxgp({"OxTestTool2", "text_in=ab"});
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ("message: Output: abab\noutput = abab\n", r.out);
}

// Validation does not stop at the first finding: the digit in text_in and the large repeat are
// reported together, and the error alone decides that the run is refused.
TEST_F(OxgpToolsTest, SecondBaseToolPostsFlaggedMessages) {
  ox::test::ProgramResult r = Oxgp({"OxTestTool2", "text_in=a1", "repeat=12"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(
      "error: text_in: Text: The text must not hold digits.\n"
      "warning: repeat: Repeat is large.\n"
      "oxgp: OxTestTool2: the parameters are not valid\n",
      r.err);
}

TEST_F(OxgpToolsTest, SecondBaseToolReportsAKeptErrorOnItsFirstParameter) {
  ox::test::ProgramResult r = Oxgp({"OxTestTool2", "text_in=ab", "mode=Raise"});
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("", r.out);
  // A position of 0 means standard error must begin with this line. It carries the HRESULT, the
  // description and then the causes, separated by two blanks; what follows is left open.
  EXPECT_EQ(0u, r.err.find("error: text_in: Error 0x80004005: raised on purpose  first cause  second cause\n"))
      << r.err;
}

TEST_F(OxgpToolsTest, SecondBaseHelpCutsALongDisplayName) {
  ox::test::ProgramResult r = Oxgp({"help", "OxTestTool2"});
  ASSERT_EQ(0, r.status) << r.err;
  // The display name comes out as 511 characters, and the rest of the line must still follow
  // intact after the cut.
  EXPECT_TRUE(Has(r.out, "  separator  \"" + std::string(511, 'S') + "\"  input  optional  String  default: -\n"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "  mode  \"Mode\"  input  optional  String  default: Join\n      keywords: Join | Raise\n"));
  // A derived output may have an empty display name; its quotes are still printed.
  EXPECT_TRUE(Has(r.out, "  output  \"\"  output  derived  String  default: -\n"));
}

// Parameters whose records say "required" but which the update rules disable
// stay "required" in help, with a line below saying when they may be left
// out; the generated fields say which holds the longitude and which the
// latitude.
TEST_F(OxgpToolsTest, HelpSaysWhichRequiredParametersMayBeLeftOut) {
  struct Case {
    const char* tool;
    const char* parameter;
    const char* note;  // what the line below the parameter says; "" for no note
  };
  const Case cases[] = {
      {"ConvertCoordinatesInFile", "in_table", ""},
      {"ConvertCoordinatesInFile", "in_input_coord_format", ""},
      {"ConvertCoordinatesInFile", "in_x_field", "may be left out when in_input_coord_format is SHAPE"},
      {"ConvertCoordinatesInFile", "in_y_field", "may be left out unless in_input_coord_format is DD2 or DMS2"},
      {"ConvertCoordinatesInFile", "in_input_coordinate_system", "may be left out when in_input_coord_format is SHAPE"},
      {"ConvertCoordinatesInFile", "in_output_coordinate_system",
       "may be left out when in_output_coordinate_format is USNG"},
      {"ConvertCoordinatesInFile", "in_geo_transformation",
       "may be left out when both coordinate systems lie on the same geographic system"},
      {"ConvertCoordinatesInFile", "in_output_coordinate_format", ""},
      {"ConvertCoordinatesInFile", "in_gen_field_1", "with DD_BINARY, DD2 or DMS2 it holds the longitude"},
      {"ConvertCoordinatesInFile", "in_gen_field_2",
       "may be left out unless in_output_coordinate_format is DD_BINARY, DD2 or DMS2"},
      {"TableToPoint", "input_point_field_1", "the latitude with Decimal Degrees or DMS 2 Field"},
      {"TableToPoint", "input_point_field_2", "may be left out when coord_format_type is DMS 1 Field, UTM or MGRS"},
      {"TableToPoint", "input_table", ""},
      {"TableToLine", "input_end_field_2", "may be left out when coord_format_type is DMS 1 Field, UTM or MGRS"},
      {"TableToPolygon", "input_start_field_2", "may be left out when coord_format_type is DMS 1 Field, UTM or MGRS"},
      {"CreateLinks", "input_from_field", ""},
  };
  // One host start for each tool's help, which every case of the tool reads.
  std::map<std::string, ox::test::ProgramResult> helps;
  // Sixteen cases share five tools, so the cache brings sixteen starts of the host down to five.
  for (const Case& c : cases)
    if (!helps.count(c.tool)) helps.emplace(c.tool, Oxgp({"help", c.tool}));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.parameter);
    const ox::test::ProgramResult& r = helps.at(c.tool);
    ASSERT_EQ(0, r.status) << r.err;
    // The line break and two blanks in front and the two blanks behind pin down a whole name at
    // the start of a parameter line, so a longer name or a mention inside a note does not match.
    const size_t line = r.out.find(std::string("\n  ") + c.parameter + "  ");
    ASSERT_NE(std::string::npos, line) << r.out;
    // line points at the line break before the parameter, so the search for the end of its own
    // line starts one further on.
    const size_t next = r.out.find('\n', line + 1);
    // The record's own type stays as it is.
    const std::string own = r.out.substr(line + 1, next - line - 1);
    // Notes without this phrase, such as the one on in_gen_field_1, say nothing about leaving the
    // parameter out, so the type is not checked for them.
    if (Has(c.note, "may be left out")) {
      EXPECT_TRUE(Has(own, "  required  ")) << own;
    }
    // The lines below it up to the next parameter, but its keywords; a note
    // may run on to a second line.
    std::string note;
    // Lines belonging to a parameter are indented by six blanks. The next parameter has two, so
    // the comparison fails there and ends the loop.
    for (size_t at = next + 1; at < r.out.size() && r.out.compare(at, 6, "      ") == 0;) {
      const size_t end = r.out.find('\n', at);
      if (end == std::string::npos) break;
      const std::string text = r.out.substr(at + 6, end - at - 6);
      // rfind with position 0 tests for a prefix. The pieces of a wrapped note are joined with one
      // blank, so a phrase broken over two lines can be found as one.
      if (text.rfind("keywords: ", 0) != 0) note += (note.empty() ? "" : " ") + text;
      at = end + 1;
    }
    // An empty expectation demands that there be no note at all; otherwise the expected words need
    // only occur in it.
    if (*c.note == '\0') {
      EXPECT_EQ("", note);
    } else {
      EXPECT_TRUE(Has(note, c.note)) << note;
    }
  }
  // The generated fields: the first the longitude, the second the latitude.
  const ox::test::ProgramResult& r = helps.at("ConvertCoordinatesInFile");
  // Here the layout is compared literally, including the place where the note wraps to its second
  // line.
  EXPECT_TRUE(
      Has(r.out,
          "  in_gen_field_2  \"Second Generated Field\"  input  required  String  default: -\n"
          "      may be left out unless in_output_coordinate_format is DD_BINARY, DD2 or DMS2: disabled for the\n"
          "      one-field notations; it holds the latitude\n"))
      << r.out;
}

}  // namespace
