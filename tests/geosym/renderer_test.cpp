// The GeoSym renderer, its rendering profile and the environment extension,
// created by class identifier from the library and drawing real features
// through feature layers into the recording display.
#include <cairo.h>
#include <gtest/gtest.h>

#include <atlbase.h>
#include <oxrt/apartment.h>
#include <oxrt/utf8.h>
#include <oxtest.h>

#include <Halvorn.h>
#include <zembra/carto.h>
#include <zembra/system.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "geosym_support.h"

using namespace geosym_test;

namespace {

CComPtr<IStream> NewStream() {
  CComPtr<IStream> s;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
  return s;
}

std::vector<unsigned char> Bytes(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER end{};
  s->Seek(zero, STREAM_SEEK_END, &end);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::vector<unsigned char> out(size_t(end.QuadPart));
  ULONG read = 0;
  if (!out.empty()) s->Read(out.data(), ULONG(out.size()), &read);
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return out;
}

CComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
  auto s = NewStream();
  ULONG written = 0;
  s->Write(bytes.data(), ULONG(bytes.size()), &written);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

std::vector<unsigned char> WithVersion(std::vector<unsigned char> bytes, double version) {
  std::memcpy(bytes.data(), &version, 8);
  return bytes;
}

std::vector<std::string> Labels(IGSGeoSymRenderer* r) {
  CComQIPtr<ILegendInfo> info(r);
  CComPtr<ILegendGroup> group;
  info->get_LegendGroup(0, &group);
  LONG n = 0;
  group->get_ClassCount(&n);
  std::vector<std::string> out;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<ILegendClass> c;
    group->get_Class(i, &c);
    CComBSTR label;
    c->get_Label(&label);
    out.push_back(oxrt::ToUtf8(label.m_str));
  }
  return out;
}

class Renderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterPlatform();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("OXGeoSymRenderer"));
  }
  void SetUp() override {
    WriteSampleRules(dir.path());
    ASSERT_EQ(S_OK, renderer.CoCreateInstance(CLSID_GeoSymRenderer));
  }
  void TearDown() override {
    renderer.Release();
    RemoveSetting(L"Velmaro", L"InstallDir");
    RemoveSetting(L"Brondel\\Settings", L"GeoSymRulesPath");
  }
  // A feature layer over a class of the sample's fields, drawn by renderer r.
  CComPtr<IGeoFeatureLayer> Layer(IFeatureClass* fc, IGSGeoSymRenderer* r) {
    auto layer = Make<IGeoFeatureLayer>(CLSID_FeatureLayer);
    layer->putref_FeatureClass(fc);
    CComQIPtr<ILayer>(layer)->put_Name(CComBSTR(L"geosym"));
    EXPECT_EQ(S_OK, layer->putref_Renderer(CComQIPtr<IFeatureRenderer>(r)));
    return layer;
  }
  CComPtr<IFeatureClass> Class(const wchar_t* name, veskGeometryType type, const wchar_t* dataset = L"LIB:COV") {
    return MakeClass(
        dir.path(), name, type,
        {{L"F_CODE", veskFieldTypeString}, {L"NAM", veskFieldTypeString}, {L"ORIENT", veskFieldTypeDouble}}, dataset);
  }
  std::vector<std::string> Draw(ILayer* layer) {
    auto display = MakeDisplay();
    EXPECT_EQ(S_OK, layer->Draw(veskDPGeography, display, nullptr));
    last = display;
    return Records(display);
  }
  static void SetCode(IFeature* f, const wchar_t* code) {
    CComPtr<IFields> fields;
    f->get_Fields(&fields);
    LONG i = -1;
    fields->FindField(CComBSTR(L"F_CODE"), &i);
    f->put_Value(i, CComVariant(code));
    f->Store();
  }

  TempDir dir;
  CComPtr<IGSGeoSymRenderer> renderer;
  CComPtr<IDisplay> last;
};

TEST_F(Renderer, ProfileValuesNamesLevelsAndStream) {
  CComPtr<IGSRenderingProfile> p;
  ASSERT_EQ(S_OK, p.CoCreateInstance(CLSID_GSRenderingProfile));
  LONG v = 0;
  VARIANT_BOOL shallow = VARIANT_TRUE;
  enumDisplaySelectionMode mode = enum2zone;
  p->get_ProductID(&v);
  EXPECT_EQ(5, v);
  p->get_MarinerSpecifiedShallowContour(&v);
  EXPECT_EQ(2, v);
  p->get_MarinerDepthContour(&v);
  EXPECT_EQ(30, v);
  p->get_ShipsSafetyDepthContour(&v);
  EXPECT_EQ(50, v);
  p->get_ShallowDisplayMode(&shallow);
  EXPECT_EQ(VARIANT_FALSE, shallow);
  p->get_DisplaySelectionMode(&mode);
  EXPECT_EQ(enum4zone, mode);
  CComBSTR name;
  EXPECT_EQ(S_OK, p->get_CurrentSymbologyRule(&name));
  EXPECT_STREQ(L"pntsym.txt", name);  // slot 0 of the store the renderer loaded
  EXPECT_EQ(S_OK, p->put_CurrentSymbologyRule(CComBSTR(L"PNTSYM.TXT")));
  EXPECT_EQ(S_FALSE, p->put_CurrentSymbologyRule(CComBSTR(L"nosuch.txt")));
  name.Empty();
  p->get_CurrentSymbologyRule(&name);
  EXPECT_STREQ(L"pntsym.txt", name);
  CComBSTR product;
  p->get_ProductName(&product);
  EXPECT_STREQ(L"Harbour", product);

  CComVariant levels;
  ASSERT_EQ(S_OK, p->get_LevelArray(&levels));
  ASSERT_EQ(VT_ARRAY | VT_I4, levels.vt);
  std::vector<LONG> got;
  LONG upper = -1;
  SafeArrayGetUBound(levels.parray, 1, &upper);
  for (LONG i = 0; i <= upper; ++i) {
    LONG level = 0;
    SafeArrayGetElement(levels.parray, &i, &level);
    got.push_back(level);
  }
  EXPECT_EQ((std::vector<LONG>{21, 19, 13, 9, 6, 5}), got);
  levels.Clear();  // a copy: the profile's own array stays
  CComVariant again;
  p->get_LevelArray(&again);
  EXPECT_EQ(VT_ARRAY | VT_I4, again.vt);

  p->put_ShipsSafetyDepthContour(-12);
  p->put_ShallowDisplayMode(VARIANT_TRUE);
  p->put_DisplaySelectionMode(enum2zone);
  auto stream = NewStream();
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(p)->Save(stream, TRUE));
  auto bytes = Bytes(stream);
  ASSERT_EQ(34u + 2 * 11, bytes.size());
  double version = 0;
  std::memcpy(&version, bytes.data(), 8);
  EXPECT_EQ(1.1, version);
  int32_t at20 = 0, at26 = 0, at30 = 0;
  std::memcpy(&at20, &bytes[20], 4);
  std::memcpy(&at26, &bytes[26], 4);
  std::memcpy(&at30, &bytes[30], 4);
  EXPECT_EQ(-12, at20);
  EXPECT_EQ(0xFF, bytes[24]);  // VARIANT_TRUE
  EXPECT_EQ(1, at26);
  EXPECT_EQ(22, at30);
  EXPECT_EQ('p', bytes[34]);
  EXPECT_EQ(0, bytes[34 + 20] | bytes[35 + 20]);

  // Any version reads in this layout.
  CComPtr<IGSRenderingProfile> q;
  ASSERT_EQ(S_OK, q.CoCreateInstance(CLSID_GSRenderingProfile));
  EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(q)->Load(StreamOf(WithVersion(bytes, 1.0))));
  q->get_ShipsSafetyDepthContour(&v);
  EXPECT_EQ(-12, v);
  q->get_DisplaySelectionMode(&mode);
  EXPECT_EQ(enum2zone, mode);
  // A name longer than the stream, or cut short, fails without reading past it.
  auto cut = bytes;
  cut.resize(40);
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(q)->Load(StreamOf(cut)));
  auto huge = bytes;
  const int32_t big = 0x7FFFFFFF;
  std::memcpy(&huge[30], &big, 4);
  EXPECT_EQ(E_FAIL, CComQIPtr<IPersistStream>(q)->Load(StreamOf(huge)));

  p->put_ProductID(7);
  product.Empty();
  p->get_ProductName(&product);
  EXPECT_STREQ(L"Invalid", product);
}

TEST_F(Renderer, PropertiesLegendAndInterfaces) {
  ASSERT_EQ(S_OK, renderer->put_ShipsSafetyDepthContour(31));
  CComQIPtr<IGSGeoSymRenderer2> r2(renderer);
  CComPtr<IGSRenderingProfile> profile;
  ASSERT_EQ(S_OK, r2->get_Profile(&profile));
  LONG v = 0;
  profile->get_ShipsSafetyDepthContour(&v);
  EXPECT_EQ(31, v);
  EXPECT_EQ(E_FAIL, r2->putref_Profile(nullptr));
  CComPtr<IGSRenderingProfile> same;
  r2->get_Profile(&same);
  EXPECT_TRUE(same.IsEqualObject(profile));
  // Through dispatch: the profile property by name.
  DISPID id = 0;
  LPOLESTR member = const_cast<LPOLESTR>(L"Profile");
  ASSERT_EQ(S_OK, r2->GetIDsOfNames(IID_NULL, &member, 1, 0, &id));
  DISPPARAMS none{};
  CComVariant result;
  ASSERT_EQ(S_OK, r2->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr));
  EXPECT_TRUE(CComPtr<IUnknown>(result.punkVal).IsEqualObject(profile));

  CComBSTR path;
  EXPECT_EQ(S_OK, renderer->get_RulesFilePath(&path));
  EXPECT_EQ((dir.path() / "rules").wstring(), std::wstring(path));
  CComPtr<IPropertySet> products;
  ASSERT_EQ(S_OK, renderer->get_SymbologyProducts(CComBSTR(L"pntsym.txt"), &products));
  CComVariant harbour;
  EXPECT_EQ(S_OK, products->GetProperty(CComBSTR(L"Harbour"), &harbour));
  EXPECT_EQ(5, harbour.lVal);

  CComQIPtr<ILegendInfo> info(renderer);
  LONG count = 0;
  info->get_LegendGroupCount(&count);
  EXPECT_EQ(1, count);
  CComPtr<ILegendGroup> group;
  EXPECT_EQ(E_INVALIDARG, info->get_LegendGroup(1, &group));
  ASSERT_EQ(S_OK, info->get_LegendGroup(0, &group));
  CComBSTR heading;
  group->get_Heading(&heading);
  EXPECT_STREQ(L"F_CODE", heading);
  CComPtr<ILegendItem> item;
  EXPECT_EQ(E_NOTIMPL, info->get_LegendItem(&item));
  CComQIPtr<IFeatureRenderer> fr(renderer);
  VARIANT_BOOL takes = VARIANT_FALSE;
  for (auto [phase, expected] :
       {std::pair{veskDPGeography, VARIANT_TRUE}, {veskDPSelection, VARIANT_TRUE}, {veskDPAnnotation, VARIANT_FALSE}}) {
    fr->get_RenderPhase(phase, &takes);
    EXPECT_EQ(expected, takes);
  }
  CComQIPtr<ISupportErrorInfo> errors(renderer);
  EXPECT_EQ(S_OK, errors->InterfaceSupportsErrorInfo(IID_IFeatureRenderer));
  EXPECT_EQ(S_FALSE, errors->InterfaceSupportsErrorInfo(IID_ILegendInfo));
  EXPECT_EQ(E_POINTER, fr->putref_ExclusionSet(nullptr));

  VARIANT_BOOL can = VARIANT_TRUE;
  EXPECT_EQ(S_OK, fr->CanRender(Class(L"inset", veskGeometryPoint), nullptr, &can));
  EXPECT_EQ(VARIANT_TRUE, can);
  EXPECT_EQ(S_OK, fr->CanRender(Class(L"alone", veskGeometryPoint, L""), nullptr, &can));
  EXPECT_EQ(VARIANT_FALSE, can);  // not in a feature dataset
  auto noCode = MakeClass(dir.path(), L"nocode", veskGeometryPoint, {{L"NAM", veskFieldTypeString}}, L"LIB:COV2");
  EXPECT_EQ(S_OK, fr->CanRender(noCode, nullptr, &can));
  EXPECT_EQ(VARIANT_FALSE, can);
  CComPtr<ISymbol> symbol;
  auto f = MakeFeature(noCode, PointAt(1, 1), {});
  EXPECT_EQ(E_FAIL, fr->get_SymbolByFeature(f, &symbol));  // no rule set before the first draw
}

TEST_F(Renderer, StreamsRoundTripInBothForms) {
  renderer->put_MarinerDepthContour(44);
  auto plain = NewStream();
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(renderer)->Save(plain, TRUE));
  const auto bytes = Bytes(plain);
  ASSERT_EQ(8u + 2 + 16 + 34 + 22, bytes.size());
  EXPECT_EQ(VT_UNKNOWN, bytes[8] | (bytes[9] << 8));
  EXPECT_EQ(0, std::memcmp(&bytes[10], &CLSID_GSRenderingProfile, 16));
  struct Case {
    double version;
    HRESULT hr;
    LONG depth;
  } cases[] = {{1.1, S_OK, 44}, {1.0, S_OK, 44}, {1.2, E_FAIL, 30}};
  for (const Case& c : cases) {
    CComPtr<IGSGeoSymRenderer> loaded;
    ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
    EXPECT_EQ(c.hr, CComQIPtr<IPersistStream>(loaded)->Load(StreamOf(WithVersion(bytes, c.version))));
    LONG depth = 0;
    loaded->get_MarinerDepthContour(&depth);
    EXPECT_EQ(c.depth, depth) << c.version;
  }
  auto objects = Make<IObjectStream>(CLSID_ObjectStream);
  auto memory = NewStream();
  objects->putref_Stream(memory);
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(renderer)->Save(objects, TRUE));
  LARGE_INTEGER zero{};
  memory->Seek(zero, STREAM_SEEK_SET, nullptr);
  auto reader = Make<IObjectStream>(CLSID_ObjectStream);
  reader->putref_Stream(memory);
  CComPtr<IGSGeoSymRenderer> loaded;
  ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(reader));
  LONG depth = 0;
  loaded->get_MarinerDepthContour(&depth);
  EXPECT_EQ(44, depth);
}

TEST_F(Renderer, DrawsCachesAndKeepsLegendClasses) {
  auto points = Class(L"points", veskGeometryPoint);
  auto rotated =
      MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"BA040")}, {L"ORIENT", CComVariant(30.0)}});
  auto unknown = MakeFeature(points, PointAt(40, 40), {{L"F_CODE", CComVariant(L"ZZ999")}});
  auto label =
      MakeFeature(points, PointAt(60, 60), {{L"F_CODE", CComVariant(L"LABEL")}, {L"NAM", CComVariant(L"Bay")}});
  auto layer = Layer(points, renderer);
  CComQIPtr<ILayer> asLayer(layer);
  auto records = Draw(asLayer);
  auto drawn = Ops(records, "point");
  ASSERT_EQ(2u, drawn.size());
  EXPECT_EQ("\"MultiLayerMarkerSymbol\"", JsonValue(drawn[0], "symbol.class"));
  EXPECT_EQ("3", JsonValue(drawn[1], "symbol.style"));  // the error marker, a red X
  EXPECT_EQ("[160,240]", JsonValue(drawn[1], "device.xy"));
  LONG rgb = 0;
  CComQIPtr<IDisplayImage>(last)->GetPixel(160, 240, &rgb);
  EXPECT_EQ(0xFF, rgb & 0xFF);  // red, smoothed at the edges
  EXPECT_GT(0x40, (rgb >> 16) & 0xFF);
  ASSERT_EQ(1u, Ops(records, "text").size());
  EXPECT_EQ("\"ABBay\"", JsonValue(Ops(records, "text")[0], "text"));
  EXPECT_EQ((std::vector<std::string>{"second", "Error/Unknown/No Match", "labels"}), Labels(renderer));

  // Cached: a changed code shows only once the cache is dropped.
  SetCode(unknown, L"BA040");
  EXPECT_EQ("3", JsonValue(Ops(Draw(asLayer), "point")[1], "symbol.style"));
  renderer->put_ShipsSafetyDepthContour(51);  // another profile value drops the cache
  EXPECT_EQ("\"MultiLayerMarkerSymbol\"", JsonValue(Ops(Draw(asLayer), "point")[1], "symbol.class"));
  SetCode(unknown, L"ZZ999");
  EXPECT_EQ(S_OK, renderer->Reset());
  EXPECT_EQ("3", JsonValue(Ops(Draw(asLayer), "point")[1], "symbol.style"));
  EXPECT_EQ(3u, Labels(renderer).size());  // classes only accumulate

  // A copy of the symbol; changing it changes nothing drawn.
  CComQIPtr<IFeatureRenderer> fr(renderer);
  CComPtr<ISymbol> copy;
  ASSERT_EQ(S_OK, fr->get_SymbolByFeature(unknown, &copy));
  CComQIPtr<IMarkerSymbol>(copy)->put_Size(30);
  EXPECT_EQ("8", JsonValue(Ops(Draw(asLayer), "point")[1], "symbol.size"));

  // Excluded ids are neither built nor drawn; a cancelled tracker stops after the first feature.
  auto ids = Make<IFeatureIDSet>(CLSID_FeatureIDSet);
  LONG oid = 0;
  rotated->get_OID(&oid);
  ids->Add(oid);
  fr->putref_ExclusionSet(ids);
  auto display = MakeDisplay();
  CComPtr<IFeatureCursor> cursor;
  points->Search(nullptr, VARIANT_FALSE, &cursor);
  EXPECT_EQ(S_OK, fr->Draw(cursor, veskDPGeography, display, nullptr));
  EXPECT_EQ(1u, Ops(Records(display), "point").size());
  ids->Remove(oid);
  auto cancel = Make<ITrackCancel>(CLSID_CancelTracker);
  cancel->Cancel();
  display = MakeDisplay();
  cursor.Release();
  points->Search(nullptr, VARIANT_FALSE, &cursor);
  EXPECT_EQ(S_OK, fr->Draw(cursor, veskDPGeography, display, cancel));
  EXPECT_EQ(1u, Ops(Records(display), "point").size());
  display = MakeDisplay();
  cursor.Release();
  points->Search(nullptr, VARIANT_FALSE, &cursor);
  EXPECT_EQ(S_OK, fr->Draw(cursor, veskDPSelection, display, nullptr));
  EXPECT_TRUE(Records(display).empty());
  EXPECT_EQ(E_POINTER, fr->Draw(nullptr, veskDPGeography, display, nullptr));
}

TEST_F(Renderer, EnvironmentIsOneObjectAndResetsTheMapsRenderers) {
  CComPtr<IGSGeoSymEnvironment> env, again;
  ASSERT_EQ(S_OK, env.CoCreateInstance(CLSID_GSGeoSymEnvironment));
  ASSERT_EQ(S_OK, again.CoCreateInstance(CLSID_GSGeoSymEnvironment));
  EXPECT_TRUE(env.IsEqualObject(again));
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, CoGetClassObject(CLSID_GSGeoSymEnvironment, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&factory)));
  CComPtr<IUnknown> aggregated;
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(env, IID_IUnknown, reinterpret_cast<void**>(&aggregated)));
  CComQIPtr<IExtension> ext(env);
  CComBSTR name;
  ext->get_Name(&name);
  EXPECT_STREQ(L"GeoSymbology", name);
  CComVariant number(42L);
  ext->Startup(&number);
  EXPECT_EQ(E_FAIL, env->UpdateRenderers());

  auto points = Class(L"points", veskGeometryPoint);
  auto f = MakeFeature(points, PointAt(40, 40), {{L"F_CODE", CComVariant(L"ZZ999")}});
  auto inner = Layer(points, renderer);
  auto plainLayer = Make<IGeoFeatureLayer>(CLSID_FeatureLayer);
  plainLayer->putref_FeatureClass(points);
  auto group = Make<IGroupLayer>(CLSID_GroupLayer);
  group->Add(CComQIPtr<ILayer>(inner));
  auto map = Make<IMap>(CLSID_Map);
  map->AddLayer(CComQIPtr<ILayer>(group));
  map->AddLayer(CComQIPtr<ILayer>(plainLayer));
  EXPECT_EQ("3", JsonValue(Ops(Draw(CComQIPtr<ILayer>(inner)), "point")[0], "symbol.style"));
  SetCode(f, L"BA040");
  CComVariant app(static_cast<IUnknown*>(map));
  ASSERT_EQ(S_OK, ext->Startup(&app));
  ASSERT_EQ(S_OK, env->UpdateRenderers());
  EXPECT_EQ("\"MultiLayerMarkerSymbol\"", JsonValue(Ops(Draw(CComQIPtr<ILayer>(inner)), "point")[0], "symbol.class"));
  ext->Shutdown();
  EXPECT_EQ(E_FAIL, env->UpdateRenderers());

  CComPtr<IPropertySet> rules;
  ASSERT_EQ(S_OK, CComQIPtr<IGSEnvironment>(env)->get_SymbologyRules(&rules));
  CComVariant description;
  EXPECT_EQ(S_OK, rules->GetProperty(CComBSTR(L"pntsym.txt"), &description));
  CComQIPtr<IPersistStream> persist(env);
  auto stream = NewStream();
  ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
  const auto bytes = Bytes(stream);
  EXPECT_EQ(8u, bytes.size());
  for (auto [version, hr] : {std::pair{1.0, S_FALSE}, {1.1, S_OK}, {2.0, S_OK}})
    EXPECT_EQ(hr, persist->Load(StreamOf(WithVersion(bytes, version))));
}

}  // namespace

namespace {

uint32_t PngPixel(const std::string& png, int x, int y) {
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  uint32_t v = 0xFFFFFFFF;
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    std::memcpy(&v, row + x * 4, 4);
    v &= 0xFFFFFF;
  }
  cairo_surface_destroy(s);
  return v;
}

TEST_F(Renderer, OxmapDrawsALayerWithTheRenderer) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));  // oxmap opens data through it
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"BA040")}});
  MakeFeature(points, PointAt(40, 40), {{L"F_CODE", CComVariant(L"ZZ999")}});
  points.Release();  // done writing: the geodatabase is closed, as a program that wrote it closes it
  const std::string folder = dir.path().string();
  const auto result =
      ox::test::RunProgram({ox::test::BinDir() + "/oxmap", "--extent", "0", "0", "100", "100", "--size", "400", "400",
                            "--record", folder + "/map.jsonl", "-o", folder + "/map.png", "--renderer",
                            "OXGeoSymRenderer.GeoSymRenderer", folder + "/points.gdb/points"});
  ASSERT_EQ(0, result.status) << result.err;
  std::ifstream in(folder + "/map.jsonl");
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) records.push_back(line);
  const auto drawn = Ops(records, "point");
  ASSERT_EQ(2u, drawn.size());
  EXPECT_EQ("\"MultiLayerMarkerSymbol\"", JsonValue(drawn[0], "symbol.class"));
  EXPECT_EQ("[160,240]", JsonValue(drawn[1], "device.xy"));
  // 0xRRGGBB in the PNG: the error marker's red at its centre, white away from the symbols.
  EXPECT_EQ(0xFFu, PngPixel(folder + "/map.png", 160, 240) >> 16);
  EXPECT_EQ(0xFFFFFFu, PngPixel(folder + "/map.png", 300, 100));
}

// A rule table short of a column: oxmap draws what it can and says which
// file lacks which column; a rule set that is not loaded fails the draw with
// its name.
TEST_F(Renderer, OxmapShowsWhatTheRulesFolderCouldNotLoad) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"BA040")}});
  points.Release();  // done writing: the geodatabase is closed before oxmap reads it
  const auto rules = dir.path() / "rules";
  WriteFile(rules / "pntsym.txt",
            Table("pntsym.txt", "Point rules",
                  {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,", "cov=T,1,,", "delin=I,1,,", "pointsym=T,1,,",
                   "linesym=T,1,,", "areasym=T,1,,", "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
                  {"17|5|BA040||1|0700||||||first"}));
  const std::string folder = dir.path().string();
  const std::vector<std::string> draw = {ox::test::BinDir() + "/oxmap",
                                         "--extent",
                                         "0",
                                         "0",
                                         "100",
                                         "100",
                                         "-o",
                                         folder + "/map.png",
                                         "--renderer",
                                         "OXGeoSymRenderer.GeoSymRenderer",
                                         folder + "/points.gdb/points"};
  auto result = ox::test::RunProgram(draw);
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_NE(std::string::npos,
            result.err.find("GeoSym rules: '" + (rules / "pntsym.txt").string() + "' has no column 'dispri'"))
      << result.err;

  // No symbology table at all: the draw fails and says which rules are missing.
  WriteFile(rules / "code.txt", Table("code.txt", "Codes", {"file=T,1,,"}, {"textchar.txt|"}));
  result = ox::test::RunProgram(draw);
  EXPECT_EQ(1, result.status) << result.err;
  EXPECT_NE(std::string::npos, result.err.find("no GeoSym symbology rules are loaded")) << result.err;
}
}  // namespace

namespace {

TEST_F(Renderer, FirstRendererLoadsTheStoreAndTheLastLetsItGo) {
  auto ruleSets = [](IGSGeoSymRenderer* r) {
    CComPtr<IPropertySet> rules;
    r->get_SymbologyRules(&rules);
    LONG count = 0;
    rules->get_Count(&count);
    return count;
  };
  EXPECT_EQ(1, ruleSets(renderer));
  // A second rule table appears on disk: a second renderer does not read the folder again.
  const auto rules = dir.path() / "rules";
  WriteFile(rules / "areasym.txt",
            Table("areasym.txt", "Area rules", {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,"}, {"1|5|AL015"}));
  AppendToFile(rules / "code.txt", "areasym.txt|pid|5|Harbour|\n");
  CComPtr<IGSGeoSymRenderer> second;
  ASSERT_EQ(S_OK, second.CoCreateInstance(CLSID_GeoSymRenderer));
  EXPECT_EQ(1, ruleSets(second));
  renderer.Release();  // the first of two: the store stays
  EXPECT_EQ(1, ruleSets(second));
  second.Release();  // the last: the store goes, and the next first renderer reads the folder anew
  ASSERT_EQ(S_OK, renderer.CoCreateInstance(CLSID_GeoSymRenderer));
  EXPECT_EQ(2, ruleSets(renderer));
}

}  // namespace

namespace {

TEST_F(Renderer, AnotherRuleSetRebuildsTheSymbolsAndRuleZeroHasItsOwnLegendClass) {
  renderer.Release();  // the next renderer reads the rules folder with a second rule table
  const auto rules = dir.path() / "rules";
  WriteFile(rules / "othersym.txt", Table("othersym.txt", "Other rules",
                                          {"id=I,1,,", "pid=I,1,,", "fcode=T,1,,", "cov=T,1,,", "delin=I,1,,",
                                           "pointsym=T,1,,", "linesym=T,1,,", "areasym=T,1,,", "dispri=I,1,,",
                                           "orient=T,1,,", "labatt=T,1,,", "txrowid=T,1,,", "feadesc=T,1,,"},
                                          {"0|5|ZZ999||1|0700|||1||||zero"}));
  AppendToFile(rules / "code.txt", "othersym.txt|pid|5|Other|\n");
  ASSERT_EQ(S_OK, renderer.CoCreateInstance(CLSID_GeoSymRenderer));
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(40, 40), {{L"F_CODE", CComVariant(L"ZZ999")}});
  auto layer = Layer(points, renderer);
  EXPECT_EQ("3", JsonValue(Ops(Draw(CComQIPtr<ILayer>(layer)), "point")[0], "symbol.style"));
  ASSERT_EQ(S_OK, renderer->put_CurrentSymbologyRule(CComBSTR(L"othersym.txt")));
  // The cached symbol was built with the other rule set: it is built again.
  EXPECT_EQ("7", JsonValue(Ops(Draw(CComQIPtr<ILayer>(layer)), "point")[0], "symbol.size"));
  EXPECT_EQ((std::vector<std::string>{"Error/Unknown/No Match", "zero"}), Labels(renderer));
}

}  // namespace

namespace {

// The environment is free-threaded, the renderer is not: a reset asked for on
// another thread runs in the drawing apartment between two draws, never while
// a draw is using the symbols the reset frees.
TEST_F(Renderer, ResetFromAnotherThreadWaitsForTheDrawingApartment) {
  constexpr int kFeatures = 40, kResets = 150;
  auto points = Class(L"points", veskGeometryPoint);
  for (int i = 0; i < kFeatures; ++i)
    MakeFeature(points, PointAt(1 + 2 * i, 1 + 2 * i), {{L"F_CODE", CComVariant(i % 2 ? L"BA040" : L"ZZ999")}});
  auto layer = Layer(points, renderer);
  auto map = Make<IMap>(CLSID_Map);
  map->AddLayer(CComQIPtr<ILayer>(layer));
  CComPtr<IGSGeoSymEnvironment> env;
  ASSERT_EQ(S_OK, env.CoCreateInstance(CLSID_GSGeoSymEnvironment));
  CComQIPtr<IExtension> ext(env);
  CComVariant app(static_cast<IUnknown*>(map));
  ASSERT_EQ(S_OK, ext->Startup(&app));

  std::atomic<bool> done{false};
  std::vector<HRESULT> results;
  std::thread resetter([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (int i = 0; i < kResets; ++i) results.push_back(env->UpdateRenderers());
    CoUninitialize();
    done = true;
  });
  int draws = 0, served = 0, wrong = 0;
  while (!done) {
    auto records = Draw(CComQIPtr<ILayer>(layer));
    const auto drawn = Ops(records, "point");
    if (drawn.size() != size_t(kFeatures) || JsonValue(drawn[1], "symbol.class") != "\"MultiLayerMarkerSymbol\"")
      ++wrong;
    ++draws;
    served += oxrt::ServeIncomingCalls();
  }
  resetter.join();
  ext->Shutdown();
  EXPECT_EQ(0, wrong) << "of " << draws << " draws";
  EXPECT_EQ(kResets, served);
  EXPECT_EQ(std::vector<HRESULT>(kResets, S_OK), results);
}

}  // namespace

namespace {

// A cut or damaged record fails its load and leaves the renderer's settings
// as they were: never the defaults read as if saved.
TEST_F(Renderer, DamagedRecordsFailAndKeepTheSettings) {
  renderer->put_ProductID(7);
  renderer->put_ShipsSafetyDepthContour(44);
  auto saved = NewStream();
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(renderer)->Save(saved, TRUE));
  const auto whole = Bytes(saved);
  ASSERT_EQ(82u, whole.size());  // version, type, class, profile values, name length at 56, name
  auto cut = [&](size_t n) { return std::vector<unsigned char>(whole.begin(), whole.begin() + long(n)); };
  auto patched = [&](size_t at, std::vector<unsigned char> bytes) {
    auto out = whole;
    std::copy(bytes.begin(), bytes.end(), out.begin() + long(at));
    return out;
  };
  struct Case {
    std::string what;
    std::vector<unsigned char> bytes;
  } cases[] = {{"cut at 9", cut(9)},
               {"cut at 10", cut(10)},
               {"cut at 18", cut(18)},
               {"cut at 26", cut(26)},
               {"cut at 40", cut(40)},
               {"cut at 56", cut(56)},
               {"cut at 60", cut(60)},
               {"cut at 65", cut(65)},
               {"cut at 81", cut(81)},
               {"huge name length", patched(56, {0xFE, 0xFF, 0xFF, 0x7F})},
               {"odd name length past the end", patched(56, {23, 0, 0, 0})},
               {"a type of no known size", patched(8, {VT_VARIANT, 0})},
               {"an array", patched(8, {VT_I4, VT_ARRAY >> 8})},
               {"a text of an odd byte count", patched(8, {VT_BSTR, 0, 3, 0, 0, 0})},
               {"unknown class", patched(10, {0x55})}};
  for (const Case& c : cases) {
    CComPtr<IGSGeoSymRenderer> loaded;
    ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
    loaded->put_ProductID(9);
    loaded->put_ShipsSafetyDepthContour(33);
    EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(loaded)->Load(StreamOf(c.bytes)))) << c.what;
    LONG product = 0, safety = 0;
    loaded->get_ProductID(&product);
    loaded->get_ShipsSafetyDepthContour(&safety);
    EXPECT_EQ(9, product) << c.what;
    EXPECT_EQ(33, safety) << c.what;
  }
  CComPtr<IGSGeoSymRenderer> loaded;
  ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
  ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(StreamOf(whole)));
  LONG product = 0, safety = 0;
  loaded->get_ProductID(&product);
  loaded->get_ShipsSafetyDepthContour(&safety);
  EXPECT_EQ(7, product);
  EXPECT_EQ(44, safety);
}

}  // namespace

namespace {

// A record whose variant holds a value instead of an object: the value is read
// by its size and dropped, the load succeeds and the profile stays; a value
// cut short is a damaged record.
TEST_F(Renderer, ValuesInPlaceOfTheProfileAreReadBySizeAndDropped) {
  std::vector<unsigned char> head(8);
  const double version = 1.1;
  std::memcpy(head.data(), &version, 8);
  auto record = [&](VARTYPE type, std::vector<unsigned char> value) {
    std::vector<unsigned char> out = head;
    out.push_back(uint8_t(type));
    out.push_back(uint8_t(type >> 8));
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  const std::vector<unsigned char> text = {6, 0, 0, 0, 'a', 0, 'b', 0, 0, 0};
  struct Case {
    VARTYPE type;
    std::vector<unsigned char> value;  // exactly the value's bytes
  } cases[] = {{VT_EMPTY, {}},
               {VT_NULL, {}},
               {VT_I1, {1}},
               {VT_UI1, {1}},
               {VT_I2, {1, 2}},
               {VT_BOOL, {0xFF, 0xFF}},
               {VT_I4, {1, 2, 3, 4}},
               {VT_UI4, {1, 2, 3, 4}},
               {VT_INT, {1, 2, 3, 4}},
               {VT_R4, {1, 2, 3, 4}},
               {VT_ERROR, {1, 2, 3, 4}},
               {VT_I8, {1, 2, 3, 4, 5, 6, 7, 8}},
               {VT_R8, {1, 2, 3, 4, 5, 6, 7, 8}},
               {VT_CY, {1, 2, 3, 4, 5, 6, 7, 8}},
               {VT_DATE, {1, 2, 3, 4, 5, 6, 7, 8}},
               {VT_BSTR, text},
               {VT_BSTR, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    CComPtr<IGSGeoSymRenderer> loaded;
    ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
    loaded->put_ProductID(9);
    // A byte after the value shows where the read stopped.
    std::vector<unsigned char> bytes = record(c.type, c.value);
    bytes.push_back(0x5A);
    auto stream = StreamOf(bytes);
    EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(loaded)->Load(stream));
    LARGE_INTEGER zero{};
    ULARGE_INTEGER at{};
    stream->Seek(zero, STREAM_SEEK_CUR, &at);
    EXPECT_EQ(bytes.size() - 1, at.QuadPart);
    LONG product = 0;
    EXPECT_EQ(S_OK, loaded->get_ProductID(&product)) << "the profile stays";
    EXPECT_EQ(9, product);

    // Cut inside the value: damaged.
    if (c.value.empty()) continue;
    const std::vector<unsigned char> whole = record(c.type, c.value);
    EXPECT_TRUE(FAILED(CComQIPtr<IPersistStream>(loaded)->Load(StreamOf({whole.begin(), whole.end() - 1}))));
    EXPECT_EQ(S_OK, loaded->get_ProductID(&product));
    EXPECT_EQ(9, product);
  }
  // A text whose byte count runs far past the stream's end.
  CComPtr<IGSGeoSymRenderer> loaded;
  ASSERT_EQ(S_OK, loaded.CoCreateInstance(CLSID_GeoSymRenderer));
  EXPECT_TRUE(
      FAILED(CComQIPtr<IPersistStream>(loaded)->Load(StreamOf(record(VT_BSTR, {0xFE, 0xFF, 0xFF, 0x7F, 'a', 0})))));
}

}  // namespace

namespace {

// The ASan allocator's quarantine and shadow make a sanitized child's peak
// say nothing of what the rules keep: there the table is smaller and only the
// picture is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakTells = false;
constexpr size_t kJoinBytes = 256 * 1024;
#else
constexpr bool kPeakTells = true;
constexpr size_t kJoinBytes = 1536 * 1024;
#endif

// oxmap's peak with an empty rules folder (drawn as "none" by `draw`, which
// then draws nothing): what the rules' own memory is measured against.
template <class Draw>
long PeakWithNoRules(const std::filesystem::path& dir, Draw draw) {
  const auto empty = dir / "empty";
  std::filesystem::create_directories(empty);
  SetSetting(L"Brondel\\Settings", L"GeoSymRulesPath", empty.wstring());
  const auto none = draw("none");
  EXPECT_EQ(1, none.status) << none.err;
  return none.peakKb;
}

std::string FileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> RecordLines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A label join table of 1.5 MiB: oxmap draws the same picture as with the
// sample's few rows, and its peak memory grows by at most 8 bytes for a byte
// of the rules folder over its peak with an empty one.
TEST_F(Renderer, OxmapDrawsWithALargeJoinTableInMemoryOfItsSize) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"LABEL")}, {L"NAM", CComVariant(L"Harbour")}});
  MakeFeature(points, PointAt(60, 50), {{L"F_CODE", CComVariant(L"BA040")}});
  points.Release();  // done writing: the geodatabase is closed before oxmap reads it
  const std::string folder = dir.path().string();
  auto draw = [&](const std::string& name) {
    return ox::test::RunProgramMeasured({ox::test::BinDir() + "/oxmap", "--extent", "0", "0", "100", "100", "--size",
                                         "400", "400", "--record", folder + "/" + name + ".jsonl", "-o",
                                         folder + "/" + name + ".png", "--renderer", "OXGeoSymRenderer.GeoSymRenderer",
                                         folder + "/points.gdb/points"});
  };
  const auto small = draw("small");
  ASSERT_EQ(0, small.status) << small.err;
  ASSERT_EQ(1u, Ops(RecordLines(dir.path() / "small.jsonl"), "text").size());

  // The sample's join rows first, then rows of new ids.
  const auto rules = dir.path() / "rules";
  std::string join = FileText(rules / "textjoin.txt");
  for (long id = 100; join.size() < kJoinBytes; ++id)
    join += std::to_string(id) + "|" + std::to_string(1 + id % 4) + "|" + (id % 3 ? "1" : "-1") + "\n";
  WriteFile(rules / "textjoin.txt", join);
  uintmax_t folderBytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(rules)) folderBytes += entry.file_size();
  const auto large = draw("large");
  ASSERT_EQ(0, large.status) << large.err;
  EXPECT_EQ(FileText(dir.path() / "small.jsonl"), FileText(dir.path() / "large.jsonl"));
  EXPECT_EQ(FileText(dir.path() / "small.png"), FileText(dir.path() / "large.png"));

  if (kPeakTells) {
    const long noneKb = PeakWithNoRules(dir.path(), draw);
    EXPECT_LE(double(large.peakKb - noneKb) * 1024, 8.0 * double(folderBytes))
        << "peak " << large.peakKb << " kB with " << folderBytes << " bytes of rules, " << noneKb << " kB with none";
  }
}

}  // namespace

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// An abbreviation table of thousands of one-pair sections is some 50 KB, but
// every section keeps a hash table of 10,009 buckets: the sections count their
// buckets toward the folder's bound, so those past it are not loaded and
// oxmap says so once; its peak memory stays within 8 bytes for a byte of the
// bound over its peak with an empty folder.
TEST_F(Renderer, OxmapCountsAbbreviationSectionsTowardTheFolderBound) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"LABEL")}, {L"NAM", CComVariant(L"Harbour")}});
  points.Release();
  const std::string folder = dir.path().string();
  auto draw = [&](const std::string& name) {
    return ox::test::RunProgramMeasured({ox::test::BinDir() + "/oxmap", "--extent", "0", "0", "100", "100", "--size",
                                         "400", "400", "--record", folder + "/" + name + ".jsonl", "-o",
                                         folder + "/" + name + ".png", "--renderer", "OXGeoSymRenderer.GeoSymRenderer",
                                         folder + "/points.gdb/points"});
  };
  std::string abbreviations = "GeoSym abbreviations\n;\n";
  for (int section = 0; section < 5000; ++section) abbreviations += std::to_string(section) + ":s\nv|a\n";
  WriteFile(dir.path() / "rules" / "textabbr.txt", abbreviations);
  const auto many = draw("many");
  ASSERT_EQ(0, many.status) << many.err;
  EXPECT_EQ(1u, Occurrences(many.err, "textabbr.txt' not loaded from its section '")) << many.err;
  EXPECT_EQ(1u, Occurrences(many.err, "the tables of a rules folder hold at most 16 MiB together")) << many.err;
  EXPECT_EQ(1u, Ops(RecordLines(dir.path() / "many.jsonl"), "text").size());  // the label is still drawn

  if (kPeakTells) {
    const long noneKb = PeakWithNoRules(dir.path(), draw);
    EXPECT_LE(many.peakKb - noneKb, 8 * 16 * 1024)
        << "peak " << many.peakKb << " kB, " << noneKb << " kB with no rules";
  }
}

}  // namespace

namespace {

// Each rule table keeps its own copy of the attribute expressions, which is
// counted toward the folder's bound: with three rule tables and 3 MiB of
// expressions the third one's rules are not loaded, said once, and oxmap's
// peak memory stays within 8 bytes for a byte of the bound.
TEST_F(Renderer, OxmapCountsEachRuleTablesCopyOfTheExpressions) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  auto points = Class(L"points", veskGeometryPoint);
  MakeFeature(points, PointAt(20, 20), {{L"F_CODE", CComVariant(L"LABEL")}, {L"NAM", CComVariant(L"Harbour")}});
  points.Release();
  const std::string folder = dir.path().string();
  auto draw = [&](const std::string& name) {
    return ox::test::RunProgramMeasured({ox::test::BinDir() + "/oxmap", "--extent", "0", "0", "100", "100", "--size",
                                         "400", "400", "--record", folder + "/" + name + ".jsonl", "-o",
                                         folder + "/" + name + ".png", "--renderer", "OXGeoSymRenderer.GeoSymRenderer",
                                         folder + "/points.gdb/points"});
  };
  const auto rules = dir.path() / "rules";
  // Rule tables two and three: the sample's rules under other names. The
  // expressions name a rule no feature here has; their long values keep the
  // rows few.
  const std::string sample = FileText(rules / "pntsym.txt");
  for (const std::string name : {"pnt2sym.txt", "pnt3sym.txt"}) {
    std::string table = sample;
    table.replace(0, table.find(','), name);
    WriteFile(rules / name, table);
  }
  std::string code = FileText(rules / "code.txt");
  code += "pnt2sym.txt|pid|5|Two|\npnt3sym.txt|pid|5|Three|\nattexp.txt|||Expressions|\n";
  WriteFile(rules / "code.txt", code);
  std::string expressions =
      Table("attexp.txt", "Attribute expressions",
            {"id=I,1,,", "cond_index=I,1,,", "att=T,1,,", "oper=I,1,,", "value=T,1,,", "connector=I,1,,"}, {});
  for (long id = 1; expressions.size() < (3u << 20); ++id)
    expressions += std::to_string(id) + "|41|NAM|1|" + std::string(200, 'v') + std::to_string(id) + "|0\n";
  WriteFile(rules / "attexp.txt", expressions);
  const auto three = draw("three");
  ASSERT_EQ(0, three.status) << three.err;
  EXPECT_EQ(1u, Occurrences(three.err, "the tables of a rules folder hold at most 16 MiB together")) << three.err;
  EXPECT_EQ(1u, Occurrences(three.err, "the rules of '" + (rules / "pnt3sym.txt").string() + "' not loaded"))
      << three.err;

  if (kPeakTells) {
    const long noneKb = PeakWithNoRules(dir.path(), draw);
    EXPECT_LE(three.peakKb - noneKb, 8 * 16 * 1024)
        << "peak " << three.peakKb << " kB, " << noneKb << " kB with no rules";
  }
}

}  // namespace
