// The tools' data-element class on real data written by GDAL: a folder of
// shapefiles, a GeoPackage and a file geodatabase with a feature dataset.
#include <filesystem>
#include <fstream>
#include <map>

#include <CatalogDE.h>

#include "oxtools.h"
#include "fixtures.h"
#include "pgcluster.h"
#include "raster_catalogs.h"

namespace {

using gpoxtest::Text;
using oxtools::DataSuite;

// The folder is made once for the suite, so files one case adds, such as ROADS2.SHP or the table
// "copy", are still there for cases that run later.
class CatalogDETest : public DataSuite {};

std::wstring S(const CComBSTR& b) { return Text(b.m_str); }

// Each refusal has its own code: E_PENDING while no element is set, E_POINTER for a missing out
// pointer and E_INVALIDARG for a null input. The object is still empty when OpenDataset gets the
// null pointer, so E_POINTER also shows that the argument is checked ahead of the state.
TEST_F(CatalogDETest, AnEmptyObjectFindsNothing) {
  CatalogDE empty;
  EXPECT_EQ(nullptr, empty.GetActualDE());
  EXPECT_EQ(nullptr, empty.GetActualCatalogPath().m_str);
  EXPECT_EQ(0u, empty.GetNameSpecifierValue().Length());
  EXPECT_EQ(nullptr, empty.GetDEWorkspace());
  EXPECT_EQ(nullptr, empty.GetWorkspace());
  CComBSTR name(L"NAME");
  EXPECT_EQ(-1, empty.FindField(name));
  CComPtr<IDataset> dataset;
  EXPECT_EQ(E_PENDING, empty.OpenDataset(&dataset));
  EXPECT_EQ(E_POINTER, empty.OpenDataset(nullptr));
  EXPECT_EQ(E_INVALIDARG, empty.SetInputDE(nullptr));
}

TEST_F(CatalogDETest, InputShapefileOpensWithItsFieldsAndLogsItsExtension) {
  // The log has to be started before the shapefiles are opened, because its text is searched for
  // the factory's line at the end.
  StartLog();
  // An upper-case extension is lowered before it is compared.
  std::filesystem::copy_file(s_dir + "/shapes/roads.shp", s_dir + "/shapes/ROADS2.SHP");
  // A shapefile is a set of files sharing a base name; the index and the attribute table have to
  // be copied along for the copy to open with its fields.
  std::filesystem::copy_file(s_dir + "/shapes/roads.shx", s_dir + "/shapes/ROADS2.SHX");
  std::filesystem::copy_file(s_dir + "/shapes/roads.dbf", s_dir + "/shapes/ROADS2.DBF");
  for (const char* file : {"shapes/roads.shp", "shapes/ROADS2.SHP"}) {
    CatalogDE de(ValueOf(CLSID_DEFeatureClassType, Path(file)));
    EXPECT_EQ(L"shp", S(de.GetExtension())) << file;
    EXPECT_EQ(Path("shapes"), S(de.GetFullLocationPath()));
    CComBSTR lanes(L"LANES"), none(L"none");
    // A field that is found has an index of 0 or more, and -1 means there is none.
    EXPECT_LE(0, de.FindField(lanes));
    EXPECT_EQ(-1, de.FindField(none));
    LONG count = 0;
    de.GetFields()->get_FieldCount(&count);
    // Valid indices run from 0 to count - 1, so these probe one step outside at either end and
    // expect null instead of a failure.
    EXPECT_EQ(nullptr, de.GetField(-1));
    EXPECT_EQ(nullptr, de.GetField(count));
    EXPECT_EQ(nullptr, de.GetFieldName(count).m_str);
    CComPtr<IFeatureClass> features;
    ASSERT_EQ(S_OK, de.OpenFeatureClass(nullptr, 0, nullptr, &features)) << file;
    LONG rows = 0;
    features->FeatureCount(nullptr, &rows);
    EXPECT_EQ(2, rows);
  }
  EXPECT_NE(std::string::npos, Log().find("extension 'shp':  ShapefileWorkspaceFactory"));
}

TEST_F(CatalogDETest, SettingTheSameInputKeepsTheOpenedWorkspaceAndAnotherDropsIt) {
  CatalogDE de(ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp")));
  // Holding this reference keeps the first workspace alive, so a workspace opened later can't get
  // the same address and pass for it in the comparisons below.
  IWorkspacePtr first = de.GetWorkspace();
  ASSERT_NE(nullptr, first);
  // A new value object with an equal path: sameness goes by what the element names, not by the
  // pointer.
  de.SetInputDE(ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp")));
  EXPECT_EQ(first.GetInterfacePtr(), de.GetWorkspace().GetInterfacePtr());
  // The path leads into a container, so the location becomes the GeoPackage file and the last part
  // is the table's name.
  de.SetInputDE(ValueOf(CLSID_DEFeatureClassType, Path("data.gpkg/roads")));
  EXPECT_NE(first.GetInterfacePtr(), de.GetWorkspace().GetInterfacePtr());
  EXPECT_EQ(Path("data.gpkg"), S(de.GetFullLocationPath()));
}

// The table exists but lacks the feature class interface, hence E_NOINTERFACE. Messages are passed
// in to show that this refusal comes back through the result alone, with nothing posted to the
// user.
TEST_F(CatalogDETest, APlainTableIsNoFeatureClassAndNoMessageIsPosted) {
  CatalogDE de(ValueOf(CLSID_DETableType, Path("plain.dbf")));
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  CComPtr<IFeatureClass> features;
  EXPECT_EQ(E_NOINTERFACE, de.OpenFeatureClass(nullptr, 0, messages, &features));
  EXPECT_EQ(nullptr, features.p);
  // Starts at -1, so the 0 expected below must have been written by get_Count.
  LONG count = -1;
  messages->get_Count(&count);
  EXPECT_EQ(0, count);
}

// Pairs locations with names to show which the lookup accepts. A wrong case fails in the
// geodatabase and in the folder alike, and "roads" in a folder finds roads.shp without its
// extension.
TEST_F(CatalogDETest, LookupFindsANameInsideAFeatureDatasetOfAGeodatabaseOnlyWithItsCase) {
  struct Case {
    const char* location;
    const wchar_t* name;
    bool found;
    bool inFeatureDataset;
  } cases[] = {
      {"data.gdb", L"roads", true, true}, {"data.gdb", L"Roads", false, false}, {"data.gpkg", L"roads", true, false},
      {"shapes", L"roads", true, false},  {"shapes", L"ROADS", false, false},   {"shapes", L"missing", false, false},
  };
  for (const Case& c : cases) {
    CatalogDE de;
    // Describes the wanted output without creating data; the lookup then needs this name and
    // location to search by.
    ASSERT_EQ(S_OK, de.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path(c.location)),
                                           ValueOf(CLSID_GPStringType, c.name), true))
        << c.location;
    // Puts the existing dataset's element in place of the described one, or leaves none when
    // nothing matches, so a null element afterwards means "not found".
    de.LookupActualDE();
    EXPECT_EQ(c.found, de.GetActualDE() != nullptr) << c.location << " " << gpoxtest::Narrow(c.name);
    EXPECT_EQ(c.inFeatureDataset, de.GetFeatureDataset() != nullptr) << c.location;
    if (c.inFeatureDataset) {
      // The location given was just data.gdb; the lookup adds the feature dataset it found the
      // class in.
      EXPECT_EQ(Path("data.gdb/network/roads"), S(de.GetActualCatalogPath()));
    }
  }
}

// A raster catalog found by name is a raster catalog's element and opens as a
// raster catalog, with the rows written into it.
TEST_F(CatalogDETest, LookupFindsARasterCatalogAndOpensItAsOne) {
  // The catalog is written with this one cell, which is the single row counted at the end.
  const ox::fixtures::DtedCell cell = ox::fixtures::WriteDtedCell(s_dir + "/cells/e005", "n50.dt0");
  ox::fixtures::WriteRasterCatalog(s_dir + "/frames.gpkg", "frames", {}, {{cell.path, {}}}, false);
  CatalogDE de;
  // The output is described as a feature class, yet the lookup below must come back with a raster
  // catalog's element: the type follows what is stored, not what was asked for.
  ASSERT_EQ(S_OK, de.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("frames.gpkg")),
                                         ValueOf(CLSID_GPStringType, L"frames"), true));
  de.LookupActualDE();
  ASSERT_TRUE(de.GetActualDE());
  EXPECT_TRUE(CComQIPtr<IDERasterCatalog>(de.GetActualDE()));
  EXPECT_EQ(Path("frames.gpkg/frames"), S(de.GetActualCatalogPath()));
  CComPtr<IDataset> dataset;
  ASSERT_EQ(S_OK, de.OpenDataset(&dataset));
  CComQIPtr<IRasterCatalog> catalog(dataset);
  ASSERT_TRUE(catalog);
  CComBSTR rasterField;
  EXPECT_EQ(S_OK, catalog->get_RasterFieldName(&rasterField));
  EXPECT_EQ(L"RASTER", S(rasterField));
  CComPtr<ITable> table;
  // The same element also opens as a plain table, which gives access to the rows without the
  // raster interface.
  ASSERT_EQ(S_OK, de.OpenTable(nullptr, 0, nullptr, &table));
  LONG rows = 0;
  table->RowCount(nullptr, &rows);
  EXPECT_EQ(1, rows);
}

TEST_F(CatalogDETest, OutputElementsInAFolderGetTheirExtensionAndAnAbsolutePath) {
  // The location below is the relative "shapes", which resolves against the working directory; the
  // expected paths are absolute. The process stays in this folder after the case, and Data::Remove
  // steps out of it before deleting.
  std::filesystem::current_path(s_dir);
  struct Case {
    const wchar_t* name;
    bool featureClass;
    const wchar_t* element;
    const wchar_t* extension;
  } cases[] = {
      {L"links", true, L"links.shp", L"shp"},
      {L"links.shp", true, L"links.shp", L"shp"},
      {L"links.SHP", true, L"links.SHP.shp", L"shp"},
      {L"table", false, L"table.dbf", L"dbf"},
  };
  for (const Case& c : cases) {
    CatalogDE de;
    ASSERT_EQ(S_OK, de.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, L"shapes"),
                                           ValueOf(CLSID_GPStringType, c.name), c.featureClass));
    CComBSTR name;
    de.GetActualDE()->get_Name(&name);
    EXPECT_EQ(c.element, S(name));
    EXPECT_EQ(Path("shapes") + L"/" + c.element, S(de.GetActualCatalogPath()));
    EXPECT_EQ(c.extension, S(de.GetExtension()));
    // The same output again: nothing to do.
    EXPECT_EQ(E_PENDING, de.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, L"shapes"),
                                                ValueOf(CLSID_GPStringType, c.name), c.featureClass));
  }
  // In a feature dataset a table becomes a feature class without extension.
  CatalogDE de;
  ASSERT_EQ(S_OK, de.CreateOutputDETable(ValueOf(CLSID_DEFeatureDatasetType, Path("data.gdb/network")),
                                         ValueOf(CLSID_GPStringType, L"links"), false));
  EXPECT_NE(nullptr, IDEFeatureClassPtr(de.GetActualDE()));
  EXPECT_EQ(Path("data.gdb/network/links"), S(de.GetActualCatalogPath()));
  EXPECT_EQ(L"", S(de.GetExtension()));
}

// The elements are compared as described, without needing data behind them: no "Roads" exists in
// the folder, yet c can be told from a.
TEST_F(CatalogDETest, EqualityComparesNameAndLocationWithTheirCase) {
  CatalogDE a, b, c;
  a.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("shapes")), ValueOf(CLSID_GPStringType, L"roads"), true);
  b.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("shapes")), ValueOf(CLSID_GPStringType, L"roads"), true);
  c.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("shapes")), ValueOf(CLSID_GPStringType, L"Roads"), true);
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a != c);
  CatalogDE input(ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp")));
  // The lookup changes the object it runs on, so it works on a copy. The copy then equals an input
  // made from the file's own path, though the two were built in different ways.
  CatalogDE found = a;
  found.LookupActualDE();
  EXPECT_TRUE(found == input);
}

// A shapefile's dBASE table allows field names of up to 10 characters, so both long names here, 22
// and 17 characters, have to be shortened. The checker writes the corrected fields back to the
// output's element and describes the changes in text.
TEST_F(CatalogDETest, FieldCheckerRenamesWhatAShapefileRefusesAndReportsEachRenaming) {
  CatalogDE input(ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp")));
  CatalogDE out;
  ASSERT_EQ(S_OK, out.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("shapes")),
                                          ValueOf(CLSID_GPStringType, L"links"), true));
  CComPtr<IFields> fields = Make<IFields>(CLSID_Fields);
  OxGpUtils::CreateField(fields, CComBSTR(L"FID"), veskFieldTypeOID);
  OxGpUtils::CreateField(fields, CComBSTR(L"a_very_long_field_name"), veskFieldTypeInteger);
  OxGpUtils::CreateField(fields, CComBSTR(L"another_long_name"), veskFieldTypeInteger);
  // The checker works on the fields of the output's element, so they have to be set there before
  // it runs.
  IDETablePtr(out.GetActualDE())->put_Fields(fields);
  CString changes;
  ASSERT_EQ(S_OK, out.RunFieldChecker(input, &changes, nullptr));
  IFieldsPtr fixed = out.GetFields();
  IFieldPtr second, third;
  // Index 0 is the object id, so the two long names sit at 1 and 2.
  fixed->get_Field(1, &second);
  fixed->get_Field(2, &third);
  CComBSTR secondName, thirdName;
  second->get_Name(&secondName);
  third->get_Name(&thirdName);
  // At most 10 characters, and the shortened names must still differ, or the table would have two
  // fields of one name. The exact spelling is left open.
  EXPECT_GE(10u, secondName.Length());
  EXPECT_NE(S(secondName), S(thirdName));
  CString one, two, both;
  // Message 195 takes the old and the new name of one field; 196 joins two such texts. The
  // expected text is built from the names read back, in field order, so it holds for whatever
  // short names the checker chose.
  one.FormatMessage(195, L"a_very_long_field_name", secondName.m_str);
  two.FormatMessage(195, L"another_long_name", thirdName.m_str);
  both.FormatMessage(196, one.GetString(), two.GetString());
  EXPECT_EQ(std::wstring(both.GetString()), std::wstring(changes.GetString()));
  // Checking again finds nothing more to change.
  ASSERT_EQ(S_OK, out.RunFieldChecker(input, &changes, nullptr));
  // The variable still held the text of the first run, so an empty one shows that the checker
  // resets it as well as finding nothing.
  EXPECT_TRUE(changes.IsEmpty());
}

// The passes depend on their order. The first, with overwrite off, makes the table "copy" with a
// field FIRST and is refused when it tries again. The second, with overwrite on, replaces that
// table by one with a field SECOND.
TEST_F(CatalogDETest, AnExistingOutputIsReplacedOnlyWhenOverwriteIsOn) {
  CComPtr<IArray> params = OutputParams();
  for (const bool overwrite : {false, true}) {
    CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
    CComQIPtr<IGeoProcessorSettings>(env)->put_OverwriteOutput(overwrite ? VARIANT_TRUE : VARIANT_FALSE);
    CatalogDE out;
    ASSERT_EQ(S_OK, out.CreateOutputDETable(ValueOf(CLSID_DEWorkspaceType, Path("data.gpkg")),
                                            ValueOf(CLSID_GPStringType, L"copy"), false));
    CComPtr<IFields> fields = Make<IFields>(CLSID_Fields);
    OxGpUtils::CreateField(fields, CComBSTR(L"OBJECTID"), veskFieldTypeOID);
    OxGpUtils::CreateField(fields, CComBSTR(overwrite ? L"SECOND" : L"FIRST"), veskFieldTypeInteger);
    IDETablePtr(out.GetActualDE())->put_Fields(fields);
    // A copy of the description is looked up, so out keeps its new fields while existing tells
    // whether such a table is already there. In the first pass it finds none and creation goes
    // ahead.
    CatalogDE existing = out;
    existing.LookupActualDE();
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    CComPtr<ITable> table;
    const HRESULT hr = out.CreateOutputTable(params, env, messages, &existing, 0, &table);
    if (!overwrite) {
      // The first pass made it.
      ASSERT_EQ(S_OK, hr);
      ASSERT_NE(nullptr, table.p);
      // ATL asserts that a CComPtr is empty when its address is taken, and the second call below
      // passes &table again. Releasing also lets go of the table just made.
      table.Release();
      // The lookup above ran before the table was made, so it is repeated; now it must find the
      // element that makes the next call refuse.
      existing = out;
      existing.LookupActualDE();
      ASSERT_NE(nullptr, existing.GetActualDE());
      CComPtr<IGPMessages> refused = Make<IGPMessages>(CLSID_GPMessages);
      EXPECT_EQ(HRESULT(0x80040306L), out.CreateOutputTable(params, env, refused, &existing, 0, &table));
      auto posted = Read(refused);
      // The parameter error, then the thread's error description when there is one.
      ASSERT_LE(1u, posted.size());
      CString expected;
      // Message 173 is filled with the parameter's display name and value, which OutputParams sets
      // to "Output" and "copy".
      expected.FormatMessage(173, L"Output", L"copy");
      EXPECT_EQ(std::wstring(expected.GetString()), posted[0].text);
    } else {
      ASSERT_EQ(S_OK, hr);
      LONG index = -1;
      // SECOND present and FIRST gone proves that the table was made anew; adding the field to the
      // old table would have left both.
      table->FindField(CComBSTR(L"SECOND"), &index);
      EXPECT_LE(0, index);
      table->FindField(CComBSTR(L"FIRST"), &index);
      EXPECT_EQ(-1, index);
    }
  }
  // Reads the file through GDAL, so the result doesn't rest on the library's own view of it. The
  // leading -so makes Ogrinfo leave out -q, which would hide the field list.
  const std::string info = oxtools::Ogrinfo({"-so", gpoxtest::Narrow(Path("data.gpkg")), "copy"});
  EXPECT_NE(std::string::npos, info.find("SECOND: Integer")) << info;
  EXPECT_EQ(std::string::npos, info.find("FIRST")) << info;
}

}  // namespace

namespace {

ox::fixtures::PgCluster& Cluster() { return ox::fixtures::SharedCluster(); }

// Outputs in the PostgreSQL workspace, named by a workspace element that
// carries the factory and the connection properties.
class RemoteCatalogDETest : public DataSuite {
 protected:
  void SetUp() override {
    // The server starts from a folder that exists (another suite may have removed its own).
    std::filesystem::current_path(s_dir);
    const ox::fixtures::PgCluster& c = Cluster();
    // Stops the case with the server's own error text when the cluster could not be started.
    ASSERT_EQ("", c.error);
    // SetUp runs before each case, but PostgreSQL refuses to create a database that exists, so the
    // flag keeps this to once per process. The template makes catde a copy of gis.
    static bool created = false;
    if (!created) Cluster().Psql("postgres", "CREATE DATABASE catde TEMPLATE gis");
    created = true;
  }
  // A workspace value under a relative catalog path of its own; `precision`
  // ("HIGH", "LOW" or "") makes the workspace refuse the other precision.
  static CComPtr<IGPValue> Location(const std::string& precision) {
    // The path serves as a name for the location; what leads to the server are the factory and the
    // connection properties set below.
    CComPtr<IGPValue> v = ValueOf(CLSID_DEWorkspaceType, L"connections/catde.conn");
    CComQIPtr<IDEWorkspace> ws(v);
    EXPECT_TRUE(ws);
    if (!ws) return v;
    ws->put_WorkspaceType(veskRemoteDatabaseWorkspace);
    // A GUID in text form takes 38 characters and a terminator, so 64 leaves room.
    OLECHAR factory[64];
    StringFromGUID2(CLSID_PostgresWorkspaceFactory, factory, 64);
    ws->put_WorkspaceFactoryProgID(CComBSTR(factory));
    std::map<std::string, std::string> extra{{"DATABASE", "catde"}};
    // Left out when empty, so the workspace has no required precision and takes the shape's own.
    if (!precision.empty()) extra["REQUIRED_PRECISION"] = precision;
    ws->put_ConnectionProperties(Cluster().Props(extra));
    return v;
  }
  // Object id and polygons in WGS 1984 of the given precision.
  static CComPtr<IFields> Fields(bool high) {
    CComPtr<IFields> fields = Make<IFields>(CLSID_Fields);
    OxGpUtils::CreateField(fields, CComBSTR(L"OBJECTID"), veskFieldTypeOID);
    CComPtr<ISpatialReferenceFactory> factory = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> sr;
    EXPECT_EQ(S_OK, factory->CreateSpatialReference(4326, &sr));
    CComQIPtr<IControlPrecision2>(sr)->put_IsHighPrecision(high ? VARIANT_TRUE : VARIANT_FALSE);
    // Wide enough for longitudes of -180 to 180 and latitudes of -90 to 90, with room to spare.
    sr->SetDomain(-400, 400, -400, 400);
    CComPtr<IGeometryDefEdit> def = Make<IGeometryDefEdit>(CLSID_GeometryDef);
    def->put_GeometryType(veskGeometryPolygon);
    def->putref_SpatialReference(sr);
    CComPtr<IFieldEdit> shape = Make<IFieldEdit>(CLSID_Field);
    // IsHighPrecision finds the field by this name, and the feature class element is told the same
    // one, so the three have to agree.
    shape->put_Name(CComBSTR(L"SHAPE"));
    shape->put_Type(veskFieldTypeGeometry);
    shape->putref_GeometryDef(CComQIPtr<IGeometryDef>(def));
    CComQIPtr<IFieldsEdit>(fields)->AddField(CComQIPtr<IField>(shape));
    return fields;
  }
  // Follows the chain from field to geometry definition to spatial reference, where the precision
  // is kept. The fields must contain SHAPE, since the index is used without a check.
  static bool IsHighPrecision(IFields* fields) {
    LONG index = -1;
    fields->FindField(CComBSTR(L"SHAPE"), &index);
    CComPtr<IField> shape;
    fields->get_Field(index, &shape);
    CComPtr<IGeometryDef> def;
    shape->get_GeometryDef(&def);
    CComPtr<ISpatialReference> sr;
    def->get_SpatialReference(&sr);
    VARIANT_BOOL high = VARIANT_FALSE;
    CComQIPtr<IControlPrecision2>(sr)->get_IsHighPrecision(&high);
    return high == VARIANT_TRUE;
  }
};

// A workspace that refuses the shape's precision gets the feature class on a
// second try, in the precision it asks for; one that takes it, on the first.
TEST_F(RemoteCatalogDETest, TheOtherPrecisionIsTriedOnceWhenTheWorkspaceRefusesOne) {
  // "precise" offers high precision to a workspace that wants low and ends low; "coarse" is the
  // reverse; "asgiven" has no requirement and stays high, which shows that nothing is converted
  // without a refusal.
  struct Case {
    const char* table;
    const char* required;
    bool highShape;
    bool highCreated;
  } cases[] = {{"precise", "LOW", true, false}, {"coarse", "HIGH", false, true}, {"asgiven", "", true, true}};
  CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    CatalogDE out;
    ASSERT_EQ(S_OK, out.CreateOutputDETable(Location(c.required), ValueOf(CLSID_GPStringType, Text(CComBSTR(c.table))),
                                            true));
    IDETablePtr(out.GetActualDE())->put_Fields(Fields(c.highShape));
    IDEFeatureClassPtr element(out.GetActualDE());
    // The element names its shape field and type on its own, apart from the field list, and both
    // have to match what Fields made.
    element->put_ShapeFieldName(CComBSTR(L"SHAPE"));
    element->put_ShapeType(veskGeometryPolygon);
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    CComPtr<IFeatureClass> created;
    // No existing element is passed, so this creates without a replacement step. S_OK is required
    // in the refused cases too, because the second try has to succeed.
    ASSERT_EQ(S_OK, out.CreateOutputFeatureClass(OutputParams(), env, messages, nullptr, 0, &created));
    ASSERT_TRUE(created);
    // The refused first try must leave no message behind, or a user would see an error for a class
    // that was made.
    EXPECT_TRUE(Read(messages).empty());
    // The shape field the feature class was made from (converted on the retry).
    CComPtr<IFields> used;
    IDETablePtr(out.GetActualDE())->get_Fields(&used);
    EXPECT_EQ(c.highCreated, IsHighPrecision(used));
  }
  // What the server holds: the tables, in the tester's schema.
  const std::string tables =
      Cluster().Psql("catde",
                     "SELECT string_agg(table_schema || '.' || table_name, ',' ORDER BY table_name) FROM "
                     "information_schema.tables WHERE table_name IN ('precise', 'coarse', 'asgiven')");
  // The query sorts by table name, so the order is fixed whatever order the cases ran in, and the
  // tester schema shows who owns the tables.
  EXPECT_NE(std::string::npos, tables.find("tester.asgiven,tester.coarse,tester.precise")) << tables;
}

// Names in a remote database are owner-qualified; the location is the
// catalog path as given, never made absolute like a folder's.
TEST_F(RemoteCatalogDETest, RemoteNamesDropTheirOwnerAndTheLocationStaysAsGiven) {
  CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  CatalogDE out;
  ASSERT_EQ(S_OK, out.CreateOutputDETable(Location(""), ValueOf(CLSID_GPStringType, L"owned"), false));
  CComPtr<IFields> fields = Make<IFields>(CLSID_Fields);
  OxGpUtils::CreateField(fields, CComBSTR(L"OBJECTID"), veskFieldTypeOID);
  OxGpUtils::CreateField(fields, CComBSTR(L"LABEL"), veskFieldTypeString);
  IDETablePtr(out.GetActualDE())->put_Fields(fields);
  // A folder's relative path would have been made absolute against the working directory; a remote
  // location has no place on disk, so it has to come back unchanged.
  EXPECT_EQ(L"connections/catde.conn", S(out.GetFullLocationPath()));
  CComPtr<ITable> table;
  ASSERT_EQ(S_OK, out.CreateOutputTable(OutputParams(), env, nullptr, nullptr, 0, &table));
  CComBSTR created;
  CComQIPtr<IDataset>(table)->get_Name(&created);
  // The name asked for was just "owned"; the workspace adds the connected user as owner.
  EXPECT_EQ(L"tester.owned", S(created));

  // Found again by its bare name: the element is the owner-qualified table,
  // its name the part after the owner.
  CatalogDE found;
  // A new object with the bare name, so nothing carries over from the one that made the table; it
  // relies on the table made above.
  ASSERT_EQ(S_OK, found.CreateOutputDETable(Location(""), ValueOf(CLSID_GPStringType, L"owned"), false));
  found.LookupActualDE();
  ASSERT_TRUE(found.GetActualDE());
  CComBSTR elementName;
  found.GetActualDE()->get_Name(&elementName);
  EXPECT_EQ(L"tester.owned", S(elementName));
  // The element keeps "tester.owned", while the name specifier is cut down to "owned", which
  // matches what a caller first passed in.
  EXPECT_EQ(L"owned", S(found.GetNameSpecifierValue()));
  EXPECT_EQ(L"connections/catde.conn", S(found.GetFullLocationPath()));
  CComPtr<ITable> opened;
  EXPECT_EQ(S_OK, found.OpenTable(nullptr, 0, nullptr, &opened));
  // Owner and name are not matched without regard to case.
  CatalogDE other;
  ASSERT_EQ(S_OK, other.CreateOutputDETable(Location(""), ValueOf(CLSID_GPStringType, L"Owned"), false));
  other.LookupActualDE();
  // "Owned" differs from the stored name in its first letter, and the lookup has to leave no
  // element rather than settle for the near match.
  EXPECT_FALSE(other.GetActualDE());
}

}  // namespace
