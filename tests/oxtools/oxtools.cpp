/*
 * Prepares the process and a temporary data folder for the tool tests, and reads back what tools
 * wrote or posted. Small GeoJSON and CSV files are written by hand and converted by ogr2ogr into
 * shapefiles, a GeoPackage and a file geodatabase. The folder's path is the static s_dir, shared
 * by the functions of Data: set it with CreateFolder or Create before building paths, and call
 * Remove last. Servers must be registered before parameter values are made, since those are
 * created by class identifier.
 */
#include "oxtools.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace oxtools {

namespace {

template <class Q>
CComPtr<Q> New(REFCLSID clsid) {
  CComPtr<Q> p;
  EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
  return p;
}

}  // namespace

// The servers named here are registered once per process, while the base set-up is called on each
// entry. The flag is set before registering, so a failed registration is not tried again by a
// later suite.
void SetUpProcess() {
  gpoxtest::SetUpProcess();
  static bool done = false;
  if (done) return;
  done = true;
  for (const char* server : {"OXCore", "OxvaraProduct"}) ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
}

// argv must hold at least the program's name. A program found in the bin folder is run by its full
// path, which puts it ahead of one with the same name elsewhere.
ox::test::ProgramResult Run(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  const std::string local = ox::test::BinDir() + "/" + args[0];
  if (std::filesystem::exists(local)) args[0] = local;
  return ox::test::RunProgram(args);
}

std::string Ogrinfo(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"ogrinfo", "-ro"};
  // A summary lists the fields, which -q would leave out.
  if (std::find(args.begin(), args.end(), "-so") == args.end()) argv.push_back("-q");
  // A leading switch means the caller picks the layers. So {"-so", path, "copy"} runs as "ogrinfo
  // -ro -so path copy", while {path} becomes "ogrinfo -ro -q -al path".
  if (args.empty() || args[0][0] != '-') argv.push_back("-al");
  argv.insert(argv.end(), args.begin(), args.end());
  ox::test::ProgramResult r = ox::test::RunProgram(argv);
  if (r.status != 0) {
    ADD_FAILURE() << "ogrinfo failed: " << r.err;
    return std::string();
  }
  return r.out;
}

// The text is fetched before Clear, so a clearing call still returns what was recorded. Without
// the record interface the result comes from an unset string.
std::wstring RowLoopCalls(bool clear) {
  IGPRowLoopRecordPtr record(OxGpUtils::GetUtility());
  CComBSTR calls;
  if (record) {
    record->get_Calls(&calls);
    if (clear) record->Clear();
  }
  return gpoxtest::Text(calls);
}

std::string Data::s_dir;

void Data::CreateFolder() {
  // A writable array and not a literal, because mkdtemp replaces the six X in place. s_dir is set
  // after success, so Remove has nothing to do when this fails.
  char dir[] = "/tmp/oxtoolsXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  s_dir = dir;
}

void Data::Create() {
  CreateFolder();
  // The ASSERT in CreateFolder leaves just that function. Going on with an empty s_dir would write
  // to paths such as "/shapes".
  if (::testing::Test::HasFatalFailure()) return;
  std::filesystem::create_directory(s_dir + "/shapes");
  std::ofstream(s_dir + "/roads.geojson")
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"NAME":"O'Hara","LANES":2},"geometry":{"type":"LineString","coordinates":[[10,50],[11,51]]}},)"
      << R"({"type":"Feature","properties":{"NAME":"b","LANES":4},"geometry":{"type":"LineString","coordinates":[[11,51],[12,50]]}}]})";
  std::ofstream(s_dir + "/points.geojson")
      << R"({"type":"FeatureCollection","features":[)"
      << R"({"type":"Feature","properties":{"ID":1,"CODE":"a"},"geometry":{"type":"Point","coordinates":[10,50]}},)"
      << R"({"type":"Feature","properties":{"ID":2,"CODE":"b'x"},"geometry":{"type":"Point","coordinates":[11,51]}},)"
      << R"({"type":"Feature","properties":{"ID":3,"CODE":"c"},"geometry":{"type":"Point","coordinates":[12,50]}},)"
      << R"({"type":"Feature","properties":{"ID":4,"CODE":"d"},"geometry":{"type":"Point","coordinates":[13,52.5]}}]})";
  // Points have the ids 1 to 4, so the rows 1-2, 2-3 and 4-1 join two points, while 3-9 and 9-1
  // each lack one end.
  std::ofstream(s_dir + "/links.csv") << "FROM_ID,TO_ID,LABEL\n1,2,first\n2,3,second\n3,9,missing end\n9,1,missing "
                                         "start\n4,1,fourth\n";
  std::ofstream(s_dir + "/plain.csv") << "A,B\n1,x\n";
  // The streams above are temporaries, closed at the end of their statements, so the files are
  // complete before ogr2ogr reads them. Without AUTODETECT_TYPE GDAL reads CSV columns as text,
  // which would turn the link ids into strings.
  const std::vector<std::vector<std::string>> runs = {
      {"ogr2ogr", "-q", s_dir + "/shapes/roads.shp", s_dir + "/roads.geojson"},
      {"ogr2ogr", "-q", "-nln", "roads", s_dir + "/data.gpkg", s_dir + "/roads.geojson"},
      {"ogr2ogr", "-q", "-f", "OpenFileGDB", "-nln", "roads", "-lco", "FEATURE_DATASET=network", s_dir + "/data.gdb",
       s_dir + "/roads.geojson"},
      {"ogr2ogr", "-q", s_dir + "/plain.dbf", s_dir + "/plain.csv"},
      {"ogr2ogr", "-q", "-a_srs", "EPSG:4326", s_dir + "/shapes/points.shp", s_dir + "/points.geojson"},
      {"ogr2ogr", "-q", "-oo", "AUTODETECT_TYPE=YES", s_dir + "/shapes/links.dbf", s_dir + "/links.csv"},
  };
  for (const auto& argv : runs) {
    const ox::test::ProgramResult run = ox::test::RunProgram(argv);
    ASSERT_EQ(0, run.status) << run.err;
  }
}

void Data::Remove() {
  std::error_code ec;
  // With no folder made, the calls below would work on an empty path.
  if (s_dir.empty()) return;
  // A case that worked from inside the folder must not leave the process in
  // a removed folder: the programs later cases start would inherit it.
  const std::string cwd = std::filesystem::current_path(ec).string();
  // The slash keeps a neighbour apart: with s_dir "/tmp/oxtoolsAb", the folder
  // "/tmp/oxtoolsAb/shapes" is inside and "/tmp/oxtoolsAbc" is not.
  if (!ec && (cwd == s_dir || cwd.rfind(s_dir + "/", 0) == 0)) std::filesystem::current_path("/tmp", ec);
  std::filesystem::remove_all(s_dir, ec);
}

CComPtr<IGPValue> Data::ValueOf(REFCLSID typeClass, const std::wstring& text) {
  CComPtr<IGPDataType> type = New<IGPDataType>(typeClass);
  CComPtr<IGPValue> v;
  type->CreateValue(CComBSTR(text.c_str()), &v);
  return v;
}

// Widens char by char, which is right for ASCII names; a multi-byte character would come out as
// several wrong ones.
std::wstring Data::Path(const std::string& name) {
  const std::string full = s_dir + "/" + name;
  return std::wstring(full.begin(), full.end());
}

CComPtr<IArray> Data::OutputParams() {
  CComPtr<IArray> params = New<IArray>(CLSID_Array);
  CComPtr<IGPParameterEdit> param = New<IGPParameterEdit>(CLSID_GPParameter);
  param->put_Name(CComBSTR(L"output"));
  param->put_DisplayName(CComBSTR(L"Output"));
  param->putref_DataType(New<IGPDataType>(CLSID_GPStringType));
  param->putref_Value(ValueOf(CLSID_GPStringType, L"copy"));
  params->Add(param);
  return params;
}

// Copies the messages into plain values in their order; a null collection gives an empty list.
std::vector<gpoxtest::Posted> Data::Read(IGPMessages* messages) {
  std::vector<gpoxtest::Posted> out;
  LONG n = 0;
  if (messages) messages->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m;
    messages->GetMessage(i, &m);
    gpoxtest::Posted p{veskGPMessageTypeEmpty, 0, L""};
    CComBSTR d;
    m->get_Type(&p.type);
    m->get_ErrorCode(&p.code);
    m->get_Description(&d);
    p.text = gpoxtest::Text(d);
    out.push_back(p);
  }
  return out;
}

// Commas inside quotes belong to the cell, and a doubled quote there stands for one. The record
// a,"b,""c""", gives three cells: a, then b,"c" and an empty one after the last comma. An empty
// line gives one empty cell.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        // Steps over the second quote of the pair, which would otherwise end the quoted part.
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

}  // namespace oxtools
