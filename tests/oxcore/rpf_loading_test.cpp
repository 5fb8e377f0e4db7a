// Loading RPF frames into managed and referenced catalogs and their product indexes.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <tuple>

using namespace oxcore_test;
namespace fs = std::filesystem;

namespace {

// Loads a small set of RPF frames into catalogs and checks the rows, product indexes, footprints
// and events that result, in three kinds of workspace. RpfFrames writes the frames and opens the
// workspace in Prepare, which the two parameterised fixtures call from SetUp with the kind from
// their own parameter. Tests then create a catalog through Create, or load an existing table
// fetched by Table, and read the result back through Frames and Index. Managed and referenced
// catalogs share many tests because they differ in where a frame goes and in whether an unreadable
// one is kept.
constexpr LONG kInfo = veskGPMessageTypeInformative, kStop = veskGPMessageTypeProcessStop,
               kError = veskGPMessageTypeError, kAbort = veskGPMessageTypeAbort;

// Each row comes back as one text with its columns in this order, the form that kOnA, kOnC and
// kCib are written in.
std::vector<std::string> Frames(IWorkspace* ws, const wchar_t* table) {
  return TableRows(ws, table, {L"NAME", L"PRODUCT", L"SERIES", L"SCALE"});
}
std::vector<std::string> Index(IWorkspace* ws, const wchar_t* table) {
  return TableRows(ws, table, {L"PRODUCT", L"SCALE"});
}

// Frames of both kinds, a file that is no frame and a workspace of the kind.
class RpfFrames : public ::testing::Test {
 protected:
  void Prepare(WsKind kind) {
    RegisterCore();
    std::string why;
    // FAIL leaves only Prepare, but GoogleTest does not run a test body after a fatal failure
    // during SetUp, so no test goes on with a null workspace.
    if (!KindReady(kind, &why)) FAIL() << why;
    data = dir.path + "/frames";
    ox::fixtures::WriteRpfFrame(data, "FRAMEA01.ON1", 10, 20, 11, 21);
    // The subfolder makes the recursive search matter, and the lower-case name shows that the
    // series code is matched without regard to case.
    ox::fixtures::WriteRpfFrame(data + "/sub", "frameb01.i11", 12, 22, 12.5, 22.5);
    ox::fixtures::WriteRpfFrame(data + "/sub", "FRAMEC01.ON2", 13, 23, 14, 24);
    std::ofstream(data + "/readme.txt") << "not a frame";
    std::ofstream(data + "/FRAMED01.ZZ1") << "no such series";
    ws = MakeWorkspace(kind, dir.path, &wsPath);
    manager = NewDataManager();
  }
  HRESULT Create(const std::string& folder, const wchar_t* name, bool separate, bool managed,
                 ITrackCancel* tracker = nullptr) {
    return manager->CreateCatalog(ws, veskOXCatalogRPF, CComBSTR(Widen(folder).c_str()), CComBSTR(name),
                                  separate ? VARIANT_TRUE : VARIANT_FALSE, managed ? VARIANT_TRUE : VARIANT_FALSE,
                                  tracker);
  }
  CComPtr<ITable> Table(const wchar_t* name) {
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> table;
    // A function that returns a value cannot use ASSERT, so a failed open is recorded here and the
    // caller receives whatever pointer OpenTable left, null at the start.
    EXPECT_EQ(S_OK, fws->OpenTable(CComBSTR(name), &table));
    return table;
  }
  // Declared first and so destroyed last: the manager and the workspace let go of their references
  // before the folder object goes.
  TempDir dir;
  std::string data, wsPath;
  CComPtr<IWorkspace> ws;
  CComPtr<IDataManager> manager;
};

class RpfLoading : public RpfFrames, public ::testing::WithParamInterface<WsKind> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

// The product joins the type and the abbreviation of the series with a dollar sign. The extension
// .i11 gives series I1, hence "CIB$CIB 10m" and the scale 41000.
const std::string kOnA = "FRAMEA01.ON1|CADRG$ONC|ON|1000000", kOnC = "FRAMEC01.ON2|CADRG$ONC|ON|1000000",
                  kCib = "frameb01.i11|CIB$CIB 10m|I1|41000";

// Referenced tables created empty and one of them loaded: the frames each
// table holds after. Each case is a test of its own in each workspace.
struct PartnerCase {
  const char* what;
  std::vector<const wchar_t*> tables;  // created empty
  const wchar_t* loaded;
  std::map<std::wstring, std::vector<std::string>> rows;
};
// GoogleTest finds this function through the argument's namespace and prints the case by its name
// instead of as raw bytes.
void PrintTo(const PartnerCase& c, std::ostream* os) { *os << c.what; }

// The name of a referenced table decides what it takes: "maps" takes the CADRG frames, "imagery"
// the CIB frame, and a name with neither takes all three. Frames of the other type go to the
// partner table if it exists and are left out if it does not, whichever of the two is loaded.
const PartnerCase c_partnerCases[] = {
    {"maps with its imagery partner",
     {L"a_maps", L"a_imagery"},
     L"a_maps",
     {{L"a_maps", {kOnA, kOnC}}, {L"a_imagery", {kCib}}}},
    {"maps alone", {L"b_maps"}, L"b_maps", {{L"b_maps", {kOnA, kOnC}}}},
    {"imagery with its maps partner",
     {L"c_maps", L"c_imagery"},
     L"c_imagery",
     {{L"c_maps", {kOnA, kOnC}}, {L"c_imagery", {kCib}}}},
    {"imagery alone", {L"d_imagery"}, L"d_imagery", {{L"d_imagery", {kCib}}}},
    {"neither text", {L"e"}, L"e", {{L"e", {kOnA, kOnC, kCib}}}},
};

class RpfPartners : public RpfFrames, public ::testing::WithParamInterface<std::tuple<WsKind, PartnerCase>> {
 protected:
  void SetUp() override { Prepare(std::get<0>(GetParam())); }
};

}  // namespace

TEST_P(RpfLoading, PairsSplitCadrgFromImageryAndIndexEachProductOnce) {
  for (const bool managed : {true, false}) {
    const wchar_t* base = managed ? L"held" : L"refs";
    const std::wstring maps = std::wstring(base) + L"_maps", imagery = std::wstring(base) + L"_imagery";
    ASSERT_EQ(S_OK, Create(data, base, true, managed)) << managed;
    EXPECT_EQ((std::vector<std::string>{kOnA, kOnC}), Frames(ws, maps.c_str())) << managed;
    EXPECT_EQ((std::vector<std::string>{kCib}), Frames(ws, imagery.c_str())) << managed;
    // Both ONC frames have the same product and scale, so they share a single index row.
    EXPECT_EQ((std::vector<std::string>{"CADRG$ONC|1000000"}), Index(ws, (maps + L"_uids").c_str()));
    EXPECT_EQ((std::vector<std::string>{"CIB$CIB 10m|41000"}), Index(ws, (imagery + L"_uids").c_str()));
    // Loading again appends the frames; the index keeps one row per product. A
    // managed table loaded alone takes every frame; a referenced one finds its partner.
    ASSERT_EQ(S_OK,
              manager->LoadCatalog(Table(maps.c_str()), CComBSTR(Widen(data).c_str()), veskOXCatalogRPF, nullptr));
    // The maps table starts with 2 frames. Managed, it takes all 3 again and holds 5; referenced,
    // it takes only its 2 maps and holds 4, while the CIB frame goes to the partner and raises
    // that from 1 to 2.
    EXPECT_EQ(managed ? 5u : 4u, Frames(ws, maps.c_str()).size()) << managed;
    EXPECT_EQ(managed ? 1u : 2u, Frames(ws, imagery.c_str()).size()) << managed;
    // The CIB frame now held in the managed maps table brings a second product into that table's
    // index. The repeated ONC frames add no row in either case.
    EXPECT_EQ(managed ? 2u : 1u, Index(ws, (maps + L"_uids").c_str()).size()) << managed;
    EXPECT_EQ(1u, Index(ws, (imagery + L"_uids").c_str()).size()) << managed;
  }
}

TEST_P(RpfLoading, OneTableTakesEveryFrame) {
  for (const bool managed : {true, false}) {
    const wchar_t* name = managed ? L"held" : L"refs";
    ASSERT_EQ(S_OK, Create(data, name, false, managed));
    EXPECT_EQ((std::vector<std::string>{kOnA, kOnC, kCib}), Frames(ws, name)) << managed;
    EXPECT_EQ((std::vector<std::string>{"CADRG$ONC|1000000", "CIB$CIB 10m|41000"}),
              Index(ws, (std::wstring(name) + L"_uids").c_str()));
  }
  // Without recursion only the folder's own frames.
  CComQIPtr<IDataManager2> manager2(manager);
  ASSERT_EQ(S_OK, manager2->LoadCatalogEx(Table(L"refs"), CComBSTR(Widen(data).c_str()), veskOXCatalogRPF,
                                          VARIANT_FALSE, nullptr));
  // Only FRAMEA01.ON1 lies directly in the folder; the other two are in "sub". The 3 rows from the
  // creation become 4.
  EXPECT_EQ(4u, Frames(ws, L"refs").size());
}

TEST_P(RpfPartners, AReferencedPartnerIsFoundByName) {
  const PartnerCase& c = std::get<1>(GetParam());
  // All tables of the case must exist before the load, since a missing partner changes which
  // frames are kept.
  for (const wchar_t* t : c.tables) ASSERT_EQ(S_OK, Create("", t, false, false)) << c.what;
  ASSERT_EQ(S_OK, manager->LoadCatalog(Table(c.loaded), CComBSTR(Widen(data).c_str()), veskOXCatalogRPF, nullptr))
      << c.what;
  for (const auto& [table, rows] : c.rows) EXPECT_EQ(rows, Frames(ws, table.c_str())) << c.what;
}

TEST_P(RpfLoading, ReferencedFootprintsAreTheFramesExtents) {
  ASSERT_EQ(S_OK, Create(data, L"refs", false, false));
  if (!OgrInfoAvailable()) return;
  // The fixture gives up its workspace reference before another program opens the same data.
  ws.Release();
  ProgramRun run = oxcore_test::Run("ogrinfo", {"-ro", "-q", wsPath, LayerName(GetParam(), "refs")});
  std::map<std::string, std::string> shapes;
  std::istringstream lines(run.out);
  std::string line, name;
  while (std::getline(lines, line)) {
    const size_t eq = line.find("NAME (String) = ");
    // "FULL_NAME (String) = " also contains the text searched for, so those lines are excluded.
    // The 16 is the length of "NAME (String) = ". A polygon line is then filed under the name read
    // last, which relies on ogrinfo printing a feature's fields before its geometry.
    if (eq != std::string::npos && line.find("FULL_NAME") == std::string::npos) name = line.substr(eq + 16);
    if (line.find("POLYGON") != std::string::npos) shapes[name] = line;
  }
  // The frames' extents as GDAL reads them (NITF keeps corners to the arc second).
  static const std::regex corner(R"re("(upperLeft|lowerRight)":\s*\[\s*([-0-9.e+]+),\s*([-0-9.e+]+))re");
  std::map<std::string, std::vector<double>> extents;
  for (const char* frame : {"FRAMEA01.ON1", "sub/frameb01.i11", "sub/FRAMEC01.ON2"}) {
    ProgramRun info = oxcore_test::Run("gdalinfo", {"-json", data + "/" + frame});
    std::vector<double> box(4, 0.0);
    for (std::sregex_iterator it(info.out.begin(), info.out.end(), corner), end; it != end; ++it) {
      // The box is kept as west, south, east, north. The upper left corner fills places 0 and 3,
      // the lower right corner places 2 and 1.
      const bool ul = (*it)[1] == "upperLeft";
      box[ul ? 0 : 2] = std::stod((*it)[2]);
      box[ul ? 3 : 1] = std::stod((*it)[3]);
    }
    // The key is the bare file name, because the NAME column holds no folder.
    extents[fs::path(frame).filename().string()] = box;
  }
  static const std::regex number(R"(-?\d+(?:\.\d+)?(?:e[-+]?\d+)?)");
  for (const auto& [frame, box] : extents) {
    ASSERT_TRUE(shapes.count(frame)) << frame << "\n" << run.out;
    std::vector<double> v;
    for (std::sregex_iterator it(shapes[frame].begin(), shapes[frame].end(), number), end; it != end; ++it)
      v.push_back(std::stod(it->str()));
    // Four corners need at least 8 numbers; a ring that repeats its first point gives 10. The
    // minimum and maximum below do not depend on the starting corner or the direction of the ring.
    ASSERT_GE(v.size(), 8u) << shapes[frame];
    // The starting limits lie far outside any coordinate in degrees, so the first point replaces
    // all four.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      x0 = std::min(x0, v[i]), x1 = std::max(x1, v[i]);
      y0 = std::min(y0, v[i + 1]), y1 = std::max(y1, v[i + 1]);
    }
    EXPECT_NEAR(box[0], x0, 1e-6) << frame;
    EXPECT_NEAR(box[1], y0, 1e-6) << frame;
    EXPECT_NEAR(box[2], x1, 1e-6) << frame;
    EXPECT_NEAR(box[3], y1, 1e-6) << frame;
  }
}

TEST_P(RpfLoading, AnUnreadableFrameIsKeptByReferenceButNotHeld) {
  // The name is that of a valid ON frame, so the file passes the check by name and fails only when
  // its content is read.
  std::ofstream(data + "/FRAMEX01.ON1") << "garbage, no NITF";
  Recorder rec(manager, true, false);
  ASSERT_EQ(S_OK, Create(data, L"held", false, true));
  std::vector<std::string> errors;
  for (const Event& e : rec.events())
    if (e.type == kError) errors.push_back(Narrow(e.text));
  // The whole list is compared, so an error about any other file, such as readme.txt, would fail
  // the test too.
  EXPECT_EQ((std::vector<std::string>{"Could not process " + data + "/FRAMEX01.ON1"}), errors);
  EXPECT_EQ(3u, Frames(ws, L"held").size());

  ASSERT_EQ(S_OK, Create(data, L"refs", false, false));
  std::vector<std::string> rows = Frames(ws, L"refs");
  EXPECT_EQ(4u, rows.size());
  // The referenced row is complete although the file cannot be read: product, series and scale
  // follow from the extension ON1 alone.
  EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), "FRAMEX01.ON1|CADRG$ONC|ON|1000000"));
}

TEST_P(RpfLoading, BadTablesFoldersAndCancels) {
  ASSERT_EQ(S_OK, Create("", L"refs", false, false));
  ASSERT_EQ(S_OK, manager->CreateCatalog(ws, veskOXCatalogVPF, nullptr, CComBSTR(L"libs"), VARIANT_FALSE, VARIANT_FALSE,
                                         nullptr));
  struct Case {
    const char* what;
    const wchar_t* table;
    std::string folder;
    HRESULT result;
    std::wstring error;  // what the error event after event 9 says
  };
  const Case cases[] = {
      {"a folder that is a file", L"refs", data + "/readme.txt", E_INVALIDARG,
       L"The data folder " + Widen(data) + L"/readme.txt is not a folder."},
      {"a missing folder", L"refs", data + "/none", E_INVALIDARG,
       L"The data folder " + Widen(data) + L"/none does not exist."},
      {"a table that is no RPF catalog", L"libs", data, E_INVALIDARG, L"The table is not an RPF catalog."}};
  for (const Case& c : cases) {
    // A recorder made for each case sees the events of that case only.
    Recorder rec(manager, true, false);
    EXPECT_EQ(c.result,
              manager->LoadCatalog(Table(c.table), CComBSTR(Widen(c.folder).c_str()), veskOXCatalogRPF, nullptr))
        << c.what;
    // A refused load sends exactly one informative event and then the error, so the reason is the
    // last text recorded.
    ASSERT_EQ((std::vector<LONG>{kInfo, kError}), rec.Types()) << c.what;
    EXPECT_EQ(c.error, rec.events().back().text) << c.what;
  }
  CComPtr<ITrackCancel> tracker = StopAfter::Make(0);
  Recorder rec(manager, true, false);
  // A cancelled load still returns S_OK. The caller learns of the cancel from the abort event, and
  // the table stays empty.
  ASSERT_EQ(S_OK, manager->LoadCatalog(Table(L"refs"), CComBSTR(Widen(data).c_str()), veskOXCatalogRPF, tracker));
  EXPECT_EQ((std::vector<LONG>{kInfo, kInfo, kInfo, kAbort, kStop}), rec.Types());
  EXPECT_TRUE(Frames(ws, L"refs").empty());
}

INSTANTIATE_TEST_SUITE_P(Workspaces, RpfLoading, ::testing::Values(WsKind::GeoPackage, WsKind::FileGdb, WsKind::Remote),
                         [](const ::testing::TestParamInfo<WsKind>& p) { return KindName(p.param); });

INSTANTIATE_TEST_SUITE_P(Workspaces, RpfPartners,
                         ::testing::Combine(::testing::Values(WsKind::GeoPackage, WsKind::FileGdb, WsKind::Remote),
                                            ::testing::ValuesIn(c_partnerCases)),
                         [](const ::testing::TestParamInfo<std::tuple<WsKind, PartnerCase>>& p) {
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so the case text with its spaces goes through CaseName. Three
                           // kinds and five cases give 15 tests.
                           return std::string(KindName(std::get<0>(p.param))) + "_" +
                                  ox::test::CaseName(std::get<1>(p.param).what);
                         });
