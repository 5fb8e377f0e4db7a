/*
 * Builds VPF catalogs for the layer tests and turns what layers and displays hold into plain
 * values that a test can compare. A catalog comes about in one of two ways: databases described in
 * memory are written to disk and loaded into a GeoPackage by the data manager, or an imported
 * catalog is put together row by row in a file geodatabase. Objects are made by class identifier,
 * so registration has to come before the rest. Several failed calls are recorded with EXPECT while
 * the helper goes on, so a returned pointer can be null after a recorded failure.
 */
#include "vpflayer_test.h"

#include "oxtest.h"

#include <filesystem>

namespace fs = std::filesystem;
using namespace ox::fixtures;

namespace vpflayer_test {

// ASSERT leaves just this function, so a caller that must stop on a failed registration has to
// check HasFatalFailure itself.
void RegisterVpf() {
  RegisterAll();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OXGeoSymRenderer"));
}

// Starts from the sample libraries and replaces the features of the first class of the first
// coverage, so SampleLibrary has to supply at least one of both. The roads stay inside their
// library's box, and x 11 to 12 is left empty between the two. The name "lib12" begins with
// "lib1", so a match by prefix would confuse them.
VpfDatabase RoadsDatabase() {
  VpfDatabase db;
  db.name = "vmaplv1";
  VpfLibrary a = SampleLibrary("lib1", 10, 20, 11, 21.5);
  a.coverages[0].classes[0].features = {
      {"AP030", "Main Road", {{10.1, 20.5}, {10.5, 20.75}, {10.9, 21.0}}},
      {"AP030", "Side Road", {{10.2, 21.2}, {10.8, 21.2}}},
  };
  VpfLibrary b = SampleLibrary("lib12", 12, 20, 13, 21);
  b.coverages[0].classes[0].features = {{"AP030", "Far Road", {{12.1, 20.5}, {12.9, 20.5}}}};
  db.libraries = {a, b};
  return db;
}

IFeatureClassPtr LoadVpfCatalog(const std::string& folder, const std::vector<VpfDatabase>& databases,
                                IWorkspace** workspace) {
  // The databases have to be on disk before CreateCatalog reads this folder; create_directories
  // also makes missing parents.
  const std::string data = folder + "/data";
  fs::create_directories(data);
  for (const auto& db : databases) WriteVpfDatabase(data, db);
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, folder);
  CComPtr<IDataManager> manager;
  EXPECT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
  const CComBSTR bsData(Widen(data).c_str());
  // The name given here is the one opened below, so the two literals must stay the same.
  EXPECT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogVPF, bsData, CComBSTR(L"vpf"), VARIANT_FALSE, VARIANT_FALSE,
                                         nullptr));
  IFeatureClassPtr catalog;
  EXPECT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenFeatureClass(CComBSTR(L"vpf"), &catalog));
  // Detach passes the reference on without releasing it, so the caller owns the workspace from
  // here; without a request the local pointer releases it on return.
  if (workspace) *workspace = ws.Detach();
  return catalog;
}

namespace {

// Types other than polygon become a polyline. Points are added in the order given and no closing
// point is supplied, so a polygon's caller repeats the first one at the end.
IGeometryPtr Shape(veskGeometryType type, const std::vector<std::pair<double, double>>& points) {
  IPointCollectionPtr collection =
      OXCreate<IPointCollection>(type == veskGeometryPolygon ? CLSID_Polygon : CLSID_Polyline);
  for (const auto& [x, y] : points) {
    IPointPtr p = OXCreate<IPoint>(CLSID_Point);
    p->PutCoords(x, y);
    collection->AddPoint(p, nullptr, nullptr);
  }
  // The assignment asks the same object for its geometry interface, so the spatial reference lands
  // on the shape just filled.
  IGeometryPtr g = collection;
  g->putref_SpatialReference(Wgs84());
  return g;
}

// Makes a class with an object id, a shape in WGS 1984 and one text field per name in texts. With
// a feature dataset the class goes into it and ws is not used; without one it goes to the
// workspace itself. The result is null when creation fails.
IFeatureClassPtr MakeClass(IWorkspace* ws, IFeatureDataset* fds, const std::wstring& name, veskGeometryType type,
                           const std::vector<std::wstring>& texts) {
  IFieldsEditPtr fields = OXCreate<IFieldsEdit>(CLSID_Fields);
  IFieldEditPtr oid = OXCreate<IFieldEdit>(CLSID_Field);
  oid->put_Name(CComBSTR(L"OBJECTID"));
  oid->put_Type(veskFieldTypeOID);
  fields->AddField(IFieldPtr(oid));
  IGeometryDefEditPtr def = OXCreate<IGeometryDefEdit>(CLSID_GeometryDef);
  def->put_GeometryType(type);
  def->putref_SpatialReference(Wgs84());
  IFieldEditPtr shape = OXCreate<IFieldEdit>(CLSID_Field);
  // The creation call below names its shape field by this same text.
  shape->put_Name(CComBSTR(L"SHAPE"));
  shape->put_Type(veskFieldTypeGeometry);
  shape->putref_GeometryDef(IGeometryDefPtr(def));
  fields->AddField(IFieldPtr(shape));
  for (const auto& text : texts) {
    IFieldEditPtr f = OXCreate<IFieldEdit>(CLSID_Field);
    f->put_Name(CComBSTR(text.c_str()));
    f->put_Type(veskFieldTypeString);
    f->put_Length(25);
    fields->AddField(IFieldPtr(f));
  }
  IFeatureClassPtr fc;
  const CComBSTR bsName(name.c_str());
  HRESULT hr = fds ? fds->CreateFeatureClass(bsName, IFieldsPtr(fields), nullptr, nullptr, veskFTSimple,
                                             CComBSTR(L"SHAPE"), CComBSTR(L""), &fc)
                   : IFeatureWorkspacePtr(ws)->CreateFeatureClass(bsName, IFieldsPtr(fields), nullptr, nullptr,
                                                                  veskFTSimple, CComBSTR(L"SHAPE"), CComBSTR(L""), &fc);
  EXPECT_EQ(S_OK, hr) << Narrow(name);
  return fc;
}

// Values are given as pairs of field name and text; fields not named keep what CreateFeature gave
// them.
void AddFeature(IFeatureClass* fc, IGeometry* shape,
                const std::vector<std::pair<const wchar_t*, std::wstring>>& values) {
  IFeaturePtr feature;
  ASSERT_EQ(S_OK, fc->CreateFeature(&feature));
  feature->putref_Shape(shape);
  for (const auto& [field, value] : values) {
    LONG index = -1;
    fc->FindField(CComBSTR(field), &index);
    feature->put_Value(index, CComVariant(value.c_str()));
  }
  // Shape and values are held by the feature object until Store writes them to the class.
  ASSERT_EQ(S_OK, feature->Store());
}

}  // namespace

IFeatureClassPtr MakeGdbVpfCatalog(const std::string& folder, const std::vector<GdbVpfProduct>& products,
                                   IWorkspace** workspace) {
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::FileGdb, folder);
  IFeatureClassPtr catalog =
      MakeClass(ws, nullptr, L"gdbvpf", veskGeometryPolygon, {L"PRODUCT", L"LIBRARY", L"SCALE", L"TASK_ID"});
  double x = 10;
  for (const auto& p : products) {
    AddFeature(catalog, Shape(veskGeometryPolygon, {{x, 20}, {x, 21}, {x + 1, 21}, {x + 1, 20}, {x, 20}}),
               {{L"PRODUCT", p.product}, {L"LIBRARY", L"lib"}});
    IFeatureDatasetPtr fds;
    EXPECT_EQ(S_OK, IFeatureWorkspacePtr(ws.p)->CreateFeatureDataset(CComBSTR(p.dataset.c_str()), Wgs84(), &fds));
    if (fds == nullptr) continue;
    // The extra classes are made first, so code that simply took the first class created in the
    // dataset would not get the roads.
    for (const auto& extra : p.extraClasses) MakeClass(ws, fds, extra, veskGeometryPolyline, {});
    auto roads = MakeClass(ws, fds, p.dataset + L"_trans_roadl", veskGeometryPolyline, {});
    AddFeature(roads, Shape(veskGeometryPolyline, {{x + 0.1, 20.5}, {x + 0.9, 20.5}}), {});
    x += 1;
  }
  if (workspace) *workspace = ws.Detach();
  return catalog;
}

CComPtr<IUnknown> NewLayer(const CLSID& clsid) {
  CComPtr<IUnknown> layer;
  EXPECT_EQ(S_OK, layer.CoCreateInstance(clsid));
  return layer;
}

// COM guarantees one IUnknown pointer per object, while its other interface pointers may differ,
// so both sides are asked for IUnknown before comparing. Two null pointers do not count as the
// same object.
bool SameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> ua, ub;
  if (a) a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
  if (b) b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
  return ua && ua == ub;
}

std::vector<std::wstring> Coverages(IUnknown* layer) {
  CComQIPtr<IOXVpfCoverages> coverages(layer);
  std::vector<std::wstring> out;
  LONG count = 0;
  EXPECT_EQ(S_OK, coverages->get_CoverageCount(&count));
  for (LONG i = 0; i < count; ++i) {
    CComBSTR desc;
    VARIANT_BOOL show = VARIANT_FALSE;
    coverages->get_Coverage(i, &desc);
    coverages->get_ShowCoverage(i, &show);
    // VARIANT_TRUE is -1, so the flag is tested for non-zero and not compared with 1.
    out.push_back(Text(desc) + (show ? L"=1" : L"=0"));
  }
  return out;
}

void ShowAll(IUnknown* layer) {
  CComQIPtr<IOXVpfCoverages> coverages(layer);
  LONG count = 0;
  coverages->get_CoverageCount(&count);
  for (LONG i = 0; i < count; ++i) EXPECT_EQ(S_OK, coverages->put_ShowCoverage(i, VARIANT_TRUE));
}

// A layer that is not composite gives an empty list, the same as a composite without children.
std::vector<ILayerPtr> Children(IUnknown* composite) {
  std::vector<ILayerPtr> out;
  CComQIPtr<ICompositeLayer> c(composite);
  if (!c) return out;
  LONG n = 0;
  c->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    ILayerPtr child;
    c->get_Layer(i, &child);
    out.push_back(child);
  }
  return out;
}

std::wstring NameOf(IUnknown* layer) {
  CComQIPtr<ILayer> l(layer);
  CComBSTR name;
  if (l) l->get_Name(&name);
  return Text(name);
}

// Recurses depth first: a group G holding A and a group B with child C gives "G(A,B(C))". A layer
// without children, an empty group included, is written without parentheses.
std::wstring Tree(IUnknown* layer) {
  std::wstring s = NameOf(layer);
  auto children = Children(layer);
  if (children.empty()) return s;
  s += L"(";
  for (size_t i = 0; i < children.size(); ++i) s += (i ? L"," : L"") + Tree(children[i]);
  return s + L")";
}

double ScaleOf(IDisplay* display) {
  CComPtr<IDisplayTransformation> t;
  display->get_DisplayTransformation(&t);
  double s = 0;
  t->get_ScaleRatio(&s);
  return s;
}

std::vector<std::string> Records(IDisplay* display) {
  CComQIPtr<IDisplayRecorder> r(display);
  std::vector<std::string> out;
  LONG n = 0;
  EXPECT_EQ(S_OK, r->get_RecordCount(&n));
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    EXPECT_EQ(S_OK, r->get_Record(i, &line));
    out.push_back(Narrow(Text(line)));
  }
  return out;
}

// Matches the quoted key and value as text, closing quote included, so group "lib1" does not count
// records of "lib12". The two keys may stand in either order, but no space may follow the colon.
size_t CountRecords(IDisplay* display, const std::string& group, const std::string& op) {
  size_t n = 0;
  for (const auto& r : Records(display))
    if (r.find("\"group\":\"" + group + "\"") != std::string::npos &&
        r.find("\"op\":\"" + op + "\"") != std::string::npos)
      ++n;
  return n;
}

LONG Pixel(IDisplay* display, LONG x, LONG y) {
  CComQIPtr<IDisplayImage> img(display);
  // Stays -1 when GetPixel fails without writing a value.
  LONG v = -1;
  EXPECT_EQ(S_OK, img->GetPixel(x, y, &v)) << x << "," << y;
  return v;
}

}  // namespace vpflayer_test
