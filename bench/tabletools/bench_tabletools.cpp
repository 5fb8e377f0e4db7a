// TableToEllipse against the libraries a user could take instead, on the same
// table in the same run: N ellipse rows (N = 100,000) against GeographicLib's
// direct problem for the same 41 vertices per row and the same GeoPackage
// inserts through GDAL; goal <= 2, with no side syncing its commits (GDAL
// syncs none in a GeoPackage it makes). tabletoellipse_durable is the tool
// syncing its commits as shipped against the same reference.
// OX_BENCH_ELLIPSE_ROWS changes the size.
// (TableToPoint is measured through oxgp as a whole process by bench_goals.)
#include <benchmark/benchmark.h>

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geodatabase.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#include <GeographicLib/Geodesic.hpp>
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include "../common/BenchRegistry.h"
#include "../common/RatioReporter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_dir;

long Rows(const char* variable, long fallback) {
  const char* v = std::getenv(variable);
  const long n = v ? std::atol(v) : 0;
  return n > 0 ? n : fallback;
}
long EllipseRows() { return Rows("OX_BENCH_ELLIPSE_ROWS", 100000); }

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

double Lat(long i) { return -80.0 + double((i * 7) % 16000) / 100.0; }
double Lon(long i) { return -179.0 + double(i % 35800) / 100.0; }

// A CSV file of the run's folder, written at the first call: the header, then
// one line per row from its writer.
template <class Line>
const std::string& Csv(std::string* path, const char* name, const char* header, long rows, Line line) {
  if (!path->empty()) return *path;
  *path = g_dir + "/" + name;
  std::ofstream out(*path);
  out << header << "\n";
  char text[160];
  for (long i = 0; i < rows; ++i) {
    line(text, sizeof text, i);
    out << text;
  }
  return *path;
}

// Semi-axes in nautical miles, the minor axis's azimuth in degrees.
double Minor(long i) { return 1.0 + double(i % 50) / 10.0; }
double Major(long i) { return Minor(i) + 2.0 + double(i % 7); }
double Azimuth(long i) { return double((i * 13) % 360); }
const std::string& EllipseCsv() {
  static std::string path;
  return Csv(&path, "ellipses.csv", "NAME,LAT,LON,MINOR,MAJOR,AZ", EllipseRows(), [](char* text, size_t size, long i) {
    std::snprintf(text, size, "E%ld,%.6f,%.6f,%.1f,%.1f,%.1f\n", i, Lat(i), Lon(i), Minor(i), Major(i), Azimuth(i));
  });
}

// A new, empty GeoPackage in the run's folder; its path.
std::string NewGeoPackage(const std::string& name) {
  const std::string path = g_dir + "/" + name;
  fs::remove(path);
  CComPtr<IWorkspaceFactory> factory;
  CComPtr<IWorkspaceName> created;
  if (FAILED(factory.CoCreateInstance(CLSID_AccessWorkspaceFactory)) ||
      FAILED(factory->Create(CComBSTR(Wide(g_dir).c_str()), CComBSTR(Wide(name).c_str()), nullptr, 0, &created)))
    return "";
  return path;
}

// The tool of that class with its parameters set from texts as oxgp sets them.
CComPtr<IArray> ToolParameters(IGPFunction* tool, const std::vector<std::pair<int, std::string>>& values) {
  CComPtr<IGPUtilities> utility;
  CComPtr<IArray> params;
  if (FAILED(utility.CoCreateInstance(CLSID_GPUtilities)) || FAILED(tool->get_ParameterInfo(&params))) return nullptr;
  for (const auto& [index, text] : values) {
    CComPtr<IUnknown> element;
    params->get_Element(index, &element);
    CComQIPtr<IGPParameter> param(element);
    CComQIPtr<IGPParameterEdit> edit(element);
    if (!param || !edit) return nullptr;
    CComPtr<IGPDataType> type;
    veskGPParameterDirection direction = veskGPParameterDirectionInput;
    param->get_DataType(&type);
    param->get_Direction(&direction);
    CComPtr<IGPValue> value;
    if (FAILED(utility->CreateParameterValue(CComBSTR(Wide(text).c_str()), type, direction, &value)) ||
        FAILED(edit->putref_Value(value)))
      return nullptr;
  }
  return params;
}

// Runs the tool made by its class identifier; false with the reason on failure.
bool RunTool(const CLSID& clsid, const std::vector<std::pair<int, std::string>>& values, std::string* why) {
  CComPtr<IGPFunction> tool;
  CComPtr<IGPEnvironmentManager> env;
  CComPtr<ITrackCancel> tracker;
  CComPtr<IGPMessages> messages;
  if (FAILED(tool.CoCreateInstance(clsid)) || FAILED(env.CoCreateInstance(CLSID_GPEnvironmentManager)) ||
      FAILED(tracker.CoCreateInstance(CLSID_CancelTracker)) || FAILED(messages.CoCreateInstance(CLSID_GPMessages))) {
    *why = "the servers are not registered";
    return false;
  }
  CComPtr<IArray> params = ToolParameters(tool, values);
  if (!params) {
    *why = "the parameters cannot be set";
    return false;
  }
  const HRESULT hr = tool->Execute(params, tracker, env, messages);
  veskGPMessageType worst = veskGPMessageTypeEmpty;
  messages->get_MaxSeverity(&worst);
  if (FAILED(hr) || (worst >= veskGPMessageTypeError && worst != veskGPMessageTypeEmpty)) {
    *why = "the tool failed";
    return false;
  }
  return true;
}

// The first output that differed from the reference, for the run's end.
std::string g_mismatch;
std::string ReferenceEllipses();
std::string SameEllipses(const std::string& ours, const std::string& reference);
bool Check(benchmark::State& state, const std::string& why);

// GDAL's setting for the syncs of SQLite's commits, for every GeoPackage
// this process opens: off for the runs at equal durability.
constexpr const char* c_syncSetting = "OGR_SQLITE_SYNCHRONOUS";

// Each side makes its GeoPackage inside the timed region, from an absent file.
void TableToEllipse(benchmark::State& state) {
  const std::string& csv = EllipseCsv();
  const std::string reference = ReferenceEllipses();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(g_dir + "/tool_ellipses.gpkg");
    state.ResumeTiming();
    const std::string gpkg = NewGeoPackage("tool_ellipses.gpkg");
    std::string why;
    if (gpkg.empty() || !RunTool(CLSID_TableToEllipse,
                                 {{0, csv},
                                  {1, gpkg + "/ellipses"},
                                  {2, "Decimal Degrees"},
                                  {3, "LAT"},
                                  {4, "LON"},
                                  {5, "MINOR"},
                                  {6, "MAJOR"},
                                  {7, "Nautical Miles"},
                                  {8, "Semi"},
                                  {9, "AZ"},
                                  {10, "Degrees"}},
                                 &why)) {
      state.SkipWithError(gpkg.empty() ? "no GeoPackage" : why.c_str());
      break;
    }
    state.PauseTiming();
    if (!Check(state, SameEllipses(gpkg, reference))) break;
    state.ResumeTiming();
  }
  state.counters["rows"] = double(EllipseRows());
}

void BM_TableToEllipse(benchmark::State& state) { TableToEllipse(state); }

// The tool's commits synced, as shipped.
void BM_TableToEllipseDurable(benchmark::State& state) {
  CPLSetConfigOption(c_syncSetting, nullptr);
  TableToEllipse(state);
  CPLSetConfigOption(c_syncSetting, "OFF");
}

// The same rows read with GDAL's CSV reader, the 41 vertices of each ellipse
// from GeographicLib's direct problem, and the polygons with the row's fields
// inserted into a GeoPackage in one transaction.
bool GeographicLibEllipses(const std::string& csv, const std::string& out) {
  GDALDatasetH in = GDALOpenEx(csv.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  GDALDriverH driver = GDALGetDriverByName("GPKG");
  GDALDatasetH ds = driver ? GDALCreate(driver, out.c_str(), 0, 0, 0, GDT_Unknown, nullptr) : nullptr;
  bool ok = in && ds;
  OGRSpatialReferenceH wgs = OSRNewSpatialReference(nullptr);
  OSRImportFromEPSG(wgs, 4326);
  OSRSetAxisMappingStrategy(wgs, OAMS_TRADITIONAL_GIS_ORDER);
  OGRLayerH src = ok ? GDALDatasetGetLayer(in, 0) : nullptr;
  OGRLayerH dst = ok ? GDALDatasetCreateLayer(ds, "ellipses", wgs, wkbPolygon, nullptr) : nullptr;
  ok = src && dst;
  OGRFeatureDefnH srcDefn = ok ? OGR_L_GetLayerDefn(src) : nullptr;
  for (int i = 0; ok && i < OGR_FD_GetFieldCount(srcDefn); ++i)
    ok = OGR_L_CreateField(dst, OGR_FD_GetFieldDefn(srcDefn, i), TRUE) == OGRERR_NONE;
  if (ok) ok = GDALDatasetStartTransaction(ds, FALSE) == OGRERR_NONE;
  const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
  constexpr double c_nauticalMile = 1852.0, c_degree = 3.14159265358979323846 / 180;
  OGRFeatureDefnH dstDefn = ok ? OGR_L_GetLayerDefn(dst) : nullptr;
  const int fields = ok ? OGR_FD_GetFieldCount(srcDefn) : 0;
  while (ok) {
    OGRFeatureH row = OGR_L_GetNextFeature(src);
    if (!row) break;
    const double lat = OGR_F_GetFieldAsDouble(row, 1), lon = OGR_F_GetFieldAsDouble(row, 2);
    const double a = OGR_F_GetFieldAsDouble(row, 3) * c_nauticalMile,
                 b = OGR_F_GetFieldAsDouble(row, 4) * c_nauticalMile;
    const double rotation = OGR_F_GetFieldAsDouble(row, 5);
    OGRGeometryH ring = OGR_G_CreateGeometry(wkbLinearRing);
    double firstLat = 0, firstLon = 0;
    for (int k = 0; k < 40; ++k) {
      const double t = 360.0 * k / 40 * c_degree;  // the tool's order of vertices
      const double q = std::atan2(b * std::sin(t), a * std::cos(t));
      const double c = std::cos(q), s = std::sin(q);
      const double range = std::sqrt(a * a * b * b / (b * b * c * c + a * a * s * s));
      double lat2 = 0, lon2 = 0;
      wgs84.Direct(lat, lon, q / c_degree + rotation, range, lat2, lon2);
      if (k == 0) {
        firstLat = lat2;
        firstLon = lon2;
      }
      OGR_G_AddPoint_2D(ring, lon2, lat2);
    }
    OGR_G_AddPoint_2D(ring, firstLon, firstLat);
    OGRGeometryH polygon = OGR_G_CreateGeometry(wkbPolygon);
    OGR_G_AddGeometryDirectly(polygon, ring);
    OGRFeatureH feature = OGR_F_Create(dstDefn);
    for (int i = 0; i < fields; ++i) OGR_F_SetFieldString(feature, i, OGR_F_GetFieldAsString(row, i));
    OGR_F_SetGeometryDirectly(feature, polygon);
    ok = OGR_L_CreateFeature(dst, feature) == OGRERR_NONE;
    OGR_F_Destroy(feature);
    OGR_F_Destroy(row);
  }
  if (ok) ok = GDALDatasetCommitTransaction(ds) == OGRERR_NONE;
  OSRDestroySpatialReference(wgs);
  if (ds) GDALClose(ds);
  if (in) GDALClose(in);
  return ok;
}

void BM_GeographicLibEllipses(benchmark::State& state) {
  const std::string& csv = EllipseCsv();
  const std::string reference = ReferenceEllipses();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = g_dir + "/geographiclib_ellipses.gpkg";
    fs::remove(out);
    state.ResumeTiming();
    if (!GeographicLibEllipses(csv, out)) {
      state.SkipWithError("the GDAL side failed");
      break;
    }
    state.PauseTiming();
    if (!Check(state, SameEllipses(out, reference))) break;
    state.ResumeTiming();
  }
  state.counters["rows"] = double(EllipseRows());
}

// The GDAL side's output made once, untimed: what every repetition of either
// side is compared with.
std::string ReferenceEllipses() {
  static std::string path;
  if (path.empty()) {
    GDALAllRegister();
    path = g_dir + "/reference_ellipses.gpkg";
    if (!GeographicLibEllipses(EllipseCsv(), path)) path = g_dir + "/no reference";
  }
  return path;
}

// "" when the two GeoPackages hold the same rows in the same order: every
// field of the reference with the same value (numbers as numbers, since the
// tool may type the CSV's columns), the same number of vertices, each within
// 1e-9 degrees.
std::string SameEllipses(const std::string& ours, const std::string& reference) {
  GDALDatasetH a = GDALOpenEx(ours.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  GDALDatasetH b = GDALOpenEx(reference.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  OGRLayerH x = a ? GDALDatasetGetLayerByName(a, "ellipses") : nullptr;
  OGRLayerH y = b ? GDALDatasetGetLayerByName(b, "ellipses") : nullptr;
  std::string why;
  if (!x || !y) why = std::string("no ellipses layer in ") + (x ? reference : ours);
  std::vector<std::pair<int, int>> fields;  // reference's index, ours
  if (why.empty()) {
    OGRFeatureDefnH dx = OGR_L_GetLayerDefn(x), dy = OGR_L_GetLayerDefn(y);
    for (int i = 0; i < OGR_FD_GetFieldCount(dy) && why.empty(); ++i) {
      const char* name = OGR_Fld_GetNameRef(OGR_FD_GetFieldDefn(dy, i));
      const int k = OGR_FD_GetFieldIndex(dx, name);
      if (k < 0) why = std::string("no field ") + name + " in " + ours;
      fields.emplace_back(i, k);
    }
  }
  long row = 0;
  if (why.empty()) {
    OGR_L_SetAttributeFilter(x, nullptr);
    OGR_L_ResetReading(x);
    OGR_L_ResetReading(y);
  }
  while (why.empty()) {
    OGRFeatureH f = OGR_L_GetNextFeature(x), g = OGR_L_GetNextFeature(y);
    ++row;
    const std::string at = "row " + std::to_string(row);
    if (!f || !g) {
      if (f || g) why = at + " only in " + (f ? ours : reference);
    } else {
      for (const auto& [i, k] : fields) {
        const char *u = OGR_F_GetFieldAsString(f, k), *v = OGR_F_GetFieldAsString(g, i);
        char *endU = nullptr, *endV = nullptr;
        const double p = std::strtod(u, &endU), q = std::strtod(v, &endV);
        const bool numbers = *u && *v && !*endU && !*endV;
        if (numbers ? p != q : std::string(u) != v)
          why = at + " field " + OGR_Fld_GetNameRef(OGR_F_GetFieldDefnRef(g, i)) + ": " + u + " against " + v;
      }
      // The one ring of each shape, a polygon or a multipolygon of one part.
      auto ring = [](OGRGeometryH shape) {
        while (shape && OGR_G_GetGeometryCount(shape) == 1) shape = OGR_G_GetGeometryRef(shape, 0);
        return shape && OGR_G_GetGeometryCount(shape) == 0 ? shape : nullptr;
      };
      OGRGeometryH rx = ring(OGR_F_GetGeometryRef(f)), ry = ring(OGR_F_GetGeometryRef(g));
      if (why.empty() && (!rx || !ry || OGR_G_GetPointCount(rx) != OGR_G_GetPointCount(ry)))
        why = at + ": not the same ring";
      for (int n = 0; why.empty() && n < OGR_G_GetPointCount(ry); ++n)
        if (std::fabs(OGR_G_GetX(rx, n) - OGR_G_GetX(ry, n)) > 1e-9 ||
            std::fabs(OGR_G_GetY(rx, n) - OGR_G_GetY(ry, n)) > 1e-9) {
          char text[160];
          std::snprintf(text, sizeof text, " vertex %d: %.12f %.12f against %.12f %.12f", n, OGR_G_GetX(rx, n),
                        OGR_G_GetY(rx, n), OGR_G_GetX(ry, n), OGR_G_GetY(ry, n));
          why = at + text;
        }
    }
    if (f) OGR_F_Destroy(f);
    if (g) OGR_F_Destroy(g);
    if (!f || !g) break;
  }
  if (why.empty() && row - 1 != EllipseRows()) why = std::to_string(row - 1) + " rows";
  if (a) GDALClose(a);
  if (b) GDALClose(b);
  return why;
}

// False, with the repetition failed, when the outputs differ.
bool Check(benchmark::State& state, const std::string& why) {
  if (why.empty()) return true;
  if (g_mismatch.empty()) g_mismatch = why;
  state.SkipWithError(("outputs DIFFER: " + why).c_str());
  return false;
}

BENCHMARK(BM_GeographicLibEllipses)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TableToEllipse)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_TableToEllipseDurable)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  oxbench::Session session("oxbench_tools", {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing",
                                             "OxvaraProduct", "OXGeometry", "GpOXFunctions"});
  g_dir = session.dir();
  CPLSetConfigOption(c_syncSetting, "OFF");
  std::vector<char*> args = oxbench::RatioReporter::WithRepetitions(argc, argv);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  oxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_TableToEllipse", "BM_GeographicLibEllipses", "tabletoellipse", 2.0);
  reporter.PrintRatio("BM_TableToEllipseDurable", "BM_GeographicLibEllipses", "tabletoellipse_durable", 0,
                      "ours syncs its commits");
  benchmark::Shutdown();
  if (!g_mismatch.empty()) {
    std::printf("tabletoellipse outputs DIFFER: %s\n", g_mismatch.c_str());
    return 1;
  }
  std::printf("tabletoellipse outputs agree on every repetition\n");
  return reporter.Unmeasured() > 0 ? 1 : 0;
}
