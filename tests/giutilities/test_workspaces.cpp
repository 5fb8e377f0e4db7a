// Input tables and outputs of every workspace kind, the output's path, a
// failed insert, the low-precision retry, M and Z, and the ellipse's rotation,
// read back with GDAL and checked against GeographicLib.
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include <zembra/raster.h>

#include "enginetest.h"
#include "pgcluster.h"

namespace {

using enginetest::EngineTest;
using Vertices = EngineTest::Vertices;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr double c_pi = 3.14159265358979323846;

// (lon, lat) ends of GeodSolve's direct problem for "lat lon azimuth distance" lines.
Vertices DirectEnds(const std::string& queries) {
  ox::test::ProgramResult r = ox::test::RunProgram({"GeodSolve", "-p", "12"}, queries);
  EXPECT_EQ(0, r.status) << r.err;
  Vertices ends;
  std::istringstream answers(r.out);
  double lat = 0, lon = 0, azimuth = 0;
  while (answers >> lat >> lon >> azimuth) ends.emplace_back(lon, lat);
  return ends;
}

// The 40 radials of an ellipse: semi-axis `minor` (metres) along the azimuth,
// `major` across it, the parametric angle running clockwise from the minor axis.
Vertices EllipseRadials(double lat, double lon, double minor, double major, double azimuth) {
  std::ostringstream queries;
  queries.precision(17);
  for (int i = 0; i < 40; ++i) {
    const double t = -2 * c_pi * i / 40;
    const double q = std::atan2(major * std::sin(t), minor * std::cos(t));
    const double c = std::cos(q), s = std::sin(q);
    const double range = std::sqrt(minor * minor * major * major / (major * major * c * c + minor * minor * s * s));
    queries << lat << " " << lon << " " << q * 180 / c_pi + azimuth << " " << range << "\n";
  }
  return DirectEnds(queries.str());
}

// Every expected vertex has one of the shape's within the tolerance (degrees),
// and the shape is that closed ring.
void ExpectRing(const Vertices& shape, const Vertices& expected, double tolerance, const std::string& where) {
  ASSERT_EQ(expected.size() + 1, shape.size()) << where;
  EXPECT_EQ(shape.front(), shape.back()) << where;
  for (size_t i = 0; i < expected.size(); ++i) {
    bool found = false;
    for (const auto& v : shape)
      found = found || (std::fabs(v.first - expected[i].first) < tolerance &&
                        std::fabs(v.second - expected[i].second) < tolerance);
    EXPECT_TRUE(found) << where << ": radial " << i << " at " << expected[i].first << " " << expected[i].second;
  }
}

class WorkspaceTest : public EngineTest {
 protected:
  // A new workspace of the factory's kind in the test's folder; its path.
  std::string NewWorkspace(const CLSID& factory, const std::string& name) {
    CComPtr<IWorkspaceFactory> f;
    EXPECT_EQ(S_OK, f.CoCreateInstance(factory));
    CComPtr<IWorkspaceName> created;
    EXPECT_EQ(S_OK, f->Create(ox::fixtures::Bstr(m_dir.path), ox::fixtures::Bstr(name), nullptr, nullptr, &created));
    return m_dir.path + "/" + name;
  }
  static CComPtr<IWorkspace> OpenWorkspace(const CLSID& factory, const std::string& path) {
    CComPtr<IWorkspaceFactory> f;
    EXPECT_EQ(S_OK, f.CoCreateInstance(factory));
    CComPtr<IWorkspace> ws;
    EXPECT_EQ(S_OK, f->OpenFromFile(ox::fixtures::Bstr(path), nullptr, &ws)) << path;
    return ws;
  }
  static void NewFeatureDataset(IWorkspace* ws, const std::string& name) {
    ISpatialReferencePtr wgs;
    GIUtilities engine;
    ASSERT_EQ(S_OK, engine.GetSpatialReference(nullptr, &wgs));
    CComPtr<IFeatureDataset> fds;
    ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->CreateFeatureDataset(ox::fixtures::Bstr(name), wgs, &fds));
  }
  static std::string PathOf(IWorkspace* ws) {
    CComBSTR path;
    if (ws) ws->get_PathName(&path);
    return gpoxtest::Narrow(gpoxtest::Text(path));
  }
};

// ---------------------------------------------------------------------------
// Input tables: CSV, dBASE, a GeoPackage table and a file geodatabase table.

TEST_F(WorkspaceTest, InputTablesOfEveryKindThroughOxgp) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeodSolve");
  const std::string csv =
      WriteCsv("rows", {"NAME,LAT,LON,DIST,AZ", "Alpha,45.5,-75.25,1500,45", "Beta,-33.5,151.25,800,300"});
  struct Case {
    const char* kind;
    std::string table;
  };
  const std::vector<Case> cases{{"CSV", csv},
                                {"dBASE", Ogr2Ogr(csv, "rows.dbf", "rows")},
                                {"GeoPackage", Ogr2Ogr(csv, "in.gpkg", "rows") + "/rows"},
                                {"file geodatabase", Ogr2Ogr(csv, "in.gdb", "rows") + "/rows"}};
  const std::string gpkg = NewGeoPackage("out");
  const Vertices ends = DirectEnds("45.5 -75.25 45 1500e3\n-33.5 151.25 300 800e3\n");
  ASSERT_EQ(2u, ends.size());
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const std::string layer = "lines" + std::to_string(k);
    ox::test::ProgramResult r =
        Oxgp({"TableToGeodesyLine", "input_table=" + c.table, "output_fc=" + gpkg + "/" + layer,
              "coord_format_type=Decimal Degrees", "input_start_field_1=LAT", "input_start_field_2=LON",
              "input_distance_field=DIST", "input_distance_units=Kilometers", "input_azimuth_field=AZ"});
    ASSERT_EQ(0, r.status) << c.kind << "\n" << r.out << r.err;
    const std::string info = OgrInfo(gpkg, layer);
    EXPECT_TRUE(Has(info, "Feature Count: 2")) << c.kind << "\n" << info;
    EXPECT_TRUE(Has(info, "NAME (String) = Alpha")) << c.kind << "\n" << info;
    EXPECT_TRUE(Has(info, "NAME (String) = Beta")) << c.kind << "\n" << info;
    const std::vector<Vertices> shapes = Shapes(info);
    ASSERT_EQ(2u, shapes.size()) << c.kind;
    const std::pair<double, double> starts[2] = {{-75.25, 45.5}, {151.25, -33.5}};
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_NEAR(starts[i].first, shapes[i].front().first, 1e-9) << c.kind << " row " << i;
      EXPECT_NEAR(starts[i].second, shapes[i].front().second, 1e-9) << c.kind << " row " << i;
      EXPECT_NEAR(ends[i].first, shapes[i].back().first, 1e-7) << c.kind << " row " << i;
      EXPECT_NEAR(ends[i].second, shapes[i].back().second, 1e-7) << c.kind << " row " << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Outputs: a shapefile folder, a GeoPackage, a file geodatabase, a personal
// geodatabase (a GeoPackage file named .mdb here) and a feature dataset of each
// geodatabase. Each kind is a case of its own.

struct OutputKind {
  const char* kind;
  const char* workspace;       // "shapes", "out.gpkg", "out.gdb" or "out.mdb"
  const char* output;          // under the workspace
  const char* layer;           // as GDAL names it
  const char* featureDataset;  // holding the output, or ""
};

const OutputKind c_outputKinds[] = {
    {"shapefile folder", "shapes", "ell.shp", "ell", ""},
    {"GeoPackage", "out.gpkg", "ell", "ell", ""},
    {"file geodatabase", "out.gdb", "ell", "ell", ""},
    {"personal geodatabase", "out.mdb", "ell", "ell", ""},
    {"feature dataset of a file geodatabase", "out.gdb", "fds/inner", "inner", "fds"},
    {"feature dataset of a personal geodatabase", "out.mdb", "fds/inner", "inner", "fds"}};

void PrintTo(const OutputKind& c, std::ostream* os) { *os << c.kind; }

class WorkspaceOutputTest : public WorkspaceTest, public ::testing::WithParamInterface<OutputKind> {};

TEST_P(WorkspaceOutputTest, OutputsOfEveryWorkspaceKindThroughOxgp) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeodSolve");
  const OutputKind& c = GetParam();
  const std::string csv =
      WriteCsv("ellipses", {"NAME,LAT,LON,MINOR,MAJOR,AZ", "north,40,-70,10,20,30", "south,-20,100,6,9,120"});
  const std::string workspace = c.workspace;
  std::string dataset;
  if (workspace == "shapes") {
    dataset = m_dir.path + "/shapes";
    ASSERT_EQ(0, ::mkdir(dataset.c_str(), 0755));
  } else if (workspace == "out.gpkg") {
    dataset = NewGeoPackage("out");
  } else {
    const CLSID& factory = workspace == "out.gdb" ? CLSID_FileGDBWorkspaceFactory : CLSID_AccessWorkspaceFactory;
    dataset = NewWorkspace(factory, workspace);
    NewFeatureDataset(OpenWorkspace(factory, dataset), "fds");
  }
  const std::string output = dataset + "/" + c.output;
  const Vertices expected[2] = {EllipseRadials(40, -70, 5e3, 10e3, 30), EllipseRadials(-20, 100, 3e3, 4.5e3, 120)};
  ox::test::ProgramResult r =
      Oxgp({"TableToEllipse", "input_table=" + csv, "output_fc=" + output, "coord_format_type=Decimal Degrees",
            "input_start_field_1=LAT", "input_start_field_2=LON", "input_minor_axis_field=MINOR",
            "input_major_axis_field=MAJOR", "input_axis_units=Kilometers", "input_axes_full_or_semi=Full",
            "input_rotation_field=AZ"});
  ASSERT_EQ(0, r.status) << c.kind << "\n" << r.out << r.err;
  EXPECT_TRUE(Has(r.out, "output_fc = " + output)) << r.out;
  const std::string info = OgrInfo(dataset, c.layer);
  EXPECT_TRUE(Has(info, "Feature Count: 2")) << c.kind << "\n" << info;
  EXPECT_TRUE(Has(info, "NAME (String) = north")) << c.kind << "\n" << info;
  EXPECT_TRUE(Has(info, "WGS 84")) << c.kind << "\n" << info;
  const std::vector<Vertices> rings = Shapes(info);
  ASSERT_EQ(2u, rings.size()) << c.kind;
  for (size_t i = 0; i < 2; ++i)
    ExpectRing(rings[i], expected[i], 1e-7, std::string(c.kind) + " row " + std::to_string(i));

  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, OxGpUtils::GetUtility()->OpenFeatureClassFromString(ox::fixtures::Bstr(output), &fc)) << c.kind;
  CComPtr<IFeatureDataset> holder;
  fc->get_FeatureDataset(&holder);
  CComBSTR holderName;
  if (holder) CComQIPtr<IDataset>(holder)->get_Name(&holderName);
  EXPECT_EQ(c.featureDataset, gpoxtest::Narrow(gpoxtest::Text(holderName))) << c.kind;
}

INSTANTIATE_TEST_SUITE_P(Kinds, WorkspaceOutputTest, ::testing::ValuesIn(c_outputKinds),
                         [](const ::testing::TestParamInfo<OutputKind>& c) {
                           return ox::test::CaseName(c.param.kind);
                         });

// ---------------------------------------------------------------------------
// The output's workspace when no container opens at the output's folder.

// A shapefile folder is taken as it is; an existing output of the same shape
// type is handed back alone, one of another type refused; else the personal
// geodatabase whose path ends at a whole component named ".mdb".
TEST_F(WorkspaceTest, GetWorkspaceCutsThePathAfterAWholeMdbComponent) {
  const std::string mdb = NewWorkspace(CLSID_AccessWorkspaceFactory, "p.mdb");
  const std::string nested = m_dir.path + "/x.mdb.d";
  ASSERT_EQ(0, ::mkdir(nested.c_str(), 0755));
  CComPtr<IWorkspaceFactory> access;
  ASSERT_EQ(S_OK, access.CoCreateInstance(CLSID_AccessWorkspaceFactory));
  CComPtr<IWorkspaceName> created;
  ASSERT_EQ(S_OK, access->Create(ox::fixtures::Bstr(nested), CComBSTR(L"q.mdb"), nullptr, nullptr, &created));
  const std::string shapes = m_dir.path + "/shapes";
  ASSERT_EQ(0, ::mkdir(shapes.c_str(), 0755));
  CComPtr<ITable> table = OpenTable(WriteCsv("pt", {"LAT,LON", "1,2"}));
  ASSERT_EQ(S_OK,
            Build(table, mdb, "pts", {Str(L"Decimal Degrees"), Str(L"LAT"), Str(L"LON")}, veskGeometryPoint, TGPoint));

  struct Case {
    std::string folder, output;
    veskGeometryType type;
    HRESULT result;
    std::string workspace;  // path of the workspace handed back, "" for none
    bool existing;          // the existing output handed back
  };
  const Case cases[] = {
      {mdb + "/fds", mdb + "/fds/new", veskGeometryPoint, S_OK, mdb, false},
      {mdb, mdb + "/new", veskGeometryPoint, S_OK, mdb, false},
      {nested + "/q.mdb/fds", nested + "/q.mdb/fds/new", veskGeometryPoint, S_OK, nested + "/q.mdb", false},
      // ".mdb" inside a name is no personal geodatabase: the whole text is tried, and opens nothing.
      {m_dir.path + "/p.mdbak/fds", m_dir.path + "/p.mdbak/fds/new", veskGeometryPoint, E_FAIL, "", false},
      {shapes, mdb + "/pts", veskGeometryPolygon, S_OK, shapes, false},
      {mdb + "/none", mdb + "/pts", veskGeometryPoint, S_OK, "", true},
      {mdb + "/none", mdb + "/pts", veskGeometryPolyline, E_FAIL, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + " " + c.output);
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    CComPtr<IWorkspace> ws;
    CComPtr<IFeatureClass> fc;
    const HRESULT hr =
        m_engine.GetWorkspace(CString(c.output.c_str()), CString(c.folder.c_str()), c.type, messages, &ws, &fc);
    if (c.result == S_OK) {
      EXPECT_EQ(S_OK, hr);
    } else {
      EXPECT_TRUE(FAILED(hr));
    }
    EXPECT_EQ(c.workspace, PathOf(ws));
    EXPECT_EQ(c.existing, fc != nullptr);
    const std::vector<gpoxtest::Posted> posted = Read(messages);
    if (c.existing && c.result != S_OK) {
      ASSERT_EQ(1u, posted.size());
      EXPECT_EQ(L"A feature class of another geometry type already exists at the output path.", posted[0].text);
      EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
    } else {
      EXPECT_TRUE(posted.empty());
    }
  }
}

// ---------------------------------------------------------------------------
// A failed insert: a date field taken as the distance gives its days, and a
// missing distance the default 2,500,000 m, in feet 8,202,099 days, past the
// last date a date field holds; the run fails with the store's reason
// first, and keeps the rows inserted before.

TEST_F(WorkspaceTest, AFailedInsertFailsTheRunAndKeepsTheRowsBefore) {
  OX_REQUIRE_PROGRAM("ogr2ogr");
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::string csv =
      WriteCsv("dated", {"LAT,LON,DIST,AZ", "10,20,1900-04-09,45", "11,21,,90", "12,22,1900-04-09,0"});
  {
    std::ofstream types(m_dir.path + "/dated.csvt");
    types << "Real,Real,Date,Real\n";
  }
  const std::string input = Ogr2Ogr(csv, "dated.gpkg", "dated") + "/dated";
  const std::string gpkg = NewGeoPackage("out");
  ox::test::ProgramResult r =
      Oxgp({"TableToGeodesyLine", "input_table=" + input, "output_fc=" + gpkg + "/lines",
            "coord_format_type=Decimal Degrees", "input_start_field_1=LAT", "input_start_field_2=LON",
            "input_distance_field=DIST", "input_distance_units=Feet", "input_azimuth_field=AZ"});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  // The store's reason first, then the tool's lines in their order, a bare
  // code with its words; the tool's own repeat of the reason is left out.
  // After them oxgp names the class the run leaves.
  const std::string code = std::to_string(int(VESK_E_GDB_VALUE_TYPE_MISMATCH));
  const std::string words = " (The value does not match the field's type.)";
  std::vector<std::string> lines;
  std::istringstream err(r.err);
  for (std::string line; std::getline(err, line);)
    if (line.rfind("progress: ", 0) != 0) lines.push_back(line);
  EXPECT_EQ((std::vector<std::string>{"error: 'lines', field 'DIST': the value cannot be stored as date",
                                      "error: " + code + words, "error: 1 row was stored before the failure.",
                                      "error: Error code, " + code, "error: Failed to update shape geometry.",
                                      "oxgp: the failed run left " + gpkg +
                                          "/lines in place; a new run replaces it with --env overwriteOutput=true",
                                      "oxgp: TableToGeodesyLine failed: Unspecified error (0x80004005)"}),
            lines);
  EXPECT_FALSE(Has(r.out, "All rows were read.")) << r.out;
  const std::string info = OgrInfo(gpkg, "lines");
  EXPECT_TRUE(Has(info, "Feature Count: 1")) << info;
  EXPECT_TRUE(Has(info, "DIST (DateTime) = 1900/04/09")) << info;
}

// ---------------------------------------------------------------------------
// The low-precision retry: only a remote database gets it, and there the
// class is made with a low-precision reference when a high one is refused.

TEST_F(WorkspaceTest, LowPrecisionRetryOnlyInARemoteDatabase) {
  CComPtr<ITable> table = OpenTable(WriteCsv("f", {"NAME,LAT,LON", "a,1,2"}));
  CComPtr<IFields> tableFields;
  table->get_Fields(&tableFields);
  ISpatialReferencePtr wgs;
  ASSERT_EQ(S_OK, m_engine.GetSpatialReference(nullptr, &wgs));
  auto fields = [&] { return m_engine.CreateNewFeatureClassFields(tableFields, veskGeometryPoint, m_env, wgs); };
  CString failedText;
  failedText.LoadString(139);
  const std::wstring failed = failedText.GetString();
  // Our text alone where nothing was tried, followed by the database's reason where it refused.
  auto expectRefused = [&](IGPMessages* messages, bool withReason = false) {
    const std::vector<gpoxtest::Posted> posted = Read(messages);
    ASSERT_EQ(1u, posted.size());
    if (withReason) {
      EXPECT_EQ(failed + L" ", posted[0].text.substr(0, failed.size() + 1));
      EXPECT_GT(posted[0].text.size(), failed.size() + 1);
    } else {
      EXPECT_EQ(failed, posted[0].text);
    }
    EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  };

  // A local database: nothing is made, and the caller learns it.
  const std::string mdb = NewWorkspace(CLSID_AccessWorkspaceFactory, "local.mdb");
  CComPtr<IWorkspace> local = OpenWorkspace(CLSID_AccessWorkspaceFactory, mdb);
  NewFeatureDataset(local, "fds");
  {
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    CComPtr<IFeatureClass> fc;
    // No creation failed before: there is no reason to tell after our text.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, m_engine.CreateFCWithLowPSpat(messages, CComQIPtr<IFeatureWorkspace>(local), fields(),
                                                    veskGeometryPoint, L"Shape", L"", L"low", &fc));
    EXPECT_FALSE(fc);
    expectRefused(messages);
    CComPtr<IFeatureDataset> fds;
    ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(local)->OpenFeatureDataset(CComBSTR(L"fds"), &fds));
    messages = Make<IGPMessages>(CLSID_GPMessages);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL,
              m_engine.CreateFCDSWithLowPSpat(messages, fds, fields(), veskGeometryPoint, L"Shape", L"", L"low", &fc));
    EXPECT_FALSE(fc);
    expectRefused(messages);
  }

  const ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  struct Case {
    const char* required;
    HRESULT result;
  };
  for (const Case& c : {Case{"LOW", S_OK}, Case{"HIGH", VESK_E_GDB_HIGH_PRECISION_REQUIRED}}) {
    SCOPED_TRACE(c.required);
    CComPtr<IWorkspaceFactory> factory;
    ASSERT_EQ(S_OK, factory.CoCreateInstance(CLSID_PostgresWorkspaceFactory));
    CComPtr<IWorkspace> remote;
    ASSERT_EQ(S_OK, factory->Open(cluster.Props({{"REQUIRED_PRECISION", c.required}}), 0, &remote));
    const std::string name = std::string("low_") + c.required;
    // The list as made, with its high-precision reference, is what this database refuses.
    CComPtr<IFeatureClass> direct;
    EXPECT_EQ(c.result == S_OK ? VESK_E_GDB_LOW_PRECISION_REQUIRED : S_OK,
              CComQIPtr<IFeatureWorkspace>(remote)->CreateFeatureClass(CComBSTR((name + "_direct").c_str()), fields(),
                                                                       nullptr, nullptr, veskFTSimple,
                                                                       CComBSTR(L"Shape"), CComBSTR(L""), &direct));
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    CComPtr<IFeatureClass> fc;
    EXPECT_EQ(c.result, m_engine.CreateFCWithLowPSpat(messages, CComQIPtr<IFeatureWorkspace>(remote), fields(),
                                                      veskGeometryPoint, L"Shape", L"", CString(name.c_str()), &fc));
    if (FAILED(c.result)) {
      EXPECT_FALSE(fc);
      expectRefused(messages, true);
      continue;
    }
    ASSERT_TRUE(fc);
    EXPECT_TRUE(Read(messages).empty());
    ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-so", cluster.Gdal(), "tester." + name}, {},
                                                     {{"PGPASSWORD", cluster.password}});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(Has(r.out, "Geometry: Point")) << r.out;
    EXPECT_TRUE(Has(r.out, "NAME: String")) << r.out;
  }
}

// ---------------------------------------------------------------------------
// M and Z: exactly "Enabled" turns each on.

TEST_F(WorkspaceTest, OutputMAndZFollowTheirSettingsExactly) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  struct Case {
    const wchar_t *m, *z;
    const char* geometry;  // ogrinfo's name of the layer's geometry type
  };
  const Case cases[] = {{nullptr, nullptr, "Point"},
                        {L"Enabled", L"Disabled", "Measured Point"},
                        {L"enabled", L"Enabled", "3D Point"},
                        {L"Enabled", L"Enabled", "3D Measured Point"},
                        {L"Disabled", L"ENABLED", "Point"}};
  const std::string gpkg = NewGeoPackage("mz");
  int k = 0;
  for (const Case& c : cases) {
    m_env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
    if (c.m) SetEnv(m_env, L"outputMFlag", c.m);
    if (c.z) SetEnv(m_env, L"outputZFlag", c.z);
    CComPtr<ITable> table = OpenTable(WriteCsv("mz", {"LAT,LON", "1,2", "3,4"}));
    const std::string layer = "mz" + std::to_string(k++);
    ASSERT_EQ(S_OK, Build(table, gpkg, layer, {Str(L"Decimal Degrees"), Str(L"LAT"), Str(L"LON")}, veskGeometryPoint,
                          TGPoint));
    const std::string info = OgrInfo(gpkg, layer);
    EXPECT_TRUE(Has(info, std::string("Geometry: ") + c.geometry + "\n")) << c.geometry << "\n" << info;
    EXPECT_TRUE(Has(info, "Feature Count: 2")) << info;
  }
}

// ---------------------------------------------------------------------------
// The ellipse's rotation: the rotation field's azimuth, in its unit, is where
// the minor axis points (the tool hands the geometry library azimuth - 90 from
// 90 on, else azimuth + 270; the library adds its own quarter turn).

TEST_F(WorkspaceTest, EllipseRotationTable) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  OX_REQUIRE_PROGRAM("GeodSolve");
  struct Case {
    const wchar_t* unit;  // null: no rotation field
    const char* value;
    double azimuth;  // of the minor axis, degrees clockwise from north
  };
  const Case cases[] = {
      {L"Degrees", "0", 0},
      {L"Degrees", "45", 45},
      {L"Degrees", "89.5", 89.5},
      {L"Degrees", "90", 90},
      {L"Degrees", "135.5", 135.5},
      {L"Degrees", "270", 270},
      {L"Degrees", "359", 359},
      {L"Degrees", "400", 40},
      {L"Degrees", "-30", 330},
      {L"Degrees", "-450", 270},
      {L"Mils", "1600", 90},
      {L"Mils", "4800", 270},
      {L"Rads", "3.14159265358979", 180},
      {L"Grads", "50", 45},
      {L"Grads", "300", 270},
      {nullptr, "", 0},
  };
  const std::string gpkg = NewGeoPackage("rotation");
  int k = 0;
  for (const Case& c : cases) {
    const std::string where = std::string(c.unit ? gpoxtest::Narrow(c.unit) : "no field") + " " + c.value;
    CComPtr<ITable> table =
        OpenTable(WriteCsv("rot", {"LAT,LON,MINOR,MAJOR,ROT", std::string("30,40,8,20,") + c.value}));
    const std::string layer = "rot" + std::to_string(k++);
    ASSERT_EQ(S_OK,
              Build(table, gpkg, layer,
                    {Str(L"Decimal Degrees"), Str(L"LAT"), Str(L"LON"), Str(L"MINOR"), Str(L"MAJOR"),
                     Str(L"Kilometers"), Str(L"Semi"), Str(c.unit ? L"ROT" : L""), Str(c.unit ? c.unit : L"Degrees")},
                    veskGeometryPolygon, TGEllipse))
        << where;
    const std::vector<Vertices> rings = Shapes(OgrInfo(gpkg, layer));
    ASSERT_EQ(1u, rings.size()) << where;
    ExpectRing(rings[0], EllipseRadials(30, 40, 8e3, 20e3, c.azimuth), 1e-7, where);
  }
}

}  // namespace
