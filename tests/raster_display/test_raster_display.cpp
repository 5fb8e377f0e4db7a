// Raster display through the recording display: raster layers and raster
// catalog layers drawing DTED cells and NITF frames written with GDAL, the
// stretched colour-ramp renderer's colours at sampled pixels, nearest and
// bilinear resampling, warping into another system, mosaics saved and read
// back, and the azimuthal equidistant system. Values are checked against
// gdallocationinfo and gdalinfo, projections against cs2cs.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/carto.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace {

// Elevations: -20 at the north-west post, rising one metre a row southwards
// and two a column eastwards.
int16_t Slope(int r, int c) { return int16_t(-20 + r + 2 * c); }

std::vector<std::string> RasterRecords(IDisplay* d) {
  CComQIPtr<IDisplayRecorder> rec(d);
  LONG n = 0;
  rec->get_RecordCount(&n);
  std::vector<std::string> out;
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    rec->get_Record(i, &line);
    std::string s = Narrow(line);
    if (s.find("\"op\":\"raster\"") != std::string::npos) out.push_back(s);
  }
  return out;
}

std::string Field(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\":(\"[^\"]*\"|\\[[^\\]]*\\]|[-0-9.eE+]+|true|false|null)");
  return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::regex num(R"(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), num); it != std::sregex_iterator(); ++it)
    out.push_back(std::stod(it->str()));
  return out;
}

struct Sample {
  LONG x, y;
  double value;
  std::vector<double> rgb;
};

std::vector<Sample> Samples(const std::string& record) {
  std::vector<Sample> out;
  std::regex re(R"(\{"x":([0-9]+),"y":([0-9]+),"value":([-0-9.eE+]+),"rgb":\[([0-9,]+)\]\})");
  for (auto it = std::sregex_iterator(record.begin(), record.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({LONG(std::stoi((*it)[1])), LONG(std::stoi((*it)[2])), std::stod((*it)[3]), Numbers((*it)[4])});
  return out;
}

LONG Rgb(int r, int g, int b) { return LONG(r | (g << 8) | (b << 16)); }

std::string RgbText(LONG v) {
  return "[" + std::to_string(v & 0xFF) + "," + std::to_string((v >> 8) & 0xFF) + "," +
         std::to_string((v >> 16) & 0xFF) + "]";
}

class RasterDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* s : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskCarto"})
      ASSERT_EQ(S_OK, ox::test::RegisterServer(s));
  }

  static CComPtr<ISpatialReference> System(LONG code) {
    CComPtr<ISpatialReferenceFactory> f;
    f.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> sr;
    EXPECT_EQ(S_OK, f->CreateSpatialReference(code, &sr));
    return sr;
  }

  static CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w, LONG h,
                                       ISpatialReference* sr) {
    CComPtr<IDisplayTransformation> t;
    EXPECT_EQ(S_OK, t.CoCreateInstance(CLSID_DisplayTransformation));
    t->PutDeviceFrame(w, h);
    t->putref_SpatialReference(sr);
    CComPtr<IEnvelope> e;
    e.CoCreateInstance(CLSID_Envelope);
    e->PutCoords(x0, y0, x1, y1);
    t->put_VisibleBounds(e);
    CComPtr<IDisplay> d;
    EXPECT_EQ(S_OK, d.CoCreateInstance(CLSID_Display));
    d->putref_DisplayTransformation(t);
    d->StartDrawing(0, 0);
    return d;
  }

  static CComPtr<IRasterDataset> OpenRaster(const std::string& path) {
    CComPtr<IWorkspaceFactory> f;
    f.CoCreateInstance(CLSID_RasterWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(Bstr(fs::path(path).parent_path().string()), nullptr, &ws)) << LastError();
    CComPtr<IRasterDataset> ds;
    if (ws) {
      EXPECT_EQ(S_OK, CComQIPtr<IRasterWorkspace>(ws)->OpenRasterDataset(Bstr(fs::path(path).filename().string()), &ds))
          << LastError();
    }
    return ds;
  }

  // An algorithmic ramp of n colours from the DTED ramp's first colour to white.
  static CComPtr<IColorRamp> TealToWhite(LONG n) {
    CComPtr<IAlgorithmicColorRamp> a;
    a.CoCreateInstance(CLSID_AlgorithmicColorRamp);
    CComPtr<IRgbColor> from, to;
    from.CoCreateInstance(CLSID_RgbColor);
    to.CoCreateInstance(CLSID_RgbColor);
    from->put_RGB(Rgb(118, 219, 211));
    to->put_RGB(Rgb(255, 255, 255));
    a->put_FromColor(from);
    a->put_ToColor(to);
    a->put_Algorithm(veskHSVAlgorithm);
    a->put_Size(n);
    VARIANT_BOOL ok = VARIANT_FALSE;
    a->CreateRamp(&ok);
    return CComPtr<IColorRamp>(CComQIPtr<IColorRamp>(a));
  }

  static LONG RampColor(IColorRamp* ramp, LONG i) {
    CComPtr<IColor> c;
    ramp->get_Color(i, &c);
    LONG v = -1;
    if (c) c->get_RGB(&v);
    return v;
  }

  // gdallocationinfo's value of band 1 at a point of the given system.
  static double GdalValue(const std::string& path, double x, double y, const char* srs = "EPSG:4326") {
    char cmd[1024];
    std::snprintf(cmd, sizeof cmd, "gdallocationinfo -valonly -l_srs %s '%s' %.12f %.12f 2>/dev/null", srs,
                  path.c_str(), x, y);
    std::string out = Shell(cmd);
    return out.empty() ? NAN : std::stod(out);
  }

  static void MapPoint(IDisplay* d, double px, double py, double* x, double* y) {
    CComPtr<IDisplayTransformation> t;
    d->get_DisplayTransformation(&t);
    CComPtr<IPoint> p;
    t->ToMapPoint(px, py, &p);
    p->QueryCoords(x, y);
  }

  // A raster layer with a stretched teal-to-white renderer of 10 colours.
  static CComPtr<IRasterLayer> StretchLayer(IRasterDataset* ds, CComPtr<IColorRamp>& ramp) {
    CComPtr<IRasterLayer> layer;
    EXPECT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
    EXPECT_EQ(S_OK, layer->CreateFromDataset(ds)) << LastError();
    CComPtr<IRasterRenderer> r;
    layer->get_Renderer(&r);
    CComQIPtr<IRasterRendererColorRamp> rr(r);
    EXPECT_TRUE(rr);
    ramp = TealToWhite(10);
    rr->put_ColorRamp(ramp);
    return layer;
  }

  TempDir m_dir{"rasterdisplay"};
};

TEST_F(RasterDisplayTest, AStretchedCellDrawsItsLowestValueInTheRampsFirstColourAsGdalReadsTheCells) {
  OX_REQUIRE_PROGRAM("gdallocationinfo");
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterDataset> ds = OpenRaster(cell.path);
  ASSERT_TRUE(ds);
  CComPtr<IColorRamp> ramp;
  CComPtr<IRasterLayer> layer = StretchLayer(ds, ramp);
  CComPtr<IRasterRenderer> r;
  layer->get_Renderer(&r);
  CComQIPtr<IRasterStretch2>(r)->put_StretchStatsType(0);  // the cells in view
  // The cell fills a frame larger than its posts.
  CComPtr<IDisplay> d = MakeDisplay(10, 40, 11, 41, 240, 240, System(4326));
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 1u);
  const std::string& rec = recs[0];
  EXPECT_EQ(Field(rec, "renderer"), "\"stretchColorRamp\"");
  EXPECT_EQ(Field(rec, "resampling"), "\"nearest\"");
  EXPECT_EQ(Field(rec, "from"), "\"view\"");
  EXPECT_EQ(Field(rec, "min"), "-20");
  EXPECT_EQ(Field(rec, "max"), std::to_string(-20 + 120 + 240));
  EXPECT_EQ(Field(rec, "first"), "[118,219,211]");
  EXPECT_EQ(Field(rec, "last"), "[255,255,255]");
  std::vector<double> dest = Numbers(Field(rec, "destination"));
  ASSERT_EQ(dest.size(), 4u);
  EXPECT_EQ(dest[2], 240);
  EXPECT_EQ(dest[3], 240);
  // The north-west pixel holds the lowest post: the ramp's first colour.
  LONG px = -1;
  CComQIPtr<IDisplayImage>(d)->GetPixel(LONG(dest[0]), LONG(dest[1]), &px);
  EXPECT_EQ(px, Rgb(118, 219, 211));
  // Every sample: the value GDAL reads at the pixel's centre, coloured by the stretch.
  auto samples = Samples(rec);
  ASSERT_EQ(samples.size(), 5u);
  for (const Sample& s : samples) {
    double x = 0, y = 0;
    MapPoint(d, s.x + 0.5, s.y + 0.5, &x, &y);
    EXPECT_EQ(s.value, GdalValue(cell.path, x, y)) << s.x << "," << s.y;
    const LONG at = LONG(std::lround((s.value + 20) / 360.0 * 9));
    EXPECT_EQ(RgbText(RampColor(ramp, at)), "[" + std::to_string(int(s.rgb[0])) + "," + std::to_string(int(s.rgb[1])) +
                                                "," + std::to_string(int(s.rgb[2])) + "]");
    LONG onImage = -1;
    CComQIPtr<IDisplayImage>(d)->GetPixel(s.x, s.y, &onImage);
    EXPECT_EQ(onImage, RampColor(ramp, at));
  }
}

TEST_F(RasterDisplayTest, BilinearResamplingBlendsPostsWhereNearestKeepsThem) {
  // Posts alternating between 0 and 100, magnified: 12 posts over 240 pixels.
  DtedCell cell =
      WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, [](int r, int c) { return int16_t((r + c) % 2 * 100); });
  CComPtr<IRasterDataset> ds = OpenRaster(cell.path);
  CComPtr<IColorRamp> ramp;
  CComPtr<IRasterLayer> layer = StretchLayer(ds, ramp);
  CComPtr<IRasterRenderer> r;
  layer->get_Renderer(&r);
  CComQIPtr<IRasterStretch2>(r)->put_StretchStatsType(0);
  auto colours = [&](rstResamplingTypes rs, std::string* rec) {
    r->put_ResamplingType(rs);
    CComPtr<IDisplay> d = MakeDisplay(10.3, 40.3, 10.4, 40.4, 240, 240, System(4326));
    EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
    auto recs = RasterRecords(d);
    EXPECT_EQ(recs.size(), 1u);
    if (!recs.empty()) *rec = recs[0];
    std::set<LONG> seen;
    for (LONG x = 0; x < 240; x += 3) {
      LONG px = -1;
      CComQIPtr<IDisplayImage>(d)->GetPixel(x, 120, &px);
      seen.insert(px);
    }
    return seen;
  };
  std::string nearest, bilinear;
  std::set<LONG> ns = colours(RSP_NearestNeighbor, &nearest), bs = colours(RSP_BilinearInterpolation, &bilinear);
  EXPECT_EQ(Field(nearest, "resampling"), "\"nearest\"");
  EXPECT_EQ(Field(bilinear, "resampling"), "\"bilinear\"");
  EXPECT_EQ(ns, (std::set<LONG>{RampColor(ramp, 0), RampColor(ramp, 9)}));
  EXPECT_GT(bs.size(), 2u);
  for (const Sample& s : Samples(nearest)) EXPECT_TRUE(s.value == 0 || s.value == 100) << s.value;
  // Only the window in view was read, at the display's cell size.
  std::vector<double> window = Numbers(Field(bilinear, "window"));
  ASSERT_EQ(window.size(), 4u);
  EXPECT_NEAR(window[2], 12.0, 1e-6);
  EXPECT_NEAR(window[3], 12.0, 1e-6);
  EXPECT_EQ(Numbers(Field(bilinear, "destination")), (std::vector<double>{0, 0, 240, 240}));
}

TEST_F(RasterDisplayTest, CustomMinimumAndMaximumAndStoredStatisticsSetTheStretch) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterDataset> ds = OpenRaster(cell.path);
  CComPtr<IColorRamp> ramp;
  CComPtr<IRasterLayer> layer = StretchLayer(ds, ramp);
  CComPtr<IRasterRenderer> r;
  layer->get_Renderer(&r);
  CComQIPtr<IRasterStretchMinMax> mm(r);
  CComQIPtr<IRasterStretch2> st(r);
  ASSERT_TRUE(mm && st);
  // Statistics of the dataset, stored once; the draw reads them, not the cells.
  CComPtr<IRasterBand> band;
  CComQIPtr<IRasterBandCollection>(ds)->Item(0, &band);
  CComPtr<IRasterStatistics> stats;
  stats.CoCreateInstance(CLSID_RasterStatistics);
  stats->putref_Band(band);
  ASSERT_EQ(S_OK, stats->Recalculate()) << LastError();
  st->put_StretchStatsType(1);
  // The eastern half only: its cells in view start at 100, the dataset at -20.
  CComPtr<IDisplay> d = MakeDisplay(10.5, 40, 11, 41, 100, 200, System(4326));
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr));
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Field(recs[0], "from"), "\"statistics\"");
  EXPECT_EQ(Field(recs[0], "min"), "-20");
  EXPECT_EQ(Field(recs[0], "max"), "340");
  // Custom ends win over statistics; values beyond them take the end colours.
  mm->put_UseCustomStretchMinMax(VARIANT_TRUE);
  mm->put_CustomStretchMin(200);
  mm->put_CustomStretchMax(250);
  st->put_StretchType(5);
  st->put_StretchStatsType(2);
  r->Update();
  CComPtr<IDisplay> d2 = MakeDisplay(10, 40, 11, 41, 121, 121, System(4326));
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d2, nullptr));
  recs = RasterRecords(d2);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Field(recs[0], "from"), "\"custom\"");
  EXPECT_EQ(Field(recs[0], "min"), "200");
  EXPECT_EQ(Field(recs[0], "max"), "250");
  for (const Sample& s : Samples(recs[0])) {
    const double f = std::clamp((s.value - 200) / 50.0, 0.0, 1.0);
    EXPECT_EQ(Rgb(int(s.rgb[0]), int(s.rgb[1]), int(s.rgb[2])), RampColor(ramp, LONG(std::lround(f * 9)))) << s.value;
  }
}

TEST_F(RasterDisplayTest, ARasterInAnotherSystemIsWarpedIntoTheDisplays) {
  OX_REQUIRE_PROGRAM("gdallocationinfo");
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterLayer> layer;
  ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
  ASSERT_EQ(S_OK, layer->CreateFromFilePath(Bstr(cell.path))) << LastError();
  CComBSTR path;
  layer->get_FilePath(&path);
  EXPECT_EQ(Narrow(path), fs::canonical(cell.path).string());
  // UTM 32N around the cell's middle.
  CComPtr<IDisplay> d = MakeDisplay(610000, 4470000, 640000, 4500000, 200, 200, System(32632));
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Field(recs[0], "warped"), "true");
  for (const Sample& s : Samples(recs[0])) {
    double x = 0, y = 0;
    MapPoint(d, s.x + 0.5, s.y + 0.5, &x, &y);
    // Nearest neighbour in the warped view: the post GDAL finds there, or its neighbour across a cell edge.
    EXPECT_NEAR(s.value, GdalValue(cell.path, x, y, "EPSG:32632"), 2.0) << s.x << "," << s.y;
  }
}

TEST_F(RasterDisplayTest, ALayerOutOfViewOrHiddenDrawsNothing) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterLayer> layer;
  ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
  ASSERT_EQ(S_OK, layer->CreateFromDataset(OpenRaster(cell.path)));
  CComQIPtr<ILayer> l(layer);
  CComPtr<IDisplay> away = MakeDisplay(20, 40, 21, 41, 50, 50, System(4326));
  EXPECT_EQ(S_OK, l->Draw(veskDPGeography, away, nullptr));
  EXPECT_TRUE(RasterRecords(away).empty());
  CComPtr<IDisplay> here = MakeDisplay(10, 40, 11, 41, 50, 50, System(4326));
  EXPECT_EQ(S_OK, l->Draw(veskDPSelection, here, nullptr));
  l->put_Visible(VARIANT_FALSE);
  EXPECT_EQ(S_OK, l->Draw(veskDPGeography, here, nullptr));
  EXPECT_TRUE(RasterRecords(here).empty());
  // Paths that name no raster file.
  CComPtr<IRasterLayer> other;
  other.CoCreateInstance(CLSID_RasterLayer);
  EXPECT_EQ(E_INVALIDARG, other->CreateFromFilePath(Bstr(m_dir.path + "/")));
  EXPECT_TRUE(FAILED(other->CreateFromFilePath(Bstr(m_dir.path + "/missing.dt0"))));
}

}  // namespace
