// oxmap: drawing shapefile layers into a PNG from the command line.
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "carto_test.h"

using namespace carto_test;

namespace {

class OxmapTest : public CartoTest {
 protected:
  static void SetUpTestSuite() {
    CartoTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }
  void SetUp() override {
    m_dir = ::testing::TempDir() + "oxmap_" + std::to_string(getpid());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Exit status of oxmap with the arguments (stderr kept in err.txt).
  int Run(const std::string& args) {
    std::string cmd = ox::test::BinDir() + "/oxmap " + args + " >" + m_dir + "/out.txt 2>" + m_dir + "/err.txt";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  std::string m_dir;
};

TEST_F(OxmapTest, DrawsAShapefileIntoAPngAndWritesTheRecords) {
  std::wstring wdir(m_dir.begin(), m_dir.end());
  auto ws = NewWorkspace(CLSID_ShapefileWorkspaceFactory, wdir, L"shapes");
  ASSERT_TRUE(ws);
  auto fc = MakeSquares(ws, L"squares", {{L"a", 1}, {L"b", 2}});
  ASSERT_TRUE(fc);
  fc.Release();
  ws.Release();
  std::string png = m_dir + "/map.png", rec = m_dir + "/map.jsonl";
  ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " " + m_dir + "/shapes/squares.shp"));
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(s));
  EXPECT_EQ(330, cairo_image_surface_get_width(s));
  auto px = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v = 0;
    std::memcpy(&v, row + x * 4, 4);
    return v & 0xFFFFFF;
  };
  // The extent is the squares' with a 5 % margin: 10 pixels a metre.
  EXPECT_EQ(0x808080u, px(65, 55));   // inside the first square: the default grey fill
  EXPECT_EQ(0xFFFFFFu, px(165, 55));  // the gap between the squares
  cairo_surface_destroy(s);
  std::ifstream in(rec);
  std::string line;
  int polygons = 0;
  while (std::getline(in, line)) {
    if (JsonField(line, "op") == "\"polygon\"") {
      ++polygons;
      EXPECT_EQ("\"squares\"", JsonField(line, "group"));
    }
  }
  EXPECT_EQ(2, polygons);
}

TEST_F(OxmapTest, BadArgumentsAndMissingDataGiveTheirStatus) {
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"", 2},
      {"-o " + m_dir + "/x.png", 2},
      {"--size 0 10 -o x.png a.shp", 2},
      {"--extent 1 1 0 0 -o x.png a.shp", 2},
      {"--bogus -o x.png a.shp", 2},
      {"-o x.png " + m_dir + "/notes.txt", 2},
      {"-o " + m_dir + "/x.png " + m_dir + "/missing/none.shp", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, Run(c.args)) << c.args;
}

}  // namespace
