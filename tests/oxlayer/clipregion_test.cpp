// Clip regions on catalogs made by the core library: the saved datasets read
// back with gdalinfo and GDAL, the azimuthal system and the projected extent
// checked against cs2cs.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

#include <gdal.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

using namespace oxlayer_test;
namespace fs = std::filesystem;

namespace {

// Squares of 0 and 100 m, ten posts wide: resampling between them shows.
int16_t Checkers(int r, int c) { return int16_t(((r / 10 + c / 10) % 2) * 100); }

// A colour-mapped frame under an RPF name: entry i is (i, 255 - i, 7).
void WritePalettedFrame(const std::string& folder, const std::string& name, double west, double south) {
  // The plain frame goes into a subfolder because the colour-mapped copy below needs the same file
  // name in the folder itself.
  const std::string plain = ox::fixtures::WriteRpfFrame(folder + "/plain", name, west, south, west + 1, south + 1);
  GDALDatasetH source = GDALOpen(plain.c_str(), GA_ReadOnly);
  ASSERT_NE(nullptr, source);
  // The source is opened read-only, so the colour table is set on an in-memory copy. That copy
  // holds its own pixels, and the source can be closed at once.
  GDALDatasetH mem = GDALCreateCopy(GDALGetDriverByName("MEM"), "", source, FALSE, nullptr, nullptr, nullptr);
  GDALClose(source);
  GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
  for (int i = 0; i < 256; ++i) {
    // Entry 200, for instance, is (200, 55, 7). A test can therefore check a converted cell from
    // its three bands alone, without knowing which index the cell had.
    const GDALColorEntry entry = {short(i), short(255 - i), 7, 255};
    GDALSetColorEntry(table, i, &entry);
  }
  // The band keeps its own copy of the table, so the table is destroyed here by the code that
  // created it.
  GDALSetRasterColorTable(GDALGetRasterBand(mem, 1), table);
  GDALDestroyColorTable(table);
  fs::create_directories(folder);
  GDALDatasetH out =
      GDALCreateCopy(GDALGetDriverByName("NITF"), (folder + "/" + name).c_str(), mem, FALSE, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, out);
  // Closing the dataset flushes the frame to disk, which has to happen before a catalog is built
  // over the folder.
  GDALClose(out);
  GDALClose(mem);
  // Without this the tree would hold a second frame of the same name that has no colour table.
  fs::remove_all(folder + "/plain");
}

// The coordinates are taken as already being in the given system: the reference is attached and
// nothing is projected.
IEnvelopePtr MakeEnvelope(double x0, double y0, double x1, double y1, ISpatialReference* sr) {
  IEnvelopePtr e = OXCreate<IEnvelope>(CLSID_Envelope);
  e->PutCoords(x0, y0, x1, y1);
  e->putref_SpatialReference(sr);
  return e;
}

// cs2cs's bounding box of the envelope's sides, sampled as the platform
// projects an envelope (16 steps a side).
std::vector<double> Cs2csBox(double x0, double y0, double x1, double y1, const std::string& to) {
  std::ostringstream points;
  // Seventeen significant digits carry a double through text unchanged, so the input to cs2cs adds
  // no rounding of its own.
  points.precision(17);
  // Both ends are included, giving 17 positions and 68 points. The corners come up twice, which
  // does no harm because just the minima and maxima are used.
  for (int i = 0; i <= 16; ++i) {
    const double t = i / 16.0, x = x0 + t * (x1 - x0), y = y0 + t * (y1 - y0);
    points << x << " " << y0 << "\n" << x << " " << y1 << "\n" << x0 << " " << y << "\n" << x1 << " " << y << "\n";
  }
  // The centre arrives as latitude, a space, then longitude: "50.5 11" becomes +lat_0=50.5 and
  // +lon_0=11. The points themselves go in as longitude first.
  ox::test::ProgramResult run = ox::test::RunProgram(
      {"cs2cs", "-f", "%.6f", "+proj=longlat", "+datum=WGS84", "+to", "+proj=aeqd", "+datum=WGS84", "+units=m",
       "+x_0=0", "+y_0=0", "+lat_0=" + to.substr(0, to.find(' ')), "+lon_0=" + to.substr(to.find(' ') + 1)},
      points.str());
  // The box starts inside out so that the first point sets all four sides. If cs2cs prints nothing
  // it stays infinite, and a comparison with real coordinates fails.
  std::vector<double> box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  std::istringstream lines(run.out);
  double x = 0, y = 0;
  std::string z;
  // The height is read as text just to step over it. Output that is not a number in the first two
  // columns ends the loop.
  while (lines >> x >> y >> z) {
    box[0] = std::min(box[0], x);
    box[1] = std::min(box[1], y);
    box[2] = std::max(box[2], x);
    box[3] = std::max(box[3], y);
  }
  return box;
}

// The order is xmin, ymin, xmax, ymax, the same as in Cs2csBox, so the two vectors can be compared
// index by index.
std::vector<double> Coords(IEnvelope* e) {
  std::vector<double> c(4);
  e->QueryCoords(&c[0], &c[1], &c[2], &c[3]);
  return c;
}

// Distinct values of band 1 of a saved raster, and its band count.
std::set<int> BandValues(const std::string& path, int* bands) {
  std::set<int> values;
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  // A raster that does not open gives an empty set and leaves the band count untouched, so callers
  // set the count to 0 first and their expectations then fail.
  if (!ds) return values;
  *bands = GDALGetRasterCount(ds);
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  std::vector<int> cells(size_t(w) * size_t(h));
  // Reading as 32-bit integers takes byte bands and signed elevations alike. No-data cells are not
  // filtered out: their value appears in the set like any other.
  if (GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Int32, 0, 0) == CE_None)
    values.insert(cells.begin(), cells.end());
  GDALClose(ds);
  return values;
}

class ClipRegions : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterAll();
    ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
    ASSERT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
    out = dir.path + "/out";
    // The output folder must exist before a clip, since ClipRegion answers a missing folder with
    // E_INVALIDARG and does not create it.
    fs::create_directories(out);
  }
  // A catalog layer over a new DTED catalog of two checkered cells.
  ILayerPtr DtedLayer() {
    const std::string data = dir.path + "/dted";
    // The order matters to tests that use the paths: cells[0] is the cell from 10 to 11 degrees
    // east, cells[1] its eastern neighbour.
    cells.push_back(ox::fixtures::WriteDtedCell(data + "/e010", "n50.dt1", 121, Checkers).path);
    cells.push_back(ox::fixtures::WriteDtedCell(data + "/e011", "n50.dt1", 121, Checkers).path);
    EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(data).c_str()), CComBSTR(L"dted"),
                                           VARIANT_FALSE, VARIANT_FALSE, nullptr));
    return CatalogLayer(L"dted");
  }
  ILayerPtr CatalogLayer(const wchar_t* table) {
    IGdbRasterCatalogLayerPtr layer = OXCreate<IGdbRasterCatalogLayer>(CLSID_GdbRasterCatalogLayer);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, layer->Setup(OpenTable(ws, table), &ok)) << ox::fixtures::LastError();
    EXPECT_EQ(VARIANT_TRUE, ok);
    return layer;
  }
  // The envelope is both input and output. With VARIANT_TRUE it comes back in the azimuthal
  // system, in metres, so a further clip of the same area needs a new envelope.
  HRESULT Clip(IEnvelope* e, const char* name, VARIANT_BOOL reproject, ILayer* layer, IGeoDataset** result,
               rstResamplingTypes rst = RSP_BilinearInterpolation) {
    return ClipRegion(e, CComBSTR(Widen(out).c_str()), CComBSTR(Widen(name).c_str()), reproject, nullptr, layer, result,
                      rst);
  }
  std::string GdalInfo(const std::string& path) { return ox::test::RunProgram({"gdalinfo", "-json", path}).out; }

  // Members are destroyed in reverse order, so the workspace and manager pointers are released
  // before the folder object they depend on goes away.
  ox::fixtures::TempDir dir{"oxlayer"};
  std::string out;
  std::vector<std::string> cells;
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

}  // namespace

// Reprojected: the azimuthal system sits on the envelope's centre, and the
// caller's envelope comes back in it as cs2cs projects the envelope's sides.
TEST_F(ClipRegions, AzimuthalOutputIsCentredOnTheEnvelope) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  OX_REQUIRE_PROGRAM("cs2cs");
  ILayerPtr layer = DtedLayer();
  // The envelope spans both cells and its centre lies on their common edge: (10.2 + 11.8) / 2 = 11
  // and (50.2 + 50.8) / 2 = 50.5.
  IEnvelopePtr e = MakeEnvelope(10.2, 50.2, 11.8, 50.8, Wgs84());
  IGeoDatasetPtr clipped;
  ASSERT_EQ(S_OK, Clip(e, "clip", VARIANT_TRUE, layer, &clipped)) << ox::fixtures::LastError();
  ASSERT_TRUE(clipped != nullptr);
  CComBSTR name;
  IDatasetPtr(clipped)->get_Name(&name);
  EXPECT_EQ(L"clip", Text(name));

  ISpatialReferencePtr sr;
  e->get_SpatialReference(&sr);
  // The assignment queries for the interface and gives null for a geographic system, so the check
  // below proves that the envelope's reference was replaced.
  IProjectedCoordinateSystemPtr azed = sr;
  ASSERT_TRUE(azed != nullptr);
  double meridian = 0, origin = 0;
  azed->get_CentralMeridian(VARIANT_TRUE, &meridian);
  azed->get_LatitudeOfOrigin(&origin);
  EXPECT_NEAR(11.0, meridian, 1e-9);
  EXPECT_NEAR(50.5, origin, 1e-9);
  const std::vector<double> expected = Cs2csBox(10.2, 50.2, 11.8, 50.8, "50.5 11");
  const std::vector<double> got = Coords(e);
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(expected[i], got[i], 1e-3) << i;

  // The saved dataset is in that system and covers that envelope.
  const std::string info = GdalInfo(out + "/clip");
  EXPECT_NE(std::string::npos, info.find("Azimuthal")) << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex(R"re("upperLeft":\s*\[\s*([-0-9.e+]+),\s*([-0-9.e+]+))re")));
  // The upper left corner pairs the smallest x with the largest y, hence indexes 0 and 3. The
  // tolerance is a metre here, against a millimetre for the envelope itself.
  EXPECT_NEAR(got[0], std::stod(m[1]), 1.0);
  EXPECT_NEAR(got[3], std::stod(m[2]), 1.0);
  EXPECT_NE(std::string::npos, info.find("50.5")) << info;
}

// Without reprojection the envelope goes into the catalog's system; a
// colour-mapped frame enters as its RGB conversion.
TEST_F(ClipRegions, ColourMappedFramesArriveAsRgbInTheCatalogsSystem) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  const std::string data = dir.path + "/rpf";
  WritePalettedFrame(data, "FRAMEA01.ON1", 10, 50);
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(L"frames"),
                                         VARIANT_FALSE, VARIANT_TRUE, nullptr));
  ILayerPtr layer = CatalogLayer(L"frames");
  // VARIANT_TRUE is -1, so 1 is a C-style true that the call must treat like 0. Both passes expect
  // the same unprojected result, under the names rgb0 and rgb1.
  for (const VARIANT_BOOL reproject : {VARIANT_BOOL(0), VARIANT_BOOL(1)}) {
    const std::string name = "rgb" + std::to_string(reproject);
    IEnvelopePtr e = MakeEnvelope(10.25, 50.25, 10.75, 50.75, Wgs84());
    IGeoDatasetPtr clipped;
    // Nearest neighbour takes whole cells, so the exact relation between the three bands survives;
    // blending could round it away.
    ASSERT_EQ(S_OK, Clip(e, name.c_str(), reproject, layer, &clipped, RSP_NearestNeighbor))
        << ox::fixtures::LastError();
    ISpatialReferencePtr sr;
    e->get_SpatialReference(&sr);
    EXPECT_TRUE(IGeographicCoordinateSystemPtr(sr) != nullptr) << "only -1 reprojects";
    EXPECT_EQ((std::vector<double>{10.25, 50.25, 10.75, 50.75}), Coords(e));
    int bands = 0;
    const std::set<int> reds = BandValues(out + "/" + name, &bands);
    EXPECT_EQ(3, bands);
    const std::string info = GdalInfo(out + "/" + name);
    EXPECT_EQ(std::string::npos, info.find("Azimuthal"));
    // Green is 255 - red and blue 7 wherever GDAL reads a cell.
    ox::test::ProgramResult cell =
        ox::test::RunProgram({"gdallocationinfo", "-valonly", "-wgs84", out + "/" + name, "10.5", "50.5"});
    std::istringstream values(cell.out);
    // The tool prints one value per band, in band order. With no output all three stay -1, and
    // since 255 - (-1) is 256, the check on green fails.
    int r = -1, g = -1, b = -1;
    values >> r >> g >> b;
    EXPECT_EQ(255 - r, g) << cell.out;
    EXPECT_EQ(7, b) << cell.out;
    // A raster filled with a single colour would pass the checks above, so more than one red value
    // is required.
    EXPECT_GT(reds.size(), 1u);
  }
}

// Nearest neighbour keeps the posts' values; bilinear blends them.
TEST_F(ClipRegions, EveryRasterCarriesTheCallersResampling) {
  ILayerPtr layer = DtedLayer();
  std::map<rstResamplingTypes, std::set<int>> values;
  for (const rstResamplingTypes rst : {RSP_NearestNeighbor, RSP_BilinearInterpolation}) {
    const std::string name = "r" + std::to_string(int(rst));
    // The envelope keeps 0.3 degrees away from the outer edges of the cells. The projected
    // rectangle reaches a little beyond the envelope's sides, and no-data cells there would add a
    // value to the sets compared below.
    IEnvelopePtr e = MakeEnvelope(10.3, 50.3, 11.7, 50.7, Wgs84());
    IGeoDatasetPtr clipped;
    ASSERT_EQ(S_OK, Clip(e, name.c_str(), VARIANT_TRUE, layer, &clipped, rst)) << ox::fixtures::LastError();
    int bands = 0;
    values[rst] = BandValues(out + "/" + name, &bands);
    EXPECT_EQ(1, bands);
  }
  EXPECT_EQ((std::set<int>{0, 100}), values[RSP_NearestNeighbor]);
  // Blending at the edges between squares gives values between 0 and 100, which the source does
  // not contain.
  EXPECT_GT(values[RSP_BilinearInterpolation].size(), 2u);
}

TEST_F(ClipRegions, BadArgumentsAndMissingRasters) {
  ILayerPtr layer = DtedLayer();
  IEnvelopePtr e = MakeEnvelope(10.2, 50.2, 11.8, 50.8, Wgs84());
  IGeoDatasetPtr clipped;
  EXPECT_EQ(E_POINTER, ClipRegion(e, CComBSTR(Widen(out).c_str()), CComBSTR(L"x"), VARIANT_TRUE, nullptr, layer,
                                  nullptr, RSP_NearestNeighbor));
  EXPECT_EQ(E_INVALIDARG, ClipRegion(e, CComBSTR(Widen(dir.path + "/missing").c_str()), CComBSTR(L"x"), VARIANT_TRUE,
                                     nullptr, layer, &clipped, RSP_NearestNeighbor));
  EXPECT_FALSE(fs::exists(dir.path + "/missing"));
  EXPECT_EQ(E_INVALIDARG, Clip(nullptr, "x", VARIANT_TRUE, layer, &clipped));
  // A null layer is reported by a raised COM error, not by a returned code, so the call is wrapped
  // to get at its HRESULT.
  EXPECT_EQ(E_POINTER, Raised([&] { Clip(e, "x", VARIANT_TRUE, nullptr, &clipped); }));
  // None of the refused calls may leave a partial dataset behind.
  EXPECT_TRUE(fs::is_empty(out));

  // A row whose raster is gone is left out; the other still clips.
  fs::remove(cells[1]);
  // Taking the address of the smart pointer releases what it held, so the same variable can serve
  // several calls.
  ASSERT_EQ(S_OK, Clip(e, "one", VARIANT_FALSE, layer, &clipped, RSP_NearestNeighbor)) << ox::fixtures::LastError();
  int bands = 0;
  // The mosaic keeps the envelope's full width although the eastern cell is gone, so that half is
  // filled with -32767.
  EXPECT_EQ((std::set<int>{-32767, 0, 100}), BandValues(out + "/one", &bands)) << "no data where the cell was";
  auto valueAt = [](const std::string& path, const char* x, const char* y) {
    ox::test::ProgramResult run = ox::test::RunProgram({"gdallocationinfo", "-valonly", "-wgs84", path, x, y});
    return run.out.substr(0, run.out.find('\n'));
  };
  // With 121 posts to a degree the spacing is 1/120 degree, so 10.5417 falls on post 65, in the
  // middle of the square of posts 60 to 69. The latitudes lie equally far from square edges, so a
  // shift of one cell does not change the value.
  for (const char* y : {"50.3", "50.5417", "50.7"})
    EXPECT_EQ(valueAt(cells[0], "10.5417", y), valueAt(out + "/one", "10.5417", y)) << y;
  EXPECT_EQ("-32767", valueAt(out + "/one", "11.5417", "50.5417"));

  // A layer showing features that are no catalog items ends the run.
  IFeatureClassPtr plain = MakePolygonClass(ws, nullptr, L"plain");
  IFeaturePtr feature;
  ASSERT_EQ(S_OK, plain->CreateFeature(&feature));
  // The feature covers the whole clip envelope, so the search does find a row and the run gets as
  // far as treating it as a catalog item.
  IEnvelopePtr box = MakeEnvelope(10, 50, 12, 51, Wgs84());
  IPolygonPtr polygon = OXCreate<IPolygon>(CLSID_Polygon);
  ISegmentCollectionPtr(polygon)->SetRectangle(box);
  polygon->putref_SpatialReference(Wgs84());
  feature->putref_Shape(IGeometryPtr(polygon));
  ASSERT_EQ(S_OK, feature->Store());
  IFeatureLayerPtr plainLayer = OXCreate<IFeatureLayer>(CLSID_FeatureLayer);
  plainLayer->putref_FeatureClass(plain);
  EXPECT_EQ(E_POINTER, Raised([&] { Clip(e, "plain", VARIANT_FALSE, ILayerPtr(plainLayer), &clipped); }));
}

// The azimuthal system takes degrees: a centre of a projected system is
// taken to its geographic system first.
TEST_F(ClipRegions, AzimuthalCentreIsInDegrees) {
  ISpatialReferenceFactoryPtr factory = OXCreate<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  ISpatialReferencePtr utm;
  ASSERT_EQ(S_OK, factory->CreateSpatialReference(32632, &utm));
  IPointPtr geographic = OXCreate<IPoint>(CLSID_Point);
  geographic->PutCoords(11, 50.5);
  geographic->putref_SpatialReference(Wgs84());
  IPointPtr projected = OXCreate<IPoint>(CLSID_Point);
  projected->PutCoords(11, 50.5);
  projected->putref_SpatialReference(Wgs84());
  // Projecting rewrites the point in place, so both points mark the same spot, one in degrees and
  // one in metres.
  projected->Project(utm);
  for (IPoint* centre : {geographic.GetInterfacePtr(), projected.GetInterfacePtr()}) {
    IProjectedCoordinateSystemPtr azed = CreateAZEDProj(centre);
    ASSERT_TRUE(azed != nullptr);
    double meridian = 0, origin = 0;
    azed->get_CentralMeridian(VARIANT_TRUE, &meridian);
    azed->get_LatitudeOfOrigin(&origin);
    // The tolerance is wider than for the envelope's centre above, leaving room for the way
    // through metres and back.
    EXPECT_NEAR(11.0, meridian, 1e-7);
    EXPECT_NEAR(50.5, origin, 1e-7);
  }
  double x = 0;
  projected->get_X(&x);
  // At 50.5 degrees north, 11 east is about 142 km east of the zone's meridian at 9 degrees, so x
  // is near 642000. Had the point been projected in place, x would read 11.
  EXPECT_GT(x, 600000.0) << "the caller's point keeps its projected coordinates";
}

// The variant nobody calls: the catalog itself under the layer's definition
// expression, into an open workspace.
TEST_F(ClipRegions, SecondFormTakesTheCatalogUnderTheLayersExpression) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  ILayerPtr layer = DtedLayer();
  // The query for the catalog interface gives null if the table is not a raster catalog.
  IRasterCatalogPtr catalog = IUnknownPtr(OpenTable(ws, L"dted"));
  ASSERT_TRUE(catalog != nullptr);
  IWorkspaceFactoryPtr factory = OXCreate<IWorkspaceFactory>(CLSID_RasterWorkspaceFactory);
  IWorkspacePtr folder;
  ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR(Widen(out).c_str()), 0, &folder));
  IGeoDatasetPtr clipped;
  IEnvelopePtr e = MakeEnvelope(10.2, 50.2, 11.8, 50.8, Wgs84());
  EXPECT_EQ(E_INVALIDARG, ClipRegion2(e, nullptr, CComBSTR(L"x"), VARIANT_TRUE, catalog, layer, &clipped));
  EXPECT_EQ(E_INVALIDARG, ClipRegion2(nullptr, folder, CComBSTR(L"x"), VARIANT_TRUE, catalog, layer, &clipped));

  // Both cells are level 1, so this expression keeps them both.
  IFeatureLayerDefinitionPtr(layer)->put_DefinitionExpression(CComBSTR(L"DTED_TYPE = 'DTED Level 1'"));
  ASSERT_EQ(S_OK, ClipRegion2(e, folder, CComBSTR(L"second"), VARIANT_TRUE, catalog, layer, &clipped))
      << ox::fixtures::LastError();
  ASSERT_TRUE(clipped != nullptr);
  EXPECT_NE(std::string::npos, GdalInfo(out + "/second").find("Azimuthal"));
  std::vector<double> projected = Coords(e);
  // In degrees the width would be 1.6; in metres it is roughly 113 km, so any limit between the
  // two tells them apart.
  EXPECT_GT(projected[2] - projected[0], 1000.0) << "the envelope was projected";

  // An expression no row meets leaves the mosaic empty: the save decides.
  IFeatureLayerDefinitionPtr(layer)->put_DefinitionExpression(CComBSTR(L"DTED_TYPE = 'No Rasters please'"));
  // The first envelope is now in metres, so this call needs a new one in degrees.
  IEnvelopePtr again = MakeEnvelope(10.2, 50.2, 11.8, 50.8, Wgs84());
  EXPECT_EQ(E_FAIL, ClipRegion2(again, folder, CComBSTR(L"none"), VARIANT_FALSE, catalog, layer, &clipped));
  EXPECT_TRUE(clipped == nullptr);
}

// The DTED layer clips bilinearly whatever its own resampling type, over the
// rows its inner layer shows.
TEST_F(ClipRegions, DtedLayerClipsBilinearly) {
  // Called for its side effect: it creates the "dted" catalog that is opened below, and the layer
  // it returns is dropped.
  DtedLayer();
  typedef _com_ptr_t<_com_IIID<IOXDtedLayer, &__uuidof(IOXDtedLayer)>> IOXDtedLayerPtr;
  typedef _com_ptr_t<_com_IIID<IInternalOXHelper, &__uuidof(IInternalOXHelper)>> IInternalOXHelperPtr;
  IOXDtedLayerPtr dted;
  ASSERT_EQ(S_OK, dted.CreateInstance(CLSID_OXDtedLayer));
  dted->put_DisplayElevation(VARIANT_TRUE);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, dted->Setup(OpenTable(ws, L"dted"), &ok));
  // Set to the opposite of what is expected: a clip that followed this setting would leave just 0
  // and 100, and the count below would fail.
  ASSERT_EQ(S_OK, dted->put_ResamplingType(RSP_NearestNeighbor));
  IGeoDatasetPtr clipped;
  ASSERT_EQ(S_OK, IInternalOXHelperPtr(dted)->ClipRegion(MakeEnvelope(10.3, 50.3, 11.7, 50.7, Wgs84()),
                                                         CComBSTR(Widen(out).c_str()), CComBSTR(L"dted"), VARIANT_FALSE,
                                                         &clipped))
      << ox::fixtures::LastError();
  int bands = 0;
  EXPECT_GT(BandValues(out + "/dted", &bands).size(), 2u);
  // Here the null arguments come back as a returned code, so no wrapper is needed.
  EXPECT_EQ(E_POINTER, IInternalOXHelperPtr(dted)->ClipRegion(nullptr, nullptr, nullptr, VARIANT_FALSE, nullptr));
}
