// oxelement: writes a geodesic graphic element to a file (its class
// identifier, then its stream), as a host saves one; `oxmap --element FILE`
// draws it.
//
//   oxelement polygon  [--srs CODE] [--rgb R G B] -o FILE LAT LON LAT LON LAT LON...
//   oxelement polyline [--srs CODE] [--rgb R G B] -o FILE LAT LON LAT LON...
//   oxelement ellipse  [--srs CODE] [--rgb R G B] -o FILE LAT LON AXIS_X AXIS_Y ROTATION
//
// Coordinates are WGS 84 degrees, latitude first (as oxmeasure takes them),
// semi-axes metres, the rotation degrees clockwise (semi-axis Y lies along
// azimuth ROTATION, semi-axis X along ROTATION + 90). --srs is the system the element shows in (default:
// WGS 84). Exit status: 0 written, 1 a server failed or the file could not be
// written, 2 bad arguments.
#include <atlbase.h>

#include <Halvorn.h>
#include <oxrt/atomic_file.h>
#include <zembra/carto.h>
#include <zembra/geometry.h>

#include "host_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Turns command-line numbers into one saved graphic element. Run checks every argument before it
// starts COM, so bad input creates no object. It then builds a WGS 84 geometry, wraps it in a
// geodesic object, hands that to an element of the matching kind and optionally colours it. The
// element is saved into a memory stream first, and the file is written only from those finished
// bytes. Code after each BadInput, ServerFailed or Check counts on a failure not returning.
CComModule _Module;

namespace {

const char kUsage[] =
    "usage: oxelement polygon|polyline [--srs CODE] [--rgb R G B] -o FILE LAT LON LAT LON...\n"
    "       oxelement ellipse [--srs CODE] [--rgb R G B] -o FILE LAT LON AXIS_X AXIS_Y ROTATION\n"
    "  LAT LON   WGS 84 degrees, latitude first: north of the equator and east of\n"
    "            Greenwich positive\n"
    "  AXIS_X    semi-axis along azimuth ROTATION + 90 (east-west when the rotation\n"
    "            is 0), metres\n"
    "  AXIS_Y    semi-axis along azimuth ROTATION (north-south when the rotation is\n"
    "            0), metres\n"
    "  ROTATION  degrees clockwise; an azimuth runs clockwise from north\n";

using oxhost::BadInput;
using oxhost::Check;
using oxhost::ServerFailed;

// The default of 4326 and the 0 to 255 range are repeated here as plain text, so a change to
// either in Run must be made here too.
const char kOptions[] =
    "  -o FILE        the element file to write: replaced whole, or left as it was when the run fails\n"
    "  --srs CODE     the spatial reference code the element shows in (4326, WGS 84, by default)\n"
    "  --rgb R G B    its colour, each part 0 to 255: a polyline's line, a polygon's or ellipse's fill\n"
    "  -h, --help     this text\n"
    "Exit status: 0 written, 1 a server failed or the file could not be written, 2 bad arguments.\n";

template <class Q>
CComPtr<Q> Create(REFCLSID clsid, const char* what) {
  CComPtr<Q> p;
  Check(p.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), std::string("creating ") + what);
  return p;
}

// Run checks only that a code is a whole number in range; whether the platform knows it shows
// here, when the factory refuses it.
CComPtr<ISpatialReference> System(LONG code) {
  auto factory = Create<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment, "the spatial reference factory");
  CComPtr<ISpatialReference> sr;
  Check(factory->CreateSpatialReference(code, &sr), "creating the spatial reference " + std::to_string(code));
  return sr;
}

// The user's vertices (latitude, longitude) as a platform polygon or polyline in WGS 84.
CComPtr<IGeometry> Shape(REFCLSID clsid, const std::vector<double>& latlon) {
  // Needs an even count of values, and at least one pair for a polygon, since front() on an empty
  // vector is undefined. Run has checked both by the time it calls this.
  auto shape = Create<IGeometry>(clsid, "a shape");
  std::vector<WKSPoint> points;
  // The pairs swap here, because a WKSPoint takes X first: 48 11 on the command line becomes {11,
  // 48}.
  for (size_t i = 0; i + 1 < latlon.size(); i += 2) points.push_back({latlon[i + 1], latlon[i]});
  // A polygon ring ends where it starts, so three vertices given become four points.
  if (clsid == CLSID_Polygon) points.push_back(points.front());
  CComQIPtr<IPointCollection> pc(shape);
  if (!pc) ServerFailed("building the shape", E_NOINTERFACE);
  Check(pc->AddWKSPoints(LONG(points.size()), points.data()), "building the shape");
  // Fixed at 4326 whatever --srs says, as the input is always degrees.
  Check(shape->putref_SpatialReference(System(4326)), "building the shape");
  return shape;
}

}  // namespace

static int Run(int argc, char** argv) {
  oxhost::Init("oxelement", kUsage);
  if (argc < 2) BadInput("no element kind");
  const std::string kind = argv[1];
  if (kind == "--help" || kind == "-h") return oxhost::Help(kOptions);
  if (kind != "polygon" && kind != "polyline" && kind != "ellipse") BadInput("not an element kind: " + kind);
  std::string out;
  LONG srs = 4326;
  // -1 means no --rgb was given. Parsed components are never negative, so testing the first one
  // later is enough.
  int rgb[3] = {-1, -1, -1};
  std::vector<double> values;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto need = [&](int n) {
      // The last value wanted sits at i + n, which must be below argc. With argc 5 and --rgb at 2,
      // only two values follow, and 2 + 3 >= 5 refuses it.
      if (i + n >= argc) BadInput(a + " needs " + std::to_string(n) + " value(s)");
    };
    if (a == "-o") {
      need(1);
      out = argv[++i];
    } else if (a == "--srs") {
      need(1);
      const double code = oxhost::FiniteNumber(argv[++i], "--srs");
      // The range is tested before the cast to LONG, since converting a double that does not fit
      // is undefined. A fraction such as 4326.5 is refused rather than cut.
      if (!(code >= 1 && code <= 2147483647.0) || code != std::floor(code)) BadInput("not a spatial reference code");
      srs = LONG(code);
    } else if (a == "--rgb") {
      need(3);
      for (int& c : rgb) {
        const double v = oxhost::FiniteNumber(argv[++i], "--rgb");
        if (!(v >= 0 && v <= 255)) BadInput("colour components run from 0 to 255");
        // The cast drops a fraction: 127.9 becomes 127.
        c = int(v);
      }
    } else {
      // Whatever is not a known option is parsed as a number, so a negative coordinate such as
      // -33.9 needs no special form.
      values.push_back(oxhost::FiniteNumber(argv[i], "a coordinate"));
    }
  }
  if (out.empty()) BadInput("no output file (-o FILE)");
  if (kind == "ellipse" && values.size() != 5) BadInput("an ellipse needs LAT LON AXIS_X AXIS_Y ROTATION");
  // Counts values, not pairs: 6 are three vertices, 4 are two.
  if (kind != "ellipse" && (values.size() % 2 != 0 || values.size() < (kind == "polygon" ? 6u : 4u)))
    BadInput("a " + kind + " needs " + (kind == "polygon" ? "three" : "two") + " or more LAT LON pairs");
  // Despite its name this is a count of values. For an ellipse only the first two are a position;
  // the axes and rotation after them may well exceed 90 or 180.
  const size_t pairs = kind == "ellipse" ? 2 : values.size();
  for (size_t i = 0; i + 1 < pairs; i += 2) {
    const char* what = kind == "ellipse" ? "the origin" : "a vertex";
    // The limits themselves pass: 90 and -90 are accepted.
    if (std::fabs(values[i]) > 90)
      BadInput(std::string("the latitude of ") + what + " lies outside -90 to 90 (latitude comes first)");
    if (std::fabs(values[i + 1]) > 180) BadInput(std::string("the longitude of ") + what + " lies outside -180 to 180");
  }

  if (FAILED(CoInitialize(nullptr))) return 1;
  {
    // The smart pointers live in this inner block so that they release their objects before
    // CoUninitialize runs below it.
    CComPtr<IElement> element;
    CComPtr<IGeometry> geodesic;
    if (kind == "ellipse") {
      element = Create<IElement>(CLSID_GeoEllipseElement, "a GeoEllipseElement");
      auto ellipse = Create<IGeoEllipse>(CLSID_GeoEllipse, "a GeoEllipse");
      auto origin = Create<IPoint>(CLSID_Point, "a point");
      // X is the longitude, hence the second value first.
      Check(origin->PutCoords(values[1], values[0]), "placing the origin");
      Check(origin->putref_SpatialReference(System(4326)), "placing the origin");
      Check(ellipse->put_Origin(origin), "placing the origin");
      Check(ellipse->put_AxisX(values[2]), "setting the semi-axis X");
      Check(ellipse->put_AxisY(values[3]), "setting the semi-axis Y");
      Check(ellipse->put_Rotation(values[4]), "setting the rotation");
      Check(ellipse->put_GeoEllipsePointCount(180), "setting the point count");
      // The query takes a reference of its own, which keeps the ellipse alive after the local
      // pointer goes out of scope.
      geodesic = CComQIPtr<IGeometry>(ellipse);
    } else if (kind == "polygon") {
      element = Create<IElement>(CLSID_GeoPolygonElement, "a GeoPolygonElement");
      auto polygon = Create<IGeoPolygon>(CLSID_GeoPolygon, "a GeoPolygon");
      Check(polygon->put_Polygon(CComQIPtr<IPolygon>(Shape(CLSID_Polygon, values))), "setting the polygon");
      geodesic = CComQIPtr<IGeometry>(polygon);
    } else {
      element = Create<IElement>(CLSID_GeoPolylineElement, "a GeoPolylineElement");
      auto polyline = Create<IGeoPolyline>(CLSID_GeoPolyline, "a GeoPolyline");
      Check(polyline->put_Polyline(CComQIPtr<IPolyline>(Shape(CLSID_Polyline, values))), "setting the polyline");
      geodesic = CComQIPtr<IGeometry>(polyline);
    }
    // This is the system the element shows in; the geometry inside keeps its own WGS 84.
    Check(CComQIPtr<IGraphicElement>(element)->putref_SpatialReference(System(srs)), "setting the element's system");
    Check(element->put_Geometry(geodesic), "giving the element its shape");
    if (rgb[0] >= 0) {
      auto color = Create<IColor>(CLSID_RgbColor, "a colour");
      // Red goes in the low byte: 255 128 0 gives 255 + 128 * 256 = 33023.
      Check(color->put_RGB(LONG(rgb[0] | (rgb[1] << 8) | (rgb[2] << 16))), "setting the colour");
      // A polyline takes a line symbol and the two area kinds a fill symbol, each set through a
      // different element interface. Without --rgb the element keeps the symbol it was created
      // with.
      if (kind == "polyline") {
        auto symbol = Create<ILineSymbol>(CLSID_SimpleLineSymbol, "a line symbol");
        Check(symbol->put_Color(color), "setting the colour");
        Check(symbol->put_Width(2), "setting the width");
        Check(CComQIPtr<ILineElement>(element)->put_Symbol(symbol), "setting the symbol");
      } else {
        auto symbol = Create<IFillSymbol>(CLSID_SimpleFillSymbol, "a fill symbol");
        Check(symbol->put_Color(color), "setting the colour");
        Check(CComQIPtr<IFillShapeElement>(element)->put_Symbol(symbol), "setting the symbol");
      }
    }
    CComPtr<IStream> stream;
    // With a null handle the stream allocates its own memory, and TRUE frees that memory on the
    // last release.
    Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream), "making a stream");
    Check(OleSaveToStream(CComQIPtr<IPersistStream>(element), stream), "saving the element");
    STATSTG st{};
    Check(stream->Stat(&st, STATFLAG_NONAME), "saving the element");
    // The buffer is sized from what the save really wrote, so nothing has to guess an element's
    // size beforehand.
    std::vector<char> bytes(size_t(st.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    // Saving leaves the position at the end of the data; without this rewind the read would return
    // no bytes.
    Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "saving the element");
    ULONG read = 0;
    Check(stream->Read(bytes.data(), ULONG(bytes.size()), &read), "saving the element");
    // Whole or not at all: a failed write leaves whatever the path held.
    std::string error;
    if (!oxrt::WriteFileWhole(out, bytes.data(), bytes.size(), &error)) std::exit(oxhost::Fail(1, error));
  }
  CoUninitialize();
  return 0;
}

int main(int argc, char** argv) { return oxhost::Guarded(Run, argc, argv); }
