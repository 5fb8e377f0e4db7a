// The engine's output side: field lists, settings, domains, and table rows
// made into feature classes that GDAL reads back.
#include <cmath>
#include <sstream>

#include "enginetest.h"

namespace {

using enginetest::EngineTest;
using Vertices = EngineTest::Vertices;

// A plain, case-sensitive substring test, so a longer number also matches: "Feature Count: 2"
// would be found in "Feature Count: 20" as well.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The count runs up to the first zero size after grid 1. Sizes 0.5, 0, 2 give 1 because grid 2 is
// zero, although grid 3 is set; 0.5, 1, 0 give 2. Grid 1 is counted even when it is zero, so 0, 1,
// 2 give 1 and not 0.
TEST_F(EngineTest, SpatialGridCountFollowsTheGridSizes) {
  struct Case {
    const wchar_t *g1, *g2, *g3;
    long count;
  };
  for (const Case& c : {Case{L"0.5", L"0", L"2", 1}, Case{L"0.5", L"1", L"0", 2}, Case{L"0.5", L"1", L"2", 3},
                        Case{L"0", L"1", L"2", 1}}) {
    CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
    SetEnv(env, L"spatialGrid1", c.g1);
    SetEnv(env, L"spatialGrid2", c.g2);
    SetEnv(env, L"spatialGrid3", c.g3);
    long count = 0;
    double g1 = 0, g2 = 0, g3 = 0;
    EXPECT_EQ(S_OK, m_engine.GetEnvSpatialGrids(env, &count, &g1, &g2, &g3));
    EXPECT_EQ(c.count, count);
    // The sizes come back as set, whatever the count says: in the last case the count is 1, yet g2
    // still holds 1.
    EXPECT_EQ(std::wcstod(c.g2, nullptr), g2);
  }
}

TEST_F(EngineTest, FieldListsLeaveOutOmittedIdAndGeometryFields) {
  CComPtr<ITable> table = OpenTable(WriteCsv("fields", {"NAME,Name2,kept", "a,b,c"}));
  ASSERT_TRUE(table);
  // Position 0 holds a plain string and position 1 the field list. The calls below with 1, 0 and 7
  // depend on this order.
  CComPtr<IArray> params = Values({Str(L"t"), FieldList({L"NAME", L"name2"})});
  ASSERT_EQ(S_OK, m_engine.SetFieldList(1, params));
  // The list keeps the names as given, without checking them against the table: "name2" is stored
  // although no field is spelled that way.
  ASSERT_EQ(2u, m_engine.m_field_list.size());
  CComPtr<IFields> fields;
  table->get_Fields(&fields);
  CComPtr<IFieldsEdit> target;
  ASSERT_EQ(S_OK, target.CoCreateInstance(CLSID_Fields));
  ASSERT_EQ(S_OK, m_engine.PopulateFieldsEdit(fields, target));
  std::vector<std::string> names;
  LONG n = 0;
  target->get_FieldCount(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IField> f;
    target->get_Field(i, &f);
    CComBSTR name;
    f->get_Name(&name);
    names.push_back(gpoxtest::Narrow(gpoxtest::Text(name)));
  }
  // Exact comparison: "name2" does not omit "Name2"; the object id is never copied.
  EXPECT_EQ((std::vector<std::string>{"Name2", "kept"}), names);

  // A single value empties the list; a position that does not unpack keeps it.
  ASSERT_EQ(S_OK, m_engine.SetFieldList(1, params));
  // Position 7 lies past the two values in params. The list is filled again just before, so the
  // size of 2 afterwards shows that the failed call did not clear it.
  EXPECT_TRUE(FAILED(m_engine.SetFieldList(7, params)));
  EXPECT_EQ(2u, m_engine.m_field_list.size());
  m_engine.SetFieldList(0, params);
  EXPECT_TRUE(m_engine.m_field_list.empty());
}

TEST_F(EngineTest, NewFieldsAndTheLowPrecisionShapeField) {
  CComPtr<ITable> table = OpenTable(WriteCsv("newfields", {"a,b", "1,2"}));
  ASSERT_TRUE(table);
  CComPtr<IFields> tableFields;
  table->get_Fields(&tableFields);
  ISpatialReferencePtr wgs;
  // A null first argument still succeeds; the reference it yields is handed on for the new fields.
  ASSERT_EQ(S_OK, m_engine.GetSpatialReference(nullptr, &wgs));
  IFieldsPtr fields = m_engine.CreateNewFeatureClassFields(tableFields, veskGeometryPolygon, m_env, wgs);
  LONG n = 0;
  fields->get_FieldCount(&n);
  // Fields a and b plus the geometry field make three. The bound is a minimum because an object id
  // field may be there too.
  ASSERT_GE(n, 3);
  CComPtr<IField> last;
  fields->get_Field(n - 1, &last);
  // This starts as a type other than the expected one, so a get_Type that sets nothing fails the
  // check.
  veskFieldType type = veskFieldTypeString;
  last->get_Type(&type);
  EXPECT_EQ(veskFieldTypeGeometry, type);

  // The polygon field made above becomes a polyline field under the new name Geom. The equal
  // counts show that it is replaced and not added beside the old one, and it is still read from
  // the last position.
  ASSERT_EQ(S_OK, m_engine.EditFields(fields, veskGeometryPolyline, L"Geom"));
  LONG after = 0;
  fields->get_FieldCount(&after);
  EXPECT_EQ(n, after);
  CComPtr<IField> shape;
  fields->get_Field(after - 1, &shape);
  CComBSTR name;
  shape->get_Name(&name);
  EXPECT_EQ(L"Geom", gpoxtest::Text(name));
  CComPtr<IGeometryDef> def;
  shape->get_GeometryDef(&def);
  veskGeometryType geometryType = veskGeometryNull;
  def->get_GeometryType(&geometryType);
  EXPECT_EQ(veskGeometryPolyline, geometryType);
  CComPtr<ISpatialReference> low;
  def->get_SpatialReference(&low);
  // Starts as true so that only a reference that really reports low precision can pass.
  VARIANT_BOOL high = VARIANT_TRUE;
  CComQIPtr<IControlPrecision2>(low)->get_IsHighPrecision(&high);
  EXPECT_EQ(VARIANT_FALSE, high);

  // Without a geometry field nothing changes.
  CComPtr<IFieldsEdit> plain;
  ASSERT_EQ(S_OK, plain.CoCreateInstance(CLSID_Fields));
  EXPECT_EQ(S_OK, m_engine.EditFields(CComQIPtr<IFields>(plain), veskGeometryPoint, L"Shape"));
  // n still holds the count of at least 3 from above, so a zero here must come from this call.
  plain->get_FieldCount(&n);
  EXPECT_EQ(0, n);
}

TEST_F(EngineTest, FieldsDomainAndDomainCheck) {
  CComPtr<ITable> table = OpenTable(WriteCsv("domain", {"A,B", "1,2"}));
  ASSERT_TRUE(table);
  CComPtr<IGPCodedValueDomain> domain = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
  // A code already in the domain shows that populating starts afresh: the count afterwards is 1,
  // not 2.
  domain->AddStringCode(CComBSTR(L"old"), CComBSTR(L"old"));
  ASSERT_EQ(S_OK, m_engine.PopulateFieldsDomain(table, domain));
  LONG count = 0;
  domain->get_CodeCount(&count);
  ASSERT_EQ(1, count);
  CComPtr<IGPValue> code;
  domain->get_Value(0, &code);
  CComBSTR oid;
  table->get_OIDFieldName(&oid);
  // The field names form one single code, joined by commas in table order with the object id field
  // first, rather than one code for each field.
  EXPECT_EQ(gpoxtest::Text(oid) + L",A,B", gpoxtest::ValueText(code));
  EXPECT_EQ(S_OK, m_engine.PopulateFieldsDomain(nullptr, domain));

  CComPtr<IGPCodedValueDomain> units = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
  units->Populate(CComBSTR(L"Meters,Feet"), CComBSTR(L"Meters,Feet"), nullptr);
  CComPtr<IArray> values = Values({Str(L"Feet"), Str(L"feet")});
  // Codes are compared with exact case: "Feet" at position 0 is in the domain, "feet" at position
  // 1 is not.
  EXPECT_EQ(S_OK, m_engine.ValidateValueWithDomain(0, values, units));
  EXPECT_EQ(E_FAIL, m_engine.ValidateValueWithDomain(1, values, units));
}

TEST_F(EngineTest, BadGeometryMessageAndPacking) {
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  // Without a message list the call succeeds and posts nothing, so the single message counted
  // below comes from the next call. That one also shows that a negative row number is printed as
  // it is.
  EXPECT_EQ(S_OK, m_engine.PostBadGeometryMessage(nullptr, 3));
  EXPECT_EQ(S_OK, m_engine.PostBadGeometryMessage(messages, -1));
  LONG n = 0;
  messages->get_Count(&n);
  ASSERT_EQ(1, n);
  CComPtr<IGPMessage> m;
  messages->GetMessage(0, &m);
  CComBSTR text;
  m->get_Description(&text);
  EXPECT_EQ(L"Row -1: no geometry could be built; the row is skipped.", gpoxtest::Text(text));

  // A plain value in the array is replaced; a parameter receives the value.
  CComPtr<IArray> array = Values({Str(L"a")});
  EXPECT_EQ(S_OK, m_engine.PackGPValue(Str(L"b"), array, 0));
  CComPtr<IGPValue> now;
  ASSERT_EQ(S_OK, m_engine.UnpackGPValue(array, 0, &now));
  EXPECT_EQ(L"b", gpoxtest::ValueText(now));
  CComPtr<IGPParameterEdit> param = Make<IGPParameterEdit>(CLSID_GPParameter);
  EXPECT_EQ(S_OK, m_engine.PackGPValue(Str(L"c"), static_cast<IUnknown*>(param.p)));
  // Taking the address of a CComPtr that still holds a pointer would lose that reference, so it is
  // released before it is filled again.
  now.Release();
  CComQIPtr<IGPParameter>(param)->get_Value(&now);
  EXPECT_EQ(L"c", gpoxtest::ValueText(now));
  EXPECT_EQ(E_POINTER, m_engine.PackGPValue(nullptr, static_cast<IUnknown*>(param.p)));
  // The messages object is neither an array nor a parameter, so it cannot take a value; this fails
  // with E_FAIL, while a missing value gives E_POINTER.
  EXPECT_EQ(E_FAIL, m_engine.PackGPValue(Str(L"d"), static_cast<IUnknown*>(messages.p)));
}

// Points from a CSV into a GeoPackage: read back with ogrinfo.
TEST_F(EngineTest, PointsGoToAGeoPackageWithTheirAttributes) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  CComPtr<ITable> table =
      OpenTable(WriteCsv("pts", {"name,lat,lon,skip", "alpha,45.5,-75.25,x", "bad,,1,y", "gamma,-33.5,151.25,z"}));
  ASSERT_TRUE(table);
  const std::string gpkg = NewGeoPackage("out");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ASSERT_EQ(S_OK, Build(table, gpkg, "points",
                        {Str(L"Decimal Degrees"), Str(L"lat"), Str(L"lon"), Str(L""), Str(L""), FieldList({L"skip"})},
                        veskGeometryPoint, TGPoint, messages));
  std::vector<gpoxtest::Posted> posted = Read(messages);
  // The order counts: creation is reported first, then the warning for row 2, whose latitude is
  // missing, and the end of the rows last. Rows are numbered from 1, not counting the header.
  ASSERT_EQ(3u, posted.size());
  EXPECT_EQ(L"The output feature class was created.", posted[0].text);
  EXPECT_EQ(L"Row 2: no geometry could be built; the row is skipped.", posted[1].text);
  EXPECT_EQ(veskGPMessageTypeWarning, posted[1].type);
  EXPECT_EQ(L"All rows were read.", posted[2].text);

  const std::string info = OgrInfo(gpkg, "points");
  EXPECT_TRUE(Has(info, "Feature Count: 2")) << info;
  EXPECT_TRUE(Has(info, "name: String")) << info;
  EXPECT_FALSE(Has(info, "skip:")) << info;
  EXPECT_TRUE(Has(info, "name (String) = alpha")) << info;
  // Well-known text puts x first, so latitude 45.5 and longitude -75.25 appear in reverse order.
  EXPECT_TRUE(Has(info, "POINT (-75.25 45.5)")) << info;
  EXPECT_TRUE(Has(info, "POINT (151.25 -33.5)")) << info;
  EXPECT_TRUE(Has(info, "WGS 84")) << info;
}

// Geodesic lines end where GeodSolve's direct problem ends, with 20 vertices;
// rhumb lines where RhumbSolve's does; a zero distance gives 2,500,000 m.
TEST_F(EngineTest, GeodesyLinesAgreeWithGeographicLib) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeodSolve");
  OX_REQUIRE_PROGRAM("RhumbSolve");
  struct Case {
    const wchar_t* lineType;
    const char* tool;
  };
  // One query serves both tools: each takes latitude, longitude, azimuth and distance, and begins
  // its answer with the end point's latitude and longitude.
  for (const Case& c : {Case{L"Geodesic", "GeodSolve"}, Case{L"Rhumb Line", "RhumbSolve"}}) {
    CComPtr<ITable> table =
        OpenTable(WriteCsv("lines", {"lat,lon,dist,az", "10,20,1500,45", "-30,170,0,90", "60,-100,,0"}));
    ASSERT_TRUE(table);
    // Naming the GeoPackage after the tool gives each pass its own output.
    const std::string gpkg = NewGeoPackage(c.tool);
    ASSERT_EQ(S_OK, Build(table, gpkg, "lines",
                          {Str(L"Decimal Degrees"), Str(L"lat"), Str(L"lon"), Str(L"dist"), Str(L"Kilometers"),
                           Str(L"az"), Str(L"Degrees"), Str(c.lineType)},
                          veskGeometryPolyline, TGGeodesyline));
    const std::string info = OgrInfo(gpkg, "lines");
    EXPECT_TRUE(Has(info, "Feature Count: 3")) << info;
    // The zero and missing distances hold the default in kilometres; the
    // text table's column of whole numbers is a double in the output.
    EXPECT_TRUE(Has(info, "dist (Real) = 1500")) << info;
    // Matching the azimuth on the next line ties the default to its row: 90 belongs to the zero
    // distance, 0 to the missing one.
    EXPECT_TRUE(Has(info, "dist (Real) = 2500\n  az (Integer) = 90")) << info;
    EXPECT_TRUE(Has(info, "dist (Real) = 2500\n  az (Integer) = 0")) << info;
    const std::vector<Vertices> shapes = Shapes(info);
    ASSERT_EQ(3u, shapes.size()) << info;
    // Latitude, longitude and distance in metres: 1500 km is 1500e3, and the other two rows take
    // the default.
    const double starts[3][3] = {{10, 20, 1500e3}, {-30, 170, 2500e3}, {60, -100, 2500e3}};
    const double azimuths[3] = {45, 90, 0};
    for (size_t row = 0; row < 3; ++row) {
      // Twenty vertices; a line cut at the antimeridian gains its two seam points.
      size_t inner = 0;
      // Seam points lie at exactly 180 or -180 degrees, so they are left out. The second row needs
      // this: it starts at longitude 170 and runs 2500 km east.
      for (const auto& v : shapes[row]) inner += std::fabs(v.first) < 180 ? 1 : 0;
      EXPECT_EQ(20u, inner) << c.tool << " row " << row;
      std::ostringstream q;
      // Seventeen significant digits carry a double to the tool without loss.
      q.precision(17);
      q << starts[row][0] << " " << starts[row][1] << " " << azimuths[row] << " " << starts[row][2];
      std::istringstream answer(Oracle({c.tool, "-p", "9"}, q.str()));
      double lat2 = 0, lon2 = 0;
      answer >> lat2 >> lon2;
      // The remainder removes whole turns, so 196 and -164 degrees count as the same longitude.
      // Latitude has no such wrap and is compared directly.
      EXPECT_LT(std::fabs(std::remainder(shapes[row].back().first - lon2, 360.0)), 1e-6) << c.tool << " row " << row;
      EXPECT_NEAR(lat2, shapes[row].back().second, 1e-6) << c.tool << " row " << row;
    }
  }
}

TEST_F(EngineTest, EllipseVerticesLieBetweenTheSemiAxes) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeodSolve");
  CComPtr<ITable> table = OpenTable(WriteCsv("ell", {"lat,lon,minor,major,rot", "40,-70,10,20,45", "0,0,4,6,90"}));
  ASSERT_TRUE(table);
  const std::string gpkg = NewGeoPackage("ellipses");
  ASSERT_EQ(S_OK, Build(table, gpkg, "ell",
                        {Str(L"Decimal Degrees"), Str(L"lat"), Str(L"lon"), Str(L"minor"), Str(L"major"),
                         Str(L"Nautical Miles"), Str(L"Full"), Str(L"rot"), Str(L"Degrees")},
                        veskGeometryPolygon, TGEllipse));
  const std::string info = OgrInfo(gpkg, "ell");
  EXPECT_TRUE(Has(info, "Feature Count: 2")) << info;
  const std::vector<Vertices> shapes = Shapes(info);
  ASSERT_EQ(2u, shapes.size()) << info;
  std::string queries;
  // Each query runs from the centre to one vertex of the first ellipse. Vertices are stored as x,
  // y, but GeodSolve reads latitude first, hence y before x. The six decimals of to_string are
  // about 0.1 m, well inside the 20 m tolerance.
  for (const auto& [x, y] : shapes[0]) queries += "40 -70 " + std::to_string(y) + " " + std::to_string(x) + "\n";
  const size_t n = shapes[0].size();
  // The axes are judged from the farthest and nearest vertices, so there must be enough of them
  // for some to fall close to the ends of both axes.
  EXPECT_GE(n, 40u);
  ox::test::ProgramResult r = ox::test::RunProgram({"GeodSolve", "-i", "-p", "3"}, queries);
  ASSERT_EQ(0, r.status);
  std::istringstream answers(r.out);
  double azi1 = 0, azi2 = 0, s12 = 0, longest = 0, shortest = 1e9;
  // The inverse problem answers with two azimuths and then the distance; only the distance is
  // used.
  while (answers >> azi1 >> azi2 >> s12) {
    longest = std::max(longest, s12);
    shortest = std::min(shortest, s12);
  }
  // Full axes of 10 and 20 nautical miles: semi-axes of 9260 and 18520 metres.
  EXPECT_NEAR(18520, longest, 20);
  EXPECT_NEAR(9260, shortest, 20);
}

}  // namespace
