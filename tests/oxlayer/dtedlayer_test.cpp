// The DTED elevation layer on catalogs the core library loads from cells
// written with GDAL: its interfaces, set-up, the queries of its two platform
// layers, drawing into the recording display (stretch, ramp colours at
// sampled pixels, footprint colours by level) and its stream.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

#include <gdal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

using namespace oxlayer_test;

namespace {

// Building one of these pointers from another interface pointer queries the object for the
// interface. The tests move between the layer's interfaces this way.
typedef _com_ptr_t<_com_IIID<IOXDtedLayer, &__uuidof(IOXDtedLayer)>> IOXDtedLayerPtr;
typedef _com_ptr_t<_com_IIID<IRasterStretch2, &__uuidof(IRasterStretch2)>> IRasterStretch2Ptr;
typedef _com_ptr_t<_com_IIID<IRasterStretchMinMax, &__uuidof(IRasterStretchMinMax)>> IRasterStretchMinMaxPtr;
typedef _com_ptr_t<_com_IIID<IRasterRendererColorRamp, &__uuidof(IRasterRendererColorRamp)>>
    IRasterRendererColorRampPtr;

// The expression on the inner raster layer while elevation is off. No level bears this name, so no
// raster row passes it.
const wchar_t c_szNoRasters[] = L"DTED_TYPE = 'No Rasters please'";
// Compared as whole text, so the blank before the closing bracket counts.
const wchar_t c_szLevel0Query[] = L"(DTED_TYPE = 'DTED Level 0' )";

// A cell whose northern half is lo and southern half hi.
std::function<int16_t(int, int)> Range(int lo, int hi, int posts = 121) {
  // With 121 posts the halves are rows 0 to 59 and 60 to 120. Both values occur in the cell, so
  // its statistics are exactly lo and hi. The values are captured by copy because the function
  // returned outlives this call.
  return [=](int r, int) { return int16_t(r < posts / 2 ? lo : hi); };
}

// The spelling of a colour in the drawing records, without blanks, as it is compared as text with
// the record's field.
std::string RgbText(int r, int g, int b) {
  return "[" + std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) + "]";
}

// The use flag of each dataset, in index order.
std::vector<VARIANT_BOOL> UseFlags(IUnknown* layer) {
  // The count starts at 0, so a failed call gives an empty list, which the comparisons with
  // expected flags then show.
  LONG count = 0;
  IOXDatasetsPtr(layer)->get_DatasetCount(&count);
  std::vector<VARIANT_BOOL> flags;
  for (LONG i = 0; i < count; ++i) {
    VARIANT_BOOL use = 0;
    IOXDatasetsPtr(layer)->get_UseDataset(i, &use);
    flags.push_back(use);
  }
  return flags;
}

class DtedLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The servers have to be registered before the workspace and the data manager are created from
    // them.
    RegisterAll();
    // The GeoPackage this makes is cat.gpkg in the temporary folder; the oxmap test further down
    // opens its catalog by that path.
    ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
    ASSERT_TRUE(ws);
    ASSERT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
  }
  struct Cell {
    // The folder gives the longitude and the file name the latitude and level: "e010" with
    // "n50.dt1" is the cell from 10 to 11 east and 50 to 51 north, listed as "DTED Level 1".
    std::string lon, file;
    int lo, hi;
  };
  // A catalog of the cells, loaded by the data manager; the first band of
  // each cell gets its statistics unless bare.
  ITablePtr Catalog(const wchar_t* name, const std::vector<Cell>& cells, bool bare = false) {
    // Each catalog has a data folder named after it. Two catalogs in one test may both hold
    // e010/n50.dt1 with different heights, and a shared folder would mix them.
    const std::string data = dir.path + "/" + Narrow(name);
    for (const Cell& c : cells) ox::fixtures::WriteDtedCell(data + "/" + c.lon, c.file, 121, Range(c.lo, c.hi));
    EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(data).c_str()), CComBSTR(name),
                                           VARIANT_FALSE, VARIANT_FALSE, nullptr))
        << ox::fixtures::LastError();
    ITablePtr table = OpenTable(ws, name);
    // Bare leaves the bands without statistics, for the tests of the fallback stretch.
    if (!bare) ComputeStatistics(table);
    return table;
  }
  static void ComputeStatistics(ITable* table) {
    ICursorPtr cursor;
    ASSERT_EQ(S_OK, table->Search(nullptr, VARIANT_FALSE, &cursor));
    IRowPtr row;
    // The loop ends when no further row comes. Taking the pointer's address releases the row it
    // held, so one variable serves the whole walk.
    while (cursor->NextRow(&row) == S_OK && row) {
      IRasterDatasetPtr ds;
      ASSERT_EQ(S_OK, IRasterCatalogItemPtr(row)->get_RasterDataset(&ds));
      IRasterBandPtr band;
      IRasterBandCollectionPtr(ds)->Item(0, &band);
      IRasterStatisticsPtr stats = OXCreate<IRasterStatistics>(CLSID_RasterStatistics);
      stats->putref_Band(band);
      // The band has to be set on the statistics object first. Layers read the result in later
      // draws, even one that was set up before this ran.
      ASSERT_EQ(S_OK, stats->Recalculate());
    }
  }
  static IOXDtedLayerPtr NewLayer() {
    IOXDtedLayerPtr layer;
    EXPECT_EQ(S_OK, layer.CreateInstance(CLSID_OXDtedLayer));
    return layer;
  }
  static IOXDtedLayerPtr SetUpLayer(ITable* table, VARIANT_BOOL elevation = VARIANT_TRUE) {
    IOXDtedLayerPtr layer = NewLayer();
    // Elevation is set before Setup because Setup looks at it: with elevation off it puts the "No
    // Rasters please" expression on the inner layer. A new layer starts with it off.
    layer->put_DisplayElevation(elevation);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, layer->Setup(table, &ok)) << ox::fixtures::LastError();
    EXPECT_EQ(VARIANT_TRUE, ok);
    return layer;
  }
  // A display of WGS 1984 showing the box, drawn in the geography phase.
  static CComPtr<IDisplay> Draw(IUnknown* layer, double x0, double y0, double x1, double y1,
                                veskDrawPhase phase = veskDPGeography, HRESULT* result = nullptr) {
    CComPtr<IDisplayTransformation> t;
    EXPECT_EQ(S_OK, t.CoCreateInstance(CLSID_DisplayTransformation));
    // The frame is square, 200 by 200 pixels, while most boxes drawn here are not; the tests look
    // at records and not at pixel positions.
    t->PutDeviceFrame(200, 200);
    t->putref_SpatialReference(Wgs84());
    CComPtr<IEnvelope> e;
    e.CoCreateInstance(CLSID_Envelope);
    e->PutCoords(x0, y0, x1, y1);
    t->put_VisibleBounds(e);
    CComPtr<IDisplay> d;
    EXPECT_EQ(S_OK, d.CoCreateInstance(CLSID_Display));
    d->putref_DisplayTransformation(t);
    d->StartDrawing(0, 0);
    // The layer is asked through ILayer, as a host would, and without a cancel tracker. What it
    // drew is read afterwards from the display returned.
    const HRESULT hr = ILayerPtr(layer)->Draw(phase, d, nullptr);
    if (result)
      *result = hr;
    else
      EXPECT_EQ(S_OK, hr) << ox::fixtures::LastError();
    return d;
  }
  // The stretch of the stretched renderer the layer's inner layer holds.
  struct Stretch {
    // The -1 is a value no test expects, so a getter that fails or writes nothing shows up in the
    // comparison.
    LONG type = -1, stats = -1;
    VARIANT_BOOL custom = VARIANT_FALSE;
    double min = 0, max = 0;
    std::wstring scheme;
    IColorRampPtr ramp;
  };
  static Stretch StretchOf(IUnknown* layer) {
    IArrayPtr renderers;
    // The question goes to the outer layer, whose interface reaches the inner raster catalog
    // layer. Its first renderer is then read through three interfaces: stretch, custom minimum and
    // maximum, and colour ramp.
    EXPECT_EQ(S_OK, IGdbRasterCatalogLayerPtr(layer)->get_Renderers(&renderers));
    IUnknownPtr first;
    renderers->get_Element(0, &first);
    Stretch s;
    IRasterStretch2Ptr(first)->get_StretchType(&s.type);
    IRasterStretch2Ptr(first)->get_StretchStatsType(&s.stats);
    IRasterStretchMinMaxPtr minmax(first);
    minmax->get_UseCustomStretchMinMax(&s.custom);
    minmax->get_CustomStretchMin(&s.min);
    minmax->get_CustomStretchMax(&s.max);
    CComBSTR scheme;
    IRasterRendererColorRampPtr(first)->get_ColorScheme(&scheme);
    s.scheme = Text(scheme);
    IRasterRendererColorRampPtr(first)->get_ColorRamp(&s.ramp);
    return s;
  }

  // Declared before the workspace and the manager and so destroyed after them: both let go of the
  // GeoPackage before the folder object goes.
  ox::fixtures::TempDir dir{"oxdted"};
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

}  // namespace

// ---------------------------------------------------------------------------
// Creation and interfaces

TEST_F(DtedLayerTest, NewLayerAnswersItsMapInOrderAndStartsEmpty) {
  IOXDtedLayerPtr layer = NewLayer();
  ASSERT_TRUE(layer);
  // Output variables here start at the opposite of what is expected, so a getter that answers S_OK
  // without writing fails the test.
  VARIANT_BOOL vb = VARIANT_FALSE;
  EXPECT_EQ(S_OK, layer->get_UseUniformRenderer(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(S_OK, layer->get_DisplayElevation(&vb));
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(E_POINTER, layer->get_UseUniformRenderer(nullptr));
  EXPECT_EQ(E_POINTER, layer->get_DisplayElevation(nullptr));
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayNone;
  IWireframeDisplayPropsPtr(layer)->get_DisplayWireframe(&mode);
  EXPECT_EQ(veskWireframeDisplayAll, mode);
  LONG count = -1;
  IOXDatasetsPtr(layer)->get_DatasetCount(&count);
  EXPECT_EQ(0, count);
  IRasterCatalogPtr catalog;
  // Before Setup there is no catalog: the call succeeds with a null pointer, and only a null
  // output argument is an error.
  EXPECT_EQ(S_OK, layer->get_InternalObject(&catalog));
  EXPECT_EQ(nullptr, catalog);
  EXPECT_EQ(E_POINTER, layer->get_InternalObject(nullptr));

  // Own, refused, and reaching the inner layer.
  ExpectLayerIdentity(layer,
                      {&IID_IUnknown, &IID_IOXDatasets, &IID_IWireframeDisplayProps, &IID_IPersist, &IID_IPersistStream,
                       &IID_IConnectionPointContainer, &IID_IClassID, &IID_IGdbRasterCatalogLayer, &IID_ILayer,
                       &IID_IInternalOXHelper, &IID_IFeatureLayer, &IID_IGlobeRasterizedLayerSupport,
                       &IID_IGeoFeatureLayer, &IID_IFeatureLayerDefinition, &IID_ILayerFields},
                      CLSID_OXDtedLayer, L"OXLayer.OXDtedLayer.1");
  for (const IID* iid : {&IID_IRasterCatalogDisplayProps, &IID_IOXLayer}) {
    // The pointer starts as a non-null dummy, since a failed QueryInterface has to set its output
    // to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, layer->QueryInterface(*iid, &p));
    EXPECT_EQ(nullptr, p);
  }
}

// The layer aggregated by another object still reaches its inner layer.
TEST_F(DtedLayerTest, AggregatedLayerAnswersForItsOuterObject) {
  ExpectAggregatable(CLSID_OXDtedLayer, {&IID_IGeoFeatureLayer});
}

// The text is different for each layer, so it is checked by its place, length and pattern. Both
// layers are saved without a catalog, which fixes the query that ends their records.
TEST_F(DtedLayerTest, IdentityTextsAreNewGuidsWithoutBraces) {
  std::vector<std::string> uids;
  for (int i = 0; i < 2; ++i) {
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> stream = NewObjectStream(&memory);
    ASSERT_EQ(S_OK, IPersistStreamPtr(NewLayer())->Save(stream, TRUE));
    const std::vector<unsigned char> bytes = Bytes(memory);
    // The text is the last but one persisted string: 4 + 74 bytes, then the query.
    const size_t queryBytes = 4 + 2 * (std::wcslen(L"DTED_TYPE = 'No Datasets please'") + 1);
    ASSERT_GT(bytes.size(), queryBytes + 78);
    // Counted from the end, because the size of the platform layers' part before it is not known
    // here. The 78 bytes are a count of 4 and 74 bytes of text.
    const unsigned char* at = bytes.data() + bytes.size() - queryBytes - 78;
    uint32_t count = 0;
    std::memcpy(&count, at, 4);
    // 74 bytes are 36 characters and the closing zero at two bytes each. Braces would make it 2 *
    // (38 + 1) = 78.
    ASSERT_EQ(74u, count);
    std::string uid;
    // Taking the low byte of each unit is enough, as the text has just hex digits and hyphens.
    for (size_t k = 0; k < 36; ++k) uid += char(at[4 + 2 * k]);
    EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << uid;
    uids.push_back(uid);
  }
  EXPECT_NE(uids[0], uids[1]);
}

// ---------------------------------------------------------------------------
// Set-up

TEST_F(DtedLayerTest, SetupTakesTheLowestLevelAndHidesRastersWhileElevationIsOff) {
  // The files are given as levels 1, 2 and 0, so the expected order of names cannot come from the
  // order of the cells. Level 0 lies in the last one.
  ITablePtr table =
      Catalog(L"dted", {{"e010", "n50.dt1", 0, 10}, {"e011", "n50.dt2", 0, 10}, {"e012", "n50.dt0", 0, 10}});
  IOXDtedLayerPtr layer = SetUpLayer(table, VARIANT_FALSE);
  EXPECT_EQ((std::vector<std::wstring>{L"DTED Level 0", L"DTED Level 1", L"DTED Level 2"}),
            Names(IOXDatasetsPtr(layer)));
  // Setup switches on the lowest level found and leaves the others off.
  EXPECT_EQ((std::vector<VARIANT_BOOL>{VARIANT_TRUE, VARIANT_FALSE, VARIANT_FALSE}), UseFlags(layer));
  EXPECT_EQ(c_szNoRasters, Text(Expression(layer)));
  rstResamplingTypes rst = RSP_NearestNeighbor;
  EXPECT_EQ(S_OK, layer->get_ResamplingType(&rst));
  EXPECT_EQ(RSP_BilinearInterpolation, rst);
  IRasterCatalogPtr catalog;
  EXPECT_EQ(S_OK, layer->get_InternalObject(&catalog));
  EXPECT_NE(nullptr, catalog);

  // A single level is in use; elevation on (any non-zero value) leaves the inner expression alone.
  ITablePtr one = Catalog(L"one", {{"e020", "n50.dt1", 0, 10}});
  IOXDtedLayerPtr other = NewLayer();
  // Setup takes 1 as elevation switched on, while drawing asks for exactly -1:
  // OnlyMinusOneDrawsElevation shows the same value drawing no raster.
  other->put_DisplayElevation(1);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, other->Setup(one, &ok));
  // The lowest level is the lowest one present, here level 1, and not level 0 as such.
  EXPECT_EQ(std::vector<VARIANT_BOOL>{VARIANT_TRUE}, UseFlags(other));
  EXPECT_EQ(L"", Text(Expression(other)));
}

TEST_F(DtedLayerTest, SetupRefusesWhatIsNoDtedCatalog) {
  IOXDtedLayerPtr layer = NewLayer();
  // With both arguments null the answer is E_POINTER, so the output is tested before the table.
  EXPECT_EQ(E_POINTER, layer->Setup(nullptr, nullptr));
  IFeatureClassPtr polygons = MakePolygonClass(ws, nullptr, L"polygons");
  // An RPF catalog is a raster catalog without "DTED_TYPE".
  ox::fixtures::WriteRpfFrame(dir.path + "/rpf", "FRAMEA01.ON1", 10, 50, 11, 51);
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(dir.path + "/rpf").c_str()),
                                         CComBSTR(L"rpf"), VARIANT_FALSE, VARIANT_TRUE, nullptr));
  // Three kinds of refusal: no table, a feature class that is no raster catalog, and a raster
  // catalog without the level column.
  for (ITablePtr table : {ITablePtr(), ITablePtr(polygons), OpenTable(ws, L"rpf")}) {
    // Starts true, so the test sees that a refused Setup writes VARIANT_FALSE itself.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(E_INVALIDARG, layer->Setup(table, &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    LONG count = -1;
    IOXDatasetsPtr(layer)->get_DatasetCount(&count);
    EXPECT_EQ(0, count);
  }
  // Setting the feature class goes the way of Setup: null is refused with the same code, and a
  // catalog table's own feature class is accepted below.
  EXPECT_EQ(E_INVALIDARG, IFeatureLayerPtr(layer)->putref_FeatureClass(nullptr));
  // The same set-up answers through the raster catalog layer's interface.
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 0, 10}});
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(S_OK, IGdbRasterCatalogLayerPtr(layer)->Setup(table, &ok));
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ(S_OK, IFeatureLayerPtr(layer)->putref_FeatureClass(IFeatureClassPtr(table)));
}

// ---------------------------------------------------------------------------
// Drawing

// Uniform stretch over three cells with statistics, then over one from the
// cache; a cell of -20 m draws as the ramp's first colour.
TEST_F(DtedLayerTest, UniformStretchRunsOverTheVisibleCellsStatistics) {
  ITablePtr table =
      Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}, {"e011", "n50.dt1", -20, 300}, {"e012", "n50.dt1", 50, 1200}});
  IOXDtedLayerPtr layer = SetUpLayer(table);
  // The box leaves a tenth of a degree around the cells at 10, 11 and 12 east, so all three are in
  // view.
  CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 13.1, 51.1);
  Stretch s = StretchOf(layer);
  EXPECT_EQ(VARIANT_TRUE, s.custom);
  // The lowest of the minima 100, -20 and 50 and the highest of the maxima 900, 300 and 1200. No
  // single cell has this pair, so it has to be put together from several.
  EXPECT_EQ(-20, s.min);
  EXPECT_EQ(1200, s.max);
  EXPECT_EQ(5, s.type);
  // The value is 2 while the uniform stretch is on and 1 after it is switched off, as the test of
  // switching it off shows; the stretch type stays 5 in both.
  EXPECT_EQ(2, s.stats);
  EXPECT_EQ(L"OX DTED #1", s.scheme);
  std::vector<std::string> rasters = Records(d, "raster");
  ASSERT_EQ(3u, rasters.size());
  for (const std::string& r : rasters) {
    // Seventy colours are the ramp's seven parts of ten each.
    EXPECT_EQ("70", JsonField(r, "size")) << r;
    EXPECT_EQ(RgbText(118, 219, 211), JsonField(r, "first"));
    EXPECT_EQ(RgbText(255, 255, 255), JsonField(r, "last"));
  }

  // Only the second cell in view: its pair, from the cache.
  d = Draw(layer, 11.2, 50.2, 11.8, 50.8);
  s = StretchOf(layer);
  EXPECT_EQ(-20, s.min);
  EXPECT_EQ(300, s.max);

  // A cell of -20 m throughout is the ramp's first colour.
  ITablePtr low = Catalog(L"low", {{"e030", "n50.dt1", -20, -20}, {"e031", "n50.dt1", 100, 300}});
  // The two cells together run from -20 to 300, so the value -20 lies exactly at the stretch's
  // minimum, where the ramp's first colour belongs.
  IOXDtedLayerPtr lowLayer = SetUpLayer(low);
  d = Draw(lowLayer, 29.9, 49.9, 32.1, 51.1);
  rasters = Records(d, "raster");
  ASSERT_EQ(2u, rasters.size());
  // Without this flag the loop would pass even if no sample of -20 had been recorded.
  bool sawLow = false;
  for (const std::string& r : rasters)
    for (const auto& sample : Samples(r))
      if (sample.first == -20) {
        EXPECT_EQ(RgbText(118, 219, 211), sample.second);
        sawLow = true;
      }
  EXPECT_TRUE(sawLow);
}

TEST_F(DtedLayerTest, StretchFallsBackWithoutStatisticsAndCachesThemOnceTheyExist) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}}, true);
  IOXDtedLayerPtr layer = SetUpLayer(table);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  Stretch s = StretchOf(layer);
  // No cell in view has statistics, so the fixed range from -1000 to 8500 is used.
  EXPECT_EQ(-1000, s.min);
  EXPECT_EQ(8500, s.max);
  // The layer is already set up and has drawn once. The next draw has to find the new statistics,
  // so a cell without any must not be remembered as such.
  ComputeStatistics(table);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  s = StretchOf(layer);
  EXPECT_EQ(100, s.min);
  EXPECT_EQ(900, s.max);
  // Nothing in view.
  Draw(layer, 40, 10, 41, 11);
  s = StretchOf(layer);
  // An empty view goes back to the fixed range and does not keep the 100 to 900 of the draw
  // before.
  EXPECT_EQ(-1000, s.min);
  EXPECT_EQ(8500, s.max);
}

// The statistics cached for one catalog are not another's, although their
// rows share object ids.
TEST_F(DtedLayerTest, SetupOnAnotherCatalogForgetsTheCachedStatistics) {
  ITablePtr first = Catalog(L"first", {{"e010", "n50.dt1", 100, 900}});
  ITablePtr second = Catalog(L"second", {{"e010", "n50.dt1", -5, 40}});
  IOXDtedLayerPtr layer = SetUpLayer(first);
  // This draw puts 100 and 900 into the cache. If Setup kept them, the draw after it would stretch
  // to 900 where the second catalog has -5 to 40.
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_EQ(900, StretchOf(layer).max);
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(second, &ok));
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  const Stretch s = StretchOf(layer);
  EXPECT_EQ(-5, s.min);
  EXPECT_EQ(40, s.max);
}

// Only -1 switches elevation on; the footprints draw in every case.
TEST_F(DtedLayerTest, OnlyMinusOneDrawsElevation) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}});
  struct Case {
    VARIANT_BOOL elevation;
    size_t rasters;
  };
  for (const Case& c : {Case{VARIANT_TRUE, 1}, Case{VARIANT_BOOL(1), 0}, Case{VARIANT_FALSE, 0}}) {
    // The layer is set up with elevation off and switched afterwards, so each value is judged by
    // the draw alone.
    IOXDtedLayerPtr layer = SetUpLayer(table, VARIANT_FALSE);
    layer->put_DisplayElevation(c.elevation);
    CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 11.1, 51.1);
    EXPECT_EQ(c.rasters, Records(d, "raster").size()) << c.elevation;
    // Footprints come from the second platform layer, which does not depend on the elevation
    // switch.
    EXPECT_FALSE(Records(d, "polygon").empty()) << c.elevation;
  }
}

// Elevation switched on after a set-up with it off: the next draw applies the
// level query again instead of keeping "No Rasters please".
TEST_F(DtedLayerTest, ElevationSwitchedOnAfterSetupShowsTheRasters) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}, {"e011", "n50.dt0", 0, 10}});
  IOXDtedLayerPtr layer = SetUpLayer(table, VARIANT_FALSE);
  Draw(layer, 9.9, 49.9, 12.1, 51.1);
  // A draw sets the level query even with elevation off. It is thus the last query the layer
  // applied when Setup runs again below.
  EXPECT_EQ(c_szLevel0Query, Text(Expression(layer)));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(table, &ok));
  // Setup has put the other expression back. As a draw skips a query that has not changed, Setup
  // also has to make the layer forget the one applied; otherwise the next draw would keep "No
  // Rasters please".
  EXPECT_EQ(c_szNoRasters, Text(Expression(layer)));
  layer->put_DisplayElevation(VARIANT_TRUE);
  CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 12.1, 51.1);
  EXPECT_EQ(c_szLevel0Query, Text(Expression(layer)));
  // One raster, the level 0 cell; level 1 is in view too but not in use.
  EXPECT_EQ(1u, Records(d, "raster").size());
}

// The inner layer's expression is set only when the level query changed.
TEST_F(DtedLayerTest, LevelQueryReachesTheInnerLayerOnlyWhenItChanges) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}, {"e011", "n50.dt0", 0, 10}});
  IOXDtedLayerPtr layer = SetUpLayer(table);
  // With elevation on, Setup leaves the expression empty, and the first draw sets it.
  EXPECT_EQ(L"", Text(Expression(layer)));
  Draw(layer, 9.9, 49.9, 12.1, 51.1);
  EXPECT_EQ(c_szLevel0Query, Text(Expression(layer)));
  // An expression of the test's own shows whether a draw writes: it would be overwritten if the
  // level query were set each time.
  IFeatureLayerDefinitionPtr(layer)->put_DefinitionExpression(CComBSTR(L"OBJECTID > 0"));
  Draw(layer, 9.9, 49.9, 12.1, 51.1);
  EXPECT_EQ(L"OBJECTID > 0", Text(Expression(layer))) << "the same query is not set again";
  // Index 1 is level 1. The change makes the next draw set the query and so replace the test's own
  // expression.
  IOXDatasetsPtr(layer)->put_UseDataset(1, VARIANT_TRUE);
  Draw(layer, 9.9, 49.9, 12.1, 51.1);
  EXPECT_EQ(L"(DTED_TYPE = 'DTED Level 0' ) OR (DTED_TYPE = 'DTED Level 1' )", Text(Expression(layer)));
  IOXDatasetsPtr(layer)->put_UseDataset(0, VARIANT_FALSE);
  IOXDatasetsPtr(layer)->put_UseDataset(1, VARIANT_FALSE);
  CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 12.1, 51.1);
  // With no level in use the query is one no row meets, so the rasters vanish though elevation is
  // still on.
  EXPECT_EQ(L"DTED_TYPE = 'No Datasets please'", Text(Expression(layer)));
  EXPECT_TRUE(Records(d, "raster").empty());
}

// Footprints by mode, coloured by level.
TEST_F(DtedLayerTest, FootprintsFollowTheWireframeModeInTheirLevelsColours) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt0", 0, 10}, {"e011", "n50.dt1", 0, 10}});
  IOXDtedLayerPtr layer = SetUpLayer(table, VARIANT_FALSE);
  // The first two colours of the footprint renderer, written as in the records: its 0x7FA7FF has
  // red in the low byte and reads #ffa77f here, and 0x0000E6 reads #e60000.
  const std::string level0 = "\"#ffa77f\"", level1 = "\"#e60000\"";
  struct Case {
    veskOXWireframeDisplayEnum mode;
    bool level0, level1;
  };
  // "Selected" means the levels in use, here level 0 alone after Setup; "all" also outlines level
  // 1, which is not in use.
  for (const Case& c : {Case{veskWireframeDisplayNone, false, false}, Case{veskWireframeDisplaySelected, true, false},
                        Case{veskWireframeDisplayAll, true, true}}) {
    IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(c.mode);
    CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 12.1, 51.1);
    std::string polygons;
    // The records are joined into one text, as the test asks whether a colour occurs and not how
    // often.
    for (const std::string& r : Records(d, "polygon")) polygons += r;
    EXPECT_EQ(c.level0, polygons.find(level0) != std::string::npos) << c.mode << polygons;
    EXPECT_EQ(c.level1, polygons.find(level1) != std::string::npos) << c.mode;
  }
}

TEST_F(DtedLayerTest, SwitchingTheUniformRendererOffRestoresTheRampOfSetup) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}});
  IOXDtedLayerPtr layer = SetUpLayer(table);
  // Taken before the first draw, so it holds the renderer as Setup left it; the draw that follows
  // changes the stretch.
  const Stretch before = StretchOf(layer);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_EQ(S_OK, layer->put_UseUniformRenderer(VARIANT_FALSE));
  // Read without another draw in between: switching off restores the renderer at once.
  const Stretch after = StretchOf(layer);
  EXPECT_EQ(VARIANT_FALSE, after.custom);
  EXPECT_EQ(5, after.type);
  EXPECT_EQ(1, after.stats);
  EXPECT_EQ(L"OX DTED #1", after.scheme);
  VARIANT_BOOL equal = VARIANT_FALSE;
  // The ramps are compared by their content, as the restored one need not be the same object.
  IClonePtr(before.ramp)->IsEqual(IClonePtr(after.ramp), &equal);
  EXPECT_EQ(VARIANT_TRUE, equal);
  // Drawn with the uniform renderer off, the stretch is left alone.
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_EQ(VARIANT_FALSE, StretchOf(layer).custom);
  // Any true value other than -1 counts as a change, but draws do not stretch.
  EXPECT_EQ(S_OK, layer->put_UseUniformRenderer(1));
  VARIANT_BOOL vb = 0;
  layer->get_UseUniformRenderer(&vb);
  // The value 1 is kept as given, but a draw stretches for -1 alone, the same rule as for
  // elevation.
  EXPECT_EQ(1, vb);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_EQ(VARIANT_FALSE, StretchOf(layer).custom);
}

TEST_F(DtedLayerTest, VisibilityReachesBothPlatformLayers) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}});
  IOXDtedLayerPtr layer = SetUpLayer(table);
  // Elevation is on and a new layer outlines every level, so both platform layers would draw here
  // if either missed the call.
  EXPECT_EQ(S_OK, ILayerPtr(layer)->put_Visible(VARIANT_FALSE));
  VARIANT_BOOL visible = VARIANT_TRUE;
  ILayerPtr(layer)->get_Visible(&visible);
  EXPECT_EQ(VARIANT_FALSE, visible);
  CComPtr<IDisplay> d = Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_TRUE(Records(d, "raster").empty());
  EXPECT_TRUE(Records(d, "polygon").empty());
}

// The footprint renderer names all six levels whatever the catalog holds;
// other values get the grey default symbol.
TEST_F(DtedLayerTest, FootprintRendererColoursLevelsZeroToFive) {
  IOXDtedLayerPtr layer = SetUpLayer(Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}}));
  IFeatureRendererPtr renderer;
  ASSERT_EQ(S_OK, IGeoFeatureLayerPtr(layer)->get_Renderer(&renderer));
  IUniqueValueRendererPtr values(renderer);
  // Checked first because the calls below go through this pointer.
  ASSERT_TRUE(values != nullptr);
  CComBSTR field;
  values->get_Field(0, &field);
  EXPECT_EQ(L"DTED_TYPE", Text(field));
  LONG count = 0;
  values->get_ValueCount(&count);
  ASSERT_EQ(6, count);
  // Outline colour and width, and hollow style, of a footprint symbol.
  auto outline = [](ISymbol* symbol, double* width) {
    // The symbol has to be a simple fill. Its interior must be hollow, or the footprints would
    // cover the elevation; the colour returned is that of its outline.
    ISimpleFillSymbolPtr fill(symbol);
    veskSimpleFillStyle style = veskSFSSolid;
    fill->get_Style(&style);
    EXPECT_EQ(veskSFSHollow, style);
    ILineSymbolPtr line;
    fill->get_Outline(&line);
    line->get_Width(width);
    IColorPtr color;
    line->get_Color(&color);
    LONG rgb = -1;
    color->get_RGB(&rgb);
    return rgb;
  };
  // Colours as the platform's RGB numbers, with red in the low byte: 0x7FA7FF is red 255, green
  // 167, blue 127. The index is the level.
  const LONG colours[6] = {0x7FA7FF, 0x0000E6, 0x0070A8, 0x9ED7D7, 0x00E698, 0x896544};
  for (LONG i = 0; i < 6; ++i) {
    CComBSTR value, heading;
    values->get_Value(i, &value);
    EXPECT_EQ(L"DTED Level " + std::to_wstring(i), Text(value));
    values->get_Heading(value, &heading);
    // Each value is its own heading.
    EXPECT_EQ(Text(value), Text(heading));
    ISymbolPtr symbol;
    values->get_Symbol(value, &symbol);
    double width = 0;
    EXPECT_EQ(colours[i], outline(symbol, &width)) << i;
    EXPECT_EQ(2.0, width);
  }
  ISymbolPtr other;
  values->get_DefaultSymbol(&other);
  double width = 0;
  EXPECT_EQ(0x4E4E4E, outline(other, &width));
  VARIANT_BOOL use = VARIANT_FALSE;
  values->get_UseDefaultSymbol(&use);
  EXPECT_EQ(VARIANT_TRUE, use);
  CComBSTR label;
  values->get_DefaultLabel(&label);
  // The label is read from the layer library's own string table, so the test follows the text
  // stored there.
  EXPECT_EQ(LayerString(LayerLibrary(), 3), Text(label));
}

// The DTED ramp: seven parts of ten colours each, every part keeping its own
// colours, ending where the next begins.
TEST_F(DtedLayerTest, ElevationRampHasSevenDistinctParts) {
  typedef _com_ptr_t<_com_IIID<IMultiPartColorRamp, &__uuidof(IMultiPartColorRamp)>> IMultiPartColorRampPtr;
  typedef _com_ptr_t<_com_IIID<IAlgorithmicColorRamp, &__uuidof(IAlgorithmicColorRamp)>> IAlgorithmicColorRampPtr;
  IOXDtedLayerPtr layer = SetUpLayer(Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}}));
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  IMultiPartColorRampPtr ramp = StretchOf(layer).ramp;
  ASSERT_TRUE(ramp != nullptr);
  LONG parts = 0;
  ramp->get_NumberOfRamps(&parts);
  ASSERT_EQ(7, parts);
  // Eight colours bound seven parts: part i runs from ends[i] to ends[i + 1]. The first, 0xD3DB76,
  // is the 118, 219, 211 the drawing tests look for, with red in the low byte.
  const LONG ends[8] = {0xD3DB76, 0xB3FFFF, 0x408000, 0x03BAFC, 0x000080, 0x0D3069, 0xABABAB, 0xFFFFFF};
  const int algorithms[7] = {0, 0, 1, 0, 1, 1, 1};
  auto rgb = [](IColorRamp* r, LONG i) {
    IColorPtr c;
    r->get_Color(i, &c);
    LONG v = -1;
    // A missing colour leaves -1, which equals none of the expected values.
    if (c) c->get_RGB(&v);
    return v;
  };
  for (LONG i = 0; i < 7; ++i) {
    IColorRampPtr part;
    ramp->get_Ramp(i, &part);
    LONG size = 0;
    part->get_Size(&size);
    EXPECT_EQ(10, size) << i;
    veskColorRampAlgorithm algorithm = veskLabLChAlgorithm;
    IAlgorithmicColorRampPtr(part)->get_Algorithm(&algorithm);
    EXPECT_EQ(algorithms[i], int(algorithm)) << i;
    EXPECT_EQ(ends[i], rgb(part, 0)) << i;
    // A part includes both its ends, so the colour where two parts meet occurs twice in the whole
    // ramp: for the first two parts at indexes 9 and 10.
    EXPECT_EQ(ends[i + 1], rgb(part, 9)) << i;
    // The whole ramp holds the part's colours at its place.
    EXPECT_EQ(ends[i], rgb(ramp, 10 * i)) << i;
    EXPECT_EQ(ends[i + 1], rgb(ramp, 10 * i + 9)) << i;
  }
}

// The selection phase draws both layers but leaves the stretch alone; with
// elevation off the geography phase leaves it alone too.
TEST_F(DtedLayerTest, OnlyTheGeographyPhaseWithElevationStretches) {
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}});
  IOXDtedLayerPtr layer = SetUpLayer(table);
  Draw(layer, 9.9, 49.9, 11.1, 51.1, veskDPSelection);
  // The phase is tested on a fresh layer with elevation on, so the phase alone can be what holds
  // the stretch back.
  EXPECT_EQ(VARIANT_FALSE, StretchOf(layer).custom);
  layer->put_DisplayElevation(VARIANT_FALSE);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  EXPECT_EQ(VARIANT_FALSE, StretchOf(layer).custom);
  layer->put_DisplayElevation(VARIANT_TRUE);
  Draw(layer, 9.9, 49.9, 11.1, 51.1);
  // The same layer now stretches, which shows that the two checks before did not pass for some
  // other reason.
  EXPECT_EQ(VARIANT_TRUE, StretchOf(layer).custom);
}

// The layer interfaces reach the inner raster catalog layer.
TEST_F(DtedLayerTest, ForwardersReachTheInnerLayer) {
  IOXDtedLayerPtr layer = NewLayer();
  IGdbRasterCatalogLayerPtr catalogLayer(layer);
  IArrayPtr renderers;
  // The inner layer exists from creation on, so its renderers can be asked for before Setup.
  EXPECT_EQ(S_OK, catalogLayer->get_Renderers(&renderers));
  ITablePtr table = Catalog(L"dted", {{"e010", "n50.dt1", 100, 900}});
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(table, &ok));
  ILayerPtr asLayer(layer);
  CComBSTR name;
  EXPECT_EQ(S_OK, asLayer->get_Name(&name));
  // Setup gives the layer the name of its table.
  EXPECT_EQ(L"dted", Text(name));
  EXPECT_EQ(S_OK, asLayer->put_MinimumScale(250000));
  double scale = 0;
  EXPECT_EQ(S_OK, asLayer->get_MinimumScale(&scale));
  EXPECT_EQ(250000, scale);
  LONG phases = 0;
  EXPECT_EQ(S_OK, asLayer->get_SupportedDrawPhases(&phases));
  EXPECT_EQ(LONG(veskDPGeography), phases);
  IFeatureClassPtr fc;
  EXPECT_EQ(S_OK, IFeatureLayerPtr(layer)->get_FeatureClass(&fc));
  // COM identity: two interface pointers belong to one object when their IUnknown pointers are
  // equal.
  EXPECT_EQ(IUnknownPtr(table), IUnknownPtr(fc));
  IEnvelopePtr area;
  EXPECT_EQ(S_OK, asLayer->get_AreaOfInterest(&area));
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  area->QueryCoords(&x0, &y0, &x1, &y1);
  // The tolerance leaves room for the half post by which a cell reaches past its degree: with 121
  // posts a degree that is 1/240, about 0.004.
  EXPECT_NEAR(10, x0, 0.01);
  EXPECT_NEAR(51, y1, 0.01);
  VARIANT_BOOL selected = VARIANT_FALSE;
  EXPECT_EQ(S_OK, catalogLayer->put_DrawSelectedRasters(VARIANT_TRUE));
  EXPECT_EQ(S_OK, catalogLayer->get_DrawSelectedRasters(&selected));
  EXPECT_EQ(VARIANT_TRUE, selected);
  EXPECT_EQ(S_OK, layer->put_ResamplingType(RSP_CubicConvolution));
  rstResamplingTypes rst = RSP_NearestNeighbor;
  EXPECT_EQ(S_OK, layer->get_ResamplingType(&rst));
  EXPECT_EQ(RSP_CubicConvolution, rst);
  EXPECT_EQ(S_OK, asLayer->putref_SpatialReference(Wgs84()));
}

// ---------------------------------------------------------------------------
// The stream

namespace {

// An object stream over another whose writes fail once limit bytes went through.
class LimitedStream : public IObjectStream {
 public:
  // The wrapped stream is held by reference count, so a temporary from NewObjectStream can be
  // passed in. The limit counts bytes from the wrapper's creation on.
  LimitedStream(IObjectStream* inner, ULONG limit) : m_inner(inner), m_limit(limit) {}
  // The wrapper answers for the object stream interface itself. The layer asks the stream it is
  // given for that interface; were the inner stream handed out, its writes would go round the
  // limit.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISequentialStream) || IsEqualGUID(riid, IID_IStream) ||
        IsEqualGUID(riid, IID_IObjectStream)) {
      *ppv = static_cast<IObjectStream*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the object lives on the test's stack, so a Release must not delete it. Nothing
  // may hold on to it beyond the test's scope.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override { return m_inner->Read(pv, cb, pcbRead); }
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    // A write that would pass the limit is refused whole and nothing of it reaches the inner
    // stream. With a limit of 4 the version goes through and the next write fails.
    if (m_written + cb > m_limit) return STG_E_MEDIUMFULL;
    m_written += cb;
    return m_inner->Write(pv, cb, pcbWritten);
  }
  STDMETHOD(Seek)(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    return m_inner->Seek(move, origin, position);
  }
  STDMETHOD(SetSize)(ULARGE_INTEGER size) override { return m_inner->SetSize(size); }
  STDMETHOD(CopyTo)(IStream* to, ULARGE_INTEGER cb, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    return m_inner->CopyTo(to, cb, read, written);
  }
  STDMETHOD(Commit)(DWORD flags) override { return m_inner->Commit(flags); }
  STDMETHOD(Revert)() override { return m_inner->Revert(); }
  STDMETHOD(LockRegion)(ULARGE_INTEGER at, ULARGE_INTEGER cb, DWORD type) override {
    return m_inner->LockRegion(at, cb, type);
  }
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER at, ULARGE_INTEGER cb, DWORD type) override {
    return m_inner->UnlockRegion(at, cb, type);
  }
  STDMETHOD(Stat)(STATSTG* stat, DWORD flags) override { return m_inner->Stat(stat, flags); }
  STDMETHOD(Clone)(IStream** copy) override { return m_inner->Clone(copy); }
  STDMETHOD(get_Stream)(IStream** stream) override { return m_inner->get_Stream(stream); }
  STDMETHOD(putref_Stream)(IStream* stream) override { return m_inner->putref_Stream(stream); }
  // What the inner stream writes for an object here does not come back through Write, so it is not
  // counted.
  STDMETHOD(SaveObject)(IUnknown* object) override { return m_inner->SaveObject(object); }
  STDMETHOD(LoadObject)(const GUID* riid, IUnknown* existing, IUnknown** object) override {
    return m_inner->LoadObject(riid, existing, object);
  }

 private:
  CComPtr<IObjectStream> m_inner;
  ULONG m_limit, m_written = 0;
};

void Append(std::vector<unsigned char>& bytes, const void* pv, size_t n) {
  // Bytes go in as they lie in memory, so the expected records assume a little-endian machine, as
  // the version bytes F1 23 do.
  const unsigned char* p = static_cast<const unsigned char*>(pv);
  bytes.insert(bytes.end(), p, p + n);
}

void AppendText(std::vector<unsigned char>& bytes, const std::wstring& text) {
  // The layout of the record's texts: a byte count with the closing zero in it, then 16-bit units.
  // "DTED Level 0" has 12 characters, so its count is 2 * 13 = 26.
  const uint32_t count = uint32_t(2 * (text.size() + 1));
  Append(bytes, &count, 4);
  for (wchar_t c : text) {
    const uint16_t unit = uint16_t(c);
    Append(bytes, &unit, 2);
  }
  const uint16_t zero = 0;
  Append(bytes, &zero, 2);
}

// A memory object stream holding the bytes, at their start.
CComPtr<IObjectStream> StreamOf(const std::vector<unsigned char>& bytes, IStream** memory = nullptr) {
  CComPtr<IStream> mem;
  CComPtr<IObjectStream> stream = NewObjectStream(&mem);
  ULONG done = 0;
  // An empty vector may have no data pointer, so nothing is written for it.
  if (!bytes.empty()) mem->Write(bytes.data(), ULONG(bytes.size()), &done);
  Rewind(mem);
  // The caller's pointer is the stream beneath the object stream, so its position tells how far a
  // Load has read. Detach passes the reference on without releasing it.
  if (memory) *memory = mem.Detach();
  return stream;
}

ULONGLONG Position(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  // A move of zero from the current place changes nothing and returns the position.
  s->Seek(zero, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

}  // namespace

class DtedStreamTest : public DtedLayerTest {
 protected:
  // A layer on three levels, levels 1 and 2 in use, the settings changed
  // from their defaults, drawn once; and its saved bytes.
  IOXDtedLayerPtr Saved(std::vector<unsigned char>* bytes) {
    table = Catalog(L"dted", {{"e010", "n50.dt0", 0, 10}, {"e011", "n50.dt1", 0, 10}, {"e012", "n50.dt2", 0, 10}});
    IOXDtedLayerPtr layer = SetUpLayer(table);
    // Setup would leave level 0 on and the others off. The flags are turned round, so a loaded
    // layer that just kept Setup's choice would fail.
    IOXDatasetsPtr(layer)->put_UseDataset(0, VARIANT_FALSE);
    IOXDatasetsPtr(layer)->put_UseDataset(1, VARIANT_TRUE);
    IOXDatasetsPtr(layer)->put_UseDataset(2, VARIANT_TRUE);
    layer->put_UseUniformRenderer(VARIANT_FALSE);
    IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(veskWireframeDisplaySelected);
    // The draw applies the query for levels 1 and 2, and the query last applied is what the record
    // ends with.
    Draw(layer, 9.9, 49.9, 13.1, 51.1);
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> stream = NewObjectStream(&memory);
    EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->Save(stream, TRUE));
    *bytes = Bytes(memory);
    return layer;
  }
  // The layer saved (its bytes kept) and loaded into a new layer, which
  // reads the whole record.
  static IOXDtedLayerPtr Reloaded(IUnknown* layer, std::vector<unsigned char>* bytes) {
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> stream = NewObjectStream(&memory);
    EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->Save(stream, TRUE));
    *bytes = Bytes(memory);
    Rewind(memory);
    // A new layer has an identity text and default settings of its own, so what matches the saved
    // layer afterwards was read from the record.
    IOXDtedLayerPtr loaded = NewLayer();
    EXPECT_EQ(S_OK, IPersistStreamPtr(loaded)->Load(stream)) << ox::fixtures::LastError();
    // The size was taken before loading, so equal numbers mean that Load stops exactly at the
    // record's end, neither short of it nor beyond.
    EXPECT_EQ(bytes->size(), Position(memory)) << "the whole record is read";
    return loaded;
  }
  static std::wstring Uid(const std::vector<unsigned char>& bytes, size_t queryBytes) {
    std::wstring uid;
    // The record ends with the identity's count (4 bytes), its text (74 bytes) and the query, so
    // this is the first byte of the text behind its count.
    const size_t at = bytes.size() - queryBytes - 74;
    for (size_t k = 0; k < 36; ++k) uid += wchar_t(bytes[at + 2 * k]);
    return uid;
  }
  ITablePtr table;
};

const wchar_t c_szLevels12Query[] = L"(DTED_TYPE = 'DTED Level 1' ) OR (DTED_TYPE = 'DTED Level 2' )";

// Version first, then the two platform layers, then the settings, the
// dataset block, the identity text and the query applied, byte for byte.
TEST_F(DtedStreamTest, StreamEndsWithTheSettingsDatasetsIdentityAndQuery) {
  std::vector<unsigned char> bytes;
  Saved(&bytes);
  ASSERT_GT(bytes.size(), 4u);
  // 0x23F1 is 9201, with its low byte first.
  EXPECT_EQ((std::vector<unsigned char>{0xF1, 0x23, 0, 0}),
            std::vector<unsigned char>(bytes.begin(), bytes.begin() + 4));

  const size_t queryBytes = 4 + 2 * (std::wcslen(c_szLevels12Query) + 1);
  // The identity differs from run to run, so it is taken from the record itself. The comparison
  // below then proves its place, its count and its closing zero.
  const std::wstring uid = Uid(bytes, queryBytes);
  std::vector<unsigned char> tail;
  // The two switches take two bytes each, the footprint mode and the dataset count four.
  const int16_t uniform = VARIANT_FALSE, elevation = VARIANT_TRUE;
  const int32_t mode = veskWireframeDisplaySelected, count = 3;
  Append(tail, &uniform, 2);
  Append(tail, &elevation, 2);
  Append(tail, &mode, 4);
  Append(tail, &count, 4);
  for (int level = 0; level < 3; ++level) {
    AppendText(tail, L"DTED Level " + std::to_wstring(level));
    // The flags as Saved set them: level 0 off, levels 1 and 2 on.
    const int16_t use = level == 0 ? VARIANT_FALSE : VARIANT_TRUE;
    Append(tail, &use, 2);
  }
  AppendText(tail, uid);
  AppendText(tail, c_szLevels12Query);
  ASSERT_GT(bytes.size(), tail.size() + 4);
  // Only the end is compared; the bytes between the version and this tail belong to the two
  // platform layers. The tail is 108 bytes of settings and datasets, 78 of identity and 130 of
  // query, 316 in all.
  EXPECT_EQ(tail, std::vector<unsigned char>(bytes.end() - long(tail.size()), bytes.end()));
}

TEST_F(DtedStreamTest, RoundTripRestoresSettingsUseFlagsIdentityAndQuery) {
  std::vector<unsigned char> bytes;
  IOXDtedLayerPtr saved = Saved(&bytes);
  // Another resampling on the inner layer comes back bilinear: Load sets the layer up.
  saved->put_ResamplingType(RSP_CubicConvolution);
  // The bytes are replaced by those of this second save, and the comparisons below use them.
  IOXDtedLayerPtr loaded = Reloaded(saved, &bytes);
  VARIANT_BOOL vb = VARIANT_TRUE;
  loaded->get_UseUniformRenderer(&vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  loaded->get_DisplayElevation(&vb);
  EXPECT_EQ(VARIANT_TRUE, vb);
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayAll;
  IWireframeDisplayPropsPtr(loaded)->get_DisplayWireframe(&mode);
  EXPECT_EQ(veskWireframeDisplaySelected, mode);
  EXPECT_EQ((std::vector<std::wstring>{L"DTED Level 0", L"DTED Level 1", L"DTED Level 2"}),
            Names(IOXDatasetsPtr(loaded)));
  // Load sets the layer up first, which alone would switch on level 0; the flags from the record
  // then replace that choice.
  EXPECT_EQ((std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE}), UseFlags(loaded));
  rstResamplingTypes rst = RSP_NearestNeighbor;
  loaded->get_ResamplingType(&rst);
  EXPECT_EQ(RSP_BilinearInterpolation, rst);
  // The expression is in place before the loaded layer has drawn.
  EXPECT_EQ(c_szLevels12Query, Text(Expression(loaded)));
  // Saved again, the same identity text and query.
  CComPtr<IStream> again;
  ASSERT_EQ(S_OK, IPersistStreamPtr(loaded)->Save(NewObjectStream(&again), TRUE));
  const std::vector<unsigned char> second = Bytes(again);
  const size_t queryBytes = 4 + 2 * (std::wcslen(c_szLevels12Query) + 1);
  // The identity travels with the record: the loaded layer drops the text made at its creation.
  EXPECT_EQ(Uid(bytes, queryBytes), Uid(second, queryBytes));
  EXPECT_EQ(std::vector<unsigned char>(bytes.end() - long(queryBytes), bytes.end()),
            std::vector<unsigned char>(second.end() - long(queryBytes), second.end()));
  // The loaded layer draws the levels in use.
  CComPtr<IDisplay> d = Draw(loaded, 9.9, 49.9, 13.1, 51.1);
  // Levels 1 and 2 have one cell each, so two rasters draw and the level 0 cell stays away.
  EXPECT_EQ(2u, Records(d, "raster").size());
  EXPECT_EQ(E_POINTER, IPersistStreamPtr(loaded)->GetClassID(nullptr));
}

// Stored with elevation off, the layer loads with "No Rasters please" on the
// inner layer; switched on, the next draw shows the rasters again.
TEST_F(DtedStreamTest, LoadedWithElevationOffShowsRastersOnceSwitchedOn) {
  std::vector<unsigned char> bytes;
  IOXDtedLayerPtr saved = Saved(&bytes);
  // Switched off after the draw in Saved, so the record holds the level query along with elevation
  // off, and Load has to let the switch decide.
  saved->put_DisplayElevation(VARIANT_FALSE);
  IOXDtedLayerPtr loaded = Reloaded(saved, &bytes);
  EXPECT_EQ(c_szNoRasters, Text(Expression(loaded)));
  loaded->put_DisplayElevation(VARIANT_TRUE);
  CComPtr<IDisplay> d = Draw(loaded, 9.9, 49.9, 13.1, 51.1);
  EXPECT_EQ(2u, Records(d, "raster").size());
}

TEST_F(DtedStreamTest, VersionsUpTo9201AreReadAndOlderOnesKeepTheirOwnIdentity) {
  std::vector<unsigned char> bytes;
  Saved(&bytes);
  // 9202: refused after the version.
  std::vector<unsigned char> newer = bytes;
  // The low byte alone makes 9202 out of 9201; the rest of the record stays readable, so the
  // version is the sole ground for refusal.
  newer[0] = 0xF2;
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> stream = StreamOf(newer, &memory);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(stream));
  // Just the four bytes of the version were read.
  EXPECT_EQ(4u, Position(memory));

  // 9200 ends after the dataset block.
  const size_t queryBytes = 4 + 2 * (std::wcslen(c_szLevels12Query) + 1);
  const std::wstring uid = Uid(bytes, queryBytes);
  // Cuts off the query and the identity with its count (74 + 4 bytes), the two texts version 9201
  // adds. 0xF0 then turns the version into 9200.
  std::vector<unsigned char> older(bytes.begin(), bytes.end() - long(queryBytes + 78));
  older[0] = 0xF0;
  CComPtr<IStream> olderMemory;
  stream = StreamOf(older, &olderMemory);
  IOXDtedLayerPtr loaded = NewLayer();
  ASSERT_EQ(S_OK, IPersistStreamPtr(loaded)->Load(stream));
  EXPECT_EQ(older.size(), Position(olderMemory));
  CComPtr<IStream> again;
  ASSERT_EQ(S_OK, IPersistStreamPtr(loaded)->Save(NewObjectStream(&again), TRUE));
  // A 9200 record has no identity, so the loaded layer keeps its own and must not show the saved
  // layer's.
  EXPECT_NE(uid, Uid(Bytes(again), queryBytes)) << "the identity made at creation";
  EXPECT_EQ((std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE, VARIANT_TRUE}), UseFlags(loaded));
}

// A layer that shows no catalog answers S_FALSE but still reads its whole
// record, so what follows in the host's stream loads.
TEST_F(DtedStreamTest, LoadWithoutCatalogReadsTheWholeRecord) {
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> stream = NewObjectStream(&memory);
  IOXDtedLayerPtr empty = NewLayer();
  ASSERT_EQ(S_OK, IPersistStreamPtr(empty)->Save(stream, TRUE));
  const int32_t next = 0x5A5A1234;
  ULONG done = 0;
  // Written through the memory stream, whose position stands right behind the record. It plays the
  // part of the next object in a host's document.
  memory->Write(&next, 4, &done);
  Rewind(memory);
  IOXDtedLayerPtr loaded = NewLayer();
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(loaded)->Load(stream));
  int32_t read = 0;
  ASSERT_EQ(S_OK, memory->Read(&read, 4, &done));
  // One byte read too few or too many by Load would give another number here.
  EXPECT_EQ(next, read);
  LONG count = -1;
  IOXDatasetsPtr(loaded)->get_DatasetCount(&count);
  EXPECT_EQ(0, count);
}

TEST_F(DtedStreamTest, SaveNeedsAnObjectStreamAndPassesEveryFailedWriteOn) {
  std::vector<unsigned char> bytes;
  IOXDtedLayerPtr layer = Saved(&bytes);
  CComPtr<IStream> plain;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(layer)->Save(plain, TRUE));
  // The version is written before the object stream is asked for, so its four bytes are in the
  // stream although Save fails.
  EXPECT_EQ(4u, Bytes(plain).size());
  // No stream at all is E_POINTER, while a stream of the wrong kind is E_FAIL.
  EXPECT_EQ(E_POINTER, IPersistStreamPtr(layer)->Save(nullptr, TRUE));
  EXPECT_EQ(E_POINTER, IPersistStreamPtr(layer)->Load(nullptr));

  // Writes failing anywhere: in the platform layers, the settings, the
  // dataset block or the texts.
  for (ULONG limit = 0; limit < bytes.size(); limit += std::max<ULONG>(1, ULONG(bytes.size() / 60))) {
    // About sixty limits spread over the record, each with a fresh stream. Each lies below the
    // record's size, so Save cannot finish and has to report the failure.
    LimitedStream limited(NewObjectStream(), limit);
    EXPECT_TRUE(FAILED(IPersistStreamPtr(layer)->Save(&limited, TRUE))) << limit << " of " << bytes.size();
  }
  for (ULONG fromEnd : {1u, 2u, 80u, 100u, 120u}) {
    // The query is the last 130 bytes, 4 + 2 * (62 + 1), so these limits all end inside it. The
    // very last write has to be checked too, down to a single missing byte.
    LimitedStream limited(NewObjectStream(), ULONG(bytes.size()) - fromEnd);
    EXPECT_TRUE(FAILED(IPersistStreamPtr(layer)->Save(&limited, TRUE))) << fromEnd;
  }
}

// Cut or damaged records are refused, and a byte count never reaches past the stream.
TEST_F(DtedStreamTest, DamagedRecordsAreRefused) {
  std::vector<unsigned char> bytes;
  Saved(&bytes);
  for (size_t keep : {size_t(0), size_t(2), size_t(4), size_t(10), bytes.size() / 3, bytes.size() / 2,
                      bytes.size() - 120, bytes.size() - 80, bytes.size() - 2}) {
    // The lengths cut the record before and within the version, right after it, in the platform
    // layers' part, and at three places in the closing query. A missing closing zero (the last 2
    // bytes) is already enough for a refusal.
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + long(keep));
    EXPECT_TRUE(FAILED(IPersistStreamPtr(NewLayer())->Load(StreamOf(cut)))) << keep << " of " << bytes.size();
  }
  // The identity text's count made huge.
  const size_t queryBytes = 4 + 2 * (std::wcslen(c_szLevels12Query) + 1);
  std::vector<unsigned char> huge = bytes;
  const uint32_t count = 0x7FFFFFF0;
  // The identity's count stands 78 bytes before the query. The text behind it is whole, so the
  // count is the one thing wrong with the record.
  std::memcpy(&huge[bytes.size() - queryBytes - 78], &count, 4);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(StreamOf(huge)));
}

TEST_F(DtedStreamTest, DirtyIsTheInnerLayersAnswer) {
  std::vector<unsigned char> bytes;
  IOXDtedLayerPtr layer = Saved(&bytes);
  // Saved passed TRUE to Save, which clears the dirty state.
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(layer)->IsDirty());
  layer->put_DisplayElevation(VARIANT_FALSE);
  // A changed setting of the outer layer does not make it dirty: the answer comes from the inner
  // layer, which has no part in that setting.
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(layer)->IsDirty());
  ILayerPtr(layer)->put_Name(CComBSTR(L"renamed"));
  IGdbRasterCatalogLayerPtr(layer)->put_DrawSelectedRasters(VARIANT_TRUE);
  // The name and the drawing of selected rasters belong to the inner layer, so changing them does
  // count.
  EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->IsDirty());
}

// ---------------------------------------------------------------------------
// oxmap draws the layer given by its ProgID over a catalog the core library loaded.

TEST_F(DtedLayerTest, OxmapDrawsTheLayerOverACatalogPath) {
  // Level 0 at -1000 m throughout (no statistics: the stretch runs from -1000),
  // and a level 1 cell, shown as its outline only.
  Catalog(L"cells", {{"e010", "n50.dt0", -1000, -1000}, {"e012", "n50.dt1", 0, 10}}, true);
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string png = dir.path + "/dted.png";
  // The view is 3 by 2 degrees on 300 by 200 pixels, so 100 pixels make a degree. Pixel (100, 100)
  // is 10.5 east, 50.5 north, the middle of the level 0 cell.
  ox::test::ProgramResult run =
      ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--size", "300", "200", "--extent", "9.5", "49.5", "12.5",
                            "51.5", "-o", png, "OXLayer.OXDtedLayer=" + dir.path + "/cat.gpkg/cells"});
  ASSERT_EQ(0, run.status) << run.err;
  GDALDatasetH image = GDALOpen(png.c_str(), GA_ReadOnly);
  ASSERT_NE(nullptr, image);
  auto pixel = [&](int x, int y) {
    std::string rgb;
    for (int band = 1; band <= 3; ++band) {
      unsigned char v = 0;
      // Reads one pixel of one band at its full resolution; the three bands are red, green and
      // blue.
      EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(image, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0));
      rgb += (rgb.empty() ? "" : ",") + std::to_string(v);
    }
    return rgb;
  };
  EXPECT_EQ("118,219,211", pixel(100, 100)) << "the ramp's first colour";
  // Pixel 275 is 12.25 east, inside the level 1 cell, where just the background shows.
  EXPECT_EQ("255,255,255", pixel(275, 100)) << "a level not in use shows no raster";
  // Half a post is 1/240 of a degree, so the outline lies at about 11.996 east. That is 2.496
  // degrees from the left edge, in pixel column 249.
  EXPECT_EQ("230,0,0", pixel(249, 100)) << "the level 1 outline (its cell reaches half a post west of 12)";
  // 9.7 east and 51.3 north, outside both cells.
  EXPECT_EQ("255,255,255", pixel(20, 20));
  GDALClose(image);

  // A class that is no catalog layer over the same path is refused.
  run = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxmap", "-o", png, "OXLayer.OXDtedLayer=" + dir.path + "/none.gpkg/x"});
  // The test never makes none.gpkg, so the run has to end with an error status.
  EXPECT_NE(0, run.status);
}

// oxcatalog --statistics keeps each cell's statistics in the catalog; oxmap's
// DTED layer then stretches the levels it shows between them (the fallback
// otherwise), shows the levels --datasets names and outlines as --footprints
// says. Each part is a case of its own over only the catalog it draws.
class DtedLayerStatisticsTest : public DtedLayerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DtedLayerStatisticsTest, OxmapStretchesBetweenTheStatisticsOxcatalogKept) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string data = dir.path + "/cells", gpkg = dir.path + "/stats.gpkg";
  // The ranges do not overlap, so the stretch shows which levels went into it: 100 to 1300 is
  // level 0, 1500 to 2000 is level 1, 100 to 2000 both.
  ox::fixtures::WriteDtedCell(data + "/e010", "n50.dt0", 121, Range(100, 1300));
  ox::fixtures::WriteDtedCell(data + "/e011", "n50.dt1", 121, Range(1500, 2000));
  const std::string bin = ox::test::BinDir();
  struct Case {
    std::string part;
    const char* table;
    std::vector<std::string> options;
    double min, max;
    size_t rasters;   // raster records: one per cell shown
    size_t outlines;  // footprint polygons drawn
  };
  // Strings and not character pointers, so that comparing them with GetParam() compares the text
  // and not the address.
  const std::string plain = "WithoutStatistics", levels = "Levels", footprints = "Footprints",
                    unknown = "UnknownDataset";
  // Without options the layer shows the lowest level and outlines both cells, so one raster and
  // two polygons. "Selected" outlines just the level named, "none" nothing. The plain catalog
  // holds the same cells but stretches over the fixed range.
  const std::vector<Case> cases = {
      {plain, "plain", {}, -1000, 8500, 1, 2},
      {levels, "counted", {}, 100, 1300, 1, 2},
      {levels, "counted", {"--datasets", "DTED Level 0;DTED Level 1"}, 100, 2000, 2, 2},
      {footprints, "counted", {"--datasets", "DTED Level 1", "--footprints", "selected"}, 1500, 2000, 1, 1},
      {footprints, "counted", {"--footprints", "none"}, 100, 1300, 1, 0},
  };
  // The catalog the part draws: without statistics, or with them.
  const char* name = GetParam() == plain ? "plain" : "counted";
  {
    std::vector<std::string> args = {bin + "/oxcatalog", "create", "--kind", "dted", gpkg, name, data};
    // Position 4 is the GeoPackage's path, so the option goes in behind the kind and before the
    // paths.
    if (std::string(name) == "counted") args.insert(args.begin() + 4, "--statistics");
    const ox::test::ProgramResult run = ox::test::RunProgram(args);
    ASSERT_EQ(0, run.status) << run.err;
  }
  size_t ran = 0;
  for (const Case& c : cases) {
    if (c.part != GetParam()) continue;
    ++ran;
    std::string options;
    for (const auto& o : c.options) options += o + " ";
    SCOPED_TRACE(std::string(c.table) + " " + options);
    const std::string rec = dir.path + "/map.jsonl";
    std::vector<std::string> args = {bin + "/oxmap", "--size", "200", "100",
                                     "--record",     rec,      "-o",  dir.path + "/map.png"};
    // The options stand before the layer they apply to, which comes last.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("OXLayer.OXDtedLayer=" + gpkg + "/" + c.table);
    const ox::test::ProgramResult run = ox::test::RunProgram(args);
    ASSERT_EQ(0, run.status) << run.err;
    std::ifstream in(rec);
    size_t rasters = 0, outlines = 0;
    static const std::regex stretch(R"re("stretch":\{[^}]*"min":(-?[0-9.e+]+),"max":(-?[0-9.e+]+))re");
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (line.find("\"op\":\"raster\"") != std::string::npos) {
        ++rasters;
        // The record has to carry a stretch, or the numbers below would be read from an empty
        // match.
        ASSERT_TRUE(std::regex_search(line, m, stretch)) << line.substr(0, 300);
        EXPECT_EQ(c.min, std::stod(m[1]));
        EXPECT_EQ(c.max, std::stod(m[2]));
      } else if (line.find("\"op\":\"polygon\"") != std::string::npos) {
        ++outlines;
      }
    }
    EXPECT_EQ(c.rasters, rasters);
    EXPECT_EQ(c.outlines, outlines);
  }
  if (GetParam() != unknown) {
    // Guards against a part name that matches no case, which would otherwise pass without drawing
    // anything. The part for the unknown dataset has no case and goes on below.
    EXPECT_GT(ran, 0u);
    return;
  }
  // A dataset the catalog does not have is a bad argument that names those it has.
  const ox::test::ProgramResult bad =
      ox::test::RunProgram({bin + "/oxmap", "-o", dir.path + "/map.png", "--datasets", "DTED Level 2",
                            "OXLayer.OXDtedLayer=" + gpkg + "/counted"});
  // The status of a bad argument is 2. The message lists the catalog's levels, so the user sees
  // what could have been named.
  EXPECT_EQ(2, bad.status);
  EXPECT_NE(std::string::npos, bad.err.find("DTED Level 0; DTED Level 1")) << bad.err;
}

// The values have to match the part names in the test body. They also become the names of the
// cases, so they consist of letters alone.
INSTANTIATE_TEST_SUITE_P(Parts, DtedLayerStatisticsTest,
                         ::testing::Values("WithoutStatistics", "Levels", "Footprints", "UnknownDataset"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

class DtedLayerOxmapTest : public DtedLayerTest, public ::testing::WithParamInterface<const char*> {};

// oxmap says what the layer leaves out of the view, which the layer itself
// does without a word: more cells than the platform's layer draws at once
// (outlines only; --max-rasters sets the limit), cells whose files have moved
// and cells cut short or damaged (named; the run fails when none of them could
// be drawn). Each part (the limit, each layer file and the limit it keeps, the
// cells' faults one after another) is a case of its own over the same cells.
TEST_P(DtedLayerOxmapTest, OxmapSaysWhatTheLayerLeavesOut) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string data = dir.path + "/cells", gpkg = dir.path + "/many.gpkg", bin = ox::test::BinDir();
  std::vector<std::string> cells;
  // The paths are kept by index, 0 for e010 to 3 for e013, and the fault cases name their cells by
  // these numbers.
  for (const char* folder : {"e010", "e011", "e012", "e013"})
    cells.push_back(ox::fixtures::WriteDtedCell(data + "/" + folder, "n50.dt0", 121, Range(100, 1300)).path);
  const ox::test::ProgramResult made =
      ox::test::RunProgram({bin + "/oxcatalog", "create", "--kind", "dted", gpkg, "cells", data});
  ASSERT_EQ(0, made.status) << made.err;
  const std::string item = "OXLayer.OXDtedLayer=" + gpkg + "/cells";
  struct Case {
    std::string part;
    // What is expected of one run: its exit status, the raster and polygon records, and the pieces
    // of text its error output must hold.
    const char* what;
    std::vector<std::string> options;
    int status;
    size_t rasters, outlines;
    std::vector<std::string> said;  // pieces of stderr; none when empty
  };
  const std::string limit = "Limit", aboveItsLimit = "LayerFileSavedAboveItsLimit",
                    ownLimit = "LayerFileDrawnWithALimitOfItsOwn", lowerLimit = "LayerFileDrawnWithALowerLimit",
                    faults = "Faults";
  // The start shared by the messages of the cases above the limit: four cells in view, a limit of
  // three.
  const std::string outlinesOnly = "4 rasters in view, more than the 3 the layer draws at once: ";
  // Options hold oxmap's own arguments mixed with words of this test, such as "saved at 3" or "cut
  // 2", which the loop below carries out. The faults add up: cell 1 moves, then 2 is cut and 3
  // damaged, which leaves one raster, then 0 is damaged and none is left. The outlines come from
  // the catalog, so four stay throughout.
  const std::vector<Case> cases = {
      {limit, "within the limit", {}, 0, 4, 4, {}},
      {limit, "at the limit", {"--max-rasters", "4"}, 0, 4, 4, {}},
      {limit, "above the limit", {"--max-rasters", "3"}, 0, 0, 4, {outlinesOnly + "only their outlines are drawn"}},
      {limit,
       "above the limit, outlines off",
       {"--max-rasters", "3", "--footprints", "none"},
       0,
       0,
       0,
       {outlinesOnly + "none is drawn, and their outlines are off"}},
      // A layer file keeps the limit it was saved with; one given now replaces it.
      {aboveItsLimit,
       "a layer file saved above its limit",
       {"saved at 3"},
       0,
       0,
       4,
       {outlinesOnly + "only their outlines are drawn"}},
      {ownLimit, "a layer file drawn with a limit of its own", {"saved at 3", "--max-rasters", "4"}, 0, 4, 4, {}},
      {lowerLimit,
       "a layer file drawn with a lower limit",
       {"saved at 4", "--max-rasters", "3"},
       0,
       0,
       4,
       {outlinesOnly + "only their outlines are drawn"}},
      {faults, "one cell moved", {"move one"}, 0, 3, 4, {"1 of the 4 rasters in view cannot be opened", cells[1]}},
      {faults,
       "one cell moved, one cut short, one damaged",
       {"cut 2", "damage 3"},
       0,
       1,
       4,
       {"1 of the 4 rasters in view cannot be opened (moved or deleted?): " + cells[1],
        "2 of the 4 rasters in view cannot be read (damaged or cut short?): ", cells[2], cells[3]}},
      {faults,
       "one cell moved, the others cut short or damaged",
       {"damage 0"},
       1,
       0,
       4,
       {"1 of the 4 rasters in view cannot be opened", "3 of the 4 rasters in view cannot be read", cells[0],
        "nothing of " + item + " could be drawn"}},
      {faults,
       "every cell moved",
       {"move all"},
       1,
       0,
       4,
       {"4 of the 4 rasters in view cannot be opened", cells[0], "nothing of " + item + " could be drawn"}},
  };
  size_t ran = 0;
  for (const Case& c : cases) {
    // The faults build on each other, in order.
    if (c.part != GetParam()) continue;
    ++ran;
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {
        bin + "/oxmap", "--size", "200", "100", "--record", dir.path + "/map.jsonl", "-o", dir.path + "/map.png"};
    std::string drawn = item;
    for (const std::string& o : c.options) {
      // The rest after the nine characters of "saved at " is the limit. oxmap saves the layer with
      // it to a file, and the run below draws that file in place of the catalog.
      if (o.rfind("saved at ", 0) == 0) {
        drawn = dir.path + "/cells.lyr";
        const ox::test::ProgramResult saved =
            ox::test::RunProgram({bin + "/oxmap", "--max-rasters", o.substr(9), "--save-layer", drawn, item});
        ASSERT_EQ(0, saved.status) << saved.err;
      } else if (o == "move one") {
        // The catalog still holds the old path, so the file counts as moved.
        std::filesystem::rename(cells[1], cells[1] + ".moved");
      } else if (o.rfind("cut ", 0) == 0) {
        // The header stays whole, the posts end half way.
        const std::string& cell = cells[std::stoul(o.substr(4))];
        std::filesystem::resize_file(cell, std::filesystem::file_size(cell) / 2);
      } else if (o.rfind("damage ", 0) == 0) {
        // Damages the posts of the cell whose number follows the seven characters of "damage ".
        ox::fixtures::DamageDtedPosts(cells[std::stoul(o.substr(7))]);
      } else if (o == "move all") {
        // The cell moved in the first case goes back to its name, then the whole folder moves, so
        // that none of the four paths in the catalog exists any more.
        std::filesystem::rename(cells[1] + ".moved", cells[1]);
        std::filesystem::rename(data, dir.path + "/elsewhere");
      } else {
        args.push_back(o);
      }
    }
    args.push_back(drawn);
    const ox::test::ProgramResult run = ox::test::RunProgram(args);
    // Missing cells alone are no failure: the status turns to 1 when not one raster could be drawn
    // because of faults. Rasters held back by the limit leave it at 0.
    EXPECT_EQ(c.status, run.status) << run.err;
    if (c.said.empty()) {
      // Where nothing is left out, oxmap has to be silent; any other message fails the case too.
      EXPECT_EQ("", run.err);
    }
    for (const std::string& piece : c.said)
      EXPECT_NE(std::string::npos, run.err.find(piece)) << piece << "\n" << run.err;
    std::ifstream in(dir.path + "/map.jsonl");
    size_t rasters = 0, outlines = 0;
    for (std::string line; std::getline(in, line);) {
      // Each line is one record, and the comparison adds 1 for a match and 0 otherwise.
      rasters += line.find("\"op\":\"raster\"") != std::string::npos;
      outlines += line.find("\"op\":\"polygon\"") != std::string::npos;
    }
    EXPECT_EQ(c.rasters, rasters);
    EXPECT_EQ(c.outlines, outlines);
  }
  // A part name without a case would pass unnoticed but for this.
  EXPECT_GT(ran, 0u);
  // A limit that is no whole number of rasters is a bad argument.
  if (GetParam() != limit) return;
  // One value each for negative, fractional and not a number; all three have to end with the
  // status of a bad argument.
  for (const char* bad : {"-1", "2.5", "many"}) {
    const ox::test::ProgramResult run =
        ox::test::RunProgram({bin + "/oxmap", "--max-rasters", bad, "-o", dir.path + "/map.png", item});
    EXPECT_EQ(2, run.status) << bad;
  }
}

// One case for each part name in the body. The faults stay together in one part because each
// builds on the files the one before left behind.
INSTANTIATE_TEST_SUITE_P(Parts, DtedLayerOxmapTest,
                         ::testing::Values("Limit", "LayerFileSavedAboveItsLimit", "LayerFileDrawnWithALimitOfItsOwn",
                                           "LayerFileDrawnWithALowerLimit", "Faults"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });
