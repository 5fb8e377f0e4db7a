// oxmeasure: distances, azimuths and destination points along a geodesic,
// great circle or rhumb line, through the geometry library's MeasurementTool.
//
//   oxmeasure [--line geodesic|greatcircle|rhumb] [--points N] LAT1 LON1 LAT2 LON2
//   oxmeasure [--line ...] [--points N] --direct LAT LON DISTANCE AZIMUTH
//   oxmeasure [--line ...] [--direct] < PROBLEMS
//
// Decimal degrees and metres in; one named value per line out. Without
// coordinates, problems are read from standard input, one a line, and each
// gives one line of values ("distance azimuth reverse_azimuth", or
// "latitude longitude" with --direct); a bad line gives an empty line and its
// message on stderr. Exit status: 0 done, 1 the server failed (its error
// description on stderr), 2 bad input (after every line was read).
#include <atlbase.h>

#include <Halvorn.h>
#include <zembra/geometry.h>

#include "host_support.h"
#include "problem_lines.h"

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
    "       oxmeasure [--line geodesic|greatcircle|rhumb] [--points N] --direct LAT LON DISTANCE AZIMUTH\n"
    "       oxmeasure [--line geodesic|greatcircle|rhumb] [--direct] < PROBLEMS   (one problem a line)\n";

const char c_szOptions[] =
    "LAT and LON are decimal degrees on WGS 84 (north and east positive), latitude first.\n"
    "  --line geodesic      the shortest line on the WGS 84 ellipsoid (the default)\n"
    "  --line greatcircle   a great circle of a sphere of the ellipsoid's equatorial radius\n"
    "  --line rhumb         the line of constant azimuth\n"
    "  --direct             solve LAT LON DISTANCE AZIMUTH: the point reached after DISTANCE metres\n"
    "                       setting out on AZIMUTH; prints latitude and longitude (degrees)\n"
    "  --points N           also print the line as GeoJSON of N points (2 to 1000000), longitude first\n"
    "  -h, --help           this text\n"
    "Without --direct it prints distance (metres), azimuth at the start and reverse_azimuth, the\n"
    "azimuth at the end plus 180 (degrees clockwise from north). Without coordinates it reads one\n"
    "problem a line from standard input and writes one result a line (\"distance azimuth\n"
    "reverse_azimuth\", or \"latitude longitude\" with --direct); a line it cannot read gives an empty\n"
    "line and its reason on standard error.\n"
    "Exit status: 0 done, 1 the server failed, 2 bad arguments or a line that could not be read.\n";

struct Options {
  tovelSGType eLine = tovelSGTGeodesic;
  bool bDirect = false;
  long nPoints = 0;     // 0: no line geometry
  bool bBatch = false;  // no coordinates given: problems come from standard input
  double values[4] = {0, 0, 0, 0};
};

using oxhost::BadInput;
using oxhost::Check;
using oxmeasure::BadProblem;
using oxmeasure::ParseProblem;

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
  Check(hr, std::string("creating ") + szClass);
}

Options ParseArguments(int argc, char** argv) {
  Options options;
  std::vector<const char*> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(c_szUsage, stdout);
      std::exit(oxhost::Help(c_szOptions));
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
  if (positional.empty()) {
    if (options.nPoints > 0) BadInput("--points needs the problem as arguments, not on standard input");
    options.bBatch = true;
    return options;
  }
  try {
    ParseProblem(positional, options.bDirect, options.values);
  } catch (const BadProblem& bad) {
    BadInput(bad.reason);
  }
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

// One tool and two points for every problem of the run.
struct Measurer {
  CComPtr<IMeasurementTool> ccpiTool;
  CComPtr<IPoint> ccpiFrom, ccpiTo;
  tovelSGType eLine = tovelSGTGeodesic;

  explicit Measurer(tovelSGType line) : eLine(line) {
    Create(CLSID_MeasurementTool, "MeasurementTool", "OXGeometry", ccpiTool);
    const HRESULT hrKind = ccpiTool->put_SpecialGeolineType(line);
    Check(hrKind, "put_SpecialGeolineType");
    // S_FALSE: the tool took the value for no kind of line and dropped its line.
    if (hrKind == S_FALSE)
      std::exit(oxhost::Fail(oxhost::kExitFailed, "the MeasurementTool did not take the line kind " +
                                                      std::to_string(int(line)) +
                                                      " (put_SpecialGeolineType answered S_FALSE)"));
    CComPtr<ISpatialReference> ccpiSpatialReference;
    Check(ccpiTool->get_SpecialSpatialReference(&ccpiSpatialReference), "get_SpecialSpatialReference");
    ccpiFrom = MakePoint(0, 0, ccpiSpatialReference);
    ccpiTo = MakePoint(0, 0, ccpiSpatialReference);
  }

  // Latitude and longitude of the destination.
  void Direct(const double* v, double* out) {
    // Through the properties, so a distance of 0 gives the start point itself.
    Check(ccpiFrom->PutCoords(v[1], v[0]), "setting a point");
    Check(ccpiTool->put_FromPoint(ccpiFrom), "put_FromPoint");
    Check(ccpiTool->put_Distance(v[2]), "put_Distance");
    Check(ccpiTool->put_Angle(v[3]), "put_Angle");
    CComPtr<IPoint> ccpiDestination;
    const HRESULT hrTo = ccpiTool->get_ToPoint(&ccpiDestination);
    // The one input the server refuses here: a rhumb line that would reach a pole.
    if (hrTo == E_INVALIDARG && eLine == tovelSGTRhumbLine)
      throw BadProblem{"a rhumb line from latitude " + std::to_string(v[0]) + " at azimuth " + std::to_string(v[3]) +
                       " reaches a pole before " + std::to_string(v[2]) + " m; it cannot go on past it"};
    Check(hrTo, "get_ToPoint");
    double lon = 0, lat = 0;
    Check(ccpiDestination->QueryCoords(&lon, &lat), "reading the destination");
    out[0] = Finite(lat, "latitude");
    out[1] = Finite(lon, "longitude");
  }

  // Distance, azimuth and reverse azimuth.
  void Inverse(const double* v, double* out) {
    Check(ccpiFrom->PutCoords(v[1], v[0]), "setting a point");
    Check(ccpiTo->PutCoords(v[3], v[2]), "setting a point");
    Check(ccpiTool->ConstructByPoints(ccpiFrom, ccpiTo), "ConstructByPoints");
    Check(ccpiTool->get_Distance(&out[0]), "get_Distance");
    Check(ccpiTool->get_Angle(&out[1]), "get_Angle");
    Check(ccpiTool->get_ReverseAngle(&out[2]), "get_ReverseAngle");
    Finite(out[0], "distance");
    Finite(out[1], "azimuth");
    Finite(out[2], "reverse_azimuth");
  }
};

int RunOne(const Options& options) {
  Measurer measurer(options.eLine);
  double out[3];
  try {
    if (options.bDirect) {
      measurer.Direct(options.values, out);
      PrintValue("latitude", out[0]);
      PrintValue("longitude", out[1]);
    } else {
      measurer.Inverse(options.values, out);
      PrintValue("distance", out[0]);
      PrintValue("azimuth", out[1]);
      PrintValue("reverse_azimuth", out[2]);
    }
  } catch (const BadProblem& bad) {
    BadInput(bad.reason);
  }
  if (options.nPoints > 0) PrintGeoJson(measurer.ccpiTool, options.nPoints);
  return 0;
}

// Problems from standard input, one a line; a bad line is told and skipped.
int RunLines(const Options& options) {
  Measurer measurer(options.eLine);
  int status = 0;
  long lineNumber = 0;
  std::string line;
  bool bTooLong = false;
  while (oxmeasure::ReadLine(stdin, &line, &bTooLong)) {
    ++lineNumber;
    // A file saved by an editor that marks UTF-8 starts with the mark.
    if (lineNumber == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    double values[4], out[3];
    try {
      oxmeasure::ParseProblemLine(line, bTooLong, options.bDirect, values);
      if (options.bDirect) {
        measurer.Direct(values, out);
        std::printf("%.9f %.9f\n", out[0], out[1]);
      } else {
        measurer.Inverse(values, out);
        std::printf("%.9f %.9f %.9f\n", out[0], out[1], out[2]);
      }
    } catch (const BadProblem& bad) {
      std::fprintf(stderr, "oxmeasure: line %ld: %s\n", lineNumber, bad.reason.c_str());
      std::fputs("\n", stdout);
      status = 2;
    }
  }
  if (std::ferror(stdin)) {
    std::fprintf(stderr, "oxmeasure: cannot read standard input: %s\n", std::strerror(errno));
    return 1;
  }
  return status;
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxmeasure", "", oxhost::Layout::kDescriptionBelow);
  const Options options = ParseArguments(argc, argv);
  if (FAILED(CoInitialize(nullptr))) {
    std::fprintf(stderr, "oxmeasure: the COM runtime could not start\n");
    return 1;
  }
  int status = options.bBatch ? RunLines(options) : RunOne(options);
  if (!oxhost::OutputWritten()) status = 1;
  CoUninitialize();
  return status;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
