// The referenced-RPF layer: its interfaces and setup on catalogs of frames
// loaded by the core library, its drawing into the recording display (frames
// as rasters or outlines, best map, folders, cancelling) and its stream.
#include "oxlayer_test.h"

#include <gdal.h>
#include <zembra/carto.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <tuple>

#include "fixtures.h"
#include "oxtest.h"
#include "raster_catalogs.h"
#include "test_helpers.h"

namespace fs = std::filesystem;
using namespace oxlayer_test;

namespace {

template <class I>
using Ptr = _com_ptr_t<_com_IIID<I, &__uuidof(I)>>;

// The two lists are filled separately: a raster record adds to each only if it carries that key.
// They match index by index only when every raster record names both its source and its
// resampling.
struct Drawn {
  std::vector<std::string> frames;  // file names of the rasters drawn, in order
  std::vector<std::string> resampling;
  size_t outlines = 0;  // polygons drawn
};

// Reads the recorder from record 0 to its end and sorts the JSON lines by their op. The result
// covers everything recorded on the display so far, so a test that wants the outcome of one draw
// makes a new display for it. Records of other kinds are passed over.
Drawn Records(IDisplay* display) {
  Drawn drawn;
  CComQIPtr<IDisplayRecorder> recorder(display);
  LONG n = 0;
  recorder->get_RecordCount(&n);
  // The raw strings need the delimiter x because both patterns contain a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::regex source(R"x("source":"([^"]*)")x"), resampling(R"x("resampling":"([^"]*)")x");
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    recorder->get_Record(i, &line);
    const std::string record = Narrow(Text(line));
    std::smatch m;
    if (record.find("\"op\":\"raster\"") != std::string::npos) {
      // The directory part is dropped because the frames lie in a temporary folder and its
      // subfolders, so expected names can be written as bare file names.
      if (std::regex_search(record, m, source)) drawn.frames.push_back(fs::path(m[1].str()).filename().string());
      if (std::regex_search(record, m, resampling)) drawn.resampling.push_back(m[1].str());
    } else if (record.find("\"op\":\"polygon\"") != std::string::npos) {
      ++drawn.outlines;
    }
  }
  return drawn;
}

// Comparing as multisets leaves the drawing order open but still counts repeats: a frame drawn
// twice does not equal the same frame drawn once.
std::multiset<std::string> AsSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// Takes map coordinates, sends them through the display's own transformation and reads the pixel
// they fall in. The device coordinates are cut to whole numbers, so test points should lie well
// inside or well outside a frame, not on its edge.
LONG Pixel(IDisplay* display, double x, double y) {
  CComPtr<IDisplayTransformation> t;
  display->get_DisplayTransformation(&t);
  CComPtr<IPoint> p;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_Point, nullptr, CLSCTX_ALL, IID_IPoint, reinterpret_cast<void**>(&p)));
  p->PutCoords(x, y);
  double px = 0, py = 0;
  t->FromMapPoint(p, &px, &py);
  LONG rgb = -1;
  CComQIPtr<IDisplayImage>(display)->GetPixel(LONG(px), LONG(py), &rgb);
  return rgb;
}

// White has the same value whichever end red is stored at, so this constant serves both the
// display's pixels and those put together from an image's bands.
constexpr LONG kWhite = 0xFFFFFF;

// Continues for the first `frames` questions, then asks to stop.
class StopAfter : public ITrackCancel {
 public:
  // The argument is the number of questions answered with yes. With 1, the first Continue answers
  // yes and the second no.
  explicit StopAfter(int frames) : m_left(frames) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Whoever asks for something other than these two interfaces gets a null pointer, since the
    // output is cleared before this check.
    if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_ITrackCancel)) return E_NOINTERFACE;
    *ppv = static_cast<ITrackCancel*>(this);
    return S_OK;
  }
  // The counts are fixed numbers and nothing is ever deleted, because a test keeps the tracker on
  // its stack. It must therefore outlive the draw it is handed to.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(Cancel)() override {
    m_left = 0;
    return S_OK;
  }
  // Reset does not refill the budget, so a callee that resets the tracker between the frames and
  // the outlines still gets no for an answer.
  STDMETHOD(Reset)() override { return S_OK; }
  // The test is made before the decrement, so once m_left has reached 0 it runs on below zero and
  // the answer stays no. m_asked rises on refused questions too, which lets a test see that
  // someone went on asking after the stop.
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override {
    ++m_asked;
    *keepGoing = m_left-- > 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_CheckTime)(LONG* interval) override {
    *interval = 0;
    return S_OK;
  }
  STDMETHOD(put_CheckTime)(LONG) override { return S_OK; }
  STDMETHOD(get_Progressor)(IProgressor** progressor) override {
    *progressor = nullptr;
    return S_OK;
  }
  STDMETHOD(putref_Progressor)(IProgressor*) override { return S_OK; }
  int m_left, m_asked = 0;
};

class ReferencedRpf : public ::testing::Test {
 protected:
  // The classes are registered first because the data manager is created through COM. A failed
  // assertion here makes the test framework skip the test body, so tests can use ws and manager
  // without checking them.
  void SetUp() override {
    RegisterAll();
    ws = MakeWorkspace(WsKind::GeoPackage, dir.path);
    ASSERT_TRUE(ws);
    ASSERT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
  }

  // Frames of three map series: two ONC frames (1:1,000,000), a TPC frame
  // (1:500,000) over the first, a JNC frame (1:2,000,000) over both.
  std::string WriteFrames() {
    const std::string data = dir.path + "/rpf";
    ox::fixtures::WriteRpfFrame(data, "FRAMEA01.ON1", 10, 50, 11, 51);
    // This frame lies in a subfolder of its own, so a test can make it alone unreachable by
    // renaming that folder.
    ox::fixtures::WriteRpfFrame(data + "/east", "FRAMEB01.ON1", 11, 50, 12, 51);
    ox::fixtures::WriteRpfFrame(data, "FRAMEC01.TP1", 10, 50, 10.5, 50.5);
    // The JNC frame spans 10 to 12 east and 50 to 52 north, while the ONC frames end at 51 north.
    // The strip above 51 is therefore covered by this frame alone, and pixel tests rely on that.
    ox::fixtures::WriteRpfFrame(data, "FRAMED01.JN1", 10, 50, 12, 52);
    return data;
  }
  // The catalog of the frames under data, loaded by the core library.
  ITablePtr Catalog(const std::string& data, const wchar_t* name = L"frames") {
    // With both flags false the table is opened under the given name. The oxmap tests that pass
    // true for the first flag open a table with the suffix _maps instead, so the flag and the name
    // must be changed together.
    EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(name),
                                           VARIANT_FALSE, VARIANT_FALSE, nullptr));
    return OpenTable(ws, name);
  }
  static CComPtr<IOXRasterLayer> NewLayer() {
    CComPtr<IOXRasterLayer> layer;
    EXPECT_EQ(S_OK, layer.CoCreateInstance(CLSID_OXReferencedRpfLayer));
    return layer;
  }
  static CComPtr<IOXRasterLayer> SetUpLayer(ITable* catalog) {
    // The checks here are EXPECT, not ASSERT, because an ASSERT returns without a value and cannot
    // stand in a function that returns one. After a failure the layer is handed back all the same
    // and the test goes on.
    CComPtr<IOXRasterLayer> layer = NewLayer();
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(S_OK, layer->Setup(catalog, &ok)) << ox::fixtures::LastError();
    EXPECT_EQ(VARIANT_TRUE, ok);
    return layer;
  }
  // A display centred on (x, y) at the map scale 1:scale.
  static CComPtr<IDisplay> ScaledDisplay(double x, double y, double scale) {
    // The small window settles the centre; the scale set afterwards settles how much is in view.
    // The view then reaches past this first 0.01 degree: a best map test reads a pixel 0.02
    // degrees east of the centre.
    CComPtr<IDisplay> d = MakeDisplay(x - 0.01, y - 0.01, x + 0.01, y + 0.01);
    CComPtr<IDisplayTransformation> t;
    d->get_DisplayTransformation(&t);
    EXPECT_EQ(S_OK, t->put_ScaleRatio(scale));
    return d;
  }
  // Draws through the layer's own ILayer in the geography phase and returns what the display has
  // recorded. Since Records reads from the start, drawing twice on one display would return both
  // draws together.
  static Drawn DrawOn(IUnknown* layer, IDisplay* d, ITrackCancel* cancel = nullptr, HRESULT expected = S_OK) {
    EXPECT_EQ(expected, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, cancel)) << ox::fixtures::LastError();
    return Records(d);
  }
  static void SetWireframe(IUnknown* layer, veskOXWireframeDisplayEnum mode) {
    EXPECT_EQ(S_OK, CComQIPtr<IWireframeDisplayProps>(layer)->put_DisplayWireframe(mode));
  }

  // Declared first so that it is destroyed last: members go in reverse order, so the workspace and
  // the manager are released before the folder that holds their files.
  ox::fixtures::TempDir dir{"oxrrpf"};
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

// ---------------------------------------------------------------------------
// Interfaces, properties and setup

TEST_F(ReferencedRpf, AnswersItsInterfacesAndLeavesTheRestToTheInnerLayer) {
  CComPtr<IOXRasterLayer> layer = NewLayer();
  // COM defines an object's identity by its IUnknown pointer, so the interfaces are asked for from
  // here and compared with this pointer below.
  CComPtr<IUnknown> identity;
  ASSERT_EQ(S_OK, layer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  for (const IID* own : {&IID_IOXReferencedRpfLayer, &IID_IOXRasterLayer, &IID_IOXLayer, &IID_IOXDatasets,
                         &IID_IWireframeDisplayProps, &IID_IConnectionPointContainer, &IID_IClassID, &IID_ILayer,
                         &IID_ILayer2, &IID_IPersist, &IID_IPersistStream, &IID_IGlobeRasterizedLayerSupport}) {
    CComPtr<IUnknown> p;
    EXPECT_EQ(S_OK, identity->QueryInterface(*own, reinterpret_cast<void**>(&p)));
  }
  CComPtr<IUnknown> selection, clip;
  EXPECT_EQ(E_NOINTERFACE, identity->QueryInterface(IID_IFeatureSelection, reinterpret_cast<void**>(&selection)));
  EXPECT_FALSE(selection);
  EXPECT_EQ(E_NOINTERFACE, identity->QueryInterface(IID_IInternalOXHelper, reinterpret_cast<void**>(&clip)))
      << "clip regions are the raster catalogs' layers'";
  // The inner layer's own: each answers for the outer object.
  for (const IID* inner :
       {&IID_IFeatureLayer, &IID_IGeoFeatureLayer, &IID_IFeatureLayerDefinition, &IID_ILegendInfo, &IID_IDataLayer}) {
    CComPtr<IUnknown> p, back;
    // The inner layer is aggregated, so an interface that belongs to it must lead back to the
    // outer object's IUnknown. If it led to the inner one, callers would hold two identities for
    // one layer and could not get from here to the outer interfaces.
    ASSERT_EQ(S_OK, identity->QueryInterface(*inner, reinterpret_cast<void**>(&p)));
    ASSERT_EQ(S_OK, p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)));
    EXPECT_EQ(identity.p, back.p);
  }
  CComQIPtr<ILayer> own(identity);
  CComQIPtr<IFeatureLayer> feature(identity);
  // Both pointers offer the layer properties, but they reach different implementations. The
  // visibility test below depends on this: it changes the value through one and finds it unchanged
  // through the other.
  EXPECT_NE(static_cast<void*>(own.p), static_cast<void*>(feature.p)) << "ILayer is the class's own";

  CComQIPtr<IClassID> classId(identity);
  CLSID clsid{};
  EXPECT_EQ(S_OK, classId->GetCLSID(&clsid));
  EXPECT_TRUE(InlineIsEqualGUID(CLSID_OXReferencedRpfLayer, clsid));
  CComBSTR progId;
  EXPECT_EQ(S_OK, classId->GetProgID(&progId));
  EXPECT_EQ(L"OXLayer.OXReferencedRpfLayer.1", Text(progId));
  CComQIPtr<IConnectionPointContainer> points(identity);
  CComPtr<IConnectionPoint> point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, points->FindConnectionPoint(IID_ILayer, &point));
}

TEST_F(ReferencedRpf, StartsVisibleWithBestMapRastersAndNoWireframe) {
  CComPtr<IOXRasterLayer> layer = NewLayer();
  VARIANT_BOOL vb = 0;
  EXPECT_EQ(S_OK, layer->get_UseBestMap(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(S_OK, layer->get_DisplayRasters(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  // The variables start at values other than the expected ones, so a getter that returns S_OK
  // without writing its result is caught.
  rstResamplingTypes rst = RSP_CubicConvolution;
  EXPECT_EQ(S_OK, layer->get_ResamplingType(&rst));
  EXPECT_EQ(RSP_NearestNeighbor, rst);
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayAll;
  EXPECT_EQ(S_OK, CComQIPtr<IWireframeDisplayProps>(layer)->get_DisplayWireframe(&mode));
  EXPECT_EQ(veskWireframeDisplayNone, mode);
  LONG count = -1;
  EXPECT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->get_DatasetCount(&count));
  EXPECT_EQ(0, count);
  // A non-null start value shows that the getter clears the pointer itself. It is never followed,
  // merely compared.
  IRasterCatalog* catalog = reinterpret_cast<IRasterCatalog*>(1);
  EXPECT_EQ(S_OK, layer->get_InternalObject(&catalog));
  EXPECT_EQ(nullptr, catalog);
  // The two getters share a signature, so one loop over member pointers checks both for a null
  // argument.
  for (auto get : {&IOXRasterLayer::get_UseBestMap, &IOXRasterLayer::get_DisplayRasters})
    EXPECT_EQ(E_POINTER, (layer.p->*get)(nullptr));
  EXPECT_EQ(E_POINTER, layer->get_ResamplingType(nullptr));
  EXPECT_EQ(E_POINTER, layer->get_InternalObject(nullptr));

  // Values are stored as given.
  EXPECT_EQ(S_OK, layer->put_UseBestMap(1));
  EXPECT_EQ(S_OK, layer->get_UseBestMap(&vb));
  EXPECT_EQ(1, vb);
  // 77 stands outside the resampling types the tests name; the setter accepts it without a range
  // check.
  EXPECT_EQ(S_OK, layer->put_ResamplingType(static_cast<rstResamplingTypes>(77)));
  EXPECT_EQ(S_OK, layer->get_ResamplingType(&rst));
  EXPECT_EQ(77, rst);

  // Its own visibility; the inner layer's stays as it was.
  CComQIPtr<ILayer> own(layer);
  CComQIPtr<IFeatureLayer> inner(layer);
  EXPECT_EQ(S_OK, own->get_Visible(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(S_OK, own->put_Visible(VARIANT_FALSE));
  EXPECT_EQ(S_OK, own->get_Visible(&vb));
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(S_OK, inner->get_Visible(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(E_POINTER, own->get_Visible(nullptr));

  // Before Setup there is no footprint layer to give a spatial reference.
  EXPECT_EQ(E_POINTER, own->putref_SpatialReference(Wgs84()));
}

// The layer's own ILayer hands everything but the visibility to the inner layer.
TEST_F(ReferencedRpf, LayerPropertiesAreTheInnerLayers) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  CComQIPtr<ILayer2> own(layer);
  CComQIPtr<IFeatureLayer> inner(layer);
  // Values are written through the outer ILayer2 and read back through the inner IFeatureLayer. A
  // copy kept in the outer layer would leave the inner values unset and fail the comparisons.
  ASSERT_EQ(S_OK, own->put_Name(CComBSTR(L"Frames")));
  ASSERT_EQ(S_OK, own->put_MinimumScale(5000000));
  ASSERT_EQ(S_OK, own->put_MaximumScale(10000));
  ASSERT_EQ(S_OK, own->put_ShowTips(VARIANT_TRUE));
  CComBSTR name;
  double minimum = 0, maximum = 0;
  VARIANT_BOOL tips = VARIANT_FALSE, valid = VARIANT_FALSE, readOnly = VARIANT_TRUE;
  inner->get_Name(&name);
  inner->get_MinimumScale(&minimum);
  inner->get_MaximumScale(&maximum);
  inner->get_ShowTips(&tips);
  EXPECT_EQ(L"Frames", Text(name));
  EXPECT_EQ(5000000, minimum);
  EXPECT_EQ(10000, maximum);
  EXPECT_EQ(VARIANT_TRUE, tips);
  EXPECT_EQ(S_OK, own->get_Valid(&valid));
  EXPECT_EQ(VARIANT_TRUE, valid);
  EXPECT_EQ(S_OK, own->get_ScaleRangeReadOnly(&readOnly));
  EXPECT_EQ(VARIANT_FALSE, readOnly);
  LONG phases = 0;
  EXPECT_EQ(S_OK, own->get_SupportedDrawPhases(&phases));
  // The selection phase is listed because the answer comes from the inner layer. The outer Draw
  // still records nothing when it is called in that phase, as a drawing test below shows.
  EXPECT_EQ(veskDPGeography | veskDPSelection, phases);
  CComPtr<IEnvelope> area;
  ASSERT_EQ(S_OK, own->get_AreaOfInterest(&area));
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  area->QueryCoords(&x0, &y0, &x1, &y1);
  // The catalog's extent (the footprints as the frames' corners give them).
  EXPECT_NEAR(10, x0, 1e-3);
  EXPECT_NEAR(50, y0, 1e-3);
  EXPECT_NEAR(12, x1, 1e-3);
  EXPECT_NEAR(52, y1, 1e-3);
}

TEST_F(ReferencedRpf, SetupRefusesWhatIsNotAnRpfCatalog) {
  const std::string data = WriteFrames();
  ox::fixtures::WriteDtedCell(dir.path + "/dted/e010", "n50.dt1");
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(dir.path + "/dted").c_str()),
                                         CComBSTR(L"dted"), VARIANT_FALSE, VARIANT_FALSE, nullptr));
  CComPtr<IOXRasterLayer> layer = NewLayer();
  // The flag starts as true before each refused call, so finding false proves that Setup writes it
  // on failure as well.
  VARIANT_BOOL ok = VARIANT_TRUE;
  EXPECT_EQ(E_INVALIDARG, layer->Setup(OpenTable(ws, L"dted"), &ok));
  EXPECT_EQ(VARIANT_FALSE, ok);
  ok = VARIANT_TRUE;
  EXPECT_EQ(E_INVALIDARG, layer->Setup(nullptr, &ok));
  EXPECT_EQ(VARIANT_FALSE, ok);
  // The catalog is a good one here, so the error can come only from the missing flag pointer.
  EXPECT_EQ(E_POINTER, layer->Setup(Catalog(data), nullptr));
  // Nothing was taken over.
  VARIANT_BOOL valid = VARIANT_TRUE;
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->get_Valid(&valid));
  EXPECT_EQ(VARIANT_FALSE, valid);
}

TEST_F(ReferencedRpf, SetupShowsTheCatalogWithTheSeriesOutlines) {
  ITablePtr catalog = Catalog(WriteFrames());
  CComPtr<IOXRasterLayer> layer = SetUpLayer(catalog);
  // The datasets come in name order, which fixes the indexes the later tests use: 0 is JNC, 1 is
  // ONC and 2 is TPC. A change of this order would make those tests switch the wrong dataset.
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$JNC", L"CADRG$ONC", L"CADRG$TPC"}),
            Names(CComQIPtr<IOXDatasets>(layer)));
  CComQIPtr<IFeatureLayer> inner(layer);
  CComBSTR name;
  EXPECT_EQ(S_OK, inner->get_Name(&name));
  // The layer had no name before Setup and took the table's. A name already given is kept, as the
  // end of this test checks.
  EXPECT_EQ(L"frames", Text(name));
  IRasterCatalog* rasterCatalog = reinterpret_cast<IRasterCatalog*>(1);
  // Before Setup the same call answers S_OK with a null pointer; once a catalog is set it answers
  // E_NOINTERFACE, still clearing the pointer. Callers have to cope with both.
  EXPECT_EQ(E_NOINTERFACE, layer->get_InternalObject(&rasterCatalog));
  EXPECT_EQ(nullptr, rasterCatalog);

  // One class a series on "SERIES", coloured as the series table says.
  CComPtr<IFeatureRenderer> renderer;
  ASSERT_EQ(S_OK, CComQIPtr<IGeoFeatureLayer>(layer)->get_Renderer(&renderer));
  CComQIPtr<IUniqueValueRenderer> values(renderer);
  ASSERT_TRUE(values);
  LONG count = 0, fields = 0;
  values->get_ValueCount(&count);
  values->get_FieldCount(&fields);
  // The catalog holds three series, yet there are 79 classes: the renderer is built from the whole
  // series table and not from the rows present. Adding or removing a series in that table changes
  // this number.
  EXPECT_EQ(79, count);
  EXPECT_EQ(1, fields);
  CComBSTR field;
  values->get_Field(0, &field);
  EXPECT_EQ(L"SERIES", Text(field));
  std::vector<std::wstring> codes;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR code;
    values->get_Value(i, &code);
    codes.push_back(Text(code));
  }
  // The order is checked along with a single entry for ON, since a sorted list could still hold a
  // code twice.
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << "series codes in code order";
  EXPECT_EQ(1, std::count(codes.begin(), codes.end(), L"ON"));
  CComPtr<ISymbol> onc;
  ASSERT_EQ(S_OK, values->get_Symbol(CComBSTR(L"ON"), &onc));
  CComQIPtr<ISimpleFillSymbol> fill(onc);
  ASSERT_TRUE(fill);
  veskSimpleFillStyle style = veskSFSSolid;
  fill->get_Style(&style);
  EXPECT_EQ(veskSFSHollow, style);
  CComPtr<ILineSymbol> outline;
  fill->get_Outline(&outline);
  CComPtr<IColor> color;
  outline->get_Color(&color);
  LONG rgb = 0;
  color->get_RGB(&rgb);
  // Red sits in the lowest byte, so 0x00FFFF is red 255, green 255 and blue 0.
  EXPECT_EQ(0x00FFFF, rgb) << "ONC outlines in yellow";
  double width = 0;
  outline->get_Width(&width);
  EXPECT_EQ(1.0, width);
  CComPtr<ISymbol> fallback;
  values->get_DefaultSymbol(&fallback);
  CComQIPtr<IFillSymbol> fallbackFill(fallback);
  ASSERT_TRUE(fallbackFill);
  CComPtr<ILineSymbol> fallbackLine;
  fallbackFill->get_Outline(&fallbackLine);
  CComPtr<IColor> grey;
  fallbackLine->get_Color(&grey);
  grey->get_RGB(&rgb);
  // The default symbol serves footprints whose series has no class of its own. Its line is grey
  // and 2 wide, against 1 for the ONC outline, so the two can be told apart.
  EXPECT_EQ(0x4E4E4E, rgb);
  fallbackLine->get_Width(&width);
  EXPECT_EQ(2.0, width);
  CComBSTR defaultLabel;
  values->get_DefaultLabel(&defaultLabel);
  EXPECT_EQ(LayerString(LayerLibrary(), 3), Text(defaultLabel));
  VARIANT_BOOL useDefault = VARIANT_FALSE;
  values->get_UseDefaultSymbol(&useDefault);
  EXPECT_EQ(VARIANT_TRUE, useDefault);

  // A name given before Setup stays; a second Setup rebuilds the renderer.
  CComPtr<IOXRasterLayer> named = NewLayer();
  CComQIPtr<IFeatureLayer>(named)->put_Name(CComBSTR(L"Charts"));
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(S_OK, named->Setup(catalog, &ok));
  // The second call runs on a layer that already has a catalog, a name and a renderer, and must
  // succeed without losing the name.
  ASSERT_EQ(S_OK, named->Setup(catalog, &ok));
  CComBSTR kept;
  CComQIPtr<IFeatureLayer>(named)->get_Name(&kept);
  EXPECT_EQ(L"Charts", Text(kept));
  CComPtr<IFeatureRenderer> rebuilt;
  CComQIPtr<IGeoFeatureLayer>(named)->get_Renderer(&rebuilt);
  EXPECT_TRUE(rebuilt);
  // With a footprint layer in place the spatial reference can be handed on, which failed with
  // E_POINTER before Setup.
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(named)->putref_SpatialReference(Wgs84()));
}

// The legend of the inner layer is hidden: the outlines are the layer's own business.
TEST_F(ReferencedRpf, SetupHidesTheInnerLegend) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  CComQIPtr<ILegendInfo> legend(layer);
  LONG groups = 0;
  ASSERT_EQ(S_OK, legend->get_LegendGroupCount(&groups));
  // Without at least one group the loop below would check nothing and the test would pass empty.
  ASSERT_GT(groups, 0);
  for (LONG i = 0; i < groups; ++i) {
    CComPtr<ILegendGroup> group;
    ASSERT_EQ(S_OK, legend->get_LegendGroup(i, &group));
    VARIANT_BOOL visible = VARIANT_TRUE;
    group->get_Visible(&visible);
    EXPECT_EQ(VARIANT_FALSE, visible) << i;
  }
}

// A footprint layer that cannot take the catalog makes Setup fail; it does
// not answer success with the flag false.
TEST_F(ReferencedRpf, SetupFailsWhenTheFootprintLayerRefusesTheCatalog) {
  ITablePtr catalog = Catalog(WriteFrames());
  // Without their default renderer's class, new feature layers refuse a feature class.
  wchar_t clsid[64];
  // A GUID in registry form takes 38 characters and a terminating zero, so 64 is ample.
  StringFromGUID2(CLSID_SimpleRenderer, clsid, 64);
  const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
  // Set up once, so the inner layer has legend groups to hide the second time.
  CComPtr<IOXRasterLayer> layer = SetUpLayer(catalog);
  ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str()));
  VARIANT_BOOL ok = VARIANT_TRUE;
  // The result is kept and judged after the library is registered again. An assertion placed
  // before that step could leave the test with the class still missing from the registry, and
  // later tests in the same process would fail for that reason.
  const HRESULT hr = layer->Setup(catalog, &ok);
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));
  // The COM error from the inner layer reaches the caller unchanged, and the flag is false along
  // with it.
  EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
  EXPECT_EQ(VARIANT_FALSE, ok);
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(ReferencedRpf, DrawsTheFramesOfTheDatasetsInUseWithItsResampling) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  // Best map is on by default and would pick the frames of one scale, so it is switched off to see
  // the frames of all datasets in use.
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  CComPtr<IDisplay> all = MakeDisplay(9.5, 49.5, 12.5, 52.5);
  Drawn drawn = DrawOn(layer, all);
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMEB01.ON1", "FRAMEC01.TP1", "FRAMED01.JN1"}), AsSet(drawn.frames));
  // One entry a frame: all four are drawn with the resampling a new layer starts with.
  EXPECT_EQ(std::vector<std::string>(4, "nearest"), drawn.resampling);
  EXPECT_EQ(0u, drawn.outlines) << "wireframe None";
  EXPECT_NE(kWhite, Pixel(all, 11.9, 51.9)) << "the JNC frame alone covers this corner";

  // Without the JNC dataset its frame is not drawn; the rest use the layer's resampling.
  ASSERT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->put_UseDataset(0, VARIANT_FALSE));
  ASSERT_EQ(S_OK, layer->put_ResamplingType(RSP_BilinearInterpolation));
  CComPtr<IDisplay> two = MakeDisplay(9.5, 49.5, 12.5, 52.5);
  drawn = DrawOn(layer, two);
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMEB01.ON1", "FRAMEC01.TP1"}), AsSet(drawn.frames));
  EXPECT_EQ(std::vector<std::string>(3, "bilinear"), drawn.resampling);
  EXPECT_EQ(kWhite, Pixel(two, 11.9, 51.9));
  EXPECT_NE(kWhite, Pixel(two, 11.5, 50.5));

  // Frames out of view are not opened.
  CComPtr<IDisplay> east = MakeDisplay(11.2, 50.2, 11.8, 50.8);
  EXPECT_EQ(std::vector<std::string>{"FRAMEB01.ON1"}, DrawOn(layer, east).frames);
}

TEST_F(ReferencedRpf, HiddenOtherPhasesAndNoCatalogDrawNothing) {
  ITablePtr catalog = Catalog(WriteFrames());
  CComPtr<IOXRasterLayer> bare = NewLayer();
  // All the draws of this test go to this one display. As records add up, a single check at the
  // end covers every one of them.
  CComPtr<IDisplay> d = MakeDisplay(9.5, 49.5, 12.5, 52.5);
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(bare)->Draw(veskDPGeography, d, nullptr));
  CComPtr<IOXRasterLayer> layer = SetUpLayer(catalog);
  // The outlines are switched on so that a draw wrongly let through would leave polygons as well
  // as rasters.
  SetWireframe(layer, veskWireframeDisplayAll);
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPSelection, d, nullptr));
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPAnnotation, d, nullptr));
  CComQIPtr<ILayer>(layer)->put_Visible(VARIANT_FALSE);
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr));
  const Drawn drawn = Records(d);
  EXPECT_TRUE(drawn.frames.empty());
  EXPECT_EQ(0u, drawn.outlines);
}

// Only VARIANT_TRUE switches the rasters on; the outlines follow the wireframe mode.
TEST_F(ReferencedRpf, WireframeModesAndTheRasterSwitch) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  ASSERT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->put_UseDataset(0, VARIANT_FALSE));
  // With JNC out of use, three of four frames are in use. Mode All outlines all four footprints,
  // in use or not; mode Selected outlines the three in use. The second case sets the raster switch
  // to 1, which is not VARIANT_TRUE, so it draws no rasters although 1 is stored.
  struct Case {
    VARIANT_BOOL rasters;
    veskOXWireframeDisplayEnum mode;
    size_t frames, outlines;
  };
  for (const Case& c :
       {Case{VARIANT_TRUE, veskWireframeDisplayNone, 3, 0}, Case{1, veskWireframeDisplayAll, 0, 4},
        Case{VARIANT_FALSE, veskWireframeDisplaySelected, 0, 3}, Case{VARIANT_TRUE, veskWireframeDisplayAll, 3, 4}}) {
    SCOPED_TRACE(testing::Message() << "rasters " << c.rasters << ", wireframe " << c.mode);
    ASSERT_EQ(S_OK, layer->put_DisplayRasters(c.rasters));
    SetWireframe(layer, c.mode);
    CComPtr<IDisplay> d = MakeDisplay(9.5, 49.5, 12.5, 52.5);
    const Drawn drawn = DrawOn(layer, d);
    EXPECT_EQ(c.frames, drawn.frames.size());
    EXPECT_EQ(c.outlines, drawn.outlines);
  }
}

// Up to 100 frames in view are opened; from 101 their outlines stand in.
TEST_F(ReferencedRpf, MoreThanAHundredFramesDrawAsOutlines) {
  const std::string tree = dir.path + "/tree";
  ox::fixtures::WriteRpfTree(tree, 101);
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(tree, L"tree"));
  struct Case {
    double east;
    size_t frames, outlines;
  };
  for (VARIANT_BOOL bestMap : {VARIANT_TRUE, VARIANT_FALSE}) {
    ASSERT_EQ(S_OK, layer->put_UseBestMap(bestMap));
    // Moving the east edge from -170.02 to -169.85 brings one more frame into view, 100 becoming
    // 101, and the result turns from all rasters to all outlines. The wireframe mode is left at
    // none, so these outlines come from the limit. The limit holds with and without best map.
    for (const Case& c : {Case{-170.02, 100, 0}, Case{-169.85, 0, 101}}) {
      SCOPED_TRACE(testing::Message() << "best map " << bestMap << ", east " << c.east);
      CComPtr<IDisplay> d = MakeDisplay(-180.05, -80.05, c.east, -79.95, 600, 100);
      const Drawn drawn = DrawOn(layer, d);
      EXPECT_EQ(c.frames, drawn.frames.size());
      EXPECT_EQ(c.outlines, drawn.outlines);
    }
  }
}

// A folder that does not open is skipped and tried again at the next draw;
// a missing file is skipped; the other frames are drawn.
TEST_F(ReferencedRpf, FramesThatCannotBeOpenedAreSkipped) {
  const std::string data = WriteFrames();
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(data));
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  // Two different failures at once: the renamed folder takes away the second ONC frame, the
  // removed file the TPC frame. The draw must still return S_OK, which DrawOn checks.
  fs::rename(data + "/east", data + "/gone");
  fs::remove(data + "/FRAMEC01.TP1");
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMED01.JN1"}), AsSet(DrawOn(layer, MakeDisplay(9.5, 49.5, 12.5, 52.5)).frames));
  // The same layer object is used again without another Setup, so the frame can come back only if
  // the failed folder was not remembered as bad. The deleted TPC frame stays away.
  fs::rename(data + "/gone", data + "/east");
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMEB01.ON1", "FRAMED01.JN1"}),
            AsSet(DrawOn(layer, MakeDisplay(9.5, 49.5, 12.5, 52.5)).frames));
}

// A catalog row names a file, never a path: names with separators or ".."
// are skipped even when such a file exists.
TEST_F(ReferencedRpf, NamesThatAreNotPlainFileNamesAreSkipped) {
  const std::string data = WriteFrames();
  ITablePtr catalog = Catalog(data);
  LONG nameField = -1;
  catalog->FindField(CComBSTR(L"NAME"), &nameField);
  // The first new name has two dots inside it and no separator, so the two dots are refused
  // wherever they stand. The second holds a single backslash. Both have 12 characters, like the
  // names they replace.
  const std::vector<std::pair<std::wstring, std::string>> renames = {{L"FRAMEC01.TP1", "FRAME..1.TP1"},
                                                                     {L"FRAMEA01.ON1", "FRAM\\A01.ON1"}};
  for (const auto& [from, to] : renames) {
    // The frame is copied under its new name first, so a file of that name exists and the skipping
    // can be put down to the name alone.
    fs::copy_file(data + "/" + Narrow(from), data + "/" + to);
    IQueryFilterPtr filter = OXCreate<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(CComBSTR((L"NAME = '" + from + L"'").c_str()));
    ICursorPtr cursor;
    ASSERT_EQ(S_OK, catalog->Search(filter, VARIANT_FALSE, &cursor));
    IRowPtr row;
    ASSERT_EQ(S_OK, cursor->NextRow(&row));
    ASSERT_EQ(S_OK, row->put_Value(nameField, CComVariant(Widen(to).c_str())));
    ASSERT_EQ(S_OK, row->Store());
  }
  // The layer is set up after the rows are stored, so it sees the changed names from the start.
  CComPtr<IOXRasterLayer> layer = SetUpLayer(catalog);
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  EXPECT_EQ(AsSet({"FRAMEB01.ON1", "FRAMED01.JN1"}), AsSet(DrawOn(layer, MakeDisplay(9.5, 49.5, 12.5, 52.5)).frames));
}

// A cancel ends the frames; the outlines are still drawn, with the same tracker.
TEST_F(ReferencedRpf, ACancelStopsTheFramesButNotTheOutlines) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
  SetWireframe(layer, veskWireframeDisplayAll);
  // The first question is answered yes and the second no, which leaves one frame drawn of the four
  // in view. A third question must then come from the outlines, which go on in spite of the no.
  StopAfter cancel(1);
  const Drawn drawn = DrawOn(layer, MakeDisplay(9.5, 49.5, 12.5, 52.5), &cancel);
  EXPECT_EQ(1u, drawn.frames.size());
  EXPECT_GE(drawn.outlines, 1u);
  EXPECT_GE(cancel.m_asked, 3) << "asked before the second frame and by the outlines";
}

// Best map: the frames of one scale, the one the map scale and the view
// choose; the scale's frames of every dataset, in use or not.
TEST_F(ReferencedRpf, BestMapDrawsTheFramesOfOneScale) {
  CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
  // The choice starts at the smallest catalog scale not below the map scale and moves to larger
  // ones until a frame is in view. At 1:300,000 that is 1:500,000 first; its frame ends at 10.5
  // east, out of view from 11.5, so 1:1,000,000 is taken. At 1:5,000,000 no scale is large enough
  // and the largest, 1:2,000,000, is used.
  struct Case {
    double x, y, scale;
    std::multiset<std::string> frames;
  };
  const std::vector<Case> cases = {
      {10.25, 50.25, 400000, {"FRAMEC01.TP1"}},                 // starts at 1:500,000, which is in view
      {11.0, 50.5, 1000000, {"FRAMEA01.ON1", "FRAMEB01.ON1"}},  // 1:1,000,000 exactly
      {11.5, 50.5, 300000, {"FRAMEB01.ON1"}},                   // no TPC frame here: the next larger scale
      {11.0, 51.0, 5000000, {"FRAMED01.JN1"}},                  // above every scale: the largest
      {30.0, 10.0, 1000000, {}},                                // no frame of any scale in view
  };
  // The value 1 switches best map on just as VARIANT_TRUE does. The raster switch differs: there 1
  // counts as off.
  for (VARIANT_BOOL bestMap : {VARIANT_TRUE, VARIANT_BOOL(1)}) {
    ASSERT_EQ(S_OK, layer->put_UseBestMap(bestMap));
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "best map " << bestMap << " at " << c.x << " " << c.y << ", 1:" << c.scale);
      CComPtr<IDisplay> d = ScaledDisplay(c.x, c.y, c.scale);
      EXPECT_EQ(c.frames, AsSet(DrawOn(layer, d).frames));
    }
  }
  // The ONC dataset unticked: best map still shows its frames at that scale.
  ASSERT_EQ(S_OK, layer->put_UseBestMap(VARIANT_TRUE));
  // Index 1 is the ONC dataset. Best map looks at scale and view and ignores the dataset ticks, so
  // the result is the same as before.
  ASSERT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->put_UseDataset(1, VARIANT_FALSE));
  CComPtr<IDisplay> d = ScaledDisplay(11.0, 50.5, 1000000);
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMEB01.ON1"}), AsSet(DrawOn(layer, d).frames));
  // The point is in the eastern ONC frame, showing that pixels were painted and not merely
  // recorded.
  EXPECT_NE(kWhite, Pixel(d, 11.02, 50.5));
}

// A catalog without scales gives best map nothing to choose: the frames of
// the datasets in use are drawn, as without best map.
TEST_F(ReferencedRpf, BestMapWithoutScalesDrawsTheDatasetsInUse) {
  const std::string a = ox::fixtures::WriteRpfFrame(dir.path + "/rpf", "FRAMEA01.ON1", 10, 50, 11, 51);
  const std::string c = ox::fixtures::WriteRpfFrame(dir.path + "/rpf", "FRAMEC01.TP1", 10, 50, 10.5, 50.5);
  // The catalog is written by hand with product and series as its attributes and no scale. Both
  // frames belong to different datasets, so switching one off can be told from drawing both.
  CComPtr<IFeatureClass> fc = ox::fixtures::WriteRasterCatalog(
      dir.path + "/plain.gpkg", "plain", {"PRODUCT", "SERIES"},
      {{a, {{"PRODUCT", "CADRG$ONC"}, {"SERIES", "ON"}}}, {c, {{"PRODUCT", "CADRG$TPC"}, {"SERIES", "TP"}}}}, false);
  CComPtr<IOXRasterLayer> layer = SetUpLayer(CComQIPtr<ITable>(fc));
  SetWireframe(layer, veskWireframeDisplayAll);
  EXPECT_EQ(AsSet({"FRAMEA01.ON1", "FRAMEC01.TP1"}), AsSet(DrawOn(layer, MakeDisplay(9.5, 49.5, 11.5, 51.5)).frames));
  // Best map was never switched off here. Index 0 is CADRG$ONC, the first of the two names in
  // order, so the TPC frame remains. The two outlines afterwards show that mode All still includes
  // the dataset not in use.
  ASSERT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->put_UseDataset(0, VARIANT_FALSE));
  const Drawn drawn = DrawOn(layer, MakeDisplay(9.5, 49.5, 11.5, 51.5));
  EXPECT_EQ(std::vector<std::string>{"FRAMEC01.TP1"}, drawn.frames);
  EXPECT_EQ(2u, drawn.outlines);
}

// oxmap sets the layer up on the catalog table it is given and draws it.
TEST_F(ReferencedRpf, OxmapDrawsTheCatalog) {
  const std::string data = WriteFrames();
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(L"rpf_frames"),
                                         VARIANT_TRUE, VARIANT_FALSE, nullptr));
  // The workspace is let go before oxmap, a separate process, opens the same file.
  ws.Release();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string png = dir.path + "/rpf.png", records = dir.path + "/rpf.jsonl";
  // Ten pixels a degree: far above every scale, so best map shows the JNC frame.
  const ox::test::ProgramResult run = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxmap", "--extent", "0", "40", "30", "70", "--size", "300", "300", "--record", records,
       "-o", png, "OXLayer.OXReferencedRpfLayer=" + dir.path + "/cat.gpkg/rpf_frames_maps"});
  ASSERT_EQ(0, run.status) << run.err;
  std::ifstream in(records);
  std::string line;
  std::vector<std::string> sources;
  while (std::getline(in, line)) {
    std::smatch m;
    if (line.find("\"op\":\"raster\"") != std::string::npos &&
        std::regex_search(line, m, std::regex(R"x("source":"([^"]*)")x")))
      sources.push_back(fs::path(m[1].str()).filename().string());
  }
  // The JNC frame covers the two ONC frames and the TPC frame, so a single source shows that best
  // map was at work, with no setting made for it on the command line.
  EXPECT_EQ(std::vector<std::string>{"FRAMED01.JN1"}, sources);

  GDALAllRegister();
  GDALDatasetH image = GDALOpen(png.c_str(), GA_ReadOnly);
  ASSERT_TRUE(image);
  // Puts the three bands together with band 1 in the lowest byte, the same order the display's
  // pixels use, so the result can be compared with kWhite.
  auto pixel = [&](int x, int y) {
    LONG rgb = 0;
    for (int band = 1; band <= 3; ++band) {
      unsigned char v = 0;
      EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(image, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0));
      rgb |= LONG(v) << (8 * (band - 1));
    }
    return rgb;
  };
  // Pixel 110, 190 is 11 degrees east of 0 and 19 degrees below 70, thus 11, 51, the middle of the
  // JNC frame. Pixel 250, 250 is 25, 45, far from all frames.
  EXPECT_NE(kWhite, pixel(110, 190)) << "inside the JNC frame";
  EXPECT_EQ(kWhite, pixel(250, 250)) << "no frame there";
  GDALClose(image);
}

// Frames side by side meet without a seam: four frames of one series around
// a corner, drawn so close in that a sliver between them would be many
// pixels wide.
TEST_F(ReferencedRpf, OxmapDrawsFramesSideBySideWithoutASeam) {
  const std::string data = dir.path + "/rpf";
  // All four frames are filled with this one colour, which is not white, so a white pixel near the
  // corner can only be background showing through.
  const uint32_t colour = 0x336699;
  const struct {
    const char* name;
    double west, south;
  } frames[] = {
      {"FRAMEA01.TP1", 6.5, 44}, {"FRAMEB01.TP1", 7, 44}, {"FRAMEC01.TP1", 6.5, 44.5}, {"FRAMED01.TP1", 7, 44.5}};
  for (const auto& f : frames)
    ox::fixtures::WriteRpfFrame(data, f.name, f.west, f.south, f.west + 0.5, f.south + 0.5, 256,
                                [&](double, double) { return colour; });
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(data).c_str()), CComBSTR(L"seams"),
                                         VARIANT_TRUE, VARIANT_FALSE, nullptr));
  ws.Release();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string png = dir.path + "/seams.png";
  // 10 microdegrees a pixel, the corner at (100, 100).
  const ox::test::ProgramResult run = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxmap", "--extent", "6.999", "44.499", "7.001", "44.501", "--size", "200", "200", "-o",
       png, "OXLayer.OXReferencedRpfLayer=" + dir.path + "/cat.gpkg/seams_maps"});
  ASSERT_EQ(0, run.status) << run.err;
  GDALAllRegister();
  GDALDatasetH image = GDALOpen(png.c_str(), GA_ReadOnly);
  ASSERT_TRUE(image);
  // Reads one pixel as a colour, as in the test above. The samples below run from 60 to 140 in
  // steps of 4, so 100, the position of the seams, is among them: 50 and 150 across keep each line
  // inside a pair of neighbouring frames.
  auto pixel = [&](int x, int y) {
    LONG rgb = 0;
    for (int band = 1; band <= 3; ++band) {
      unsigned char v = 0;
      EXPECT_EQ(CE_None, GDALRasterIO(GDALGetRasterBand(image, band), GF_Read, x, y, 1, 1, &v, 1, 1, GDT_Byte, 0, 0));
      rgb |= LONG(v) << (8 * (band - 1));
    }
    return rgb;
  };
  // Along and across both seams, and inside each frame.
  for (int at = 60; at <= 140; at += 4)
    for (const auto& [x, y] : {std::pair{at, 50}, std::pair{at, 150}, std::pair{50, at}, std::pair{150, at}})
      EXPECT_NE(kWhite, pixel(x, y)) << x << "," << y;
  GDALClose(image);
}

// The frames in turn: each case the changes of the cases before it and its own.
const char* const kUnreadableFrames[] = {"EveryFrameThere",  "OneFrameMovedOneNoLongerAFrame", "OneFrameAFolder",
                                         "OneFrameCutShort", "EveryFrameThatOpensCutShort",    "TheFolderMoved"};

// The parameter is an index into both the names above and the list of cases in the test. Each
// index gets its own fixture and folder, so nothing is left over from the previous case on disk.
class ReferencedRpfUnreadable : public ReferencedRpf, public ::testing::WithParamInterface<size_t> {};

// The layer passes over frames it cannot open or read without a word; oxmap
// names them on stderr, and fails the run when none of the frames in view
// could be drawn. Each case a run of oxmap of its own.
TEST_P(ReferencedRpfUnreadable, OxmapSaysWhichFramesCannotBeOpened) {
  const std::string data = dir.path + "/rpf";
  // The paths are kept in the order A, B, C, D, and the cases refer to them by the indexes 0 to 3.
  std::vector<std::string> frames;
  for (const auto& [name, west, south] : {std::tuple{"FRAMEA01.TP1", 6.5, 44.0}, std::tuple{"FRAMEB01.TP1", 7.0, 44.0},
                                          std::tuple{"FRAMEC01.TP1", 6.5, 44.5}, std::tuple{"FRAMED01.TP1", 7.0, 44.5}})
    frames.push_back(ox::fixtures::WriteRpfFrame(data, name, west, south, west + 0.5, south + 0.5));
  // The catalog is made while all four files are intact. Its rows go on naming the four frames
  // whatever happens to the files, which is why the messages count out of 4 throughout.
  Catalog(data, L"held");
  ws.Release();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string item = "OXLayer.OXReferencedRpfLayer=" + dir.path + "/cat.gpkg/held";
  // The changes are functions so that they can be replayed in order. They capture the paths by
  // reference and must run before the test ends. The status is the exit code, the rasters the
  // number of raster records expected.
  struct Case {
    const char* what;
    std::function<void()> change;
    int status;
    size_t rasters;
    std::vector<std::string> said;  // pieces of stderr; none when empty
  };
  const std::vector<Case> cases = {
      {"every frame there", [] {}, 0, 4, {}},
      {"one frame moved, one no longer a frame",
       [&] {
         fs::rename(frames[1], frames[1] + ".moved");
         // The file stays in place but loses its content. Such a file counts as unreadable, while
         // the one renamed above counts as not to be opened; the two get messages of their own.
         std::ofstream(frames[2], std::ios::trunc) << "not a frame\n";
       },
       0,
       2,
       {"1 of the 4 frames in view cannot be opened (moved or deleted?): " + frames[1],
        "1 of the 4 frames in view cannot be read (damaged or cut short?): " + frames[2]}},
      {"one frame a folder",
       [&] {
         // Frame 1 is put back, so three frames are drawn. Frame 2 becomes a folder of the same
         // name: the path exists, but it counts among those that cannot be opened.
         fs::rename(frames[1] + ".moved", frames[1]);
         fs::remove(frames[2]);
         fs::create_directory(frames[2]);
       },
       0,
       3,
       {"1 of the 4 frames in view cannot be opened", frames[2]}},
      {"one frame cut short",
       [&] { fs::resize_file(frames[3], fs::file_size(frames[3]) - 1000); },
       0,
       2,
       {"1 of the 4 frames in view cannot be opened", frames[2],
        "1 of the 4 frames in view cannot be read (damaged or cut short?): " + frames[3]}},
      {"every frame that opens cut short",
       [&] {
         // Frame 3 was cut in the case before. With 0 and 1 cut too, three frames fail on reading
         // and the folder on opening, so none is drawn and the run ends with 1.
         for (size_t i : {size_t(0), size_t(1)}) fs::resize_file(frames[i], fs::file_size(frames[i]) - 1000);
       },
       1,
       0,
       {"3 of the 4 frames in view cannot be read", frames[0], frames[1], frames[3],
        "nothing of " + item + " could be drawn"}},
      {"the folder moved",
       [&] { fs::rename(data, dir.path + "/elsewhere"); },
       1,
       0,
       {"4 of the 4 frames in view cannot be opened", frames[0], "nothing of " + item + " could be drawn"}},
  };
  // The suite is built from the names and the test from the cases. Different lengths would leave a
  // case without a run or send an index past the end.
  ASSERT_EQ(std::size(kUnreadableFrames), cases.size());
  // Brings the files to the state the previous cases would have left, without running oxmap. Index
  // 3, for example, replays changes 0, 1 and 2 and then makes its own below.
  for (size_t i = 0; i < GetParam(); ++i) cases[i].change();
  {
    const Case& c = cases[GetParam()];
    SCOPED_TRACE(c.what);
    c.change();
    const std::string records = dir.path + "/map.jsonl";
    const ox::test::ProgramResult run = ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--size", "200", "200",
                                                              "--record", records, "-o", dir.path + "/map.png", item});
    EXPECT_EQ(c.status, run.status) << run.err;
    // An empty list does not mean unchecked: the run must then write nothing at all to stderr.
    if (c.said.empty()) {
      EXPECT_EQ("", run.err);
    }
    for (const std::string& piece : c.said)
      EXPECT_NE(std::string::npos, run.err.find(piece)) << piece << "\n" << run.err;
    std::ifstream in(records);
    size_t rasters = 0;
    // The comparison yields true or false and is added as 1 or 0, so this counts the lines that
    // record a raster.
    for (std::string line; std::getline(in, line);) rasters += line.find("\"op\":\"raster\"") != std::string::npos;
    EXPECT_EQ(c.rasters, rasters);
  }
}

// The range excludes its end, so six names give the indexes 0 to 5. The names also become test
// names and therefore have to be made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Frames, ReferencedRpfUnreadable, ::testing::Range<size_t>(0, std::size(kUnreadableFrames)),
                         [](const ::testing::TestParamInfo<size_t>& c) { return kUnreadableFrames[c.param]; });

// More frames in view than the layer opens at once: it draws their outlines
// only, and oxmap says so and that --max-rasters does not change it.
TEST_F(ReferencedRpf, OxmapSaysWhenTheLayersOwnLimitLeavesFramesOut) {
  const std::string data = dir.path + "/rpf";
  ox::fixtures::WriteRpfTree(data, 101, 8);
  Catalog(data, L"many");
  ws.Release();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  const std::string item = "OXLayer.OXReferencedRpfLayer=" + dir.path + "/cat.gpkg/many";
  // 500 is above the 101 frames in view, so oxmap's own limit would let them through; the message
  // must be the same as at 100. The run ends with 0, as the outlines count as something drawn.
  for (const char* limit : {"100", "500"}) {
    SCOPED_TRACE(limit);
    const ox::test::ProgramResult run =
        ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--max-rasters", limit, "--size", "200", "200", "-o",
                              dir.path + "/map.png", "--extent", "-180", "-80", "-169.8", "-79.7", item});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("101 frames in view, more than the 100 the layer draws at once: only "
                                              "their outlines are drawn"))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("which --max-rasters does not change")) << run.err;
  }
}

// ---------------------------------------------------------------------------
// Persistence

// Little-endian bytes of a layer's record, built by hand.
struct Record {
  std::vector<unsigned char> bytes;
  Record& I32(int32_t v) {
    // The shift is done on the unsigned value, so negative numbers come out well defined: -1 gives
    // four bytes of FF.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>((uint32_t(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  Record& I16(int16_t v) {
    bytes.push_back(static_cast<unsigned char>(uint16_t(v) & 0xFF));
    bytes.push_back(static_cast<unsigned char>(uint16_t(v) >> 8));
    return *this;
  }
  // The count is in bytes and includes the terminating zero. CADRG$JNC has 9 characters, so the
  // count is 2 * 10 = 20, followed by 18 bytes of text and 2 of zero. An empty text written this
  // way has the count 2, which differs from a bare count of 0.
  Record& Text(const std::wstring& text) {
    I32(int32_t(2 * (text.size() + 1)));
    for (wchar_t c : text) I16(int16_t(c));
    return I16(0);
  }
  Record& Raw(const std::vector<unsigned char>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  // The stream is rewound after writing, since a load would otherwise begin at its end. If memory
  // is given, it receives the raw stream under the object stream. Both share one position, so a
  // test can read on from where a load stopped.
  CComPtr<IObjectStream> Stream(IStream** memory = nullptr) const {
    CComPtr<IStream> raw;
    CComPtr<IObjectStream> objects = NewObjectStream(&raw);
    ULONG written = 0;
    raw->Write(bytes.data(), ULONG(bytes.size()), &written);
    Rewind(raw);
    // Detach passes the reference on to the caller, who then has to release it. Copying the
    // pointer would leave it dangling once raw goes out of scope.
    if (memory) *memory = raw.Detach();
    return objects;
  }
};

// The bytes an object stream holds after saving the object into it.
std::vector<unsigned char> Saved(IUnknown* object, HRESULT expected = S_OK) {
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> objects = NewObjectStream(&memory);
  EXPECT_EQ(expected, CComQIPtr<IPersistStream>(object)->Save(objects, TRUE)) << ox::fixtures::LastError();
  return Bytes(memory);
}

// The identity text at the end of a record: 36 characters, the GUID in registry
// form without braces, upper-case.
std::wstring IdentityAtEnd(const std::vector<unsigned char>& bytes) {
  // Four bytes of count, then 37 units of two bytes: 36 characters and the zero. That makes 78
  // bytes, of which the count itself states 74.
  const size_t n = 4 + 2 * 37;
  // Faults are returned as a text in parentheses. It cannot match the pattern of an identity, and
  // it shows in the failure message what was wrong.
  if (bytes.size() < n) return L"(short)";
  const unsigned char* p = bytes.data() + bytes.size() - n;
  const uint32_t count = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  if (count != 74) return L"(count " + std::to_wstring(count) + L")";
  std::wstring text;
  for (size_t i = 0; i < 37; ++i) text += wchar_t(p[4 + 2 * i] | p[5 + 2 * i] << 8);
  if (text.back() != L'\0') return L"(no terminating zero)";
  text.pop_back();
  return text;
}

class ReferencedRpfStream : public ReferencedRpf {
 protected:
  // A layer on the frames with every switch moved off its start value.
  CComPtr<IOXRasterLayer> ChangedLayer() {
    CComPtr<IOXRasterLayer> layer = SetUpLayer(Catalog(WriteFrames()));
    EXPECT_EQ(S_OK, layer->put_UseBestMap(VARIANT_FALSE));
    // 1 is used rather than VARIANT_TRUE so that the tests can see the switch saved and loaded
    // exactly as it was given.
    EXPECT_EQ(S_OK, layer->put_DisplayRasters(1));
    SetWireframe(layer, veskWireframeDisplaySelected);
    EXPECT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->put_UseDataset(1, VARIANT_FALSE));
    // The resampling and the visibility are moved as well, although the record does not hold them.
    // The load test can then show that they come back at their start values.
    EXPECT_EQ(S_OK, layer->put_ResamplingType(RSP_CubicConvolution));
    EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->put_Visible(VARIANT_FALSE));
    return layer;
  }
  // What the aggregated feature layer of `layer` writes: that of a platform
  // feature layer on the same class, name and renderer.
  static std::vector<unsigned char> InnerBytes(IUnknown* layer) {
    // The inner layer's bytes cannot be fetched from the layer itself, whose IPersistStream is the
    // outer one. A separate feature layer with the same class, name and renderer stands in for it;
    // another property changed on the inner layer would make the two differ.
    CComPtr<IFeatureLayer> twin;
    EXPECT_EQ(S_OK, twin.CoCreateInstance(CLSID_FeatureLayer));
    CComQIPtr<IFeatureLayer> inner(layer);
    CComPtr<IFeatureClass> fc;
    inner->get_FeatureClass(&fc);
    CComBSTR name;
    inner->get_Name(&name);
    CComPtr<IFeatureRenderer> renderer;
    CComQIPtr<IGeoFeatureLayer>(inner)->get_Renderer(&renderer);
    twin->put_Name(name);
    twin->putref_FeatureClass(fc);
    // The renderer is set after the feature class, and left alone if the inner layer has none.
    if (renderer) CComQIPtr<IGeoFeatureLayer>(twin)->putref_Renderer(renderer);
    return Saved(twin);
  }
};

TEST_F(ReferencedRpfStream, SaveWritesTheRecordByteForByte) {
  CComPtr<IOXRasterLayer> layer = ChangedLayer();
  const std::vector<unsigned char> bytes = Saved(layer);
  // The identity differs from layer to layer and cannot be written down in advance. Its form is
  // checked by itself, and then it is copied into the expected record.
  const std::wstring identity = IdentityAtEnd(bytes);
  EXPECT_TRUE(
      std::regex_match(Narrow(identity), std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << Narrow(identity);
  Record expected;
  // The order is version, inner layer, best map, raster switch, wireframe mode and number of
  // datasets. The two switches take 2 bytes each, the mode and the number 4 each.
  expected.I32(9301).Raw(InnerBytes(layer)).I16(0).I16(1).I32(veskWireframeDisplaySelected).I32(3);
  // Each dataset is a name followed by its tick, in name order. ONC is the one switched off in
  // ChangedLayer.
  expected.Text(L"CADRG$JNC")
      .I16(VARIANT_TRUE)
      .Text(L"CADRG$ONC")
      .I16(VARIANT_FALSE)
      .Text(L"CADRG$TPC")
      .I16(VARIANT_TRUE);
  expected.Text(identity);
  EXPECT_EQ(expected.bytes, bytes);

  // A layer never set up: the inner layer, the start values, no datasets.
  CComPtr<IOXRasterLayer> bare = NewLayer();
  const std::vector<unsigned char> plain = Saved(bare);
  Record empty;
  empty.I32(9301).Raw(InnerBytes(bare)).I16(VARIANT_TRUE).I16(VARIANT_TRUE).I32(veskWireframeDisplayNone).I32(0);
  empty.Text(IdentityAtEnd(plain));
  EXPECT_EQ(empty.bytes, plain);

  CComQIPtr<IPersistStream> persist(layer);
  CLSID clsid{};
  EXPECT_EQ(S_OK, persist->GetClassID(&clsid));
  EXPECT_TRUE(InlineIsEqualGUID(CLSID_OXReferencedRpfLayer, clsid));
  EXPECT_EQ(E_POINTER, persist->GetClassID(nullptr));
  ULARGE_INTEGER size{};
  EXPECT_EQ(E_NOTIMPL, persist->GetSizeMax(&size));
  EXPECT_EQ(E_POINTER, persist->GetSizeMax(nullptr));
  // S_OK means changed. The layer says so although it was saved above with the request to clear
  // the mark, so a host will save it each time.
  EXPECT_EQ(S_OK, persist->IsDirty());
  EXPECT_EQ(E_POINTER, persist->Save(nullptr, TRUE));
  EXPECT_EQ(E_POINTER, persist->Load(nullptr));
}

TEST_F(ReferencedRpfStream, LoadRestoresTheLayerAndReadsTheWholeRecord) {
  CComPtr<IOXRasterLayer> layer = ChangedLayer();
  const std::vector<unsigned char> bytes = Saved(layer);
  // Something of the host's follows the record.
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> stream = Record().Raw(bytes).I32(0x4C494154).Stream(&memory);
  CComPtr<IOXRasterLayer> loaded = NewLayer();
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(stream)) << ox::fixtures::LastError();
  // Reading the host's value right behind the record proves that the load took neither a byte too
  // many nor one too few. A wrong position would damage whatever the host stores next.
  int32_t tail = 0;
  ULONG read = 0;
  EXPECT_EQ(S_OK, memory->Read(&tail, 4, &read));
  EXPECT_EQ(0x4C494154, tail);

  VARIANT_BOOL vb = 0;
  loaded->get_UseBestMap(&vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  loaded->get_DisplayRasters(&vb);
  EXPECT_EQ(1, vb);
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayNone;
  CComQIPtr<IWireframeDisplayProps>(loaded)->get_DisplayWireframe(&mode);
  EXPECT_EQ(veskWireframeDisplaySelected, mode);
  CComQIPtr<IOXDatasets> datasets(loaded);
  EXPECT_EQ((std::vector<std::wstring>{L"CADRG$JNC", L"CADRG$ONC", L"CADRG$TPC"}), Names(datasets));
  for (LONG i = 0; i < 3; ++i) {
    datasets->get_UseDataset(i, &vb);
    EXPECT_EQ(i == 1 ? VARIANT_FALSE : VARIANT_TRUE, vb) << i;
  }
  // Starts at a type that is neither the saved nor the expected one, so the result must come from
  // the getter.
  rstResamplingTypes rst = RSP_Majority;
  loaded->get_ResamplingType(&rst);
  EXPECT_EQ(RSP_NearestNeighbor, rst) << "not kept";
  CComQIPtr<ILayer>(loaded)->get_Visible(&vb);
  EXPECT_EQ(VARIANT_TRUE, vb) << "not kept";
  EXPECT_EQ(IdentityAtEnd(bytes), IdentityAtEnd(Saved(loaded)));

  // It draws again: the outlines of the datasets in use, the rasters switched on again.
  ASSERT_EQ(S_OK, loaded->put_DisplayRasters(VARIANT_TRUE));
  const Drawn drawn = DrawOn(loaded, MakeDisplay(9.5, 49.5, 12.5, 52.5));
  EXPECT_EQ(AsSet({"FRAMEC01.TP1", "FRAMED01.JN1"}), AsSet(drawn.frames));
  EXPECT_EQ(2u, drawn.outlines);
}

// Versions up to 9200 have no identity text; newer versions are not read.
TEST_F(ReferencedRpfStream, OlderAndNewerVersions) {
  CComPtr<IOXRasterLayer> layer = ChangedLayer();
  const std::vector<unsigned char> inner = InnerBytes(layer);
  Record body;
  // Everything between the version and the identity, shared by the three records below. Best map
  // is false here, unlike a new layer's start value, so it shows whether the body was applied.
  body.Raw(inner).I16(VARIANT_FALSE).I16(VARIANT_TRUE).I32(veskWireframeDisplayAll).I32(1).Text(L"CADRG$JNC").I16(0);

  CComPtr<IOXRasterLayer> old = NewLayer();
  // Taken before the load, to see afterwards that a record without an identity leaves the layer's
  // own in place.
  const std::wstring fresh = IdentityAtEnd(Saved(old));
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> stream = Record().I32(9200).Raw(body.bytes).I32(0x4C494154).Stream(&memory);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(old)->Load(stream)) << ox::fixtures::LastError();
  int32_t tail = 0;
  ULONG read = 0;
  memory->Read(&tail, 4, &read);
  EXPECT_EQ(0x4C494154, tail) << "no identity text read";
  EXPECT_EQ(fresh, IdentityAtEnd(Saved(old))) << "keeps the one made at creation";
  VARIANT_BOOL vb = VARIANT_TRUE;
  old->get_UseBestMap(&vb);
  EXPECT_EQ(VARIANT_FALSE, vb);
  CComQIPtr<IOXDatasets>(old)->get_UseDataset(0, &vb);
  EXPECT_EQ(VARIANT_FALSE, vb);

  // An empty identity text loads back empty.
  CComPtr<IOXRasterLayer> blank = NewLayer();
  // The identity is a bare count of 0 with no terminator. It replaces the one the layer was
  // created with, and saving writes a count of 0 again, not an empty text with a count of 2.
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(blank)->Load(Record().I32(9301).Raw(body.bytes).I32(0).Stream()));
  const std::vector<unsigned char> again = Saved(blank);
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0}), std::vector<unsigned char>(again.end() - 4, again.end()));

  // 9302: nothing read past the version, nothing applied.
  CComPtr<IOXRasterLayer> newer = NewLayer();
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(newer)->Load(Record().I32(9302).Raw(body.bytes).Stream()));
  newer->get_UseBestMap(&vb);
  EXPECT_EQ(VARIANT_TRUE, vb);
}

// Counts read from the stream are bounded by it, and a record is read to its
// end or the load fails.
TEST_F(ReferencedRpfStream, DamagedRecordsFailTheLoad) {
  CComPtr<IOXRasterLayer> layer = ChangedLayer();
  const std::vector<unsigned char> inner = InnerBytes(layer);
  // The record up to the point where the number of datasets follows, so each case can add its own
  // damaged ending to a copy.
  Record head;
  head.I32(9301).Raw(inner).I16(VARIANT_FALSE).I16(VARIANT_TRUE).I32(veskWireframeDisplayAll);
  struct Case {
    const char* what;
    Record record;
    HRESULT result;
  };
  Record odd = head;
  // No datasets, then an identity of 7 bytes: A, B and the zero take 6, and 0x55 is the odd one.
  // The load must consume all 7 to reach the marker. The odd byte is dropped, so saving writes a
  // count of 6.
  odd.I32(0).I32(7).I16(L'A').I16(L'B').I16(0).Raw({0x55}).I32(0x4C494154);
  // The huge count stands before just 2 bytes of text, so it must be refused by what the stream
  // holds. The case of 5 datasets supplies one. The negative number must fail too and not be taken
  // as an empty list.
  const std::vector<Case> cases = {
      {"identity count beyond the stream", Record(head).I32(0).I32(0x7FFFFFF0).I16(L'A'), E_FAIL},
      {"stream ends inside the identity text", Record(head).I32(0).I32(74).I16(L'A'), E_FAIL},
      {"stream ends inside the switches", Record().I32(9301).Raw(inner).I16(0), E_FAIL},
      {"dataset block shorter than its count", Record(head).I32(5).Text(L"CADRG$JNC").I16(0), E_FAIL},
      {"a negative dataset count", Record(head).I32(-1).Text(L"CADRG$JNC").I16(0), E_FAIL},
      {"an odd identity count is read to its last byte", odd, S_OK},
  };
  for (const Case& c : cases) {
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> stream = c.record.Stream(&memory);
    CComPtr<IOXRasterLayer> loaded = NewLayer();
    EXPECT_EQ(c.result, CComQIPtr<IPersistStream>(loaded)->Load(stream)) << c.what;
    if (c.result == S_OK) {
      int32_t tail = 0;
      ULONG read = 0;
      memory->Read(&tail, 4, &read);
      EXPECT_EQ(0x4C494154, tail) << c.what;
      std::vector<unsigned char> again = Saved(loaded);
      // The last 10 bytes are the count of 4 bytes and the 6 bytes of text.
      EXPECT_EQ((Record().I32(6).I16(L'A').I16(L'B').I16(0).bytes),
                std::vector<unsigned char>(again.end() - 10, again.end()))
          << c.what;
    }
  }
  // A record whose inner layer does not load: the failure is the load's.
  CComPtr<IOXRasterLayer> loaded = NewLayer();
  // 77 stands where the inner layer's own bytes should begin. The exact error is the inner layer's
  // affair, so the test asks for a failure of whatever code.
  EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(loaded)->Load(Record().I32(9301).I32(77).I32(0).Stream())));
}

// Every part of the record that cannot be written fails the save.
TEST_F(ReferencedRpfStream, FailedWritesFailTheSave) {
  CComPtr<IOXRasterLayer> layer = ChangedLayer();
  const std::vector<unsigned char> bytes = Saved(layer);
  const ULONG inner = ULONG(InnerBytes(layer).size());
  const ULONG total = ULONG(bytes.size());
  // Each budget ends in a different part: at the version, halfway through the inner layer, and 3
  // bytes into the switches, within the second one. The fourth passes 8 bytes of switches and mode
  // and 4 of count, then stops 10 bytes into the first dataset. The last two end inside the
  // identity, one of them a single byte short.
  for (ULONG budget : {0u, 4u + inner / 2, 4u + inner + 3, 4u + inner + 8 + 4 + 10, total - 10, total - 1}) {
    // Declared before the object stream, which is therefore destroyed first and lets go of this
    // one while it still exists.
    BudgetStream shortStream(budget);
    CComPtr<IObjectStream> objects;
    ASSERT_EQ(S_OK, objects.CoCreateInstance(CLSID_ObjectStream));
    ASSERT_EQ(S_OK, objects->putref_Stream(&shortStream));
    EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(layer)->Save(objects, TRUE))) << "budget " << budget;
  }
  // Exactly the size of the record is enough, so the failures above come from the budget and not
  // from the way the stream is put together.
  BudgetStream enough(total);
  CComPtr<IObjectStream> objects;
  ASSERT_EQ(S_OK, objects.CoCreateInstance(CLSID_ObjectStream));
  ASSERT_EQ(S_OK, objects->putref_Stream(&enough));
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(layer)->Save(objects, TRUE));

  // A plain stream gets the version and nothing more.
  CComPtr<IStream> plain;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
  // The version goes straight to the stream given, while the rest needs an object stream. A caller
  // whose save fails here is left with 4 bytes already written.
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(layer)->Save(plain, TRUE));
  EXPECT_EQ((Record().I32(9301).bytes), Bytes(plain));
}

// A layer saved before Setup loads without a catalog and draws nothing.
TEST_F(ReferencedRpfStream, ALayerNeverSetUpRoundTrips) {
  CComPtr<IOXRasterLayer> bare = NewLayer();
  CComPtr<IOXRasterLayer> loaded = NewLayer();
  const std::vector<unsigned char> bytes = Saved(bare);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(Record().Raw(bytes).Stream()));
  VARIANT_BOOL valid = VARIANT_TRUE;
  CComQIPtr<ILayer>(loaded)->get_Valid(&valid);
  EXPECT_EQ(VARIANT_FALSE, valid);
  // The comparison includes the identity at the end, so a loaded layer takes over the saved one
  // and not its own from creation.
  EXPECT_EQ(bytes, Saved(loaded));
  // With the outlines on and best map and rasters at their start values, an empty result can be
  // put down to the missing catalog.
  SetWireframe(loaded, veskWireframeDisplayAll);
  const Drawn drawn = DrawOn(loaded, MakeDisplay(9.5, 49.5, 12.5, 52.5));
  EXPECT_TRUE(drawn.frames.empty());
  EXPECT_EQ(0u, drawn.outlines);
}

}  // namespace
