// Whole jobs through the hosts, run as a user would: a holding catalogued by
// oxcatalog, drawn by oxmap through every layer class, the layers saved to
// layer files and drawn again in new processes, the same catalogs shared in a
// PostgreSQL database, and maps scaled without a hand-set system, true to
// scale at the centre of a view in degrees.
#include "oxlayer_test.h"
#include "pgcluster.h"
#include "vpflayer_test.h"

#include "oxtest.h"

#include <GeographicLib/Geodesic.hpp>
#include <unistd.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

using namespace oxlayer_test;
using ox::fixtures::TempDir;
namespace fs = std::filesystem;

namespace {

ox::test::ProgramResult Host(const std::string& name, std::vector<std::string> args) {
  args.insert(args.begin(), ox::test::BinDir() + "/" + name);
  return ox::test::RunProgram(args);
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Records as another workspace would give them: group names without the
// owner's prefix, rasters without their source (a database holds its own).
std::vector<std::string> Portable(std::vector<std::string> records) {
  for (std::string& r : records) {
    const size_t owner = r.find("\"group\":\"tester.");
    if (owner != std::string::npos) r.erase(owner + 9, 7);
    const size_t source = r.find(",\"source\":\"");
    if (source != std::string::npos) r.erase(source, r.find('"', source + 11) + 1 - source);
  }
  return records;
}

// Records of one op whose group names the text.
size_t Count(const std::vector<std::string>& records, const std::string& op, const std::string& group = "") {
  size_t n = 0;
  for (const auto& r : records)
    if (JsonField(r, "op") == "\"" + op + "\"" && JsonField(r, "group").find(group) != std::string::npos) ++n;
  return n;
}

// Runs the tasks side by side, each on a thread of its own, and waits for them
// all: host runs that only read the same data need not wait for each other.
void SideBySide(const std::vector<std::function<void()>>& tasks) {
  std::vector<std::thread> threads;
  for (size_t i = 1; i < tasks.size(); ++i) threads.emplace_back(tasks[i]);
  if (!tasks.empty()) tasks[0]();
  for (std::thread& t : threads) t.join();
}

// A holding of each kind (the demo's), catalogued by oxcatalog into the
// workspace: the VPF libraries, the DTED cells, the RPF frames by reference
// (maps and imagery apart) and held in a managed catalog; only those whose
// names begin with one of `only` where it is given.
void Catalogue(const std::string& workspace, const std::string& holdings, const std::vector<std::string>& only = {}) {
  const std::vector<std::vector<std::string>> steps = {
      {"create", "--kind", "vpf", workspace, "vpf_libraries"},
      {"create", "--kind", "dted", workspace, "dted_cells"},
      {"create", "--kind", "rpf", "--separate", workspace, "rpf_frames"},
      {"create", "--kind", "rpf", "--managed", workspace, "rpf_managed"},
      {"load", "--kind", "vpf", workspace, "vpf_libraries", holdings + "/vpf"},
      {"load", "--kind", "dted", workspace, "dted_cells", holdings + "/dted"},
      {"load", "--kind", "rpf", workspace, "rpf_frames_maps", holdings + "/rpf"},
      {"load", "--kind", "rpf", workspace, "rpf_managed", holdings + "/rpf"},
      {"check", "--kind", "vpf", workspace, "vpf_libraries"},
      {"check", "--kind", "dted", workspace, "dted_cells"},
      {"check", "--kind", "rpf", workspace, "rpf_frames_maps"},
      {"check", "--kind", "rpf", workspace, "rpf_managed"},
  };
  for (const auto& step : steps) {
    const std::string& name = step[step[3] == workspace ? 4 : 5];
    if (!only.empty() &&
        std::none_of(only.begin(), only.end(), [&](const std::string& o) { return name.rfind(o, 0) == 0; }))
      continue;
    const auto run = Host("oxcatalog", step);
    ASSERT_EQ(0, run.status) << step[0] << " " << step[step.size() > 5 ? 5 : 4] << ": " << run.err << run.out;
  }
}

// The layers of the layer library over the catalogs of a workspace, and the
// view each is drawn in (west, south, east, north).
struct LayerCase {
  const char* name;
  std::string item;  // PROGID=PATH under the workspace
  std::vector<std::string> extent;
  const char* op;  // a record the drawing must hold
};

std::vector<LayerCase> CatalogLayers(const std::string& ws) {
  const std::vector<std::string> coast = {"5.9", "43.9", "8.1", "46.1"};
  return {
      {"dted", "OXLayer.OXDtedLayer=" + ws + "/dted_cells", coast, "raster"},
      {"managed rpf", "OXLayer.OXRasterLayer=" + ws + "/rpf_managed", coast, "raster"},
      {"referenced rpf", "OXLayer.OXReferencedRpfLayer=" + ws + "/rpf_frames_maps", coast, "raster"},
      // 2.2 degrees on 400 pixels: about 1:2,000,000, in VMAP Level 0's scale range.
      {"vpf", "OXLayer.OXVectorLayer=" + ws + "/vpf_libraries", coast, "polyline"},
  };
}

class HostsEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    vpflayer_test::RegisterVpf();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("GpOXFunctions"));
  }
  // The demo's holdings, for the tests that catalogue or draw them: all
  // kinds, or only those named.
  void WriteHoldings(const std::vector<std::string>& kinds = {}) {
    for (const std::string& kind : kinds.empty() ? std::vector<std::string>{"dted", "rpf", "vpf"} : kinds) {
      std::string written;
      ASSERT_NO_FATAL_FAILURE(written = WrittenHoldings(kind));
      const auto copied = ox::test::RunProgram({"cp", "-a", written + "/.", holdings});
      ASSERT_EQ(0, copied.status) << copied.err;
    }
  }

  // Draws the items into a PNG; the display's records.
  std::vector<std::string> Draw(const std::vector<std::string>& extent, const std::vector<std::string>& items,
                                std::string* err = nullptr, int* status = nullptr, const std::string& name = "map") {
    const std::string png = dir.path + "/" + name + ".png", rec = dir.path + "/" + name + ".jsonl";
    fs::remove(rec);
    std::vector<std::string> args = {"--size", "400", "400", "--record", rec, "-o", png};
    if (!extent.empty()) args.insert(args.begin(), {"--extent", extent[0], extent[1], extent[2], extent[3]});
    args.insert(args.end(), items.begin(), items.end());
    const auto run = Host("oxmap", args);
    if (err) *err = run.err;
    if (status)
      *status = run.status;
    else
      EXPECT_EQ(0, run.status) << run.err;
    return Lines(rec);
  }

  void CatalogueTheGroup(bool withVpf, std::vector<std::function<void()>> tasks = {});
  void SaveAGroup(std::vector<std::string>* first);
  std::vector<std::string> view() const { return layers.at(0).extent; }

  TempDir dir{"hostse2e"};
  const std::string holdings = dir.path + "/holdings";
  // The group's catalogs, the DTED cell of the raster layer, the group's file and the layers.
  const std::string groupCatalogs = dir.path + "/cat.gpkg", groupCell = holdings + "/dted/e006/n45.dt0";
  const std::string group = dir.path + "/group.lyr";
  std::vector<LayerCase> layers;
};

// Every layer of the layer library and of the platform over the holdings:
// the catalogs of `ws` and the managed VPF catalog beside them.
std::vector<LayerCase> EveryLayerClass(const std::string& ws, const std::string& dir, const std::string& cell) {
  std::vector<LayerCase> cases = CatalogLayers(ws);
  cases.push_back({"managed vpf",
                   "OXLayer.OXManagedVpfLayer=" + dir + "/cat.gdb/gdbvpf",
                   {"9.5", "19.5", "11.5", "21.5"},
                   "polyline"});
  const std::vector<std::string> coast = cases[0].extent;
  cases.push_back({"raster catalog", "veskCarto.GdbRasterCatalogLayer=" + ws + "/dted_cells", coast, "raster"});
  cases.push_back({"feature layer", ws + "/vpf_libraries", coast, "polygon"});
  cases.push_back({"raster layer", "veskCarto.RasterLayer=" + cell, coast, "raster"});
  return cases;
}

class HostsEndToEndLayers : public HostsEndToEnd, public ::testing::WithParamInterface<const char*> {};

// Every layer class saved to a layer file and read back by a new process
// draws what it drew before, each class a case of its own. A damaged count in
// the file is refused.
TEST_P(HostsEndToEndLayers, LayerFilesOfEveryLayerClassDrawAsBefore) {
  const std::string ws = dir.path + "/cat.gpkg";
  const std::string cell = holdings + "/dted/e006/n45.dt0";
  const std::vector<LayerCase> cases = EveryLayerClass(ws, dir.path, cell);
  const auto found =
      std::find_if(cases.begin(), cases.end(), [](const LayerCase& c) { return c.name == std::string(GetParam()); });
  ASSERT_NE(cases.end(), found);
  const LayerCase& c = *found;
  // Only the kind of holding the layer reads (the map frames take the longest
  // to write); the managed VPF layer reads a catalog of its own.
  const std::map<std::string, std::string> kinds = {
      {"dted", "dted"},           {"managed rpf", "rpf"},   {"referenced rpf", "rpf"}, {"vpf", "vpf"},
      {"raster catalog", "dted"}, {"feature layer", "vpf"}, {"raster layer", "dted"}};
  if (const auto kind = kinds.find(c.name); kind != kinds.end()) {
    ASSERT_NO_FATAL_FAILURE(WriteHoldings({kind->second}));
  }
  // Only the catalog the layer reads, made and loaded by one run where the
  // whole folder goes into it (the referenced frames' maps are a table of two).
  std::vector<std::string> catalogs;
  for (const char* catalog : {"vpf_libraries", "dted_cells", "rpf_frames", "rpf_managed"})
    if (c.item.find(ws + "/" + catalog) != std::string::npos) catalogs.push_back(catalog);
  const std::map<std::string, std::vector<std::string>> creates = {{"vpf_libraries", {"--kind", "vpf"}},
                                                                   {"dted_cells", {"--kind", "dted"}},
                                                                   {"rpf_managed", {"--kind", "rpf", "--managed"}}};
  // The checks only read the catalog: they run beside the first drawing and
  // the save, each a run of its own.
  std::vector<std::function<void()>> reads;
  for (const std::string& catalog : catalogs) {
    const auto create = creates.find(catalog);
    std::vector<std::string> args = {"create"}, check;
    if (create == creates.end()) {
      // The referenced frames: the maps' table loaded into a catalog made before.
      const auto made = Host("oxcatalog", {"create", "--kind", "rpf", "--separate", ws, catalog});
      ASSERT_EQ(0, made.status) << catalog << ": " << made.err << made.out;
      args = {"load", "--kind", "rpf", ws, catalog + "_maps", holdings + "/rpf"};
      check = {"check", "--kind", "rpf", ws, catalog + "_maps"};
    } else {
      const std::string& kind = create->second[1];
      args.insert(args.end(), create->second.begin(), create->second.end());
      args.insert(args.end(), {ws, catalog, holdings + "/" + kind});
      check = {"check", "--kind", kind, ws, catalog};
    }
    const auto made = Host("oxcatalog", args);
    ASSERT_EQ(0, made.status) << catalog << ": " << made.err << made.out;
    reads.push_back([check] {
      const auto checked = Host("oxcatalog", check);
      EXPECT_EQ(0, checked.status) << check[4] << ": " << checked.err << checked.out;
    });
  }
  // The managed VPF layer's catalog: product feature datasets beside it.
  if (c.name == std::string("managed vpf")) {
    CComPtr<IWorkspace> gdb;
    vpflayer_test::MakeGdbVpfCatalog(dir.path, {{L"VMAP$VMAP Level 0", L"vmaplv0", {}}}, &gdb);
  }
  {
    SCOPED_TRACE(c.name);
    std::vector<std::string> first;
    const std::string lyr = dir.path + "/layer.lyr";
    reads.push_back([&] { first = Draw(c.extent, {c.item}, nullptr, nullptr, "first"); });
    reads.push_back([&] {
      const auto saved = Host("oxmap", {"--save-layer", lyr, c.item});
      EXPECT_EQ(0, saved.status) << saved.err;
    });
    SideBySide(reads);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(Count(first, c.op), 0u);
    // A count damaged inside the record, in a copy drawn beside the file: the
    // refusal names the record and the count, whichever layer read it.
    std::string bytes;
    {
      std::ifstream in(lyr, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string name("\x08\0\0\0D\0A\0T\0A\0B\0A\0S\0E\0", 20);
    const size_t at = std::string(c.name) == "raster layer" ? bytes.find(cell) - 4 : bytes.find(name);
    ASSERT_LT(at, bytes.size());
    bytes.replace(at, 4, std::string("\0\0\0\x10", 4));
    const std::string damaged = dir.path + "/damaged.lyr";
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    std::string err;
    int status = 0;
    SideBySide({[&] { EXPECT_EQ(first, Draw(c.extent, {lyr})); },
                [&] { Draw(c.extent, {damaged}, &err, &status, "damaged"); }});
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, err.find("(268435456) runs past the end of the stream")) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, HostsEndToEndLayers,
                         ::testing::Values("dted", "managed rpf", "referenced rpf", "vpf", "managed vpf",
                                           "raster catalog", "feature layer", "raster layer"),
                         [](const ::testing::TestParamInfo<const char*>& c) {
                           std::string name = c.param;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The DTED layer, and the VPF layer where asked, over catalogs of the holding;
// the checks of the catalogs run beside the tasks, which only read them.
void HostsEndToEnd::CatalogueTheGroup(bool withVpf, std::vector<std::function<void()>> tasks) {
  ASSERT_NO_FATAL_FAILURE(withVpf ? WriteHoldings({"dted", "vpf"}) : WriteHoldings({"dted"}));
  layers = EveryLayerClass(groupCatalogs, dir.path, groupCell);
  // Each catalog made and loaded by one run, then checked.
  for (const auto& [kind, name] : {std::pair{"dted", "dted_cells"}, std::pair{"vpf", "vpf_libraries"}}) {
    if (!withVpf && kind == std::string("vpf")) continue;
    const auto made = Host("oxcatalog", {"create", "--kind", kind, groupCatalogs, name, holdings + "/" + kind});
    ASSERT_EQ(0, made.status) << name << ": " << made.err << made.out;
    tasks.push_back([this, kind = std::string(kind), name = std::string(name)] {
      const auto checked = Host("oxcatalog", {"check", "--kind", kind, groupCatalogs, name});
      EXPECT_EQ(0, checked.status) << name << ": " << checked.err << checked.out;
    });
  }
  SideBySide(tasks);
  ASSERT_FALSE(HasFailure());
}

// The DTED and VPF layers over catalogs of the holding, and a group of the two
// saved as one layer file by a run of its own, beside the run that draws them.
void HostsEndToEnd::SaveAGroup(std::vector<std::string>* first) {
  std::vector<std::function<void()>> tasks = {[this] {
    const auto saved = Host("oxmap", {"--save-layer", group, layers[0].item, layers[3].item});
    EXPECT_EQ(0, saved.status) << saved.err;
  }};
  if (first)
    tasks.push_back([this, first] {
      *first = Draw(view(), {layers[0].item, layers[3].item}, nullptr, nullptr, "first");
    });
  ASSERT_NO_FATAL_FAILURE(CatalogueTheGroup(true, tasks));
}

// A group of layers saved as one layer file draws what the layers drew.
TEST_F(HostsEndToEnd, LayerFilesOfAGroupDrawAsTheLayersDrew) {
  std::vector<std::string> first;
  ASSERT_NO_FATAL_FAILURE(SaveAGroup(&first));
  EXPECT_EQ(first, Draw(view(), {group}));
}

class HostsEndToEndMoved : public HostsEndToEnd, public ::testing::WithParamInterface<const char*> {};

// A layer file whose data has moved names what it cannot find: a catalog,
// for a layer and for a group, or a raster, each a case of its own.
TEST_P(HostsEndToEndMoved, LayerFilesOfMovedDataNameWhatIsMissing) {
  const std::string which = GetParam();
  const std::string lyr = dir.path + "/dted.lyr";
  if (which == "ALayersCatalog" || which == "AGroupsCatalog") {
    std::string file = group;
    if (which == "ALayersCatalog") {
      ASSERT_NO_FATAL_FAILURE(
          CatalogueTheGroup(false, {[&] {
                              EXPECT_EQ(0, Host("oxmap", {"--save-layer", lyr, layers[0].item}).status);
                            }}));
      file = lyr;
    } else {
      ASSERT_NO_FATAL_FAILURE(SaveAGroup(nullptr));
    }
    // The data moved: the host names the catalog it cannot find, and draws nothing.
    fs::rename(groupCatalogs, dir.path + "/moved.gpkg");
    std::string err;
    int status = 0;
    Draw(view(), {file}, &err, &status);
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, err.find("cannot find dted_cells in " + groupCatalogs)) << err;
    return;
  }
  ASSERT_NO_FATAL_FAILURE(WriteHoldings({"dted"}));
  layers = EveryLayerClass(groupCatalogs, dir.path, groupCell);
  ASSERT_EQ(0, Host("oxmap", {"--save-layer", lyr, layers[layers.size() - 1].item}).status);
  fs::rename(groupCell, groupCell + ".moved");
  std::string err;
  int status = 0;
  Draw(view(), {lyr}, &err, &status);
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, err.find("cannot find " + groupCell)) << err;
}

INSTANTIATE_TEST_SUITE_P(Moved, HostsEndToEndMoved, ::testing::Values("ALayersCatalog", "AGroupsCatalog", "ARaster"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

// The team's database in the tests' PostgreSQL cluster, made from the
// template (copied as files: its pages through the log cost more), and a
// connection file naming it; the file's path.
std::string TeamConnection(ox::fixtures::PgCluster& cluster, const std::string& folder, const std::string& database) {
  int rc = 0;
  const std::string out =
      cluster.Psql("postgres", "CREATE DATABASE " + database + " TEMPLATE gis STRATEGY FILE_COPY", &rc);
  EXPECT_EQ(0, rc) << out;
  const std::string conn = folder + "/team.conn";
  std::ofstream(conn) << "# the team's catalogs\nSERVER=" << cluster.dir << "\nPORT=" << cluster.kPort
                      << "\nDATABASE=" << database << "\nUSER=tester\n";
  return conn;
}

class HostsEndToEndPostgres : public HostsEndToEnd, public ::testing::WithParamInterface<size_t> {};

// The same holding catalogued in the team's PostgreSQL database through a
// connection file, drawn through each layer-library layer as from a
// GeoPackage, each layer a case of its own over only the catalog it reads.
TEST_P(HostsEndToEndPostgres, CatalogsInPostgresDrawAsInAGeoPackage) {
  const size_t i = GetParam();
  const std::string gpkg = dir.path + "/cat.gpkg";
  const std::vector<LayerCase> local = CatalogLayers(gpkg);
  std::string catalog = local[i].item.substr(local[i].item.rfind('/') + 1);
  if (catalog == "rpf_frames_maps") catalog = "rpf_frames";
  // Only the kind the catalog holds.
  ASSERT_NO_FATAL_FAILURE(WriteHoldings({catalog.substr(0, catalog.find('_'))}));
  // The GeoPackage is catalogued and drawn beside the database, from its
  // start on: each side is a few host runs of its own. The cluster's start
  // sets PGPASSFILE: set here first, it is only replaced then, and never
  // moves the environment the runs beside copy.
  setenv("PGPASSFILE", "/dev/null", 0);
  std::vector<std::string> drawn, drawnLocally;
  std::string op;
  SideBySide({[&] {
                ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
                ASSERT_EQ("", cluster.error);
                const std::string conn = TeamConnection(cluster, dir.path, "team" + std::to_string(i));
                const std::vector<LayerCase> remote = CatalogLayers(conn);
                Catalogue(conn, holdings, {catalog});
                ASSERT_FALSE(HasFailure());
                SCOPED_TRACE(remote[i].name);
                op = remote[i].op;
                drawn = Draw(remote[i].extent, {remote[i].item});
              },
              [&] {
                Catalogue(gpkg, holdings, {catalog});
                if (HasFailure()) return;
                SCOPED_TRACE(local[i].name);
                drawnLocally = Draw(local[i].extent, {local[i].item}, nullptr, nullptr, "local");
              }});
  ASSERT_FALSE(HasFailure());
  EXPECT_GT(Count(drawn, op), 0u);
  EXPECT_EQ(Portable(drawnLocally), Portable(drawn));
}

INSTANTIATE_TEST_SUITE_P(Layers, HostsEndToEndPostgres, ::testing::Range<size_t>(0, 4),
                         [](const ::testing::TestParamInfo<size_t>& c) {
                           std::string name = CatalogLayers("")[c.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The tables the catalogs make in PostgreSQL keep their columns' names, and
// oxgp's tools read them through the same connection file.
TEST_F(HostsEndToEnd, CatalogsInPostgresAreReadByTheTools) {
  ASSERT_NO_FATAL_FAILURE(WriteHoldings({"dted"}));
  ox::fixtures::PgCluster& cluster = ox::fixtures::SharedCluster();
  ASSERT_EQ("", cluster.error);
  const std::string conn = TeamConnection(cluster, dir.path, "team");
  // The tools' table first: the run that opens the new database makes the
  // owner's schema, which two runs at once would both make.
  ASSERT_EQ(0, Host("oxcatalog", {"create", "--kind", "dted", conn, "by_tool"}).status);
  // oxgp's tools read their tables through the same file, beside the catalog
  // made and loaded by one run, then checked (a load into a catalog made
  // before is drawn from PostgreSQL above).
  ox::test::ProgramResult loaded;
  SideBySide(
      {[&] {
         const auto made = Host("oxcatalog", {"create", "--kind", "dted", conn, "dted_cells", holdings + "/dted"});
         ASSERT_EQ(0, made.status) << made.err << made.out;
         const auto checked = Host("oxcatalog", {"check", "--kind", "dted", conn, "dted_cells"});
         ASSERT_EQ(0, checked.status) << checked.err << checked.out;
         // The tables keep the columns' upper-case names.
         EXPECT_EQ("DTED_TYPE", cluster
                                    .Psql("team",
                                          "SELECT column_name FROM information_schema.columns WHERE "
                                          "table_name = 'dted_cells' AND column_name = 'DTED_TYPE'")
                                    .substr(0, 9));
       },
       [&] {
         loaded = Host(
             "oxgp", {"LoadOxCatalog", "input_table=" + conn + "/by_tool", "input_data_folder=" + holdings + "/dted"});
       }});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(0, loaded.status) << loaded.out << loaded.err;
  EXPECT_EQ("t\n", cluster.Psql("team",
                                "SELECT count(*) > 0 AND count(*) = (SELECT count(*) FROM "
                                "tester.dted_cells) FROM tester.by_tool"));
}

// A path of no known kind and a connection file holding a password are
// refused before any data or database is read.
TEST_F(HostsEndToEnd, CatalogPathsOfNoKindAndConnectionFilesWithAPasswordAreRefused) {
  // A path of no known kind is refused, and nothing is made there.
  const std::string odd = dir.path + "/team.catalogs";
  const auto refused = Host("oxcatalog", {"create", "--kind", "dted", odd, "cells"});
  EXPECT_NE(0, refused.status);
  EXPECT_NE(std::string::npos, refused.err.find("is no workspace")) << refused.err;
  EXPECT_FALSE(fs::exists(odd));
  // A connection file holding a password is refused with its line.
  const std::string secret = dir.path + "/secret.conn";
  std::ofstream(secret) << "DATABASE=team\nPASSWORD=not-the-Secret-42\n";
  const auto bad = Host("oxcatalog", {"check", "--kind", "dted", secret, "dted_cells"});
  EXPECT_EQ(1, bad.status);
  EXPECT_NE(std::string::npos, bad.err.find("line 2")) << bad.err;
  EXPECT_EQ(std::string::npos, bad.err.find("not-the-Secret-42")) << bad.err;
}

// A VPF map drawn without an extent, or at a scale centred on the main road.
struct ScaledVpfCase {
  const char* scale;  // none: no extent and no scale
  bool drawn;         // lib1's road is drawn
};

void PrintTo(const ScaledVpfCase& c, std::ostream* os) { *os << c.scale; }

class HostsEndToEndScales : public HostsEndToEnd, public ::testing::WithParamInterface<ScaledVpfCase> {};

// A VPF layer answers no system: the map takes its catalog's, so a scale
// means the scale of the map in degrees, and the product scale ranges admit
// their ends exactly. Each scale is a case of its own.
TEST_P(HostsEndToEndScales, VpfMapsTakeTheCatalogsSystemAndAdmitTheScaleRangesEnds) {
  // VMAP Level 1 (1:75,001 to 1:400,000): lib1 with its main road, lib12 a
  // degree and a half east of it.
  ox::fixtures::WriteVpfDatabase(dir.path + "/roads", vpflayer_test::RoadsDatabase());
  const std::string ws = dir.path + "/roads.gpkg";
  const auto made = Host("oxcatalog", {"create", "--kind", "vpf", ws, "vpf", dir.path + "/roads"});
  ASSERT_EQ(0, made.status) << made.err << made.out;
  const std::string item = "OXLayer.OXVectorLayer=" + ws + "/vpf";
  const ScaledVpfCase& c = GetParam();
  if (c.scale == std::string("none")) {
    // Without an extent the map shows the footprints of the catalog's libraries.
    EXPECT_GT(Count(Draw({}, {item}), "polygon"), 0u);
    return;
  }
  const std::string rec = dir.path + "/scaled.jsonl";
  // Centred on the main road.
  const auto run = Host("oxmap", {"--extent", "10.45", "20.7", "10.55", "20.8", "--scale", c.scale, "--size", "400",
                                  "400", "--record", rec, "-o", dir.path + "/scaled.png", item});
  ASSERT_EQ(0, run.status) << run.err;
  const std::vector<std::string> records = Lines(rec);
  EXPECT_EQ(c.drawn, Count(records, "polyline", "[lib1]") > 0);
  // 400 pixels at 1:400,000 are 42 km, under half a degree: lib12 stays out
  // of view (in metres taken for degrees the view would hold the earth).
  EXPECT_EQ(0u, Count(records, "polyline", "[lib12]"));
}

INSTANTIATE_TEST_SUITE_P(Scales, HostsEndToEndScales,
                         ::testing::Values(ScaledVpfCase{"none", true}, ScaledVpfCase{"400000", true},
                                           ScaledVpfCase{"400001", false}, ScaledVpfCase{"75001", true},
                                           ScaledVpfCase{"75000", false}, ScaledVpfCase{"250000", true}),
                         [](const ::testing::TestParamInfo<ScaledVpfCase>& c) {
                           return c.param.scale == std::string("none") ? std::string("WithoutAnExtent")
                                                                       : std::string("At") + c.param.scale;
                         });

// A GeoPackage of points in WGS 84, one feature class.
void WritePoints(const std::string& path, const std::vector<std::pair<double, double>>& points) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
  ASSERT_NE(nullptr, ds);
  OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs, 4326);
  OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH layer = GDALDatasetCreateLayer(ds, "points", wgs, wkbPoint, nullptr);
  ASSERT_NE(nullptr, layer);
  for (const auto& [lon, lat] : points) {
    OGRFeatureH f = OGR_F_Create(OGR_L_GetLayerDefn(layer));
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, lon, lat);
    OGR_F_SetGeometryDirectly(f, g);
    EXPECT_EQ(OGRERR_NONE, OGR_L_CreateFeature(layer, f));
    OGR_F_Destroy(f);
  }
  OSRDestroySpatialReference(wgs);
  GDALClose(ds);
}

// The length of the parallel at lat between two longitudes on WGS 84, as
// geodesics short enough to follow it.
double ParallelLength(double lat, double lon0, double lon1) {
  const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
  const int steps = 2000;
  double total = 0;
  for (int i = 0; i < steps; ++i) {
    double s12 = 0;
    g.Inverse(lat, lon0 + (lon1 - lon0) * i / steps, lat, lon0 + (lon1 - lon0) * (i + 1) / steps, s12);
    total += s12;
  }
  return total;
}

// In degrees, --scale means the true scale at the centre of the view: the
// view's width along the parallel through its centre, on the ellipsoid, is
// the scale times the width of the picture (96 dots an inch). At the equator
// that is the equator's degree, as before.
TEST(OxmapScale, InDegreesIsTrueAlongTheParallelThroughTheCentre) {
  RegisterAll();
  ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  TempDir dir{"oxmapscale"};
  struct Case {
    double lat, lon;
    double scale;
    int width, height;
  };
  for (const Case& c : {Case{60, 10, 1e6, 800, 600}, Case{0, 10, 1e6, 800, 600}, Case{-45.5, -70.25, 250000, 640, 900},
                        Case{75, 170, 5e6, 500, 500}}) {
    SCOPED_TRACE(c.lat);
    // Two points a fifth of a degree either side of the centre on its
    // parallel show how many pixels a degree of longitude takes.
    const std::string gpkg = dir.path + "/points" + std::to_string(int(c.lat)) + ".gpkg";
    WritePoints(gpkg, {{c.lon - 0.2, c.lat}, {c.lon + 0.2, c.lat}});
    const std::string rec = dir.path + "/scaled.jsonl";
    const auto run = Host(
        "oxmap", {"--extent", std::to_string(c.lon - 0.5), std::to_string(c.lat - 0.5), std::to_string(c.lon + 0.5),
                  std::to_string(c.lat + 0.5), "--scale", std::to_string(c.scale), "--size", std::to_string(c.width),
                  std::to_string(c.height), "--record", rec, "-o", dir.path + "/scaled.png", gpkg + "/points"});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<double> xs, ys;
    for (const std::string& r : Lines(rec)) {
      if (JsonField(r, "op") != "\"point\"") continue;
      const std::string device = JsonField(r.substr(r.find("\"device\"")), "xy");
      double x = 0, y = 0;
      ASSERT_EQ(2, std::sscanf(device.c_str(), "[%lf,%lf]", &x, &y)) << r;
      xs.push_back(x);
      ys.push_back(y);
    }
    ASSERT_EQ(2u, xs.size());
    const double pixelsPerDegree = (xs[1] - xs[0]) / 0.4;
    // The centre stays where the extent put it.
    EXPECT_NEAR(c.width / 2.0, (xs[0] + xs[1]) / 2, 1e-6);
    EXPECT_NEAR(c.height / 2.0, ys[0], 1e-6);
    const double degrees = c.width / pixelsPerDegree;
    const double ground = ParallelLength(c.lat, c.lon - degrees / 2, c.lon + degrees / 2);
    EXPECT_NEAR(1, ground / (c.scale * c.width * 0.0254 / 96), 1e-7) << degrees << " degrees";
  }
}

}  // namespace

namespace {

// --help in every host: the usage on stdout, ending in a newline, status 0;
// when stdout cannot take it (a full disk) the host says so and fails.
TEST(Hosts, HelpIsTheUsageOnStdoutAndItsWriteIsChecked) {
  for (const char* host : {"oxreg", "oxmeasure", "oxgp", "oxcatalog", "oxmap", "oxelement"}) {
    SCOPED_TRACE(host);
    const std::string program = ox::test::BinDir() + "/" + host;
    for (const char* flag : {"--help", "-h"}) {
      const auto run = ox::test::RunProgram({program, flag});
      EXPECT_EQ(0, run.status) << flag << "\n" << run.err;
      EXPECT_EQ(0u, run.out.rfind("usage: ", 0)) << flag << "\n" << run.out;
      ASSERT_FALSE(run.out.empty());
      EXPECT_EQ('\n', run.out.back()) << flag;
      EXPECT_EQ("", run.err) << flag;
    }
    const auto full = ox::test::RunProgram({"/bin/sh", "-c", "exec \"$0\" --help >/dev/full", program});
    EXPECT_EQ(1, full.status) << full.err;
    EXPECT_NE(std::string::npos, full.err.find(std::string(host) + ": cannot write the output")) << full.err;
  }
}

// --help of every host names each option on a line of its own, with what it
// means, and says what each exit status means.
TEST(Hosts, HelpExplainsEveryOptionAndTheExitStatus) {
  struct Case {
    const char* host;
    std::vector<std::string> options;  // each must open a line of the help
  };
  const Case cases[] = {
      {"oxmeasure", {"--line geodesic", "--line greatcircle", "--line rhumb", "--direct", "--points N", "-h, --help"}},
      {"oxcatalog",
       {"create", "load", "check", "--kind vpf", "--kind dted", "--kind rpf", "--kind gdbvpf", "--separate",
        "--managed", "--statistics", "--no-recurse", "-h, --help"}},
      {"oxelement", {"-o FILE", "--srs CODE", "--rgb R G B", "-h, --help"}},
      {"oxmap",
       {"-o OUT.png", "--size W H", "--srs CODE", "--extent XMIN YMIN XMAX YMAX", "--scale N", "--record FILE.jsonl",
        "--save-layer FILE.lyr", "--max-rasters N", "--renderer PROGID", "--datasets \"A;B\"",
        "--footprints none|selected|all", "--element FILE", "-h, --help"}},
      {"oxgp",
       {"list", "help TOOL", "help TOOL FROM TO", "open GEODATABASE", "NAME=VALUE", "--env NAME=VALUE", "-h, --help"}},
      {"oxreg", {}},
      {"oxholdings", {"-h, --help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const auto run = ox::test::RunProgram({ox::test::BinDir() + "/" + c.host, "--help"});
    ASSERT_EQ(0, run.status) << run.err;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    for (const std::string& option : c.options) {
      // The option first on its line, then blanks and its meaning, on one line only.
      bool explained = false;
      int opened = 0;
      for (const std::string& line : lines) {
        const size_t at = line.find_first_not_of(' ');
        if (at == 0 || at == std::string::npos || line.compare(at, option.size(), option) != 0) continue;
        const std::string rest = line.substr(at + option.size());
        if (!rest.empty() && rest.rfind("  ", 0) != 0 && rest[0] != ':') continue;  // a longer option
        ++opened;
        explained = explained || (rest.rfind("  ", 0) == 0 && rest.find_first_not_of(' ') != std::string::npos);
      }
      EXPECT_TRUE(explained) << option << "\n" << run.out;
      EXPECT_EQ(1, opened) << option << "\n" << run.out;
    }
    // The environment a host reads is named where its options are.
    if (std::string(c.host) == "oxgp") {
      EXPECT_NE(std::string::npos, run.out.find("OXGP_PROGRESS_SECONDS")) << run.out;
    }
    // "Exit status: 0 ..., 1 ..., 2 bad ...", which may run on to the next line.
    const size_t status = run.out.find("\nExit status: 0 ");
    const bool exitStatus = status != std::string::npos && run.out.find(", 1 ", status) != std::string::npos &&
                            run.out.find("2 bad", status) != std::string::npos;
    EXPECT_TRUE(exitStatus) << run.out;
  }
}

}  // namespace
