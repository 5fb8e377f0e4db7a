// Raster display through the recording display: raster layers and raster
// catalog layers drawing DTED cells and NITF frames written with GDAL, the
// stretched colour-ramp renderer's colours at sampled pixels, nearest and
// bilinear resampling, warping into another system, mosaics saved and read
// back, and the azimuthal equidistant system. Values are checked against
// gdallocationinfo and gdalinfo, projections against cs2cs.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <zembra/carto.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "displays.h"
#include "fixtures.h"
#include "raster_catalogs.h"
#include "oxtest.h"
#include "test_helpers.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

// The aggregating test object below is an ATL object of this program.
CComModule _Module;

namespace {

// Elevations: -20 at the north-west post, rising one metre a row southwards
// and two a column eastwards.
int16_t Slope(int r, int c) { return int16_t(-20 + r + 2 * c); }

// Reads the display's recorded drawing operations, one JSON line each, and keeps the raster ones
// in the order they were drawn. Most tests here judge a draw by these lines.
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

// Returns the first value of the key as raw JSON text, with its quotes or brackets, so callers
// compare with "\"nearest\"" or "[118,219,211]". An array ends at its first closing bracket, so
// nested arrays are not supported. An absent key gives an empty string.
std::string Field(const std::string& json, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\":(\"[^\"]*\"|\\[[^\\]]*\\]|[-0-9.eE+]+|true|false|null)");
  return std::regex_search(json, m, re) ? m[1].str() : std::string();
}

// Pulls every number out of a piece of text, whatever stands between them: "[0,0,240,240]" gives
// four values. It serves both the records' arrays and the output of cs2cs.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::regex num(R"(-?[0-9.]+(?:[eE][-+]?[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), num); it != std::sregex_iterator(); ++it)
    out.push_back(std::stod(it->str()));
  return out;
}

// One pixel the display sampled while drawing a raster: its position on the display, the raster
// value found there and the colour it was given.
struct Sample {
  LONG x, y;
  double value;
  std::vector<double> rgb;
};

// The pattern expects the keys in exactly this order and without spaces, as the recorder writes
// them; a change of that format gives an empty list, not an error.
std::vector<Sample> Samples(const std::string& record) {
  std::vector<Sample> out;
  std::regex re(R"(\{"x":([0-9]+),"y":([0-9]+),"value":([-0-9.eE+]+),"rgb":\[([0-9,]+)\]\})");
  for (auto it = std::sregex_iterator(record.begin(), record.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back({LONG(std::stoi((*it)[1])), LONG(std::stoi((*it)[2])), std::stod((*it)[3]), Numbers((*it)[4])});
  return out;
}

// Packs a colour with red in the lowest byte, the order GetPixel and the colour objects use: 118,
// 219, 211 becomes 0xD3DB76.
LONG Rgb(int r, int g, int b) { return LONG(r | (g << 8) | (b << 16)); }

// Unpacks such a colour into the text form the records use, so the two can be compared as strings.
std::string RgbText(LONG v) {
  return "[" + std::to_string(v & 0xFF) + "," + std::to_string((v >> 8) & 0xFF) + "," +
         std::to_string((v >> 16) & 0xFF) + "]";
}

// Base of the display tests, also for the catalog layer and mosaic fixtures below. Its helpers
// build displays, ramps and layers and fetch GDAL's own reading of a value for comparison.
class RasterDisplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* s : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing", "veskCarto"})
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
    // The qualified name is needed: a plain MakeDisplay would find this member first and call
    // itself without end.
    return ox::fixtures::MakeDisplay(x0, y0, x1, y1, w, h, sr);
  }

  // Draws the layer on a new display of WGS 1984 showing the box: its one raster record.
  static std::string DrawOne(IUnknown* layer, double x0, double y0, double x1, double y1, LONG w, LONG h,
                             IDisplay** display = nullptr) {
    CComPtr<IDisplay> d = MakeDisplay(x0, y0, x1, y1, w, h, System(4326));
    EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
    auto recs = RasterRecords(d);
    EXPECT_EQ(recs.size(), 1u);
    // Detach passes the display's reference to the caller, who can then read pixels from the image
    // that was drawn. Without a receiver the display is released on return.
    if (display) *display = d.Detach();
    return recs.empty() ? std::string() : recs[0];
  }

  // Splits the path into folder and file name, since a raster is opened by name from its folder's
  // workspace. Returns null when either step fails; the failure is already recorded by then.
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
    // The colours are built by CreateRamp from the ends, algorithm and size, so it has to come
    // after all of them. The caller then reads them by index, 0 for teal and n - 1 for white.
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

  // Gives -1 when the ramp has no colour at that index. No packed colour is negative, so it cannot
  // be mistaken for one.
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
    // The system is put into the command unquoted, so a definition with spaces must bring its own
    // quotes, as the azimuthal test at the end does. Twelve decimals keep the point from slipping
    // into the next cell.
    std::snprintf(cmd, sizeof cmd, "gdallocationinfo -valonly -l_srs %s '%s' %.12f %.12f 2>/dev/null", srs,
                  path.c_str(), x, y);
    // No output gives NaN, which equals nothing and is near nothing, so a comparison with it
    // fails.
    std::string out = Shell(cmd);
    return out.empty() ? NAN : std::stod(out);
  }

  // Turns a position in display pixels into map units. Callers add 0.5 to a pixel's column and row
  // to ask about its centre, where the nearest post is unambiguous.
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
    // The renderer is the one the layer chose itself for the dataset. It must accept a colour
    // ramp, or the tests built on this layer have nothing to colour with.
    EXPECT_TRUE(rr);
    // The ramp also goes back to the caller, who looks up the expected colours in the same object
    // the renderer draws with.
    ramp = TealToWhite(10);
    rr->put_ColorRamp(ramp);
    return layer;
  }

  TempDir m_dir{"rasterdisplay"};
};

TEST_F(RasterDisplayTest, AStretchedCellDrawsItsLowestValueInTheRampsFirstColourAsGdalReadsTheCells) {
  OX_REQUIRE_PROGRAM("gdallocationinfo");
  // Slope runs from -20 in the first post to -20 + 120 + 240 = 340 in the last, and those are the
  // ends the stretch must find.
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
  // The destination is x, y, width and height on the display. The cell reaches half a post beyond
  // 10..11 and 40..41, so it covers the view completely and is cut to its 240 x 240 pixels.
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
  // The exact count is asserted first, so that the loop below cannot pass by having nothing to
  // check.
  ASSERT_EQ(samples.size(), 5u);
  for (const Sample& s : samples) {
    double x = 0, y = 0;
    MapPoint(d, s.x + 0.5, s.y + 0.5, &x, &y);
    EXPECT_EQ(s.value, GdalValue(cell.path, x, y)) << s.x << "," << s.y;
    // The expected place in the ramp: 360 is the span from -20 to 340, 9 the last index of ten
    // colours. A value of 100 gives 120 / 360 * 9 = 3, the fourth colour.
    const LONG at = LONG(std::lround((s.value + 20) / 360.0 * 9));
    EXPECT_EQ(RgbText(RampColor(ramp, at)), "[" + std::to_string(int(s.rgb[0])) + "," + std::to_string(int(s.rgb[1])) +
                                                "," + std::to_string(int(s.rgb[2])) + "]");
    // The record says what the renderer meant to paint; the pixel read back shows that the image
    // holds the same colour.
    LONG onImage = -1;
    CComQIPtr<IDisplayImage>(d)->GetPixel(s.x, s.y, &onImage);
    EXPECT_EQ(onImage, RampColor(ramp, at));
  }
}

// Joins seven ramps into one of 70 colours and checks that the renderer uses the whole, that each
// part keeps its own colours, and that the parts follow one another in index order.
TEST_F(RasterDisplayTest, AMultiPartRampStretchesOverAllItsPartsColours) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  // Seven algorithmic parts of ten colours, one ramp object reused for every
  // part; the whole is never built itself.
  const LONG ends[8] = {Rgb(118, 219, 211), Rgb(255, 255, 179), Rgb(0, 128, 64),    Rgb(252, 186, 3),
                        Rgb(128, 0, 0),     Rgb(105, 48, 13),   Rgb(171, 171, 171), Rgb(255, 255, 255)};
  CComPtr<IMultiPartColorRamp> multi;
  ASSERT_EQ(S_OK, multi.CoCreateInstance(CLSID_MultiPartColorRamp));
  CComPtr<IAlgorithmicColorRamp> part;
  part.CoCreateInstance(CLSID_AlgorithmicColorRamp);
  CComPtr<IRgbColor> from, to;
  from.CoCreateInstance(CLSID_RgbColor);
  to.CoCreateInstance(CLSID_RgbColor);
  // The one part object is given new ends, built again and added in each round. The seven parts
  // can differ only if AddRamp keeps the colours as they are at that moment. Each part starts with
  // the colour the one before ended on.
  for (int i = 0; i < 7; ++i) {
    from->put_RGB(ends[i]);
    to->put_RGB(ends[i + 1]);
    part->put_FromColor(from);
    part->put_ToColor(to);
    part->put_Algorithm(i == 2 || i >= 4 ? veskCIELabAlgorithm : veskHSVAlgorithm);
    part->put_Size(10);
    VARIANT_BOOL ok = VARIANT_FALSE;
    part->CreateRamp(&ok);
    ASSERT_EQ(S_OK, multi->AddRamp(CComQIPtr<IColorRamp>(part)));
  }
  CComPtr<IRasterLayer> layer;
  layer.CoCreateInstance(CLSID_RasterLayer);
  ASSERT_EQ(S_OK, layer->CreateFromDataset(OpenRaster(cell.path)));
  CComPtr<IRasterRenderer> r;
  layer->get_Renderer(&r);
  CComQIPtr<IRasterRendererColorRamp>(r)->put_ColorRamp(CComQIPtr<IColorRamp>(multi));
  CComQIPtr<IRasterRendererColorRamp>(r)->put_ColorScheme(Bstr("OX DTED #1"));
  // The stretch runs to 1200 while the cell ends at 340, so the upper part of the ramp is not
  // reached by any post. The record still reports white as last, because it describes the ramp and
  // not the colours painted.
  CComQIPtr<IRasterStretchMinMax> mm(r);
  mm->put_UseCustomStretchMinMax(VARIANT_TRUE);
  mm->put_CustomStretchMin(-20);
  mm->put_CustomStretchMax(1200);
  CComQIPtr<IRasterStretch2>(r)->put_StretchStatsType(2);
  ASSERT_EQ(S_OK, r->Update());
  CComPtr<IDisplay> d;
  std::vector<std::string> recs{DrawOne(layer, 10, 40, 11, 41, 121, 121, &d)};
  // 7 parts of 10 colours make 70, although CreateRamp was never called on the multi-part ramp.
  EXPECT_EQ(Field(recs[0], "size"), "70");
  EXPECT_EQ(Field(recs[0], "first"), "[118,219,211]");
  EXPECT_EQ(Field(recs[0], "last"), "[255,255,255]");
  EXPECT_EQ(Field(recs[0], "scheme"), "\"OX DTED #1\"");
  // The north-west post, -20 m, in the first colour; a value in the second
  // part in that part's colours.
  std::vector<double> dest = Numbers(Field(recs[0], "destination"));
  LONG px = -1;
  CComQIPtr<IDisplayImage>(d)->GetPixel(LONG(dest[0]), LONG(dest[1]), &px);
  EXPECT_EQ(px, Rgb(118, 219, 211));
  CComPtr<IColorRamp> second;
  multi->get_Ramp(1, &second);
  // Index 10 of the whole is index 0 of the second part, as the first part takes 0 to 9.
  EXPECT_EQ(RampColor(multi, 10), RampColor(second, 0));
  EXPECT_NE(RampColor(multi, 0), RampColor(multi, 10));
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
  // Draws the layer with the given resampling, stores its record and returns the different colours
  // found along one row. The renderer belongs to the layer, so changing it here is enough to
  // change the next draw.
  auto colours = [&](rstResamplingTypes rs, std::string* rec) {
    r->put_ResamplingType(rs);
    // The view is 0.1 degree wide. With posts 1/120 degree apart that makes 12 posts over 240
    // pixels, 20 pixels for each.
    CComPtr<IDisplay> d = MakeDisplay(10.3, 40.3, 10.4, 40.4, 240, 240, System(4326));
    EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
    auto recs = RasterRecords(d);
    EXPECT_EQ(recs.size(), 1u);
    if (!recs.empty()) *rec = recs[0];
    std::set<LONG> seen;
    // Every third pixel of row 120 gives 80 readings, several within each post, so blended colours
    // between two posts cannot be missed.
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
  // The posts in view are 0 or 100 and those are also the ends of the stretch, so nearest
  // neighbour can only show the ramp's first and last colours. Blending adds values in between and
  // with them more colours.
  EXPECT_EQ(ns, (std::set<LONG>{RampColor(ramp, 0), RampColor(ramp, 9)}));
  EXPECT_GT(bs.size(), 2u);
  for (const Sample& s : Samples(nearest)) EXPECT_TRUE(s.value == 0 || s.value == 100) << s.value;
  // Only the window in view was read, at the display's cell size.
  std::vector<double> window = Numbers(Field(bilinear, "window"));
  // The window is x, y, width and height in the raster's own cells: 12 by 12 of the 121 by 121,
  // while the destination below is still the full display.
  ASSERT_EQ(window.size(), 4u);
  EXPECT_NEAR(window[2], 12.0, 1e-6);
  EXPECT_NEAR(window[3], 12.0, 1e-6);
  EXPECT_EQ(Numbers(Field(bilinear, "destination")), (std::vector<double>{0, 0, 240, 240}));
}

// Draws one layer with two sources for the ends of the stretch, the stored statistics and then
// custom values, and reads in the record which one was used.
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
  // With 1 the ends come from the dataset's statistics, with 0 in the other tests from the cells
  // in view, and with 2 below from the custom values. The record names the source as "statistics",
  // "view" or "custom".
  st->put_StretchStatsType(1);
  // The eastern half only: its cells in view start at 100, the dataset at -20.
  CComPtr<IDisplay> d;
  // Column 60, the first in this view, holds -20 + 120 = 100 in its top row. A minimum of -20 in
  // the record therefore can only come from the statistics of the whole cell.
  std::vector<std::string> recs{DrawOne(layer, 10.5, 40, 11, 41, 100, 200, &d)};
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
  CComPtr<IDisplay> d2;
  recs = std::vector<std::string>{DrawOne(layer, 10, 40, 11, 41, 121, 121, &d2)};
  EXPECT_EQ(Field(recs[0], "from"), "\"custom\"");
  EXPECT_EQ(Field(recs[0], "min"), "200");
  EXPECT_EQ(Field(recs[0], "max"), "250");
  for (const Sample& s : Samples(recs[0])) {
    // A value of 210 lies 0.2 along the way, 0.2 * 9 = 1.8, and takes colour 2. The cell runs from
    // -20 to 340, well past both ends, and clamping puts those values on colour 0 or 9.
    const double f = std::clamp((s.value - 200) / 50.0, 0.0, 1.0);
    EXPECT_EQ(Rgb(int(s.rgb[0]), int(s.rgb[1]), int(s.rgb[2])), RampColor(ramp, LONG(std::lround(f * 9)))) << s.value;
  }
}

TEST_F(RasterDisplayTest, ARasterInAnotherSystemIsWarpedIntoTheDisplays) {
  OX_REQUIRE_PROGRAM("gdallocationinfo");
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterLayer> layer;
  ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
  // This layer is made from a path alone, without a dataset opened first, and afterwards reports
  // the file's canonical path.
  ASSERT_EQ(S_OK, layer->CreateFromFilePath(Bstr(cell.path))) << LastError();
  CComBSTR path;
  layer->get_FilePath(&path);
  EXPECT_EQ(Narrow(path), fs::canonical(cell.path).string());
  // UTM 32N around the cell's middle.
  CComPtr<IDisplay> d = MakeDisplay(610000, 4470000, 640000, 4500000, 200, 200, System(32632));
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 1u);
  // The record says whether the raster had to be warped. Here the cell is in geographic
  // coordinates and the display in UTM metres.
  EXPECT_EQ(Field(recs[0], "warped"), "true");
  // The comparison allows 2 metres, the step of Slope from one column to the next. A pixel centre
  // near the edge between two posts may be given to either of them by the two programs.
  for (const Sample& s : Samples(recs[0])) {
    double x = 0, y = 0;
    MapPoint(d, s.x + 0.5, s.y + 0.5, &x, &y);
    // Nearest neighbour in the warped view: the post GDAL finds there, or its neighbour across a cell edge.
    EXPECT_NEAR(s.value, GdalValue(cell.path, x, y, "EPSG:32632"), 2.0) << s.x << "," << s.y;
  }
}

// A 16-bit cell warped into a system where it stands rotated paints only its
// footprint: pixels of its bounding box outside the cell keep the background
// (the warped view's alpha band is the mask whatever the data type).
TEST_F(RasterDisplayTest, AWarpedSixteenBitCellPaintsOnlyItsFootprint) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterLayer> layer;
  ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
  ASSERT_EQ(S_OK, layer->CreateFromFilePath(Bstr(cell.path))) << LastError();
  // UTM 32N, 1 to 2 degrees east of its central meridian: the cell's edges
  // run askew, and the view holds its whole bounding box.
  const LONG w = 140, h = 150;
  // 140 by 150 km on 140 by 150 pixels, so a pixel is 1 km wide.
  CComPtr<IDisplay> d = MakeDisplay(560000, 4410000, 700000, 4560000, w, h, System(32632));
  // Taken before anything is drawn, so the test does not depend on which background colour the
  // display uses.
  LONG background = -1;
  CComQIPtr<IDisplayImage>(d)->GetPixel(0, 0, &background);
  ASSERT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
  ASSERT_EQ(RasterRecords(d).size(), 1u);
  // The pixel centres are turned into degrees with GDAL's own transformation, independently of the
  // system objects the display was built with.
  OGRSpatialReferenceH utm = OSRNewSpatialReference(nullptr), geo = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(utm, 32632);
  OSRImportFromEPSG(geo, 4326);
  // Makes the transformation give longitude in x and latitude in y. By its authority's definition
  // EPSG:4326 has latitude first, and the comparisons below would then test the wrong axis.
  OSRSetAxisMappingStrategy(geo, OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(utm, OAMS_TRADITIONAL_GIS_ORDER);
  OGRCoordinateTransformationH toGeo = OCTNewCoordinateTransformation(utm, geo);
  ASSERT_TRUE(toGeo);
  // A pixel counts as inside or outside when its centre is more than a
  // pixel's width (1 km, under 0.013 degrees) away from the cell's edge.
  const double margin = 0.015;
  // A pixel too close to the edge is counted in neither group: longitude 10.01 is inside the cell
  // but not by the margin of 0.015, so whether it is painted is left open.
  int outside = 0, outsidePainted = 0, inside = 0, insidePainted = 0;
  for (LONG py = 0; py < h; ++py)
    for (LONG px = 0; px < w; ++px) {
      double x = 0, y = 0;
      MapPoint(d, px + 0.5, py + 0.5, &x, &y);
      // The transformation works in place: x and y go in as metres and come out as degrees.
      ASSERT_TRUE(OCTTransform(toGeo, 1, &x, &y, nullptr));
      const bool in = x > 10 + margin && x < 11 - margin && y > 40 + margin && y < 41 - margin;
      const bool out = x < 10 - margin || x > 11 + margin || y < 40 - margin || y > 41 + margin;
      LONG rgb = -1;
      CComQIPtr<IDisplayImage>(d)->GetPixel(px, py, &rgb);
      if (out) {
        ++outside;
        if (rgb != background) {
          // Every stray pixel is counted, but only the first three are described, so a failure
          // does not bury the log under thousands of lines.
          if (++outsidePainted <= 3)
            ADD_FAILURE() << "painted outside the cell at " << px << "," << py << " (" << x << " " << y << ")";
        }
      }
      if (in) {
        ++inside;
        insidePainted += rgb != background;
      }
    }
  // These handles belong to the test and nothing frees them by itself; the transformation goes
  // first, then the two systems it was made from.
  OCTDestroyCoordinateTransformation(toGeo);
  OSRDestroySpatialReference(utm);
  OSRDestroySpatialReference(geo);
  // Both groups must be large, or the checks on them would say little. The cell covers roughly 85
  // by 111 km, some 9,400 of the 21,000 pixels, which leaves plenty on either side.
  EXPECT_GT(outside, 1000);
  EXPECT_EQ(0, outsidePainted);
  EXPECT_GT(inside, 5000);
  // Painting nothing at all would pass the check for stray pixels, so nine in ten of the inner
  // pixels must differ from the background.
  EXPECT_GT(insidePainted, inside * 9 / 10);
}

TEST_F(RasterDisplayTest, CellsThatHoldNoNumberAreLeftUnpainted) {
  // A 4 x 4 floating-point raster over 10..14, 40..44 with one cell not a number.
  fs::create_directories(m_dir.path + "/float");
  const std::string path = m_dir.path + "/float/nan.tif";
  // The test uses GDAL directly here, and no driver can be found by name until the drivers are
  // registered.
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), 4, 4, 1, GDT_Float32, nullptr);
  ASSERT_TRUE(ds);
  // The upper left corner is 10, 44, cells are 1 by 1 and rows run southwards, hence the -1.
  double gt[6] = {10, 1, 0, 44, 0, -1};
  GDALSetGeoTransform(ds, gt);
  GDALSetProjection(ds, "EPSG:4326");
  float v[16];
  for (int i = 0; i < 16; ++i) v[i] = float(i);
  // Index 5 is row 1, column 1 of four columns. The other cells hold their own index, so the
  // lowest is 0 and the highest 15.
  v[5] = std::nanf("");
  ASSERT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, 4, 4, v, 4, 4, GDT_Float32, 0, 0));
  // Closing writes the file out completely, which must be done before the layer opens it by its
  // path.
  GDALClose(ds);
  CComPtr<IColorRamp> ramp;
  CComPtr<IRasterLayer> layer = StretchLayer(OpenRaster(path), ramp);
  CComPtr<IRasterRenderer> r;
  layer->get_Renderer(&r);
  CComQIPtr<IRasterStretch2>(r)->put_StretchStatsType(0);
  CComPtr<IDisplay> d;
  std::string rec = DrawOne(layer, 10, 40, 14, 44, 40, 40, &d);
  // The ends of the stretch come from the cells in view. They are 0 and 15 only if the cell
  // without a number is left out of the search for them.
  EXPECT_EQ(Field(rec, "min"), "0");
  EXPECT_EQ(Field(rec, "max"), "15");
  // 40 pixels over 4 cells make 10 pixels a cell, so pixel 15, 15 lies in the middle of row 1,
  // column 1 and pixel 5, 5 in that of row 0, column 0, whose value 0 takes the ramp's first
  // colour.
  LONG nan = -1, zero = -1;
  CComQIPtr<IDisplayImage>(d)->GetPixel(15, 15, &nan);  // row 1, column 1
  CComQIPtr<IDisplayImage>(d)->GetPixel(5, 5, &zero);
  EXPECT_EQ(nan, Rgb(255, 255, 255));
  EXPECT_EQ(zero, Rgb(118, 219, 211));
}

// Drawing nothing is no error: out of view, in another draw phase or hidden, the layer still
// returns S_OK and leaves no raster record.
TEST_F(RasterDisplayTest, ALayerOutOfViewOrHiddenDrawsNothing) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRasterLayer> layer;
  ASSERT_EQ(S_OK, layer.CoCreateInstance(CLSID_RasterLayer));
  ASSERT_EQ(S_OK, layer->CreateFromDataset(OpenRaster(cell.path)));
  CComQIPtr<ILayer> l(layer);
  CComPtr<IDisplay> away = MakeDisplay(20, 40, 21, 41, 50, 50, System(4326));
  EXPECT_EQ(S_OK, l->Draw(veskDPGeography, away, nullptr));
  EXPECT_TRUE(RasterRecords(away).empty());
  // Both draws below go to this one display, so the single check after them covers the selection
  // phase and the hidden layer.
  CComPtr<IDisplay> here = MakeDisplay(10, 40, 11, 41, 50, 50, System(4326));
  EXPECT_EQ(S_OK, l->Draw(veskDPSelection, here, nullptr));
  l->put_Visible(VARIANT_FALSE);
  EXPECT_EQ(S_OK, l->Draw(veskDPGeography, here, nullptr));
  EXPECT_TRUE(RasterRecords(here).empty());
  // Paths that name no raster file.
  CComPtr<IRasterLayer> other;
  other.CoCreateInstance(CLSID_RasterLayer);
  // A path ending in a slash has a folder but no file name and is refused as an argument. For a
  // file that does not exist any failure code will do.
  EXPECT_EQ(E_INVALIDARG, other->CreateFromFilePath(Bstr(m_dir.path + "/")));
  EXPECT_TRUE(FAILED(other->CreateFromFilePath(Bstr(m_dir.path + "/missing.dt0"))));
}

// ---------------------------------------------------------------------------
// Raster catalog layers.

// An object that aggregates a raster catalog layer blindly, as a layer of
// another library does.
class ATL_NO_VTABLE OuterLayer : public CComObjectRootEx<CComSingleThreadModel>, public IPersist {
 public:
  // Holds an extra reference while FinalConstruct runs. Creating the inner layer may add and
  // release references on this object, whose count is still zero then, and the release would
  // otherwise destroy it half built.
  DECLARE_PROTECT_FINAL_CONSTRUCT()
  BEGIN_COM_MAP(OuterLayer)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY_AGGREGATE_BLIND(m_inner.p)
  END_COM_MAP()
  HRESULT FinalConstruct() {
    // This object is passed as the controlling unknown. COM then allows only IID_IUnknown to be
    // asked for, and what comes back is the inner layer's own IUnknown, through which the outer
    // object owns it.
    return CoCreateInstance(CLSID_GdbRasterCatalogLayer, static_cast<IPersist*>(this), CLSCTX_ALL, IID_IUnknown,
                            reinterpret_cast<void**>(&m_inner));
  }
  // The inner object is let go while the outer one is still whole.
  void FinalRelease() { m_inner.Release(); }
  // Gives the outer object one interface of its own, which the aggregation test uses to tell it
  // from the layer inside.
  STDMETHOD(GetClassID)(CLSID* c) override {
    if (c == nullptr) return E_POINTER;
    *c = GUID_NULL;
    return S_OK;
  }
  CComPtr<IUnknown> m_inner;
};

// Fixture for layers over a raster catalog, a table with one row for each raster, holding its
// footprint and attributes. The helpers make a catalog, set a layer up on it and draw it.
class CatalogLayerTest : public RasterDisplayTest {
 protected:
  // Two level-0 cells side by side, kept in a managed catalog.
  CComPtr<IFeatureClass> TwoCells() {
    // The values tell the cells apart: the western one holds -20 to 340, the eastern one 500 to
    // 740. Their rows carry different DTED_TYPE texts, so a definition expression can pick either
    // one.
    DtedCell a = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
    DtedCell b = WriteDtedCell(m_dir.path + "/e011", "n40.dt0", 121, [](int r, int c) { return int16_t(500 + r + c); });
    return WriteRasterCatalog(m_dir.path + "/cat.gpkg", "dted", {"DTED_TYPE"},
                              {{a.path, {{"DTED_TYPE", "DTED Level 0"}}}, {b.path, {{"DTED_TYPE", "DTED Level 1"}}}},
                              true);
  }
  // Setup reports success twice, in its result and in a flag, and both are checked. The static
  // helper works for any feature class whose rows are rasters.
  static CComPtr<IGdbRasterCatalogLayer> SetUpLayer(IFeatureClass* fc) {
    CComPtr<IGdbRasterCatalogLayer> layer;
    EXPECT_EQ(S_OK, layer.CoCreateInstance(CLSID_GdbRasterCatalogLayer));
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, layer->Setup(CComQIPtr<ITable>(fc), &ok)) << LastError();
    EXPECT_EQ(ok, VARIANT_TRUE);
    return layer;
  }
  // The view spans both cells at 100 pixels a degree. The display is returned so that the caller
  // can read the records and pixels from it.
  CComPtr<IDisplay> Draw(IUnknown* layer) {
    CComPtr<IDisplay> d = MakeDisplay(10, 40, 12, 41, 200, 100, System(4326));
    EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr)) << LastError();
    return d;
  }
  // Counts the polygons in the display's record; in these tests they are the outlines the layer
  // draws for its catalog rows.
  static size_t Footprints(IDisplay* d) {
    CComQIPtr<IDisplayRecorder> rec(d);
    LONG n = 0;
    rec->get_RecordCount(&n);
    size_t polygons = 0;
    for (LONG i = 0; i < n; ++i) {
      CComBSTR line;
      rec->get_Record(i, &line);
      if (Narrow(line).find("\"op\":\"polygon\"") != std::string::npos) ++polygons;
    }
    return polygons;
  }
};

// Follows a new layer from Setup through its default drawing to each display property, and ends
// with a Setup that must fail.
TEST_F(CatalogLayerTest, SetupChoosesAStretchForElevationAndDrawsTheRastersInViewAndTheirFootprints) {
  CComPtr<IFeatureClass> fc = TwoCells();
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(fc);
  CComPtr<IArray> renderers;
  // Setup has already chosen a renderer from the rasters themselves; the test sets none. For
  // elevations it is the stretched colour ramp.
  ASSERT_EQ(S_OK, layer->get_Renderers(&renderers));
  LONG n = 0;
  renderers->get_Count(&n);
  ASSERT_EQ(n, 1);
  CComPtr<IUnknown> first;
  renderers->get_Element(0, &first);
  EXPECT_TRUE(CComQIPtr<IRasterStretchColorRampRenderer>(first));
  // The layer's class is the catalog; its system and extent are the footprints'.
  CComPtr<IFeatureClass> cls;
  CComQIPtr<IFeatureLayer>(layer)->get_FeatureClass(&cls);
  EXPECT_TRUE(CComQIPtr<IRasterCatalog>(cls));
  CComQIPtr<IGeoDataset> geo(layer);
  ASSERT_TRUE(geo);
  CComPtr<ISpatialReference> sr;
  ASSERT_EQ(S_OK, geo->get_SpatialReference(&sr));
  LONG code = 0;
  ASSERT_TRUE(sr);
  sr->get_FactoryCode(&code);
  EXPECT_EQ(4326, code);
  CComPtr<IEnvelope> extent;
  ASSERT_EQ(S_OK, geo->get_Extent(&extent));
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  extent->QueryCoords(&x0, &y0, &x1, &y1);
  // The tolerance covers the half post, 1/240 degree or about 0.004, by which each cell reaches
  // beyond its whole degrees.
  EXPECT_NEAR(10, x0, 0.01);
  EXPECT_NEAR(12, x1, 0.01);
  CComBSTR name;
  CComQIPtr<IDataset>(layer)->get_Name(&name);
  EXPECT_EQ(Narrow(name), "dted");

  CComPtr<IDisplay> d = Draw(layer);
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 2u);
  for (const auto& r : recs) EXPECT_EQ(Field(r, "renderer"), "\"stretchColorRamp\"");
  EXPECT_EQ(Footprints(d), 2u);
  // Rasters only, with bilinear resampling.
  CComQIPtr<IRasterCatalogDisplayProps> props(layer);
  ASSERT_TRUE(props);
  // With rasters only, the two footprints disappear from the record while both rasters stay. The
  // resampling set on the layer reaches each raster it draws.
  props->put_DrawRastersOnly(VARIANT_TRUE);
  props->put_ResamplingType(RSP_BilinearInterpolation);
  d = Draw(layer);
  recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(Field(recs[0], "resampling"), "\"bilinear\"");
  EXPECT_EQ(Footprints(d), 0u);
  // More rasters in view than the layer draws at once: none.
  props->put_DisplayRasters(1);
  // The limit does not cut the list short: with two rasters in view and a limit of 1, neither is
  // drawn.
  EXPECT_TRUE(RasterRecords(Draw(layer)).empty());
  // A table that is no catalog.
  VARIANT_BOOL ok = VARIANT_TRUE;
  CComPtr<IGdbRasterCatalogLayer> other;
  other.CoCreateInstance(CLSID_GdbRasterCatalogLayer);
  // The flag was true before the call, so this also shows that a refused Setup writes its answer.
  EXPECT_EQ(E_INVALIDARG, other->Setup(nullptr, &ok));
  EXPECT_EQ(ok, VARIANT_FALSE);
}

// The process's default limit is what each layer made afterwards starts with;
// a layer made before keeps its own.
TEST_F(CatalogLayerTest, NewLayersTakeTheProcessDefaultLimit) {
  // The object only gives access to a setting shared by the whole process, so a change made here
  // reaches every layer created afterwards.
  CComPtr<IRasterCatalogLayerDefaults> defaults;
  ASSERT_EQ(S_OK, defaults.CoCreateInstance(CLSID_RasterCatalogLayerDefaults));
  LONG count = 0;
  ASSERT_EQ(S_OK, defaults->get_DisplayRasters(&count));
  EXPECT_EQ(100, count);
  EXPECT_EQ(E_INVALIDARG, defaults->put_DisplayRasters(-1));
  ASSERT_EQ(S_OK, defaults->put_DisplayRasters(1));
  CComPtr<IFeatureClass> fc = TwoCells();
  // Created while the limit is 1; the change to 2 on the next line must not reach it.
  CComPtr<IGdbRasterCatalogLayer> before = SetUpLayer(fc);
  ASSERT_EQ(S_OK, defaults->put_DisplayRasters(2));
  CComPtr<IGdbRasterCatalogLayer> after = SetUpLayer(fc);
  // Puts the first value back, since tests that run later in the same process create layers with
  // it.
  defaults->put_DisplayRasters(100);
  for (const auto& [layer, limit] : {std::pair{before, 1L}, std::pair{after, 2L}}) {
    CComQIPtr<IRasterCatalogDisplayProps>(layer)->get_DisplayRasters(&count);
    EXPECT_EQ(limit, count);
    // Two cells are in view: with limit 1 the layer draws neither, with limit 2 both.
    EXPECT_EQ(limit == 2 ? 2u : 0u, RasterRecords(Draw(layer)).size()) << "two cells in view, limit " << limit;
  }
}

// A host may wrap the layer in an object of its own. The wrapped layer must look like one COM
// object from outside and still draw.
TEST_F(CatalogLayerTest, AnAggregatedLayerAnswersThroughItsOuterObjectAndDraws) {
  CComObject<OuterLayer>* outer = nullptr;
  // CreateInstance returns an object with no references yet. The smart pointer on the next line
  // takes the first, which keeps the object alive to the end of the test and then destroys it.
  ASSERT_EQ(S_OK, CComObject<OuterLayer>::CreateInstance(&outer));
  CComPtr<IPersist> keep(outer);
  ASSERT_TRUE(outer->m_inner);
  // The outer object does not implement this interface; its map passes unknown requests on to the
  // inner layer.
  CComQIPtr<IGdbRasterCatalogLayer> layer(keep);
  ASSERT_TRUE(layer);
  // Every interface of the inner layer leads back to the outer object.
  CComPtr<IUnknown> a, b;
  // COM tells objects apart by the pointer they return for IUnknown. Asked through the outer and
  // through the inner interface, it must be the same one.
  keep->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
  layer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
  EXPECT_EQ(a, b);
  EXPECT_TRUE(CComQIPtr<IPersist>(layer));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(CComQIPtr<ITable>(TwoCells()), &ok)) << LastError();
  CComQIPtr<IRasterCatalogDisplayProps>(layer)->put_DrawRastersOnly(VARIANT_TRUE);
  EXPECT_EQ(RasterRecords(Draw(layer)).size(), 2u);
}

TEST_F(CatalogLayerTest, TheDefinitionExpressionDecidesWhichRastersDrawAndAreFound) {
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(TwoCells());
  CComQIPtr<IFeatureLayerDefinition> def(layer);
  CComQIPtr<IRasterCatalogDisplayProps>(layer)->put_DrawRastersOnly(VARIANT_TRUE);
  // One expression that fits no row, one that fits the eastern cell, and the empty one, which
  // admits both.
  struct Case {
    const char* expression;
    size_t rasters;
  } cases[] = {{"DTED_TYPE = 'No Rasters please'", 0}, {"DTED_TYPE = 'DTED Level 1'", 1}, {"", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    ASSERT_EQ(S_OK, def->put_DefinitionExpression(Bstr(c.expression)));
    auto recs = RasterRecords(Draw(layer));
    EXPECT_EQ(recs.size(), c.rasters);
    CComPtr<IFeatureCursor> cursor;
    // The search gets no filter of its own, so the definition expression alone decides what it
    // returns, and the count must equal the number of rasters drawn.
    ASSERT_EQ(S_OK, CComQIPtr<IGeoFeatureLayer>(layer)->SearchDisplayFeatures(nullptr, VARIANT_FALSE, &cursor));
    size_t found = 0;
    CComPtr<IFeature> f;
    while (cursor->NextFeature(&f) == S_OK && f) {
      ++found;
      // Emptied before the next call writes into it, or the reference to this feature would be
      // lost.
      f.Release();
    }
    EXPECT_EQ(found, c.rasters);
  }
  // A filter's output system for the shape field carries through the layer.
  CComPtr<ISpatialFilter> sf;
  sf.CoCreateInstance(CLSID_SpatialFilter);
  CComPtr<IEnvelope> box;
  box.CoCreateInstance(CLSID_Envelope);
  // The box lies within 10..11 and so touches the western cell only. The empty expression set
  // below leaves both rows available, and the box is the one thing that chooses.
  box->PutCoords(10.2, 40.2, 10.4, 40.4);
  box->putref_SpatialReference(System(4326));
  sf->putref_Geometry(CComQIPtr<IGeometry>(box));
  sf->put_SpatialRel(veskSpatialRelIntersects);
  // Asks for shapes in UTM 32N although the filter's own geometry is in degrees. The output system
  // is given for a field by its name.
  sf->putref_OutputSpatialReference(Bstr("SHAPE"), System(32632));
  def->put_DefinitionExpression(Bstr(""));
  CComPtr<IFeatureCursor> inUtm;
  ASSERT_EQ(S_OK, CComQIPtr<IGeoFeatureLayer>(layer)->SearchDisplayFeatures(CComQIPtr<IQueryFilter>(sf), VARIANT_FALSE,
                                                                            &inUtm));
  CComPtr<IFeature> west;
  ASSERT_EQ(S_OK, inUtm->NextFeature(&west));
  CComPtr<IGeometry> shape;
  west->get_Shape(&shape);
  CComPtr<IEnvelope> env;
  shape->get_Envelope(&env);
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  env->QueryCoords(&x0, &y0, &x1, &y1);
  EXPECT_GT(x0, 300000);  // metres, not degrees
  EXPECT_GT(y0, 4000000);
  west.Release();
  // A second call finds nothing more, so the box did limit the search to a single cell.
  EXPECT_EQ(S_FALSE, inUtm->NextFeature(&west));
  // Level 1 is the eastern cell: its values start at 500.
  def->put_DefinitionExpression(Bstr("DTED_TYPE = 'DTED Level 1'"));
  auto recs = RasterRecords(Draw(layer));
  ASSERT_EQ(recs.size(), 1u);
  // The western cell ends at 340, so values from 500 upwards show that the right raster was drawn,
  // not just the right number.
  for (const Sample& s : Samples(recs[0])) EXPECT_GE(s.value, 500);
}

// Sets every property away from its default, saves the layer to memory, loads it into a new object
// and compares both the properties and what the new layer draws.
TEST_F(CatalogLayerTest, ALayerSavedAndLoadedKeepsItsCatalogExpressionRenderersAndDisplayProperties) {
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(TwoCells());
  CComQIPtr<IFeatureLayerDefinition>(layer)->put_DefinitionExpression(Bstr("DTED_TYPE = 'DTED Level 0'"));
  CComQIPtr<IRasterCatalogDisplayProps> props(layer);
  props->put_DrawRastersOnly(VARIANT_TRUE);
  props->put_ResamplingType(RSP_BilinearInterpolation);
  props->put_DisplayRasters(7);
  CComPtr<IArray> renderers;
  layer->get_Renderers(&renderers);
  CComPtr<IUnknown> r;
  // The array hands out the renderer the layer draws with. Changing it through this pointer
  // changes the layer, and the loaded copy must show the changes.
  renderers->get_Element(0, &r);
  CComPtr<IColorRamp> ramp = TealToWhite(10);
  CComQIPtr<IRasterRendererColorRamp>(r)->put_ColorRamp(ramp);
  CComQIPtr<IRasterStretchMinMax> mm(r);
  mm->put_UseCustomStretchMinMax(VARIANT_TRUE);
  mm->put_CustomStretchMin(-20);
  mm->put_CustomStretchMax(1200);
  // S_OK means there are unsaved changes. The loaded layer below must say S_FALSE, because loading
  // alone is not a change.
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->IsDirty());

  CComPtr<IStream> s;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  // OleSaveToStream writes the class identifier ahead of the layer's data. OleLoadFromStream reads
  // it back to know which object to create, so the two belong together.
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(layer), s)) << LastError();
  LARGE_INTEGER zero{};
  // After the write the stream stands at its end; without going back to the start there would be
  // nothing to read.
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IGdbRasterCatalogLayer> back;
  ASSERT_EQ(S_OK, OleLoadFromStream(s, IID_IGdbRasterCatalogLayer, reinterpret_cast<void**>(&back))) << LastError();
  EXPECT_EQ(S_FALSE, CComQIPtr<IPersistStream>(back)->IsDirty());
  CComBSTR expr;
  CComQIPtr<IFeatureLayerDefinition>(back)->get_DefinitionExpression(&expr);
  EXPECT_EQ(Narrow(expr), "DTED_TYPE = 'DTED Level 0'");
  CComQIPtr<IRasterCatalogDisplayProps> props2(back);
  // The three variables start with values other than those expected, so a getter that does nothing
  // cannot pass.
  rstResamplingTypes rs = RSP_NearestNeighbor;
  LONG count = 0;
  VARIANT_BOOL only = VARIANT_FALSE;
  props2->get_ResamplingType(&rs);
  props2->get_DisplayRasters(&count);
  props2->get_DrawRastersOnly(&only);
  EXPECT_EQ(rs, RSP_BilinearInterpolation);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(only, VARIANT_TRUE);
  auto recs = RasterRecords(Draw(back));
  // The view holds two cells, but the saved expression admits only the western one. A single
  // record shows that the expression is applied after loading and not merely stored.
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(Field(recs[0], "from"), "\"custom\"");
  EXPECT_EQ(Field(recs[0], "min"), "-20");
  EXPECT_EQ(Field(recs[0], "max"), "1200");
  EXPECT_EQ(Field(recs[0], "first"), "[118,219,211]");
  EXPECT_EQ(Field(recs[0], "resampling"), "\"bilinear\"");
  // A stream cut short is refused.
  CComPtr<IStream> cut;
  CreateStreamOnHGlobal(nullptr, TRUE, &cut);
  const uint32_t version = 1;
  ULONG done = 0;
  // The stream holds four bytes and nothing behind them. It is read with Load directly, so no
  // class identifier comes first as it would with OleLoadFromStream.
  cut->Write(&version, 4, &done);
  cut->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IPersistStream> fresh;
  fresh.CoCreateInstance(CLSID_GdbRasterCatalogLayer);
  EXPECT_TRUE(FAILED(fresh->Load(cut)));
}

// A saved layer whose ramp sizes or part count are damaged fails to load at
// once instead of building colours no stream holds; the layer as saved loads
// and draws its parts' colours.
TEST_F(CatalogLayerTest, DamagedRampSizesFailTheLoadBeforeAnythingIsBuilt) {
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(TwoCells());
  CComPtr<IMultiPartColorRamp> multi;
  ASSERT_EQ(S_OK, multi.CoCreateInstance(CLSID_MultiPartColorRamp));
  // The two ramps have 10 and 5 colours, 15 together, which gives the byte pattern below its
  // numbers.
  ASSERT_EQ(S_OK, multi->AddRamp(TealToWhite(10)));
  ASSERT_EQ(S_OK, multi->AddRamp(TealToWhite(5)));
  CComPtr<IArray> renderers;
  layer->get_Renderers(&renderers);
  CComPtr<IUnknown> r;
  renderers->get_Element(0, &r);
  CComQIPtr<IRasterRendererColorRamp>(r)->put_ColorRamp(CComQIPtr<IColorRamp>(multi));
  CComPtr<IStream> saved;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &saved));
  ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(layer), saved)) << LastError();
  // Asks for the stream's length only; without STATFLAG_NONAME the call could also return a name
  // that the caller has to free.
  STATSTG st{};
  saved->Stat(&st, STATFLAG_NONAME);
  std::vector<uint8_t> bytes(size_t(st.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  saved->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG read = 0;
  saved->Read(bytes.data(), ULONG(bytes.size()), &read);
  // The multi-part ramp: tag 2, no name, 15 colours, 2 parts; then its first
  // part: tag 1, no name, 10 colours.
  const std::vector<uint8_t> head = {2, 0, 0, 0, 0, 0, 0, 0, 15, 0, 0,  0, 2, 0,
                                     0, 0, 1, 0, 0, 0, 0, 0, 0,  0, 10, 0, 0, 0};
  const auto found = std::search(bytes.begin(), bytes.end(), head.begin(), head.end());
  // If the layout of a saved ramp changes, the pattern is not found and the test stops here
  // instead of damaging unrelated bytes.
  ASSERT_NE(found, bytes.end());
  // All fields are four bytes long. The part count follows tag, name and colour count at 12; the
  // first part's size comes 12 bytes later, after the count itself and that part's tag and name,
  // at 24.
  const size_t partsAt = size_t(found - bytes.begin()) + 12, firstSizeAt = partsAt + 12;
  // From the first part's size to the second's it is 32 bytes: the size itself, 20 further bytes
  // of the first part, and the 8 bytes of the second part's tag and empty name.
  const size_t secondSizeAt = firstSizeAt + 4 + 8 + 8 + 4 + 8;
  // Writes the bytes to a new stream and loads a layer from it. The caller gets the layer when it
  // asks for one; otherwise it is released here and only the result counts.
  auto load = [&](const std::vector<uint8_t>& record, ILayer** out) {
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    s->Write(record.data(), ULONG(record.size()), nullptr);
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    CComPtr<ILayer> back;
    const HRESULT hr = OleLoadFromStream(s, IID_ILayer, reinterpret_cast<void**>(&back));
    if (out) *out = back.Detach();
    return hr;
  };
  CComPtr<ILayer> back;
  // The undamaged bytes are loaded first. This shows that the copy and the loading work, so the
  // failures below come from the four bytes that were changed.
  ASSERT_EQ(S_OK, load(bytes, &back)) << LastError();
  auto recs = RasterRecords(Draw(back));
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(Field(recs[0], "size"), "15");
  EXPECT_EQ(Field(recs[0], "first"), "[118,219,211]");
  // Each case overwrites one four-byte number: which field is given by its offset in the saved
  // bytes, and the new content by its value. 0xFFFFFFFF reads as -1 in a signed field.
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  const Case cases[] = {
      {"a part of 2^31-1 colours", firstSizeAt, 0x7FFFFFFFu},
      {"a part of a negative size", firstSizeAt, 0xFFFFFFFFu},
      {"parts that together build more than a ramp can", secondSizeAt, uint32_t(1 << 20)},
      {"more parts than the stream holds", partsAt, 4000},
  };
  for (const Case& c : cases) {
    // Starts from the intact bytes each time, so only one number is wrong in each case.
    std::vector<uint8_t> damaged = bytes;
    std::memcpy(damaged.data() + c.at, &c.value, 4);
    EXPECT_TRUE(FAILED(load(damaged, nullptr))) << c.what;
  }
}

// A catalog whose rows only refer to files, with one file deleted after the layer was set up.
TEST_F(CatalogLayerTest, ARasterGoneFromItsFolderLeavesTheOthersAndTheFootprintsToDraw) {
  DtedCell a = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  DtedCell b = WriteDtedCell(m_dir.path + "/e011", "n40.dt0", 121, Slope);
  CComPtr<IFeatureClass> fc =
      WriteRasterCatalog(m_dir.path + "/ref.gpkg", "dted", {"DTED_TYPE"},
                         {{a.path, {{"DTED_TYPE", "DTED Level 0"}}}, {b.path, {{"DTED_TYPE", "DTED Level 0"}}}}, false);
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(fc);
  fs::remove(a.path);
  // The Draw helper expects S_OK, so a missing file must not make the draw fail. This differs from
  // a file that is there but cannot be read, as tested below.
  CComPtr<IDisplay> d = Draw(layer);
  auto recs = RasterRecords(d);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(Field(recs[0], "source").find("e011"), std::string::npos);
  // Footprints come from the catalog's rows and not from the files, so the deleted raster still
  // has its outline.
  EXPECT_EQ(Footprints(d), 2u);
}

// What the display's raster log says after a layer drew: rasters painted, and
// the files whose pixels could not be read.
struct RasterLog {
  // Starts at -1, which no count can be, so a log that was never filled in is not taken for one
  // with nothing painted.
  LONG painted = -1;
  std::set<std::string> unread;
  bool reasons = true;  // every unread raster has GDAL's reason
};
// Gathers the display's log into plain values. The names go into a set, so tests need not know the
// order in which the layer tried its rasters.
RasterLog LogOf(IDisplay* d) {
  RasterLog log;
  CComQIPtr<IDisplayRasterLog> rasters(d);
  EXPECT_TRUE(rasters);
  LONG n = 0;
  EXPECT_EQ(S_OK, rasters->get_PaintedCount(&log.painted));
  EXPECT_EQ(S_OK, rasters->get_UnreadCount(&n));
  for (LONG i = 0; i < n; ++i) {
    CComBSTR raster, reason;
    EXPECT_EQ(S_OK, rasters->get_Unread(i, &raster, &reason));
    log.unread.insert(Narrow(raster));
    // One missing reason makes this false for good, whatever the later rasters say.
    log.reasons = log.reasons && reason.Length() > 0;
  }
  return log;
}

// A raster whose header reads but whose pixels cannot be (a frame cut short,
// a cell whose posts fail their checksum, a held copy damaged) is passed over
// like a missing one: the others draw, the
// layer's draw reports the failure, and the display names the raster with
// GDAL's reason, since a layer over the catalog may swallow that failure.
TEST_F(CatalogLayerTest, RastersWhosePixelsCannotBeReadAreNamedByTheDisplay) {
  DtedCell good = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  DtedCell damaged = WriteDtedCell(m_dir.path + "/e011", "n40.dt0", 121, Slope);
  DtedCell held = WriteDtedCell(m_dir.path + "/e012", "n40.dt0", 121, Slope);
  // The frame lies within the first cell's degree, so the view holds it together with the cells.
  const std::string frame = WriteRpfFrame(m_dir.path + "/rpf", "00000011.ON1", 10.25, 40.25, 10.75, 40.75);
  // A case lists the rasters in the catalog, whether the catalog holds copies of them, a function
  // that does the damage, and what the draw should then report.
  struct Case {
    const char* what;
    bool managed;
    std::vector<std::string> rasters;
    std::function<void(const std::string& gpkg)> damage;
    LONG painted;
    std::set<std::string> unread;
  };
  const Case cases[] = {
      {"nothing damaged", false, {good.path, damaged.path, frame}, [](const std::string&) {}, 3, {}},
      {"a cell damaged, a frame cut short",
       false,
       {good.path, damaged.path, frame},
       [&](const std::string&) {
         DamageDtedPosts(damaged.path);
         // The cut takes 1000 bytes off the end. The header at the start survives, so the file can
         // still be opened and fails only when its pixels are read.
         fs::resize_file(frame, fs::file_size(frame) - 1000);
       },
       1,
       {damaged.path, frame}},
      {"a held copy damaged",
       true,
       {good.path, held.path},
       [&](const std::string& gpkg) { DamageHeldTile(gpkg, "dted", held.path); },
       1,
       {held.path}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a catalog file of its own. The rasters are shared, though, and damage to them
    // stays, so the undamaged case has to run first and the last case uses only files the second
    // leaves alone.
    const std::string gpkg = m_dir.path + "/cat" + std::to_string(++number) + ".gpkg";
    std::vector<CatalogRow> rows;
    for (const std::string& r : c.rasters) rows.push_back({r, {{"DTED_TYPE", "DTED Level 0"}}});
    CComPtr<IGdbRasterCatalogLayer> layer =
        SetUpLayer(WriteRasterCatalog(gpkg, "dted", {"DTED_TYPE"}, rows, c.managed));
    // The damage is done after the catalog is built and the layer set up, so both saw good files
    // and the trouble first appears in the draw.
    c.damage(gpkg);
    CComPtr<IDisplay> d = MakeDisplay(10, 40, 13, 41, 300, 100, System(4326));
    const HRESULT hr = CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr);
    // The draw must fail exactly when some raster could not be read, even though the others were
    // painted.
    EXPECT_EQ(c.unread.empty(), SUCCEEDED(hr)) << LastError();
    EXPECT_EQ(size_t(c.painted), RasterRecords(d).size());
    const RasterLog log = LogOf(d);
    EXPECT_EQ(c.painted, log.painted);
    EXPECT_EQ(c.unread, log.unread);
    EXPECT_TRUE(log.reasons);
    // The log starts again when the host clears it.
    EXPECT_EQ(S_OK, CComQIPtr<IDisplayRasterLog>(d)->ClearRasterLog());
    // Clearing resets both the count and the names, so the next draw's report does not mix with
    // this one.
    EXPECT_EQ(0, LogOf(d).painted);
    EXPECT_TRUE(LogOf(d).unread.empty());
  }
}

TEST_F(CatalogLayerTest, AnRpfNamedFrameDrawsThroughACatalogLayer) {
  std::string frame = WriteRpfFrame(m_dir.path + "/rpf", "00000011.ON1", 10.25, 40.25, 10.75, 40.75);
  CComPtr<IFeatureClass> fc =
      WriteRasterCatalog(m_dir.path + "/rpf.gpkg", "rpf", {"PRODUCT", "SERIES", "SCALE"},
                         {{frame, {{"PRODUCT", "CADRG$ONC"}, {"SERIES", "ON"}, {"SCALE", "1000000"}}}}, false);
  CComPtr<IGdbRasterCatalogLayer> layer = SetUpLayer(fc);
  // The row was given the scale as a string, while the expression compares it with a number; the
  // row must still match. With 250000 below it must not.
  CComQIPtr<IFeatureLayerDefinition>(layer)->put_DefinitionExpression(Bstr("SCALE = 1000000"));
  auto recs = RasterRecords(Draw(layer));
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_NE(Field(recs[0], "source").find("00000011.ON1"), std::string::npos);
  CComQIPtr<IFeatureLayerDefinition>(layer)->put_DefinitionExpression(Bstr("SCALE = 250000"));
  EXPECT_TRUE(RasterRecords(Draw(layer)).empty());
}

TEST_F(CatalogLayerTest, OxmapDrawsARasterFileAndARasterCatalogGivenByClassAndPath) {
  // Called for the catalog file it writes; the class it returns is not needed, because the program
  // opens the catalog by its path.
  TwoCells();
  DtedCell third = WriteDtedCell(m_dir.path + "/e012", "n40.dt0", 121, Slope);
  const std::string records = m_dir.path + "/map.jsonl", png = m_dir.path + "/map.png";
  // Each layer is given as a class name, an equals sign and a path. For the catalog the path goes
  // on past the file to the name of the table inside it.
  auto run = ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--size", "300", "100", "--record", records, "-o",
                                   png, "veskCarto.GdbRasterCatalogLayer=" + m_dir.path + "/cat.gpkg/dted",
                                   "veskCarto.RasterLayer=" + third.path});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string text = Shell("cat '" + records + "'");
  size_t rasters = 0;
  // Counts the raster operations in the record: two from the catalog and one from the single cell
  // make three. Each search starts one character after the last hit, so the loop moves on.
  for (size_t at = text.find("\"op\":\"raster\""); at != std::string::npos; at = text.find("\"op\":\"raster\"", at + 1))
    ++rasters;
  EXPECT_EQ(rasters, 3u);
  EXPECT_TRUE(fs::exists(png));
  // A raster layer over what is no raster: the server's failure.
  run = ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "-o", png, "veskCarto.RasterLayer=" + records});
  EXPECT_EQ(run.status, 1) << run.err;
}

// ---------------------------------------------------------------------------
// Rasters, mosaics and saving.

class MosaicTest : public RasterDisplayTest {
 protected:
  CComPtr<IWorkspace> OutFolder() {
    // Does nothing when the folder already exists, so the helper can be called more than once in a
    // test.
    fs::create_directories(m_dir.path + "/out");
    CComPtr<IWorkspaceFactory> f;
    f.CoCreateInstance(CLSID_RasterWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(Bstr(m_dir.path + "/out"), nullptr, &ws));
    return ws;
  }
  // An envelope with its corners set. A null system leaves it without one.
  static CComPtr<IEnvelope> Box(double x0, double y0, double x1, double y1, ISpatialReference* sr) {
    CComPtr<IEnvelope> e;
    e.CoCreateInstance(CLSID_Envelope);
    e->PutCoords(x0, y0, x1, y1);
    if (sr) e->putref_SpatialReference(sr);
    return e;
  }
  // A one-band GeoTIFF whose values index a colour table (0 red, 1 green, 2 blue).
  std::string PalettedTiff() {
    std::string path = m_dir.path + "/pal/pal.tif";
    fs::create_directories(m_dir.path + "/pal");
    // Ten by ten pixels over 10..11, 40..41, all with the value 1, which the colour table added
    // below makes green.
    Shell("gdal_create -of GTiff -outsize 10 10 -bands 1 -ot Byte -burn 1 -a_srs EPSG:4326 -a_ullr 10 41 11 40 '" +
          path + "' >/dev/null 2>&1");
    // A VRT is plain XML, so a colour table can be put in by editing text. Translating it back to
    // GeoTIFF then gives a real paletted file.
    std::string vrt = m_dir.path + "/pal/pal.vrt";
    Shell("gdal_translate -q -of VRT '" + path + "' '" + vrt + "'");
    std::string text = Shell("cat '" + vrt + "'");
    size_t at = text.find("<ColorInterp>");
    if (at != std::string::npos) {
      size_t end = text.find("</ColorInterp>", at);
      // The 14 is the length of "</ColorInterp>", so the whole element is replaced, its closing
      // tag included.
      text.replace(at, end + 14 - at,
                   "<ColorInterp>Palette</ColorInterp><ColorTable><Entry c1=\"255\" c2=\"0\" c3=\"0\" c4=\"255\"/>"
                   "<Entry c1=\"0\" c2=\"255\" c3=\"0\" c4=\"255\"/><Entry c1=\"0\" c2=\"0\" c3=\"255\" c4=\"255\"/>"
                   "</ColorTable>");
    }
    FILE* f = std::fopen(vrt.c_str(), "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
    std::string out = m_dir.path + "/pal/palette.tif";
    Shell("gdal_translate -q '" + vrt + "' '" + out + "'");
    return out;
  }
};

// Puts two neighbouring cells into a mosaic, saves a part that takes half of each, and lets GDAL
// check where the result lies and what it holds.
TEST_F(MosaicTest, TwoCellsMosaickedAndSavedAsGridAreReadBackByGdal) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  OX_REQUIRE_PROGRAM("gdallocationinfo");
  DtedCell a = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  DtedCell b = WriteDtedCell(m_dir.path + "/e011", "n40.dt0", 121, [](int r, int c) { return int16_t(500 + r + c); });
  CComPtr<IMosaicRaster> mosaic;
  ASSERT_EQ(S_OK, mosaic.CoCreateInstance(CLSID_MosaicRaster));
  CComQIPtr<IRasterCollection> rasters(mosaic);
  for (const std::string& p : {a.path, b.path}) {
    CComPtr<IRasterDataset> ds = OpenRasterFile(p);
    CComPtr<IRasterBand> band;
    CComQIPtr<IRasterBandCollection>(ds)->Item(0, &band);
    VARIANT_BOOL cm = VARIANT_TRUE;
    ASSERT_EQ(S_OK, band->HasColormap(&cm));
    EXPECT_EQ(cm, VARIANT_FALSE);
    CComPtr<IRaster> r;
    ASSERT_EQ(S_OK, ds->CreateDefaultRaster(&r)) << LastError();
    // Set on each raster before it is added, so the mosaic gets its sources with their resampling
    // already chosen.
    ASSERT_EQ(S_OK, r->put_ResamplingType(RSP_BilinearInterpolation));
    ASSERT_EQ(S_OK, rasters->Append(r));
  }
  CComQIPtr<IRasterProps> props(mosaic);
  ASSERT_EQ(S_OK, props->put_SpatialReference(System(4326)));
  // The extent starts in the middle of the first cell and ends in the middle of the second, so the
  // output must cross the seam at 11.
  ASSERT_EQ(S_OK, props->put_Extent(Box(10.5, 40.25, 11.5, 40.75, System(4326))));
  CComPtr<IWorkspace> out = OutFolder();
  CComQIPtr<ISaveAs> save(mosaic);
  CComPtr<IDataset> saved;
  ASSERT_EQ(S_OK, save->SaveAs(Bstr("clip"), out, Bstr("GRID"), &saved)) << LastError();
  CComBSTR name;
  saved->get_Name(&name);
  EXPECT_EQ(Narrow(name), "clip");
  EXPECT_TRUE(CComQIPtr<IGeoDataset>(saved));
  const std::string path = m_dir.path + "/out/clip";
  std::string info = Shell("gdalinfo '" + path + "'");
  // "GRID" is written as a GeoTIFF, and the file takes the given name as it is, without an
  // extension.
  EXPECT_NE(info.find("Driver: GTiff"), std::string::npos) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Upper Left\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))")));
  EXPECT_NEAR(std::stod(m[1]), 10.5, 1e-9);
  EXPECT_NEAR(std::stod(m[2]), 40.75, 1e-9);
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"(Lower Right\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))")));
  EXPECT_NEAR(std::stod(m[1]), 11.5, 1e-9);
  EXPECT_NEAR(std::stod(m[2]), 40.25, 1e-9);
  // Each half holds its cell's elevations.
  EXPECT_NEAR(GdalValue(path, 10.75, 40.5), GdalValue(a.path, 10.75, 40.5), 2.0);
  // At 11.25, 40.5 lies row 60, column 30 of the second cell, 500 + 60 + 30 = 590. The first cell
  // never goes above 340, so the check for at least 500 shows which cell the value came from.
  EXPECT_NEAR(GdalValue(path, 11.25, 40.5), GdalValue(b.path, 11.25, 40.5), 2.0);
  EXPECT_GE(GdalValue(path, 11.25, 40.5), 500);
  // Saving again under the same name, or in a format not written, is refused.
  CComPtr<IDataset> again;
  // A second save under the same name must not replace the first file. A format that is not
  // written and a name that leads out of the folder are refused as well, each with its own code.
  EXPECT_EQ(VESK_E_GDB_DATASET_EXISTS, save->SaveAs(Bstr("clip"), out, Bstr("GRID"), &again));
  EXPECT_EQ(E_INVALIDARG, save->SaveAs(Bstr("clip2"), out, Bstr("PNG"), &again));
  EXPECT_EQ(VESK_E_GDB_INVALID_NAME, save->SaveAs(Bstr("../up"), out, Bstr("GRID"), &again));
  // A mosaic without rasters has nothing to save. The check after it makes sure that the refused
  // save leaves no file behind.
  CComPtr<IMosaicRaster> empty;
  empty.CoCreateInstance(CLSID_MosaicRaster);
  EXPECT_TRUE(FAILED(CComQIPtr<ISaveAs>(empty)->SaveAs(Bstr("none"), out, Bstr("GRID"), &again)));
  EXPECT_FALSE(fs::exists(m_dir.path + "/out/none"));
}

TEST_F(MosaicTest, AMosaicTakesTheCatalogRowsItsWhereClauseAdmits) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  DtedCell a = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  DtedCell b = WriteDtedCell(m_dir.path + "/e011", "n40.dt0", 121, Slope);
  CComPtr<IFeatureClass> fc =
      WriteRasterCatalog(m_dir.path + "/cat.gpkg", "dted", {"DTED_TYPE"},
                         {{a.path, {{"DTED_TYPE", "DTED Level 0"}}}, {b.path, {{"DTED_TYPE", "DTED Level 1"}}}}, true);
  CComPtr<IMosaicRaster> mosaic;
  mosaic.CoCreateInstance(CLSID_MosaicRaster);
  // Here the mosaic takes its rasters from a catalog instead of having them appended one by one,
  // and the clause chooses among the rows.
  ASSERT_EQ(S_OK, mosaic->putref_RasterCatalog(CComQIPtr<IRasterCatalog>(fc)));
  ASSERT_EQ(S_OK, mosaic->put_WhereClause(Bstr("DTED_TYPE = 'DTED Level 1'")));
  CComPtr<IEnvelope> extent;
  ASSERT_EQ(S_OK, CComQIPtr<IRasterProps>(mosaic)->get_Extent(&extent)) << LastError();
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  extent->QueryCoords(&x0, &y0, &x1, &y1);
  // The posts at 11 and 12 degrees are the centres of the outer pixels. With 120 steps to a
  // degree, half a pixel is 1/240, and the extent reaches that far beyond them on both sides.
  EXPECT_NEAR(x0, 11 - 1.0 / 240, 1e-9);
  EXPECT_NEAR(x1, 12 + 1.0 / 240, 1e-9);
  CComPtr<IDataset> saved;
  ASSERT_EQ(S_OK, CComQIPtr<ISaveAs>(mosaic)->SaveAs(Bstr("east.tif"), OutFolder(), Bstr("TIFF"), &saved))
      << LastError();
  std::string info = Shell("gdalinfo '" + m_dir.path + "/out/east.tif'");
  // No cell size was set, so the saved raster keeps that of the cell, and 121 by 121 shows that
  // the western cell is not in it.
  EXPECT_NE(info.find("Size is 121, 121"), std::string::npos) << info;
}

// A table's index numbers mean nothing outside their own raster, so a paletted raster is converted
// to red, green and blue bands before it goes into the mosaic.
TEST_F(MosaicTest, AColourMappedRasterEntersAMosaicAsItsRgbConversion) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  OX_REQUIRE_PROGRAM("gdal_create");
  std::string pal = PalettedTiff();
  CComPtr<IRasterDataset> ds = OpenRasterFile(pal);
  CComPtr<IRasterBand> band;
  CComQIPtr<IRasterBandCollection>(ds)->Item(0, &band);
  VARIANT_BOOL cm = VARIANT_FALSE;
  band->HasColormap(&cm);
  ASSERT_EQ(cm, VARIANT_TRUE);
  CComPtr<IRasterColormapToRGBConversion> conv;
  ASSERT_EQ(S_OK, conv.CoCreateInstance(CLSID_RasterColormapToRGBConverter));
  CComPtr<IRaster> rgb;
  ASSERT_EQ(S_OK, conv->Convert(ds, &rgb)) << LastError();
  CComPtr<IMosaicRaster> mosaic;
  mosaic.CoCreateInstance(CLSID_MosaicRaster);
  CComQIPtr<IRasterCollection>(mosaic)->Append(rgb);
  CComPtr<IDataset> saved;
  ASSERT_EQ(S_OK, CComQIPtr<ISaveAs>(mosaic)->SaveAs(Bstr("rgb"), OutFolder(), Bstr("GRID"), &saved)) << LastError();
  std::string info = Shell("gdalinfo '" + m_dir.path + "/out/rgb'");
  // Three bands and no colour table show that colours were saved and not the indices.
  EXPECT_NE(info.find("Band 3"), std::string::npos) << info;
  EXPECT_EQ(info.find("Color Table"), std::string::npos);
  // Value 1 is green.
  std::string px = Shell("gdallocationinfo -valonly -wgs84 '" + m_dir.path + "/out/rgb' 10.5 40.5");
  // gdallocationinfo prints one value a line for each band: red 0, green 255, blue 0.
  EXPECT_EQ(px, "0\n255\n0\n");
  // A raster without a colour map has nothing to convert.
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<IRaster> none;
  EXPECT_EQ(E_INVALIDARG, conv->Convert(OpenRasterFile(cell.path), &none));
}

// Moves the centre of a ready-made system to a chosen point and compares projected coordinates
// with cs2cs, which is given the same definition as text.
TEST_F(MosaicTest, TheAzimuthalEquidistantSystemCentresOnTheGivenPointAsCs2csProjects) {
  OX_REQUIRE_PROGRAM("cs2cs");
  CComPtr<ISpatialReferenceFactory2> f;
  ASSERT_EQ(S_OK, f.CoCreateInstance(CLSID_SpatialReferenceEnvironment));
  CComPtr<IProjectedCoordinateSystem> pcs;
  ASSERT_EQ(S_OK, f->CreateProjectedCoordinateSystem(54032, &pcs)) << LastError();
  CComQIPtr<IProjectedCoordinateSystem2> pcs2(pcs);
  ASSERT_TRUE(pcs2);
  ASSERT_EQ(S_OK, pcs2->put_CentralMeridian(VARIANT_TRUE, 11));
  ASSERT_EQ(S_OK, pcs2->put_LatitudeOfOrigin(51));
  double cm = 0, lat = 0;
  pcs2->get_CentralMeridian(VARIANT_TRUE, &cm);
  pcs2->get_LatitudeOfOrigin(&lat);
  EXPECT_NEAR(cm, 11, 1e-12);
  EXPECT_NEAR(lat, 51, 1e-12);
  CComQIPtr<ISpatialReference> azed(pcs2);
  // The centre of the envelope 10..12 by 50..52 (its centroid) maps to the origin.
  CComPtr<IEnvelope> env = Box(10, 50, 12, 52, System(4326));
  CComPtr<IPoint> centre;
  centre.CoCreateInstance(CLSID_Point);
  ASSERT_EQ(S_OK, CComQIPtr<IArea>(env)->QueryCentroid(centre));
  double cx = 0, cy = 0;
  centre->QueryCoords(&cx, &cy);
  EXPECT_EQ(cx, 11);
  EXPECT_EQ(cy, 51);
  const char* proj = "+proj=aeqd +lat_0=51 +lon_0=11 +x_0=0 +y_0=0 +datum=WGS84 +units=m +type=crs";
  // Projects one longitude and latitude with cs2cs. The doubled percent sign leaves "%.4f" for
  // cs2cs itself. Its answer holds x, y and a height, of which the first two are used.
  auto cs2cs = [&](double lon, double lat2) {
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "echo '%.10f %.10f' | cs2cs -f %%.4f +proj=longlat +datum=WGS84 +to %s", lon, lat2,
                  proj);
    return Numbers(Shell(cmd));
  };
  // The point is given its system explicitly before it is projected, since projecting needs to
  // know what the coordinates are in now.
  centre->putref_SpatialReference(System(4326));
  ASSERT_EQ(S_OK, centre->Project(azed));
  centre->QueryCoords(&cx, &cy);
  EXPECT_NEAR(cx, 0, 1e-6);
  EXPECT_NEAR(cy, 0, 1e-6);
  // The projected envelope holds every projected corner (cs2cs's).
  ASSERT_EQ(S_OK, env->Project(azed)) << LastError();
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  env->QueryCoords(&x0, &y0, &x1, &y1);
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  // Besides the four corners, the middle of the southern edge is needed: north of the equator a
  // parallel curves northwards on both sides of the central meridian, so its lowest point is at
  // longitude 11 and not at a corner.
  for (auto [lon, la] : {std::pair{10.0, 50.0}, {12.0, 50.0}, {10.0, 52.0}, {12.0, 52.0}, {11.0, 50.0}}) {
    auto xy = cs2cs(lon, la);
    ASSERT_GE(xy.size(), 2u);
    lo[0] = std::min(lo[0], xy[0]);
    lo[1] = std::min(lo[1], xy[1]);
    hi[0] = std::max(hi[0], xy[0]);
    hi[1] = std::max(hi[1], xy[1]);
  }
  EXPECT_NEAR(x0, lo[0], 1.0);
  EXPECT_NEAR(x1, hi[0], 1.0);
  EXPECT_NEAR(y0, lo[1], 1.0);
  EXPECT_NEAR(y1, hi[1], 1000.0);  // the northern edge bulges between its corners
  // The wide tolerance above allows the northern edge to be off in either direction; this line
  // does not let it fall below the highest projected corner by more than a metre.
  EXPECT_GE(y1, hi[1] - 1.0);
}

// Uses such a recentred system for a mosaic's output and checks that the saved file carries the
// changed centre, not the one the system was created with.
TEST_F(MosaicTest, AMosaicSavedInTheAzimuthalSystemIsCentredOnItsExtent) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  DtedCell cell = WriteDtedCell(m_dir.path + "/e010", "n40.dt0", 121, Slope);
  CComPtr<ISpatialReferenceFactory2> f;
  f.CoCreateInstance(CLSID_SpatialReferenceEnvironment);
  CComPtr<IProjectedCoordinateSystem> pcs;
  ASSERT_EQ(S_OK, f->CreateProjectedCoordinateSystem(54032, &pcs));
  CComQIPtr<IProjectedCoordinateSystem2> azed(pcs);
  azed->put_CentralMeridian(VARIANT_TRUE, 10.5);
  azed->put_LatitudeOfOrigin(40.5);
  CComPtr<IEnvelope> env = Box(10.2, 40.2, 10.8, 40.8, System(4326));
  // The box is given in degrees but the mosaic's extent is wanted in the output system, so it is
  // projected before it is set.
  ASSERT_EQ(S_OK, env->Project(CComQIPtr<ISpatialReference>(azed)));
  CComPtr<IRaster> r;
  ASSERT_EQ(S_OK, OpenRasterFile(cell.path)->CreateDefaultRaster(&r));
  CComPtr<IMosaicRaster> mosaic;
  mosaic.CoCreateInstance(CLSID_MosaicRaster);
  CComQIPtr<IRasterCollection>(mosaic)->Append(r);
  CComQIPtr<IRasterProps> props(mosaic);
  ASSERT_EQ(S_OK, props->put_SpatialReference(CComQIPtr<ISpatialReference>(azed)));
  ASSERT_EQ(S_OK, props->put_Extent(env));
  CComPtr<IDataset> saved;
  ASSERT_EQ(S_OK, CComQIPtr<ISaveAs>(mosaic)->SaveAs(Bstr("azed"), OutFolder(), Bstr("GRID"), &saved)) << LastError();
  std::string info = Shell("gdalinfo -proj4 '" + m_dir.path + "/out/azed'");
  // The centre is read from the saved file's own definition, printed as a PROJ string. Finding
  // 40.5 and 10.5 there shows that the two parameters set on the system reached the file.
  EXPECT_NE(info.find("+proj=aeqd"), std::string::npos) << info;
  EXPECT_NE(info.find("+lat_0=40.5"), std::string::npos) << info;
  EXPECT_NE(info.find("+lon_0=10.5"), std::string::npos) << info;
  // The centre of the extent is the system's origin, where the cell's middle post lies.
  EXPECT_NEAR(GdalValue(m_dir.path + "/out/azed", 0, 0, "'+proj=aeqd +lat_0=40.5 +lon_0=10.5 +datum=WGS84'"),
              GdalValue(cell.path, 10.5, 40.5), 2.0);
}

}  // namespace
