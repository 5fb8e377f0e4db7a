// Raster folders, datasets, bands and statistics, created by class identifier
// as a host creates them; extents and statistics checked against gdalinfo.
#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "fixtures.h"
#include "test_helpers.h"
#include "oxtest.h"

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace {

// gdalinfo's corners: west, south, east, north.
bool GdalExtent(const std::string& path, double e[4]) {
  std::string info = Shell("gdalinfo '" + path + "' 2>&1");
  std::smatch m;
  // Each pattern captures the two numbers in the parentheses after the corner's label, x first and
  // then y. The coordinate pair is all that is read, so the degrees-and-minutes text gdalinfo may
  // print behind it does not matter.
  std::regex ul(R"(Upper Left\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))"),
      lr(R"(Lower Right\s*\(\s*([-0-9.]+),\s*([-0-9.]+)\))");
  if (!std::regex_search(info, m, ul)) return false;
  // The upper left corner gives west and north, the lower right one east and south. For a cell
  // over 10..11, 40..41 the first match fills e[0] with 10 and e[3] with 41, the second e[2] with
  // 11 and e[1] with 40.
  e[0] = std::stod(m[1]);
  e[3] = std::stod(m[2]);
  if (!std::regex_search(info, m, lr)) return false;
  e[2] = std::stod(m[1]);
  e[1] = std::stod(m[2]);
  return true;
}

// Finds "key=number" in gdalinfo's output. A missing key gives NaN, and as NaN is near no number,
// the EXPECT_NEAR on it fails instead of passing by accident. The key goes into the pattern
// unescaped, so it must hold no regex characters.
double GdalStat(const std::string& info, const std::string& key) {
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(key + R"(=([-0-9.eE+]+))"))) return NAN;
  return std::stod(m[1]);
}

// Fixture for the raster tests: the servers are registered once for the whole suite, while each
// test gets its own fixture object and with it its own m_dir to write rasters into.
class RasterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
  }
  // Uses EXPECT because a function that returns a value cannot hold ASSERT. If the folder does not
  // open, ws stays null, the query on it gives null too, and the caller sees a null pointer to
  // test.
  CComPtr<IRasterWorkspace> OpenFolder(const std::string& folder) {
    CComPtr<IWorkspaceFactory> f;
    EXPECT_EQ(S_OK, f.CoCreateInstance(CLSID_RasterWorkspaceFactory));
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(Bstr(folder), nullptr, &ws)) << LastError();
    CComQIPtr<IRasterWorkspace> rws(ws);
    return rws;
  }
  TempDir m_dir{"rastertest"};
};

// Opens three rasters through their folders and compares what the dataset object says with
// gdalinfo's reading of the same file. The names mix upper and lower case in folders and
// extensions, and the NITF frame has an extension that does not say NITF.
TEST_F(RasterTest, DatasetsAnswerPathExtentAndReferenceAsGdalReadsThem) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  WriteDtedCell(m_dir.path + "/e001", "s45.dt1");
  WriteDtedCell(m_dir.path + "/W120", "N45.DT0");
  WriteRpfFrame(m_dir.path + "/rpf", "0000A011.ON1", 10, 20, 10.5, 20.25);
  // The two DTED cells are 121 posts wide, the frame 64 pixels; the width is checked on the band
  // at the end of each round.
  struct Case {
    std::string folder, file, format;
    LONG width;
  } cases[] = {{"e001", "s45.dt1", "DTED", 121}, {"W120", "N45.DT0", "DTED", 121}, {"rpf", "0000A011.ON1", "NITF", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto ws = OpenFolder(m_dir.path + "/" + c.folder);
    ASSERT_TRUE(ws);
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr(c.file), &ds)) << LastError();
    CComBSTR name, format;
    ds->get_CompleteName(&name);
    ds->get_Format(&format);
    std::string path = m_dir.path + "/" + c.folder + "/" + c.file;
    EXPECT_EQ(Narrow(name), path);
    EXPECT_EQ(Narrow(format), c.format);
    // The same object also answers as a general dataset. There its name is the file name alone,
    // while the complete name above is the whole path.
    CComQIPtr<IDataset> d(ds);
    ASSERT_TRUE(d);
    CComBSTR dn;
    d->get_Name(&dn);
    EXPECT_EQ(Narrow(dn), c.file);
    veskDatasetType type;
    d->get_Type(&type);
    EXPECT_EQ(type, veskDTRasterDataset);

    // The expected corners come from gdalinfo's printed text, so the comparison allows 1e-6 for
    // the rounding of the printed decimals.
    double want[4];
    ASSERT_TRUE(GdalExtent(path, want));
    CComQIPtr<IGeoDataset> geo(ds);
    CComPtr<IEnvelope> env;
    ASSERT_EQ(S_OK, geo->get_Extent(&env)) << LastError();
    double xmin, ymin, xmax, ymax;
    env->QueryCoords(&xmin, &ymin, &xmax, &ymax);
    EXPECT_NEAR(xmin, want[0], 1e-6);
    EXPECT_NEAR(ymin, want[1], 1e-6);
    EXPECT_NEAR(xmax, want[2], 1e-6);
    EXPECT_NEAR(ymax, want[3], 1e-6);
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(S_OK, geo->get_SpatialReference(&sr));
    LONG code = 0;
    sr->get_FactoryCode(&code);
    EXPECT_EQ(code, 4326);

    CComQIPtr<IRasterBandCollection> bands(ds);
    LONG count = 0;
    bands->get_Count(&count);
    EXPECT_EQ(count, 1);
    CComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, bands->Item(0, &band));
    LONG w = 0;
    band->get_Width(&w);
    EXPECT_EQ(w, c.width);
    // Bands are counted from 0, so with one band index 1 is the first that must be refused.
    CComPtr<IRasterBand> none;
    EXPECT_EQ(E_INVALIDARG, bands->Item(1, &none));
  }
}

// Checks that name objects lead back to what they name: a folder's full name, the names of the
// rasters listed in it, and a name taken for a folder before that folder exists.
TEST_F(RasterTest, FoldersAndTheirRastersHaveNamesThatOpenThem) {
  const std::string folder = m_dir.path + "/named";
  WriteDtedCell(folder + "/e010", "n20.dt0");
  WriteRpfFrame(folder, "FRAMEA01.ON1", 10, 20, 11, 21);
  // A file that is no raster, placed beside the frame so that the listing below has something to
  // leave out.
  std::ofstream(folder + "/readme.txt") << "no raster";
  CComPtr<IWorkspaceFactory> f;
  ASSERT_EQ(S_OK, f.CoCreateInstance(CLSID_RasterWorkspaceFactory));

  // The folder's full name opens the same folder.
  CComQIPtr<IDataset> ds(OpenFolder(folder));
  ASSERT_TRUE(ds);
  CComPtr<IName> full;
  ASSERT_EQ(S_OK, ds->get_FullName(&full)) << LastError();
  CComPtr<IUnknown> opened;
  ASSERT_EQ(S_OK, full->Open(&opened)) << LastError();
  CComBSTR path;
  // The expected path is the canonical one, so the test also holds where the temporary directory
  // is itself reached through a link.
  CComQIPtr<IWorkspace>(opened)->get_PathName(&path);
  EXPECT_EQ(fs::canonical(folder).string(), Narrow(path));

  // Its rasters by name: each name opens its raster; other files are not listed.
  CComPtr<IEnumDatasetName> names;
  ASSERT_EQ(S_OK, CComQIPtr<IWorkspace>(ds)->get_DatasetNames(veskDTAny, &names));
  std::vector<std::string> listed;
  CComPtr<IDatasetName> dn;
  while (names->Next(&dn) == S_OK && dn) {
    CComBSTR n;
    dn->get_Name(&n);
    veskDatasetType t = veskDTAny;
    dn->get_Type(&t);
    EXPECT_EQ(veskDTRasterDataset, t);
    CComPtr<IUnknown> raster;
    EXPECT_EQ(S_OK, CComQIPtr<IName>(dn)->Open(&raster)) << LastError();
    EXPECT_TRUE(CComQIPtr<IRasterDataset>(raster)) << Narrow(n);
    listed.push_back(Narrow(n));
    // The pointer must be empty before its address goes to Next again; otherwise the earlier
    // name's reference would be overwritten and lost.
    dn.Release();
  }
  EXPECT_EQ((std::vector<std::string>{"FRAMEA01.ON1"}), listed) << "the cell lies in a sub-folder";

  // A name for a folder that is not there yet, and a new folder made where it says.
  CComPtr<IWorkspaceName> later;
  // The name is taken while the folder does not exist yet and opened only after Create has made
  // it, so the folder is looked up when the name is opened, not when it is made.
  ASSERT_EQ(S_OK, f->GetWorkspaceName(Bstr(m_dir.path), Bstr("later"), &later)) << LastError();
  CComPtr<IWorkspaceName> created;
  ASSERT_EQ(S_OK, f->Create(Bstr(m_dir.path), Bstr("later"), nullptr, 0, &created)) << LastError();
  EXPECT_TRUE(fs::is_directory(m_dir.path + "/later"));
  CComPtr<IUnknown> empty;
  ASSERT_EQ(S_OK, CComQIPtr<IName>(later)->Open(&empty)) << LastError();
  EXPECT_TRUE(CComQIPtr<IRasterWorkspace>(empty));
  // Made twice, a name that is no plain name, a parent that is not there: refused with the name.
  CComPtr<IWorkspaceName> again;
  // The same empty pointer serves all three refused calls. The check at the end shows that none of
  // them handed out a name along with its error.
  EXPECT_EQ(E_FAIL, f->Create(Bstr(m_dir.path), Bstr("later"), nullptr, 0, &again));
  EXPECT_NE(std::string::npos, LastError().find("later"));
  EXPECT_EQ(E_INVALIDARG, f->Create(Bstr(m_dir.path), Bstr("../up"), nullptr, 0, &again));
  EXPECT_EQ(VESK_E_GDB_NOT_A_WORKSPACE, f->Create(Bstr(m_dir.path + "/none"), Bstr("x"), nullptr, 0, &again));
  EXPECT_FALSE(again);
}

// Computes the statistics by hand from the formula the cell was filled with and compares them with
// the statistics object in five settings, and with gdalinfo in the one setting it can match.
TEST_F(RasterTest, StatisticsFollowSkipFactorsAndIgnoredValueAndStayOutOfSideFiles) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  DtedCell cell = WriteDtedCell(m_dir.path + "/e002", "n10.dt0");
  // The cell holds 100 + row + 2 * column at 121 x 121 posts.
  std::string info = Shell("gdalinfo -stats --config GDAL_PAM_ENABLED NO '" + cell.path + "' 2>&1");
  // With 2 x 3, 61 columns by 41 rows are read, 2501 posts. Ignoring 100 drops just the first
  // post, so the minimum becomes 101. With 5 x 7, ignoring 280 drops two of 450 posts, at row 0,
  // column 90 and row 70, column 55. Steps of 200 leave only the first post: minimum, maximum and
  // mean are 100, the deviation 0.
  struct Case {
    LONG skipX, skipY;
    bool ignore;
    double ignored;
  } cases[] = {{1, 1, false, 0}, {2, 3, false, 0}, {1, 1, true, 100}, {5, 7, true, 280}, {200, 200, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("skip " + std::to_string(c.skipX) + "x" + std::to_string(c.skipY) +
                 (c.ignore ? " ignoring " + std::to_string(c.ignored) : ""));
    double mn = 1e300, mx = -1e300, sum = 0, sum2 = 0, n = 0;
    for (int r = 0; r < 121; r += int(c.skipY))
      for (int k = 0; k < 121; k += int(c.skipX)) {
        double v = 100 + r + 2 * k;
        // An ignored post is skipped before every tally, the count included; otherwise it would
        // still pull down the mean.
        if (c.ignore && v == c.ignored) continue;
        mn = std::min(mn, v);
        mx = std::max(mx, v);
        sum += v;
        sum2 += v * v;
        ++n;
      }
    // The deviation divides by n, not n - 1, so a single post gives 0 instead of a division by
    // zero.
    double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    // gdalinfo's figures come from every post with nothing ignored, so they can be compared only
    // with the case that has steps of 1 and no ignored value.
    if (c.skipX == 1 && c.skipY == 1 && !c.ignore) {
      EXPECT_NEAR(GdalStat(info, "STATISTICS_MINIMUM"), mn, 1e-9) << info;
      EXPECT_NEAR(GdalStat(info, "STATISTICS_MAXIMUM"), mx, 1e-9);
      EXPECT_NEAR(GdalStat(info, "STATISTICS_MEAN"), mean, 1e-6);
      EXPECT_NEAR(GdalStat(info, "STATISTICS_STDDEV"), sd, 1e-6);
    }
    auto ws = OpenFolder(m_dir.path + "/e002");
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr("n10.dt0"), &ds)) << LastError();
    CComQIPtr<IRasterBandCollection> bands(ds);
    CComPtr<IRasterBand> band;
    ASSERT_EQ(S_OK, bands->Item(0, &band));
    CComPtr<IRasterStatistics> stats;
    ASSERT_EQ(S_OK, stats.CoCreateInstance(CLSID_RasterStatistics));
    EXPECT_EQ(S_OK, stats->putref_Band(band));
    EXPECT_EQ(S_OK, stats->put_SkipFactorX(c.skipX));
    EXPECT_EQ(S_OK, stats->put_SkipFactorY(c.skipY));
    // The statistics object is new in each round, so a case that ignores nothing leaves the value
    // unset instead of inheriting the one before.
    if (c.ignore) {
      EXPECT_EQ(S_OK, stats->put_IgnoredValue(CComVariant(c.ignored)));
    }
    ASSERT_EQ(S_OK, stats->Recalculate()) << LastError();
    double v;
    // Minimum and maximum are posts' own whole numbers and must match exactly. Mean and deviation
    // depend on the order of the sums, so they get a small tolerance.
    stats->get_Minimum(&v);
    EXPECT_EQ(v, mn);
    stats->get_Maximum(&v);
    EXPECT_EQ(v, mx);
    stats->get_Mean(&v);
    EXPECT_NEAR(v, mean, 1e-9);
    stats->get_StandardDeviation(&v);
    EXPECT_NEAR(v, sd, 1e-9);
    // The band keeps them, also when the file is opened again.
    VARIANT_BOOL has = VARIANT_FALSE;
    band->HasStatistics(&has);
    EXPECT_EQ(has, VARIANT_TRUE);
    // The file is opened a second time while the first dataset still lives. The maximum found
    // there is this round's, 459 with 5 x 7 and 100 with steps of 200 after 460 in the first three
    // rounds, so a recalculation replaces what was kept before.
    CComPtr<IRasterDataset> again;
    ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr("n10.dt0"), &again));
    CComQIPtr<IRasterBandCollection> bands2(again);
    CComPtr<IRasterBand> band2;
    bands2->Item(0, &band2);
    CComPtr<IRasterStatistics> kept;
    ASSERT_EQ(S_OK, band2->get_Statistics(&kept)) << LastError();
    kept->get_Maximum(&v);
    EXPECT_EQ(v, mx);
  }
  // After five recalculations the folder must hold nothing but the cell: a statistics file written
  // beside it would show up here by its extension.
  for (const auto& e : fs::directory_iterator(m_dir.path + "/e002"))
    EXPECT_EQ(e.path().extension(), ".dt0") << e.path();
}

TEST_F(RasterTest, BandsWithoutStatisticsSaySoAndBadSettingsAreRefused) {
  WriteDtedCell(m_dir.path + "/e003", "n11.dt0");
  auto ws = OpenFolder(m_dir.path + "/e003");
  CComPtr<IRasterDataset> ds;
  ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr("n11.dt0"), &ds));
  CComQIPtr<IRasterBandCollection> bands(ds);
  CComPtr<IRasterBand> band;
  bands->Item(0, &band);
  // Starts as true so that a call which fails to write its answer is noticed.
  VARIANT_BOOL has = VARIANT_TRUE;
  band->HasStatistics(&has);
  EXPECT_EQ(has, VARIANT_FALSE);
  CComPtr<IRasterStatistics> none;
  // Asking for statistics does not compute them: a band that has none answers with its own error
  // code until Recalculate has run.
  EXPECT_EQ(VESK_E_GDB_NO_STATISTICS, band->get_Statistics(&none));
  CComPtr<IRasterStatistics> stats;
  ASSERT_EQ(S_OK, stats.CoCreateInstance(CLSID_RasterStatistics));
  // No band has been set on this object, so there is nothing to read. The settings below are
  // refused when they are put, not later at the calculation: a step of 0 would never move on, and
  // text is no cell value.
  EXPECT_EQ(E_UNEXPECTED, stats->Recalculate());
  EXPECT_EQ(E_INVALIDARG, stats->put_SkipFactorX(0));
  EXPECT_EQ(VESK_E_GDB_VALUE_TYPE_MISMATCH, stats->put_IgnoredValue(CComVariant(L"high")));
  CComQIPtr<IRasterBand> notBand(ds);
  EXPECT_FALSE(notBand);
}

TEST_F(RasterTest, WhatGdalCannotOpenIsRefusedWithItsName) {
  DtedCell cell = WriteDtedCell(m_dir.path + "/e004", "n12.dt1");
  WriteDtedHeaderOnly(cell.path, m_dir.path + "/e004/n13.dt1");
  auto ws = OpenFolder(m_dir.path + "/e004");
  // Four different refusals: a file that is there but cannot be read as a raster, a file that is
  // missing, a path where a plain name is wanted, even though it leads to a good cell, and an
  // empty name.
  struct Case {
    std::string name;
    HRESULT hr;
  } cases[] = {{"n13.dt1", VESK_E_GDB_NOT_A_RASTER},
               {"n14.dt1", VESK_E_GDB_DATASET_NOT_FOUND},
               {"../e004/n12.dt1", VESK_E_GDB_INVALID_NAME},
               {"", VESK_E_GDB_INVALID_NAME}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IRasterDataset> ds;
    EXPECT_EQ(c.hr, ws->OpenRasterDataset(Bstr(c.name), &ds));
    EXPECT_FALSE(ds);
    if (!c.name.empty()) {
      // Looks for the last part of the name in the error text. "../e004/n12.dt1" gives "n12.dt1";
      // for a name without a slash rfind returns npos, and npos + 1 wraps to 0, which takes the
      // whole name.
      EXPECT_NE(LastError().find(c.name.substr(c.name.rfind('/') + 1)), std::string::npos);
    }
  }
  CComPtr<IWorkspaceFactory> f;
  ASSERT_EQ(S_OK, f.CoCreateInstance(CLSID_RasterWorkspaceFactory));
  CComPtr<IWorkspace> missing;
  EXPECT_EQ(VESK_E_GDB_NOT_A_WORKSPACE, f->OpenFromFile(Bstr(m_dir.path + "/nowhere"), nullptr, &missing));
  EXPECT_NE(LastError().find("nowhere"), std::string::npos);
  veskWorkspaceType t;
  f->get_WorkspaceType(&t);
  EXPECT_EQ(t, veskFileSystemWorkspace);
}

// A folder keeps its rasters' neighbours for later opens: a world file written
// after the folder's first raster was opened still places the raster beside
// it, as gdalinfo places it; a raster that is a link is named by the file it
// leads to.
TEST_F(RasterTest, SideFilesWrittenAfterTheFolderWasOpenedAreSeenAndLinksNameTheirTarget) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  OX_REQUIRE_PROGRAM("gdal_create");
  const std::string folder = m_dir.path + "/tiles", elsewhere = m_dir.path + "/elsewhere";
  fs::create_directories(folder);
  fs::create_directories(elsewhere);
  // PNG takes its place from a world file only.
  const std::string pixels = m_dir.path + "/pixels.tif";
  int status = 0;
  Shell("gdal_create -q -of GTiff -outsize 4 3 -bands 1 '" + pixels + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  // a.png gets its world file before the folder is opened, b.png only afterwards, and c.png is
  // kept in another folder and reached through a link.
  for (const std::string& path : {folder + "/a.png", folder + "/b.png", elsewhere + "/c.png"}) {
    Shell("gdal_translate -q -of PNG '" + pixels + "' '" + path + "' 2>&1", &status);
    ASSERT_EQ(status, 0) << path;
  }
  // A world file gives the cell width, two rotations, the cell height and the centre of the upper
  // left pixel. With cells of 1, the centre -20.5, 30.5 puts the corner at -21, 31, and 4 x 3
  // pixels reach to -17, 28.
  std::ofstream(folder + "/a.pgw") << "1\n0\n0\n-1\n-20.5\n30.5\n";
  std::ofstream(elsewhere + "/c.pgw") << "1\n0\n0\n-1\n-20.5\n30.5\n";
  fs::create_symlink(elsewhere + "/c.png", folder + "/c.png");
  // Folders changed within the last second are read again at every open;
  // this one is kept once it is older.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  auto ws = OpenFolder(folder);
  ASSERT_TRUE(ws);
  // An ASSERT that fails in here leaves only the lambda, not the test, which is why the caller
  // wraps it in ASSERT_NO_FATAL_FAILURE before it uses the numbers.
  auto extent = [&](const std::string& name, double e[4]) {
    CComPtr<IRasterDataset> ds;
    ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr(name), &ds)) << LastError();
    CComPtr<IEnvelope> env;
    ASSERT_EQ(S_OK, CComQIPtr<IGeoDataset>(ds)->get_Extent(&env)) << LastError();
    env->QueryCoords(&e[0], &e[1], &e[2], &e[3]);
  };
  auto expectGdals = [&](const std::string& name) {
    SCOPED_TRACE(name);
    double got[4] = {}, want[4] = {};
    ASSERT_NO_FATAL_FAILURE(extent(name, got));
    ASSERT_TRUE(GdalExtent(folder + "/" + name, want));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;
  };
  // This first open makes the folder read its list of files, at a time when b.pgw does not exist.
  // The file written next is therefore missing from that list.
  expectGdals("a.png");
  std::ofstream(folder + "/b.pgw") << "0.5\n0\n0\n-0.25\n10.25\n45.125\n";
  expectGdals("b.png");
  // Checked against fixed numbers too: the corner lies half a cell from the centre the world file
  // gives, 10.25 - 0.5 / 2 = 10.0 and 45.125 + 0.25 / 2 = 45.25.
  double b[4] = {};
  extent("b.png", b);
  EXPECT_NEAR(b[0], 10.0, 1e-9);  // the world file's, not the pixels'
  EXPECT_NEAR(b[3], 45.25, 1e-9);

  CComPtr<IRasterDataset> link;
  ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr("c.png"), &link)) << LastError();
  CComBSTR name;
  link->get_CompleteName(&name);
  EXPECT_EQ(Narrow(name), fs::canonical(elsewhere + "/c.png").string());
}

// The storage definition's settings as a caller reaches them by slot: the 12th,
// 8th and 10th (counting QueryInterface as the first) take 1, 0 and -1.
TEST_F(RasterTest, StorageSettingsSitInTheirSlotsAndValuesHoldTheirParts) {
  CComPtr<IRasterStorageDef> def;
  ASSERT_EQ(S_OK, def.CoCreateInstance(CLSID_RasterStorageDef));
  using Put = HRESULT(STDMETHODCALLTYPE*)(IRasterStorageDef*, LONG);
  // A COM object starts with the pointer to its method table. Slots 0 to 2 belong to IUnknown, so
  // index 11 is the 12th method. Calling through the raw table fails the test if a method is moved
  // in the interface, which a call by name would not notice.
  void** vtable = *reinterpret_cast<void***>(def.p);
  EXPECT_EQ(S_OK, reinterpret_cast<Put>(vtable[11])(def, 1));
  EXPECT_EQ(S_OK, reinterpret_cast<Put>(vtable[7])(def, 0));
  EXPECT_EQ(S_OK, reinterpret_cast<Put>(vtable[9])(def, -1));
  // Starts at a value none of the three settings holds, so a getter that writes nothing is
  // noticed. The getters also show which setting each slot reached.
  LONG v = 99;
  def->get_CompressionType(&v);
  EXPECT_EQ(v, 1);
  def->get_PyramidResampleType(&v);
  EXPECT_EQ(v, 0);
  def->get_PyramidLevel(&v);
  EXPECT_EQ(v, -1);
  // The level accepts -1, as set above through its slot, but nothing below it.
  EXPECT_EQ(E_INVALIDARG, def->put_PyramidLevel(-2));
  EXPECT_EQ(E_INVALIDARG, def->put_CompressionType(7));

  WriteDtedCell(m_dir.path + "/e005", "n13.dt0");
  auto ws = OpenFolder(m_dir.path + "/e005");
  CComPtr<IRasterDataset> ds;
  ASSERT_EQ(S_OK, ws->OpenRasterDataset(Bstr("n13.dt0"), &ds));
  CComPtr<IRasterValue> value;
  ASSERT_EQ(S_OK, value.CoCreateInstance(CLSID_RasterValue));
  value->putref_RasterDataset(ds);
  value->putref_RasterStorageDef(def);
  CComPtr<IRasterDataset> back;
  value->get_RasterDataset(&back);
  // Compares the pointers themselves: the value hands back the very objects it was given, not
  // copies.
  EXPECT_EQ(back.p, ds.p);
  CComPtr<IRasterStorageDef> defBack;
  value->get_RasterStorageDef(&defBack);
  EXPECT_EQ(defBack.p, def.p);
}

}  // namespace
