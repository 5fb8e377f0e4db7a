// The RPF raster-catalog layer on managed catalogs the core library loads from
// NITF frames written with GDAL: its interfaces, set-up, best map and product
// queries, drawing into the recording display (records and sampled pixels),
// clip regions and its stream.
#include "oxlayer_test.h"

#include "fixtures.h"
#include "oxtest.h"
#include "test_helpers.h"

#include <gdal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

using namespace oxlayer_test;
namespace fs = std::filesystem;

namespace {

typedef _com_ptr_t<_com_IIID<IOXRasterLayer, &__uuidof(IOXRasterLayer)>> IOXRasterLayerPtr;
typedef _com_ptr_t<_com_IIID<IInternalOXHelper, &__uuidof(IInternalOXHelper)>> IInternalOXHelperPtr;

const wchar_t c_szBothProducts[] = L"(PRODUCT = 'CADRG$JNC' ) OR (PRODUCT = 'CADRG$ONC' )";
// Footprint outlines of the two series (the records' colours).
const char c_szJncColour[] = "\"#ffaa00\"";
const char c_szOncColour[] = "\"#ffff00\"";

class RasterLayerTest : public CatalogTest {
 protected:
  // JNC (1:2,000,000) over 10..12 E, 50..52 N and ONC (1:1,000,000) over its
  // south-west quarter.
  ITablePtr TwoSeries(const wchar_t* name = L"frames") {
    return ManagedRpfCatalog(name, {{"MAPA0001.JN1", 10, 50, 12, 52}, {"MAPB0001.ON1", 10, 50, 11, 51}});
  }
  static IOXRasterLayerPtr NewLayer() {
    IOXRasterLayerPtr layer;
    EXPECT_EQ(S_OK, layer.CreateInstance(CLSID_OXRasterLayer));
    return layer;
  }
  static IOXRasterLayerPtr SetUpLayer(ITable* table) {
    IOXRasterLayerPtr layer = NewLayer();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, layer->Setup(table, &ok)) << ox::fixtures::LastError();
    EXPECT_EQ(VARIANT_TRUE, ok);
    return layer;
  }
  // A display of WGS 1984 around (x, y) at the map scale, drawn in the phase given.
  static CComPtr<IDisplay> Draw(IUnknown* layer, double x, double y, double scale,
                                veskDrawPhase phase = veskDPGeography) {
    CComPtr<IDisplay> d = MakeDisplay(x - 0.1, y - 0.1, x + 0.1, y + 0.1, 200, 200);
    IDisplayTransformationPtr t;
    d->get_DisplayTransformation(&t);
    EXPECT_EQ(S_OK, t->put_ScaleRatio(scale));
    EXPECT_EQ(S_OK, ILayerPtr(layer)->Draw(phase, d, nullptr)) << ox::fixtures::LastError();
    return d;
  }
  // The frame files the display's raster records read, by file name.
  static std::set<std::string> Frames(IDisplay* d) {
    std::set<std::string> names;
    for (const std::string& r : Records(d, "raster")) {
      const std::string source = JsonField(r, "source");
      std::smatch m;
      if (std::regex_search(source, m, std::regex("MAP[A-Z]0001\\.[A-Z0-9]{3}"))) names.insert(m[0]);
    }
    return names;
  }
  static std::string Polygons(IDisplay* d) {
    std::string all;
    for (const std::string& r : Records(d, "polygon")) all += r;
    return all;
  }
  // The painted colour at the centre of the display.
  static LONG CentrePixel(IDisplay* d) {
    LONG rgb = -1;
    CComQIPtr<IDisplayImage>(d)->GetPixel(100, 100, &rgb);
    return rgb;
  }
  static void SetExpression(IUnknown* layer, const wchar_t* text) {
    ASSERT_EQ(S_OK, IFeatureLayerDefinitionPtr(layer)->put_DefinitionExpression(CComBSTR(text)));
  }
};

LONG DatasetCount(IUnknown* layer) {
  LONG count = -1;
  IOXDatasetsPtr(layer)->get_DatasetCount(&count);
  return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and interfaces

TEST_P(RasterLayerTest, NewLayerAnswersItsMapInOrder) {
  IOXRasterLayerPtr layer = NewLayer();
  ASSERT_TRUE(layer);
  VARIANT_BOOL vb = VARIANT_FALSE;
  EXPECT_EQ(S_OK, layer->get_UseBestMap(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(S_OK, layer->get_DisplayRasters(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(E_POINTER, layer->get_UseBestMap(nullptr));
  EXPECT_EQ(E_POINTER, layer->get_DisplayRasters(nullptr));
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayAll;
  IWireframeDisplayPropsPtr(layer)->get_DisplayWireframe(&mode);
  EXPECT_EQ(veskWireframeDisplayNone, mode);
  EXPECT_EQ(0, DatasetCount(layer));
  IRasterCatalogPtr catalog;
  EXPECT_EQ(S_OK, layer->get_InternalObject(&catalog));
  EXPECT_EQ(nullptr, catalog);
  EXPECT_EQ(E_POINTER, layer->get_InternalObject(nullptr));

  // Own interfaces, the refused one, and the inner layer's: one identity.
  IUnknownPtr own;
  ASSERT_EQ(S_OK, layer->QueryInterface(IID_IOXLayer, reinterpret_cast<void**>(&own)));
  EXPECT_EQ(static_cast<IUnknown*>(layer.GetInterfacePtr()), own.GetInterfacePtr()) << "the base of IOXRasterLayer";
  ExpectLayerIdentity(layer,
                      {&IID_IUnknown, &IID_IOXDatasets, &IID_IWireframeDisplayProps, &IID_IInternalOXHelper,
                       &IID_IConnectionPointContainer, &IID_IClassID, &IID_ILayer, &IID_ILayer2, &IID_IPersist,
                       &IID_IPersistStream, &IID_IGlobeRasterizedLayerSupport, &IID_IGdbRasterCatalogLayer,
                       &IID_IFeatureLayer, &IID_IGeoFeatureLayer, &IID_IFeatureLayerDefinition, &IID_ILayerFields},
                      CLSID_OXRasterLayer, L"OXLayer.OXRasterLayer.1");
  void* refused = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, layer->QueryInterface(IID_IRasterCatalogDisplayProps, &refused));
  EXPECT_EQ(nullptr, refused);
  // Without a catalog the forwarders answer what the inner layer answers.
  VARIANT_BOOL valid = VARIANT_TRUE;
  EXPECT_EQ(S_OK, ILayerPtr(layer)->get_Valid(&valid));
  EXPECT_EQ(VARIANT_FALSE, valid);
  EXPECT_EQ(S_OK, ILayerPtr(layer)->Draw(veskDPGeography, MakeDisplay(0, 0, 1, 1), nullptr));
}

// Aggregated by another object, the layer still reaches its inner layer.
TEST_P(RasterLayerTest, AggregatedLayerAnswersForItsOuterObject) {
  ExpectAggregatable(CLSID_OXRasterLayer, {&IID_IGeoFeatureLayer, &IID_IOXRasterLayer});
}

// ---------------------------------------------------------------------------
// Set-up

TEST_P(RasterLayerTest, SetupShowsTheCatalogsProductsWithTheSeriesRenderer) {
  ITablePtr table = TwoSeries();
  IOXRasterLayerPtr layer = NewLayer();
  rstResamplingTypes rst = RSP_NearestNeighbor;
  ASSERT_EQ(S_OK, layer->put_ResamplingType(RSP_BilinearInterpolation));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(table, &ok)) << ox::fixtures::LastError();
  EXPECT_EQ(VARIANT_TRUE, ok);
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$JNC", L"CADRG$ONC"}), Names(IOXDatasetsPtr(layer)));
  for (LONG i = 0; i < 2; ++i) {
    VARIANT_BOOL use = VARIANT_FALSE;
    IOXDatasetsPtr(layer)->get_UseDataset(i, &use);
    EXPECT_EQ(VARIANT_TRUE, use);
  }
  EXPECT_EQ(S_OK, layer->get_ResamplingType(&rst));
  EXPECT_EQ(RSP_NearestNeighbor, rst);
  EXPECT_EQ(L"", Text(Expression(layer))) << "set-up leaves the inner layer's expression";
  IRasterCatalogPtr catalog;
  EXPECT_EQ(S_OK, layer->get_InternalObject(&catalog));
  EXPECT_EQ(IUnknownPtr(table), IUnknownPtr(catalog));

  // The inner layer draws with the series renderer: every series on "SERIES".
  IFeatureRendererPtr renderer;
  ASSERT_EQ(S_OK, IGeoFeatureLayerPtr(layer)->get_Renderer(&renderer));
  IUniqueValueRendererPtr values = renderer;
  ASSERT_TRUE(values);
  LONG count = 0;
  values->get_ValueCount(&count);
  EXPECT_EQ(79, count);

  // Rasters only from the inner layer: in mode None nothing but rasters is drawn.
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_FALSE(Records(d, "raster").empty());
  EXPECT_TRUE(Records(d, "polygon").empty());
}

TEST_P(RasterLayerTest, SetupRefusesWhatIsNoRpfCatalog) {
  IOXRasterLayerPtr layer = NewLayer();
  EXPECT_EQ(E_POINTER, layer->Setup(TwoSeries(), nullptr));
  EXPECT_EQ(0, DatasetCount(layer));
  IFeatureClassPtr polygons = MakePolygonClass(ws, nullptr, L"polygons");
  ox::fixtures::WriteDtedCell(dir.path + "/dted/e010", "n50.dt1");
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(dir.path + "/dted").c_str()),
                                         CComBSTR(L"dted"), VARIANT_FALSE, VARIANT_FALSE, nullptr));
  for (ITablePtr table : {ITablePtr(), ITablePtr(polygons), OpenTable(ws, L"dted")}) {
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(E_INVALIDARG, layer->Setup(table, &ok));
    EXPECT_EQ(VARIANT_FALSE, ok);
    EXPECT_EQ(0, DatasetCount(layer));
  }
}

// A catalog of referenced frames passes the data manager's RPF check but the
// inner layer shows raster catalogs only: its answer, and the layer keeps
// what it showed.
TEST_P(RasterLayerTest, InnerSetupFailureKeepsTheLayerAsItWas) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  ox::fixtures::WriteRpfFrame(dir.path + "/referenced", "MAPC0001.TP1", 10, 50, 11, 51, 16);
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(dir.path + "/referenced").c_str()),
                                         CComBSTR(L"referenced"), VARIANT_FALSE, VARIANT_FALSE, nullptr));
  ITablePtr referenced = OpenTable(ws, L"referenced");
  ASSERT_TRUE(IRasterCatalogPtr(referenced) == nullptr);
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(E_INVALIDARG, layer->Setup(referenced, &ok));
  EXPECT_EQ(VARIANT_FALSE, ok);
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$JNC", L"CADRG$ONC"}), Names(IOXDatasetsPtr(layer)));
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
}

// ---------------------------------------------------------------------------
// Drawing

TEST_P(RasterLayerTest, OnlyTheGeographyPhaseDraws) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(veskWireframeDisplayAll);
  for (veskDrawPhase phase : {veskDPAnnotation, veskDPSelection}) {
    CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000, phase);
    EXPECT_TRUE(Records(d, "raster").empty());
    EXPECT_TRUE(Records(d, "polygon").empty());
    EXPECT_EQ(L"", Text(Expression(layer)));
  }
}

// Only -1 switches the rasters on; the painted pixel shows it.
TEST_P(RasterLayerTest, OnlyMinusOneDrawsRasters) {
  ITablePtr table = TwoSeries();
  struct Case {
    VARIANT_BOOL rasters;
    bool drawn;
  };
  for (const Case& c : {Case{VARIANT_TRUE, true}, Case{VARIANT_BOOL(1), false}, Case{VARIANT_FALSE, false}}) {
    IOXRasterLayerPtr layer = SetUpLayer(table);
    ASSERT_EQ(S_OK, layer->put_DisplayRasters(c.rasters));
    VARIANT_BOOL vb = 0;
    layer->get_DisplayRasters(&vb);
    EXPECT_EQ(c.rasters, vb);
    CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
    EXPECT_EQ(c.drawn, !Records(d, "raster").empty()) << c.rasters;
    EXPECT_EQ(c.drawn, CentrePixel(d) != 0xFFFFFF) << c.rasters;
  }
}

// Footprints by mode: None draws none, Selected those of the products in
// use, All every one, each in its series' colour.
TEST_P(RasterLayerTest, FootprintsFollowTheWireframeMode) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  ASSERT_EQ(S_OK, IOXDatasetsPtr(layer)->put_UseDataset(1, VARIANT_FALSE));  // CADRG$ONC
  struct Case {
    veskOXWireframeDisplayEnum mode;
    bool jnc, onc;
  };
  for (const Case& c : {Case{veskWireframeDisplayNone, false, false}, Case{veskWireframeDisplaySelected, true, false},
                        Case{veskWireframeDisplayAll, true, true}}) {
    IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(c.mode);
    CComPtr<IDisplay> d = Draw(layer, 10.9, 50.9, 3000000);
    const std::string polygons = Polygons(d);
    EXPECT_EQ(c.jnc, polygons.find(c_szJncColour) != std::string::npos) << c.mode << polygons;
    EXPECT_EQ(c.onc, polygons.find(c_szOncColour) != std::string::npos) << c.mode;
  }
  // A mode the layer does not know leaves the footprint expression as it was.
  IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(7));
  CComPtr<IDisplay> d = Draw(layer, 10.9, 50.9, 3000000);
  EXPECT_NE(std::string::npos, Polygons(d).find(c_szOncColour));
}

// Best map: the scale that suits the view replaces the inner layer's
// expression, for every product, ticked or not.
TEST_P(RasterLayerTest, BestMapShowsOneScaleOfEveryProduct) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPB0001.ON1"}), Frames(d));
  EXPECT_NE(0xFFFFFF, CentrePixel(d));

  d = Draw(layer, 10.5, 50.5, 1500000);
  EXPECT_EQ(L"SCALE = 2000000", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPA0001.JN1"}), Frames(d));

  // Both products unticked: the chosen scale still shows.
  for (LONG i = 0; i < 2; ++i) IOXDatasetsPtr(layer)->put_UseDataset(i, VARIANT_FALSE);
  d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPB0001.ON1"}), Frames(d));

  // Only JNC covers 11.5 E: more detail is missing, so the coarser scale.
  d = Draw(layer, 11.5, 51.5, 600000);
  EXPECT_EQ(L"SCALE = 2000000", Text(Expression(layer)));
  // Any non-zero value is on.
  ASSERT_EQ(S_OK, layer->put_UseBestMap(1));
  d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  // No frame anywhere: the expression stays.
  d = Draw(layer, 40, 10, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
}

// The same extent as the draw before: no search, the expression is left alone.
TEST_P(RasterLayerTest, BestMapSearchesOnlyWhenTheExtentChanges) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  Draw(layer, 10.5, 50.5, 600000);
  SetExpression(layer, L"OBJECTID > 0");
  Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"OBJECTID > 0", Text(Expression(layer)));
  Draw(layer, 10.5, 50.6, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
}

// Best map off: the product query goes to the inner layer when it changed
// since it was last computed; the first draw finds it changed.
TEST_P(RasterLayerTest, ProductQueryIsSetOnlyWhenItChanges) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(c_szBothProducts, Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPA0001.JN1", "MAPB0001.ON1"}), Frames(d));
  SetExpression(layer, L"OBJECTID > 0");
  Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"OBJECTID > 0", Text(Expression(layer)));
  IOXDatasetsPtr(layer)->put_UseDataset(0, VARIANT_FALSE);
  d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"(PRODUCT = 'CADRG$ONC' )", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPB0001.ON1"}), Frames(d));
}

// Switching best map off drops the scale clause at the next draw; on again,
// the same view is searched afresh.
TEST_P(RasterLayerTest, SwitchingBestMapTakesEffectAtTheNextDraw) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  Draw(layer, 10.5, 50.5, 600000);
  ASSERT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  layer->put_UseBestMap(VARIANT_FALSE);
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(c_szBothProducts, Text(Expression(layer)));
  EXPECT_EQ(2u, Frames(d).size());
  layer->put_UseBestMap(VARIANT_TRUE);
  d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  EXPECT_EQ(1u, Frames(d).size());
}

// Set up on another catalog, the same view is searched in the new catalog.
TEST_P(RasterLayerTest, SetupOnAnotherCatalogSearchesItInTheSameView) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  Draw(layer, 10.5, 50.5, 600000);
  ASSERT_EQ(L"SCALE = 1000000", Text(Expression(layer)));
  ITablePtr tpc = ManagedRpfCatalog(L"tpc", {{"MAPC0001.TP1", 10, 50, 11, 51}});
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, layer->Setup(tpc, &ok));
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"SCALE = 500000", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPC0001.TP1"}), Frames(d));
}

// The layer's own visibility reaches both platform layers.
TEST_P(RasterLayerTest, VisibilityAndSpatialReferenceReachBothLayers) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(veskWireframeDisplayAll);
  EXPECT_EQ(S_OK, ILayerPtr(layer)->putref_SpatialReference(Wgs84()));
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_FALSE(Records(d, "polygon").empty());
  EXPECT_EQ(S_OK, ILayerPtr(layer)->put_Visible(VARIANT_FALSE));
  VARIANT_BOOL visible = VARIANT_TRUE;
  ILayerPtr(layer)->get_Visible(&visible);
  EXPECT_EQ(VARIANT_FALSE, visible);
  d = Draw(layer, 10.5, 50.6, 600000);
  EXPECT_TRUE(Records(d, "raster").empty());
  EXPECT_TRUE(Records(d, "polygon").empty());
}

// Nearest neighbour whatever the layer's own type: a frame of 0 and 200 in
// checks keeps only those two values through the reprojected mosaic.
TEST_P(RasterLayerTest, ClipRegionAlwaysResamplesToTheNearestNeighbour) {
  const std::string data = dir.path + "/checks";
  const std::string plain = ox::fixtures::WriteRpfFrame(data + "/plain", "MAPA0001.ON1", 10, 50, 11, 51, 64);
  {
    GDALDatasetH ds = GDALOpen(plain.c_str(), GA_ReadOnly);
    ASSERT_NE(nullptr, ds);
    GDALDatasetH mem = GDALCreateCopy(GDALGetDriverByName("MEM"), "", ds, FALSE, nullptr, nullptr, nullptr);
    GDALClose(ds);
    std::vector<uint8_t> cells(64 * 64);
    for (size_t i = 0; i < cells.size(); ++i) cells[i] = uint8_t((((i / 64) / 8 + (i % 64) / 8) % 2) * 200);
    ASSERT_EQ(CE_None,
              GDALRasterIO(GDALGetRasterBand(mem, 1), GF_Write, 0, 0, 64, 64, cells.data(), 64, 64, GDT_Byte, 0, 0));
    GDALDatasetH out = GDALCreateCopy(GDALGetDriverByName("NITF"), (data + "/MAPA0001.ON1").c_str(), mem, FALSE,
                                      nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, out);
    GDALClose(out);
    GDALClose(mem);
    fs::remove_all(data + "/plain");
  }
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(L"checks"),
                                         VARIANT_FALSE, VARIANT_TRUE, nullptr));
  IOXRasterLayerPtr layer = SetUpLayer(OpenTable(ws, L"checks"));
  ASSERT_EQ(S_OK, layer->put_ResamplingType(RSP_BilinearInterpolation));
  const std::string out = dir.path + "/out";
  fs::create_directories(out);
  IEnvelopePtr e = OXCreate<IEnvelope>(CLSID_Envelope);
  e->PutCoords(10.2, 50.2, 10.8, 50.8);
  e->putref_SpatialReference(Wgs84());
  IGeoDatasetPtr clipped;
  ASSERT_EQ(S_OK, IInternalOXHelperPtr(layer)->ClipRegion(e, CComBSTR(Widen(out).c_str()), CComBSTR(L"clip"),
                                                          VARIANT_TRUE, &clipped))
      << ox::fixtures::LastError();
  ASSERT_TRUE(clipped != nullptr);
  GDALDatasetH ds = GDALOpen((out + "/clip").c_str(), GA_ReadOnly);
  ASSERT_NE(nullptr, ds);
  const int w = GDALGetRasterXSize(ds), h = GDALGetRasterYSize(ds);
  std::vector<int> cells(size_t(w) * size_t(h));
  ASSERT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Read, 0, 0, w, h, cells.data(), w, h, GDT_Int32, 0, 0));
  GDALClose(ds);
  const std::set<int> values(cells.begin(), cells.end());
  EXPECT_TRUE(values.count(0) && values.count(200));
  for (int v : values) EXPECT_TRUE(v == 0 || v == 200) << v;
  EXPECT_EQ(E_POINTER, IInternalOXHelperPtr(layer)->ClipRegion(e, CComBSTR(Widen(out).c_str()), CComBSTR(L"x"),
                                                               VARIANT_FALSE, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Workspaces, RasterLayerTest, ::testing::Values(WsKind::GeoPackage),
                         [](const auto& p) { return std::string(KindName(p.param)); });

// ---------------------------------------------------------------------------
// Stream

namespace {

// A persisted string's bytes.
std::vector<unsigned char> Persisted(const std::wstring& text) {
  std::vector<unsigned char> out;
  const uint32_t count = uint32_t(2 * (text.size() + 1));
  out.insert(out.end(), reinterpret_cast<const unsigned char*>(&count),
             reinterpret_cast<const unsigned char*>(&count) + 4);
  for (wchar_t c : text) {
    out.push_back(static_cast<unsigned char>(c & 0xFF));
    out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

template <class T>
void Append(std::vector<unsigned char>& bytes, T value) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
  bytes.insert(bytes.end(), p, p + sizeof(T));
}

// The identity text at the end of a saved record.
std::wstring UidOf(const std::vector<unsigned char>& bytes) {
  std::wstring uid;
  if (bytes.size() < 78) return uid;
  for (size_t k = 0; k < 36; ++k) uid += wchar_t(bytes[bytes.size() - 74 + 2 * k]);
  return uid;
}

// An object stream over a memory stream holding the bytes, at its start.
CComPtr<IObjectStream> StreamOf(const std::vector<unsigned char>& bytes, IStream** memory = nullptr) {
  CComPtr<IStream> m;
  CComPtr<IObjectStream> stream = NewObjectStream(&m);
  ULONG written = 0;
  m->Write(bytes.data(), ULONG(bytes.size()), &written);
  Rewind(m);
  if (memory) *memory = m.Detach();
  return stream;
}

ULONGLONG Position(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER at{};
  s->Seek(zero, STREAM_SEEK_CUR, &at);
  return at.QuadPart;
}

}  // namespace

class RasterLayerStream : public RasterLayerTest {
 protected:
  // A set-up layer with settings away from the defaults, saved.
  std::vector<unsigned char> SavedRecord() {
    IOXRasterLayerPtr saved;
    return SavedRecord(saved);
  }
  std::vector<unsigned char> SavedRecord(IOXRasterLayerPtr& saved) {
    IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
    layer->put_UseBestMap(VARIANT_FALSE);
    layer->put_DisplayRasters(VARIANT_BOOL(1));
    IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(veskWireframeDisplaySelected);
    IOXDatasetsPtr(layer)->put_UseDataset(1, VARIANT_FALSE);
    layer->put_ResamplingType(RSP_BilinearInterpolation);
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> stream = NewObjectStream(&memory);
    EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->Save(stream, TRUE)) << ox::fixtures::LastError();
    saved = layer;
    return Bytes(memory);
  }
};

// Version, the platform layers, best map, rasters, footprint mode, the
// dataset block and the identity text, byte for byte at both ends.
TEST_P(RasterLayerStream, RecordLayout) {
  const std::vector<unsigned char> bytes = SavedRecord();
  int32_t version = 0;
  std::memcpy(&version, bytes.data(), 4);
  EXPECT_EQ(9201, version);
  std::vector<unsigned char> tail;
  Append<int16_t>(tail, 0);  // best map
  Append<int16_t>(tail, 1);  // rasters, as stored
  Append<int32_t>(tail, 1);  // footprints of the products in use
  Append<int32_t>(tail, 2);
  for (const auto& [name, use] : {std::pair<std::wstring, int16_t>{L"CADRG$JNC", -1}, {L"CADRG$ONC", 0}}) {
    const std::vector<unsigned char> p = Persisted(name);
    tail.insert(tail.end(), p.begin(), p.end());
    Append<int16_t>(tail, use);
  }
  const std::wstring uid = UidOf(bytes);
  EXPECT_TRUE(std::regex_match(Narrow(uid), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << Narrow(uid);
  const std::vector<unsigned char> p = Persisted(uid);
  tail.insert(tail.end(), p.begin(), p.end());
  ASSERT_GT(bytes.size(), tail.size() + 4);
  EXPECT_EQ(tail, std::vector<unsigned char>(bytes.end() - std::ptrdiff_t(tail.size()), bytes.end()));
  // Two new layers have different identity texts.
  CComPtr<IStream> a, b;
  ASSERT_EQ(S_OK, IPersistStreamPtr(NewLayer())->Save(NewObjectStream(&a), TRUE));
  ASSERT_EQ(S_OK, IPersistStreamPtr(NewLayer())->Save(NewObjectStream(&b), TRUE));
  EXPECT_NE(UidOf(Bytes(a)), UidOf(Bytes(b)));
  EXPECT_EQ(std::wstring::npos, UidOf(Bytes(a)).find(L'{'));
}

// Loaded into a new layer: the settings, use flags and identity as saved, the
// catalog set up again (so nearest neighbour again), the stream at the end
// of the record.
TEST_P(RasterLayerStream, RoundTrip) {
  IOXRasterLayerPtr saved;
  std::vector<unsigned char> bytes = SavedRecord(saved);
  const size_t record = bytes.size();
  Append<uint32_t>(bytes, 0xFEEDC0DEu);
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> stream = StreamOf(bytes, &memory);
  IOXRasterLayerPtr layer = NewLayer();
  ASSERT_EQ(S_OK, IPersistStreamPtr(layer)->Load(stream)) << ox::fixtures::LastError();
  EXPECT_EQ(record, Position(memory));
  VARIANT_BOOL vb = VARIANT_TRUE;
  layer->get_UseBestMap(&vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  layer->get_DisplayRasters(&vb);
  EXPECT_EQ(1, vb);
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayNone;
  IWireframeDisplayPropsPtr(layer)->get_DisplayWireframe(&mode);
  EXPECT_EQ(veskWireframeDisplaySelected, mode);
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$JNC", L"CADRG$ONC"}), Names(IOXDatasetsPtr(layer)));
  VARIANT_BOOL use = VARIANT_TRUE;
  IOXDatasetsPtr(layer)->get_UseDataset(1, &use);
  EXPECT_EQ(VARIANT_FALSE, use);
  rstResamplingTypes rst = RSP_BilinearInterpolation;
  layer->get_ResamplingType(&rst);
  EXPECT_EQ(RSP_NearestNeighbor, rst);
  // Saved again, the record is the same at its end (identity included).
  CComPtr<IStream> again;
  ASSERT_EQ(S_OK, IPersistStreamPtr(layer)->Save(NewObjectStream(&again), TRUE));
  const std::vector<unsigned char> second = Bytes(again);
  EXPECT_EQ(UidOf(std::vector<unsigned char>(bytes.begin(), bytes.begin() + std::ptrdiff_t(record))), UidOf(second));
  // Drawn: the product query of the products in use, and their footprints.
  layer->put_DisplayRasters(VARIANT_TRUE);
  CComPtr<IDisplay> d = Draw(layer, 10.5, 50.5, 600000);
  EXPECT_EQ(L"(PRODUCT = 'CADRG$JNC' )", Text(Expression(layer)));
  EXPECT_EQ((std::set<std::string>{"MAPA0001.JN1"}), Frames(d));
  EXPECT_NE(std::string::npos, Polygons(d).find(c_szJncColour));
}

// Version 9200 has no identity text: the layer keeps its own. A later version
// is refused before anything else is read.
TEST_P(RasterLayerStream, OlderVersionsLoadNewerAreRefused) {
  std::vector<unsigned char> bytes = SavedRecord();
  const std::wstring savedUid = UidOf(bytes);
  std::vector<unsigned char> older(bytes.begin(), bytes.end() - 78);
  const int32_t v9200 = 9200;
  std::memcpy(older.data(), &v9200, 4);
  Append<uint32_t>(older, 0xFEEDC0DEu);
  CComPtr<IStream> memory;
  IOXRasterLayerPtr layer = NewLayer();
  ASSERT_EQ(S_OK, IPersistStreamPtr(layer)->Load(StreamOf(older, &memory)));
  EXPECT_EQ(older.size() - 4, Position(memory));
  CComPtr<IStream> again;
  IPersistStreamPtr(layer)->Save(NewObjectStream(&again), TRUE);
  EXPECT_NE(savedUid, UidOf(Bytes(again)));
  EXPECT_EQ(2, DatasetCount(layer));

  const int32_t v9202 = 9202;
  std::memcpy(bytes.data(), &v9202, 4);
  IOXRasterLayerPtr fresh = NewLayer();
  memory.Release();
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(fresh)->Load(StreamOf(bytes, &memory)));
  EXPECT_EQ(4u, Position(memory));
  EXPECT_EQ(0, DatasetCount(fresh));
  VARIANT_BOOL vb = VARIANT_FALSE;
  fresh->get_UseBestMap(&vb);
  EXPECT_EQ(VARIANT_TRUE, vb);
}

// A catalog that cannot be reopened: S_FALSE, but the whole record is read,
// so what follows it in the stream still loads.
TEST_P(RasterLayerStream, MissingCatalogStillConsumesTheRecord) {
  std::vector<unsigned char> bytes;
  {
    IOXRasterLayerPtr saved;
    bytes = SavedRecord(saved);
  }
  const size_t record = bytes.size();
  Append<uint32_t>(bytes, 0xFEEDC0DEu);
  ITablePtr catalog = OpenTable(ws, L"frames");
  ASSERT_EQ(S_OK, IDatasetPtr(catalog)->Delete());
  catalog = nullptr;
  CComPtr<IStream> memory;
  IOXRasterLayerPtr layer = NewLayer();
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(layer)->Load(StreamOf(bytes, &memory)));
  EXPECT_EQ(record, Position(memory));
  uint32_t next = 0;
  ULONG read = 0;
  memory->Read(&next, 4, &read);
  EXPECT_EQ(0xFEEDC0DEu, next);
  EXPECT_EQ(0, DatasetCount(layer));
}

// A damaged record: a byte count past the stream's end fails without reading
// on; a record cut short fails instead of answering success.
TEST_P(RasterLayerStream, DamagedRecordsFail) {
  std::vector<unsigned char> bytes = SavedRecord();
  std::vector<unsigned char> huge = bytes;
  const uint32_t count = 0x7FFFFFF0u;
  std::memcpy(huge.data() + huge.size() - 78, &count, 4);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(StreamOf(huge)));
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 10);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(StreamOf(cut)));
  // The dataset block's count cut off.
  std::vector<unsigned char> noBlock(bytes.begin(), bytes.end() - 78 - 2 * 26 - 2);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(StreamOf(noBlock)));
  // A negative dataset count is no block: the names after it are not the
  // identity text.
  std::vector<unsigned char> negative = bytes;
  const int32_t minusOne = -1;
  std::memcpy(negative.data() + negative.size() - 78 - 2 * 26 - 4, &minusOne, 4);
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(NewLayer())->Load(StreamOf(negative)));
}

// Save: without an object stream only the version is written; every failed
// write, the platform layers' included, is passed on.
TEST_P(RasterLayerStream, SaveFailuresArePassedOn) {
  IOXRasterLayerPtr layer;
  const std::vector<unsigned char> bytes = SavedRecord(layer);
  EXPECT_EQ(E_POINTER, IPersistStreamPtr(layer)->Save(nullptr, TRUE));
  CComPtr<IStream> plain;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
  EXPECT_EQ(E_FAIL, IPersistStreamPtr(layer)->Save(plain, TRUE));
  EXPECT_EQ(4u, Bytes(plain).size());
  // Budgets that end inside the inner layer, the settings, the dataset block and the identity.
  for (size_t budget : {size_t(2), size_t(10), bytes.size() - 78 - 60, bytes.size() - 78 - 4, bytes.size() - 20}) {
    BudgetStream limited{ULONG(budget)};
    CComPtr<IObjectStream> stream;
    ASSERT_EQ(S_OK, stream.CoCreateInstance(CLSID_ObjectStream));
    stream->putref_Stream(&limited);
    EXPECT_TRUE(FAILED(IPersistStreamPtr(layer)->Save(stream, FALSE))) << budget;
  }
  BudgetStream enough{ULONG(bytes.size())};
  CComPtr<IObjectStream> stream;
  ASSERT_EQ(S_OK, stream.CoCreateInstance(CLSID_ObjectStream));
  stream->putref_Stream(&enough);
  EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->Save(stream, FALSE));
}

// IsDirty is the inner layer's: set-up makes it dirty, a clearing save clean,
// the layer's own settings do not count.
TEST_P(RasterLayerStream, DirtyIsTheInnerLayers) {
  IOXRasterLayerPtr layer = SetUpLayer(TwoSeries());
  EXPECT_EQ(S_OK, IPersistStreamPtr(layer)->IsDirty());
  ASSERT_EQ(S_OK, IPersistStreamPtr(layer)->Save(NewObjectStream(), TRUE));
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(layer)->IsDirty());
  layer->put_UseBestMap(VARIANT_FALSE);
  IWireframeDisplayPropsPtr(layer)->put_DisplayWireframe(veskWireframeDisplayAll);
  EXPECT_EQ(S_FALSE, IPersistStreamPtr(layer)->IsDirty());
}

INSTANTIATE_TEST_SUITE_P(Workspaces, RasterLayerStream, ::testing::Values(WsKind::GeoPackage),
                         [](const auto& p) { return std::string(KindName(p.param)); });

// ---------------------------------------------------------------------------
// oxmap sets the layer up on the catalog table at the path and draws it.

TEST_P(RasterLayerTest, OxmapDrawsTheLayerOverACatalogPath) {
  OX_REQUIRE_PROGRAM("gdalinfo");
  TwoSeries();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string png = dir.path + "/rpf.png", records = dir.path + "/rpf.jsonl";
  // Only JNC reaches 11.5..12 E, 51.5..52 N, the view's south-west quarter.
  ox::test::ProgramResult run = ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--size", "200", "200", "--extent",
                                                      "11.5", "51.5", "12.5", "52.5", "--record", records, "-o", png,
                                                      "OXLayer.OXRasterLayer=" + dir.path + "/cat.gpkg/frames"});
  ASSERT_EQ(0, run.status) << run.err;
  GDALDatasetH image = GDALOpen(png.c_str(), GA_ReadOnly);
  ASSERT_NE(nullptr, image);
  auto pixel = [&](int x, int y) {
    unsigned char rgb[3] = {};
    for (int band = 1; band <= 3; ++band)
      EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(image, band), GF_Read, x, y, 1, 1, &rgb[band - 1], 1, 1,
                                      GDT_Byte, 0, 0));
    return (long(rgb[0]) << 16) | (long(rgb[1]) << 8) | long(rgb[2]);
  };
  // The frame is grey values; beyond it the white background.
  const long inside = pixel(50, 150);
  EXPECT_NE(0xFFFFFF, inside);
  EXPECT_EQ((inside >> 16) & 0xFF, inside & 0xFF) << "a grey";
  EXPECT_EQ(0xFFFFFF, pixel(150, 50));
  GDALClose(image);
  std::ifstream in(records);
  std::string line, sources;
  while (std::getline(in, line))
    if (JsonField(line, "op") == "\"raster\"") sources += JsonField(line, "source");
  EXPECT_NE(std::string::npos, sources.find("MAPA0001.JN1")) << sources;
  EXPECT_EQ(std::string::npos, sources.find("MAPB0001.ON1")) << sources;
}

// A frame cut short after its header is passed over by the layer without a
// word; oxmap names it, and with nothing else of the layer drawn the run fails.
TEST_P(RasterLayerTest, OxmapNamesAFrameWhosePixelsCannotBeRead) {
  TwoSeries();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string jnc = dir.path + "/frames/MAPA0001.JN1", records = dir.path + "/rpf.jsonl";
  const std::string item = "OXLayer.OXRasterLayer=" + dir.path + "/cat.gpkg/frames";
  fs::resize_file(jnc, fs::file_size(jnc) - 100);
  // Only JNC reaches the view.
  const ox::test::ProgramResult run =
      ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--size", "200", "200", "--extent", "11.5", "51.5", "12.5",
                            "52.5", "--record", records, "-o", dir.path + "/rpf.png", item});
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.err.find("1 of the 1 rasters in view cannot be read (damaged or cut short?): " + jnc + "\n"))
      << run.err;
  EXPECT_NE(std::string::npos, run.err.find("nothing of " + item + " could be drawn")) << run.err;
  std::ifstream in(records);
  size_t rasters = 0;
  for (std::string line; std::getline(in, line);) rasters += JsonField(line, "op") == "\"raster\"";
  EXPECT_EQ(0u, rasters);
}
