/*
 * Sets up what a test needs around a data manager and reads the outcome back. A test registers the
 * servers, makes a workspace in a temporary folder, creates the manager and then attaches a
 * Recorder, whose sinks log events into one shared vector. Stored data is read by two routes:
 * through the COM interfaces of the open workspace, or by running ogrinfo and parsing its text.
 * The second route takes the dataset string that MakeWorkspace hands out beside the workspace. The
 * test folder identifies the storage for each kind, so asking again with the same folder reaches
 * the same data.
 */
#include "helpers.h"

#include "oxtest.h"
#include "pgcluster.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

// The test program is a host with COM objects of its own (the listeners).
CComModule _Module;

namespace oxcore_test {

// ASSERT_EQ needs a void function and leaves only this one: after a failure the remaining servers
// stay unregistered, but the caller runs on.
void RegisterCore() {
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "OXCore"})
    ASSERT_EQ(S_OK, ox::test::RegisterServer(server)) << server;
}

std::string Narrow(const std::wstring& w) {
  // The conversion call treats a length of 0 as an error, so empty text returns early. Otherwise
  // the first call only measures and the second fills the buffer. With an explicit length no
  // terminator is counted: L"é" gives a string of 2 bytes. A failed conversion gives an empty
  // string.
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// The length comes from the BSTR itself, so embedded null characters survive. A null BSTR reads as
// empty text.
std::wstring Text(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. The pattern must be a writable string, because mkdtemp
  // replaces the X characters in place.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oxcore-XXXXXX";
  path = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; what could
  // not be deleted is left behind.
  std::error_code ec;
  fs::remove_all(path, ec);
}

// The names also become suffixes of parameterized tests, so they must stay distinct and purely
// alphanumeric.
const char* KindName(WsKind kind) {
  switch (kind) {
    case WsKind::GeoPackage: return "GeoPackage";
    case WsKind::FileGdb: return "FileGdb";
    default: return "Remote";
  }
}

namespace {

ox::fixtures::PgCluster& Cluster() { return ox::fixtures::SharedCluster(); }

// One database per test folder, copied from the cluster's PostGIS database.
std::string RemoteDatabase(const std::string& folder) {
  static std::map<std::string, std::string> databases;
  // The lookup inserts the empty entry before size() is read, so the first folder gets "cat1", the
  // second "cat2". A non-empty name means the database was already requested, and later calls with
  // that folder reuse it. The reference stays valid because std::map does not move its elements.
  std::string& name = databases[folder];
  if (name.empty()) {
    name = "cat" + std::to_string(databases.size());
    Cluster().Psql("postgres", "CREATE DATABASE " + name + " TEMPLATE gis");
  }
  return name;
}

}  // namespace

bool KindReady(WsKind kind, std::string* why) {
  // File-based kinds return before the cluster is touched, so they do not depend on a working
  // PostgreSQL.
  if (kind != WsKind::Remote) return true;
  const ox::fixtures::PgCluster& c = Cluster();
  if (c.error.empty()) return true;
  if (why) *why = c.error;
  return false;
}

// Remote tables are addressed with their schema: "cells" becomes "tester.cells". The other kinds
// use the bare name.
std::string LayerName(WsKind kind, const std::string& table) {
  return kind == WsKind::Remote ? "tester." + table : table;
}

CComPtr<IWorkspace> OpenRemote(const std::string& folder, const std::map<std::string, std::string>& extra,
                               std::string* path) {
  std::map<std::string, std::string> all = extra;
  const std::string database = RemoteDatabase(folder);
  // Set after copying the extra properties, so a DATABASE passed by the caller is overridden by
  // the folder's own.
  all["DATABASE"] = database;
  CComPtr<IWorkspaceFactory> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(CLSID_PostgresWorkspaceFactory));
  CComPtr<IWorkspace> ws;
  if (factory) {
    EXPECT_EQ(S_OK, factory->Open(Cluster().Props(all), 0, &ws)) << folder;
  }
  if (path) {
    *path = Cluster().Gdal();
    // The cluster's GDAL string must contain "dbname=gis", whose 10 characters are swapped, for
    // example for "dbname=cat1". If the text were absent, replace would throw out_of_range.
    path->replace(path->find("dbname=gis"), 10, "dbname=" + database);
  }
  return ws;
}

CComPtr<IWorkspace> MakeWorkspace(WsKind kind, const std::string& folder, std::string* path) {
  if (kind == WsKind::Remote) return OpenRemote(folder, {}, path);
  const bool gpkg = kind == WsKind::GeoPackage;
  const std::string name = gpkg ? "cat.gpkg" : "cat.gdb";
  CComPtr<IWorkspaceFactory> factory;
  EXPECT_EQ(S_OK, factory.CoCreateInstance(gpkg ? CLSID_AccessWorkspaceFactory : CLSID_FileGDBWorkspaceFactory));
  if (!factory) return nullptr;
  const std::string full = folder + "/" + name;
  // Created only when absent, so a second call for the same folder opens the existing workspace
  // with its tables.
  if (!fs::exists(full)) {
    CComPtr<IWorkspaceName> created;
    EXPECT_EQ(S_OK,
              factory->Create(CComBSTR(Widen(folder).c_str()), CComBSTR(Widen(name).c_str()), nullptr, 0, &created));
  }
  CComPtr<IWorkspace> ws;
  EXPECT_EQ(S_OK, factory->OpenFromFile(CComBSTR(Widen(full).c_str()), 0, &ws));
  if (path) *path = full;
  return ws;
}

CComPtr<IDataManager> NewDataManager() {
  CComPtr<IDataManager> manager;
  EXPECT_EQ(S_OK, manager.CoCreateInstance(CLSID_DataManager));
  return manager;
}

// ---------------------------------------------------------------------------
// Listeners.

namespace {

// Listens through the custom interface and tags its events "v", the tag that Recorder::Types
// selects.
class ATL_NO_VTABLE VtableSink : public CComObjectRootEx<CComSingleThreadModel>, public IDataManagerEvents {
 public:
  BEGIN_COM_MAP(VtableSink)
  COM_INTERFACE_ENTRY(IDataManagerEvents)
  END_COM_MAP()
  STDMETHOD(OnEvent)(BSTR Message, veskGPMessageType eType) override {
    events->push_back({"v", Text(Message), LONG(eType)});
    return answer;
  }
  // Shared with the Recorder, so the vector lives as long as either of them. It must be set before
  // the sink is advised, since OnEvent uses it unchecked.
  std::shared_ptr<std::vector<Event>> events;
  // What OnEvent returns to the event source; a test can pass a failure code here to act as a
  // failing listener.
  HRESULT answer = S_OK;
};

// Listens through IDispatch and tags its events "d". It also answers to the event dispinterface's
// IID, under which Recorder advises it. Names cannot be resolved and no type information is
// offered, so the source has to call Invoke with the known DISPID.
class ATL_NO_VTABLE DispatchSink : public CComObjectRootEx<CComSingleThreadModel>, public IDispatch {
 public:
  BEGIN_COM_MAP(DispatchSink)
  COM_INTERFACE_ENTRY(IDispatch)
  COM_INTERFACE_ENTRY_IID(DIID_IDataManagerEventsDisp, IDispatch)
  END_COM_MAP()
  STDMETHOD(GetTypeInfoCount)(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)
  (DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* ei, UINT*) override {
    // What the point must send: OnEvent, method call, message then type stored last to first.
    EXPECT_EQ(1, id);
    EXPECT_TRUE(InlineIsEqualGUID(riid, IID_NULL));
    EXPECT_EQ(LCID(1024), lcid);
    EXPECT_EQ(WORD(DISPATCH_METHOD), flags);
    EXPECT_NE(result, nullptr);
    EXPECT_EQ(ei, nullptr);
    // Checked before rgvarg is read, as the lines below index both arguments. They arrive
    // reversed: rgvarg[0] is the type, rgvarg[1] the message.
    if (!params || params->cArgs != 2 || params->cNamedArgs != 0) {
      ADD_FAILURE() << "OnEvent takes two positional arguments";
      return DISP_E_BADPARAMCOUNT;
    }
    EXPECT_EQ(VT_I4, params->rgvarg[0].vt);
    EXPECT_EQ(VT_BSTR, params->rgvarg[1].vt);
    events->push_back({"d", Text(params->rgvarg[1].bstrVal), params->rgvarg[0].lVal});
    return answer;
  }
  std::shared_ptr<std::vector<Event>> events;
  HRESULT answer = S_OK;
};

}  // namespace

// Either or both sinks can be attached. With both, their events land in one vector in order of
// arrival, told apart by the tag.
Recorder::Recorder(IUnknown* manager, bool vtable, bool dispatch, HRESULT answer)
    : m_manager(manager), m_events(std::make_shared<std::vector<Event>>()) {
  if (vtable) {
    CComObject<VtableSink>* sink = nullptr;
    CComObject<VtableSink>::CreateInstance(&sink);
    // Events and answer are filled in before AtlAdvise, because the source may call the sink from
    // then on.
    sink->events = m_events;
    sink->answer = answer;
    m_vtable = static_cast<IDataManagerEvents*>(sink);
    EXPECT_EQ(S_OK, AtlAdvise(manager, m_vtable, IID_IDataManagerEvents, &m_vtableCookie));
  }
  if (dispatch) {
    CComObject<DispatchSink>* sink = nullptr;
    CComObject<DispatchSink>::CreateInstance(&sink);
    sink->events = m_events;
    sink->answer = answer;
    m_dispatch = static_cast<IDispatch*>(sink);
    EXPECT_EQ(S_OK, AtlAdvise(manager, m_dispatch, DIID_IDataManagerEventsDisp, &m_dispatchCookie));
  }
}

Recorder::~Recorder() {
  // A zero cookie means that sink was not connected. Unadvising ends the manager's hold on the
  // sink, so a manager that outlives the Recorder stops reporting to it.
  if (m_vtableCookie) AtlUnadvise(m_manager, IID_IDataManagerEvents, m_vtableCookie);
  if (m_dispatchCookie) AtlUnadvise(m_manager, DIID_IDataManagerEventsDisp, m_dispatchCookie);
}

// Counts the "v" events only, so an event heard by both sinks appears once. A Recorder without the
// vtable sink gives an empty list.
std::vector<LONG> Recorder::Types() const {
  std::vector<LONG> out;
  for (const Event& e : *m_events)
    if (e.sink == "v") out.push_back(e.type);
  return out;
}

std::wstring CoreString(UINT id) {
  // Finds the module only if it is already loaded in this process, so the core must have been
  // registered or used before. A missing string gives an empty result.
  HMODULE core = GetModuleHandleW(L"OXCore.so");
  EXPECT_NE(core, nullptr);
  wchar_t buffer[1024] = {};
  const int n = LoadStringW(core, id, buffer, 1024);
  return std::wstring(buffer, size_t(n > 0 ? n : 0));
}

// ---------------------------------------------------------------------------
// Programs.

ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env,
               const std::function<void(pid_t, const ProgramRun&)>& watch) {
  // A bare name is looked up in the test binary folder first and otherwise passed on unchanged. A
  // name containing a slash skips that lookup.
  const std::string path = program.find('/') == std::string::npos && fs::exists(ox::test::BinDir() + "/" + program)
                               ? ox::test::BinDir() + "/" + program
                               : program;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<ox::test::EnvSetting> settings;
  for (const auto& [name, value] : env) settings.push_back({name, value});
  ox::test::ProgramWatch relay;
  // Without a watch the relay stays an empty function, so RunProgram can tell that nobody is
  // watching.
  if (watch)
    relay = [&](pid_t pid, const ox::test::ProgramResult& sofar) {
      watch(pid, ProgramRun{sofar.status, sofar.out, sofar.err});
    };
  const ox::test::ProgramResult result = ox::test::RunProgram(argv, {}, settings, relay);
  return ProgramRun{result.status, result.out, result.err};
}

// Reports a test failure as well as returning false, so a caller that returns early does not pass
// silently.
bool OgrInfoAvailable() {
  const bool found = ox::test::HaveProgram("ogrinfo") && ox::test::HaveProgram("gdalinfo");
  if (!found) ADD_FAILURE() << "GDAL's ogrinfo and gdalinfo are not installed";
  return found;
}

// A layer that ogrinfo does not report comes back as an entry whose found flag was not set.
OgrLayer OgrInfo(const std::string& dataset, const std::string& layer) {
  std::vector<OgrLayer> infos = OgrInfos(dataset, {layer});
  return infos.empty() ? OgrLayer() : infos.front();
}

std::vector<OgrLayer> OgrInfos(const std::string& dataset, const std::vector<std::string>& layers) {
  // One entry per requested layer, in the same position; the layer's name is not compared. Entries
  // after a layer that ogrinfo could not find stay unfilled.
  std::vector<OgrLayer> infos(layers.size());
  std::vector<std::string> args = {"-so", "-nomd", "-ro", dataset};
  args.insert(args.end(), layers.begin(), layers.end());
  ProgramRun run = Run("ogrinfo", args);
  std::istringstream lines(run.out);
  std::string line;
  // Matches field lines: "NAME: String (100.0)" gives NAME, String and width 100, and "LEVEL:
  // Integer(Int16) (5.0)" gives the type "Integer(Int16)". The digits after the point are dropped.
  static const std::regex field(R"(^([A-Za-z_][A-Za-z0-9_]*): ([A-Za-z0-9]+)(?:\(([A-Za-z0-9]+)\))? \((\d+)\.\d+\)$)");
  // ogrinfo reports the layers in the order asked and stops at one it cannot find.
  size_t next = 0;
  OgrLayer* info = nullptr;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("Layer name: ", 0) == 0) {
      info = next < infos.size() ? &infos[next++] : nullptr;
      if (info) info->found = true;
    }
    if (!info) continue;
    if (line.rfind("FID Column = ", 0) == 0)
      info->fidColumn = line.substr(13);
    else if (line.rfind("Geometry Column = ", 0) == 0)
      info->geometryColumn = line.substr(18);
    else if (line.rfind("Geometry: ", 0) == 0)
      info->geometry = line.substr(10);
    else if (line.find("ID[\"EPSG\",") != std::string::npos && info->srs.empty())
      info->srs = line;
    else if (std::regex_match(line, m, field))
      info->fields.push_back(
          {m[1].str(), m[3].matched ? m[2].str() + "(" + m[3].str() + ")" : m[2].str(), std::stoi(m[4].str())});
  }
  return infos;
}

// Each "OGRFeature" line opens a row, and the value and polygon lines after it fill that row. Text
// before the first feature is skipped.
std::vector<OgrRow> OgrRows(const std::string& dataset, const std::string& layer) {
  std::vector<OgrRow> rows;
  ProgramRun run = Run("ogrinfo", {"-ro", "-q", dataset, layer});
  std::istringstream lines(run.out);
  std::string line;
  static const std::regex value(R"(^\s+(\w+) \(\w+(?:\(\w+\))?\) = (.*)$)");
  static const std::regex number(R"(-?\d+(?:\.\d+)?(?:e[-+]?\d+)?)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("OGRFeature", 0) == 0) {
      rows.emplace_back();
    } else if (rows.empty()) {
      continue;
    } else if (std::regex_match(line, m, value)) {
      rows.back().values[m[1]] = m[2];
    } else if (line.find("POLYGON") != std::string::npos) {
      OgrRow& row = rows.back();
      std::vector<double> v;
      for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it)
        v.push_back(std::stod(it->str()));
      // Numbers are taken in pairs as x and y, which holds for two-dimensional polygons only.
      // "POLYGON ((1 45,1 46,2 46,2 45,1 45))" gives x from 1 to 2 and y from 45 to 46.
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        row.hasShape = true;
        row.xmin = std::min(row.xmin, v[i]);
        row.xmax = std::max(row.xmax, v[i]);
        row.ymin = std::min(row.ymin, v[i + 1]);
        row.ymax = std::max(row.ymax, v[i + 1]);
      }
    }
  }
  return rows;
}

std::vector<std::string> TableRows(IWorkspace* ws, const wchar_t* table, std::vector<const wchar_t*> fields) {
  std::vector<std::string> out;
  CComQIPtr<IFeatureWorkspace> fws(ws);
  CComPtr<ITable> t;
  // A table that cannot be opened yields one marker line, so a comparison can tell it from an
  // empty table.
  if (FAILED(fws->OpenTable(CComBSTR(table), &t))) return {"(no table " + Narrow(table) + ")"};
  CComPtr<ICursor> cursor;
  if (FAILED(t->Search(nullptr, VARIANT_FALSE, &cursor))) return out;
  std::vector<LONG> index;
  for (const wchar_t* f : fields) {
    LONG i = -1;
    t->FindField(CComBSTR(f), &i);
    index.push_back(i);
  }
  for (;;) {
    // Declared inside the loop so that it is null again for each NextRow, as taking the address of
    // a CComPtr requires.
    CComPtr<IRow> row;
    if (cursor->NextRow(&row) != S_OK || !row) break;
    std::string line;
    for (LONG i : index) {
      CComVariant v;
      row->get_Value(i, &v);
      // A database null cannot become a BSTR, so the variant keeps its type and prints as "null":
      // a name and a null give "n10.dt1|null".
      v.ChangeType(VT_BSTR);
      line += (line.empty() ? "" : "|") + (v.vt == VT_BSTR ? Narrow(Text(v.bstrVal)) : std::string("null"));
    }
    out.push_back(line);
  }
  // Sorted so that expected rows do not depend on the cursor's order.
  std::sort(out.begin(), out.end());
  return out;
}

CComPtr<ITrackCancel> StopAfter::Make(int allowed, StopAfter** object) {
  CComObject<StopAfter>* raw = nullptr;
  CComObject<StopAfter>::CreateInstance(&raw);
  raw->allowed = allowed;
  // CreateInstance returns an object with a reference count of zero; this pointer takes the first
  // reference. The raw pointer handed out through object owns nothing and is valid only while the
  // tracker lives.
  CComPtr<ITrackCancel> tracker(raw);
  if (object) *object = raw;
  return tracker;
}

// Maps the key field's text to the minimum and maximum of the first band. Rows without a raster or
// stored statistics are left out, so a missing key means no statistics. For duplicate keys the
// last row wins.
std::map<std::string, std::pair<double, double>> StoredStatistics(ITable* table, const wchar_t* keyField) {
  std::map<std::string, std::pair<double, double>> found;
  LONG nameIndex = -1;
  table->FindField(CComBSTR(keyField), &nameIndex);
  CComPtr<ICursor> rows;
  EXPECT_EQ(S_OK, table->Search(nullptr, VARIANT_FALSE, &rows));
  CComPtr<IRow> row;
  while (rows && rows->NextRow(&row) == S_OK && row) {
    CComVariant name;
    row->get_Value(nameIndex, &name);
    CComQIPtr<IRasterCatalogItem> item(row);
    // Released before any continue, so that the next NextRow gets an empty pointer; item holds its
    // own reference.
    row.Release();
    CComPtr<IRasterDataset> raster;
    if (!item || FAILED(item->get_RasterDataset(&raster))) continue;
    CComPtr<IRasterBand> band;
    CComQIPtr<IRasterBandCollection>(raster)->Item(0, &band);
    VARIANT_BOOL has = VARIANT_FALSE;
    if (band) band->HasStatistics(&has);
    CComPtr<IRasterStatistics> stats;
    // With no band, has is still VARIANT_FALSE, so this test also keeps the null band from being
    // used.
    if (has != VARIANT_TRUE || FAILED(band->get_Statistics(&stats))) continue;
    double lo = 0, hi = 0;
    stats->get_Minimum(&lo);
    stats->get_Maximum(&hi);
    found[Narrow(Text(name.bstrVal))] = {lo, hi};
  }
  return found;
}

}  // namespace oxcore_test
