// Shared fixture of the catalog, link and coordinate tools' tests: the
// servers registered (the tools library and the core library among them),
// a folder of data written by GDAL, values of parameters, and the readers
// (ogrinfo, oxgp) that check what the tools wrote.
#pragma once

#include <string>
#include <vector>

#include "gpoxtest.h"

namespace oxtools {

using gpoxtest::Narrow;

// Registers the core library and the product beside the tools' servers.
void SetUpProcess();

// Runs a program of the build's bin folder (or a tool on PATH) and returns its output.
ox::test::ProgramResult Run(const std::vector<std::string>& argv);
// ogrinfo's output (-ro; -q unless a summary is asked; -al unless other switches lead); empty when it fails.
std::string Ogrinfo(const std::vector<std::string>& args);
// The process-wide record of row-loop calls, emptied when asked.
std::wstring RowLoopCalls(bool clear = true);

class DataSuite : public gpoxtest::GpoxTest {
 protected:
  // A folder with shapes/roads.shp (2 lines, NAME, LANES), plain.dbf (no
  // geometry), data.gpkg with roads, data.gdb with roads in feature dataset
  // network, and points.shp (4 points, ID and CODE) with links.dbf (FROM_ID,
  // TO_ID, LABEL).
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  static CComPtr<IGPValue> ValueOf(REFCLSID typeClass, const std::wstring& text);
  static std::wstring Path(const std::string& name);
  // One output parameter named "Output" whose value is the text "copy".
  static CComPtr<IArray> OutputParams();
  static std::vector<gpoxtest::Posted> Read(IGPMessages* messages);

  static std::string s_dir;
};

}  // namespace oxtools
