// Data named by catalog path: data-element types and values over the
// geodatabase library, and validation of inputs, outputs and fields against
// data written by GDAL's ogr2ogr.
#include "gptest.h"

#include <zembra/carto.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

namespace {

using gptest::GPTest;
using gptest::Text;
using gptest::ValueText;

// Checks data-element types, validation and the utility object against real files in a temporary
// folder. The suite setup registers the further servers, writes a GeoJSON and a CSV file and has
// ogr2ogr turn them into points.shp and rows.dbf; the tests share these files and read them by
// path, and the teardown removes the folder. Most tests walk a table of cases, make a value from a
// path with ValueOf and compare what the library answers. The tests count on the exact contents:
// two points with NAME and COUNT, and a table with ID and LABEL.
class DataElementTest : public GPTest {
 protected:
  static void SetUpTestSuite() {
    GPTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeometry"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));
    char dir[] = "/tmp/oxgpdataXXXXXX";
    // mkdtemp writes the chosen name over the X's, so dir has to be a writable array and not a
    // pointer to a literal.
    ASSERT_NE(nullptr, mkdtemp(dir));
    // Set only once the folder exists: an empty s_dir tells the teardown that there is nothing to
    // remove.
    s_dir = dir;
    // Two points with a text and an integer attribute, and a plain table.
    std::ofstream(s_dir + "/points.geojson")
        << R"({"type":"FeatureCollection","features":[)"
        << R"({"type":"Feature","properties":{"NAME":"a","COUNT":1},"geometry":{"type":"Point","coordinates":[10,50]}},)"
        << R"({"type":"Feature","properties":{"NAME":"b","COUNT":2},"geometry":{"type":"Point","coordinates":[11,51]}}]})";
    std::ofstream(s_dir + "/rows.csv") << "ID,LABEL\n1,x\n2,y\n";
    // ogr2ogr picks the output format from the file's extension.
    const std::pair<const char*, const char*> copies[] = {{"points.shp", "points.geojson"}, {"rows.dbf", "rows.csv"}};
    // The target comes first in each pair, as on ogr2ogr's command line.
    for (const auto& [to, from] : copies) {
      const ox::test::ProgramResult run = ox::test::RunProgram({"ogr2ogr", "-q", s_dir + "/" + to, s_dir + "/" + from});
      ASSERT_EQ(0, run.status) << run.err;
    }
  }
  static void TearDownTestSuite() {
    if (!s_dir.empty()) {
      std::error_code ec;
      // The overload with an error code doesn't throw, so a folder that can't be removed shows up
      // as a test failure with its message.
      std::filesystem::remove_all(s_dir, ec);
      EXPECT_FALSE(ec) << ec.message();
    }
  }

  // Widens byte by byte, which is right for ASCII only; the folder and file names used here are
  // ASCII.
  static std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }
  static std::wstring Path(const char* name) { return W(s_dir + "/" + name); }

  static std::string s_dir;
};
std::string DataElementTest::s_dir;

// The path decides the kind as much as the type does: the feature class type, given a .shp file,
// makes a shapefile element. The folder itself serves both as a folder and as a workspace.
TEST_F(DataElementTest, TypesMakeElementsOfTheKindTheirPathNames) {
  struct Case {
    const char* what;
    const CLSID* type;
    const char* file;
    const IID* kind;      // the element interface the value answers
    const wchar_t* name;  // the element's name
  };
  const Case cases[] = {
      {"shapefile", &CLSID_DEShapeFileType, "points.shp", &IID_IDEShapeFile, L"points.shp"},
      {"feature class, given a shapefile", &CLSID_DEFeatureClassType, "points.shp", &IID_IDEShapeFile, L"points.shp"},
      {"feature layer", &CLSID_GPFeatureLayerType, "points.shp", &IID_IDEFeatureClass, L"points.shp"},
      {"table view of a dBASE table", &CLSID_GPTableViewType, "rows.dbf", &IID_IDEDbaseTable, L"rows.dbf"},
      {"table", &CLSID_DETableType, "rows.dbf", &IID_IDETable, L"rows.dbf"},
      {"folder", &CLSID_DEFolderType, "", &IID_IDEFolder, nullptr},
      {"workspace", &CLSID_DEWorkspaceType, "", &IID_IDEWorkspace, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty file name stands for the temporary folder itself, without a trailing slash, since
    // the path is later compared character by character.
    const std::wstring path = *c.file ? Path(c.file) : W(s_dir);
    CComPtr<IGPValue> v = ValueOf(*c.type, path.c_str());
    ASSERT_TRUE(v);
    EXPECT_EQ(path, ValueText(v));
    CComPtr<IUnknown> kind;
    // The interface comes from the table at run time, so the query is made by IID; kind only holds
    // the reference and releases it.
    EXPECT_EQ(S_OK, v->QueryInterface(*c.kind, reinterpret_cast<void**>(&kind)));
    CComQIPtr<IDataElement> de(v);
    ASSERT_TRUE(de);
    CComBSTR catalogPath, name;
    de->get_CatalogPath(&catalogPath);
    de->get_Name(&name);
    EXPECT_EQ(path, Text(catalogPath));
    // The folder cases give no name, because mkdtemp makes up a new one at each run.
    if (c.name) {
      EXPECT_EQ(std::wstring(c.name), Text(name));
    }
    // The element and the value are one object.
    CComQIPtr<IGPValue> back(de);
    EXPECT_TRUE(back.IsEqualObject(v));
    // A copy is a value of the same kind naming the same path.
    CComPtr<IClone> copy;
    // The queried IClone is a temporary that lasts to the end of the statement, long enough for
    // the call.
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(v)->Clone(&copy));
    EXPECT_EQ(path, ValueText(CComQIPtr<IGPValue>(copy)));
    CComQIPtr<IDataElement> copyDe(copy);
    EXPECT_TRUE(copyDe);
  }
}

// A code is read with the spaces around it dropped, so " 32633 " comes back as "32633". Empty text
// is accepted too and gives a value without a system, while "-5" and free text are refused.
TEST_F(DataElementTest, CoordinateSystemsReadFactoryCodesAndWellKnownText) {
  struct Case {
    const CLSID* type;
    const wchar_t* text;
    bool ok;
    const wchar_t* asText;
  };
  const Case cases[] = {
      {&CLSID_GPCoordinateSystemType, L"4326", true, L"4326"},
      {&CLSID_GPSpatialReferenceType, L" 32633 ", true, L"32633"},
      {&CLSID_GPCoordinateSystemType, L"not a system", false, nullptr},
      {&CLSID_GPSpatialReferenceType, L"-5", false, nullptr},
      {&CLSID_GPCoordinateSystemType, L"", true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(gptest::Narrow(c.text));
    CComPtr<IGPDataType> type = Make<IGPDataType>(*c.type);
    CComPtr<IGPValue> v;
    // Calls the type directly instead of through ValueOf, which would hide the result code that
    // this test is about.
    HRESULT hr = type->CreateValue(CComBSTR(c.text), &v);
    EXPECT_EQ(c.ok, SUCCEEDED(hr));
    if (!c.ok) continue;
    ASSERT_TRUE(v);
    EXPECT_EQ(std::wstring(c.asText), ValueText(v));
    CComPtr<ISpatialReference> sr;
    // The cases mix two data types, so both interfaces are tried; one that the value doesn't
    // answer leaves sr as it was.
    if (CComQIPtr<IGPCoordinateSystem> cs{v.p}) cs->get_SpatialReference(&sr);
    if (CComQIPtr<IGPSpatialReference> r{v.p}) r->get_SpatialReference(&sr);
    // Of the accepted cases only the empty text has no spatial reference behind it.
    EXPECT_EQ(*c.asText != 0, sr != nullptr);
  }
  // Well-known text of a system reads as that system.
  CComPtr<IGPValue> wgs = ValueOf(CLSID_GPCoordinateSystemType,
                                  L"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                  L"PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");
  ASSERT_TRUE(wgs);
  EXPECT_FALSE(gptest::IsEmpty(wgs));
  CComPtr<ISpatialReference> sr;
  CComQIPtr<IGPCoordinateSystem>(wgs)->get_SpatialReference(&sr);
  CComBSTR name;
  sr->get_Name(&name);
  // Looks only for "WGS" within the name, so that its exact spelling, with a space or an
  // underscore, doesn't matter.
  EXPECT_NE(std::wstring::npos, Text(name).find(L"WGS")) << gptest::Narrow(Text(name));
}

// Acceptance has a direction: the type that is wanted judges the type that is given. A table
// parameter takes a feature class, but a feature class parameter doesn't take a plain table.
TEST_F(DataElementTest, TypesAcceptTheKindsOfDataThatServeThem) {
  struct Case {
    const CLSID* wanted;
    const CLSID* given;
    bool accepted;
  };
  const Case cases[] = {
      {&CLSID_DETableType, &CLSID_DEFeatureClassType, true},  // a feature class is a table
      {&CLSID_DEFeatureClassType, &CLSID_DETableType, false},
      {&CLSID_DEFeatureClassType, &CLSID_DEShapeFileType, true},
      {&CLSID_DEShapeFileType, &CLSID_DEFeatureClassType, false},
      {&CLSID_GPTableViewType, &CLSID_DEDbaseTableType, true},
      {&CLSID_DEWorkspaceType, &CLSID_DEFolderType, true},
      {&CLSID_DEFolderType, &CLSID_DEWorkspaceType, false},
      {&CLSID_GPLongType, &CLSID_GPDoubleType, false},
  };
  for (const Case& c : cases) {
    CComPtr<IGPDataType> wanted = Make<IGPDataType>(*c.wanted);
    CComPtr<IGPDataType> given = Make<IGPDataType>(*c.given);
    CComPtr<IGPMessage> why;
    HRESULT hr = wanted->ValidateDataType(given, &why);
    CComBSTR a, b;
    wanted->get_Name(&a);
    given->get_Name(&b);
    EXPECT_EQ(c.accepted, SUCCEEDED(hr)) << gptest::Narrow(Text(a)) << " <- " << gptest::Narrow(Text(b));
    // A refusal has to come with a message and an acceptance has to leave the pointer null, so
    // callers may go by either.
    EXPECT_EQ(c.accepted, why == nullptr);
  }
}

// The same file changes its verdict with the direction: points.shp is fine as an input, an error
// as an output, and fine again as an output once overwriting is on.
TEST_F(DataElementTest, InputsMustExistAndOutputsMustNotUnlessOverwritten) {
  struct Case {
    const char* what;
    veskGPParameterDirection direction;
    const char* file;
    bool overwrite;
    veskGPMessageType expected;
  };
  const Case cases[] = {
      {"existing input", veskGPParameterDirectionInput, "points.shp", false, veskGPMessageTypeEmpty},
      {"missing input", veskGPParameterDirectionInput, "nothing.shp", false, veskGPMessageTypeError},
      {"new output", veskGPParameterDirectionOutput, "new.shp", false, veskGPMessageTypeEmpty},
      {"existing output", veskGPParameterDirectionOutput, "points.shp", false, veskGPMessageTypeError},
      {"existing output, overwritten", veskGPParameterDirectionOutput, "points.shp", true, veskGPMessageTypeEmpty},
  };
  CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<IGPParameterEdit3> p =
        Param(L"fc", CLSID_DEFeatureClassType, veskGPParameterTypeRequired, c.direction, Path(c.file).c_str());
    // Validation works on arrays of parameters, even for a single one. The same array is passed
    // for both array arguments below.
    CComPtr<IArray> params = ArrayOf({p});
    // A new environment for each case, so that the overwrite setting of one can't reach the next.
    CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
    CComQIPtr<IGeoProcessorSettings>(env)->put_OverwriteOutput(c.overwrite ? VARIANT_TRUE : VARIANT_FALSE);
    CComPtr<IGPMessages> messages;
    // The call succeeds even when a parameter is refused. The verdict is in the messages, where
    // message i belongs to parameter i.
    ASSERT_EQ(S_OK, u->InternalValidate(params, params, VARIANT_TRUE, VARIANT_TRUE, env, &messages));
    auto [type, text] = MessageAt(messages, 0);
    EXPECT_EQ(c.expected, type) << gptest::Narrow(text);
    // An error has to name the file it is about, or a user with several parameters couldn't tell
    // which one to correct.
    if (c.expected == veskGPMessageTypeError) {
      EXPECT_NE(std::wstring::npos, text.find(L".shp")) << gptest::Narrow(text);
    }
  }
}

// A field is only a name until it is looked up in a table, so each case validates two parameters
// together and reads the verdict on the field from the second message.
TEST_F(DataElementTest, FieldsAreLookedUpInTheTableTheyDependOn) {
  struct Case {
    const wchar_t* field;
    bool stringsOnly;
    bool accepted;
  };
  const Case cases[] = {{L"NAME", false, true},
                        {L"name", false, true},  // field names ignore case
                        {L"COUNT", false, true},
                        {L"COUNT", true, false},
                        {L"MISSING", false, false}};
  CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
  for (const Case& c : cases) {
    SCOPED_TRACE(gptest::Narrow(c.field));
    // The shapefile serves as a table here; its attributes NAME (text) and COUNT (integer) are
    // what the cases ask for.
    CComPtr<IGPParameterEdit3> table = Param(L"in_table", CLSID_GPTableViewType, veskGPParameterTypeRequired,
                                             veskGPParameterDirectionInput, Path("points.shp").c_str());
    CComPtr<IGPParameterEdit3> field =
        Param(L"field", CLSID_FieldType, veskGPParameterTypeRequired, veskGPParameterDirectionInput, c.field);
    // The dependency is given by parameter name and must match the name of the table parameter
    // above, or the field has no table to be looked up in.
    field->AddDependency(CComBSTR(L"in_table"));
    CComPtr<IGPFieldDomain> domain = Make<IGPFieldDomain>(CLSID_GPFieldDomain);
    // Without an added type the domain lets fields of both kinds through. With the string type
    // alone, COUNT exists but is refused for its type.
    if (c.stringsOnly) domain->AddType(veskFieldTypeString);
    field->putref_Domain(CComQIPtr<IGPDomain>(domain));
    CComPtr<IArray> params = ArrayOf({table, field});
    CComPtr<IGPMessages> messages;
    ASSERT_EQ(S_OK, u->InternalValidate(params, params, VARIANT_TRUE, VARIANT_TRUE, nullptr, &messages));
    // The table itself must pass, so that an error on the field can't come from a table that
    // failed to open.
    EXPECT_EQ(veskGPMessageTypeEmpty, MessageAt(messages, 0).first);
    EXPECT_EQ(c.accepted ? veskGPMessageTypeEmpty : veskGPMessageTypeError, MessageAt(messages, 1).first)
        << gptest::Narrow(MessageAt(messages, 1).second);
  }
  CComPtr<IField> found;
  ASSERT_EQ(S_OK, u->FindField(ValueOf(CLSID_GPTableViewType, Path("rows.dbf").c_str()), CComBSTR(L"LABEL"), &found));
  // Starts from a type the field doesn't have, so a get_Type that left it alone would fail the
  // check below.
  veskFieldType type = veskFieldTypeBlob;
  found->get_Type(&type);
  EXPECT_EQ(veskFieldTypeString, type);
  // FindField writes into the raw pointer, so the first field has to be released before found is
  // passed again.
  found.Release();
  // A field that isn't there is S_FALSE, not a failure code: SUCCEEDED alone wouldn't tell it from
  // a hit.
  EXPECT_EQ(S_FALSE, u->FindField(ValueOf(CLSID_GPTableViewType, Path("rows.dbf").c_str()), CComBSTR(L"NONE"), &found));
}

// The domain looks into the data and not just at the type of the value: all cases are feature
// layer values, and rows.dbf is refused because of what lies at its path.
TEST_F(DataElementTest, FeatureClassDomainJudgesTheOpenedClass) {
  struct Case {
    const char* what;
    veskGeometryType accepts;
    const char* file;
    HRESULT expected;
  };
  const Case cases[] = {
      {"points where points go", veskGeometryPoint, "points.shp", S_OK},
      {"points where lines go", veskGeometryPolyline, "points.shp", S_FALSE},
      {"a table where points go", veskGeometryPoint, "rows.dbf", S_FALSE},
      {"nothing there", veskGeometryPoint, "nothing.shp", S_OK},  // existence is checked elsewhere
  };
  for (const Case& c : cases) {
    CComPtr<IGPFeatureClassDomain> d = Make<IGPFeatureClassDomain>(CLSID_GPFeatureClassDomain);
    // Both the feature type and the geometry type are set; the cases vary only the geometry.
    d->AddFeatureType(veskFTSimple);
    d->AddType(c.accepts);
    CComPtr<IGPMessage> why;
    EXPECT_EQ(c.expected,
              CComQIPtr<IGPDomain>(d)->FindValue(ValueOf(CLSID_GPFeatureLayerType, Path(c.file).c_str()), &why))
        << c.what;
    // A reason is given just for a refusal. The missing file passes and so leaves why null.
    EXPECT_EQ(c.expected == S_FALSE, why != nullptr) << c.what;
  }
}

TEST_F(DataElementTest, UtilityOpensDescribesAndNamesDatasets) {
  CComPtr<IGPUtilities2> u = Make<IGPUtilities2>(CLSID_GPUtilities);
  CComPtr<IGPValue> points = ValueOf(CLSID_GPFeatureLayerType, Path("points.shp").c_str());

  CComPtr<IDETable> de;
  ASSERT_EQ(S_OK, u->DecodeDETable(points, &de));
  CComPtr<IFields> fields;
  ASSERT_EQ(S_OK, de->get_Fields(&fields));
  ASSERT_TRUE(fields) << "decoding fills the element's description";
  // Index and shape type start at values that fail the checks, so a call that leaves them
  // untouched is noticed.
  LONG index = -1;
  fields->FindField(CComBSTR(L"COUNT"), &index);
  EXPECT_GE(index, 0);
  veskGeometryType shape = veskGeometryNull;
  CComQIPtr<IDEFeatureClass>(de)->get_ShapeType(&shape);
  EXPECT_EQ(veskGeometryPoint, shape);

  CComPtr<IFeatureClass> fc;
  ASSERT_EQ(S_OK, u->OpenFeatureClassFromString(CComBSTR(Path("points.shp").c_str()), &fc));
  LONG count = 0;
  // A null filter counts all features, which are the two points written in the suite setup.
  fc->FeatureCount(nullptr, &count);
  EXPECT_EQ(2, count);
  CComPtr<ITable> table;
  EXPECT_EQ(S_OK, u->OpenTableFromString(CComBSTR(Path("rows.dbf").c_str()), &table));
  CComPtr<IUnknown> none;
  // A path with nothing at it gives S_FALSE and a null pointer, so a caller has to test the
  // pointer or compare with S_OK.
  EXPECT_EQ(S_FALSE, u->OpenDatasetFromLocation(CComBSTR(Path("nothing.shp").c_str()), &none));
  EXPECT_EQ(nullptr, none.p);

  // From a path to the name of its folder, and from that name to an element.
  CComPtr<IName> parent;
  ASSERT_EQ(S_OK, u->CreateParentFromCatalogPath(CComBSTR(Path("points.shp").c_str()), &parent));
  CComPtr<IDataElement> folder;
  ASSERT_EQ(S_OK, u->MakeDataElementFromNameObject(parent, &folder));
  CComBSTR folderPath;
  folder->get_CatalogPath(&folderPath);
  // The parent of points.shp is the temporary folder, and its path has to come back exactly,
  // without a trailing slash.
  EXPECT_EQ(W(s_dir), Text(folderPath));
  EXPECT_TRUE(CComQIPtr<IDEWorkspace>(folder));
  EXPECT_TRUE(CComQIPtr<IGPValue>(folder)) << "elements made here are values too";
}

// The text of a layer value can be a path or the name of a layer in the map. The steps build on
// each other: the layer made from the path is renamed and added to the map, then found there by
// its new name.
TEST_F(DataElementTest, LayersAreDecodedFromTheMapOrFromData) {
  CComPtr<IGPUtilities2> u = Make<IGPUtilities2>(CLSID_GPUtilities);
  CComPtr<IMap> map, again;
  ASSERT_EQ(S_OK, u->GetMap(&map));
  ASSERT_TRUE(map);
  ASSERT_EQ(S_OK, u->GetMap(&again));
  EXPECT_EQ(map.p, again.p) << "one map for the utility's tools";

  // A path: a new feature layer over the feature class there.
  CComPtr<ILayer> layer;
  ASSERT_EQ(S_OK, u->DecodeLayer(ValueOf(CLSID_GPFeatureLayerType, Path("points.shp").c_str()), &layer));
  CComQIPtr<IFeatureLayer> featureLayer(layer);
  ASSERT_TRUE(featureLayer);
  CComPtr<IFeatureClass> fc;
  featureLayer->get_FeatureClass(&fc);
  ASSERT_TRUE(fc);
  LONG count = 0;
  fc->FeatureCount(nullptr, &count);
  EXPECT_EQ(2, count);
  CComBSTR name;
  layer->get_Name(&name);
  // The new layer takes the file's name without its extension.
  EXPECT_EQ(L"points", Text(name));

  // A name: the map's layer of that name, the same object.
  layer->put_Name(CComBSTR(L"Wells"));
  // "Wells" is no file in the folder, so the lookup below can only succeed through the map.
  ASSERT_EQ(S_OK, map->AddLayer(layer));
  CComPtr<ILayer> byName;
  ASSERT_EQ(S_OK, u->DecodeLayer(ValueOf(CLSID_GPFeatureLayerType, L"Wells"), &byName));
  // Compares COM identity, which holds even if the two interface pointers differ; a second layer
  // over the same data would fail.
  EXPECT_TRUE(byName.IsEqualObject(layer));

  // Neither a layer of the map nor a feature class: no layer.
  for (const std::wstring& text : {std::wstring(L"Springs"), Path("rows.dbf"), Path("nothing.shp")}) {
    CComPtr<ILayer> none;
    // Three ways to find nothing: a name the map doesn't have, a table without shapes, and a path
    // to no file. Each gives S_FALSE and leaves the pointer null.
    EXPECT_EQ(S_FALSE, u->DecodeLayer(ValueOf(CLSID_GPFeatureLayerType, text.c_str()), &none))
        << Text(CComBSTR(text.c_str()));
    EXPECT_FALSE(none);
  }
}

}  // namespace
