// oxcatalog: creates, loads and checks catalogs of military map data through
// the core library's DataManager, printing each of its events as it arrives.
//
//   oxcatalog create --kind vpf|dted|rpf [--separate] [--managed] [--statistics] WORKSPACE NAME [FOLDER]
//   oxcatalog load --kind vpf|dted|rpf [--no-recurse] [--statistics] WORKSPACE NAME FOLDER
//   oxcatalog check --kind vpf|dted|rpf|gdbvpf WORKSPACE NAME
//
// WORKSPACE is a GeoPackage (.gpkg, .mdb or .sqlite, created when missing), a
// .gdb folder (likewise) or the connection file of a PostgreSQL database
// (KEY=VALUE lines: SERVER, PORT, DATABASE, USER; the password comes from the
// user's password file). --statistics then computes the band statistics of
// every raster of the catalog that has none yet and keeps them in the catalog,
// so that layers stretch elevation between them. A missing data folder is
// refused before anything is made. Exit status: 0 success (check: valid), 1 a
// failure inside a server or an error event of the load (check: not valid), 2
// bad arguments, 130 cancelled with Ctrl-C (the rows written so far are kept).
#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/common.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/raster.h>
#include <zembra/system.h>

#include "host_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

CComModule _Module;

namespace {

constexpr int c_exitOk = 0;
constexpr int c_exitFailed = 1;
constexpr int c_exitInterrupted = 130;

const char c_usage[] =
    "usage: oxcatalog create --kind vpf|dted|rpf [--separate] [--managed] [--statistics] WORKSPACE NAME [FOLDER]\n"
    "       oxcatalog load --kind vpf|dted|rpf [--no-recurse] [--statistics] WORKSPACE NAME FOLDER\n"
    "       oxcatalog check --kind vpf|dted|rpf|gdbvpf WORKSPACE NAME\n";

const char c_options[] =
    "  create            make the catalog table NAME in WORKSPACE and load FOLDER into it, if given\n"
    "  load              add the data below FOLDER to the catalog table NAME\n"
    "  check             print whether NAME is a catalog of the kind: valid or not valid\n"
    "  --kind vpf        VPF libraries and their feature classes\n"
    "  --kind dted       DTED cells\n"
    "  --kind rpf        RPF frames\n"
    "  --kind gdbvpf     (check only) a catalog of VPF data held in a geodatabase\n"
    "  --separate        (create, rpf) maps and imagery in two tables, NAME_maps and NAME_imagery\n"
    "  --managed         (create, rpf) the frames' pixels held in the catalog, not referenced\n"
    "  --statistics      (dted, rpf) compute each raster's band statistics and keep them in the catalog\n"
    "  --no-recurse      (load) FOLDER alone, not the folders below it\n"
    "  -h, --help        this text\n"
    "WORKSPACE: a GeoPackage (.gpkg, .mdb, .sqlite) or a file geodatabase folder (.gdb), which create\n"
    "makes when missing, or the connection file of a PostgreSQL database. Rows are committed every 50.\n"
    "Exit status: 0 done (check: valid), 1 a failure or an error of the load (check: not valid),\n"
    "2 bad arguments, 130 cancelled with Ctrl-C (the committed rows are kept).\n";

using oxhost::Fail;
using oxhost::Failure;
using oxhost::Wide;

std::string Utf8(BSTR b) { return oxhost::Narrow(oxhost::TextOf(b)); }

// ---------------------------------------------------------------------------
// Events: each on its own line, errors and warnings on stderr after what
// stdout holds; on a terminal the informative ones (folders and files being
// read) are redrawn in place.

const char* KindOf(veskGPMessageType t) {
  switch (t) {
    case veskGPMessageTypeInformative: return "message";
    case veskGPMessageTypeProcessStart: return "start";
    case veskGPMessageTypeProcessStop: return "stop";
    case veskGPMessageTypeWarning: return "warning";
    case veskGPMessageTypeError: return "error";
    case veskGPMessageTypeAbort: return "abort";
    default: return "message";
  }
}

// The data manager ends its informative and start messages with a hint to
// press Esc, in parentheses; a command line is stopped with Ctrl-C, so the
// hint and the blanks before it are left out.
std::string WithoutHint(std::string text, veskGPMessageType t) {
  if (t != veskGPMessageTypeInformative && t != veskGPMessageTypeProcessStart) return text;
  if (text.empty() || text.back() != ')') return text;
  const size_t open = text.rfind('(');
  if (open == std::string::npos || text.find("Esc", open) == std::string::npos) return text;
  text.erase(open);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

class ATL_NO_VTABLE EventPrinter : public CComObjectRootEx<CComSingleThreadModel>, public IDataManagerEvents {
 public:
  BEGIN_COM_MAP(EventPrinter)
  COM_INTERFACE_ENTRY(IDataManagerEvents)
  END_COM_MAP()

  STDMETHOD(OnEvent)(BSTR Message, veskGPMessageType eType) override {
    if (eType == veskGPMessageTypeError) m_errors = true;
    // The data manager says "Creating a catalog table." twice a table, and
    // each file when it finds it and again when it stores it: said once.
    if (eType == veskGPMessageTypeInformative && !m_informed.insert(Utf8(Message)).second) return S_OK;
    const std::string line = std::string(KindOf(eType)) + ": " + WithoutHint(Utf8(Message), eType);
    if (m_tty && eType == veskGPMessageTypeInformative) {
      std::fprintf(stdout, "\r%s\x1b[K", line.c_str());
      m_open = true;
    } else if (eType == veskGPMessageTypeWarning || eType == veskGPMessageTypeError ||
               eType == veskGPMessageTypeAbort) {
      Finish();
      oxhost::FlushOutput();
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    } else {
      Finish();
      std::fprintf(stdout, "%s\n", line.c_str());
    }
    oxhost::FlushOutput();
    return S_OK;
  }
  void Finish() {
    if (m_open) std::fputs("\n", stdout);
    m_open = false;
  }
  // Whether an error event came.
  bool Errors() const { return m_errors; }

 private:
  const bool m_tty = isatty(STDOUT_FILENO) != 0;
  std::unordered_set<std::string> m_informed;
  bool m_open = false;
  bool m_errors = false;
};

// ---------------------------------------------------------------------------
// Arguments.

struct Command {
  std::string verb;
  std::string kind;
  bool separate = false, managed = false, noRecurse = false, statistics = false;
  std::vector<std::string> positional;
};

std::optional<veskOXCatalogTypeEnum> KindValue(const std::string& kind, bool allowGdbVpf) {
  if (kind == "vpf") return veskOXCatalogVPF;
  if (kind == "dted") return veskOXCatalogDTED;
  if (kind == "rpf") return veskOXCatalogRPF;
  if (kind == "gdbvpf" && allowGdbVpf) return veskOXCatalogGDBVPF;
  return std::nullopt;
}

// Empty when the arguments are understood, else the reason.
std::string Parse(int argc, char** argv, Command& cmd) {
  if (argc < 2) return "no command given";
  cmd.verb = argv[1];
  if (cmd.verb != "create" && cmd.verb != "load" && cmd.verb != "check") return "unknown command '" + cmd.verb + "'";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--kind") {
      if (i + 1 >= argc) return "--kind needs a value";
      cmd.kind = argv[++i];
    } else if (a.rfind("--kind=", 0) == 0) {
      cmd.kind = a.substr(7);
    } else if (a == "--separate" && cmd.verb == "create") {
      cmd.separate = true;
    } else if (a == "--managed" && cmd.verb == "create") {
      cmd.managed = true;
    } else if (a == "--no-recurse" && cmd.verb == "load") {
      cmd.noRecurse = true;
    } else if (a == "--statistics" && cmd.verb != "check") {
      cmd.statistics = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "' for " + cmd.verb;
    } else {
      cmd.positional.push_back(a);
    }
  }
  if (cmd.kind.empty()) return "--kind is required";
  if (!KindValue(cmd.kind, cmd.verb == "check")) return "unknown catalog kind '" + cmd.kind + "'";
  if (cmd.statistics && cmd.kind == "vpf") return "--statistics is for catalogs of rasters (dted, rpf)";
  const size_t n = cmd.positional.size();
  if (cmd.verb == "create" && (n < 2 || n > 3)) return "create takes WORKSPACE NAME [FOLDER]";
  if (cmd.verb == "load" && n != 3) return "load takes WORKSPACE NAME FOLDER";
  if (cmd.verb == "check" && n != 2) return "check takes WORKSPACE NAME";
  if (cmd.positional[1].empty()) return "the catalog name is empty";
  return std::string();
}

// ---------------------------------------------------------------------------
// Workspaces.

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

// A connection file of a PostgreSQL database: the enterprise geodatabase it
// names (the password comes from the user's password file).
HRESULT OpenEnterprise(const std::string& path, IWorkspace** ppWorkspace, std::string& why) {
  CComPtr<IWorkspaceFactory> factory;
  HRESULT hr = factory.CoCreateInstance(CLSID_PostgresWorkspaceFactory);
  if (FAILED(hr)) {
    why = Failure("the enterprise workspace factory is not available", hr);
    return hr;
  }
  hr = factory->OpenFromFile(CComBSTR(Wide(path).c_str()), 0, ppWorkspace);
  if (FAILED(hr)) why = Failure("cannot open the database of the connection file '" + path + "'", hr);
  return hr;
}

// A database with the files SQLite keeps beside it.
void RemoveDatabase(const std::string& database) {
  for (const char* tail : {"", "-journal", "-wal", "-shm"}) ::unlink((database + tail).c_str());
}

// A GeoPackage (.gpkg, .mdb, .sqlite) or a .gdb folder, made when missing
// and asked to; an existing file of another name is read as a connection
// file. Anything else is refused, never made.
HRESULT OpenWorkspace(std::string path, bool createMissing, IWorkspace** ppWorkspace, std::string& why) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const bool fileGdb = EndsWith(path, ".gdb");
  const bool personal = EndsWith(path, ".gpkg") || EndsWith(path, ".mdb") || EndsWith(path, ".sqlite");
  struct stat st {};
  const bool exists = stat(path.c_str(), &st) == 0;
  // Only what this run made is removed again, never a link or its target.
  struct stat link {};
  const bool ours = !exists && lstat(path.c_str(), &link) != 0 && personal;
  if (!fileGdb && !personal) {
    if (exists && S_ISREG(st.st_mode)) return OpenEnterprise(path, ppWorkspace, why);
    why = "'" + path + "' is no workspace: give a GeoPackage (.gpkg, .mdb, .sqlite), a file geodatabase (.gdb) " +
          "or the connection file of a PostgreSQL database";
    return E_INVALIDARG;
  }
  CComPtr<IWorkspaceFactory> factory;
  HRESULT hr = factory.CoCreateInstance(fileGdb ? CLSID_FileGDBWorkspaceFactory : CLSID_AccessWorkspaceFactory);
  if (FAILED(hr)) {
    why = Failure("the workspace factory is not available", hr);
    return hr;
  }
  if (!exists) {
    if (!createMissing) {
      why = "no workspace at '" + path + "'";
      return E_INVALIDARG;
    }
    const size_t slash = path.find_last_of('/');
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    CComPtr<IWorkspaceName> created;
    hr = factory->Create(CComBSTR(Wide(parent).c_str()), CComBSTR(Wide(name).c_str()), nullptr, 0, &created);
    if (FAILED(hr)) {
      why = Failure("cannot create the workspace '" + path + "'", hr);
      // A GeoPackage begun on a full disk lacks its tables and would refuse every later run.
      if (ours) RemoveDatabase(path);
      return hr;
    }
  }
  hr = factory->OpenFromFile(CComBSTR(Wide(path).c_str()), 0, ppWorkspace);
  if (FAILED(hr)) {
    why = Failure("cannot open the workspace '" + path + "'", hr);
    if (ours) RemoveDatabase(path);
  }
  return hr;
}

HRESULT OpenCatalogTable(IWorkspace* workspace, const std::string& name, ITable** ppTable, std::string& why) {
  CComQIPtr<IFeatureWorkspace> fws(workspace);
  if (!fws) {
    why = "the workspace holds no tables";
    return E_NOINTERFACE;
  }
  const HRESULT hr = fws->OpenTable(CComBSTR(Wide(name).c_str()), ppTable);
  if (FAILED(hr)) why = Failure("no table '" + name + "' in the workspace", hr);
  return hr;
}

// The catalog keeps the folder's paths: absolute, so that they name the data
// from any working folder; without "." or ".." steps or a trailing separator.
// A blank folder (create the catalog only) stays as it is.
std::string AbsoluteFolder(const std::string& folder) {
  if (folder.find_first_not_of(" \t\r\n\v\f") == std::string::npos) return folder;
  return oxhost::AbsoluteFolder(folder);
}

// The table of those a new catalog would take that the workspace holds
// already ("" when none): a catalog made by reference with maps and imagery
// apart takes two.
std::string ExistingCatalogTable(IWorkspace* workspace, const Command& cmd) {
  CComQIPtr<IWorkspace2> names(workspace);
  if (!names) return std::string();
  const std::string& name = cmd.positional[1];
  std::vector<std::string> tables{name};
  if (cmd.kind == "rpf" && cmd.separate && !cmd.managed) tables = {name + "_maps", name + "_imagery"};
  for (const std::string& table : tables) {
    VARIANT_BOOL exists = VARIANT_FALSE;
    if (SUCCEEDED(names->get_NameExists(veskDTAny, CComBSTR(Wide(table).c_str()), &exists)) && exists != VARIANT_FALSE)
      return table;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Band statistics of the catalog's rasters, kept by the catalog itself. Rows
// whose rasters already have them are left alone, so a catalog can be loaded
// folder by folder. Answers the number of rasters that failed.

struct StatisticsDone {
  long rasters = 0, failed = 0;
  bool any = false;
  double min = 0, max = 0;
};

int ComputeStatistics(ITable* table, ITrackCancel* tracker, StatisticsDone& done, std::string& why) {
  CComQIPtr<IRasterCatalog> catalog(table);
  if (!catalog) {
    why = "the catalog holds no rasters (a catalog of referenced RPF frames has no statistics)";
    return -1;
  }
  // The rows first: the statistics are written into the catalog's workspace.
  struct Item {
    LONG oid = -1;
    std::string file;  // the row's FULL_NAME, when it has one
    CComPtr<IRasterCatalogItem> item;
  };
  std::vector<Item> items;
  {
    CComPtr<ICursor> rows;
    HRESULT hr = table->Search(nullptr, VARIANT_FALSE, &rows);
    if (FAILED(hr) || !rows) {
      why = Failure("cannot read the catalog", hr);
      return -1;
    }
    LONG fullName = -1;
    table->FindField(CComBSTR(L"FULL_NAME"), &fullName);
    CComPtr<IRow> row;
    while (rows->NextRow(&row) == S_OK && row) {
      Item it;
      row->get_OID(&it.oid);
      CComVariant file;
      if (fullName >= 0 && SUCCEEDED(row->get_Value(fullName, &file)) && file.vt == VT_BSTR)
        it.file = Utf8(file.bstrVal);
      it.item = CComQIPtr<IRasterCatalogItem>(row);
      if (it.item) items.push_back(std::move(it));
      row.Release();
    }
  }
  for (const Item& it : items) {
    if (tracker) {
      VARIANT_BOOL go = VARIANT_TRUE;
      tracker->Continue(&go);
      if (go != VARIANT_TRUE) break;
    }
    const CComPtr<IRasterCatalogItem>& item = it.item;
    auto failed = [&](const std::string& what, HRESULT code) {
      const std::string row = "row " + std::to_string(it.oid) + (it.file.empty() ? "" : " (" + it.file + ")");
      std::fprintf(stderr, "oxcatalog: %s: %s\n", row.c_str(), Failure(what, code).c_str());
      ++done.failed;
    };
    CComPtr<IRasterDataset> raster;
    HRESULT hr = item->get_RasterDataset(&raster);
    if (FAILED(hr) || !raster) {
      failed("no raster", FAILED(hr) ? hr : E_POINTER);
      continue;
    }
    CComQIPtr<IRasterBandCollection> bands(raster);
    LONG count = 0;
    if (bands) bands->get_Count(&count);
    bool ok = true;
    for (LONG i = 0; i < count && ok; ++i) {
      CComPtr<IRasterBand> band;
      CComPtr<IRasterStatistics> stats;
      VARIANT_BOOL has = VARIANT_FALSE;
      if (FAILED(hr = bands->Item(i, &band)) || !band) {
        failed("no band " + std::to_string(i + 1), FAILED(hr) ? hr : E_POINTER);
        ok = false;
      } else if (band->HasStatistics(&has), has == VARIANT_TRUE) {
        band->get_Statistics(&stats);
      } else if (FAILED(hr = stats.CoCreateInstance(CLSID_RasterStatistics)) || FAILED(hr = stats->putref_Band(band)) ||
                 FAILED(hr = stats->Recalculate())) {
        failed("computing the statistics of band " + std::to_string(i + 1), hr);
        ok = false;
      }
      VARIANT_BOOL valid = VARIANT_FALSE;
      double lo = 0, hi = 0;
      if (ok && stats && SUCCEEDED(stats->get_IsValid(&valid)) && valid == VARIANT_TRUE &&
          SUCCEEDED(stats->get_Minimum(&lo)) && SUCCEEDED(stats->get_Maximum(&hi))) {
        done.min = done.any ? std::min(done.min, lo) : lo;
        done.max = done.any ? std::max(done.max, hi) : hi;
        done.any = true;
      }
    }
    if (ok) ++done.rasters;
  }
  return int(done.failed);
}

// After Ctrl-C: what the catalog table kept, as a failure says it.
int Cancelled(IWorkspace* workspace, const std::string& name) {
  CComPtr<ITable> table;
  std::string why;
  LONG rows = -1;
  if (SUCCEEDED(OpenCatalogTable(workspace, name, &table, why)) && table && FAILED(table->RowCount(nullptr, &rows)))
    rows = -1;
  if (rows < 0) return Fail(c_exitInterrupted, "cancelled");
  return Fail(c_exitInterrupted, "cancelled: the table '" + name + "' holds " + std::to_string(rows) +
                                     (rows == 1 ? " row" : " rows") + ", all that was committed before the stop");
}

// ---------------------------------------------------------------------------

int Run(const Command& cmd, IDataManager* manager, oxhost::InterruptWatch& watch) {
  HRESULT hr = S_OK;
  // The data folder first: a create that cannot load leaves nothing behind.
  const std::string folder = cmd.positional.size() > 2 ? AbsoluteFolder(cmd.positional[2]) : std::string();
  if (folder.find_first_not_of(" \t\r\n\v\f") != std::string::npos) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return Fail(c_exitFailed, "the data folder '" + folder + "' does not exist");
    if (!S_ISDIR(st.st_mode)) return Fail(c_exitFailed, "the data folder '" + folder + "' is not a folder");
  }

  CComPtr<IWorkspace> workspace;
  std::string why;
  if (FAILED(OpenWorkspace(cmd.positional[0], cmd.verb == "create", &workspace, why))) return Fail(c_exitFailed, why);
  const veskOXCatalogTypeEnum kind = *KindValue(cmd.kind, true);
  const std::string& name = cmd.positional[1];

  if (cmd.verb == "check") {
    CComPtr<ITable> table;
    if (FAILED(OpenCatalogTable(workspace, name, &table, why))) return Fail(c_exitFailed, why);
    VARIANT_BOOL valid = VARIANT_FALSE;
    hr = manager->IsCatalogValid(kind, table, &valid);
    if (FAILED(hr)) return Fail(c_exitFailed, Failure("the check failed", hr));
    std::printf("%s\n", valid == VARIANT_TRUE ? "valid" : "not valid");
    return valid == VARIANT_TRUE ? c_exitOk : c_exitFailed;
  }

  CComObject<EventPrinter>* printer = nullptr;
  if (FAILED(hr = CComObject<EventPrinter>::CreateInstance(&printer)))
    return Fail(c_exitFailed, Failure("no memory", hr));
  CComPtr<IDataManagerEvents> sink(printer);
  DWORD cookie = 0;
  if (FAILED(hr = AtlAdvise(manager, sink, IID_IDataManagerEvents, &cookie)))
    return Fail(c_exitFailed, Failure("cannot listen to the data manager", hr));

  CComPtr<ITrackCancel> tracker;
  tracker.CoCreateInstance(CLSID_CancelTracker);
  bool interrupted = false;
  const std::string existing = cmd.verb == "create" ? ExistingCatalogTable(workspace, cmd) : std::string();
  {
    // Ctrl-C: the first asks the data manager to stop through the tracker,
    // the second ends the program at once.
    watch.Arm(tracker);
    if (cmd.verb == "create") {
      hr = manager->CreateCatalog(workspace, kind, CComBSTR(Wide(folder).c_str()), CComBSTR(Wide(name).c_str()),
                                  cmd.separate ? VARIANT_TRUE : VARIANT_FALSE,
                                  cmd.managed ? VARIANT_TRUE : VARIANT_FALSE, tracker);
    } else {
      CComPtr<ITable> table;
      if (FAILED(OpenCatalogTable(workspace, name, &table, why))) {
        watch.Disarm();
        AtlUnadvise(manager, IID_IDataManagerEvents, cookie);
        return Fail(c_exitFailed, why);
      }
      CComQIPtr<IDataManager2> manager2(manager);
      hr = manager2 ? manager2->LoadCatalogEx(table, CComBSTR(Wide(folder).c_str()), kind,
                                              cmd.noRecurse ? VARIANT_FALSE : VARIANT_TRUE, tracker)
                    : E_NOINTERFACE;
    }
    interrupted = watch.Disarm();
  }
  printer->Finish();
  AtlUnadvise(manager, IID_IDataManagerEvents, cookie);

  if (!existing.empty() && (FAILED(hr) || printer->Errors()))
    return Fail(c_exitFailed, "the table '" + existing + "' exists already in '" + cmd.positional[0] +
                                  "'; add a folder's data to it with: oxcatalog load --kind " + cmd.kind + " " +
                                  cmd.positional[0] + " " + existing + " FOLDER");
  if (FAILED(hr)) return Fail(c_exitFailed, Failure("the data manager failed", hr));
  if (interrupted) return Cancelled(workspace, name);
  // The rows that were stored still get their statistics.
  const int loaded = printer->Errors() ? Fail(c_exitFailed, "the data manager reported errors") : c_exitOk;
  if (!cmd.statistics) return loaded;

  CComPtr<ITable> table;
  if (FAILED(OpenCatalogTable(workspace, name, &table, why))) return Fail(c_exitFailed, why);
  StatisticsDone done;
  {
    watch.Arm(tracker);
    const int failed = ComputeStatistics(table, tracker, done, why);
    interrupted = watch.Disarm();
    if (failed < 0) return Fail(c_exitFailed, why);
  }
  if (done.any)
    std::printf("statistics: %ld rasters, values %g to %g\n", done.rasters, done.min, done.max);
  else if (done.rasters > 0)
    std::printf("statistics: %ld rasters, no values\n", done.rasters);
  else
    std::printf("statistics: no rasters\n");
  if (interrupted) return Cancelled(workspace, name);
  if (done.failed > 0) return Fail(c_exitFailed, std::to_string(done.failed) + " rasters have no statistics");
  return loaded;
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxcatalog", c_usage);
  Command cmd;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return oxhost::Help(c_options);
  const std::string error = Parse(argc, argv, cmd);
  if (!error.empty()) oxhost::BadInput(error);
  oxhost::InterruptWatch::BlockSignals();
  if (FAILED(CoInitialize(nullptr))) return Fail(c_exitFailed, "COM cannot start");
  int status = c_exitOk;
  {
    // The servers load before the watch's thread starts: in a process of one
    // thread, the pages that loading copies and protects need no flush of
    // other processors' address caches, much of the start-up otherwise. A
    // Ctrl-C meanwhile stays blocked and quits once the watch runs.
    CComPtr<IDataManager> manager;
    const HRESULT hr = manager.CoCreateInstance(CLSID_DataManager);
    if (FAILED(hr) || !manager) {
      status = Fail(c_exitFailed, Failure("the data manager is not available (is OXCore registered?)", hr));
    } else {
      // The geodatabase server, with GDAL under it, is the larger part; a
      // failure here is told where the workspace opens.
      CComPtr<IClassFactory> workspaces;
      CoGetClassObject(CLSID_AccessWorkspaceFactory, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                       reinterpret_cast<void**>(&workspaces));
      // Ctrl-C ends the program at once until a run is armed, such as while a
      // workspace opens (a database server that never answers).
      oxhost::InterruptWatch watch("cancelling", true);
      status = Run(cmd, manager, watch);
    }
  }
  CoUninitialize();
  if (!oxhost::OutputWritten()) return c_exitFailed;
  return status;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
