// Shared helpers of the core library's tests.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace oxcore_test {

// Registers the platform servers the catalogs need and the core library.
void RegisterCore();

std::string Narrow(const std::wstring& w);
std::wstring Widen(const std::string& s);
std::wstring Text(BSTR b);

struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// Workspace kinds the catalogs are made in; Remote is the enterprise workspace
// on the process's own PostgreSQL cluster.
enum class WsKind { GeoPackage, FileGdb, Remote };
const char* KindName(WsKind kind);

// Creates (or opens) a workspace in folder: "cat.gpkg" or "cat.gdb"; for
// Remote a database of the cluster kept for that folder. path: what GDAL opens.
CComPtr<IWorkspace> MakeWorkspace(WsKind kind, const std::string& folder, std::string* path = nullptr);
// The remote workspace of folder opened with extra connection properties.
CComPtr<IWorkspace> OpenRemote(const std::string& folder, const std::map<std::string, std::string>& extra,
                               std::string* path = nullptr);
// The name GDAL gives a table of a workspace of the kind (owner-qualified in the remote one).
std::string LayerName(WsKind kind, const std::string& table);
// Whether a test of the kind can run: the remote kind starts the process's
// cluster on first use (stopped at exit); when it cannot, the test fails
// with the reason.
bool KindReady(WsKind kind, std::string* why);

CComPtr<IDataManager> NewDataManager();

// One event as a listener got it; sink says which point delivered it ("v" or "d").
struct Event {
  std::string sink;
  std::wstring text;
  LONG type;
};

// A listener on both points that records every event in one shared list.
class Recorder {
 public:
  explicit Recorder(IUnknown* manager, bool vtable = true, bool dispatch = true, HRESULT answer = S_OK);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  const std::vector<Event>& events() const { return *m_events; }
  // Message types in arrival order, from the vtable sink only.
  std::vector<LONG> Types() const;
  void Clear() { m_events->clear(); }

 private:
  CComPtr<IUnknown> m_manager;
  std::shared_ptr<std::vector<Event>> m_events;
  CComPtr<IUnknown> m_vtable, m_dispatch;
  DWORD m_vtableCookie = 0, m_dispatchCookie = 0;
};

// The text of a string resource of the core library.
std::wstring CoreString(UINT id);

// Runs a program of the build folder; its output and exit status.
struct ProgramRun {
  int status = -1;
  std::string out, err;
};
// watch is called with the child's pid and its output so far, as it arrives.
ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::function<void(pid_t, const ProgramRun&)>& watch = {});

// A layer's schema as ogrinfo reports it.
struct OgrField {
  std::string name, type;
  int width;
};
struct OgrLayer {
  bool found = false;
  std::string fidColumn, geometryColumn, geometry, srs;
  std::vector<OgrField> fields;
};
OgrLayer OgrInfo(const std::string& dataset, const std::string& layer);
// The same for several layers of a dataset, read by one ogrinfo, in the order given.
std::vector<OgrLayer> OgrInfos(const std::string& dataset, const std::vector<std::string>& layers);

// The features of a layer as ogrinfo lists them: every field's text ("(null)"
// for a null) and the bounds of the shape's coordinates.
struct OgrRow {
  std::map<std::string, std::string> values;
  bool hasShape = false;
  double xmin = 1e9, ymin = 1e9, xmax = -1e9, ymax = -1e9;
  std::string Get(const std::string& field) const {
    auto it = values.find(field);
    return it == values.end() ? std::string("<missing>") : it->second;
  }
};
std::vector<OgrRow> OgrRows(const std::string& dataset, const std::string& layer);

// The named fields of every row of a table, joined with '|' ("null" for a
// null), sorted; "(no table NAME)" when the table does not open.
std::vector<std::string> TableRows(IWorkspace* ws, const wchar_t* table, std::vector<const wchar_t*> fields);

// A tracker that answers "go on" to its first `allowed` questions and "stop" after.
class ATL_NO_VTABLE StopAfter : public CComObjectRootEx<CComSingleThreadModel>, public ITrackCancel {
 public:
  BEGIN_COM_MAP(StopAfter)
  COM_INTERFACE_ENTRY(ITrackCancel)
  END_COM_MAP()
  STDMETHOD(Cancel)() override { return S_OK; }
  STDMETHOD(Reset)() override { return S_OK; }
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override {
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
  int asked = 0, allowed = 0;
  // A new tracker and its object, for setting `allowed`.
  static CComPtr<ITrackCancel> Make(int allowed, StopAfter** object = nullptr);
};
// Whether GDAL's ogrinfo and gdalinfo can be run; their absence fails the test.
bool OgrInfoAvailable();

// Minimum and maximum of the first band of each row's stored raster
// statistics, by the value of keyField; rows without statistics are absent.
std::map<std::string, std::pair<double, double>> StoredStatistics(ITable* table, const wchar_t* keyField);

}  // namespace oxcore_test
