// The goals that users meet as whole programs: each job run through the
// project's host and through the program a user could take instead, both as
// whole processes on the same data, in turn (ours, theirs, ours, ...), five
// pairs by default (OX_BENCH_PAIRS). Printed per goal:
//   ratio NAME MEDIAN (goal <= G)  spread MIN..MAX over N pairs; ours S s, P MiB; theirs S s, P MiB
// where the ratio is taken pair by pair (wall time; peak resident memory for
// the *_memory lines), and whether both sides' outputs agree. A pair that
// writes a GeoPackage is run at equal durability, no side syncing its
// commits, which its goals apply to, and again as NAME_durable, ours syncing
// them as shipped.
// OX_BENCH_GOALS="convert_gpkg,oxmeasure_batch" runs only the goals named
// (or the goals that print the lines named);
// OX_BENCH_POINT_ROWS, OX_BENCH_CONVERT_ROWS change the table sizes; a line
// whose figure only shows a growth says "no goal"; a *_growth_N line is our
// run at N against our run at the size before it, in one pair of their own
// (its "theirs" is the smaller run). A line that cannot be measured (a side
// exits with a failure) says "not measured" and the program exits 1.
#include <GeographicLib/Geodesic.hpp>
#include <cairo.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string g_bin;     // the build's programs and servers
std::string g_dir;     // this run's scratch folder
int g_unmeasured = 0;  // lines that could not be measured: the run fails

// A line that could not be measured, and why; the program then exits 1.
void NotMeasured(const std::string& name, double goal, const std::string& why) {
  std::printf("ratio %s - (goal <= %g)  not measured: %s\n", name.c_str(), goal, why.c_str());
  std::fflush(stdout);
  ++g_unmeasured;
}

long Setting(const char* name, long fallback) {
  const char* v = std::getenv(name);
  const long n = v ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}

// A goal is wanted when OX_BENCH_GOALS names it or one of the lines it
// prints (its _memory, _durable, _growth_N or size lines), so that a line
// can be run again by its own name.
bool Wanted(const std::string& goal) {
  const char* v = std::getenv("OX_BENCH_GOALS");
  if (!v || !*v) return true;
  std::stringstream in(v);
  for (std::string item; std::getline(in, item, ',');)
    if (item == goal || item.rfind(goal + "_", 0) == 0) return true;
  return false;
}

// GDAL's own setting for the syncs of SQLite's commits, given to a side's
// processes for the lines at equal durability: GDAL makes a new GeoPackage
// without syncs, while ours syncs each commit of a group. Never set by the
// programs themselves.
const std::vector<std::string> kSyncsOff = {"OGR_SQLITE_SYNCHRONOUS=OFF"};

struct Outcome {
  int status = 127;
  double seconds = 0;
  double peakMiB = 0;
};

// One whole process: standard input from a file (or nothing), standard output
// into a file (or discarded), standard error discarded. Its peak memory is
// taken by GNU time, whose own is a few MiB: a child of this program would
// start from this program's (the kernel counts a process's peak from before
// its exec). `env` adds or replaces variables of this program's environment.
Outcome Run(std::vector<std::string> args, const std::string& in = "", const std::string& out = "",
            const std::vector<std::string>& env = {}) {
  const std::string peakFile = g_dir + "/peak.txt";
  if (access("/usr/bin/time", X_OK) == 0) args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.empty() ? "/dev/null" : in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> variables = env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool replaced = false;
    for (const std::string& given : env)
      replaced = replaced || given.substr(0, given.find('=') + 1) == v.substr(0, v.find('=') + 1);
    if (!replaced) variables.push_back(v);
  }
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  Outcome o;
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return o;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  o.peakMiB = double(usage.ru_maxrss) / 1024.0;
  if (args[0] == "/usr/bin/time") {
    // time puts "Command exited with non-zero status N" before the figure
    // when the program fails; the figure is the last line. wait4's own
    // figure is no fallback: a child spawned from this process starts
    // with this process's peak.
    std::ifstream peak(peakFile);
    o.peakMiB = 0;
    for (std::string line; std::getline(peak, line);)
      if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
        o.peakMiB = double(std::stol(line)) / 1024.0;
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return o;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side of a goal: what to do before each run (untimed), the command, its
// input and output files, and the commands that follow it in the same timed
// run (a job one program does that the other side needs two for).
struct Side {
  Side(std::function<void()> p, std::vector<std::string> a, std::string i = "", std::string o = "")
      : prepare(std::move(p)), args(std::move(a)), in(std::move(i)), out(std::move(o)) {}
  std::function<void()> prepare;
  std::vector<std::string> args;
  std::string in, out;
  struct Step {
    std::vector<std::string> args;
    std::string in, out;
  };
  std::vector<Step> then;
  std::vector<std::string> env;  // for every command

  // The same side with its commands' variables added.
  Side With(const std::vector<std::string>& variables) const {
    Side s = *this;
    s.env.insert(s.env.end(), variables.begin(), variables.end());
    return s;
  }

  // Every command in turn: the times added, the largest peak; the first
  // failure ends the run.
  Outcome RunAll() const {
    Outcome all = Run(args, in, out, env);
    for (const Step& step : then) {
      if (all.status != 0) break;
      const Outcome o = Run(step.args, step.in, step.out, env);
      all.status = o.status;
      all.seconds += o.seconds;
      all.peakMiB = std::max(all.peakMiB, o.peakMiB);
    }
    return all;
  }
};

// The medians of our side's runs; no runs when not measured.
struct Ours {
  int runs = 0;
  double seconds = 0, peakMiB = 0;
};

// Runs both sides in turn and prints the goal's line (and its memory line).
// `agree` compares the outputs of each pair as soon as it ran; "" when they
// agree, else why not (the first pair that differs is named). A goal of 0
// prints the figure alone, with `noGoal` saying why when given. `wanted` is the name
// OX_BENCH_GOALS picks the line by, when not its own.
Ours Compare(const std::string& name, double goal, double memoryGoal, int pairs, const Side& ours, const Side& theirs,
             const std::function<std::string()>& agree, const std::string& wanted = "",
             const std::string& noGoal = "") {
  if (!Wanted(wanted.empty() ? name : wanted)) return {};
  std::vector<double> ratios, memRatios, oursS, theirsS, oursM, theirsM;
  std::string verdict;
  for (int i = 0; i < pairs; ++i) {
    // Each side starts with no earlier writes waiting for the disk: a side
    // that syncs would otherwise wait for what the last line or the
    // preparation wrote.
    if (ours.prepare) ours.prepare();
    ::sync();
    const Outcome a = ours.RunAll();
    if (theirs.prepare) theirs.prepare();
    ::sync();
    const Outcome b = theirs.RunAll();
    if (a.status != 0 || b.status != 0) {
      NotMeasured(name, goal,
                  (a.status != 0 ? ours.args[0] : theirs.args[0]) + " exited with " +
                      std::to_string(a.status != 0 ? a.status : b.status));
      return {};
    }
    ratios.push_back(a.seconds / b.seconds);
    memRatios.push_back(a.peakMiB / b.peakMiB);
    oursS.push_back(a.seconds);
    theirsS.push_back(b.seconds);
    oursM.push_back(a.peakMiB);
    theirsM.push_back(b.peakMiB);
    if (agree && verdict.empty()) {
      const std::string why = agree();
      if (!why.empty()) verdict = "pair " + std::to_string(i + 1) + ": " + why;
    }
  }
  auto line = [&](const std::string& label, const std::vector<double>& r, double g) {
    const double m = Median(r);
    char goalText[48] = "no goal";
    if (g > 0) std::snprintf(goalText, sizeof goalText, "goal <= %g", g);
    const std::string target = g > 0 || noGoal.empty() ? std::string(goalText) : "no goal: " + noGoal;
    std::printf(
        "ratio %s %.3f (%s)%s  spread %.3f..%.3f over %d pairs; ours %.3f s, %.0f MiB; theirs %.3f s, "
        "%.0f MiB; outputs %s\n",
        label.c_str(), m, target.c_str(),
        !verdict.empty()   ? " ** outputs differ **"
        : g <= 0 || m <= g ? ""
                           : " ** over goal **",
        *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()), pairs, Median(oursS),
        Median(oursM), Median(theirsS), Median(theirsM), verdict.empty() ? "agree" : ("DIFFER: " + verdict).c_str());
  };
  line(name, ratios, goal);
  if (memoryGoal > 0) line(name + "_memory", memRatios, memoryGoal);
  std::fflush(stdout);
  return {pairs, Median(oursS), Median(oursM)};
}

// A pair that writes a GeoPackage, run twice. First at equal durability,
// the line its goals apply to: no side syncs its commits (GDAL syncs none in
// a GeoPackage it makes, ours one group of rows after another). Then the
// line named NAME_durable, ours syncing its commits as shipped against the
// same `theirs`, which prints what those syncs cost; where `theirs` is ours
// too, both sync. Returns the figures of the first.
Ours CompareDurable(const std::string& name, double goal, double memoryGoal, int pairs, const Side& ours,
                    const Side& theirs, const std::function<std::string()>& agree, const std::string& wanted = "",
                    bool theirsIsOurs = false) {
  const Ours equal =
      Compare(name, goal, memoryGoal, pairs, ours.With(kSyncsOff), theirs.With(kSyncsOff), agree, wanted);
  Compare(name + "_durable", 0, 0, pairs, ours, theirsIsOurs ? theirs : theirs.With(kSyncsOff), agree,
          wanted.empty() ? name : wanted, theirsIsOurs ? "both sync their commits" : "ours syncs its commits");
  return equal;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The values of one text column of a table (the file's first, or the one
// named), in identifier order.
std::vector<std::string> Column(const std::string& path, const std::string& field, const std::string& name = "") {
  std::vector<std::string> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = name.empty() ? GDALDatasetGetLayer(ds, 0) : GDALDatasetGetLayerByName(ds, name.c_str());
  if (!layer) {
    GDALClose(ds);
    return out;
  }
  OGR_L_ResetReading(layer);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    const int i = OGR_F_GetFieldIndex(f, field.c_str());
    out.push_back(i >= 0 ? OGR_F_GetFieldAsString(f, i) : "");
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

// Points of a layer, in identifier order.
std::vector<std::pair<double, double>> Points(const std::string& path) {
  std::vector<std::pair<double, double>> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  while (OGRFeatureH f = OGR_L_GetNextFeature(layer)) {
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    out.push_back(g ? std::make_pair(OGR_G_GetX(g, 0), OGR_G_GetY(g, 0)) : std::make_pair(double(NAN), double(NAN)));
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

std::string Count(const char* what, size_t a, size_t b) {
  return std::string(what) + " " + std::to_string(a) + " against " + std::to_string(b);
}

double Lat(long i) { return -79.5 + double((i * 7919) % 159000) / 1000.0; }
double Lon(long i) { return -179.5 + double((i * 104729) % 359000) / 1000.0; }

// The type and width of every field of a table's first layer, by name. With
// `integersByKind`, an integer field is only an integer: 9 digits or 10, 32
// or 64 bits hold the same identifiers.
std::map<std::string, std::string> FieldKinds(const std::string& path, bool integersByKind) {
  std::map<std::string, std::string> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(GDALDatasetGetLayer(ds, 0));
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, i);
    const OGRFieldType type = OGR_Fld_GetType(f);
    if (integersByKind && (type == OFTInteger || type == OFTInteger64))
      out[OGR_Fld_GetNameRef(f)] = "an integer";
    else
      out[OGR_Fld_GetNameRef(f)] = std::string(OGR_GetFieldTypeName(type)) + "(" + std::to_string(OGR_Fld_GetWidth(f)) +
                                   "." + std::to_string(OGR_Fld_GetPrecision(f)) + ")";
  }
  GDALClose(ds);
  return out;
}

// "" when both tables have the same fields with the same types and widths.
std::string SameFields(const std::string& a, const std::string& b, bool integersByKind = false) {
  const auto x = FieldKinds(a, integersByKind), y = FieldKinds(b, integersByKind);
  for (const auto& [name, kind] : x) {
    auto other = y.find(name);
    if (other == y.end()) return "field " + name + " only in ours";
    if (other->second != kind) return "field " + name + ": " + kind + " against " + other->second;
  }
  for (const auto& [name, kind] : y)
    if (!x.count(name)) return "field " + name + " only in theirs";
  return "";
}

// "" when the first layers of two tables hold the same values in every field
// of the first, row by row in identifier order (numbers as numbers).
std::string SameValues(const std::string& a, const std::string& b) {
  GDALDatasetH x = GDALOpenEx(a.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  GDALDatasetH y = GDALOpenEx(b.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  OGRLayerH lx = x ? GDALDatasetGetLayer(x, 0) : nullptr, ly = y ? GDALDatasetGetLayer(y, 0) : nullptr;
  std::string why = lx && ly ? "" : "a table cannot be read";
  std::vector<std::pair<int, int>> fields;
  OGRFeatureDefnH dx = lx ? OGR_L_GetLayerDefn(lx) : nullptr, dy = ly ? OGR_L_GetLayerDefn(ly) : nullptr;
  for (int i = 0; why.empty() && i < OGR_FD_GetFieldCount(dx); ++i) {
    const char* name = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(dx, i));
    const int k = OGR_FD_GetFieldIndex(dy, name);
    if (k < 0) why = std::string("field ") + name + " only in ours";
    fields.emplace_back(i, k);
  }
  for (long row = 1; why.empty(); ++row) {
    OGRFeatureH f = OGR_L_GetNextFeature(lx), g = OGR_L_GetNextFeature(ly);
    if (!f || !g) {
      if (f || g) why = "row " + std::to_string(row) + " only in " + (f ? "ours" : "theirs");
    } else {
      for (const auto& [i, k] : fields) {
        const char *u = OGR_F_GetFieldAsString(f, i), *v = OGR_F_GetFieldAsString(g, k);
        char *endU = nullptr, *endV = nullptr;
        const double p = std::strtod(u, &endU), q = std::strtod(v, &endV);
        const bool numbers = *u && *v && !*endU && !*endV;
        if (OGR_F_IsFieldSetAndNotNull(f, i) != OGR_F_IsFieldSetAndNotNull(g, k) ||
            (numbers ? p != q : std::strcmp(u, v) != 0)) {
          why = "row " + std::to_string(row) + " field " + OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(dx, i)) + ": " + u +
                " against " + v;
          break;
        }
      }
    }
    if (f) OGR_F_Destroy(f);
    if (g) OGR_F_Destroy(g);
    if (!f || !g) break;
  }
  if (x) GDALClose(x);
  if (y) GDALClose(y);
  return why;
}

// ConvertCoordinatesInFile, decimal degrees to MGRS, against GeoConvert -m;
// on dBASE also against GDAL's own dBASE path: its adding of the empty column
// (every record rewritten) and then GeoConvert writing the values into a text
// file, two processes whose times are added. Not a floor: no process of
// GDAL's writes the values into the column.
void ConvertGoals(int pairs) {
  const long rows = Setting("OX_BENCH_CONVERT_ROWS", 100000);
  const std::string text = g_dir + "/dd.txt", csv = g_dir + "/dd.csv";
  {
    std::ofstream t(text), c(csv);
    c << "ID,DD\n";
    char line[64];
    for (long i = 0; i < rows; ++i) {
      std::snprintf(line, sizeof line, "%.6f %.6f", Lat(i), Lon(i));
      t << line << "\n";
      c << i + 1 << "," << line << "\n";
    }
  }
  for (const std::string line : {"gpkg", "dbf", "gdb", "gdb_disk"}) {
    // A file geodatabase past the size the store copies into memory: padded
    // with a file of a table its catalog does not name.
    const bool disk = line == "gdb_disk";
    const char* kind = disk ? "gdb" : line.c_str();
    const std::string stem = disk ? "_disk." : ".";
    const std::string base = g_dir + "/convert_base" + stem + kind, copy = g_dir + "/convert" + stem + kind;
    if (!Wanted("convert_" + line) && !(line == "dbf" && Wanted("convert_dbf_gdal_path"))) continue;
    fs::remove_all(base);
    Run({"ogr2ogr", base, csv, "-nln", "convert"});  // the driver by the file's extension
    if (disk) {
      std::ofstream(base + "/a00000100.gdbtable").close();
      fs::resize_file(base + "/a00000100.gdbtable", uintmax_t(65) << 20);
    }
    const bool dbf = std::string(kind) == "dbf";
    const std::string table = dbf ? copy : copy + "/convert";
    Side ours{[=] {
                // A file geodatabase is a folder of files.
                fs::remove_all(copy);
                fs::copy(base, copy);
              },
              {g_bin + "/oxgp", "ConvertCoordinatesInFile", "in_table=" + table, "in_input_coord_format=DD1",
               "in_x_field=DD", "in_input_coordinate_system=4326", "in_output_coordinate_system=4326",
               "in_output_coordinate_format=MGRS", "in_gen_field_1=MGRS"}};
    const std::string theirsOut = g_dir + "/geoconvert.txt";
    Side theirs{nullptr, {"GeoConvert", "-m"}, text, theirsOut};
    auto sameText = [=] {
      const std::vector<std::string> a = Column(copy, "MGRS", dbf ? "" : "convert"), b = Lines(theirsOut);
      if (a.size() != b.size()) return Count("rows", a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "row " + std::to_string(i + 1) + ": " + a[i] + " against " + b[i];
      return std::string();
    };
    if (line == "gpkg")
      CompareDurable("convert_gpkg", 5.0, 0, pairs, ours, theirs, sameText);
    else
      Compare("convert_" + line, 3.0, 0, pairs, ours, theirs, sameText);
    if (line != "dbf") continue;
    // The column added as ours adds it (text, 50 wide), then the text made.
    const std::string gdalCopy = g_dir + "/gdal_path.dbf";
    Side gdalPath{[=] { fs::copy_file(base, gdalCopy, fs::copy_options::overwrite_existing); },
                  {"ogrinfo", "-q", gdalCopy, "-sql", "ALTER TABLE gdal_path ADD COLUMN MGRS character(50)"}};
    gdalPath.then.push_back({{"GeoConvert", "-m"}, text, theirsOut});
    Compare("convert_dbf_gdal_path", 1.5, 0, pairs, ours, gdalPath, [=] {
      const std::string fields = SameFields(copy, gdalCopy);
      return fields.empty() ? sameText() : fields;
    });
  }
}

// TableToPoint from a CSV file against ogr2ogr making the same points.
void TableToPointGoals(int pairs) {
  if (!Wanted("tabletopoint_gpkg") && !Wanted("tabletopoint_shp") && !Wanted("tabletopoint_gpkg_memory")) return;
  const long rows = Setting("OX_BENCH_POINT_ROWS", 1000000);
  const std::string csv = g_dir + "/rows.csv";
  {
    std::ofstream c(csv);
    c << "ID,NAME,LAT,LON\n";
    char line[96];
    for (long i = 0; i < rows; ++i) {
      std::snprintf(line, sizeof line, "%ld,site %ld,%.6f,%.6f\n", i + 1, i % 977, Lat(i), Lon(i));
      c << line;
    }
  }
  // Each output's driver is the one its file's extension names.
  struct Target {
    const char* goal;
    std::string file, table;
    double ratio, memory;
  } targets[] = {{"tabletopoint_gpkg", g_dir + "/points.gpkg", g_dir + "/points.gpkg/points", 1.5, 2.0},
                 {"tabletopoint_shp", g_dir + "/shp/points.shp", g_dir + "/shp/points.shp", 2.0, 0}};
  for (const Target& t : targets) {
    const std::string ref = g_dir + "/ref_" + fs::path(t.file).filename().string();
    auto clean = [](const std::string& f) {
      return [f] {
        fs::remove(f);
        for (const char* ext : {".shx", ".dbf", ".prj", ".cpg"}) fs::remove(fs::path(f).replace_extension(ext));
        fs::create_directories(fs::path(f).parent_path());
      };
    };
    // Both sides make their output file, the GeoPackage included.
    Side ours{clean(t.file),
              {g_bin + "/oxgp", "TableToPoint", "input_table=" + csv, "output_fc=" + t.table,
               "coord_format_type=Decimal Degrees", "input_point_field_1=LAT", "input_point_field_2=LON"}};
    // Types and text widths from the data, as ours takes them from its
    // checking pass; numbers as wide as GDAL makes them by default, as ours
    // writes them: both write records of one size.
    Side theirs{clean(ref),
                {"ogr2ogr", ref, csv, "-nln", "points", "-a_srs", "EPSG:4326", "-oo", "X_POSSIBLE_NAMES=LON", "-oo",
                 "Y_POSSIBLE_NAMES=LAT", "-oo", "AUTODETECT_TYPE=YES", "-oo", "AUTODETECT_WIDTH=STRING_ONLY", "-oo",
                 "AUTODETECT_SIZE_LIMIT=0"}};
    const std::string file = t.file;
    auto agree = [file, ref] {
      const auto a = Points(file), b = Points(ref);
      if (a.size() != b.size()) return Count("points", a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "point " + std::to_string(i + 1) + " differs";
      const std::string fields = SameFields(file, ref, true);
      return fields.empty() ? SameValues(file, ref) : fields;
    };
    if (fs::path(file).extension() == ".gpkg")
      CompareDurable(t.goal, t.ratio, t.memory, pairs, ours, theirs, agree);
    else
      Compare(t.goal, t.ratio, t.memory, pairs, ours, theirs, agree);
  }
}

// Cells in longitude folders of 180 each (e000/n00.dt0 .. s89.dt0, e001, ...),
// every one written by GDAL where its name puts it.
std::vector<std::string> GdalDtedTree(const std::string& root, int cells) {
  // GDAL warns of each cell whose level's post spacing varies with latitude.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  std::vector<std::string> paths;
  for (int i = 0; i < cells; ++i) {
    const int lon = i / 180 % 180, row = i % 180;
    char folder[8], name[16];
    std::snprintf(folder, sizeof folder, "e%03d", lon);
    std::snprintf(name, sizeof name, "%c%02d.dt0", row < 90 ? 'n' : 's', row < 90 ? row : row - 90);
    paths.push_back(ox::fixtures::WriteDtedCell((fs::path(root) / folder).string(), name).path);
  }
  CPLPopErrorHandler();
  return paths;
}

// Each row of a catalog or index by the cell's path: the path given by
// `pathField` and the envelope of its shape.
std::map<std::string, std::array<double, 4>> CellRows(const std::string& path, const std::string& name,
                                                      const std::string& pathField, std::string* srs) {
  std::map<std::string, std::array<double, 4>> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = name.empty() ? GDALDatasetGetLayer(ds, 0) : GDALDatasetGetLayerByName(ds, name.c_str());
  if (OGRSpatialReferenceH sr = layer ? OGR_L_GetSpatialRef(layer) : nullptr) {
    const char* code = OSRGetAuthorityCode(sr, nullptr);
    *srs = code ? code : "?";
  }
  while (OGRFeatureH f = layer ? OGR_L_GetNextFeature(layer) : nullptr) {
    OGREnvelope e{};
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) OGR_G_GetEnvelope(g, &e);
    const int i = OGR_F_GetFieldIndex(f, pathField.c_str());
    // A second row for one path shows as a key with a trailing mark.
    std::string key = i >= 0 ? OGR_F_GetFieldAsString(f, i) : "";
    while (out.count(key)) key += "+";
    out[key] = {e.MinX, e.MinY, e.MaxX, e.MaxY};
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

// A DTED catalog made and loaded by oxcatalog against gdaltindex indexing the
// same cells into a GeoPackage, both from the folder: gdaltindex walks none,
// so the walk (find) is part of its timed command. What both write, compared
// row by row: the cell's path (ours in FULL_NAME and RASTER, theirs in
// location), its footprint and the layer's coordinate system.
void CatalogGoals(int pairs) {
  for (int n : {1000, 4000}) {
    const std::string goal = "catalog_dted_" + std::to_string(n);
    if (!Wanted(goal)) continue;
    const std::string tree = g_dir + "/dted_" + std::to_string(n);
    GdalDtedTree(tree, n);
    const std::string cat = g_dir + "/catalog.gpkg", idx = g_dir + "/index.gpkg";
    Side ours{[cat] { fs::remove(cat); }, {g_bin + "/oxcatalog", "create", "--kind", "dted", cat, "cells", tree}};
    Side theirs{
        [idx] { fs::remove(idx); },
        {"sh", "-c", "find \"$1\" -name '*.dt0' | gdaltindex -f GPKG \"$2\" --optfile /vsistdin/", "sh", tree, idx}};
    CompareDurable(goal, 1.2, 0, pairs, ours, theirs, [cat, idx, n] {
      std::string srsA = "none", srsB = "none", srsC = "none";
      const auto a = CellRows(cat, "cells", "FULL_NAME", &srsA), b = CellRows(idx, "", "location", &srsB);
      const auto c = CellRows(cat, "cells", "RASTER", &srsC);
      if (a.size() != size_t(n) || b.size() != size_t(n)) return Count("rows", a.size(), b.size());
      if (srsA != srsB) return "coordinate system " + srsA + " against " + srsB;
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x->first != y->first) return "cell " + x->first + " against " + y->first;
        if (!c.count(x->first)) return "cell " + x->first + " with another RASTER path";
        for (size_t k = 0; k < 4; ++k)
          if (std::fabs(x->second[k] - y->second[k]) > 1e-9) {
            char why[160];
            std::snprintf(why, sizeof why, "footprint %.9f %.9f %.9f %.9f against %.9f %.9f %.9f %.9f", x->second[0],
                          x->second[1], x->second[2], x->second[3], y->second[0], y->second[1], y->second[2],
                          y->second[3]);
            return x->first + ": " + why;
          }
      }
      return std::string();
    });
  }
}

// oxmap drawing 100,000 points into a 1024 x 1024 PNG against cairo drawing
// the same markers from the same GeoPackage.
void MapGoal(int pairs) {
  if (!Wanted("oxmap_points")) return;
  const std::string csv = g_dir + "/map.csv", gpkg = g_dir + "/map.gpkg";
  // The points lie along 45 wavy bands, so that the markers leave about half
  // the picture white and their edges cross pixels at every offset: a point
  // drawn elsewhere, or a band of them, changes pixels.
  {
    std::ofstream c(csv);
    c << "ID,X,Y\n";
    char line[96];
    for (long i = 0; i < 100000; ++i) {
      const long band = i * 45 / 100000;
      const double x = double(i * 104729 % 100000) / 1000.0;
      const double y = (double(band) + 0.5) * 100.0 / 45.0 + 0.5 * std::sin(2 * M_PI * (x / 25.0 + double(band) / 7.0));
      std::snprintf(line, sizeof line, "%ld,%.6f,%.6f\n", i + 1, x, y);
      c << line;
    }
  }
  Run({"ogr2ogr", gpkg, csv, "-nln", "points", "-a_srs", "EPSG:3857", "-oo", "X_POSSIBLE_NAMES=X", "-oo",
       "Y_POSSIBLE_NAMES=Y"});
  const std::string a = g_dir + "/oxmap.png", b = g_dir + "/cairo.png";
  Side ours{
      nullptr,
      {g_bin + "/oxmap", "--extent", "0", "0", "100", "100", "--size", "1024", "1024", "-o", a, gpkg + "/points"}};
  Side theirs{nullptr, {g_bin + "/oxbench_cairo_points", gpkg, "0", "0", "100", "100", "1024", b}};
  Compare("oxmap_points", 1.5, 0, pairs, ours, theirs, [a, b] {
    cairo_surface_t* x = cairo_image_surface_create_from_png(a.c_str());
    cairo_surface_t* y = cairo_image_surface_create_from_png(b.c_str());
    std::string why;
    if (cairo_surface_status(x) || cairo_surface_status(y)) {
      why = "a PNG cannot be read";
    } else if (cairo_image_surface_get_width(x) != cairo_image_surface_get_width(y) ||
               cairo_image_surface_get_height(x) != cairo_image_surface_get_height(y)) {
      why = "the sizes differ";
    } else {
      cairo_surface_flush(x);
      cairo_surface_flush(y);
      const int h = cairo_image_surface_get_height(x), w = cairo_image_surface_get_width(x);
      long differ = 0;
      std::map<uint32_t, long> colours;
      for (int r = 0; r < h; ++r) {
        const auto* px =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(x) + r * cairo_image_surface_get_stride(x));
        const auto* py =
            reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(y) + r * cairo_image_surface_get_stride(y));
        for (int c = 0; c < w; ++c) {
          differ += (px[c] & 0xFFFFFF) != (py[c] & 0xFFFFFF);
          ++colours[py[c] & 0xFFFFFF];
        }
      }
      long most = 0;
      for (const auto& [colour, n] : colours) most = std::max(most, n);
      if (differ)
        why = std::to_string(differ) + " pixels";
      else if (double(most) > 0.6 * w * h)  // then agreeing pixels say little
        why = std::to_string(100 * most / (long(w) * h)) + "% of the picture is one colour";
    }
    cairo_surface_destroy(x);
    cairo_surface_destroy(y);
    return why;
  });
}

// oxmeasure against GeodSolve: one problem (start-up), and 100,000 problems
// from standard input. GeodSolve prints angles to 9 decimals as oxmeasure does.
void MeasureGoals(int pairs) {
  const std::string one = g_dir + "/one.txt", many = g_dir + "/inverse.txt";
  std::ofstream(one) << "51.5074 -0.1278 40.7128 -74.0060\n";
  {
    std::ofstream m(many);
    char line[96];
    for (long i = 0; i < 100000; ++i) {
      std::snprintf(line, sizeof line, "%.6f %.6f %.6f %.6f\n", Lat(i), Lon(i), Lat(i * 31 + 7), Lon(i * 17 + 3));
      m << line;
    }
  }
  // Both read their problems from standard input; every answer compared.
  const std::string a = g_dir + "/oxmeasure.txt", b = g_dir + "/geodsolve.txt";
  auto same = [a, b](size_t lines) {
    return [a, b, lines] {
      const auto x = Lines(a), y = Lines(b);
      if (x.size() != y.size() || x.size() != lines) return Count("lines", x.size(), y.size());
      for (size_t i = 0; i < x.size(); ++i) {
        double s = NAN, az = NAN, rev = NAN, az1 = NAN, az2 = NAN, s12 = NAN;
        std::istringstream(x[i]) >> s >> az >> rev;
        std::istringstream(y[i]) >> az1 >> az2 >> s12;
        auto angle = [](double d) { return std::fabs(std::remainder(d, 360.0)); };
        // Nearly antipodal pairs have no single azimuth: the distance decides there.
        if (!(std::fabs(s - s12) <= 1e-3) ||
            (s12 < 19.9e6 && !(angle(az - az1) <= 2e-9 && angle(rev - az2 - 180) <= 2e-9)))
          return "line " + std::to_string(i + 1) + ": " + x[i] + " against " + y[i];
      }
      return std::string();
    };
  };
  Compare("oxmeasure_startup", 5.0, 0, std::max(pairs, 20), Side{nullptr, {g_bin + "/oxmeasure"}, one, a},
          Side{nullptr, {"GeodSolve", "-i", "-p", "4"}, one, b}, same(1));
  Compare("oxmeasure_batch", 2.0, 0, pairs, Side{nullptr, {g_bin + "/oxmeasure"}, many, a},
          Side{nullptr, {"GeodSolve", "-i", "-p", "4"}, many, b}, same(100000));
}

// A link line: the FROM_ID and TO_ID it carries and its end points (a
// multi-part line starts with its first part and ends with its last).
struct LinkLine {
  long from = 0, to = 0;
  double x1 = kNone, y1 = kNone, x2 = kNone, y2 = kNone;
  static constexpr double kNone = 1e300;  // no point: sorts last, equals only itself
  auto Key() const { return std::tie(from, to, x1, y1, x2, y2); }
  bool operator<(const LinkLine& o) const { return Key() < o.Key(); }
  bool operator==(const LinkLine& o) const { return Key() == o.Key(); }
};

std::string Text(const LinkLine& l) {
  char text[160];
  std::snprintf(text, sizeof text, "%ld-%ld %.6f %.6f - %.6f %.6f", l.from, l.to, l.x1, l.y1, l.x2, l.y2);
  return text;
}

// The lines of a layer, sorted.
std::vector<LinkLine> LinkLines(const std::string& path, const std::string& name) {
  std::vector<LinkLine> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayerByName(ds, name.c_str());
  while (OGRFeatureH f = layer ? OGR_L_GetNextFeature(layer) : nullptr) {
    LinkLine l;
    const int from = OGR_F_GetFieldIndex(f, "FROM_ID"), to = OGR_F_GetFieldIndex(f, "TO_ID");
    l.from = from >= 0 ? long(OGR_F_GetFieldAsInteger64(f, from)) : -1;
    l.to = to >= 0 ? long(OGR_F_GetFieldAsInteger64(f, to)) : -1;
    OGRGeometryH g = OGR_F_GetGeometryRef(f);
    OGRGeometryH first = g, last = g;
    if (g && wkbFlatten(OGR_G_GetGeometryType(g)) == wkbMultiLineString && OGR_G_GetGeometryCount(g) > 0) {
      first = OGR_G_GetGeometryRef(g, 0);
      last = OGR_G_GetGeometryRef(g, OGR_G_GetGeometryCount(g) - 1);
    }
    const int n = last ? OGR_G_GetPointCount(last) : 0;
    if (first && n > 0 && OGR_G_GetPointCount(first) > 0) {
      l.x1 = OGR_G_GetX(first, 0);
      l.y1 = OGR_G_GetY(first, 0);
      l.x2 = OGR_G_GetX(last, n - 1);
      l.y2 = OGR_G_GetY(last, n - 1);
    }
    out.push_back(l);
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  std::sort(out.begin(), out.end());
  return out;
}

// What the rows of a links table make from the stations of a point layer
// (its ID field): for each row, a line with the row's FROM_ID and TO_ID from
// the first's station to the second's; sorted.
std::vector<LinkLine> ExpectedLinks(const std::string& path, const std::string& links, const std::string& stations) {
  std::vector<LinkLine> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  std::map<long, std::pair<double, double>> at;
  OGRLayerH points = GDALDatasetGetLayerByName(ds, stations.c_str());
  while (OGRFeatureH f = points ? OGR_L_GetNextFeature(points) : nullptr) {
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f))
      at[long(OGR_F_GetFieldAsInteger64(f, OGR_F_GetFieldIndex(f, "ID")))] = {OGR_G_GetX(g, 0), OGR_G_GetY(g, 0)};
    OGR_F_Destroy(f);
  }
  OGRLayerH rows = GDALDatasetGetLayerByName(ds, links.c_str());
  while (OGRFeatureH f = rows ? OGR_L_GetNextFeature(rows) : nullptr) {
    LinkLine l;
    l.from = long(OGR_F_GetFieldAsInteger64(f, OGR_F_GetFieldIndex(f, "FROM_ID")));
    l.to = long(OGR_F_GetFieldAsInteger64(f, OGR_F_GetFieldIndex(f, "TO_ID")));
    OGR_F_Destroy(f);
    auto a = at.find(l.from), b = at.find(l.to);
    if (a == at.end() || b == at.end()) continue;
    std::tie(l.x1, l.y1) = a->second;
    std::tie(l.x2, l.y2) = b->second;
    out.push_back(l);
  }
  GDALClose(ds);
  std::sort(out.begin(), out.end());
  return out;
}

// Both sides' lines against each other and against the lines the links
// rows name, every line with its FROM_ID, TO_ID and end points: "" when all
// agree, else the first that does not.
std::string SameLinks(const std::string& a, const std::string& b, const std::string& name,
                      const std::vector<LinkLine>& want) {
  const auto x = LinkLines(a, name), y = LinkLines(b, name);
  if (x.size() != want.size() || y.size() != want.size())
    return Count("lines", x.size(), y.size()) + " (" + std::to_string(want.size()) + " links)";
  for (size_t i = 0; i < want.size(); ++i) {
    if (!(x[i] == want[i])) return "line " + Text(x[i]) + ", where the links make " + Text(want[i]);
    if (!(y[i] == want[i])) return "their line " + Text(y[i]) + ", where the links make " + Text(want[i]);
  }
  return std::string();
}

// Stations as a CSV table: ID, X, Y; every tenth moved by `shift` degrees of
// longitude when asked.
void WriteStations(const std::string& path, long stations, double shift) {
  std::ofstream p(path);
  p << "ID,X,Y\n";
  char line[96];
  for (long i = 0; i < stations; ++i) {
    std::snprintf(line, sizeof line, "%ld,%.6f,%.6f\n", i + 1, Lon(i) + (i % 10 == 0 ? shift : 0), Lat(i));
    p << line;
  }
}

// A links table as CSV: FROM_ID, TO_ID, each naming one of the stations.
void WriteLinks(const std::string& path, long links, long stations) {
  std::ofstream l(path);
  l << "FROM_ID,TO_ID\n";
  for (long i = 0; i < links; ++i) l << (i * 7919 % stations) + 1 << "," << (i * 104729 + 13) % stations + 1 << "\n";
}

// A GeoPackage holding the stations of a CSV file, and the links of another if given.
void StationsGeoPackage(const std::string& gpkg, const std::string& stations, const std::string& links) {
  fs::remove(gpkg);
  Run({"ogr2ogr", gpkg, stations, "-nln", "stations", "-a_srs", "EPSG:4326", "-oo", "X_POSSIBLE_NAMES=X", "-oo",
       "Y_POSSIBLE_NAMES=Y", "-oo", "AUTODETECT_TYPE=YES"});
  if (!links.empty()) Run({"ogr2ogr", "-update", gpkg, links, "-nln", "links", "-oo", "AUTODETECT_TYPE=YES"});
}

// Before each run: an empty GeoPackage, as the tool needs its output's workspace.
std::function<void()> EmptyGeoPackage(const std::string& path) {
  return [path] {
    fs::remove(path);
    GDALClose(GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
  };
}

// CreateLinks making the lines of a links table from the stations beside it
// into a new class `lines` of an existing GeoPackage.
std::vector<std::string> CreateLinksCommand(const std::string& base, const std::string& output) {
  return {g_bin + "/oxgp",
          "CreateLinks",
          "input_point_fc=" + base + "/stations",
          "input_join_field=ID",
          "input_connectivity_table=" + base + "/links",
          "input_from_field=FROM_ID",
          "input_to_field=TO_ID",
          "output_location=" + output,
          "output_name=lines"};
}

// CreateLinks joining the rows of a links table to stations with unique ids,
// all in one GeoPackage, against the same lines made by one SQL join, each
// within 2 times the join: the lines into another GeoPackage
// (createlinks_LINKS_STATIONS) and into the stations' own
// (createlinks_shared_LINKS_STATIONS), where each side writes into a copy of
// it of its own. At 10,000 links onto 5,000 and 500,000 stations, and at
// 25,000 and 250,000 onto 50,000.
void CreateLinksGoals(int pairs) {
  const std::pair<long, long> sizes[] = {{10000, 5000}, {25000, 50000}, {250000, 50000}, {10000, 500000}};
  for (const auto& [links, stations] : sizes) {
    const std::string size = std::to_string(links) + "_" + std::to_string(stations);
    const std::string goal = "createlinks_" + size, shared = "createlinks_shared_" + size;
    if (!Wanted(goal) && !Wanted(shared)) continue;
    const std::string base = g_dir + "/stations_" + size + ".gpkg";
    const std::string points = g_dir + "/stations.csv", rows = g_dir + "/links.csv";
    WriteStations(points, stations, 0);
    WriteLinks(rows, links, stations);
    StationsGeoPackage(base, points, rows);
    const std::vector<LinkLine> want = ExpectedLinks(base, "links", "stations");
    const std::vector<std::string> join = {
        "ogr2ogr",
        "-update",
        "",
        "",
        "-nln",
        "lines",
        "-dialect",
        "SQLite",
        "-sql",
        "SELECT MakeLine(a.geom, b.geom) AS geom, l.FROM_ID, l.TO_ID FROM links l JOIN stations a ON a.ID = "
        "l.FROM_ID JOIN stations b ON b.ID = l.TO_ID"};
    if (Wanted(goal)) {
      const std::string a = g_dir + "/links_ours.gpkg", b = g_dir + "/links_theirs.gpkg";
      Side ours{EmptyGeoPackage(a), CreateLinksCommand(base, a)};
      Side theirs{EmptyGeoPackage(b), join};
      theirs.args[2] = b;
      theirs.args[3] = base;
      CompareDurable(goal, 2.0, 0, pairs, ours, theirs, [a, b, want] { return SameLinks(a, b, "lines", want); });
    }
    if (Wanted(shared)) {
      const std::string c = g_dir + "/shared_ours.gpkg", d = g_dir + "/shared_theirs.gpkg";
      auto copy = [base](const std::string& to) {
        return [base, to] { fs::copy_file(base, to, fs::copy_options::overwrite_existing); };
      };
      Side ours{copy(c), CreateLinksCommand(c, c)};
      Side theirs{copy(d), join};
      theirs.args[2] = d;
      theirs.args[3] = d;
      CompareDurable(shared, 2.0, 0, pairs, ours, theirs, [c, d, want] { return SameLinks(c, d, "lines", want); });
    }
  }
}

// Each shape of a layer by its id field's text: its vertices as a sorted
// set (a ring's closing vertex is its first again).
std::map<std::string, std::vector<std::pair<double, double>>> VertexSets(const std::string& path,
                                                                         const std::string& name,
                                                                         const std::string& idField) {
  std::map<std::string, std::vector<std::pair<double, double>>> out;
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (!ds) return out;
  OGRLayerH layer = GDALDatasetGetLayerByName(ds, name.c_str());
  while (OGRFeatureH f = layer ? OGR_L_GetNextFeature(layer) : nullptr) {
    const int i = OGR_F_GetFieldIndex(f, idField.c_str());
    std::string key = i >= 0 ? OGR_F_GetFieldAsString(f, i) : "";
    while (out.count(key)) key += "+";  // a second shape of one id
    std::vector<std::pair<double, double>>& points = out[key];
    std::function<void(OGRGeometryH)> add = [&](OGRGeometryH g) {
      if (!g) return;
      for (int k = 0; k < OGR_G_GetGeometryCount(g); ++k) add(OGR_G_GetGeometryRef(g, k));
      for (int k = 0; k < OGR_G_GetPointCount(g); ++k) points.emplace_back(OGR_G_GetX(g, k), OGR_G_GetY(g, k));
    };
    add(OGR_F_GetGeometryRef(f));
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return out;
}

// The rows of the class `shapes` of a GeoPackage; -1 when it cannot be read.
long ShapeCount(const std::string& path) {
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  OGRLayerH layer = ds ? GDALDatasetGetLayerByName(ds, "shapes") : nullptr;
  const long n = layer ? long(OGR_L_GetFeatureCount(layer, TRUE)) : -1;
  if (ds) GDALClose(ds);
  return n;
}

// TableToPolygon and TableToPolyline from a CSV file of squares (4 rows a
// shape, the rows in no order) into a GeoPackage, against one ogr2ogr
// statement that groups and orders the same rows; the shapes compared by id
// as point sets, as the platform orients rings its own way. At 1,000, 10,000,
// 100,000 and 250,000 shapes (a million rows), each step at most 1.2 times
// as much longer as the shapes are more, our runs at both sizes taken in turn.
void GroupedGoals(int pairs) {
  for (const bool polygon : {true, false}) {
    const std::string tool = polygon ? "TableToPolygon" : "TableToPolyline",
                      goal = polygon ? "tabletopolygon" : "tabletopolyline";
    if (!Wanted(goal)) continue;
    // The size before, its run and where that run writes.
    long before = 0;
    std::optional<Side> beforeSide;
    std::string beforeFile;
    for (long shapes : {1000L, 10000L, 100000L, 250000L}) {
      // The layer is named v in the statement: the file's base name.
      const std::string folder = g_dir + "/grouped_" + std::to_string(shapes), csv = folder + "/v.csv";
      fs::create_directories(folder);
      if (!fs::exists(csv)) {
        std::ofstream c(csv);
        c << "PID,SEQ,LAT,LON\n";
        const long rows = shapes * 4;
        // Row r of the file is row (r * step) % rows of the sorted table: a
        // step prime to the count visits every row once, in no order.
        long step = 7919;
        while (std::gcd(step, rows) != 1) step += 2;
        char line[96];
        for (long r = 0; r < rows; ++r) {
          const long row = long((static_cast<long long>(r) * step) % rows), id = row / 4, seq = row % 4;
          const double x = Lon(id) + (seq == 1 || seq == 2 ? 0.01 : 0), y = Lat(id) + (seq >= 2 ? 0.01 : 0);
          std::snprintf(line, sizeof line, "%ld,%ld,%.6f,%.6f\n", id + 1, seq + 1, y, x);
          c << line;
        }
      }
      const std::string a = folder + "/ours.gpkg", b = folder + "/theirs.gpkg";
      auto empty = [](const std::string& path) {
        return [path] {
          fs::remove(path);
          GDALClose(GDALCreate(GDALGetDriverByName("GPKG"), path.c_str(), 0, 0, 0, GDT_Unknown, nullptr));
        };
      };
      Side ours{empty(a),
                {g_bin + "/oxgp", tool, "input_table=" + csv, "output_fc=" + a + "/shapes",
                 "coord_format_type=Decimal Degrees", "input_start_field_1=LAT", "input_start_field_2=LON",
                 "input_id_field=PID", "input_sort_field=SEQ"}};
      const std::string line = "MakeLine(MakePoint(CAST(LON AS REAL), CAST(LAT AS REAL), 4326))";
      const std::string sorted = "(SELECT * FROM v ORDER BY CAST(PID AS INTEGER), CAST(SEQ AS INTEGER))";
      const std::string sql = polygon
                                  ? "SELECT PID, MakePolygon(AddPoint(l, StartPoint(l))) AS geom FROM (SELECT PID, " +
                                        line + " AS l FROM " + sorted + " GROUP BY PID)"
                                  : "SELECT PID, " + line + " AS geom FROM " + sorted + " GROUP BY PID";
      Side theirs{empty(b), {"ogr2ogr", "-update", b, csv, "-nln", "shapes", "-dialect", "SQLite", "-sql", sql}};
      const std::string name = shapes == 100000 ? goal : goal + "_" + std::to_string(shapes);
      CompareDurable(
          name, 3.0, 0, pairs, ours, theirs,
          [a, b, shapes] {
            const auto x = VertexSets(a, "shapes", "PID"), y = VertexSets(b, "shapes", "PID");
            if (x.size() != size_t(shapes) || y.size() != size_t(shapes)) return Count("shapes", x.size(), y.size());
            for (auto i = x.begin(), k = y.begin(); i != x.end(); ++i, ++k) {
              bool same = i->first == k->first && i->second.size() == k->second.size();
              for (size_t v = 0; same && v < i->second.size(); ++v)
                same = std::fabs(i->second[v].first - k->second[v].first) <= 1e-7 &&
                       std::fabs(i->second[v].second - k->second[v].second) <= 1e-7;
              if (!same) return "shape " + i->first + " against " + k->first + ": other vertices";
            }
            return std::string();
          },
          goal);
      // The step from the size before: both runs ours, at equal durability,
      // in turn in one pair, so that both meet the same load of the machine.
      if (beforeSide) {
        const long from = before;
        Compare(
            goal + "_growth_" + std::to_string(shapes), 1.2 * double(shapes) / double(from), 0, pairs,
            ours.With(kSyncsOff), beforeSide->With(kSyncsOff),
            [a, shapes, file = beforeFile, from] {
              const long x = ShapeCount(a), y = ShapeCount(file);
              return x == shapes && y == from
                         ? std::string()
                         : "shapes " + std::to_string(x) + " and " + std::to_string(y) + " where " +
                               std::to_string(shapes) + " and " + std::to_string(from) + " were made";
            },
            goal);
      }
      before = shapes;
      beforeSide = ours;
      beforeFile = a;
    }
  }
}

// RecalculateLinks moving the ends of 100,000 lines in place onto 50,000
// stations of which a tenth moved, the stations in a GeoPackage apart from
// the lines', against CreateLinks making the same lines from the moved
// stations.
void RecalculateLinksGoal(int pairs) {
  const std::string goal = "recalculatelinks_50000";
  if (!Wanted(goal)) return;
  const long stations = 50000, links = 100000;
  const std::string before = g_dir + "/stations_before.gpkg", moved = g_dir + "/stations_moved.gpkg";
  const std::string points = g_dir + "/stations.csv", rows = g_dir + "/links.csv";
  WriteLinks(rows, links, stations);
  WriteStations(points, stations, 0);
  StationsGeoPackage(before, points, rows);
  WriteStations(points, stations, 0.25);
  StationsGeoPackage(moved, points, rows);
  // The lines as they were made before the stations moved.
  const std::string made = g_dir + "/lines_before.gpkg";
  EmptyGeoPackage(made)();
  if (Run(CreateLinksCommand(before, made)).status != 0) {
    NotMeasured(goal, 1.5, "the lines could not be made");
    return;
  }
  const std::string a = g_dir + "/lines_ours.gpkg", b = g_dir + "/lines_theirs.gpkg";
  Side ours{[made, a] { fs::copy_file(made, a, fs::copy_options::overwrite_existing); },
            {g_bin + "/oxgp", "RecalculateLinks", "input_line_fc=" + a + "/lines", "input_from_field=FROM_ID",
             "input_to_field=TO_ID", "input_point_fc=" + moved + "/stations", "input_join_field=ID"}};
  Side theirs{EmptyGeoPackage(b), CreateLinksCommand(moved, b)};
  const std::vector<LinkLine> want = ExpectedLinks(moved, "links", "stations");
  CompareDurable(
      goal, 1.5, 0, pairs, ours, theirs, [a, b, want] { return SameLinks(a, b, "lines", want); }, "", true);
}

// A GeoSym table file: its header, the columns, ";", the rows given, then
// rows made by `row` from 1 on while the file stays within `bytes`.
void WriteRulesTable(const std::string& path, const std::string& head, const std::vector<std::string>& columns,
                     const std::vector<std::string>& rows, const std::function<std::string(long)>& row, size_t bytes) {
  std::string text = head + ":\n";
  for (const std::string& c : columns) text += c + "=T,1,,\n";
  text += ";\n";
  for (const std::string& r : rows) text += r + "\n";
  for (long i = 1;; ++i) {
    const std::string line = row(i) + "\n";
    if (text.size() + line.size() > bytes) break;
    text += line;
  }
  std::ofstream(path, std::ios::binary) << text;
}

// The data rows of a table file of the samples, after its ";" line.
std::vector<std::string> SampleRows(const std::string& path) {
  std::vector<std::string> rows;
  bool data = false;
  for (const std::string& line : Lines(path)) {
    if (data && !line.empty()) rows.push_back(line);
    data = data || line == ";";
  }
  return rows;
}

uintmax_t FolderBytes(const std::string& folder) {
  uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(folder)) bytes += entry.file_size();
  return bytes;
}

// oxmap drawing the demo's close-up chart in GeoSym symbols: its peak
// resident memory with a rules folder less its peak with the sample rules
// alone, over the bytes the folder holds beyond the samples'. The folders
// hold the sample rules and, after their rows, rows of new ids: a label join
// table of 4 MiB (geosym_rules_memory), and the label tables and a rule table
// of 4 MiB each, 16 MiB together (geosym_rules_memory_full). Both draws of a
// pair draw the same picture, the sample rules' own; a folder without rules
// draws nothing and fails.
void GeoSymRulesGoal(int pairs) {
  const std::string goal = "geosym_rules_memory";
  if (!Wanted(goal)) return;
  const std::string samples = std::string(OX_SOURCE_DIR) + "/samples", root = g_dir + "/geosym";
  fs::create_directories(root);
  fs::copy(samples + "/geosym/styles", root + "/styles", fs::copy_options::recursive);
  const std::string chart = root + "/chart.gpkg";
  Run({"ogr2ogr", chart, samples + "/chart-points.geojson", "-nln", "points"});
  Run({"ogr2ogr", "-update", chart, samples + "/chart-lines.geojson", "-nln", "lines"});
  Run({g_bin + "/oxreg", g_bin + "/OXGeoSymRenderer.so"});
  const std::string registry = std::getenv("OXRT_REGISTRY");
  std::string servers;
  {
    std::ifstream in(registry, std::ios::binary);
    servers.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto useRules = [&](const std::string& folder) {
    // The renderer's settings, written as the registry file spells a value.
    std::ofstream(registry, std::ios::binary)
        << servers << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VESK\\Brondel\\Settings]\n"
        << "\"GeoSymRulesPath\"=\"" << folder << "\"\n"
        << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\VESK\\Velmaro]\n"
        << "\"InstallDir\"=\"" << root << "\"\n";
  };
  const std::string rules = samples + "/geosym/Rules";
  const size_t kMiB = 1024 * 1024;
  auto join = [&](const std::string& folder) {
    fs::copy(rules, folder, fs::copy_options::recursive);
    WriteRulesTable(
        folder + "/textjoin.txt", "textjoin.txt,Text join", {"id", "charid", "locid"},
        SampleRows(rules + "/textjoin.txt"),
        [](long i) {
          return std::to_string(99 + i) + "|" + std::to_string(99 + i % 3000) + "|" + std::to_string(99 + i % 500);
        },
        4 * kMiB);
  };
  const std::string joinOnly = root + "/join", full = root + "/full";
  join(joinOnly);
  join(full);
  WriteRulesTable(
      full + "/textchar.txt", "textchar.txt,Text characters",
      {"id", "tfont", "tstyle", "tsize", "color", "prefix", "suffix", "abbr"}, SampleRows(rules + "/textchar.txt"),
      [](long i) {
        return std::to_string(99 + i) + "|1|" + std::to_string(1 + i % 2) + "|" + std::to_string(9 + i % 6) + "|" +
               std::to_string(1 + i % 2) + "|||0";
      },
      4 * kMiB);
  WriteRulesTable(
      full + "/textloc.txt", "textloc.txt,Text locations", {"id", "tjust", "dist", "dir"},
      SampleRows(rules + "/textloc.txt"),
      [](long i) { return std::to_string(99 + i) + "|1|" + std::to_string(i % 9) + "|" + std::to_string(i % 360); },
      4 * kMiB);
  // Rules of codes the chart does not hold, in the ids the samples leave free.
  const std::vector<std::string> sampleRules = SampleRows(rules + "/demosym.txt");
  WriteRulesTable(
      full + "/demosym.txt", "demosym.txt,Demo rules",
      {"id", "pid", "fcode", "cov", "delin", "pointsym", "linesym", "areasym", "dispri", "orient", "labatt", "txrowid",
       "feadesc"},
      sampleRules,
      [](long i) {
        return std::to_string(100 + i % 4900) + "|5|X" + std::to_string(1000 + i % 2000) + "||1|0700|||6||nam|" +
               std::to_string(100 + i % 3000) + "|Made-up rule " + std::to_string(i);
      },
      16 * kMiB - FolderBytes(full));

  auto draw = [&](const std::string& png) {
    return Run({g_bin + "/oxmap", "-o", png, "--size", "800", "600", "--extent", "6.9", "44.28", "7.25", "44.52",
                "--renderer", "OXGeoSymRenderer.GeoSymRenderer", chart + "/lines", "--renderer",
                "OXGeoSymRenderer.GeoSymRenderer", chart + "/points"});
  };
  auto bytesOf = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  useRules(rules);
  const std::string sample = root + "/sample.png";
  if (const Outcome o = draw(sample); o.status != 0) {
    NotMeasured(goal, 8, "oxmap cannot draw with the sample rules (it exited with " + std::to_string(o.status) + ")");
    return;
  }
  const uintmax_t sampleBytes = FolderBytes(rules);
  for (const auto& [name, folder] : {std::pair{goal, joinOnly}, {goal + "_full", full}}) {
    const uintmax_t bytes = FolderBytes(folder) - sampleBytes;
    std::vector<double> ratios, withRules, without;
    std::string verdict;
    for (int i = 0; i < pairs; ++i) {
      useRules(folder);
      const Outcome a = draw(root + "/rules.png");
      useRules(rules);
      const Outcome b = draw(root + "/samples.png");
      if (a.status != 0 || b.status != 0) {
        NotMeasured(name, 8,
                    "oxmap exited with " + std::to_string(a.status != 0 ? a.status : b.status) + " drawing with " +
                        (a.status != 0 ? folder : rules));
        verdict = "-";
        break;
      }
      ratios.push_back((a.peakMiB - b.peakMiB) * 1024 * 1024 / double(bytes));
      withRules.push_back(a.peakMiB);
      without.push_back(b.peakMiB);
      if (verdict.empty() &&
          (bytesOf(root + "/rules.png") != bytesOf(sample) || bytesOf(root + "/samples.png") != bytesOf(sample)))
        verdict = "pair " + std::to_string(i + 1) + ": the picture differs from the sample rules' own";
    }
    if (verdict == "-") continue;
    const double m = Median(ratios);
    std::printf(
        "ratio %s %.3f (goal <= 8)%s  spread %.3f..%.3f over %d pairs; ours %.0f MiB with %.1f MiB of rules more "
        "than the samples', %.0f MiB with the samples'; outputs %s\n",
        name.c_str(), m,
        !verdict.empty() ? " ** outputs differ **"
        // A run with the samples alone that peaks higher measured something
        // else: counted as over, so the line is taken again.
        : m < 0  ? " ** over goal ** (the run with the sample rules alone peaked higher)"
        : m <= 8 ? ""
                 : " ** over goal **",
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), pairs,
        Median(withRules), double(bytes) / double(kMiB), Median(without),
        verdict.empty() ? "agree" : ("DIFFER: " + verdict).c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main() {
  const char* bin = std::getenv("OX_BIN_DIR");
  g_bin = bin && *bin ? bin : OX_BIN_DIR;
  char dir[] = "/tmp/oxbench_goals-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  // A registry of the build's servers, for the hosts this run starts.
  setenv("OXRT_REGISTRY", (g_dir + "/registry.reg").c_str(), 1);
  std::vector<std::string> reg = {g_bin + "/oxreg"};
  for (const char* server : {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing", "veskCarto",
                             "OxvaraProduct", "OXGeometry", "GpOXFunctions", "OXCore"})
    reg.push_back(g_bin + "/" + server + ".so");
  if (Run(reg).status != 0) std::fprintf(stderr, "the servers could not be registered\n");
  GDALAllRegister();
  const int pairs = int(Setting("OX_BENCH_PAIRS", 5));
  MeasureGoals(pairs);
  ConvertGoals(pairs);
  CatalogGoals(pairs);
  MapGoal(pairs);
  TableToPointGoals(pairs);
  CreateLinksGoals(pairs);
  GroupedGoals(pairs);
  RecalculateLinksGoal(pairs);
  GeoSymRulesGoal(pairs);
  std::error_code ec;
  fs::remove_all(g_dir, ec);
  if (g_unmeasured > 0) {
    std::fprintf(stderr, "bench_goals: %d line%s not measured\n", g_unmeasured, g_unmeasured == 1 ? "" : "s");
    return 1;
  }
  return 0;
}
