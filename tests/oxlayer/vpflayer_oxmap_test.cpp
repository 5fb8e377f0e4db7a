// End to end: a generated VPF database loaded by the core library into a
// catalog, drawn by OXVectorLayer through oxmap into a PNG read back with GDAL.
#include "vpflayer_test.h"

#include "oxtest.h"

#include <gdal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace vpflayer_test;
using ox::fixtures::TempDir;

namespace {

// 0xRRGGBB of a pixel of a PNG, as GDAL reads it.
uint32_t PngPixel(const std::string& path, int x, int y) {
  GDALAllRegister();
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return 0xFFFFFFFFu;
  uint32_t rgb = 0;
  for (int band = 1; band <= 3; ++band) {
    unsigned char value = 0;
    if (GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, x, y, 1, 1, &value, 1, 1, GDT_Byte, 0, 0) != CE_None)
      value = 0;
    rgb = (rgb << 8) | value;
  }
  GDALClose(ds);
  return rgb;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(VpfLayerOxmap, DrawsAVpfCatalogIntoAPng) {
  RegisterVpf();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));  // oxmap opens data through it
  TempDir dir{"vpfoxmap"};
  {
    auto catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()});
    ASSERT_TRUE(catalog != nullptr);
  }
  const std::string png = dir.path + "/map.png", rec = dir.path + "/map.jsonl";
  const auto run = ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--extent", "10.3", "20.55", "10.7", "20.95",
                                         "--size", "800", "800", "--srs", "4326", "--record", rec, "-o", png,
                                         "OXLayer.OXVectorLayer=" + dir.path + "/cat.gpkg/vpf"});
  ASSERT_EQ(0, run.status) << run.err;
  size_t roads = 0;
  for (const auto& line : Lines(rec))
    if (line.find("\"group\":\"Road Line [lib1]\"") != std::string::npos &&
        line.find("\"op\":\"polyline\"") != std::string::npos)
      ++roads;
  EXPECT_EQ(1u, roads);  // the main road; the side road lies north of the view
  // The main road passes the view's centre; a corner stays white.
  EXPECT_NE(0xFFFFFFu, PngPixel(png, 400, 400));
  EXPECT_EQ(0xFFFFFFu, PngPixel(png, 40, 760));
  // Any other renderer than GeoSym's is refused for a VPF layer.
  const auto bad =
      ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "-o", png, "--renderer", "veskCarto.SimpleRenderer",
                            "OXLayer.OXVectorLayer=" + dir.path + "/cat.gpkg/vpf"});
  EXPECT_EQ(2, bad.status);
}

// --footprints switches the libraries' and tiles' outlines of a VPF layer as
// it does a catalog layer's; the features are drawn either way.
TEST(VpfLayerOxmap, FootprintsCanBeSwitchedOff) {
  RegisterVpf();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  TempDir dir{"vpfoxmapfootprints"};
  {
    auto catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()});
    ASSERT_TRUE(catalog != nullptr);
  }
  const std::string png = dir.path + "/map.png", rec = dir.path + "/map.jsonl";
  struct Case {
    const char* mode;  // empty: not given
    bool outlined;
  };
  for (const Case& c : {Case{"", true}, Case{"all", true}, Case{"none", false}}) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> args = {ox::test::BinDir() + "/oxmap",
                                     "--extent",
                                     "10.3",
                                     "20.55",
                                     "10.7",
                                     "20.95",
                                     "--srs",
                                     "4326",
                                     "--record",
                                     rec,
                                     "-o",
                                     png};
    if (*c.mode) args.insert(args.end(), {"--footprints", c.mode});
    args.push_back("OXLayer.OXVectorLayer=" + dir.path + "/cat.gpkg/vpf");
    const auto run = ox::test::RunProgram(args);
    ASSERT_EQ(0, run.status) << run.err;
    size_t outlines = 0, roads = 0;
    for (const auto& line : Lines(rec)) {
      const bool drawn = line.find("\"op\":\"setSymbol\"") == std::string::npos;
      outlines += drawn && line.find("\"group\":\"Footprints\"") != std::string::npos;
      roads += drawn && line.find("\"group\":\"Road Line [lib1]\"") != std::string::npos;
    }
    EXPECT_EQ(c.outlined, outlines > 0) << outlines;
    EXPECT_GT(roads, 0u);
  }
}

// Data the layer cannot read is named by oxmap: a library the check refuses
// (its damaged table), a data folder that is gone; with nothing left to draw
// the run fails.
TEST(VpfLayerOxmap, DataThatCannotBeReadIsNamed) {
  RegisterVpf();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  TempDir dir{"vpfoxmapbad"};
  ox::fixtures::VpfDatabase db = RoadsDatabase();
  db.libraries[0].coverages[1].classes[1].features = {
      {"BH080", "Lake", {{10.2, 20.2}, {10.4, 20.2}, {10.4, 20.4}, {10.2, 20.4}}}};
  {
    auto catalog = LoadVpfCatalog(dir.path, {db});
    ASSERT_TRUE(catalog != nullptr);
  }
  const std::string fac = dir.path + "/data/vmaplv1/lib1/hydro/fac";
  ASSERT_TRUE(std::filesystem::exists(fac));
  std::filesystem::resize_file(fac, std::filesystem::file_size(fac) - 2);
  auto draw = [&] {
    return ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--extent", "10", "20", "13", "21.5", "--srs", "4326",
                                 "-o", dir.path + "/map.png", "OXLayer.OXVectorLayer=" + dir.path + "/cat.gpkg/vpf"});
  };
  auto run = draw();
  EXPECT_EQ(0, run.status) << run.err;  // the other library is drawn
  EXPECT_NE(std::string::npos, run.err.find("warning: ")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find(fac + "' is damaged")) << run.err;

  std::filesystem::rename(dir.path + "/data", dir.path + "/moved");
  run = draw();
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("the data folder '" + dir.path + "/data/vmaplv1/' cannot be opened"))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("nothing of " + dir.path + "/cat.gpkg/vpf could be drawn")) << run.err;
}

// An index beside a table that is no file (a folder would abort OGDI, a pipe
// hold it for ever) refuses its library: oxmap draws the other library and
// warns naming the index.
TEST(VpfLayerOxmap, AnIndexThatIsNoFileRefusesItsLibrary) {
  RegisterVpf();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a folder");
    TempDir dir{"vpfindex"};
    {
      auto catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()});
      ASSERT_TRUE(catalog != nullptr);
    }
    const std::string index = dir.path + "/data/vmaplv1/lib1/trans/edx";
    ASSERT_TRUE(std::filesystem::exists(index));
    std::filesystem::remove(index);
    if (pipe)
      ASSERT_EQ(0, ::mkfifo(index.c_str(), 0600));
    else
      std::filesystem::create_directory(index);
    const std::string why =
        pipe ? "it is not a regular file (a pipe, a device or a socket)" : std::string("it is a folder");
    auto run = ox::test::RunProgram({"timeout", "60", ox::test::BinDir() + "/oxmap", "--extent", "10", "20", "13",
                                     "21.5", "--srs", "4326", "-o", dir.path + "/map.png",
                                     "OXLayer.OXVectorLayer=" + dir.path + "/cat.gpkg/vpf"});
    EXPECT_EQ(0, run.status) << run.err;  // the other library is drawn
    EXPECT_NE(std::string::npos, run.err.find("warning: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("has an index '" + index + "' that cannot be read: " + why)) << run.err;
  }
}
