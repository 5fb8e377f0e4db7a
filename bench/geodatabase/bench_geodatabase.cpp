// One million points with three attributes from a CSV file into a GeoPackage,
// the file's lines parsed and written through IFeatureCursor::InsertFeature
// with one Flush: the cursor's own cost, run by hand. It has no reference: a
// program a user could take instead does the whole job as a process, and that
// job is TableToPoint's goal in bench_goals. OX_BENCH_ROWS changes the number
// of rows.
#include <benchmark/benchmark.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/system.h>

#include "../common/BenchRegistry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An unset, non-numeric, zero or negative OX_BENCH_ROWS gives the default of a million, as atol
// returns 0 for text that is no number.
long Rows() {
  const char* v = std::getenv("OX_BENCH_ROWS");
  long n = v ? std::atol(v) : 0;
  return n > 0 ? n : 1000000;
}

// Set by main before the benchmarks run; the CSV file and the GeoPackage are both made in it.
std::string g_dir;

// Longitudes step by 0.01 from -180.00 to 179.99, latitudes by 0.07, wrapping below 90. Row 18001
// gives X 0.01 and, as 126007 % 18000 is 7, Y -89.93. Positions repeat after 36000 rows.
double X(long i) { return -180.0 + double(i % 36000) / 100.0; }
double Y(long i) { return -90.0 + double((i * 7) % 18000) / 100.0; }

// The column order is what the reading loop below expects, as it parses by position. Row 3 is
// "-179.97,-89.79,P3,1.500,3".
void WriteCsv(const std::string& path, long rows) {
  std::ofstream out(path);
  out << "X,Y,NAME,VALUE,CODE\n";
  char line[160];
  for (long i = 0; i < rows; ++i) {
    std::snprintf(line, sizeof line, "%.2f,%.2f,P%ld,%.3f,%ld\n", X(i), Y(i), i, double(i) * 0.5, i % 1000);
    out << line;
  }
}

void BM_InsertFeatureCursorToGpkg(benchmark::State& state) {
  const long rows = Rows();
  std::string csv = g_dir + "/points.csv";
  // Made before the loop, so writing the input is not timed.
  if (!fs::exists(csv)) WriteCsv(csv, rows);
  for (auto _ : state) {
    // Removing the last output and creating the two factories stay out of the time; creating the
    // GeoPackage, its class and every row is in it.
    state.PauseTiming();
    std::string name = "cursor.gpkg";
    fs::remove(g_dir + "/" + name);
    CComPtr<IWorkspaceFactory> factory;
    CComPtr<ISpatialReferenceFactory> srf;
    if (FAILED(factory.CoCreateInstance(CLSID_AccessWorkspaceFactory)) ||
        FAILED(srf.CoCreateInstance(CLSID_SpatialReferenceEnvironment))) {
      state.SkipWithError("the servers are not registered");
      return;
    }
    state.ResumeTiming();
    CComPtr<IWorkspaceName> wn;
    CComPtr<IUnknown> opened;
    factory->Create(CComBSTR(std::wstring(g_dir.begin(), g_dir.end()).c_str()), CComBSTR(L"cursor.gpkg"), nullptr,
                    nullptr, &wn);
    CComQIPtr<IName>(wn)->Open(&opened);
    // If nothing was opened this is null, which the check before CreateFeatureClass catches.
    CComQIPtr<IFeatureWorkspace> fws(opened);
    CComPtr<IGeographicCoordinateSystem> gcs;
    srf->CreateGeographicCoordinateSystem(4326, &gcs);
    CComPtr<IFieldsEdit> fields;
    fields.CoCreateInstance(CLSID_Fields);
    // Appends one field to the collection; only SHAPE passes a geometry definition.
    auto add = [&](const wchar_t* n, veskFieldType t, IGeometryDef* def) {
      CComPtr<IFieldEdit> f;
      f.CoCreateInstance(CLSID_Field);
      f->put_Name(CComBSTR(n));
      f->put_Type(t);
      if (def) f->putref_GeometryDef(def);
      fields->AddField(f);
    };
    CComPtr<IGeometryDefEdit> def;
    def.CoCreateInstance(CLSID_GeometryDef);
    def->put_GeometryType(veskGeometryPoint);
    def->putref_SpatialReference(CComQIPtr<ISpatialReference>(gcs));
    add(L"OBJECTID", veskFieldTypeOID, nullptr);
    add(L"SHAPE", veskFieldTypeGeometry, def);
    add(L"NAME", veskFieldTypeString, nullptr);
    add(L"VALUE", veskFieldTypeDouble, nullptr);
    add(L"CODE", veskFieldTypeInteger, nullptr);
    CComPtr<IFeatureClass> fc;
    if (!fws || FAILED(fws->CreateFeatureClass(CComBSTR(L"points"), fields, nullptr, nullptr, veskFTSimple,
                                               CComBSTR(L"SHAPE"), CComBSTR(L""), &fc))) {
      state.SkipWithError("the feature class cannot be created");
      return;
    }
    CComPtr<IFeatureCursor> cursor;
    fc->Insert(VARIANT_TRUE, &cursor);
    // One buffer and one point serve all rows. Each row sets all three attributes and the shape
    // again, so nothing of the row before remains.
    CComPtr<IFeatureBuffer> buffer;
    fc->CreateFeatureBuffer(&buffer);
    CComPtr<IPoint> point;
    point.CoCreateInstance(CLSID_Point);
    point->putref_SpatialReference(CComQIPtr<ISpatialReference>(gcs));
    LONG iName = -1, iValue = -1, iCode = -1;
    cursor->FindField(CComBSTR(L"NAME"), &iName);
    cursor->FindField(CComBSTR(L"VALUE"), &iValue);
    cursor->FindField(CComBSTR(L"CODE"), &iCode);
    // The same work as ogr2ogr's: the rows are read from the file.
    std::ifstream in(csv);
    std::string line;
    // Drops the header line.
    std::getline(in, line);
    wchar_t text[32];
    while (std::getline(in, line)) {
      // The line is parsed in place: each strtod leaves p on the comma that ended its number, and
      // p + 1 starts the next field. The comma after the name becomes a terminator, so label is a
      // string of its own.
      char* p = line.data();
      const double x = std::strtod(p, &p);
      const double y = std::strtod(p + 1, &p);
      char* label = p + 1;
      char* comma = std::strchr(label, ',');
      if (!comma) break;
      *comma = '\0';
      const double value = std::strtod(comma + 1, &p);
      const long code = std::strtol(p + 1, nullptr, 10);
      point->PutCoords(x, y);
      // In a wide format, %s takes a narrow string here and widens it.
      std::swprintf(text, 32, L"%s", label);
      buffer->put_Value(iName, CComVariant(text));
      buffer->put_Value(iValue, CComVariant(value));
      buffer->put_Value(iCode, CComVariant(int(code)));
      buffer->putref_Shape(point);
      if (FAILED(cursor->InsertFeature(buffer, nullptr))) {
        state.SkipWithError("an insert failed");
        return;
      }
    }
    // Inside the timed loop, so the cost of writing what the cursor still holds counts too.
    if (FAILED(cursor->Flush())) state.SkipWithError("the flush failed");
  }
  state.counters["rows"] = double(rows);
}

// One pass, as each one loads the whole table; wall time includes waiting for the disk.
BENCHMARK(BM_InsertFeatureCursorToGpkg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  oxbench::Session session("oxbench_gdb", {"veskSystem", "veskGeometry", "veskGeoDatabase"});
  // Must come before RunSpecifiedBenchmarks, since the benchmark builds its paths from g_dir.
  g_dir = session.dir();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
