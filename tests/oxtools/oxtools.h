// Shared fixture of the catalog, link and coordinate tools' tests: the
// servers registered (the tools library and the core library among them),
// a folder of data written by GDAL, values of parameters, and the readers
// (ogrinfo, oxgp) that check what the tools wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gpoxtest.h"

namespace oxtools {

using gpoxtest::Narrow;

// Registers the core library and the product beside the tools' servers.
void SetUpProcess();

// One CSV record split at its commas, quotes taken off.
std::vector<std::string> Cells(const std::string& line);

// A tracker that says stop once asked more than `allowed` times, and keeps
// the cancel switches it was given.
class ATL_NO_VTABLE StopAfter : public CComObjectRootEx<CComSingleThreadModel>, public ITrackCancel {
 public:
  BEGIN_COM_MAP(StopAfter)
  COM_INTERFACE_ENTRY(ITrackCancel)
  END_COM_MAP()
  STDMETHOD(Cancel)() override { return S_OK; }
  STDMETHOD(Reset)() override { return S_OK; }
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override {
    if (onAsk) onAsk();
    *keepGoing = ++asked <= allowed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHOD(get_CheckTime)(LONG* v) override {
    *v = 0;
    return S_OK;
  }
  STDMETHOD(put_CheckTime)(LONG) override { return S_OK; }
  STDMETHOD(get_Progressor)(IProgressor** p) override {
    *p = nullptr;
    return S_OK;
  }
  STDMETHOD(putref_Progressor)(IProgressor*) override { return S_OK; }
  STDMETHOD(put_CancelOnClick)(VARIANT_BOOL v) override {
    onClick = v;
    return S_OK;
  }
  STDMETHOD(put_CancelOnKeyPress)(VARIANT_BOOL v) override {
    onKeyPress = v;
    return S_OK;
  }
  static CComPtr<ITrackCancel> Make(int allowedAnswers, StopAfter** self = nullptr) {
    CComObject<StopAfter>* p = nullptr;
    CComObject<StopAfter>::CreateInstance(&p);
    CComPtr<ITrackCancel> hold(p);
    p->allowed = allowedAnswers;
    if (self) *self = p;
    return hold;
  }
  int asked = 0, allowed = 0;
  VARIANT_BOOL onClick = 2, onKeyPress = 2;
  std::function<void()> onAsk;  // each time it is asked, before it answers
};

// Runs a program of the build's bin folder (or a tool on PATH) and returns its output.
ox::test::ProgramResult Run(const std::vector<std::string>& argv);
// ogrinfo's output (-ro; -q unless a summary is asked; -al unless other switches lead); empty when it fails.
std::string Ogrinfo(const std::vector<std::string>& args);
// The process-wide record of row-loop calls, emptied when asked.
std::wstring RowLoopCalls(bool clear = true);

// A folder with shapes/roads.shp (2 lines, NAME, LANES), plain.dbf (no
// geometry), data.gpkg with roads, data.gdb with roads in feature dataset
// network, shapes/points.shp (4 points: ID 1-4 and CODE) and shapes/links.dbf
// (FROM_ID, TO_ID, LABEL; 5 rows, 3 with both ends among the points).
struct Data {
  static void Create();
  // s_dir alone, empty: for suites whose cases make all their data themselves.
  static void CreateFolder();
  static void Remove();

  static CComPtr<IGPValue> ValueOf(REFCLSID typeClass, const std::wstring& text);
  static std::wstring Path(const std::string& name);
  // One output parameter named "Output" whose value is the text "copy".
  static CComPtr<IArray> OutputParams();
  static std::vector<gpoxtest::Posted> Read(IGPMessages* messages);

  static std::string s_dir;
};

class DataSuite : public gpoxtest::GpoxTest, public Data {
 protected:
  static void SetUpTestSuite() {
    SetUpProcess();
    Create();
  }
  static void TearDownTestSuite() { Remove(); }
};

// The servers registered and an empty folder of the suite's, s_dir.
class FolderSuite : public gpoxtest::GpoxTest, public Data {
 protected:
  static void SetUpTestSuite() {
    SetUpProcess();
    CreateFolder();
  }
  static void TearDownTestSuite() { Remove(); }
};

// A tool of class Tool made in-process, on the data folder (left empty
// without sampleData).
template <class Tool, bool sampleData = true>
class ToolSuite : public gpoxtest::ToolTest<Tool>, public Data {
 protected:
  static void SetUpTestSuite() {
    SetUpProcess();
    if (sampleData)
      Create();
    else
      CreateFolder();
  }
  static void TearDownTestSuite() { Remove(); }
  using Data::Read;
};

}  // namespace oxtools
