/*
 * Prepares inputs for the engine, runs it and turns its outputs into values a test can compare.
 * Tables start as CSV files in the fixture's folder and are opened through the geoprocessing
 * utility, then Build assembles the parameter array and calls the engine in this process. Results
 * come back through ogrinfo as text, which Shapes parses into vertices, while other programs
 * supply copies and reference answers. Helpers that return a value record failures with EXPECT and
 * carry on, so a test may receive a null pointer or a path to nothing.
 */
#include "enginetest.h"

#include <fstream>
#include <sstream>

namespace enginetest {

void EngineTest::SetUpTestSuite() {
  gpoxtest::SetUpProcess();
  // The suite setup runs once for each suite built on this fixture, but registration is attempted
  // once per process.
  static bool product = false;
  if (!product) {
    product = true;
    ASSERT_EQ(S_OK, ox::test::RegisterServer("OxvaraProduct"));
  }
}

// Lines go out exactly as given, so a value holding a comma must arrive already quoted. The stream
// closes on return, so the file is complete when the path is used.
std::string EngineTest::WriteCsv(const std::string& name, const std::vector<std::string>& lines) {
  const std::string path = m_dir.path + "/" + name + ".csv";
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << "\n";
  return path;
}

CComPtr<ITable> EngineTest::OpenTable(const std::string& path) {
  CComPtr<ITable> table;
  EXPECT_EQ(S_OK, OxGpUtils::GetUtility()->OpenTableFromString(ox::fixtures::Bstr(path), &table)) << path;
  return table;
}

std::string EngineTest::NewGeoPackage(const std::string& name) {
  CComPtr<IWorkspaceFactory> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(CLSID_AccessWorkspaceFactory));
  CComPtr<IWorkspaceName> created;
  EXPECT_EQ(S_OK, factory->Create(ox::fixtures::Bstr(m_dir.path), ox::fixtures::Bstr(name + ".gpkg"), nullptr, nullptr,
                                  &created));
  return m_dir.path + "/" + name + ".gpkg";
}

CComPtr<IGPValue> EngineTest::Str(const std::wstring& text) {
  CComPtr<IGPString> s;
  EXPECT_EQ(S_OK, s.CoCreateInstance(CLSID_GPString));
  s->put_Value(CComBSTR(text.c_str()));
  return CComQIPtr<IGPValue>(s);
}

// The path names a class still to be made, as when Build passes a layer the engine will create.
CComPtr<IGPValue> EngineTest::Output(const std::string& path) {
  CComPtr<IGPDataType> type;
  EXPECT_EQ(S_OK, type.CoCreateInstance(CLSID_DEFeatureClassType));
  CComPtr<IGPValue> value;
  EXPECT_EQ(S_OK, OxGpUtils::GetUtility()->CreateParameterValue(ox::fixtures::Bstr(path), type,
                                                                veskGPParameterDirectionOutput, &value));
  return value;
}

// The order of the values is the order of the parameters, so an index here is a parameter
// position.
CComPtr<IArray> EngineTest::Values(const std::vector<CComPtr<IGPValue>>& values) {
  CComPtr<IArray> array;
  EXPECT_EQ(S_OK, array.CoCreateInstance(CLSID_Array));
  for (const auto& v : values) array->Add(v);
  return array;
}

CComPtr<IGPValue> EngineTest::FieldList(const std::vector<std::wstring>& names) {
  CComPtr<IGPMultiValue> list;
  EXPECT_EQ(S_OK, list.CoCreateInstance(CLSID_GPMultiValue));
  for (const std::wstring& name : names) list->AddValue(Str(name));
  return CComQIPtr<IGPValue>(list);
}

std::vector<CComPtr<IRow>> EngineTest::Rows(ITable* table) {
  std::vector<CComPtr<IRow>> rows;
  CComPtr<ICursor> cursor;
  // VARIANT_FALSE asks for a non-recycling cursor. A recycling one may reuse one row object, and
  // the rows kept here would then all show the same data.
  EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_FALSE, &cursor));
  for (;;) {
    CComPtr<IRow> row;
    // A failed read ends the loop just as the end of the table does, so a short result can also
    // mean an error.
    if (cursor->NextRow(&row) != S_OK || !row) break;
    rows.push_back(row);
  }
  return rows;
}

void EngineTest::SetEnv(IGPEnvironmentManager* env, const wchar_t* name, const wchar_t* text) {
  CComPtr<IGPEnvironment> setting;
  ASSERT_EQ(S_OK, env->FindEnvironment(CComBSTR(name), &setting));
  CComPtr<IGPValue> value;
  // The text is set on the object get_Value hands out and nothing is put back, so this relies on
  // that object being the setting's own.
  setting->get_Value(&value);
  CComPtr<IGPMessage> why;
  ASSERT_EQ(S_OK, value->SetAsText(CComBSTR(text), &why));
}

ox::test::ProgramResult EngineTest::Oxgp(std::vector<std::string> args) {
  args.insert(args.begin(), ox::test::BinDir() + "/oxgp");
  return ox::test::RunProgram(args);
}

std::string EngineTest::Ogr2Ogr(const std::string& csv, const std::string& output, const std::string& layer,
                                std::vector<std::string> more) {
  const std::string path = m_dir.path + "/" + output;
  // ogr2ogr takes the output before the input. Without AUTODETECT_TYPE the CSV columns would all
  // be text.
  std::vector<std::string> argv{"ogr2ogr", "-oo", "AUTODETECT_TYPE=YES", path, csv, "-nln", layer};
  argv.insert(argv.end(), more.begin(), more.end());
  ox::test::ProgramResult r = ox::test::RunProgram(argv);
  EXPECT_EQ(0, r.status) << r.err;
  return path;
}

std::string EngineTest::Oracle(const std::vector<std::string>& argv, const std::string& input) {
  ox::test::ProgramResult r = ox::test::RunProgram(argv, input + "\n");
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

HRESULT EngineTest::Build(CComPtr<ITable>& table, const std::string& gpkg, const std::string& layer,
                          const std::vector<CComPtr<IGPValue>>& rest, veskGeometryType geometryType,
                          ToolGeometryType kind, IGPMessages* messages) {
  // Positions 0 and 1 are filled here, so rest starts at 2. The text "t" only holds the input's
  // place, as the table itself is passed separately.
  std::vector<CComPtr<IGPValue>> values{Str(L"t"), Output(gpkg + "/" + layer)};
  values.insert(values.end(), rest.begin(), rest.end());
  CComPtr<IArray> params = Values(values);
  // With three values in rest there are five in all, and last is 4. The engine is told of a field
  // list only when the value at that position is a multivalue.
  const long last = long(values.size()) - 1;
  if (CComQIPtr<IGPMultiValue>(values.back())) m_engine.SetFieldList(last, params);
  ISpatialReferencePtr wgs;
  m_engine.GetSpatialReference(nullptr, &wgs);
  CComPtr<IFeatureClass> fc;
  const HRESULT hr = m_engine.GetFeatureClassFromTable(table, CString((gpkg + "/" + layer).c_str()), messages, params,
                                                       wgs, geometryType, kind, m_env, &fc);
  // The table came by reference, so this clears the caller's own pointer, whether the run
  // succeeded or not. A test must open the table again to go on using it.
  table.Release();
  return hr;
}

std::string EngineTest::OgrInfo(const std::string& dataset, const std::string& layer) {
  ox::test::ProgramResult r = ox::test::RunProgram({"ogrinfo", "-ro", "-al", "-geom=ISO_WKT", dataset, layer});
  EXPECT_EQ(0, r.status) << r.err;
  return r.out;
}

// Gives one list per geometry line, with the parts and rings of a shape run together. Numbers are
// taken in pairs, so the shapes must be two-dimensional.
std::vector<EngineTest::Vertices> EngineTest::Shapes(const std::string& info) {
  std::vector<Vertices> shapes;
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(' ');
    // ogrinfo indents geometries by two spaces, but attributes too, so the line's first word has
    // to tell them apart.
    if (start != 2) continue;
    const std::string kind = line.substr(2, line.find(' ', 2) - 2);
    // Searching within the word also accepts the MULTI forms, such as MULTIPOINT.
    if (kind.find("POINT") == std::string::npos && kind.find("LINESTRING") == std::string::npos &&
        kind.find("POLYGON") == std::string::npos)
      continue;
    // For "  LINESTRING (1 2,3 4)" the word has 10 letters, so the body starts at 12. With its
    // punctuation blanked it reads as 1 2 3 4, giving (1,2) and (3,4).
    std::string body = line.substr(2 + kind.size());
    for (char& c : body)
      if (c == '(' || c == ')' || c == ',') c = ' ';
    std::istringstream numbers(body);
    Vertices vertices;
    double x = 0, y = 0;
    while (numbers >> x >> y) vertices.emplace_back(x, y);
    // An EMPTY geometry adds an empty list, so later shapes keep their places.
    shapes.push_back(vertices);
  }
  return shapes;
}

}  // namespace enginetest
