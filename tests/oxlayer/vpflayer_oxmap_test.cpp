// End to end: a generated VPF database loaded by the core library into a
// catalog, drawn by OXVectorLayer through oxmap into a PNG read back with GDAL.
#include "vpflayer_test.h"

#include "oxtest.h"

#include <gdal.h>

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
