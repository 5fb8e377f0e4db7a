// oxelement writes a geodesic element as a host saves one; oxmap draws it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <set>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

class GeoElementHosts : public GeoElementTest {
 protected:
  static void SetUpTestSuite() {
    GeoElementTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  }
  void SetUp() override {
    m_dir = ::testing::TempDir() + "oxelement_" + std::to_string(getpid());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  static ox::test::ProgramResult Run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), ox::test::BinDir() + "/" + program);
    return ox::test::RunProgram(args);
  }
  std::string m_dir;
};

TEST_F(GeoElementHosts, OxmapDrawsTheSavedElementsOfOxelement) {
  const std::string ellipse = m_dir + "/ellipse.element", polygon = m_dir + "/polygon.element";
  auto r = Run("oxelement", {"ellipse", "--srs", "3857", "--rgb", "230", "120", "40", "-o", ellipse, "21.31", "-157.86",
                             "300000", "150000", "30"});
  ASSERT_EQ(0, r.status) << r.err;
  r = Run("oxelement", {"polygon", "-o", polygon, "-13.83", "-171.75", "21.31", "-157.86", "-10", "-150"});
  ASSERT_EQ(0, r.status) << r.err;

  // The file is the element's class identifier and stream, read back whole.
  std::ifstream in(ellipse, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CComPtr<IElement> loaded;
  ASSERT_EQ(S_OK, OleLoadFromStream(StreamOf(bytes), IID_IElement, reinterpret_cast<void**>(&loaded)));
  CComPtr<IGeometry> geodesic;
  ASSERT_EQ(S_OK, loaded->get_Geometry(&geodesic));
  double axis = 0;
  ASSERT_EQ(S_OK, CComQIPtr<IGeoEllipse>(geodesic)->get_AxisX(&axis));
  EXPECT_EQ(300000, axis);
  // Latitude comes first on the command line, longitude is the point's X.
  CComPtr<IPoint> origin;
  ASSERT_EQ(S_OK, CComQIPtr<IGeoEllipse>(geodesic)->get_Origin(&origin));
  double x = 0, y = 0;
  ASSERT_EQ(S_OK, origin->QueryCoords(&x, &y));
  EXPECT_EQ(-157.86, x);
  EXPECT_EQ(21.31, y);

  const std::string records = m_dir + "/map.jsonl";
  r = Run("oxmap",
          {"--srs", "3857", "--record", records, "-o", m_dir + "/map.png", "--element", ellipse, "--element", polygon});
  ASSERT_EQ(0, r.status) << r.err;
  std::ifstream rec(records);
  std::string line;
  std::vector<int> drawn;
  while (std::getline(rec, line)) {
    if (carto_test::JsonField(line, "op") == "\"polygon\"")
      drawn.push_back(std::atoi(carto_test::JsonField(carto_test::JsonField(line, "geometry"), "points").c_str()));
  }
  ASSERT_EQ(2u, drawn.size());
  EXPECT_EQ(181, drawn[0]);  // the generated ellipse, closed
  EXPECT_GT(drawn[1], 4);    // the densified triangle

  // Bad input is refused as such.
  EXPECT_EQ(2, Run("oxelement", {"ellipse", "-o", ellipse, "1", "2", "3"}).status);
  EXPECT_EQ(2, Run("oxelement", {"polygon", "-o", polygon, "0", "0", "1", "1"}).status);
  EXPECT_EQ(2, Run("oxelement", {"polyline", "-o", polygon, "95", "0", "1", "1"}).status);
  EXPECT_EQ(2, Run("oxelement", {"circle", "-o", polygon}).status);
}

class GeoElementHostRefusals : public GeoElementHosts, public ::testing::WithParamInterface<const char*> {};

// What a user sees of a refused argument or a failing server: the host's name,
// the reason, the usage after a bad argument, and the exit status. Each host
// is a case of its own.
TEST_P(GeoElementHostRefusals, RefusalsAndFailuresAreToldWithTheirStatus) {
  const std::string host = GetParam();
  const std::string el = m_dir + "/x.element";
  const std::vector<std::string> triangle = {"0", "0", "1", "1", "2", "2"};
  auto with = [&](std::vector<std::string> head, bool shape = true) {
    if (shape) head.insert(head.end(), triangle.begin(), triangle.end());
    return head;
  };
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string firstLine;  // the whole first line of stderr, or its start when it ends in "..."
    bool usage;             // the usage follows
  };
  const std::vector<Case> cases = {
      {"a coordinate that is no number",
       "oxelement",
       {"polygon", "-o", el, "0", "x", "1", "1", "2", "2"},
       2,
       "oxelement: not a number for a coordinate: x",
       true},
      {"a longitude given first",
       "oxelement",
       {"polygon", "-o", el, "170", "-10", "-170", "-10", "-170", "10"},
       2,
       "oxelement: the latitude of a vertex lies outside -90 to 90 (latitude comes first)",
       true},
      {"an origin's longitude out of range",
       "oxelement",
       {"ellipse", "-o", el, "10", "190", "1000", "1000", "0"},
       2,
       "oxelement: the longitude of the origin lies outside -180 to 180",
       true},
      {"an infinite code", "oxelement", with({"polygon", "--srs", "inf", "-o", el}), 2,
       "oxelement: not a number for --srs: inf", true},
      {"a code out of range", "oxelement", with({"polygon", "--srs", "1e999", "-o", el}), 2,
       "oxelement: not a number for --srs: 1e999", true},
      {"a colour that is not a number", "oxelement", with({"polygon", "--rgb", "1", "2", "nan", "-o", el}), 2,
       "oxelement: not a number for --rgb: nan", true},
      {"a system the server does not know", "oxelement", with({"polygon", "--srs", "999999", "-o", el}), 1,
       "oxelement: creating the spatial reference 999999 failed (0x80070057)...", false},
      {"a file that cannot be written", "oxelement", with({"polygon", "-o", m_dir + "/no/x.element"}), 1,
       "oxelement: cannot write " + m_dir + "/no/x.element: No such file or directory", false},
      {"a size that is no number",
       "oxmap",
       {"--size", "10", "abc", "-o", m_dir + "/x.png", "a.shp"},
       2,
       "oxmap: not a number for --size: abc",
       true},
      {"an extent out of range",
       "oxmap",
       {"--extent", "0", "0", "1e999", "1", "-o", m_dir + "/x.png", "a.shp"},
       2,
       "oxmap: not a number for --extent: 1e999",
       true},
      {"an infinite extent",
       "oxmap",
       {"--extent", "0", "0", "inf", "1", "-o", m_dir + "/x.png", "a.shp"},
       2,
       "oxmap: not a number for --extent: inf",
       true},
      {"a hexadecimal extent",
       "oxmap",
       {"--extent", "0x0", "0", "1", "1", "-o", m_dir + "/x.png", "a.shp"},
       2,
       "oxmap: not a number for --extent: 0x0",
       true},
      // An infinite scale is a number, and then no denominator.
      {"an infinite scale",
       "oxmap",
       {"--scale", "inf", "-o", m_dir + "/x.png", "a.shp"},
       2,
       "oxmap: the scale must be a positive denominator",
       true},
      {"data that is not there",
       "oxmap",
       {"--save-layer", m_dir + "/a.lyr", m_dir + "/none.shp"},
       1,
       "oxmap: opening " + m_dir + "/none.shp (no such data) failed (0x80004005): ...",
       false},
  };
  size_t run = 0;
  for (const Case& c : cases) {
    if (c.program != host) continue;
    ++run;
    SCOPED_TRACE(c.what);
    const auto r = Run(c.program, c.args);
    EXPECT_EQ(c.status, r.status);
    const std::string first = r.err.substr(0, r.err.find('\n'));
    const bool prefix = c.firstLine.size() > 3 && c.firstLine.compare(c.firstLine.size() - 3, 3, "...") == 0;
    if (prefix) {
      const std::string head = c.firstLine.substr(0, c.firstLine.size() - 3);
      EXPECT_EQ(head, first.substr(0, head.size())) << r.err;
    } else {
      EXPECT_EQ(c.firstLine, first) << r.err;
    }
    const size_t usage = r.err.find("\nusage: " + c.program + " ");
    EXPECT_EQ(c.usage, usage != std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_LT(0u, run);
  if (host != "oxmap") return;
  // A server's own description follows its code on the same line.
  const auto r = Run("oxmap", {"--save-layer", m_dir + "/a.lyr", m_dir + "/none.shp"});
  const std::string first = r.err.substr(0, r.err.find('\n')), code = "failed (0x80004005): ";
  const size_t at = first.find(code);
  ASSERT_NE(std::string::npos, at) << r.err;
  EXPECT_GT(first.size(), at + code.size()) << r.err;
  EXPECT_FALSE(std::filesystem::exists(m_dir + "/a.lyr"));
}

INSTANTIATE_TEST_SUITE_P(Hosts, GeoElementHostRefusals, ::testing::Values("oxelement", "oxmap"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

class GeoElementHostOutputs : public GeoElementHosts, public ::testing::WithParamInterface<const char*> {};

// Every file a host writes is written whole or not at all: a write that fails
// leaves the path as it was (a file's old bytes, a device node, nothing) and
// no temporary beside it, and the host exits 1; a write that succeeds
// replaces the file, keeping its permissions and a link to it. Each output is
// a case of its own, with only the input it reads.
TEST_P(GeoElementHostOutputs, OutputsAreWrittenWholeOrLeftAsTheyWere) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  const std::string element = m_dir + "/in.element", roads = m_dir + "/roads.shp";
  struct Output {
    const char* what;
    const char* reads;  // "element", "roads" or nothing
    std::function<std::vector<std::string>(const std::string&)> run;
  };
  const std::string png = m_dir + "/map.png";
  const Output outputs[] = {
      {"OxelementsElement", "",
       [](const std::string& out) {
         return std::vector<std::string>{"oxelement", "polyline", "-o", out, "1", "2", "3", "4"};
       }},
      {"OxmapsImage", "element",
       [&](const std::string& out) {
         return std::vector<std::string>{"oxmap", "-o", out, "--element", element};
       }},
      {"OxmapsRecords", "element",
       [&](const std::string& out) {
         return std::vector<std::string>{"oxmap", "--record", out, "-o", png, "--element", element};
       }},
      {"OxmapsLayerFile", "roads",
       [&](const std::string& out) {
         return std::vector<std::string>{"oxmap", "--save-layer", out, roads};
       }},
  };
  const auto found = std::find_if(std::begin(outputs), std::end(outputs),
                                  [](const Output& o) { return o.what == std::string(GetParam()); });
  ASSERT_NE(std::end(outputs), found);
  const Output& o = *found;
  if (o.reads == std::string("element")) {
    ASSERT_EQ(0, Run("oxelement", {"polygon", "-o", element, "10", "10", "10", "12", "12", "11"}).status);
  }
  if (o.reads == std::string("roads")) {
    {
      std::ofstream json(m_dir + "/roads.geojson");
      json << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},)"
           << R"("geometry":{"type":"LineString","coordinates":[[10,10],[12,12]]}}]})";
    }
    ASSERT_EQ(0, ox::test::RunProgram({"ogr2ogr", roads, m_dir + "/roads.geojson"}).status);
  }
  const std::string out = m_dir + "/out/target";
  {
    SCOPED_TRACE(o.what);
    std::filesystem::remove_all(m_dir + "/out");
    std::filesystem::create_directories(m_dir + "/out");
    std::vector<std::string> args = o.run(out);
    args[0] = ox::test::BinDir() + "/" + args[0];

    // A folder that is not there: nothing made.
    std::vector<std::string> missing = o.run(m_dir + "/none/target");
    missing[0] = ox::test::BinDir() + "/" + missing[0];
    EXPECT_EQ(1, ox::test::RunProgram(missing).status);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/none"));

    // A file that cannot grow: its old bytes stay.
    { std::ofstream(out) << "keep me"; }
    const std::set<std::string> before = Listing(m_dir + "/out");
    std::vector<std::string> limited = {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\""};
    limited.insert(limited.end(), args.begin(), args.end());
    auto r = ox::test::RunProgram(limited);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_EQ("keep me", Contents(out));
    EXPECT_EQ(before, Listing(m_dir + "/out"));

    // Success replaces the file, keeping its permissions and a link to it.
    ::chmod(out.c_str(), 0640);
    const std::string link = m_dir + "/out/link";
    std::filesystem::create_symlink(out, link);
    std::vector<std::string> viaLink = o.run(link);
    viaLink[0] = ox::test::BinDir() + "/" + viaLink[0];
    r = ox::test::RunProgram(viaLink);
    ASSERT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_NE("keep me", Contents(out));
    EXPECT_LT(0u, Contents(out).size());
    struct stat st {};
    ASSERT_EQ(0, ::stat(out.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ((std::set<std::string>{"link", "target"}), Listing(m_dir + "/out"));

    // A named pipe that no program reads: refused at once, and it stays a pipe.
    std::filesystem::remove(out);
    ASSERT_EQ(0, ::mkfifo(out.c_str(), 0600));
    std::vector<std::string> bounded = {"timeout", "20"};
    bounded.insert(bounded.end(), args.begin(), args.end());
    r = ox::test::RunProgram(bounded);
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos, r.err.find(out + ": no program reads that pipe")) << r.err;
    struct stat fifo {};
    ASSERT_EQ(0, ::lstat(out.c_str(), &fifo));
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));

    // A device that refuses the bytes (made here with the numbers of the
    // system's full device; only root may make one): it stays a device.
    std::filesystem::remove(out);
    if (::mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0) {
      r = ox::test::RunProgram(args);
      EXPECT_EQ(1, r.status) << r.err;
      struct stat dev {};
      ASSERT_EQ(0, ::lstat(out.c_str(), &dev));
      EXPECT_TRUE(S_ISCHR(dev.st_mode));
      EXPECT_EQ((std::set<std::string>{"link", "target"}), Listing(m_dir + "/out"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, GeoElementHostOutputs,
                         ::testing::Values("OxelementsElement", "OxmapsImage", "OxmapsRecords", "OxmapsLayerFile"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

// oxmap reads a layer or element file only when it is a regular file of a
// bounded size: a folder, a named pipe, a link to a device that never ends and
// a file too large are refused at once, naming the file (a pipe or the device
// would otherwise hold the run for ever, a folder abort it).
TEST_F(GeoElementHosts, LayerAndElementFilesThatAreNoFilesAreRefusedByName) {
  std::filesystem::create_directories(m_dir + "/folder.lyr");
  ASSERT_EQ(0, ::mkfifo((m_dir + "/pipe.lyr").c_str(), 0600));
  std::filesystem::create_symlink("/dev/zero", m_dir + "/zero.lyr");
  // Past the bound, made sparse here rather than written.
  {
    std::ofstream(m_dir + "/huge.lyr");
    std::filesystem::resize_file(m_dir + "/huge.lyr", (64u << 20) + 1);
  }
  const std::pair<const char*, const char*> files[] = {
      {"folder.lyr", "it is a folder"},
      {"pipe.lyr", "it is not a regular file (a pipe, a device or a socket)"},
      {"zero.lyr", "it is not a regular file (a pipe, a device or a socket)"},
      {"huge.lyr", "it holds more than 67108864 bytes"},
  };
  for (const auto& [name, why] : files) {
    const std::string path = m_dir + "/" + name;
    for (bool element : {false, true}) {
      SCOPED_TRACE(std::string(name) + (element ? " as an element" : " as a layer"));
      std::vector<std::string> args = {"timeout", "20", ox::test::BinDir() + "/oxmap", "-o", m_dir + "/map.png"};
      if (element) args.push_back("--element");
      args.push_back(path);
      const auto r = ox::test::RunProgram(args);
      EXPECT_EQ(2, r.status) << r.err;
      EXPECT_EQ("oxmap: cannot read " + path + ": " + why, r.err.substr(0, r.err.find('\n'))) << r.err;
      EXPECT_FALSE(std::filesystem::exists(m_dir + "/map.png"));
    }
  }
}

// A PNG read once, for many of its pixels.
class Png {
 public:
  explicit Png(const std::string& path) : m_surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(m_surface); }
  Png(const Png&) = delete;
  Png& operator=(const Png&) = delete;
  // 0xRRGGBB of a pixel; all ones where the image could not be read or has no such pixel.
  uint32_t At(int x, int y) const {
    cairo_surface_t* s = m_surface;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS || x < 0 || y < 0 || x >= cairo_image_surface_get_width(s) ||
        y >= cairo_image_surface_get_height(s))
      return 0xFFFFFFFFu;
    const unsigned char* row = cairo_image_surface_get_data(s) + size_t(y) * size_t(cairo_image_surface_get_stride(s));
    uint32_t px = 0;
    std::memcpy(&px, row + size_t(x) * 4, 4);
    return px & 0xFFFFFF;
  }

 private:
  cairo_surface_t* m_surface;
};

// The drawn polygons' records of a records file.
std::vector<std::string> PolygonRecords(const std::string& records) {
  std::ifstream in(records);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);)
    if (carto_test::JsonField(line, "op") == "\"polygon\"") out.push_back(line);
  return out;
}

// A map system that shows the whole world draws a shape as that system shows
// it: a geodesic polygon across the antimeridian in Web Mercator stays
// around the antimeridian (on both edges of the world, nothing between), an
// ellipse around the pole is cut at the system's valid latitudes, and in a
// polar view it has no line out to the pole. Each shape is a case of its own.
class GeoElementHostWorlds : public GeoElementHosts, public ::testing::WithParamInterface<const char*> {};

TEST_P(GeoElementHostWorlds, ShapesAreDrawnAsTheMapSystemShowsTheWorld) {
  const uint32_t orange = (230u << 16) | (120u << 8) | 40u;
  const double half = 20037508.342789244;
  const std::string png = m_dir + "/map.png", records = m_dir + "/map.jsonl";
  const std::string shape = GetParam();
  ASSERT_EQ(1u, (std::set<std::string>{"AcrossTheAntimeridian", "AroundThePoleMostlyPastTheValidLatitudes",
                                       "AroundThePoleWithItsRimInsideTheValidLatitudes", "AroundThePoleInAPolarView"}
                     .count(shape)));
  if (shape == "AcrossTheAntimeridian") {
    const std::string polygon = m_dir + "/antimeridian.element";
    ASSERT_EQ(0, Run("oxelement", {"polygon", "--srs", "3857", "--rgb", "230", "120", "40", "-o", polygon, "-10", "170",
                                   "-10", "-170", "10", "-170", "10", "170"})
                     .status);
    auto r = Run("oxmap", {"--srs", "3857", "--extent", std::to_string(-half), "-3000000", std::to_string(half),
                           "3000000", "--size", "800", "120", "--record", records, "-o", png, "--element", polygon});
    ASSERT_EQ(0, r.status) << r.err;
    auto drawn = PolygonRecords(records);
    ASSERT_EQ(1u, drawn.size());
    EXPECT_EQ("2", carto_test::JsonField(carto_test::JsonField(drawn[0], "geometry"), "parts")) << drawn[0];
    // Longitude 0 stays empty; 175 east and west are filled.
    const Png image(png);
    EXPECT_NE(orange, image.At(400, 60));
    EXPECT_EQ(orange, image.At(int(800 * (175.0 + 180) / 360), 60));
    EXPECT_EQ(orange, image.At(int(800 * (-175.0 + 180) / 360), 60));
  }

  // Ellipses around the north pole: the first runs mostly north of the
  // system's valid latitudes (85.06 degrees), the second's rim lies south of
  // them all round, so its cap runs the world's whole width up to them.
  struct Cap {
    const char* name;
    const char* lon;
    const char* lat;
    const char* axis;
    bool wholeWidth;
  };
  for (const Cap& c : {Cap{"MostlyPastTheValidLatitudes", "30", "88", "500000", false},
                       Cap{"WithItsRimInsideTheValidLatitudes", "0", "89", "800000", true}}) {
    if (shape != std::string("AroundThePole") + c.name) continue;
    SCOPED_TRACE(c.axis);
    const std::string ellipse = m_dir + "/pole.element";
    const double top = 20048966.10;  // y of 85.06 degrees
    ASSERT_EQ(0, Run("oxelement", {"ellipse", "--srs", "3857", "--rgb", "230", "120", "40", "-o", ellipse, c.lat, c.lon,
                                   c.axis, c.wholeWidth ? c.axis : "300000", "20"})
                     .status);
    auto r = Run("oxmap", {"--srs", "3857", "--record", records, "-o", png, "--element", ellipse});
    ASSERT_EQ(0, r.status) << r.err;
    auto drawn = PolygonRecords(records);
    ASSERT_EQ(1u, drawn.size());
    const std::string box = carto_test::JsonField(carto_test::JsonField(drawn[0], "geometry"), "envelope");
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_EQ(4, std::sscanf(box.c_str(), "[%lf,%lf,%lf,%lf]", &x0, &y0, &x1, &y1)) << box;
    EXPECT_NEAR(top, y1, 1) << "the cap ends at the system's valid latitudes";
    EXPECT_GE(x0, -half * (1 + 1e-9));
    EXPECT_LE(x1, half * (1 + 1e-9));
    if (c.wholeWidth) {
      EXPECT_NEAR(-half, x0, 1);
      EXPECT_NEAR(half, x1, 1);
    }
  }

  // In the polar view the pole lies inside: every pixel around it is filled.
  if (shape == "AroundThePoleInAPolarView") {
    const std::string ellipse = m_dir + "/pole.element";
    ASSERT_EQ(0, Run("oxelement", {"ellipse", "--srs", "3413", "--rgb", "230", "120", "40", "-o", ellipse, "88", "30",
                                   "500000", "300000", "20"})
                     .status);
    auto r = Run("oxmap", {"--srs", "3413", "--extent", "-1000000", "-1000000", "1000000", "1000000", "--size", "400",
                           "400", "-o", png, "--element", ellipse});
    ASSERT_EQ(0, r.status) << r.err;
    const Png image(png);
    int off = 0;
    for (int step = 0; step < 720; ++step) {
      const double a = step * M_PI / 360;
      const int x = int(std::lround(200 + 8 * std::cos(a))), y = int(std::lround(200 + 8 * std::sin(a)));
      if (image.At(x, y) != orange) ++off;
    }
    EXPECT_EQ(0, off) << "pixels around the pole not in the fill colour";
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, GeoElementHostWorlds,
                         ::testing::Values("AcrossTheAntimeridian", "AroundThePoleMostlyPastTheValidLatitudes",
                                           "AroundThePoleWithItsRimInsideTheValidLatitudes",
                                           "AroundThePoleInAPolarView"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

}  // namespace
