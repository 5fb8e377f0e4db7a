// Loading DTED cells into DTED catalogs, read back with GDAL.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <utility>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

using namespace oxcore_test;
namespace fs = std::filesystem;

namespace {

constexpr LONG kInfo = veskGPMessageTypeInformative, kStart = veskGPMessageTypeProcessStart,
               kStop = veskGPMessageTypeProcessStop, kError = veskGPMessageTypeError, kAbort = veskGPMessageTypeAbort;

struct Row {
  std::string fullName, type;
  double xmin = 1e9, ymin = 1e9, xmax = -1e9, ymax = -1e9;
};

// The rows of a layer as ogrinfo lists them, by NAME.
std::map<std::string, Row> RowsByName(const std::string& dataset, const std::string& layer) {
  std::map<std::string, Row> rows;
  ProgramRun run = Run("ogrinfo", {"-ro", "-q", dataset, layer});
  std::istringstream lines(run.out);
  std::string line, name;
  Row row;
  auto flush = [&] {
    if (!name.empty()) rows[name] = row;
    name.clear();
    row = Row();
  };
  static const std::regex value(R"(^\s+(\w+) \(\w+(?:\(\w+\))?\) = (.*)$)");
  static const std::regex number(R"(-?\d+(?:\.\d+)?(?:e[-+]?\d+)?)");
  while (std::getline(lines, line)) {
    std::smatch m;
    if (line.rfind("OGRFeature", 0) == 0) {
      flush();
    } else if (std::regex_match(line, m, value)) {
      if (m[1] == "NAME") name = m[2];
      if (m[1] == "FULL_NAME") row.fullName = m[2];
      if (m[1] == "DTED_TYPE") row.type = m[2];
    } else if (line.find("POLYGON") != std::string::npos) {
      std::vector<double> v;
      for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it)
        v.push_back(std::stod(it->str()));
      for (size_t i = 0; i + 1 < v.size(); i += 2) {
        row.xmin = std::min(row.xmin, v[i]);
        row.xmax = std::max(row.xmax, v[i]);
        row.ymin = std::min(row.ymin, v[i + 1]);
        row.ymax = std::max(row.ymax, v[i + 1]);
      }
    }
  }
  flush();
  return rows;
}

void SetByte(const std::string& path, long offset, char value) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f.put(value);
}

class DtedLoading : public ::testing::TestWithParam<WsKind> {
 protected:
  void SetUp() override {
    RegisterCore();
    std::string why;
    if (!KindReady(GetParam(), &why)) FAIL() << why;
    data = dir.path + "/data";
    ws = MakeWorkspace(GetParam(), dir.path, &wsPath);
    manager = NewDataManager();
  }
  HRESULT Create(const std::string& folder, const wchar_t* name, ITrackCancel* tracker = nullptr) {
    return manager->CreateCatalog(ws, veskOXCatalogDTED, CComBSTR(Widen(folder).c_str()), CComBSTR(name), VARIANT_FALSE,
                                  VARIANT_FALSE, tracker);
  }
  CComPtr<ITable> Table(const wchar_t* name) {
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> table;
    EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(name), &table));
    return table;
  }
  LONG Count(const wchar_t* name) {
    LONG n = -1;
    CComPtr<ITable> table = Table(name);
    if (table) table->RowCount(nullptr, &n);
    return n;
  }
  TempDir dir;
  std::string data, wsPath;
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

}  // namespace

TEST_P(DtedLoading, CellsOfEveryLongitudeFolderBecomeRowsWithTheirFootprints) {
  using ox::fixtures::WriteDtedCell;
  std::vector<ox::fixtures::DtedCell> cells = {WriteDtedCell(data + "/e001", "s45.dt1"),
                                               WriteDtedCell(data + "/deep/W120", "N45.DT2"),
                                               WriteDtedCell(data + "/e001", "n46.dt0")};
  // Names, folders and headers that are no cell: no row, no error.
  const ox::fixtures::DtedCell good = cells[0];
  for (const char* bad : {"e001/n4.dt1", "e001/n450.dt1", "e001/n45.dt10", "e181/n10.dt1", "e01/n10.dt1",
                          "e002/n91.dt1", "e002/x45.dt1", "e002/nab.dt1", "ezzz/n10.dt1"}) {
    fs::create_directories(fs::path(data + "/" + bad).parent_path());
    fs::copy_file(good.path, data + "/" + bad);
  }
  fs::create_directories(data + "/e003");
  fs::copy_file(good.path, data + "/e003/n10.dt1");
  SetByte(data + "/e003/n10.dt1", 81, 'X');  // no "DSI"
  fs::copy_file(good.path, data + "/e003/n11.dt1");
  SetByte(data + "/e003/n11.dt1", 143, '7');  // no such level
  ox::fixtures::WriteDtedHeaderOnly(good.path, data + "/e004/n12.dt1");

  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Create(data, L"cells"));
  std::vector<std::string> errors;
  for (const Event& e : rec.events())
    if (e.type == kError) errors.push_back(Narrow(e.text));
  EXPECT_EQ((std::vector<std::string>{"Could not process " + data + "/e004/n12.dt1"}), errors);
  EXPECT_EQ(kStart, rec.Types().front());
  EXPECT_EQ(kStop, rec.Types().back());
  EXPECT_EQ(3, Count(L"cells"));

  if (!OgrInfoAvailable()) return;
  ws.Release();
  std::map<std::string, Row> rows = RowsByName(wsPath, LayerName(GetParam(), "cells"));
  ASSERT_EQ(3u, rows.size());
  for (const auto& cell : cells) {
    const std::string name = fs::path(cell.path).filename().string();
    ASSERT_TRUE(rows.count(name)) << name;
    const Row& row = rows[name];
    EXPECT_EQ("DTED Level " + std::to_string(cell.level), row.type) << name;
    EXPECT_EQ(fs::path(cell.path).filename(), fs::path(row.fullName).filename()) << row.fullName;
    // The footprint covers the cell's degree square (posts lie half a spacing outside it).
    EXPECT_NEAR(cell.west, row.xmin, 0.01) << name;
    EXPECT_NEAR(cell.south, row.ymin, 0.01) << name;
    EXPECT_NEAR(cell.west + 1, row.xmax, 0.01) << name;
    EXPECT_NEAR(cell.south + 1, row.ymax, 0.01) << name;
  }
}

TEST_P(DtedLoading, LoadingFollowsTheRecursionFlagAndAppends) {
  ox::fixtures::WriteDtedCell(data + "/e010", "n10.dt1");
  ox::fixtures::WriteDtedCell(data + "/e010", "n11.dt1");
  ox::fixtures::WriteDtedCell(data + "/x/w011", "s11.dt1");
  ASSERT_EQ(S_OK, Create("", L"cells"));
  CComPtr<ITable> table = Table(L"cells");
  CComQIPtr<IDataManager2> manager2(manager);
  struct Step {
    std::string folder;
    VARIANT_BOOL recursive;
    HRESULT result;
    LONG rows;
  };
  const Step steps[] = {
      {data, VARIANT_FALSE, S_OK, 0},            // the root is no longitude folder
      {data, 1, S_OK, 0},                        // only -1 asks for sub-folders
      {data + "/e010", VARIANT_FALSE, S_OK, 2},  // a longitude folder itself
      {data, VARIANT_TRUE, S_OK, 5},             // again: loading appends
      {data + "/none", VARIANT_TRUE, E_INVALIDARG, 5},
  };
  for (const Step& s : steps) {
    Recorder rec(manager, true, false);
    EXPECT_EQ(s.result, manager2->LoadCatalogEx(table, CComBSTR(Widen(s.folder).c_str()), veskOXCatalogDTED,
                                                s.recursive, nullptr))
        << s.folder;
    EXPECT_EQ(s.rows, Count(L"cells")) << s.folder;
    if (FAILED(s.result)) {
      // Event 9, then the error that says why (the statistics step may follow).
      const std::vector<LONG> types = rec.Types();
      ASSERT_LE(2u, types.size());
      EXPECT_EQ((std::vector<LONG>{kInfo, kError}), std::vector<LONG>(types.begin(), types.begin() + 2));
      EXPECT_EQ(L"The data folder " + Widen(s.folder) + L" does not exist.", rec.events()[1].text);
    }
  }
  // A table that is no DTED catalog is refused after event 9, with an error.
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogRPF, nullptr, CComBSTR(L"frames"), VARIANT_FALSE,
                                         VARIANT_TRUE, nullptr));
  Recorder rec(manager, true, false);
  EXPECT_EQ(E_INVALIDARG,
            manager->LoadCatalog(Table(L"frames"), CComBSTR(Widen(data).c_str()), veskOXCatalogDTED, nullptr));
  ASSERT_LE(2u, rec.Types().size());
  EXPECT_EQ(kError, rec.Types()[1]);
  EXPECT_EQ(L"The table is not a DTED catalog.", rec.events()[1].text);
}

TEST_P(DtedLoading, ACancelKeepsTheRowsWrittenSoFar) {
  for (int i = 0; i < 6; ++i) ox::fixtures::WriteDtedCell(data + "/e020", "n2" + std::to_string(i) + ".dt1");
  CComObject<StopAfter>* raw = nullptr;
  CComObject<StopAfter>::CreateInstance(&raw);
  CComPtr<ITrackCancel> tracker(raw);
  // Questions 1-7: the root's two cell searches, the e??? search (root, e020),
  // the e020 folder, its two cell searches; 8-9: the first two candidates.
  // The third candidate hears stop; the two gathered cells go to the writer,
  // which writes the first before it asks again and stops as well.
  raw->allowed = 9;
  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Create(data, L"cells", tracker));
  const std::vector<LONG> types = rec.Types();
  EXPECT_EQ(2, std::count(types.begin(), types.end(), kAbort));
  EXPECT_EQ(kStop, types.back()) << "a cancel is no failure";
  EXPECT_EQ(1, Count(L"cells")) << "the row written before the cancel is kept";
}

TEST_P(DtedLoading, ManyCellsOfOneFolderAreWrittenInBatches) {
  // The first cell is written by GDAL; the others are its copies with the
  // origin of their user header ("DDDMMSSH" at byte 12) set from their names.
  std::string bytes;
  int written = 0;
  for (int lat = 0; lat < 90 && written < 130; ++lat)
    for (const char* hemi : {"n", "s"}) {
      char name[16];
      std::snprintf(name, sizeof name, "%s%02d.dt0", hemi, lat);
      if (written++ == 0) {
        const std::string first = ox::fixtures::WriteDtedCell(data + "/w050", name).path;
        std::ifstream in(first, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 20u);
        continue;
      }
      char origin[9];
      std::snprintf(origin, sizeof origin, "%03d0000%c", lat, *hemi == 'n' ? 'N' : 'S');
      std::memcpy(bytes.data() + 12, origin, 8);
      std::ofstream(data + "/w050/" + name, std::ios::binary) << bytes;
    }
  ASSERT_EQ(S_OK, Create(data, L"cells"));
  EXPECT_EQ(written, Count(L"cells"));
}

namespace {

// The process's "rasterStatistics" setting, as the geoprocessor holds it;
// switched off again when the test ends.
class StatisticsSetting {
 public:
  StatisticsSetting() {
    CComPtr<IGPComHelper> gp;
    EXPECT_EQ(S_OK, gp.CoCreateInstance(CLSID_GpDispatch));
    CComPtr<IGPEnvironmentManager> environments;
    if (gp) gp->get_EnvironmentManager(&environments);
    CComPtr<IGPEnvironment> environment;
    if (environments) environments->FindEnvironment(CComBSTR(L"rasterStatistics"), &environment);
    CComPtr<IGPValue> value;
    if (environment) environment->get_Value(&value);
    m_settings = value;
    EXPECT_TRUE(m_settings != nullptr);
  }
  ~StatisticsSetting() { Set(false, ""); }
  void Set(bool build, const char* ignore) {
    if (!m_settings) return;
    m_settings->put_BuildStatistics(build ? VARIANT_TRUE : VARIANT_FALSE);
    m_settings->put_SkipFactorX(1);
    m_settings->put_SkipFactorY(1);
    m_settings->put_IgnoreValue(CComBSTR(Widen(ignore).c_str()));
  }

 private:
  CComQIPtr<IGPRasterGDBEnvStatistics> m_settings;
};

}  // namespace

// Statistics come with a load only in the enterprise workspace and with the
// setting on, only for the rows the load added, leaving out the ignore value
// when it is a number.
TEST_P(DtedLoading, StatisticsComeWithLoadsIntoTheEnterpriseWorkspaceWithTheSettingOn) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  StatisticsSetting setting;
  // Each cell rises west to east: 100 + 10 x column, from 100 to 1300 (121 posts).
  auto rising = [](int, int column) { return int16_t(100 + 10 * column); };
  struct Step {
    const char* folder;  // below data, holding one cell e0NN/n10.dt1 of that name
    bool build;
    const char* ignore;
    bool counted;  // the row gets statistics (in the enterprise workspace)
    double min, max;
  };
  const Step steps[] = {
      {"off", false, "", false, 0, 0},
      {"on", true, "", true, 100, 1300},
      {"ignored", true, "1300", true, 100, 1290},
      {"text", true, "high", true, 100, 1300},
  };
  const bool remote = GetParam() == WsKind::Remote;
  ASSERT_EQ(S_OK, Create("", L"cells"));
  CComPtr<ITable> table = Table(L"cells");
  CComQIPtr<IDataManager2> manager2(manager);
  int column = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.folder);
    char lonFolder[16];
    std::snprintf(lonFolder, sizeof lonFolder, "e%03d", column++);
    ox::fixtures::WriteDtedCell(data + "/" + s.folder + "/" + lonFolder, "n10.dt1", 121, rising);
    setting.Set(s.build, s.ignore);
    Recorder rec(manager, true, false);
    ASSERT_EQ(S_OK, manager2->LoadCatalogEx(table, CComBSTR(Widen(data + "/" + s.folder).c_str()), veskOXCatalogDTED,
                                            VARIANT_TRUE, nullptr));
    bool announced = false;
    for (const Event& e : rec.events()) announced = announced || e.text.rfind(CoreString(12), 0) == 0;
    EXPECT_EQ(remote && s.build, announced) << "event 12";
  }
  setting.Set(false, "");
  const auto stored = StoredStatistics(table, L"FULL_NAME");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.folder);
    const std::string folder = "/" + std::string(s.folder) + "/";
    auto it = std::find_if(stored.begin(), stored.end(),
                           [&](const auto& row) { return row.first.find(folder) != std::string::npos; });
    ASSERT_EQ(remote && s.counted, it != stored.end());
    if (it == stored.end()) continue;
    EXPECT_EQ(s.min, it->second.first);
    EXPECT_EQ(s.max, it->second.second);
  }
}

namespace {

// A listener that runs an action once, at the first event whose text starts so.
class ATL_NO_VTABLE ActOnEvent : public CComObjectRootEx<CComSingleThreadModel>, public IDataManagerEvents {
 public:
  BEGIN_COM_MAP(ActOnEvent)
  COM_INTERFACE_ENTRY(IDataManagerEvents)
  END_COM_MAP()
  STDMETHOD(OnEvent)(BSTR message, veskGPMessageType) override {
    if (action && message && std::wstring(message).rfind(start, 0) == 0) std::exchange(action, nullptr)();
    return S_OK;
  }
  std::wstring start;
  std::function<void()> action;
};

}  // namespace

// A statistics step that fails leaves the load's result as it was and says
// why in a warning. The step runs in the enterprise workspace only: there the
// stored rasters are damaged once it has begun.
TEST_P(DtedLoading, AFailedStatisticsStepIsAWarning) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  StatisticsSetting setting;
  setting.Set(true, "");
  ox::fixtures::WriteDtedCell(data + "/e001", "n10.dt1");
  ASSERT_EQ(S_OK, Create("", L"cells"));
  CComObject<ActOnEvent>* raw = nullptr;
  ASSERT_EQ(S_OK, CComObject<ActOnEvent>::CreateInstance(&raw));
  CComPtr<IDataManagerEvents> damage(raw);
  raw->start = CoreString(12);
  raw->action = [&] {
    ProgramRun run = oxcore_test::Run(
        "ogrinfo",
        {wsPath, "-sql", "UPDATE " + LayerName(GetParam(), "cells") + " SET \"RASTER\" = decode('00', 'hex')"});
    EXPECT_EQ(0, run.status) << run.err;
  };
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, AtlAdvise(manager, damage, IID_IDataManagerEvents, &cookie));
  Recorder rec(manager, true, false);
  CComQIPtr<IDataManager2> manager2(manager);
  EXPECT_EQ(S_OK, manager2->LoadCatalogEx(Table(L"cells"), CComBSTR(Widen(data).c_str()), veskOXCatalogDTED,
                                          VARIANT_TRUE, nullptr));
  AtlUnadvise(manager, IID_IDataManagerEvents, cookie);
  setting.Set(false, "");
  EXPECT_EQ(1, Count(L"cells"));
  std::vector<std::wstring> warnings;
  for (const Event& e : rec.events())
    if (e.type == veskGPMessageTypeWarning) warnings.push_back(e.text);
  if (GetParam() != WsKind::Remote) {
    EXPECT_TRUE(warnings.empty());
    return;
  }
  ASSERT_EQ(1u, warnings.size());
  const std::wstring prefix = L"The band statistics could not be computed: ";
  EXPECT_EQ(0u, warnings[0].find(prefix)) << Narrow(warnings[0]);
  EXPECT_GT(warnings[0].size(), prefix.size()) << "the reason follows";
  EXPECT_EQ(std::wstring::npos, warnings[0].find(L"Esc")) << Narrow(warnings[0]);
  EXPECT_EQ(kStop, rec.Types().back());
}

INSTANTIATE_TEST_SUITE_P(Workspaces, DtedLoading,
                         ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb, WsKind::Remote),
                         [](const ::testing::TestParamInfo<WsKind>& p) { return KindName(p.param); });
