/*
 * Registers the COM servers for a suite and builds what the carto tests work on: colours,
 * geometries, displays, workspaces, tables and feature classes. The builders create objects by
 * CLSID through Make, which is why registration has to come first. Failures are mostly reported
 * with EXPECT, so a helper can report one and still return a null pointer. For checking results,
 * Records reads a display's recorder into UTF-8 strings through Text, JsonField cuts one value out
 * of such a string, and Numbers turns an array value into doubles.
 */
#include "carto_test.h"

#include <cstdlib>
#include <sstream>

// Test-side COM objects (trackers) need a module record.
CComModule _Module;

namespace carto_test {

void CartoTest::SetUpTestSuite() {
  // Set before anything is created, because fontconfig looks at the variable when it first loads
  // its configuration. The final 1 replaces a value already in the environment.
  setenv("FONTCONFIG_FILE", OX_SOURCE_DIR "/tests/carto/fonts.conf", 1);
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskSystem"));
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));
}

// Red sits in the low byte, so (255, 128, 0) gives 255 + 128 * 256 = 33023. The parts are not
// masked and must stay within 0 to 255.
LONG RgbValue(int r, int g, int b) { return LONG(r | (g << 8) | (b << 16)); }

CComPtr<IColor> Rgb(int r, int g, int b) {
  auto c = Make<IColor>(CLSID_RgbColor);
  EXPECT_EQ(S_OK, c->put_RGB(RgbValue(r, g, b)));
  return c;
}

CComPtr<IGeometry> MakePoint(double x, double y, ISpatialReference* sr) {
  auto p = Make<IPoint>(CLSID_Point);
  p->PutCoords(x, y);
  if (sr) p->putref_SpatialReference(sr);
  return CComPtr<IGeometry>(p);
}

namespace {
// The points are added exactly as given. Nothing here closes a ring, so callers building a polygon
// repeat the first vertex at the end.
CComPtr<IGeometry> Shape(REFCLSID cls, const std::vector<std::pair<double, double>>& pts) {
  auto g = Make<IGeometry>(cls);
  CComQIPtr<IPointCollection> pc(g);
  std::vector<WKSPoint> w;
  for (auto [x, y] : pts) w.push_back({x, y});
  EXPECT_EQ(S_OK, pc->AddWKSPoints(LONG(w.size()), w.data()));
  return g;
}
}  // namespace

CComPtr<IGeometry> MakePolyline(const std::vector<std::pair<double, double>>& pts) {
  return Shape(CLSID_Polyline, pts);
}
CComPtr<IGeometry> MakePolygon(const std::vector<std::pair<double, double>>& ring) {
  return Shape(CLSID_Polygon, ring);
}

CComPtr<ISpatialReference> SystemByCode(LONG code) {
  auto f = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
  CComPtr<ISpatialReference> sr;
  EXPECT_EQ(S_OK, f->CreateSpatialReference(code, &sr)) << code;
  return sr;
}

CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w, LONG h, ISpatialReference* sr) {
  auto t = Make<IDisplayTransformation>(CLSID_DisplayTransformation);
  auto env = Make<IEnvelope>(CLSID_Envelope);
  env->PutCoords(x0, y0, x1, y1);
  EXPECT_EQ(S_OK, t->PutDeviceFrame(w, h));
  EXPECT_EQ(S_OK, t->put_VisibleBounds(env));
  if (sr) t->putref_SpatialReference(sr);
  auto d = Make<IDisplay>(CLSID_Display);
  EXPECT_EQ(S_OK, d->putref_DisplayTransformation(t));
  return d;
}

std::string Text(BSTR b) {
  if (!b) return {};
  std::wstring w(b, SysStringLen(b));
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminator is counted, and an empty BSTR gives n = 0 and an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::vector<std::string> Records(IDisplay* d) {
  CComQIPtr<IDisplayRecorder> r(d);
  std::vector<std::string> out;
  LONG n = 0;
  EXPECT_EQ(S_OK, r->get_RecordCount(&n));
  for (LONG i = 0; i < n; ++i) {
    CComBSTR line;
    EXPECT_EQ(S_OK, r->get_Record(i, &line));
    out.push_back(Text(line));
  }
  return out;
}

// The value of a top-level key of a JSON object, as raw text (objects, arrays, strings, scalars).
std::string JsonField(const std::string& json, const std::string& key) {
  // The colon must follow the closing quote directly; a key written with a space before its colon
  // is not found.
  const std::string pat = "\"" + key + "\":";
  // Depth 1 is the inside of the outer object, so keys of nested objects are passed over: "op" in
  // {"a":{"op":1},"op":2} gives 2.
  int depth = 0;
  bool inString = false;
  size_t start = std::string::npos;
  for (size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (inString) {
      // The character after a backslash is skipped, so an escaped quote does not end the string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    // This test has to come before the quote test below, which would take the key's opening quote
    // for the start of a string and skip the key.
    if (start == std::string::npos && depth == 1 && json.compare(i, pat.size(), pat) == 0) {
      start = i + pat.size();
      // The loop's own increment then lands on the first character of the value.
      i = start - 1;
      continue;
    }
    if (c == '"') {
      if (start != std::string::npos && depth == 1 && i == start) {
        // a string value: up to its closing quote
        size_t j = i + 1;
        for (; j < json.size() && json[j] != '"'; ++j) {
          if (json[j] == '\\') ++j;
        }
        // The quotes stay on, so tests compare with "\"point\"" and not with the bare word.
        return json.substr(start, j + 1 - start);
      }
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      // Back at depth 1 an object or array value is complete, and its closing bracket is included.
      if (start != std::string::npos && depth == 1) return json.substr(start, i + 1 - start);
      // The outer object closed right after a last scalar: {"seq":7} gives 7, without the brace.
      if (start != std::string::npos && depth == 0) return json.substr(start, i - start);
    } else if (c == ',' && depth == 1 && start != std::string::npos) {
      return json.substr(start, i - start);
    }
  }
  return {};
}

std::vector<double> Numbers(const std::string& jsonArray) {
  std::vector<double> out;
  std::string s = jsonArray;
  // With brackets and commas blanked, "[0,100]" reads as two numbers. Reading stops at the first
  // thing that is no number, so "null" gives an empty list.
  for (char& c : s) {
    if (c == '[' || c == ']' || c == ',') c = ' ';
  }
  std::istringstream in(s);
  double v = 0;
  while (in >> v) out.push_back(v);
  return out;
}

LONG Pixel(IDisplay* d, LONG x, LONG y) {
  CComQIPtr<IDisplayImage> img(d);
  // RgbValue gives no -1 for parts within 0 to 255, so a read that leaves v alone cannot match an
  // expected colour.
  LONG v = -1;
  EXPECT_EQ(S_OK, img->GetPixel(x, y, &v)) << x << "," << y;
  return v;
}

// Create yields a name object, and opening that name yields the workspace. If no name came back,
// the open is skipped and the result is null.
CComPtr<IFeatureWorkspace> NewWorkspace(REFCLSID factory, const std::wstring& parent, const std::wstring& name) {
  auto f = Make<IWorkspaceFactory>(factory);
  CComPtr<IWorkspaceName> wn;
  EXPECT_EQ(S_OK, f->Create(CComBSTR(parent.c_str()), CComBSTR(name.c_str()), nullptr, nullptr, &wn));
  CComPtr<IUnknown> u;
  if (wn) {
    EXPECT_EQ(S_OK, CComQIPtr<IName>(wn)->Open(&u));
  }
  return CComQIPtr<IFeatureWorkspace>(u);
}

namespace {
CComPtr<IFieldEdit> NewField(const wchar_t* n, veskFieldType t) {
  auto f = Make<IFieldEdit>(CLSID_Field);
  f->put_Name(CComBSTR(n));
  f->put_Type(t);
  if (t == veskFieldTypeString) f->put_Length(20);
  return f;
}
}  // namespace

CComPtr<ITable> MakeTable(IFeatureWorkspace* ws, const wchar_t* name,
                          const std::vector<std::pair<const wchar_t*, int>>& rows) {
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  fields->AddField(CComQIPtr<IField>(NewField(L"OBJECTID", veskFieldTypeOID)));
  fields->AddField(CComQIPtr<IField>(NewField(L"KIND", veskFieldTypeString)));
  fields->AddField(CComQIPtr<IField>(NewField(L"LEVEL", veskFieldTypeInteger)));
  CComPtr<ITable> table;
  EXPECT_EQ(S_OK, ws->CreateTable(CComBSTR(name), CComQIPtr<IFields>(fields), nullptr, nullptr, CComBSTR(L""), &table));
  // EXPECT does not stop the helper, so a table that was not created is handed back as null before
  // the calls below would use it.
  if (!table) return table;
  LONG iKind = -1, iLevel = -1;
  table->FindField(CComBSTR(L"KIND"), &iKind);
  table->FindField(CComBSTR(L"LEVEL"), &iLevel);
  for (auto [kind, level] : rows) {
    CComPtr<IRow> r;
    EXPECT_EQ(S_OK, table->CreateRow(&r));
    r->put_Value(iKind, CComVariant(kind));
    r->put_Value(iLevel, CComVariant(LONG(level)));
    EXPECT_EQ(S_OK, r->Store());
  }
  return table;
}

CComPtr<IFeatureClass> MakeSquares(IFeatureWorkspace* ws, const wchar_t* name,
                                   const std::vector<std::pair<const wchar_t*, int>>& rows, double x0) {
  auto fields = Make<IFieldsEdit>(CLSID_Fields);
  auto field = NewField;
  fields->AddField(CComQIPtr<IField>(field(L"OBJECTID", veskFieldTypeOID)));
  auto def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
  def->put_GeometryType(veskGeometryPolygon);
  def->putref_SpatialReference(SystemByCode(32632));
  // The shape field carries the polygon type and UTM 32N through its geometry definition, which is
  // attached before the field joins the set.
  auto shape = field(L"SHAPE", veskFieldTypeGeometry);
  shape->putref_GeometryDef(def);
  fields->AddField(CComQIPtr<IField>(shape));
  fields->AddField(CComQIPtr<IField>(field(L"KIND", veskFieldTypeString)));
  fields->AddField(CComQIPtr<IField>(field(L"LEVEL", veskFieldTypeInteger)));
  CComPtr<IFeatureClass> fc;
  EXPECT_EQ(S_OK, ws->CreateFeatureClass(CComBSTR(name), CComQIPtr<IFields>(fields), nullptr, nullptr, veskFTSimple,
                                         CComBSTR(L"SHAPE"), CComBSTR(L""), &fc));
  if (!fc) return fc;
  LONG iKind = -1, iLevel = -1;
  fc->FindField(CComBSTR(L"KIND"), &iKind);
  fc->FindField(CComBSTR(L"LEVEL"), &iLevel);
  double x = x0;
  for (auto [kind, level] : rows) {
    CComPtr<IFeature> f;
    EXPECT_EQ(S_OK, fc->CreateFeature(&f));
    // A closed clockwise ring with its base on y = 0. With x0 = 0 the first square covers x 0 to
    // 10 and the second 20 to 30.
    auto poly = MakePolygon({{x, 0}, {x, 10}, {x + 10, 10}, {x + 10, 0}, {x, 0}});
    poly->putref_SpatialReference(SystemByCode(32632));
    f->putref_Shape(poly);
    f->put_Value(iKind, CComVariant(kind));
    f->put_Value(iLevel, CComVariant(LONG(level)));
    EXPECT_EQ(S_OK, f->Store());
    x += 20;
  }
  return fc;
}

}  // namespace carto_test
