// Damaged and awkward holdings loaded through oxcatalog as a user would: long
// folder paths, frames the catalog cannot take, cut cells, trailing
// separators, relative folders, catalogs that cannot be written, pipes.
#include "helpers.h"

#include "fixtures.h"
#include "oxtest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>

using namespace oxcore_test;
namespace fs = std::filesystem;

namespace {

// Folders of 40-character names below root, the last one named `last` (when
// given), whose full path is exactly `length` characters.
std::string DeepFolder(const std::string& root, size_t length, const std::string& last = "") {
  const size_t target = last.empty() ? length : length - last.size() - 1;
  std::string folder = root;
  char fill = 'a';
  while (folder.size() < target) {
    size_t room = target - folder.size() - 1;
    size_t n = std::min<size_t>(40, room);
    if (room - n == 1) --n;  // never leave room for an empty name only
    folder += "/" + std::string(n, fill++);
  }
  if (!last.empty()) folder += "/" + last;
  EXPECT_EQ(length, folder.size());
  fs::create_directories(folder);
  return folder;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class Holdings : public ::testing::Test {
 protected:
  void SetUp() override { RegisterCore(); }
  ProgramRun Cat(std::vector<std::string> args) { return oxcore_test::Run("oxcatalog", args); }
  // Creates the catalog of the kind and loads folder into it.
  ProgramRun Load(const std::string& kind, const std::string& folder, const std::string& workspace = "cat.gpkg") {
    const std::string ws = dir.path + "/" + workspace;
    ProgramRun made = Cat({"create", "--kind", kind, ws, kind});
    EXPECT_EQ(0, made.status) << made.err;
    return Cat({"load", "--kind", kind, ws, kind, folder});
  }
  // Rows of a table of the workspace at dir.path/[FOLDER/]cat.gpkg or cat.gdb.
  LONG Rows(const std::string& table, const std::string& workspace = "cat.gpkg") {
    const size_t slash = workspace.find('/');
    const std::string folder = slash == std::string::npos ? dir.path : dir.path + "/" + workspace.substr(0, slash);
    CComPtr<IWorkspace> ws =
        MakeWorkspace(workspace.find(".gdb") != std::string::npos ? WsKind::FileGdb : WsKind::GeoPackage, folder);
    CComQIPtr<IFeatureWorkspace> fws(ws);
    CComPtr<ITable> t;
    LONG rows = -1;
    if (fws && SUCCEEDED(fws->OpenTable(CComBSTR(Widen(table).c_str()), &t))) t->RowCount(nullptr, &rows);
    return rows;
  }
  void VpfDatabaseIn(const std::string& folder) {
    ox::fixtures::VpfDatabase db;
    db.libraries = {ox::fixtures::SampleLibrary("lib1", 1, 2, 3, 4)};
    ox::fixtures::WriteVpfDatabase(folder, db);
  }
  TempDir dir;
};

}  // namespace

// A folder whose path is exactly 255 characters listed itself inside its
// parent for ever; each loader now ends, loads what it can reach and names
// the folder it could not search.
TEST_F(Holdings, AFolderOfExactlyTheLongestPathEndsEveryLoad) {
  const std::string data = dir.path + "/data";
  ox::fixtures::WriteDtedCell(data + "/e001", "n45.dt0");
  ox::fixtures::WriteRpfFrame(data, "MAPA0001.ON1", 6, 45, 7, 46);
  VpfDatabaseIn(data);
  const std::string deep = DeepFolder(data, 255);
  for (const char* kind : {"dted", "rpf", "vpf"}) {
    SCOPED_TRACE(kind);
    ProgramRun run = Load(kind, data);
    EXPECT_EQ(0, run.status) << run.err << run.out.substr(0, 2000);
    EXPECT_TRUE(Has(run.err, "warning: The path of the folder " + deep + " is too long")) << run.err;
    EXPECT_TRUE(Has(run.out, "stop: ")) << run.out;
    EXPECT_EQ(1, Rows(kind)) << "what lies higher up is loaded";
    fs::remove(dir.path + "/cat.gpkg");
  }
}

// Folders too deep for the search's cut pattern: nothing of them is loaded,
// and the run says which folder it could not search.
TEST_F(Holdings, FoldersTooDeepToSearchAreNamed) {
  struct Case {
    const char* kind;
    size_t length;     // of the folder holding the data
    const char* last;  // its own name
  };
  const Case cases[] = {{"dted", 250, "e001"}, {"vpf", 252, "vpf"}, {"rpf", 254, "frames"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string data = dir.path + "/" + c.kind;
    const std::string deep = DeepFolder(data, c.length, c.last);
    if (std::string(c.kind) == "dted") ox::fixtures::WriteDtedCell(deep, "n45.dt0");
    if (std::string(c.kind) == "rpf") ox::fixtures::WriteRpfFrame(deep, "MAPA0001.ON1", 6, 45, 7, 46);
    if (std::string(c.kind) == "vpf") {
      // The database's own folder is the deep one: its "dht" lies there.
      VpfDatabaseIn(dir.path + "/vpfsrc");
      for (const auto& e : fs::directory_iterator(dir.path + "/vpfsrc/vmaplv1"))
        fs::copy(e.path(), deep + "/" + e.path().filename().string(), fs::copy_options::recursive);
    }
    ProgramRun run = Load(c.kind, data);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, "warning: The path of the folder " + deep + " is too long")) << run.err;
    EXPECT_EQ(0, Rows(c.kind));
  }
}

// Frames whose full path is longer than the catalog's path field: each is
// named, the summary counts them, and a load that stored nothing fails.
TEST_F(Holdings, FramesTheCatalogCannotTakeAreReported) {
  const std::string data = dir.path + "/rpf";
  const std::string deep = DeepFolder(data, 245, "frames");
  const std::string frame = ox::fixtures::WriteRpfFrame(deep, "MAPA0001.ON1", 6, 45, 7, 46);
  for (const char* workspace : {"cat.gpkg", "cat.gdb"}) {
    SCOPED_TRACE(workspace);
    ProgramRun run = Load("rpf", data, workspace);
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_TRUE(Has(run.err, "warning: The catalog did not take the frame " + frame)) << run.err;
    EXPECT_TRUE(Has(run.err, "error: 1 of 1 frames could not be stored in the catalog")) << run.err;
    EXPECT_FALSE(Has(run.out, "stop: ")) << run.out;
    EXPECT_EQ(0, Rows("rpf", workspace));
  }
  // With a frame the catalog takes, the load succeeds and still names the other.
  ox::fixtures::WriteRpfFrame(data, "MAPB0001.ON1", 7, 45, 8, 46);
  fs::create_directories(dir.path + "/more");
  ProgramRun run = Load("rpf", data, "more/cat.gpkg");
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(Has(run.err, "warning: The catalog did not take the frame " + frame)) << run.err;
  EXPECT_TRUE(Has(run.err, "warning: 1 of 2 frames could not be stored in the catalog")) << run.err;
  EXPECT_EQ(1, Rows("rpf", "more/cat.gpkg"));
}

// A cell cut short, or one whose header places its posts past a pole or off
// the earth's longitudes, or gives them no spacing, passes the header check
// but cannot be read: the loader says so and writes no row for it.
TEST_F(Holdings, CellsThatCannotBeReadAreNotCatalogued) {
  const std::string data = dir.path + "/dted";
  const std::string cut = ox::fixtures::WriteDtedCell(data + "/e001", "n45.dt0").path;
  ASSERT_EQ(34162u, fs::file_size(cut));
  fs::resize_file(cut, 2000);
  struct Header {
    const char* file;
    long offset;       // in the user header record
    const char* text;  // written there; the columns' checksums stay intact
  };
  const Header headers[] = {
      {"e002/n89.dt0", 12, "0893000N"},  // the origin half a degree below the pole: a degree of posts reaches past it
      {"e004/n10.dt0", 4, "9990000E"},   // a longitude origin of 999 degrees east
      {"e005/n10.dt0", 4, "1793000E"},   // a degree of posts from 179.5 degrees east reaches past 180
      {"e006/n10.dt0", 20, "0000"},      // no spacing between the columns
      {"e007/n10.dt0", 24, "0000"},      // no spacing between the rows
  };
  std::vector<std::string> refused = {cut};
  for (const Header& h : headers) {
    const std::string name = h.file;
    const std::string path = ox::fixtures::WriteDtedCell(data + "/" + name.substr(0, 4), name.substr(5)).path;
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(h.offset);
    f.write(h.text, std::streamsize(std::strlen(h.text)));
    refused.push_back(path);
  }
  ox::fixtures::WriteDtedCell(data + "/e003", "n10.dt0");
  // The errors fail the run; the cell that could be read is stored.
  ProgramRun run = Load("dted", data);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_TRUE(Has(run.err, "oxcatalog: the data manager reported errors\n")) << run.err;
  for (const std::string& path : refused)
    EXPECT_TRUE(Has(run.err, "error: Could not process " + path + "\n")) << run.err;
  EXPECT_EQ(1, Rows("dted"));
}

// An empty frame file, or one that is no NITF file, passes the name check but
// cannot be read, and a frame without georeferencing has no place. By
// reference each keeps its row without a footprint and the load warns, naming
// the file, and succeeds; held, a frame that cannot be read gets no row and
// fails the load, naming it.
TEST_F(Holdings, FramesThatCannotBeReadOrPlacedAreNamed) {
  OX_REQUIRE_PROGRAM("gdal_create");
  const std::string data = dir.path + "/rpf", empty = data + "/MAPB0001.ON1", garbage = data + "/MAPC0001.ON1";
  const std::string placeless = data + "/MAPD0001.ON1";
  ox::fixtures::WriteRpfFrame(data, "MAPA0001.ON1", 6, 45, 7, 46);
  std::ofstream{empty};
  std::ofstream(garbage) << "no NITF file\n";
  ox::test::ProgramResult made =
      ox::test::RunProgram({"gdal_create", "-q", "-of", "NITF", "-outsize", "16", "16", "-bands", "1", placeless});
  ASSERT_EQ(0, made.status) << made.err;
  const std::string unread = " cannot be read: its row has no footprint\n";
  struct Case {
    const char* what;
    std::vector<std::string> options;
    int status;
    LONG rows;
    std::vector<std::pair<std::string, std::string>> named;  // each file's line, before and after its path
  };
  const Case cases[] = {
      {"by reference",
       {},
       0,
       4,
       {{"warning: The frame " + empty, unread},
        {"warning: The frame " + garbage, unread},
        {"warning: The frame " + placeless, " has no place on the earth: its row has no footprint\n"}}},
      {"held",
       {"--managed"},
       1,
       2,
       {{"error: Could not process " + empty, "\n"}, {"error: Could not process " + garbage, "\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string workspace = std::string(c.options.empty() ? "refs" : "held") + "/cat.gpkg";
    fs::create_directories(dir.path + "/" + workspace.substr(0, 4));
    std::vector<std::string> args = {"create", "--kind", "rpf"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {dir.path + "/" + workspace, "frames", data});
    ProgramRun run = Cat(args);
    EXPECT_EQ(c.status, run.status) << run.out << run.err;
    EXPECT_EQ(c.status != 0, Has(run.err, "oxcatalog: the data manager reported errors\n")) << run.err;
    EXPECT_EQ(c.status != 0, Has(run.err, "error: ")) << run.err;
    for (const auto& [before, after] : c.named) EXPECT_TRUE(Has(run.err, before + after)) << run.err;
    EXPECT_FALSE(Has(run.out + run.err, "The frame " + data + "/MAPA0001.ON1")) << run.err;
    EXPECT_FALSE(Has(run.out + run.err, "Could not process " + data + "/MAPA0001.ON1")) << run.err;
    EXPECT_EQ(c.rows, Rows("frames", workspace));
  }
}

// A longitude folder given with a trailing separator loads its cells.
TEST_F(Holdings, ALongitudeFolderWithATrailingSeparatorLoadsItsCells) {
  const std::string data = dir.path + "/dted/e001";
  ox::fixtures::WriteDtedCell(data, "n45.dt0");
  ox::fixtures::WriteDtedCell(data, "n46.dt0");
  ProgramRun run = Load("dted", data + "/");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(Has(run.out, "message: " + data + "/n45.dt0")) << run.out;
  EXPECT_EQ(2, Rows("dted"));
}

// A relative folder is stored as the absolute path it named, so the catalog
// finds its data from any working folder.
TEST_F(Holdings, ARelativeFolderIsStoredAbsolute) {
  VpfDatabaseIn(dir.path + "/holdings/vpf");
  const std::string gpkg = dir.path + "/cat.gpkg";
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gpkg, "libs"}).status);
  const std::string program = ox::test::BinDir() + "/oxcatalog";
  ox::test::ProgramResult run =
      ox::test::RunProgram({"/bin/sh", "-c", "cd \"$1\" && exec \"$2\" load --kind vpf cat.gpkg libs holdings/./vpf/",
                            "sh", dir.path, program});
  ASSERT_EQ(0, run.status) << run.err << run.out;
  EXPECT_EQ((std::vector<std::string>(4, dir.path + "/holdings/vpf/vmaplv1/")),
            TableRows(MakeWorkspace(WsKind::GeoPackage, dir.path), L"libs_features", {L"PATH"}));
}

// A catalog that cannot be written fails the load with an error. Each kind is
// a test of its own.
class ACatalogThatCannotBeWrittenFailsTheLoad : public Holdings, public ::testing::WithParamInterface<const char*> {};

TEST_P(ACatalogThatCannotBeWrittenFailsTheLoad, OfEachKind) {
  const std::string kind = GetParam();
  const std::string data = dir.path + "/" + kind;
  // Cells and frames copied from one GDAL wrote: their bytes are all the load needs.
  if (kind == "dted") {
    ox::fixtures::WriteDtedTree(data, 40);
  } else {
    const std::string first = ox::fixtures::WriteRpfFrame(data, "MAP1000A.ON1", 6, 45, 7, 46);
    for (int i = 1; i < 40; ++i) fs::copy_file(first, data + "/MAP" + std::to_string(1000 + i) + "A.ON1");
  }
  const std::string program = ox::test::BinDir() + "/oxcatalog";
  const std::string gpkg = dir.path + "/" + kind + ".gpkg";
  ASSERT_EQ(0, Cat({"create", "--kind", kind, gpkg, kind}).status);
  // A full disk: the catalog may grow by a few pages only.
  const std::string blocks = std::to_string(fs::file_size(gpkg) / 512 + 8);
  ox::test::ProgramResult run = ox::test::RunProgram(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f \"$1\"; exec \"$2\" load --kind \"$3\" \"$4\" \"$3\" \"$5\"", "sh",
       blocks, program, kind, gpkg, data});
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "error: The catalog could not be written")) << run.err;
  EXPECT_FALSE(Has(run.out, "stop: ")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Holdings, ACatalogThatCannotBeWrittenFailsTheLoad, ::testing::Values("dted", "rpf"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

// Output that cannot be written fails the run, a check's and a create's.
TEST_F(Holdings, OutputThatCannotBeWrittenFailsTheRun) {
  const std::string data = dir.path + "/dted", gpkg = dir.path + "/dted.gpkg";
  ox::fixtures::WriteDtedTree(data, 40);
  const std::string program = ox::test::BinDir() + "/oxcatalog";
  ASSERT_EQ(0, Cat({"create", "--kind", "dted", gpkg, "dted"}).status);
  ox::test::ProgramResult full = ox::test::RunProgram(
      {"/bin/sh", "-c", "exec \"$1\" check --kind dted \"$2\" dted >/dev/full", "sh", program, gpkg});
  EXPECT_EQ(1, full.status) << full.err;
  EXPECT_TRUE(Has(full.err, "cannot write the output: No space left on device")) << full.err;
  // Events written as the catalog is made: the reason is the write's, not an
  // earlier call's left in errno.
  full = ox::test::RunProgram(
      {"/bin/sh", "-c", "exec \"$1\" create --kind dted \"$2\" made \"$3\" >/dev/full", "sh", program, gpkg, data});
  EXPECT_EQ(1, full.status) << full.err;
  EXPECT_TRUE(Has(full.err, "cannot write the output: No space left on device")) << full.err;
}

// A catalog is made whole or not at all: in a GeoPackage that cannot grow the
// creation fails with an error and leaves no part of the new catalog behind,
// and the catalog made before stays as it was.
TEST_F(Holdings, ACatalogThatCannotBeMadeWholeIsNotMadeAtAll) {
  const std::string program = ox::test::BinDir() + "/oxcatalog";
  const std::string gpkg = dir.path + "/cat.gpkg";
  ASSERT_EQ(0, Cat({"create", "--kind", "dted", gpkg, "first"}).status);
  for (const char* kind : {"dted", "rpf"}) {
    SCOPED_TRACE(kind);
    const std::string blocks = std::to_string((fs::file_size(gpkg) + 511) / 512);
    ox::test::ProgramResult run = ox::test::RunProgram(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f \"$1\"; exec \"$2\" create --kind \"$3\" \"$4\" second", "sh",
         blocks, program, kind, gpkg});
    EXPECT_EQ(1, run.status) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "error: ")) << run.err;
    EXPECT_EQ(-1, Rows("second"));
    EXPECT_EQ(-1, Rows("second_uids"));
    EXPECT_EQ(0, Rows("first"));
  }
  ASSERT_EQ(0, Cat({"create", "--kind", "dted", gpkg, "third"}).status);
  EXPECT_EQ(0, Rows("third"));
}

// A pipe named like a cell or a frame is passed over, never opened.
TEST_F(Holdings, PipesInAHoldingArePassedOver) {
  const std::string data = dir.path + "/data";
  ox::fixtures::WriteDtedCell(data + "/e001", "n45.dt0");
  ASSERT_EQ(0, mkfifo((data + "/e001/n46.dt0").c_str(), 0600));
  ASSERT_EQ(0, mkfifo((data + "/MAPA0001.ON1").c_str(), 0600));
  for (const char* kind : {"dted", "rpf"}) {
    SCOPED_TRACE(kind);
    ProgramRun run = Load(kind, data);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_FALSE(Has(run.out, "n46.dt0")) << run.out;
    EXPECT_FALSE(Has(run.out, "MAPA0001")) << run.out;
  }
  EXPECT_EQ(1, Rows("dted"));
}

// Cells kept in another folder and reached through a link are catalogued, and
// links that lead back into the holding end the search: every cell is
// catalogued once.
TEST_F(Holdings, CellsBehindALinkedFolderAreLoadedOnceAndLinkLoopsEnd) {
  const std::string store = dir.path + "/store", data = dir.path + "/data";
  ox::fixtures::WriteDtedCell(store + "/e001", "n45.dt0");
  ox::fixtures::WriteDtedCell(store + "/e002", "n46.dt0");
  fs::create_directories(data);
  fs::create_directory_symlink(store, data + "/cells");
  fs::create_directory_symlink(data, data + "/loop");
  fs::create_directory_symlink(data, store + "/back");
  fs::create_directory_symlink(store + "/e001", store + "/e003");
  ProgramRun run = Load("dted", data);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(2, Rows("dted")) << run.out;
}

// A library the VPF reader refuses is refused by the load: an index or a
// feature table that is a folder (which would abort the reader), a named pipe
// (which would hold it, and the load, for ever) or a damaged one is named in
// one error, the run fails, and the libraries before and after it are
// catalogued. A damaged library header abandons the rest of its database.
struct UnreadableFile {
  const char* name;
  const char* file;  // below the database folder
  enum { kFolder, kPipe, kCut, kLinkToNothing, kLinkLoop } kind;
  const char* why;  // after the file's path; "" for the load's own damaged table
};
void PrintTo(const UnreadableFile& c, std::ostream* os) { *os << c.name; }

// Each case is a test of its own: each takes two runs of the host.
class ALibraryWhoseFilesAreNoFiles : public Holdings, public ::testing::WithParamInterface<UnreadableFile> {};

TEST_P(ALibraryWhoseFilesAreNoFiles, IsRefusedNamingTheFile) {
  const UnreadableFile& c = GetParam();
  SCOPED_TRACE(c.name);
  TempDir here;
  ox::fixtures::VpfDatabase db;
  db.libraries = {ox::fixtures::SampleLibrary("lib0", 1, 2, 3, 4), ox::fixtures::SampleLibrary("lib1", 3, 2, 5, 4),
                  ox::fixtures::SampleLibrary("lib2", 5, 2, 7, 4)};
  db.libraries[1].coverages[0].classes[0].features = {{"AP030", "Road", {{3.2, 2.2}, {4.5, 3.5}}}};
  const std::string folder = ox::fixtures::WriteVpfDatabase(here.path + "/data", db);
  const std::string file = folder + "/" + c.file;
  ASSERT_TRUE(fs::is_regular_file(file));
  if (c.kind == UnreadableFile::kCut) {
    fs::resize_file(file, fs::file_size(file) - 3);
  } else {
    fs::remove(file);
    if (c.kind == UnreadableFile::kPipe)
      ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    else if (c.kind == UnreadableFile::kLinkToNothing)
      fs::create_symlink("nowhere", file);
    else if (c.kind == UnreadableFile::kLinkLoop)
      fs::create_symlink(fs::path(file).filename(), file);
    else
      fs::create_directory(file);
  }
  const std::string gpkg = here.path + "/cat.gpkg";
  ASSERT_EQ(0, Cat({"create", "--kind", "vpf", gpkg, "vpf"}).status);
  const ProgramRun run = oxcore_test::Run(
      "timeout", {"60", ox::test::BinDir() + "/oxcatalog", "load", "--kind", "vpf", gpkg, "vpf", here.path + "/data"});
  EXPECT_EQ(1, run.status) << run.out << run.err;  // 124 when the load hung
  size_t errors = 0;
  for (size_t at = run.err.find("error: "); at != std::string::npos; at = run.err.find("error: ", at + 1)) ++errors;
  EXPECT_EQ(1u, errors) << run.err;
  const std::string guard =
      "error: " + Narrow(CoreString(13)) + " Dataset:" + folder + "/dht Library:" + folder + "/lib1\n";
  EXPECT_EQ(!*c.why, Has(run.err, guard)) << run.err;
  if (*c.why) {
    EXPECT_TRUE(Has(run.err, "error: VPF library 'lib1' of '" + folder + "' cannot be read: ")) << run.err;
    EXPECT_TRUE(Has(run.err, file + c.why)) << run.err;
  }
  EXPECT_TRUE(Has(run.err, "oxcatalog: the data manager reported errors\n")) << run.err;
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::GeoPackage, here.path);
  const std::vector<std::string> libraries =
      *c.why ? std::vector<std::string>{"lib0", "lib2"} : std::vector<std::string>{"lib0"};
  EXPECT_EQ(libraries, TableRows(ws, L"vpf", {L"LIBRARY"}));
  EXPECT_EQ(4 * libraries.size(), TableRows(ws, L"vpf_features", {L"FEAT_CLS"}).size());
}

INSTANTIATE_TEST_SUITE_P(
    Holdings, ALibraryWhoseFilesAreNoFiles,
    ::testing::Values(UnreadableFile{"a folder for an index", "lib1/trans/edx", UnreadableFile::kFolder,
                                     "' that cannot be read: it is a folder"},
                      UnreadableFile{"a pipe for an index", "lib1/trans/edx", UnreadableFile::kPipe,
                                     "' that cannot be read: it is not a regular file (a pipe, a device or a socket)"},
                      UnreadableFile{"a folder for a feature table", "lib1/trans/roadl.lft", UnreadableFile::kFolder,
                                     "' is a folder, not a file"},
                      UnreadableFile{"a pipe for a feature table", "lib1/trans/roadl.lft", UnreadableFile::kPipe,
                                     "' is not a regular file"},
                      UnreadableFile{"a damaged index", "lib1/trans/edx", UnreadableFile::kCut, "' damaged at byte"},
                      UnreadableFile{"a link to nothing for a class list", "lib1/trans/fca",
                                     UnreadableFile::kLinkToNothing, "' cannot be read: it is a link to nothing"},
                      UnreadableFile{"a looping link for a class list", "lib1/trans/fca", UnreadableFile::kLinkLoop,
                                     "' cannot be read: it is a link that loops"},
                      UnreadableFile{"a damaged library header", "lib1/lht", UnreadableFile::kCut, ""}),
    [](const ::testing::TestParamInfo<UnreadableFile>& param) { return ox::test::CaseName(param.param.name); });
