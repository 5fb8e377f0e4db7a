// LoadOxCatalog on catalogs made by oxcatalog over generated DTED and VPF
// holdings: the kind it recognises, the data manager's events as messages,
// the log, the tracker it hands on, and runs through oxgp read back by ogrinfo.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <CatalogDE.h>
#include <LoadOxCatalog.h>
#include <Logger.h>
#include <OxvaraProduct.h>

#include "fixtures.h"
#include "oxtools.h"

namespace {

using gpoxtest::Narrow;
using oxtools::Ogrinfo;
using oxtools::StopAfter;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Lets a test hand the tool the messages its run would relay into.
class LoadProbe : public LoadOxCatalog {
 public:
  void Listen(IGPMessages* messages) { m_pGPMessages = messages; }
};

// The suite's folder holds the DTED and VPF holdings; what else a case needs
// it makes itself, since every case runs in a process of its own.
class LoadOxCatalogTest : public oxtools::ToolSuite<LoadProbe, false> {
 protected:
  static void SetUpTestSuite() {
    oxtools::ToolSuite<LoadProbe, false>::SetUpTestSuite();
    s_dted = s_dir + "/DtedData";
    ox::fixtures::WriteDtedCell(s_dted + "/e001", "n45.dt1");
    ox::fixtures::WriteDtedCell(s_dted + "/more/w120", "s12.dt0");
    ox::fixtures::VpfDatabase db;
    db.libraries.push_back(ox::fixtures::SampleLibrary("lib1", 0, 0, 1, 1));
    ox::fixtures::WriteVpfDatabase(s_dir + "/Vpf", db);
  }
  // catalogs.gpkg with an empty DTED catalog "cells" and an empty VPF catalog "libs",
  // made once for the suite's folder (the cases may share a process).
  static void MakeCatalogs() {
    static std::string madeIn;
    if (madeIn == s_dir) return;
    madeIn = s_dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"oxcatalog", "create", "--kind", "dted", s_dir + "/catalogs.gpkg", "cells"},
          std::vector<std::string>{"oxcatalog", "create", "--kind", "vpf", s_dir + "/catalogs.gpkg", "libs"}}) {
      ox::test::ProgramResult r = oxtools::Run(args);
      ASSERT_EQ(0, r.status) << r.err;
    }
  }
  // plain.dbf, a table without geometry written by GDAL, made once for the suite's folder.
  static void MakePlainTable() {
    static std::string madeIn;
    if (madeIn == s_dir) return;
    madeIn = s_dir;
    std::ofstream(s_dir + "/plain.csv") << "A,B\n1,x\n";
    const ox::test::ProgramResult r =
        ox::test::RunProgram({"ogr2ogr", "-q", s_dir + "/plain.dbf", s_dir + "/plain.csv"});
    ASSERT_EQ(0, r.status) << r.err;
  }
  void TearDown() override {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) RegDeleteKeyW(root, OX_SETTINGS_KEY);
    oxtools::ToolSuite<LoadProbe, false>::TearDown();
  }
  CComPtr<IArray> Fill(const std::string& table, const std::string& folder) {
    CComPtr<IArray> params = Params();
    SetText(params, 0, Path(table).c_str());
    SetText(params, 1, Path(folder).c_str());
    return params;
  }
  std::vector<gpoxtest::Posted> Validation(IArray* params, HRESULT expected = S_OK) {
    CComPtr<IGPMessages> messages;
    EXPECT_EQ(expected, m_tool->Validate(params, VARIANT_TRUE, m_env, &messages.p));
    return Read(messages);
  }
  static LONG Rows(const std::string& table, const std::string& gpkg = s_dir + "/catalogs.gpkg") {
    const std::string out = Ogrinfo({"-ro", "-so", gpkg, table});
    const size_t at = out.find("Feature Count: ");
    return at == std::string::npos ? -1 : LONG(std::stoi(out.substr(at + 15)));
  }
  static std::string s_dted;
};
std::string LoadOxCatalogTest::s_dted;

TEST_F(LoadOxCatalogTest, EventsAreRelayedAsMessagesAndTheEscapeHintIsCut) {
  struct Case {
    const wchar_t* text;
    veskGPMessageType type;
    bool posted;
    veskGPMessageType postedType;
    const wchar_t* postedText;
  } cases[] = {
      {L"Loading folder a", veskGPMessageTypeInformative, true, veskGPMessageTypeInformative, L"Loading folder a"},
      {L"Done.", veskGPMessageTypeProcessStop, true, veskGPMessageTypeInformative, L"Done."},
      {L"Stopped.", veskGPMessageTypeAbort, true, veskGPMessageTypeInformative, L"Stopped."},
      // The cut starts three characters after the first '.' and takes that position plus 15.
      {L"abc.defEsc!", veskGPMessageTypeInformative, true, veskGPMessageTypeInformative, L"abc.def\r"},
      {L"File a.dt1 loaded. (Press Esc to cancel.) and more text after it", veskGPMessageTypeInformative, true,
       veskGPMessageTypeInformative, L"File a.dt1\ro cancel.) and more text after it"},
      // The hint at the end is cut where it stands: a path keeps its own dots, and
      // a path without one loses the hint as well.
      {L"/data/my.maps/e001/n45.dt1   (Press Esc to cancel.)", veskGPMessageTypeInformative, true,
       veskGPMessageTypeInformative, L"/data/my.maps/e001/n45.dt1   \r"},
      {L"/data/vpf/lib1:hydro/lakea   (Press Esc to cancel.)", veskGPMessageTypeProcessStart, true,
       veskGPMessageTypeInformative, L"/data/vpf/lib1:hydro/lakea   \r"},
      // Warnings carry no hint: whole, as warnings, whatever they hold.
      {L"The catalog did not take the frame /a.b/MAPA0001.ON1: too long (Esc)", veskGPMessageTypeWarning, true,
       veskGPMessageTypeWarning, L"The catalog did not take the frame /a.b/MAPA0001.ON1: too long (Esc)"},
      {L"No dot here (Press Esc)", veskGPMessageTypeInformative, false, veskGPMessageTypeEmpty, L""},
      {L"Could not process x. (Esc)", veskGPMessageTypeError, true, veskGPMessageTypeError,
       L"Could not process x. (Esc)"},
  };
  for (const Case& c : cases) {
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    m_tool->Listen(messages);
    EXPECT_EQ(S_OK, m_tool->OnEvent(CComBSTR(c.text), c.type));
    m_tool->Listen(nullptr);
    std::vector<gpoxtest::Posted> posted = Read(messages);
    ASSERT_EQ(c.posted ? 1u : 0u, posted.size()) << Narrow(c.text);
    if (!c.posted) continue;
    EXPECT_EQ(c.postedType, posted[0].type) << Narrow(c.text);
    EXPECT_EQ(std::wstring(c.postedText), posted[0].text) << Narrow(c.text);
    if (c.postedType == veskGPMessageTypeError) {
      EXPECT_EQ(0, posted[0].code);
    }
  }
  // Outside a run events are dropped.
  EXPECT_EQ(S_OK, m_tool->OnEvent(CComBSTR(L"late"), veskGPMessageTypeInformative));
}

TEST_F(LoadOxCatalogTest, TheKindIsRecognisedAndAnyOtherTableIsRefused) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogs());
  ASSERT_NO_FATAL_FAILURE(MakePlainTable());
  CComPtr<IArray> params = Fill("catalogs.gpkg/cells", "DtedData");
  for (const gpoxtest::Posted& p : Validation(params)) EXPECT_NE(veskGPMessageTypeError, p.type) << Narrow(p.text);
  EXPECT_EQ(veskOXCatalogDTED, m_tool->CatalogType());
  params = Fill("catalogs.gpkg/libs", "Vpf");
  Validation(params);
  EXPECT_EQ(veskOXCatalogVPF, m_tool->CatalogType());

  params = Fill("plain.dbf", "DtedData");
  std::vector<gpoxtest::Posted> posted = Validation(params);
  EXPECT_EQ(-1, int(m_tool->CatalogType()));
  CString expected;
  expected.FormatMessage(226, Path("plain.dbf").c_str());
  bool found = false;
  for (const gpoxtest::Posted& p : posted)
    found = found || (p.type == veskGPMessageTypeError && Has(Narrow(p.text), Narrow(expected.GetString())));
  EXPECT_TRUE(found);
  CComPtr<IGPValue> derived;
  Param(params, 2)->get_Value(&derived);
  EXPECT_EQ(Path("plain.dbf"), gpoxtest::ValueText(derived));
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  EXPECT_EQ(E_INVALIDARG, m_tool->Execute(params, nullptr, m_env, messages));
}

// A path alone cannot tell a raster catalog from a table; once validated the
// value is a raster catalog's element, and the run opens it as a raster catalog.
TEST_F(LoadOxCatalogTest, AValidatedRasterCatalogIsOpenedAsOne) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogs());
  ASSERT_NO_FATAL_FAILURE(MakePlainTable());
  ox::test::ProgramResult made =
      oxtools::Run({"oxcatalog", "create", "--kind", "dted", s_dir + "/catalogs.gpkg", "validated"});
  ASSERT_EQ(0, made.status) << made.err;
  CComPtr<IArray> params = Fill("catalogs.gpkg/validated", "DtedData");
  auto value = [&] {
    CComPtr<IGPValue> v;
    Param(params, 0)->get_Value(&v);
    return v;
  };
  EXPECT_FALSE(CComQIPtr<IDERasterCatalog>(value()));
  Validation(params);
  ASSERT_TRUE(CComQIPtr<IDERasterCatalog>(value()));
  CatalogDE cells(value());
  CComPtr<IDataset> dataset;
  ASSERT_EQ(S_OK, cells.OpenDataset(&dataset));
  EXPECT_TRUE(CComQIPtr<IRasterCatalog>(dataset));
  CComPtr<ITable> table;
  EXPECT_EQ(S_OK, cells.OpenTable(params, 0, nullptr, &table));
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ASSERT_EQ(S_OK, m_tool->Execute(params, nullptr, m_env, messages));
  EXPECT_EQ(2, Rows("validated"));

  // Given another dataset, the value is of the kind that one is.
  SetText(params, 0, Path("plain.dbf").c_str());
  Validation(params);
  EXPECT_FALSE(CComQIPtr<IDERasterCatalog>(value()));
  EXPECT_TRUE(CComQIPtr<IDETable>(value()));
}

TEST_F(LoadOxCatalogTest, ALoggedDtedLoadWritesItsLogAndHandsCtrlCToTheTracker) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogs());
  const std::string output = s_dir + "/output";
  std::filesystem::create_directory(output);
  for (const auto& [name, value] : {std::pair<const wchar_t*, DWORD>{OX_SETTINGS_LOGGING, 1}}) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, OX_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    const std::wstring folder = gpoxtest::Text(CComBSTR(output.c_str()));
    RegSetValueExW(key, OX_SETTINGS_OUTPUT_FOLDER, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  CComPtr<IArray> params = Fill("catalogs.gpkg/cells", "DtedData");
  StopAfter* tracker = nullptr;
  CComPtr<ITrackCancel> hold = StopAfter::Make(1000000, &tracker);
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ASSERT_EQ(S_OK, m_tool->Execute(params, hold, m_env, messages));
  EXPECT_EQ(VARIANT_FALSE, tracker->onClick);
  EXPECT_EQ(VARIANT_TRUE, tracker->onKeyPress);
  EXPECT_EQ(2, Rows("cells"));
  // The data manager's events arrive as informative messages, cut before the hint.
  bool relayed = false;
  for (const gpoxtest::Posted& p : Read(messages)) {
    EXPECT_FALSE(Has(Narrow(p.text), "Esc")) << Narrow(p.text);
    relayed = relayed || p.type == veskGPMessageTypeInformative;
  }
  EXPECT_TRUE(relayed);

  std::ifstream in(output + "/DataManagement/DtedError.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_TRUE(Has(log.str(), " > Starting the operation ...\n")) << log.str();
  EXPECT_TRUE(Has(log.str(), "log file = " + output + "/DataManagement/DtedError.log")) << log.str();
  EXPECT_TRUE(Has(log.str(), "Operation complete ...\n")) << log.str();
  EXPECT_TRUE(Logger::EnableTrace);
  EXPECT_FALSE(Logger::EnableTimeStamp);
}

TEST_F(LoadOxCatalogTest, CapitalLettersInAVpfPathGiveOneWarning) {
  ASSERT_NO_FATAL_FAILURE(MakeCatalogs());
  CComPtr<IArray> params = Fill("catalogs.gpkg/libs", "Vpf");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  m_tool->Execute(params, nullptr, m_env, messages);
  size_t warnings = 0;
  for (const gpoxtest::Posted& p : Read(messages))
    if (p.type == veskGPMessageTypeWarning &&
        Has(Narrow(p.text),
            "VPF workspaces with captial letters in the full path (" + s_dir + "/Vpf) are unsupported on Unix."))
      ++warnings;
  EXPECT_EQ(1u, warnings);
}

// Ctrl-C in oxgp while a large holding loads: the data manager hears it
// through the tracker, oxgp says the run was cancelled and exits 130, and the
// catalog keeps the cells loaded so far, whole and readable.
TEST_F(LoadOxCatalogTest, CtrlCInOxgpCancelsALoadAndLeavesAReadablePartialCatalog) {
  const std::string holding = s_dir + "/Large";
  // Twenty times the cells seen before the interrupt: it lands far from the end.
  const int total = 400;
  // The first cell written by GDAL, the others its copies with their corners
  // set: written one by one they take seconds under the sanitizers.
  ASSERT_EQ(size_t(total), ox::fixtures::WriteDtedTree(holding, total).size());
  ox::test::ProgramResult made =
      oxtools::Run({"oxcatalog", "create", "--kind", "dted", s_dir + "/large.gpkg", "cells"});
  ASSERT_EQ(0, made.status) << made.err;
  bool sent = false;
  ox::test::ProgramResult r = ox::test::RunProgram(
      {ox::test::BinDir() + "/oxgp", "LoadOxCatalog", "input_table=" + s_dir + "/large.gpkg/cells",
       "input_data_folder=" + holding},
      {}, {}, [&](pid_t pid, const ox::test::ProgramResult& sofar) {
        // Interrupt once the load is seen going.
        size_t cells = 0;
        for (size_t at = sofar.out.find(".dt0"); at != std::string::npos; at = sofar.out.find(".dt0", at + 1)) ++cells;
        if (!sent && cells >= 20) {
          kill(pid, SIGINT);
          sent = true;
        }
      });
  ASSERT_TRUE(sent) << r.out << r.err;
  EXPECT_EQ(130, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "oxgp: LoadOxCatalog: cancelled\n")) << r.err;
  EXPECT_FALSE(Has(r.err, "cannot be cancelled")) << r.err;
  // What was loaded stays, and the database is whole.
  const std::string out = Ogrinfo({"-so", s_dir + "/large.gpkg", "cells"});
  const size_t at = out.find("Feature Count: ");
  ASSERT_NE(std::string::npos, at) << out;
  const int rows = std::stoi(out.substr(at + 15));
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, total);
  const std::string check = Ogrinfo({s_dir + "/large.gpkg", "-sql", "PRAGMA integrity_check"});
  EXPECT_TRUE(Has(check, "integrity_check (String) = ok")) << check;
  const std::string all = Ogrinfo({s_dir + "/large.gpkg", "cells"});
  size_t polygons = 0;
  for (size_t p = all.find("POLYGON (("); p != std::string::npos; p = all.find("POLYGON ((", p + 1)) ++polygons;
  EXPECT_EQ(size_t(rows), polygons);
}

TEST_F(LoadOxCatalogTest, OxgpLoadsADtedHoldingAndShowsTheEvents) {
  ox::test::ProgramResult made =
      oxtools::Run({"oxcatalog", "create", "--kind", "dted", s_dir + "/viaoxgp.gpkg", "cells"});
  ASSERT_EQ(0, made.status) << made.err;
  ox::test::ProgramResult r = oxtools::Run(
      {"oxgp", "LoadOxCatalog", "input_table=" + s_dir + "/viaoxgp.gpkg/cells", "input_data_folder=" + s_dted});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.out + r.err, "Esc")) << r.out << r.err;
  const std::string out = Ogrinfo({"-so", s_dir + "/viaoxgp.gpkg", "cells"});
  EXPECT_TRUE(Has(out, "Feature Count: 2")) << out;
  EXPECT_FALSE(Has(r.out, "(P")) << r.out;
}

// Each host, a case of its own.
class LoadOxCatalogHosts : public LoadOxCatalogTest, public ::testing::WithParamInterface<const char*> {};

// The data manager sends each cell's path when it finds it and again when it
// stores it, and "Creating a catalog table." from two places: either host
// says each line once, whole, without the hint.
TEST_P(LoadOxCatalogHosts, SayEachEventOnce) {
  const std::string gpkg = s_dir + "/once.gpkg";
  struct Case {
    const char* host;
    std::vector<std::string> run;
    std::vector<std::string> said;  // stdout, line by line
    const char* table;
  };
  const std::string first = "message: " + s_dted + "/e001/n45.dt1";
  const std::string second = "message: " + s_dted + "/more/w120/s12.dt0";
  const Case cases[] = {
      {"oxcatalog",
       {"oxcatalog", "create", "--kind", "dted", gpkg, "created", s_dted},
       {"start: Creating the catalog.", "message: Creating a catalog table.", "message: Loading the catalog.",
        "message: Searching the data folder.", first, second, "stop: Finished."},
       "created"},
      {"oxgp",
       {"oxgp", "LoadOxCatalog", "input_table=" + gpkg + "/loaded", "input_data_folder=" + s_dted},
       {"message: Loading the catalog.", "message: Searching the data folder.", first, second, "message: Finished.",
        "derived_table = " + gpkg + "/loaded"},
       "loaded"},
  };
  int ran = 0;
  for (const Case& c : cases) {
    if (c.host != std::string(GetParam())) continue;
    ++ran;
    SCOPED_TRACE(c.host);
    if (c.host == std::string("oxgp")) {
      ASSERT_EQ(0, oxtools::Run({"oxcatalog", "create", "--kind", "dted", gpkg, "loaded"}).status);
    }
    const ox::test::ProgramResult r = oxtools::Run(c.run);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    std::vector<std::string> lines;
    std::istringstream text(r.out);
    for (std::string line; std::getline(text, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      lines.push_back(line);
    }
    EXPECT_EQ(c.said, lines) << r.out;
    // A run slow enough (a busy machine) shows oxgp's progress lines: nothing else.
    std::string err;
    std::istringstream errors(r.err);
    for (std::string line; std::getline(errors, line);)
      if (line.rfind("progress: ", 0) != 0) err += line + "\n";
    EXPECT_EQ("", err) << r.err;
    EXPECT_EQ(2, Rows(c.table, gpkg));
  }
  EXPECT_EQ(1, ran) << GetParam();
}

}  // namespace

namespace {

// A catalog that cannot be written (the disk full after a few pages) fails the
// run: the data manager posts its error, the tool fails and oxgp exits 1.
TEST_F(LoadOxCatalogTest, OxgpFailsWhenTheCatalogCannotBeWritten) {
  const std::string many = s_dir + "/ManyCells";
  for (int i = 0; i < 40; ++i) ox::fixtures::WriteDtedCell(many + "/e002", "n" + std::to_string(10 + i) + ".dt0");
  const std::string gpkg = s_dir + "/full.gpkg";
  ASSERT_EQ(0, oxtools::Run({"oxcatalog", "create", "--kind", "dted", gpkg, "cells"}).status);
  const std::string blocks = std::to_string(std::filesystem::file_size(gpkg) / 512 + 8);
  ox::test::ProgramResult r = ox::test::RunProgram(
      {"/bin/sh", "-c",
       "trap '' XFSZ; ulimit -f \"$1\"; exec \"$2\" LoadOxCatalog \"input_table=$3\" \"input_data_folder=$4\"", "sh",
       blocks, ox::test::BinDir() + "/oxgp", gpkg + "/cells", many});
  EXPECT_EQ(1, r.status) << r.out << r.err;
  EXPECT_TRUE(Has(r.err, "error: The catalog could not be written")) << r.err;
  // The tool itself returned S_OK: the run fails for the error it posted.
  EXPECT_TRUE(Has(r.err, "oxgp: LoadOxCatalog reported an error")) << r.err;
}

// A relative folder is stored as the absolute path it named.
TEST_F(LoadOxCatalogTest, OxgpStoresARelativeFolderAsTheAbsolutePathItNamed) {
  ASSERT_EQ(0, oxtools::Run({"oxcatalog", "create", "--kind", "vpf", s_dir + "/relative.gpkg", "libs"}).status);
  const ox::test::ProgramResult r = ox::test::RunProgram(
      {"/bin/sh", "-c",
       "cd \"$1\" && exec \"$2\" LoadOxCatalog input_table=relative.gpkg/libs input_data_folder=./Vpf/", "sh", s_dir,
       ox::test::BinDir() + "/oxgp"});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string rows = Ogrinfo({s_dir + "/relative.gpkg", "libs_features"});
  EXPECT_TRUE(Has(rows, "PATH (String) = " + s_dir + "/Vpf/vmaplv1/")) << rows;
  EXPECT_FALSE(Has(rows, "PATH (String) = ./")) << rows;
}

}  // namespace

namespace {

// The lines of a run's output and messages, without the carriage return the
// hint's cut leaves and the blanks before it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Both hosts print the data manager's events whole, without the hint to press
// Esc: a progress event, a path through a folder whose name holds a ".", and
// the warnings for a frame the catalog refuses, reason included.
TEST_P(LoadOxCatalogHosts, PrintTheEventsWholeWithoutTheHint) {
  const std::string holding = s_dir + "/frames.v2";
  const std::string frame = ox::fixtures::WriteRpfFrame(holding, "MAPB0001.ON1", 7, 45, 8, 46);
  // A folder searched whole, whose frame's path is too long for the catalog's FULL_NAME field.
  std::string deep = holding;
  for (char fill = 'a'; deep.size() < 243; ++fill)
    deep += "/" + std::string(std::min<size_t>(40, 249 - deep.size()), fill);
  const std::string refused = ox::fixtures::WriteRpfFrame(deep, "MAPA0001.ON1", 6, 45, 7, 46);
  const std::string gpkg = s_dir + "/hosts.gpkg";
  struct Host {
    std::string host, table;
    std::vector<std::string> load;
  };
  const Host hosts[] = {
      {"oxcatalog", "viacatalog", {"oxcatalog", "load", "--kind", "rpf", gpkg, "viacatalog", holding}},
      {"oxgp", "viagp", {"oxgp", "LoadOxCatalog", "input_table=" + gpkg + "/viagp", "input_data_folder=" + holding}},
  };
  int ran = 0;
  for (const Host& h : hosts) {
    if (h.host != GetParam()) continue;
    ++ran;
    SCOPED_TRACE(h.load[0]);
    ASSERT_EQ(0, oxtools::Run({"oxcatalog", "create", "--kind", "rpf", gpkg, h.table}).status);
    ox::test::ProgramResult r = oxtools::Run(h.load);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const std::string all = r.out + r.err;
    EXPECT_FALSE(Has(all, "Esc")) << all;
    const std::vector<std::string> lines = Lines(all);
    auto has = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line) > 0; };
    EXPECT_TRUE(has("message: Loading the catalog.")) << all;
    EXPECT_TRUE(has("message: " + holding)) << all;
    EXPECT_TRUE(has("message: " + frame)) << all;
    EXPECT_TRUE(has("warning: 1 of 2 frames could not be stored in the catalog")) << all;
    const std::string warning = "warning: The catalog did not take the frame " + refused + ": ";
    const auto named =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(warning, 0) == 0; });
    ASSERT_NE(lines.end(), named) << all;
    EXPECT_GT(named->size(), warning.size()) << "the reason follows";
    EXPECT_EQ(1, Rows(h.table, gpkg));
  }
  EXPECT_EQ(1, ran) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Hosts, LoadOxCatalogHosts, ::testing::Values("oxcatalog", "oxgp"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

}  // namespace

// A referenced frame that cannot be read keeps its row without a footprint:
// oxgp's tool succeeds, warning with the frame's name.
TEST_F(LoadOxCatalogTest, AnUnreadableReferencedFrameWarnsAndTheToolSucceeds) {
  const std::string holding = s_dir + "/unread";
  ox::fixtures::WriteRpfFrame(holding, "MAPA0001.ON1", 6, 45, 7, 46);
  const std::string damaged = holding + "/MAPB0001.ON1";
  std::ofstream(damaged) << "no NITF file\n";
  const std::string gpkg = s_dir + "/unread.gpkg";
  ASSERT_EQ(0, oxtools::Run({"oxcatalog", "create", "--kind", "rpf", gpkg, "frames"}).status);
  ox::test::ProgramResult r =
      oxtools::Run({"oxgp", "LoadOxCatalog", "input_table=" + gpkg + "/frames", "input_data_folder=" + holding});
  EXPECT_EQ(0, r.status) << r.out << r.err;
  const std::string all = r.out + r.err;
  EXPECT_TRUE(Has(all, "warning: The frame " + damaged + " cannot be read: its row has no footprint\n")) << all;
  EXPECT_FALSE(Has(all, "error")) << all;
  EXPECT_EQ(2, Rows("frames", gpkg));
}
