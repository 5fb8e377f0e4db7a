// Shared helpers of the core library's tests.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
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

// Workspace kinds the catalogs are made in.
enum class WsKind { GeoPackage, FileGdb };
const char* KindName(WsKind kind);

// Creates (or opens) a workspace in folder: "cat.gpkg" or "cat.gdb".
CComPtr<IWorkspace> MakeWorkspace(WsKind kind, const std::string& folder, std::string* path = nullptr);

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
// Whether GDAL's ogrinfo can be run; under CI its absence is a failure.
bool OgrInfoAvailable();

}  // namespace oxcore_test
