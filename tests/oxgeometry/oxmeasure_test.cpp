// The oxmeasure host, run as a user would, against GeographicLib.
#include "test_helpers.h"

#include <oxtest.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/Rhumb.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace oxgeom_test;

namespace {

struct ProgramRun {
  int status = -1;
  std::string out, err;
  std::map<std::string, std::string> values;  // "name value" lines
};

ProgramRun Oxmeasure(const std::string& args, const std::vector<ox::test::EnvSetting>& env = {},
                     const std::string& input = {}) {
  RegisterGeometryLibrary();
  const std::wstring wide = LibraryPath("oxmeasure");
  std::vector<std::string> argv = {std::string(wide.begin(), wide.end())};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);
  const ox::test::ProgramResult result = ox::test::RunProgram(argv, input, env);
  ProgramRun run;
  run.status = result.status;
  run.out = result.out;
  run.err = result.err;
  std::istringstream lines(run.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t space = line.find(' ');
    if (space != std::string::npos) run.values[line.substr(0, space)] = line.substr(space + 1);
  }
  return run;
}

double Value(const ProgramRun& run, const char* name) {
  auto it = run.values.find(name);
  EXPECT_NE(it, run.values.end()) << name << " missing from:\n" << run.out;
  return it == run.values.end() ? std::nan("") : std::stod(it->second);
}

}  // namespace

TEST(Oxmeasure, MeasuresBetweenTwoPoints) {
  RegisterServers();
  const ProgramRun run = Oxmeasure("51.5074 -0.1278 40.7128 -74.0060");
  ASSERT_EQ(run.status, 0) << run.err;
  double s12 = 0, azi1 = 0, azi2 = 0;
  GeographicLib::Geodesic::WGS84().Inverse(51.5074, -0.1278, 40.7128, -74.0060, s12, azi1, azi2);
  EXPECT_NEAR(Value(run, "distance"), s12, 1e-6);
  EXPECT_NEAR(AngleDiff(Value(run, "azimuth"), azi1), 0.0, 1e-9);
  EXPECT_NEAR(AngleDiff(Value(run, "reverse_azimuth"), azi2 + 180.0), 0.0, 1e-9);
  // Values are written with nine decimals.
  EXPECT_EQ(run.values.at("distance").size() - run.values.at("distance").find('.'), 10u);
}

TEST(Oxmeasure, SolvesTheDirectProblemAlongARhumbLine) {
  RegisterServers();
  const ProgramRun run = Oxmeasure("--line rhumb --direct 48.8566 2.3522 1000000 45");
  ASSERT_EQ(run.status, 0) << run.err;
  double lat2 = 0, lon2 = 0;
  GeographicLib::Rhumb(GeographicLib::Constants::WGS84_a(), GeographicLib::Constants::WGS84_f(), false)
      .Direct(48.8566, 2.3522, 45.0, 1000000.0, lat2, lon2);
  EXPECT_NEAR(Value(run, "latitude"), lat2, 1e-8);
  EXPECT_NEAR(Value(run, "longitude"), lon2, 1e-8);
}

TEST(Oxmeasure, LineAcrossTheAntimeridianIsAMultiLineString) {
  RegisterServers();
  const ProgramRun crossing = Oxmeasure("--points 7 -36.8485 174.7633 21.3069 -157.8583");
  ASSERT_EQ(crossing.status, 0) << crossing.err;
  EXPECT_NE(crossing.values.at("geojson").find("\"type\":\"MultiLineString\""), std::string::npos);
  EXPECT_NE(crossing.values.at("geojson").find("[180.000000000,"), std::string::npos);
  EXPECT_NE(crossing.values.at("geojson").find("[-180.000000000,"), std::string::npos);

  const ProgramRun plain = Oxmeasure("--line greatcircle --points 4 10 10 20 20");
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string& json = plain.values.at("geojson");
  EXPECT_EQ(json.rfind("{\"type\":\"LineString\",\"coordinates\":[[10.000000000,10.000000000],", 0), 0u) << json;
}

TEST(Oxmeasure, BadInputIsRefusedWithStatusTwo) {
  const char* cases[] = {
      "10 20 30",                  // one short
      "ten 20 30 40",              // not a number
      "10 20 30 40x",              // trailing junk
      "91 0 0 0",                  // latitude beyond 90
      "0 0 -90.5 0",               // and beyond -90
      "--line loxodrome 0 0 1 1",  // unknown line kind
      "--line",                    // kind missing
      "--points 1 0 0 1 1",        // too few points
      "--direct 0 0 -5 10",        // negative distance
      "--bogus 0 0 1 1",           // unknown option
      "nan 0 1 1",                 // not finite
      "0x10 0 1 1",                // not decimal
      "10 20 -0X1p3 40",           // nor a hexadecimal fraction
      "--direct 0 0 1e20 10",      // absurd distance
      "--points 1000000 --direct -84.56 231.79 1e20 -290.46",
      "--points 5",  // a line needs its problem as arguments
  };
  for (const char* args : cases) {
    const ProgramRun run = Oxmeasure(args);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_TRUE(run.out.empty()) << args;
    EXPECT_EQ(run.err.rfind("oxmeasure: ", 0), 0u) << args << ": " << run.err;
    EXPECT_EQ(run.err.back(), '\n') << args;
  }
}

// A rhumb line cannot run past the pole: that is the input's fault, and the
// message says why.
TEST(Oxmeasure, RhumbLinePastAPoleIsBadInput) {
  RegisterServers();
  const ProgramRun run = Oxmeasure("--line rhumb --direct 80 0 5000000 0");
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_NE(run.err.find("oxmeasure: a rhumb line from latitude 80.000000 at azimuth 0.000000 reaches a pole before "
                         "5000000.000000 m"),
            std::string::npos)
      << run.err;
}

// Longitudes outside +-180 name the same meridians as their folded values;
// the output is that of the folded input, finite and within +-180.
TEST(Oxmeasure, LongitudesFoldIntoTheirRange) {
  RegisterServers();
  struct Case {
    const char* args;
    const char* folded;
  };
  const Case cases[] = {
      {"--points 2 0 -190 10 170", "--points 2 0 170 10 170"},
      {"--points 3 0 -281 45 0", "--points 3 0 79 45 0"},
      {"--points 3 0 350 10 -170", "--points 3 0 -10 10 -170"},
      {"--points 3 0 1e308 10 20", "--points 3 0 -64 10 20"},
      {"--line rhumb --points 3 --direct 10 540 100000 45", "--line rhumb --points 3 --direct 10 -180 100000 45"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = Oxmeasure(c.args);
    const ProgramRun expected = Oxmeasure(c.folded);
    EXPECT_EQ(run.status, 0) << c.args << "\n" << run.err;
    EXPECT_EQ(expected.out, run.out) << c.args;
    EXPECT_EQ(std::string::npos, run.out.find("inf")) << c.args << "\n" << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("nan")) << c.args << "\n" << run.out;
  }
}

TEST(Oxmeasure, OutputThatCannotBeWrittenFails) {
  RegisterServers();
  RegisterGeometryLibrary();
  const std::wstring wide = LibraryPath("oxmeasure");
  const ox::test::ProgramResult run = ox::test::RunProgram(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", std::string(wide.begin(), wide.end()), "0", "0", "1", "1"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("oxmeasure: cannot write the output: No space left on device"), std::string::npos) << run.err;
}

TEST(Oxmeasure, ServerThatCannotBeCreatedGivesStatusOne) {
  const std::string empty = ::testing::TempDir() + "oxmeasure_empty_" + std::to_string(getpid()) + ".reg";
  std::ofstream(empty).close();
  const ProgramRun run = Oxmeasure("0 0 1 1", {{"OXRT_REGISTRY", empty}});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("creating MeasurementTool failed"), std::string::npos) << run.err;
  std::remove(empty.c_str());
}

// A tool that answers S_FALSE to the line kind has taken it for no kind and
// dropped its line: the host refuses to measure rather than measure along a
// line it did not ask for.
TEST(Oxmeasure, ToolThatDoesNotTakeTheLineKindIsAFailure) {
  namespace fs = std::filesystem;
  const std::string bin = ox::test::BinDir();
  const std::string registry = ::testing::TempDir() + "oxmeasure_stub_" + std::to_string(getpid()) + ".reg";
  const std::vector<ox::test::EnvSetting> env = {{"OXRT_REGISTRY", registry}};
  const ox::test::ProgramResult reg =
      ox::test::RunProgram({bin + "/oxreg", bin + "/veskGeometry.so", bin + "/stubs/OxStubGeometry.so"}, {}, env);
  ASSERT_EQ(0, reg.status) << reg.err;
  for (const char* args : {"0 0 1 1", "--line rhumb --direct 10 20 1000 45", "--line greatcircle"}) {
    SCOPED_TRACE(args);
    const ProgramRun run = Oxmeasure(args, env, "0 0 1 1\n");
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("oxmeasure: the MeasurementTool did not take the line kind ")) << run.err;
  }
  fs::remove(registry);
  fs::remove(registry + ".lock");
}

// A host in a folder of its own, as an installation holds it: with a
// registry beside it and no variable set it measures at once; with none, the
// class it misses is named with the way to register it.
TEST(Oxmeasure, UsesTheRegistryBesideItWhenNoneIsNamed) {
  namespace fs = std::filesystem;
  char dir[] = "/tmp/oxmeasure-home-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const fs::path folder = dir;
  const std::string bin = ox::test::BinDir();
  fs::copy_file(bin + "/oxmeasure", folder / "oxmeasure");
  fs::create_directory(folder / "home");
  const ox::test::ProgramResult reg =
      ox::test::RunProgram({bin + "/oxreg", bin + "/veskGeometry.so", bin + "/OXGeometry.so"}, {},
                           {{"OXRT_REGISTRY", (folder / "registry.reg").string()}});
  ASSERT_EQ(0, reg.status) << reg.err;

  const std::vector<ox::test::EnvSetting> noVariable = {{"OXRT_REGISTRY", std::nullopt},
                                                        {"HOME", (folder / "home").string()}};
  ox::test::ProgramResult run =
      ox::test::RunProgram({(folder / "oxmeasure").string(), "0", "0", "0", "1"}, {}, noVariable);
  EXPECT_EQ(0, run.status) << run.err;
  double s12, azi1, azi2;
  GeographicLib::Geodesic::WGS84().Inverse(0, 0, 0, 1, s12, azi1, azi2);
  const size_t at = run.out.find("distance ");
  ASSERT_NE(std::string::npos, at) << run.out;
  EXPECT_NEAR(s12, std::stod(run.out.substr(at + 9)), 1e-6);
  EXPECT_FALSE(fs::exists(folder / "home" / ".oxvara")) << "the user's own registry stays untouched";

  fs::remove(folder / "registry.reg");
  run = ox::test::RunProgram({(folder / "oxmeasure").string(), "0", "0", "0", "1"}, {}, noVariable);
  EXPECT_EQ(1, run.status);
  EXPECT_TRUE(run.out.empty()) << run.out;
  const std::string expected[] = {
      "creating MeasurementTool failed (0x80040154): the class MeasurementTool is not registered in " +
          (folder / "home" / ".oxvara" / "registry.reg").string(),
      "oxreg " + folder.string() + "/OXGeometry.so", "make demo"};
  for (const std::string& part : expected) EXPECT_NE(std::string::npos, run.err.find(part)) << part << "\n" << run.err;
  fs::remove_all(folder);
}

// Measuring on WGS 84 needs neither the projection library nor the topology
// library: the host starts without loading either (they and their own
// dependencies were most of its start-up).
TEST(Oxmeasure, MeasuresWithoutLoadingProjectionOrTopologyLibraries) {
  RegisterServers();
  const char* const cases[] = {
      "51.5074 -0.1278 40.7128 -74.0060",
      "--direct 10 20 100000 45",
      "--line greatcircle --points 5 10 20 -30 170",
      "--line rhumb --direct 10 20 100000 45",
  };
  for (const char* args : cases) {
    SCOPED_TRACE(args);
    const ProgramRun run = Oxmeasure(args, {{"LD_DEBUG", std::string("files")}});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(run.out.empty());
    EXPECT_NE(std::string::npos, run.err.find("veskGeometry.so")) << "LD_DEBUG names what is loaded";
    for (const char* library : {"libproj", "libgeos"}) EXPECT_EQ(std::string::npos, run.err.find(library)) << library;
  }
}

// Without coordinates, problems come one a line from standard input and give
// one line each; a bad line is told with its number, the others are solved,
// and the run ends with status 2.
TEST(Oxmeasure, SolvesOneProblemALineFromStandardInput) {
  RegisterServers();
  const GeographicLib::Geodesic& geod = GeographicLib::Geodesic::WGS84();
  struct Problem {
    double a, b, c, d;
  };
  std::vector<Problem> problems;
  unsigned seed = 12345;
  auto next = [&seed](double lo, double hi) {
    seed = seed * 1103515245u + 12345u;
    return lo + (hi - lo) * double((seed >> 8) & 0xFFFF) / 65535.0;
  };
  for (int i = 0; i < 200; ++i) problems.push_back({next(-90, 90), next(-180, 180), next(-90, 90), next(-180, 180)});
  for (bool direct : {false, true}) {
    std::ostringstream input;
    input.precision(17);
    const size_t badLine = 7, blankLine = 100;  // 1-based
    std::vector<const Problem*> asked;
    for (size_t i = 0; i < problems.size(); ++i) {
      if (i + 1 == badLine) input << "10 20 thirty 40\n";
      if (i + 1 == blankLine) input << "\n";
      const Problem& p = problems[i];
      if (direct)
        input << p.a << ' ' << p.b << ' ' << std::fabs(p.c) * 100000.0 << '\t' << p.d << '\n';
      else
        input << ' ' << p.a << ' ' << p.b << ' ' << p.c << ' ' << p.d << "\r\n";
    }
    const ProgramRun run = Oxmeasure(direct ? "--direct" : "", {}, input.str());
    EXPECT_EQ(run.status, 2) << run.err;
    const std::string expectedErr = "oxmeasure: line 7: " + std::string(direct ? "DISTANCE" : "LAT2") +
                                    " is not a finite decimal number: \"thirty\"\noxmeasure: line 101: " +
                                    (direct ? "--direct needs LAT LON DISTANCE AZIMUTH (see --help)\n"
                                            : "needs LAT1 LON1 LAT2 LON2 (see --help)\n");
    EXPECT_EQ(run.err, expectedErr);
    std::istringstream lines(run.out);
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    ASSERT_EQ(out.size(), problems.size() + 2);
    EXPECT_EQ(out[badLine - 1], "");
    EXPECT_EQ(out[blankLine], "");
    size_t k = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      if (i + 1 == badLine || i == blankLine) continue;
      const Problem& p = problems[k++];
      std::istringstream values(out[i]);
      if (direct) {
        double lat = 0, lon = 0, lat2 = 0, lon2 = 0;
        ASSERT_TRUE(values >> lat >> lon) << out[i];
        geod.Direct(p.a, p.b, p.d, std::fabs(p.c) * 100000.0, lat2, lon2);
        EXPECT_NEAR(lat, lat2, 1e-8) << out[i];
        EXPECT_NEAR(AngleDiff(lon, lon2), 0.0, 1e-8) << out[i];
      } else {
        double s = 0, azi = 0, rev = 0, s12 = 0, azi1 = 0, azi2 = 0;
        ASSERT_TRUE(values >> s >> azi >> rev) << out[i];
        geod.Inverse(p.a, p.b, p.c, p.d, s12, azi1, azi2);
        EXPECT_NEAR(s, s12, 1e-6) << out[i];
        // Nearly antipodal pairs have no single azimuth: the distance decides there.
        if (s12 < 19.9e6) {
          EXPECT_NEAR(AngleDiff(azi, azi1), 0.0, 1e-8) << out[i];
          EXPECT_NEAR(AngleDiff(rev, azi2 + 180.0), 0.0, 1e-8) << out[i];
        }
      }
    }
  }
  // Lines that are all good end with status 0; no input gives no output.
  ProgramRun good = Oxmeasure("--line rhumb", {}, "0 0 0 1\n");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NEAR(std::stod(good.out), 6378137.0 * M_PI / 180.0, 1e-6);  // one degree of the equator
  EXPECT_EQ(std::count(good.out.begin(), good.out.end(), '\n'), 1);
  // A byte-order mark before the first line is no part of its numbers.
  good = Oxmeasure("--line rhumb", {},
                   "\xEF\xBB\xBF"
                   "0 0 0 1\n0 0 0 1\n");
  EXPECT_EQ(good.status, 0) << good.err;
  std::istringstream twice(good.out);
  std::string first, second;
  ASSERT_TRUE(std::getline(twice, first) && std::getline(twice, second)) << good.out;
  EXPECT_EQ(first, second);
  good = Oxmeasure("", {}, "");
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "");
}

// A line of standard input is held only up to its bound: one longer is
// refused with its number (a generator streams it, twenty megabytes without a
// break), and the lines after it are measured.
TEST(Oxmeasure, ALineBeyondItsBoundIsRefusedAndTheNextMeasured) {
  RegisterServers();
  const std::wstring wide = LibraryPath("oxmeasure");
  const std::string program(wide.begin(), wide.end());
  const ox::test::ProgramResult run = ox::test::RunProgram(
      {"/bin/sh", "-c",
       "{ printf '0 0 0 1\\n'; yes '1 2' | head -c 20000000 | tr -d '\\n'; printf '\\n0 0 0 1\\n'; } | \"$0\"",
       program});
  EXPECT_EQ(2, run.status) << run.err;
  EXPECT_EQ("oxmeasure: line 2: the line is longer than 65536 bytes\n", run.err);
  std::istringstream lines(run.out);
  std::vector<std::string> out;
  for (std::string line; std::getline(lines, line);) out.push_back(line);
  ASSERT_EQ(3u, out.size()) << run.out;
  EXPECT_EQ(out[0], out[2]);
  EXPECT_EQ("", out[1]);
  EXPECT_NEAR(6378137.0 * M_PI / 180.0, std::stod(out[2]), 1e-6);  // one degree of the equator
}
