// oxmeasure: distances, azimuths and destination points along a geodesic,
// great circle or rhumb line, through the geometry library's MeasurementTool.
//
//   oxmeasure [--line geodesic|greatcircle|rhumb] [--points N] LAT1 LON1 LAT2 LON2
//   oxmeasure [--line ...] [--points N] --direct LAT LON DISTANCE AZIMUTH
//
// Decimal degrees and metres in; one named value per line out. Exit status:
// 0 done, 1 the server failed (its error description on stderr), 2 bad input.
#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

CComModule _Module;

namespace {

const char c_szUsage[] =
    "usage: oxmeasure [--line geodesic|greatcircle|rhumb] [--points N] LAT1 LON1 LAT2 LON2\n"
    "       oxmeasure [--line geodesic|greatcircle|rhumb] [--points N] --direct LAT LON DISTANCE AZIMUTH\n";

constexpr double kMaxDistance = 1e9;  // metres

struct Options {
  tovelSGType eLine = tovelSGTGeodesic;
  bool bDirect = false;
  long nPoints = 0;  // 0: no line geometry
  double values[4] = {0, 0, 0, 0};
};

[[noreturn]] void BadInput(const std::string& reason) {
  std::fprintf(stderr, "oxmeasure: %s\n", reason.c_str());
  std::exit(2);
}

std::string Narrow(const wchar_t* text) {
  if (text == nullptr) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// A failure inside the server: its own description, else the code.
[[noreturn]] void ServerFailed(const char* what, HRESULT hr) {
  std::string description;
  CComPtr<IErrorInfo> ccpiError;
  if (GetErrorInfo(0, &ccpiError) == S_OK && ccpiError) {
    CComBSTR bsDescription;
    if (SUCCEEDED(ccpiError->GetDescription(&bsDescription))) description = Narrow(bsDescription.m_str);
  }
  while (!description.empty() && description.back() == '\n') description.pop_back();
  if (description.empty())
    std::fprintf(stderr, "oxmeasure: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  else
    std::fprintf(stderr, "oxmeasure: %s failed (0x%08X):\n%s\n", what, static_cast<unsigned>(hr), description.c_str());
  std::exit(1);
}

void Check(HRESULT hr, const char* what) {
  if (FAILED(hr)) ServerFailed(what, hr);
}

// The folder of this program, where the build puts the servers as well.
std::string ProgramFolder() {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Creating a class: one that is not registered is named, with the way to
// register it.
template <class Q>
void Create(REFCLSID clsid, const char* szClass, const char* szLibrary, CComPtr<Q>& ccpiOut) {
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(Q), reinterpret_cast<void**>(&ccpiOut));
  if (hr == REGDB_E_CLASSNOTREG) {
    std::fprintf(stderr,
                 "oxmeasure: creating %s failed (0x%08X): the class %s is not registered in %s.\n"
                 "Register its library with\n  %s/oxreg %s/%s.so\n"
                 "or run `make demo` in the source folder, which registers every server of the build.\n",
                 szClass, static_cast<unsigned>(hr), szClass, OxRegistryPath(), ProgramFolder().c_str(),
                 ProgramFolder().c_str(), szLibrary);
    std::exit(1);
  }
  Check(hr, (std::string("creating ") + szClass).c_str());
}

double ParseNumber(const char* text, const char* name) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    BadInput(std::string(name) + " is not a finite decimal number: \"" + text + "\"");
  return value;
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(c_szUsage, stdout);
      std::exit(0);
    } else if (arg == "--direct") {
      options.bDirect = true;
    } else if (arg == "--line") {
      if (++i >= argc) BadInput("--line needs a kind: geodesic, greatcircle or rhumb");
      const std::string kind = argv[i];
      if (kind == "geodesic")
        options.eLine = tovelSGTGeodesic;
      else if (kind == "greatcircle")
        options.eLine = tovelSGTGreatCircle;
      else if (kind == "rhumb")
        options.eLine = tovelSGTRhumbLine;
      else
        BadInput("unknown line kind \"" + kind + "\" (geodesic, greatcircle or rhumb)");
    } else if (arg == "--points") {
      if (++i >= argc) BadInput("--points needs a count of at least 2");
      errno = 0;
      char* end = nullptr;
      const long n = std::strtol(argv[i], &end, 10);
      if (end == argv[i] || *end != '\0' || errno == ERANGE || n < 2 || n > 1000000)
        BadInput(std::string("--points needs a count from 2 to 1000000, not \"") + argv[i] + "\"");
      options.nPoints = n;
    } else if (arg.size() > 1 && arg[0] == '-' &&
               !(std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.')) {
      BadInput("unknown option \"" + arg + "\"");
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 4)
    BadInput(options.bDirect ? "--direct needs LAT LON DISTANCE AZIMUTH (see --help)"
                             : "needs LAT1 LON1 LAT2 LON2 (see --help)");
  const char* names[2][4] = {{"LAT1", "LON1", "LAT2", "LON2"}, {"LAT", "LON", "DISTANCE", "AZIMUTH"}};
  for (int k = 0; k < 4; ++k) options.values[k] = ParseNumber(positional[size_t(k)], names[options.bDirect][k]);
  auto checkLatitude = [](double lat, const char* name) {
    if (lat < -90.0 || lat > 90.0) BadInput(std::string(name) + " is beyond +-90 degrees");
  };
  checkLatitude(options.values[0], names[options.bDirect][0]);
  if (options.bDirect) {
    if (options.values[2] < 0) BadInput("DISTANCE must not be negative");
    if (options.values[2] > kMaxDistance) BadInput("DISTANCE is beyond 1e9 metres (25 times around the Earth)");
  } else {
    checkLatitude(options.values[2], "LAT2");
  }
  // Longitudes fold into [-180, 180]: the line is the same, and a longitude of
  // 1e308 would otherwise reach the output as it stands.
  options.values[1] = std::remainder(options.values[1], 360.0);
  if (!options.bDirect) options.values[3] = std::remainder(options.values[3], 360.0);
  return options;
}

CComPtr<IPoint> MakePoint(double lat, double lon, ISpatialReference* piSpatialReference) {
  CComPtr<IPoint> ccpiPoint;
  Create(CLSID_Point, "Point", "veskGeometry", ccpiPoint);
  Check(ccpiPoint->PutCoords(lon, lat), "setting a point");
  Check(ccpiPoint->putref_SpatialReference(piSpatialReference), "setting a point's spatial reference");
  return ccpiPoint;
}

// A coordinate or measure that is not finite is a fault, never a result.
double Finite(double value, const char* what) {
  if (!std::isfinite(value)) {
    std::fprintf(stderr, "oxmeasure: the server returned a value that is not finite for %s\n", what);
    std::exit(1);
  }
  return value;
}

void PrintValue(const char* name, double value) { std::printf("%s %.9f\n", name, Finite(value, name)); }

// The line as GeoJSON: one LineString, or a MultiLineString when the line
// is split at the 180th meridian.
void PrintGeoJson(IMeasurementTool* piTool, long nPoints) {
  CComPtr<IPolyline> ccpiPolyline;
  Check(piTool->get_Polyline(static_cast<LONG>(nPoints), &ccpiPolyline), "get_Polyline");
  CComPtr<IGeometryCollection> ccpiParts;
  Check(ccpiPolyline->QueryInterface(IID_IGeometryCollection, reinterpret_cast<void**>(&ccpiParts)),
        "reading the line's parts");
  LONG nParts = 0;
  Check(ccpiParts->get_GeometryCount(&nParts), "reading the line's parts");
  std::vector<CComPtr<IPointCollection>> parts;
  for (LONG p = 0; p < nParts; ++p) {
    CComPtr<IGeometry> ccpiPart;
    Check(ccpiParts->get_Geometry(p, &ccpiPart), "reading a part");
    CComPtr<IPointCollection> ccpiPoints;
    Check(ccpiPart->QueryInterface(IID_IPointCollection, reinterpret_cast<void**>(&ccpiPoints)), "reading a part");
    parts.push_back(ccpiPoints);
  }
  // The text is written as it is made, a few thousand vertices at a time,
  // so a long line never stands whole in memory a second time.
  std::fputs(nParts == 1 ? "geojson {\"type\":\"LineString\",\"coordinates\":"
                         : "geojson {\"type\":\"MultiLineString\",\"coordinates\":[",
             stdout);
  std::vector<WKSPoint> chunk(4096);
  for (size_t p = 0; p < parts.size(); ++p) {
    LONG n = 0;
    Check(parts[p]->get_PointCount(&n), "reading a part");
    std::fputs(p ? ",[" : "[", stdout);
    for (LONG first = 0; first < n; first += static_cast<LONG>(chunk.size())) {
      const LONG count = std::min<LONG>(static_cast<LONG>(chunk.size()), n - first);
      Check(parts[p]->QueryWKSPoints(first, count, chunk.data()), "reading the vertices");
      for (LONG i = 0; i < count; ++i)
        std::printf("%s[%.9f,%.9f]", first + i ? "," : "", Finite(chunk[static_cast<size_t>(i)].X, "a vertex"),
                    Finite(chunk[static_cast<size_t>(i)].Y, "a vertex"));
    }
    std::fputs("]", stdout);
  }
  std::fputs(nParts == 1 ? "}\n" : "]}\n", stdout);
}

int Run(const Options& options) {
  CComPtr<IMeasurementTool> ccpiTool;
  Create(CLSID_MeasurementTool, "MeasurementTool", "OXGeometry", ccpiTool);
  Check(ccpiTool->put_SpecialGeolineType(options.eLine), "put_SpecialGeolineType");
  CComPtr<ISpatialReference> ccpiSpatialReference;
  Check(ccpiTool->get_SpecialSpatialReference(&ccpiSpatialReference), "get_SpecialSpatialReference");

  const double* v = options.values;
  if (options.bDirect) {
    // Through the properties, so a distance of 0 gives the start point itself.
    Check(ccpiTool->put_FromPoint(MakePoint(v[0], v[1], ccpiSpatialReference)), "put_FromPoint");
    Check(ccpiTool->put_Distance(v[2]), "put_Distance");
    Check(ccpiTool->put_Angle(v[3]), "put_Angle");
    CComPtr<IPoint> ccpiTo;
    const HRESULT hrTo = ccpiTool->get_ToPoint(&ccpiTo);
    // The one input the server refuses here: a rhumb line that would reach a pole.
    if (hrTo == E_INVALIDARG && options.eLine == tovelSGTRhumbLine)
      BadInput("a rhumb line from latitude " + std::to_string(v[0]) + " at azimuth " + std::to_string(v[3]) +
               " reaches a pole before " + std::to_string(v[2]) + " m; it cannot go on past it");
    Check(hrTo, "get_ToPoint");
    double lon = 0, lat = 0;
    Check(ccpiTo->QueryCoords(&lon, &lat), "reading the destination");
    PrintValue("latitude", lat);
    PrintValue("longitude", lon);
  } else {
    Check(ccpiTool->ConstructByPoints(MakePoint(v[0], v[1], ccpiSpatialReference),
                                      MakePoint(v[2], v[3], ccpiSpatialReference)),
          "ConstructByPoints");
    double distance = 0, azimuth = 0, reverse = 0;
    Check(ccpiTool->get_Distance(&distance), "get_Distance");
    Check(ccpiTool->get_Angle(&azimuth), "get_Angle");
    Check(ccpiTool->get_ReverseAngle(&reverse), "get_ReverseAngle");
    PrintValue("distance", distance);
    PrintValue("azimuth", azimuth);
    PrintValue("reverse_azimuth", reverse);
  }
  if (options.nPoints > 0) PrintGeoJson(ccpiTool, options.nPoints);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseArguments(argc, argv);
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "oxmeasure: the COM runtime could not start\n");
    return 1;
  }
  int status = Run(options);
  // A full disk or a closed pipe must not pass for success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "oxmeasure: cannot write the output: %s\n", std::strerror(errno));
    status = 1;
  }
  CoUninitialize();
  return status;
}
