// Shared fixture of the engine's tests: CSV tables written in a private
// folder, parameter arrays of plain values, outputs read back with GDAL and
// answers of GeographicLib's programs.
#pragma once

#include <GIUtilities.h>

#include <string>
#include <vector>

#include "gpoxtest.h"
#include "test_helpers.h"

namespace enginetest {

// The parameter and message helpers of the tools' fixture.
struct ToolAccess : gpoxtest::ToolTest<int> {
  using gpoxtest::ToolTest<int>::Read;
  using gpoxtest::ToolTest<int>::SetText;
  using gpoxtest::ToolTest<int>::Param;
};

class EngineTest : public gpoxtest::GpoxTest {
 protected:
  static void SetUpTestSuite();
  void SetUp() override { m_env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager); }
  static std::vector<gpoxtest::Posted> Read(IGPMessages* messages) { return ToolAccess::Read(messages); }

  // Writes name.csv with the lines given (the first names the columns); its path.
  std::string WriteCsv(const std::string& name, const std::vector<std::string>& lines);
  CComPtr<ITable> OpenTable(const std::string& path);
  // A new GeoPackage in the folder; its path.
  std::string NewGeoPackage(const std::string& name);

  static CComPtr<IGPValue> Str(const std::wstring& text);
  // An output feature class value for a catalog path.
  static CComPtr<IGPValue> Output(const std::string& path);
  static CComPtr<IArray> Values(const std::vector<CComPtr<IGPValue>>& values);
  static CComPtr<IGPValue> FieldList(const std::vector<std::wstring>& names);

  // The rows of every cursor position as the engine sees them.
  static std::vector<CComPtr<IRow>> Rows(ITable* table);

  // Sets an environment setting from its text.
  static void SetEnv(IGPEnvironmentManager* env, const wchar_t* name, const wchar_t* text);
  // oxgp run with the arguments given.
  static ox::test::ProgramResult Oxgp(std::vector<std::string> args);
  // ogr2ogr's copy of a CSV file (columns typed from their values) as the layer of a new dataset, whose
  // writer the output's extension picks; the output's path.
  std::string Ogr2Ogr(const std::string& csv, const std::string& output, const std::string& layer,
                      std::vector<std::string> more = {});

  // GeographicLib's answer for one input line (arguments as for RunProgram).
  static std::string Oracle(const std::vector<std::string>& argv, const std::string& input);

 public:
  // The vertices (x, y) of every geometry in an ogrinfo listing, in feature order.
  using Vertices = std::vector<std::pair<double, double>>;
  static std::vector<Vertices> Shapes(const std::string& info);

 protected:
  // Runs the engine on the table into layer of a new GeoPackage, with the
  // parameters from position 2 on; its result (and the table released).
  HRESULT Build(CComPtr<ITable>& table, const std::string& gpkg, const std::string& layer,
                const std::vector<CComPtr<IGPValue>>& rest, veskGeometryType geometryType, ToolGeometryType kind,
                IGPMessages* messages = nullptr);
  // ogrinfo's full listing of one layer.
  static std::string OgrInfo(const std::string& dataset, const std::string& layer);

  ox::fixtures::TempDir m_dir{"giutil"};
  GIUtilities m_engine;
  CComPtr<IGPEnvironmentManager> m_env;
};

}  // namespace enginetest
