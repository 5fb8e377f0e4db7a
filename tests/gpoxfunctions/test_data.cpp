// The tools' helpers on real data: shapefile folders, GeoPackages and file
// geodatabases with feature datasets written by GDAL's ogr2ogr; fields,
// field maps, geometry definitions, schema locks and SQL literals.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <zembra/carto.h>

#include "TestTools.h"
#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;
using gpoxtest::Narrow;
using gpoxtest::Text;
using gpoxtest::ValueText;

// Takes ownership of a BSTR returned by the code under test. The copy has to come before the
// release, because the text is gone after SysFreeString.
std::wstring Take(BSTR b) {
  std::wstring s = Text(b);
  SysFreeString(b);
  return s;
}

// Widens byte by byte without decoding, so the paths passed in, the current folder among them,
// have to be plain ASCII.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The suite keeps one temporary folder holding the same two roads three times: as a shapefile, in
// a GeoPackage, and in a file geodatabase inside the feature dataset "network". Tests reach them
// through Path and turn the text into parameter values with ValueOf. The folder's name is static
// because the suite's set-up and tear-down run without a test object.
class DataTest : public GpoxTest {
 protected:
  // Runs once for each suite. MapSelectionTest calls it again for its own suite and gets a new
  // folder, and the tear-down it inherits removes that one.
  static void SetUpTestSuite() {
    GpoxTest::SetUpTestSuite();
    // mkdtemp writes the final name over the six X characters, so the template must be a writable
    // array and not a pointer to a literal.
    char dir[] = "/tmp/gpoxdataXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    s_dir = dir;
    // A folder of its own makes the shapefile's workspace Path("shapes"), apart from the other
    // data beside it.
    std::filesystem::create_directory(s_dir + "/shapes");
    // The temporary stream closes the file at the end of this statement, before ogr2ogr reads it.
    // The features become number 1, O'Hara with 2 lanes, and number 2, b with 4 lanes. No
    // reference system is given, so GeoJSON's WGS 84 applies, which a later test expects as code
    // 4326.
    std::ofstream(s_dir + "/roads.geojson")
        << R"({"type":"FeatureCollection","features":[)"
        << R"({"type":"Feature","properties":{"NAME":"O'Hara","LANES":2},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}},)"
        << R"({"type":"Feature","properties":{"NAME":"b","LANES":4},"geometry":{"type":"LineString","coordinates":[[11,51],[12,50]]}}]})";
    // The shapefile takes its name from the file. The other two are containers, so -nln has to
    // name the layer roads inside them.
    const std::vector<std::vector<std::string>> runs = {
        {"ogr2ogr", "-q", s_dir + "/shapes/roads.shp", s_dir + "/roads.geojson"},
        {"ogr2ogr", "-q", "-nln", "roads", s_dir + "/data.gpkg", s_dir + "/roads.geojson"},
        {"ogr2ogr", "-q", "-f", "OpenFileGDB", "-nln", "roads", "-lco", "FEATURE_DATASET=network", s_dir + "/data.gdb",
         s_dir + "/roads.geojson"},
    };
    for (const auto& argv : runs) {
      const ox::test::ProgramResult run = ox::test::RunProgram(argv);
      // A failed conversion stops the set-up and prints the tool's own error output, which says
      // more than the missing data would later.
      ASSERT_EQ(0, run.status) << run.err;
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // s_dir stays empty if no folder was made, and then nothing is removed. The error_code
    // overload reports a failure without throwing out of the tear-down.
    if (!s_dir.empty()) std::filesystem::remove_all(s_dir, ec);
  }

  // The data type itself parses the text, so the value has the class a tool parameter of that type
  // would get. The result of CreateValue is not checked here; a text that yields no value comes
  // back as null.
  static CComPtr<IGPValue> ValueOf(REFCLSID typeClass, const std::wstring& text) {
    CComPtr<IGPDataType> type = Make<IGPDataType>(typeClass);
    CComPtr<IGPValue> v;
    type->CreateValue(CComBSTR(text.c_str()), &v);
    return v;
  }
  static std::wstring Path(const std::string& name) { return W(s_dir + "/" + name); }

  static std::string s_dir;
};
std::string DataTest::s_dir;

// ---------------------------------------------------------------------------
// Names.

TEST_F(DataTest, BaseNameOfANameByWorkspaceType) {
  // The name starts after the last forward slash; a backslash does not separate, so "a\b.dbf"
  // stays whole. Only the remote database type also drops the owner: "a/b/owner.roads" gives roads
  // there, but owner.roads in a file system. Extensions are kept, and null gives an empty text.
  struct Case {
    const wchar_t* name;
    veskWorkspaceType type;
    const wchar_t* base;
  } cases[] = {
      {L"a/b/owner.roads", veskRemoteDatabaseWorkspace, L"roads"},
      {L"a/b/owner.roads", veskFileSystemWorkspace, L"owner.roads"},
      {L"a/b/roads.shp", veskLocalDatabaseWorkspace, L"roads.shp"},
      {L"a\\b.dbf", veskFileSystemWorkspace, L"a\\b.dbf"},
      {L"plain", veskRemoteDatabaseWorkspace, L"plain"},
      {nullptr, veskFileSystemWorkspace, L""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.base, Take(OxGpUtils::GetBaseName(c.name, c.type))) << Narrow(c.name ? c.name : L"(null)");
}

// With an extension given, only that ending is cut, whatever its case, so roads.dbf keeps its own
// when .shp is asked for. With null, everything from the last dot on goes: roads.old.shp becomes
// roads.old, and .hidden becomes empty.
TEST_F(DataTest, BaseNameOfAValueWithOrWithoutItsExtension) {
  struct Case {
    const wchar_t* text;
    const wchar_t* extension;
    const wchar_t* base;
  } cases[] = {
      {L"out/roads.SHP", L".shp", L"roads"},
      {L"out/roads.shp", L"shp", L"roads"},  // given without its dot, the dot goes too
      {L"out/x.shp", L"shp", L"x"},
      {L".shp", L".shp", L".shp"},  // the extension must be strictly shorter
      {L"shp", L"shp", L"shp"},
      {L"roads.old.shp", nullptr, L"roads.old"},
      {L"noext", nullptr, L"noext"},
      {L".hidden", nullptr, L""},
      {L"dir/roads.dbf", L".shp", L"roads.dbf"},
  };
  for (const Case& c : cases) {
    CComPtr<IGPValue> value = ValueOf(CLSID_GPStringType, c.text);
    EXPECT_EQ(c.base, Take(OxGpUtils::GetBaseName(value, c.extension))) << Narrow(c.text);
  }
  // The cast picks the overload, since a bare nullptr would fit both the value and the element
  // version.
  EXPECT_EQ(nullptr, OxGpUtils::GetBaseName(static_cast<IGPValue*>(nullptr), L".shp"));
}

// No extension is passed, so the element's workspace decides what is cut: roads.shp loses its
// ending in a folder, while the name in a GeoPackage or geodatabase is returned as it is. The
// catalog path comes back exactly as the value's text was given.
TEST_F(DataTest, BaseNameOfAnElementByItsWorkspace) {
  struct Case {
    std::wstring path;
    const wchar_t* base;
  } cases[] = {
      {Path("shapes/roads.shp"), L"roads"},
      {Path("data.gpkg/roads"), L"roads"},
      {Path("data.gdb/network/roads"), L"roads"},
  };
  for (const Case& c : cases) {
    CComPtr<IGPValue> value = ValueOf(CLSID_DEFeatureClassType, c.path);
    CComQIPtr<IDataElement> element(value);
    ASSERT_TRUE(element) << Narrow(c.path);
    EXPECT_EQ(c.base, Take(OxGpUtils::GetBaseName(element, nullptr))) << Narrow(c.path);
    EXPECT_EQ(c.path, Take(OxGpUtils::GetDECatalogPath(element)));
  }
  EXPECT_EQ(nullptr, OxGpUtils::GetBaseName(static_cast<IDataElement*>(nullptr), nullptr));
  EXPECT_EQ(nullptr, OxGpUtils::GetDECatalogPath(nullptr));
}

// A relative path is completed with the current folder, and "." parts are removed from an absolute
// one. Null gives null, not an empty text.
TEST_F(DataTest, FullPathAgainstTheCurrentFolder) {
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  EXPECT_EQ(W(std::string(cwd) + "/a/b.shp"), Take(OxGpUtils::GetFullPath(L"a/b.shp")));
  EXPECT_EQ(L"/x/y", Take(OxGpUtils::GetFullPath(L"/x/./y")));
  EXPECT_EQ(nullptr, OxGpUtils::GetFullPath(nullptr));
}

// ---------------------------------------------------------------------------
// Elements, parents, workspaces.

TEST_F(DataTest, ElementsOfValuesAndTheirParents) {
  CComPtr<IGPValue> table = ValueOf(CLSID_DETableType, Path("shapes/roads.shp"));
  IDataElementPtr element;
  ASSERT_EQ(S_OK, OxGpUtils::GetDataElement(table, &element));
  CComBSTR name;
  element->get_Name(&name);
  // The element's own name keeps the extension, unlike the result of GetBaseName for the same
  // file.
  EXPECT_EQ(L"roads.shp", Text(name));
  IDataElementPtr none;
  // A plain string value is no data element. The separate variable none shows that the output
  // stays null on this failure.
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::GetDataElement(ValueOf(CLSID_GPStringType, L"x"), &none));
  EXPECT_FALSE(none);
  IDataElementPtr parent;
  ASSERT_EQ(S_OK, OxGpUtils::GetDEParent(element, &parent));
  CComBSTR parentPath;
  parent->get_CatalogPath(&parentPath);
  EXPECT_EQ(Path("shapes"), Text(parentPath));
  // A new element has no catalog path from which a parent could be found. That gives E_FAIL, while
  // a missing element gives E_POINTER.
  CComPtr<IDataElement> pathless = Make<IDataElement>(CLSID_DETable);
  EXPECT_EQ(E_FAIL, OxGpUtils::GetDEParent(pathless, &parent));
  EXPECT_EQ(E_POINTER, OxGpUtils::GetDEParent(nullptr, &parent));
  IDEFeatureClassPtr featureClass;
  EXPECT_EQ(S_OK,
            OxGpUtils::GetDEFeatureClass(ValueOf(CLSID_DEFeatureClassType, Path("data.gpkg/roads")), &featureClass));
  EXPECT_TRUE(featureClass);
}

// The search goes up from the feature class and reports both levels: data.gdb/network/roads has
// the dataset data.gdb/network and the workspace data.gdb. The dataset argument may be left out,
// as in the call for the folder.
TEST_F(DataTest, WorkspaceElementOfAFeatureClassInAFeatureDataset) {
  CComPtr<IGPValue> value = ValueOf(CLSID_DEFeatureClassType, Path("data.gdb/network/roads"));
  IDEWorkspacePtr workspace;
  IDEFeatureDatasetPtr dataset;
  ASSERT_EQ(S_OK, OxGpUtils::GetDEWorkspace(value, &workspace, &dataset));
  ASSERT_TRUE(workspace);
  ASSERT_TRUE(dataset);
  CComBSTR path;
  IDataElementPtr(workspace)->get_CatalogPath(&path);
  EXPECT_EQ(Path("data.gdb"), Text(path));
  // Taking the address of a CComBSTR does not free what it holds, so without Empty the first path
  // would leak.
  path.Empty();
  IDataElementPtr(dataset)->get_CatalogPath(&path);
  EXPECT_EQ(Path("data.gdb/network"), Text(path));

  CComPtr<IGPValue> folder = ValueOf(CLSID_DEWorkspaceType, Path("shapes"));
  IDEWorkspacePtr itself;
  ASSERT_EQ(S_OK, OxGpUtils::GetDEWorkspace(folder, &itself));
  // A value that already is a workspace is handed back as the same object, not as a copy, so the
  // two interface pointers must be equal.
  EXPECT_TRUE(itself == CComQIPtr<IDEWorkspace>(folder).p);
  EXPECT_EQ(E_POINTER, OxGpUtils::GetDEWorkspace(nullptr, &itself));
}

// CLSID_ShapefileWorkspaceFactory is passed for all three formats, so that argument does not limit
// the call to shapefiles.
TEST_F(DataTest, OpenWorkspaceOfShapefilesGeoPackagesAndFileGeodatabases) {
  struct Case {
    const CLSID* type;
    std::string path;
    std::wstring workspacePath;
    bool dataset;
  } cases[] = {
      {&CLSID_DEFeatureClassType, "shapes/roads.shp", Path("shapes"), false},
      {&CLSID_DEFeatureClassType, "data.gpkg/roads", Path("data.gpkg"), false},
      {&CLSID_DEFeatureClassType, "data.gdb/network/roads", Path("data.gdb"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CComPtr<IGPValue> value = ValueOf(*c.type, Path(c.path));
    IWorkspacePtr workspace;
    IFeatureDatasetPtr dataset;
    ASSERT_EQ(S_OK, OxGpUtils::OpenWorkspace(value, CLSID_ShapefileWorkspaceFactory, &workspace, &dataset));
    ASSERT_TRUE(workspace);
    CComBSTR path;
    workspace->get_PathName(&path);
    EXPECT_EQ(c.workspacePath, Text(path));
    // The dataset is set only for the geodatabase path, which has a level between the workspace
    // and the feature class. For the other two it must stay null although the call succeeds.
    EXPECT_EQ(c.dataset, bool(dataset));
    if (dataset) {
      CComBSTR name;
      dataset->get_Name(&name);
      EXPECT_EQ(L"network", Text(name));
    }
  }
}

// The factory may be given as a class identifier in braces or as a ProgID. A class that exists but
// is no workspace factory is refused with E_INVALIDARG and an explanation, and a local database
// without a factory gives E_FAIL.
TEST_F(DataTest, OpenWorkspaceCreatesOnlyWorkspaceFactories) {
  struct Case {
    const wchar_t* factory;
    veskWorkspaceType type;
    HRESULT hr;
  } cases[] = {
      {L"{18596E4C-8FA0-4BB2-8BB6-AE5ED12D6764}", veskFileSystemWorkspace, S_OK},  // in braces: no ProgID lookup
      {L"veskDataSourcesFile.ShapefileWorkspaceFactory", veskFileSystemWorkspace, S_OK},
      {L"{BFB5322C-35F2-4266-97FE-3907C02AEA86}", veskFileSystemWorkspace, E_INVALIDARG},  // an Array
      {L"", veskLocalDatabaseWorkspace, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.factory));
    // The element is filled by hand instead of being read from data, so that its factory text can
    // be one that real data would not carry.
    CComPtr<IDEWorkspace> element = Make<IDEWorkspace>(CLSID_DEWorkspace);
    element->put_WorkspaceFactoryProgID(CComBSTR(c.factory));
    element->put_WorkspaceType(c.type);
    CComQIPtr<IDataElement>(element)->put_CatalogPath(CComBSTR(Path("shapes").c_str()));
    // Error information belongs to the thread and outlasts the call that set it. Clearing it first
    // ensures that the description read below comes from this OpenWorkspace.
    SetErrorInfo(0, nullptr);
    IWorkspacePtr workspace;
    EXPECT_EQ(c.hr, OxGpUtils::OpenWorkspace(element, nullptr, CLSID_ShapefileWorkspaceFactory, &workspace));
    EXPECT_EQ(c.hr == S_OK, bool(workspace));
    if (c.hr == E_INVALIDARG) {
      CComPtr<IErrorInfo> info;
      ASSERT_EQ(S_OK, GetErrorInfo(0, &info));
      CComBSTR why;
      info->GetDescription(&why);
      EXPECT_NE(std::wstring::npos, Text(why).find(L"is not a workspace factory")) << Narrow(Text(why));
    }
  }
  IWorkspacePtr workspace;
  EXPECT_EQ(E_POINTER, OxGpUtils::OpenWorkspace(static_cast<IDEWorkspace*>(nullptr), nullptr,
                                                CLSID_ShapefileWorkspaceFactory, &workspace));
  EXPECT_EQ(E_POINTER,
            OxGpUtils::OpenWorkspace(static_cast<IGPValue*>(nullptr), CLSID_ShapefileWorkspaceFactory, &workspace));
}

TEST_F(DataTest, OpenDatasetAndSpatialReferenceOfElements) {
  IDatasetPtr dataset;
  // A table value can also name a feature class inside a GeoPackage, and the opened dataset
  // carries the name without the container's path.
  ASSERT_EQ(S_OK, OxGpUtils::OpenDataset(ValueOf(CLSID_DETableType, Path("data.gpkg/roads")), &dataset));
  ASSERT_TRUE(dataset);
  CComBSTR name;
  dataset->get_Name(&name);
  EXPECT_EQ(L"roads", Text(name));
  EXPECT_EQ(E_POINTER, OxGpUtils::OpenDataset(nullptr, &dataset));

  CComPtr<IGPValue> value = ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp"));
  ISpatialReferencePtr reference;
  ASSERT_EQ(S_OK, OxGpUtils::GetDESpatialReference(value, &reference));
  LONG code = 0;
  reference->get_FactoryCode(&code);
  // 4326 is the code of WGS 84, which the source GeoJSON implies and ogr2ogr wrote beside the
  // shapefile.
  EXPECT_EQ(4326, code);
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::GetDESpatialReference(ValueOf(CLSID_GPStringType, L"x"), &reference));
  IDEBrowseOptionsPtr options;
  ASSERT_EQ(S_OK, OxGpUtils::CreateDEBrowseOptions(veskDEExpandChildren, VARIANT_TRUE, VARIANT_FALSE, &options));
  veskDEExpandType expand = veskDEExpandNone;
  options->get_ExpandType(&expand);
  EXPECT_EQ(veskDEExpandChildren, expand);
}

// ---------------------------------------------------------------------------
// Fields.

TEST_F(DataTest, FieldsNamedByParameterValues) {
  CComPtr<IGPValue> table = ValueOf(CLSID_DETableType, Path("shapes/roads.shp"));
  IFieldPtr field;
  ASSERT_EQ(S_OK, OxGpUtils::GetField(table, ValueOf(CLSID_FieldType, L"LANES"), &field));
  ASSERT_TRUE(field);
  // LANES is a number in the source. Which number type the shapefile gives it is left open, so the
  // test only rules out text.
  EXPECT_NE(veskFieldTypeString, OxGpUtils::GetFieldType(field));
  // Without a field the answer is -1, which a caller has to tell apart from a real field type.
  EXPECT_EQ(veskFieldType(-1), OxGpUtils::GetFieldType(nullptr));
  // field still holds LANES from the call above. After the failure it must be empty, so that a
  // caller cannot go on with the earlier field.
  EXPECT_EQ(E_FAIL, OxGpUtils::GetField(table, ValueOf(CLSID_FieldType, L""), &field));
  EXPECT_FALSE(field);
}

// Copies the input fields one by one into an empty collection while the map records each pair,
// then changes the output and brings the map up to date again. Copying and both updates work on
// the same map object.
TEST_F(DataTest, CopyFieldKeepsAMapOfInputToOutput) {
  CComPtr<IGPValue> value = ValueOf(CLSID_DETableType, Path("data.gpkg/roads"));
  CComQIPtr<IDETable> table(value);
  ASSERT_TRUE(table);
  IDEBrowseOptionsPtr options;
  OxGpUtils::CreateDEBrowseOptions(veskDEExpandNone, VARIANT_TRUE, VARIANT_FALSE, &options);
  // The element's properties are loaded from the data before get_Fields reads them.
  OxGpUtils::GetUtility()->RetrieveProperties(CComQIPtr<IDataElement>(value), options);
  IFieldsPtr input;
  table->get_Fields(&input);
  ASSERT_TRUE(input);
  CComPtr<IFields> output = Make<IFields>(CLSID_Fields);
  OxGpUtils::OneToOneFieldMap map;
  LONG count = 0;
  input->get_FieldCount(&count);
  int copied = 0, refused = 0;
  for (LONG i = 0; i < count; ++i) {
    IFieldPtr field;
    input->get_Field(i, &field);
    const HRESULT hr = OxGpUtils::CopyField(field, output, table, &map);
    // CopyField refuses the geometry field, and CreateShapeField exists for that kind. A refused
    // field adds neither an output field nor a mapping, which is why both counts must equal
    // copied.
    if (OxGpUtils::GetFieldType(field) == veskFieldTypeGeometry) {
      EXPECT_EQ(E_INVALIDARG, hr);
      ++refused;
    } else {
      EXPECT_EQ(S_OK, hr);
      ++copied;
    }
  }
  EXPECT_EQ(1, refused);
  LONG outCount = 0;
  output->get_FieldCount(&outCount);
  EXPECT_EQ(copied, outCount);
  ASSERT_EQ(size_t(copied), map.Mappings().size());
  // The object identifier became a long integer, nullable, editable and not required.
  IFieldPtr first;
  output->get_Field(0, &first);
  EXPECT_EQ(veskFieldTypeInteger, OxGpUtils::GetFieldType(first));
  // Each variable starts with the opposite of what is expected, so a getter that wrote nothing
  // would fail the test.
  VARIANT_BOOL nullable = 0, editable = 0, required = -1;
  first->get_IsNullable(&nullable);
  first->get_Editable(&editable);
  first->get_Required(&required);
  EXPECT_EQ(VARIANT_TRUE, nullable);
  EXPECT_EQ(VARIANT_TRUE, editable);
  EXPECT_EQ(VARIANT_FALSE, required);
  // Fields are appended in order, so mapping i points at output field i. The input index can run
  // ahead of it because the geometry field was skipped, so it is only checked for being found.
  for (size_t i = 0; i < map.Mappings().size(); ++i) {
    const auto& m = map.Mappings()[i];
    EXPECT_EQ(LONG(i), m.outputFieldIndex);
    EXPECT_EQ(Text(m.inputFieldName), Text(m.outputFieldName));
    EXPECT_GE(m.inputFieldIndex, 0);
  }
  // A field checker's renaming is taken by index; indices are found again by name.
  IFieldPtr renamed;
  output->get_Field(1, &renamed);
  // This renames the field inside the output collection and leaves the map with the old name until
  // UpdateOutputNames. That call must come before UpdateOutputIndices, which searches by name and
  // would not find RENAMED under its former one.
  CComQIPtr<IFieldEdit>(renamed)->put_Name(CComBSTR(L"RENAMED"));
  map.UpdateOutputNames(output);
  EXPECT_EQ(L"RENAMED", Text(map.Mappings()[1].outputFieldName));
  // With the first field gone, RENAMED moves from index 1 to 0. The mapping of the deleted field
  // stays in the map with -1, so users of the map have to check for that.
  CComQIPtr<IFieldsEdit>(output)->DeleteField(first);
  map.UpdateOutputIndices(output);
  EXPECT_EQ(0, map.Mappings()[1].outputFieldIndex);
  EXPECT_EQ(-1, map.Mappings()[0].outputFieldIndex);
  StartLog();
  map.DumpToLogger();
  // Position 0 means that the log begins with the heading and an indented first entry.
  EXPECT_EQ(0u, Log().find("field map\n  ")) << Log();
}

TEST_F(DataTest, FieldMapWithoutAnOutputFieldRecordsTheLast) {
  CComPtr<IFields> output = Make<IFields>(CLSID_Fields);
  ASSERT_EQ(S_OK, OxGpUtils::CreateStringField(output, CComBSTR(L"A"), 10));
  ASSERT_EQ(S_OK, OxGpUtils::CreateField(output, CComBSTR(L"B"), veskFieldTypeDouble));
  // The empty name is reported as success although no field is made, so S_OK alone does not prove
  // that one was added.
  ASSERT_EQ(S_OK, OxGpUtils::CreateField(output, CComBSTR(L""), veskFieldTypeDouble));
  LONG count = 0;
  output->get_FieldCount(&count);
  EXPECT_EQ(2, count) << "an empty name adds nothing";
  OxGpUtils::OneToOneFieldMap map;
  // With only the output collection given, the map takes its last field, here B at index 1, as the
  // one just added, and the input index stays -1. The next call has no collection either and
  // records nothing.
  map.Add(nullptr, nullptr, output, nullptr);
  map.Add(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(1u, map.Mappings().size());
  EXPECT_EQ(1, map.Mappings()[0].outputFieldIndex);
  EXPECT_EQ(L"B", Text(map.Mappings()[0].outputFieldName));
  EXPECT_EQ(-1, map.Mappings()[0].inputFieldIndex);
  IFieldPtr a;
  output->get_Field(0, &a);
  LONG length = 0;
  a->get_Length(&length);
  EXPECT_EQ(10, length);
  EXPECT_EQ(E_POINTER, OxGpUtils::CreateShapeField(output, CComBSTR(L"SHAPE"), nullptr));
  CComPtr<IGeometryDef> def = Make<IGeometryDef>(CLSID_GeometryDef);
  EXPECT_EQ(S_OK, OxGpUtils::CreateShapeField(output, CComBSTR(L"SHAPE"), def));
  IFieldPtr shape;
  // SHAPE follows A and B, hence index 2.
  output->get_Field(2, &shape);
  EXPECT_EQ(veskFieldTypeGeometry, OxGpUtils::GetFieldType(shape));
}

// First clones the definition of the shapefile, then fills new definitions from environment
// settings and the same element.
TEST_F(DataTest, GeometryDefinitionsFromElementsAndTheEnvironment) {
  CComPtr<IGPValue> value = ValueOf(CLSID_DEFeatureClassType, Path("shapes/roads.shp"));
  CComQIPtr<IDEFeatureClass> element(value);
  IDEBrowseOptionsPtr options;
  OxGpUtils::CreateDEBrowseOptions(veskDEExpandNone, VARIANT_TRUE, VARIANT_FALSE, &options);
  OxGpUtils::GetUtility()->RetrieveProperties(CComQIPtr<IDataElement>(value), options);
  IGeometryDefPtr def;
  ASSERT_EQ(S_OK, OxGpUtils::CloneGeometryDef(element, &def));
  veskGeometryType type = veskGeometryNull;
  def->get_GeometryType(&type);
  // The source geometries are line strings, which the shapefile stores as polylines.
  EXPECT_EQ(veskGeometryPolyline, type);

  // The grid count reaches to the last size above zero: 0, 5, 0 gives two grids, with the leading
  // 0 kept, and 10, 0, 0 gives one. "Same As Input" turns M off here because the roads have no M
  // values.
  struct Case {
    const wchar_t* grids[3];
    LONG count;
    double sizes[3];
    const wchar_t* m;
    VARIANT_BOOL hasM;
  } cases[] = {
      {{L"0", L"5", L"0"}, 2, {0, 5, 0}, L"Enabled", VARIANT_TRUE},
      {{L"10", L"0", L"0"}, 1, {10, 0, 0}, L"Disabled", VARIANT_FALSE},
      {{L"1", L"2", L"3"}, 3, {1, 2, 3}, L"Same As Input", VARIANT_FALSE},
      {{L"-4", L"0", L"0"}, 0, {0, 0, 0}, L"Enabled", VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
    // The text goes through the setting's own data type, as a value typed by a user would. An
    // ASSERT in this lambda leaves only the lambda, and the test goes on with the setting
    // unchanged.
    auto set = [&](const wchar_t* name, const wchar_t* text) {
      CComPtr<IGPEnvironment> setting;
      ASSERT_EQ(S_OK, env->FindEnvironment(CComBSTR(name), &setting));
      CComPtr<IGPDataType> dataType;
      setting->get_DataType(&dataType);
      CComPtr<IGPValue> v;
      dataType->CreateValue(CComBSTR(text), &v);
      ASSERT_TRUE(v) << Narrow(text);
      setting->putref_Value(v);
    };
    set(L"spatialGrid1", c.grids[0]);
    set(L"spatialGrid2", c.grids[1]);
    set(L"spatialGrid3", c.grids[2]);
    set(L"outputMFlag", c.m);
    // A new target for each case keeps grids from the case before out of the result.
    CComPtr<IGeometryDef> target = Make<IGeometryDef>(CLSID_GeometryDef);
    ASSERT_EQ(S_OK, OxGpUtils::GetGPEnvGeometryDef(env, element, target));
    LONG count = -1;
    target->get_GridCount(&count);
    VARIANT_BOOL hasM = 0;
    target->get_HasM(&hasM);
    EXPECT_EQ(c.hasM, hasM) << Narrow(c.m);
    // For the row with -4 only the M flag is checked; its grid count is not pinned.
    if (c.count == 0) continue;
    EXPECT_EQ(c.count, count);
    for (LONG i = 0; i < c.count; ++i) {
      double size = -1;
      target->get_GridSize(i, &size);
      EXPECT_EQ(c.sizes[i], size) << i;
    }
  }
  EXPECT_EQ(E_POINTER, OxGpUtils::GetGPEnvGeometryDef(nullptr, nullptr, nullptr));
}

// The variant's type decides the form. Text goes in single quotes with each inner quote doubled,
// so a''b becomes 'a''''b'. Numbers stand bare, dates stand between # signs, and a null gives an
// empty literal, which a caller has to handle when it builds a clause.
TEST_F(DataTest, SqlLiteralsQuoteByTheOriginalType) {
  DATE date = 0;
  // The third member of SYSTEMTIME is the day of the week, which the conversion ignores, so 3, 0,
  // 5 means month 3, day 5.
  SYSTEMTIME st{2024, 3, 0, 5, 0, 0, 0, 0};
  SystemTimeToVariantTime(&st, &date);
  CComVariant dateValue;
  // DATE is a double, so building the variant from it directly would give VT_R8 and a plain
  // number. The type has to be set by hand.
  dateValue.vt = VT_DATE;
  dateValue.date = date;
  CComVariant nullValue;
  nullValue.vt = VT_NULL;
  struct Case {
    CComVariant value;
    std::wstring literal;
  } cases[] = {
      {CComVariant(L"O'Hara"), L"'O''Hara'"},
      {CComVariant(L""), L"''"},
      {CComVariant(L"a''b"), L"'a''''b'"},
      {CComVariant(3), L"3"},
      {CComVariant(2.5), L"2.5"},
      {nullValue, L""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.literal, OxGpUtils::MakeSQLTextLiteral(c.value).str());
  const std::wstring literal = OxGpUtils::MakeSQLTextLiteral(dateValue).str();
  ASSERT_GE(literal.size(), 2u);
  EXPECT_EQ(L'#', literal.front());
  EXPECT_EQ(L'#', literal.back());
  // Only the year is looked for, because the order and separators of the rest may depend on the
  // locale.
  EXPECT_NE(std::wstring::npos, literal.find(L"2024")) << Narrow(literal);
}

// ---------------------------------------------------------------------------
// Schema locks.

TEST_F(DataTest, ExclusiveSchemaLockAndWhoHoldsIt) {
  IWorkspaceFactoryPtr factory(CLSID_AccessWorkspaceFactory);
  IWorkspacePtr workspace;
  ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR(Path("data.gpkg").c_str()), nullptr, &workspace));
  IFeatureWorkspacePtr features(workspace);
  ITablePtr first, second;
  ASSERT_EQ(S_OK, features->OpenTable(CComBSTR(L"roads"), &first));
  ASSERT_EQ(S_OK, features->OpenTable(CComBSTR(L"roads"), &second));
  // Another object uses the table: the exclusive lock is refused, naming the dataset.
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  // The test accepts any failure code, since the message below carries what the user needs.
  EXPECT_TRUE(FAILED(OxGpUtils::GetSchemaLock(first, messages)));
  LONG n = 0;
  messages->get_Count(&n);
  ASSERT_EQ(1, n);
  CComPtr<IGPMessage> m;
  messages->GetMessage(0, &m);
  CComBSTR text;
  m->get_Description(&text);
  EXPECT_EQ(L"roads is in use; its schema cannot be changed.", Text(text));
  // Releasing the second object ends its use of the table, and only then can the first one get the
  // exclusive lock.
  second = nullptr;
  EXPECT_EQ(S_OK, OxGpUtils::GetSchemaLock(first, messages)) << "alone, the lock is granted";
  messages->get_Count(&n);
  EXPECT_EQ(1, n) << "nothing posted";
  // GetSchemaLock leaves the exclusive lock with the caller, who has to turn it back into a shared
  // one so that others can use the table.
  ISchemaLockPtr(first)->ChangeSchemaLock(veskSharedSchemaLock);

  CComPtr<IGPMessages> none = Make<IGPMessages>(CLSID_GPMessages);
  // Without a table there is no dataset to name, so a general message is posted along with E_FAIL.
  EXPECT_EQ(E_FAIL, OxGpUtils::GetSchemaLock(nullptr, none));
  // The pointer and the text still hold results from above and must be emptied before their
  // addresses are passed again.
  m.Release();
  none->GetMessage(0, &m);
  text.Empty();
  m->get_Description(&text);
  EXPECT_EQ(L"The data cannot be locked for changing its schema.", Text(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Selections of layers and stand-alone tables shown in the utility's map.

namespace {

// Each test starts with the map holding the one layer Roads, and adds stand-alone tables,
// definitions and selections to it. The map belongs to the utility and not to the test, so
// TearDown has to empty it, or a leftover Owners would be found first by the next test.
class MapSelectionTest : public DataTest {
 protected:
  static void SetUpTestSuite() {
    DataTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskCarto"));
    // An attribute table without geometry: fid 1..4, SHARE 10..40.
    std::ofstream(s_dir + "/owners.csv") << "NAME,SHARE\nada,10\nbo,20\ncy,30\ndi,40\n";
    // Without type detection the CSV columns would be text, and clauses such as SHARE <= 30 would
    // not compare numbers.
    const ox::test::ProgramResult run = ox::test::RunProgram({"ogr2ogr", "-q", "-oo", "AUTODETECT_TYPE=YES", "-nln",
                                                              "owners", s_dir + "/tables.gpkg", s_dir + "/owners.csv"});
    ASSERT_EQ(0, run.status) << run.err;
  }

  void SetUp() override {
    ASSERT_EQ(S_OK, OxGpUtils::GetUtility()->GetMap(&m_map));
    // The assignment asks the same map for its table collection interface, so m_tables and m_map
    // are two views of one object.
    m_tables = m_map;
    ASSERT_TRUE(m_tables);
    ASSERT_EQ(S_OK, OxGpUtils::GetUtility()->DecodeLayer(ValueOf(CLSID_GPFeatureLayerType, Path("data.gpkg/roads")),
                                                         &m_roads));
    // The data is called roads. The layer gets the name Roads, so that finding it depends on the
    // map and not on the name of the source.
    m_roads->put_Name(CComBSTR(L"Roads"));
    ASSERT_EQ(S_OK, m_map->AddLayer(m_roads));
  }
  void TearDown() override {
    m_map->ClearLayers();
    m_tables->RemoveAllStandaloneTables();
  }

  // A new stand-alone table of the map over the owners table.
  CComPtr<IStandaloneTable> AddOwners(const wchar_t* name) {
    // Each call opens the table again and wraps it in a new view, so two tables of the same name
    // have separate selections. All of them contain rows 1 to 4.
    IWorkspaceFactoryPtr factory(CLSID_AccessWorkspaceFactory);
    IWorkspacePtr workspace;
    EXPECT_EQ(S_OK, factory->OpenFromFile(CComBSTR(Path("tables.gpkg").c_str()), nullptr, &workspace));
    ITablePtr table;
    EXPECT_EQ(S_OK, IFeatureWorkspacePtr(workspace)->OpenTable(CComBSTR(L"owners"), &table));
    CComPtr<IStandaloneTable> view = Make<IStandaloneTable>(CLSID_StandaloneTable);
    EXPECT_EQ(S_OK, view->putref_Table(table));
    view->put_Name(CComBSTR(name));
    // The order of these calls decides which of two tables with one name is found.
    EXPECT_EQ(S_OK, m_tables->AddStandaloneTable(view));
    return view;
  }

  static CComPtr<IQueryFilter> Where(const wchar_t* clause) {
    CComPtr<IQueryFilter> filter = Make<IQueryFilter>(CLSID_QueryFilter);
    filter->put_WhereClause(CComBSTR(clause));
    return filter;
  }

  // Works for layers and stand-alone tables alike, since both offer ITableDefinition. An empty
  // expression removes the definition.
  static void Define(IUnknown* view, const wchar_t* expression) {
    ASSERT_EQ(S_OK, ITableDefinitionPtr(view)->put_DefinitionExpression(CComBSTR(expression)));
  }

  // The answer for the value's text: its result and the object identifiers of the set.
  static std::pair<HRESULT, std::vector<LONG>> Selected(const wchar_t* text) {
    ISelectionSet2Ptr set;
    const HRESULT hr = OxGpUtils::GetTableViewMapSelection(ValueOf(CLSID_GPTableViewType, text), &set);
    std::vector<LONG> oids;
    IEnumIDsPtr ids;
    // The identifiers are read only if a set came back, so a failed call gives an empty list
    // beside its result. The loop ends at the first answer other than S_OK.
    if (set && SUCCEEDED(set->get_IDs(&ids)))
      for (LONG id = -1; ids->Next(&id) == S_OK;) oids.push_back(id);
    return {hr, oids};
  }

  using Answer = std::pair<HRESULT, std::vector<LONG>>;
  // Equality of the pairs covers the result, the identifiers and their order. Fails therefore also
  // demands that no row came back.
  static Answer Rows(std::vector<LONG> oids) { return {S_OK, std::move(oids)}; }
  static Answer Fails() { return {E_FAIL, {}}; }

  CComPtr<IMap> m_map;
  CComQIPtr<IStandaloneTableCollection> m_tables;
  CComPtr<ILayer> m_roads;
};

TEST_F(MapSelectionTest, LayerAnswersItsFeatureSelectionBeforeItsDefinition) {
  // Nothing selected and no definition: no source holds a row.
  EXPECT_EQ(Fails(), Selected(L"Roads"));
  // The definition selection set when nothing is selected.
  Define(m_roads, L"LANES = 2");
  // LANES = 2 holds for feature 1 alone.
  EXPECT_EQ(Rows({1}), Selected(L"Roads"));
  // The layer's own selection goes first, also where the definition now leaves it out.
  Define(m_roads, L"");
  // Feature 2 is selected while no definition is in force. The definition set afterwards matches
  // only feature 1, yet the answer stays 2, so it comes from the selection.
  ASSERT_EQ(S_OK, IFeatureSelectionPtr(m_roads.p)->SelectFeatures(Where(L"LANES = 4"), veskSelectionResultNew,
                                                                  VARIANT_FALSE));
  Define(m_roads, L"LANES = 2");
  EXPECT_EQ(Rows({2}), Selected(L"Roads"));
  // A name that is neither a layer nor a table of the map nor data.
  EXPECT_EQ(Fails(), Selected(L"Rivers"));
  ISelectionSet2Ptr none;
  // A missing output pointer and a missing value are both E_POINTER, apart from the E_FAIL of a
  // name without rows.
  EXPECT_EQ(E_POINTER, OxGpUtils::GetTableViewMapSelection(ValueOf(CLSID_GPTableViewType, L"Roads"), nullptr));
  EXPECT_EQ(E_POINTER, OxGpUtils::GetTableViewMapSelection(nullptr, &none));
}

// The three sources are asked in turn, and one that holds no row passes the question on to the
// next. E_FAIL is the answer only when none of them has a row.
TEST_F(MapSelectionTest, StandaloneTableAnswersDisplayThenDefinitionThenTableSelection) {
  CComPtr<IStandaloneTable> owners = AddOwners(L"Owners");
  ITableSelectionPtr selection(owners.p);
  EXPECT_EQ(Fails(), Selected(L"Owners")) << "nothing selected, no definition";
  // Selected before the definition changed: the display selection set is the part within it.
  ASSERT_EQ(S_OK, selection->SelectRows(Where(L"SHARE <= 30"), veskSelectionResultNew, VARIANT_FALSE));
  Define(owners, L"SHARE >= 20");
  // SHARE <= 30 selected rows 1, 2 and 3, and SHARE >= 20 keeps rows 2, 3 and 4, so the display
  // set is 2 and 3.
  EXPECT_EQ(Rows({2, 3}), Selected(L"Owners"));
  // Nothing selected: the rows within the definition.
  ASSERT_EQ(S_OK, selection->Clear());
  EXPECT_EQ(Rows({2, 3, 4}), Selected(L"Owners"));
  // Selected rows the definition leaves out, and a definition without rows: the table selection.
  Define(owners, L"");
  ASSERT_EQ(S_OK, selection->SelectRows(Where(L"SHARE = 10"), veskSelectionResultNew, VARIANT_FALSE));
  Define(owners, L"SHARE > 100");
  // No SHARE is above 100, so the display set and the definition set are both empty. The selection
  // made before the definition still holds row 1 and answers last.
  EXPECT_EQ(Rows({1}), Selected(L"Owners"));
  // Names are compared with their case.
  EXPECT_EQ(Fails(), Selected(L"owners"));
}

TEST_F(MapSelectionTest, FirstStandaloneTableOfTheNameAndLayersBeforeTables) {
  CComPtr<IStandaloneTable> first = AddOwners(L"Owners");
  CComPtr<IStandaloneTable> second = AddOwners(L"Owners");
  ASSERT_EQ(S_OK,
            ITableSelectionPtr(second.p)->SelectRows(Where(L"SHARE = 40"), veskSelectionResultNew, VARIANT_FALSE));
  // Row 4 is selected in the second table, but the search by name stops at the first, which has
  // neither a selection nor a definition.
  EXPECT_EQ(Fails(), Selected(L"Owners")) << "the second table of the name is not asked";
  ASSERT_EQ(S_OK, ITableSelectionPtr(first.p)->SelectRows(Where(L"SHARE = 30"), veskSelectionResultNew, VARIANT_FALSE));
  EXPECT_EQ(Rows({3}), Selected(L"Owners"));
  // A layer of the name is found before any table.
  CComPtr<IStandaloneTable> roads = AddOwners(L"Roads");
  ASSERT_EQ(S_OK, ITableSelectionPtr(roads.p)->SelectRows(Where(L"SHARE = 10"), veskSelectionResultNew, VARIANT_FALSE));
  // The layer has no selection and no definition, and the search does not go on to the table of
  // the same name, although row 1 is selected there.
  EXPECT_EQ(Fails(), Selected(L"Roads"));
}

}  // namespace
