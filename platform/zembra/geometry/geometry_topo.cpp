// Topology on GEOS (reentrant API): simplification, set operations, buffers,
// relations, distances, rings and areas, hit tests.
#include "CGeometry.h"

#include "CEnumerators.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Parts = std::vector<std::vector<WKSPoint>>;

// Frees a geometry through the reentrant call, on the same handle source the rest of the code
// uses. GEOS constructors for polygons and collections take ownership of the raw pointers passed
// to them, so those components must not stay in a GPtr as well.
struct GeosDeleter {
  void operator()(GEOSGeometry* g) const {
    if (g) GEOSGeom_destroy_r(vg::Geos(), g);
  }
};
using GPtr = std::unique_ptr<GEOSGeometry, GeosDeleter>;

// Exact comparison with no tolerance. Two points that differ in the last bit are distinct, so a
// ring whose ends differ that little counts as open and gets another closing point from Closed.
bool Same(const WKSPoint& a, const WKSPoint& b) { return a.X == b.X && a.Y == b.Y; }

// Counter-clockwise positive.
double SignedArea(const std::vector<WKSPoint>& r) {
  double s = 0;
  const size_t n = r.size();
  if (n < 3) return 0;
  for (size_t i = 0; i + 1 < n; ++i) s += r[i].X * r[i + 1].Y - r[i + 1].X * r[i].Y;
  if (!Same(r.front(), r.back())) s += r.back().X * r.front().Y - r.front().X * r.back().Y;
  return s / 2;
}

// Casts a ray to the right of p and flips the answer at each edge it crosses. For p = (1,1) in a
// square from 0 to 4, the edge at x = 4 flips it and the edge at x = 0 does not, so p is inside.
bool InRing(const std::vector<WKSPoint>& r, const WKSPoint& p) {
  bool in = false;
  const size_t n = r.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const WKSPoint& a = r[i];
    const WKSPoint& b = r[j];
    // Comparing both ends with the same strict test counts a vertex at the height of p once for
    // the two edges that pass through it there. It also skips horizontal edges, so the division
    // never has a zero divisor.
    if ((a.Y > p.Y) != (b.Y > p.Y) && p.X < (b.X - a.X) * (p.Y - a.Y) / (b.Y - a.Y) + a.X) in = !in;
  }
  return in;
}

// A vertex of `inner` that does not lie on `outer`'s vertices, for containment tests.
bool RingInside(const std::vector<WKSPoint>& inner, const std::vector<WKSPoint>& outer) {
  for (const WKSPoint& p : inner) {
    bool onVertex = false;
    for (const WKSPoint& q : outer)
      if (Same(p, q)) {
        onVertex = true;
        break;
      }
    if (!onVertex) return InRing(outer, p);
  }
  return false;
}

// Takes its argument by value, so the caller's points stay unchanged. A closed triangle has four
// points, which is why the ring filters below ask for a size of at least 4.
std::vector<WKSPoint> Closed(std::vector<WKSPoint> r) {
  if (!r.empty() && !Same(r.front(), r.back())) r.push_back(r.front());
  return r;
}

// All points on one line: a ring without area.
bool Collinear(const std::vector<WKSPoint>& r) {
  for (size_t i = 2; i < r.size(); ++i) {
    double cross = (r[1].X - r[0].X) * (r[i].Y - r[0].Y) - (r[1].Y - r[0].Y) * (r[i].X - r[0].X);
    if (cross != 0) return false;
  }
  return true;
}

// Reverses a closed ring keeping its start vertex.
void ReverseKeepStart(std::vector<WKSPoint>& r) {
  if (r.size() > 2) std::reverse(r.begin() + 1, r.end() - 1);
}

// GEOS copies the buffer, reading it as packed x, y pairs without Z or M. This holds only while
// WKSPoint is exactly two doubles with X first. The returned sequence belongs to the caller, who
// passes it straight into a ring or line constructor that takes it over.
GEOSCoordSequence* Seq(const std::vector<WKSPoint>& pts) {
  return GEOSCoordSeq_copyFromBuffer_r(vg::Geos(), reinterpret_cast<const double*>(pts.data()),
                                       static_cast<unsigned>(pts.size()), 0, 0);
}

// Works on points, lines and rings, which have a coordinate sequence; for other types GEOS returns
// none and the result is empty. The sequence is still owned by the geometry and must not be
// destroyed here.
std::vector<WKSPoint> Coords(const GEOSGeometry* g) {
  std::vector<WKSPoint> out;
  const GEOSCoordSequence* s = GEOSGeom_getCoordSeq_r(vg::Geos(), g);
  unsigned n = 0;
  if (!s || !GEOSCoordSeq_getSize_r(vg::Geos(), s, &n)) return out;
  out.resize(n);
  for (unsigned i = 0; i < n; ++i) GEOSCoordSeq_getXY_r(vg::Geos(), s, i, &out[i].X, &out[i].Y);
  return out;
}

// Nesting of closed rings: exterior when inside an even number of others;
// an interior ring's owner is the smallest exterior ring around it.
void Nesting(const Parts& rings, std::vector<bool>* exterior, std::vector<int>* owner) {
  const size_t n = rings.size();
  exterior->assign(n, true);
  owner->assign(n, -1);
  std::vector<double> area(n);
  for (size_t i = 0; i < n; ++i) area[i] = std::fabs(SignedArea(rings[i]));
  for (size_t i = 0; i < n; ++i) {
    int depth = 0;
    for (size_t j = 0; j < n; ++j)
      if (i != j && area[j] >= area[i] && RingInside(rings[i], rings[j])) ++depth;
    (*exterior)[i] = depth % 2 == 0;
  }
  // Needs a second pass, since an owner must be an exterior ring and that is known only once the
  // depths of all rings have been counted.
  for (size_t i = 0; i < n; ++i) {
    if ((*exterior)[i]) continue;
    double best = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < n; ++j)
      if ((*exterior)[j] && area[j] < best && RingInside(rings[i], rings[j])) {
        best = area[j];
        (*owner)[i] = static_cast<int>(j);
      }
  }
}

// Builds a multipolygon from loose rings in any order and direction, with roles taken from nesting
// rather than winding. Rings with fewer than four points after closing are left out, since GEOS
// cannot make a linear ring from them.
GPtr PolygonFromRings(const Parts& input) {
  auto h = vg::Geos();
  Parts rings;
  for (const auto& r : input) {
    auto c = Closed(r);
    if (c.size() >= 4) rings.push_back(std::move(c));
  }
  std::vector<bool> exterior;
  std::vector<int> owner;
  Nesting(rings, &exterior, &owner);
  std::vector<GEOSGeometry*> polys;
  for (size_t i = 0; i < rings.size(); ++i) {
    if (!exterior[i]) continue;
    GEOSGeometry* shell = GEOSGeom_createLinearRing_r(h, Seq(rings[i]));
    std::vector<GEOSGeometry*> holes;
    for (size_t j = 0; j < rings.size(); ++j)
      if (owner[j] == static_cast<int>(i)) holes.push_back(GEOSGeom_createLinearRing_r(h, Seq(rings[j])));
    // The polygon takes over the shell and its holes, and the collection below takes over the
    // polygons. That leaves the final GPtr as the single owner, and nothing here is freed one by
    // one.
    polys.push_back(GEOSGeom_createPolygon_r(h, shell, holes.data(), static_cast<unsigned>(holes.size())));
  }
  GPtr g(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size())));
  // Anything but 1 leads to the repair, both 0 for an invalid shape and 2 for an error in GEOS. If
  // the repair fails too, the unrepaired multipolygon is returned. The repaired form may mix
  // dimensions, which Collect sorts out later.
  if (g && GEOSisValid_r(h, g.get()) != 1) {
    GPtr valid(GEOSMakeValid_r(h, g.get()));
    if (valid) return valid;
  }
  return g;
}

// Turns part lists into one GEOS geometry. A point uses just the first coordinate, a multipoint
// flattens its parts, and line parts with fewer than two points are skipped. Kinds without a case
// yield null, so callers convert with one of these four.
GPtr ToGeos(veskGeometryType kind, const Parts& parts) {
  auto h = vg::Geos();
  switch (kind) {
    case veskGeometryPoint:
      if (parts.empty() || parts[0].empty()) return GPtr(GEOSGeom_createEmptyPoint_r(h));
      return GPtr(GEOSGeom_createPointFromXY_r(h, parts[0][0].X, parts[0][0].Y));
    case veskGeometryMultipoint: {
      std::vector<GEOSGeometry*> pts;
      for (const auto& p : parts)
        for (const WKSPoint& w : p) pts.push_back(GEOSGeom_createPointFromXY_r(h, w.X, w.Y));
      return GPtr(GEOSGeom_createCollection_r(h, GEOS_MULTIPOINT, pts.data(), static_cast<unsigned>(pts.size())));
    }
    case veskGeometryPolyline: {
      std::vector<GEOSGeometry*> lines;
      for (const auto& p : parts)
        if (p.size() >= 2) lines.push_back(GEOSGeom_createLineString_r(h, Seq(p)));
      return GPtr(
          GEOSGeom_createCollection_r(h, GEOS_MULTILINESTRING, lines.data(), static_cast<unsigned>(lines.size())));
    }
    case veskGeometryPolygon: return PolygonFromRings(parts);
    default: return nullptr;
  }
}

// Reads a COM geometry and converts it. A null result always comes with a failure in *hr: the read
// error as it was, or E_FAIL when the conversion gave nothing. Callers can therefore test the
// pointer first. On success *kind holds the kind that ReadParts reported.
GPtr ToGeos(IUnknown* g, veskGeometryType* kind, HRESULT* hr) {
  Parts parts;
  *hr = CGeometry::ReadParts(g, kind, &parts, nullptr);
  if (FAILED(*hr)) return nullptr;
  GPtr out = ToGeos(*kind, parts);
  if (!out) *hr = E_FAIL;
  return out;
}

// Components of a GEOS result by dimension (0 points, 1 lines, 2 polygons).
void Collect(const GEOSGeometry* g, int dim, Parts* out) {
  auto h = vg::Geos();
  const int type = GEOSGeomTypeId_r(h, g);
  switch (type) {
    case GEOS_POINT:
      if (dim == 0 && !GEOSisEmpty_r(h, g)) out->push_back(Coords(g));
      return;
    case GEOS_LINESTRING:
    case GEOS_LINEARRING:
      if (dim == 1 && !GEOSisEmpty_r(h, g)) out->push_back(Coords(g));
      return;
    case GEOS_POLYGON: {
      if (dim != 2 || GEOSisEmpty_r(h, g)) return;
      auto shell = Coords(GEOSGetExteriorRing_r(h, g));
      // Shells leave here clockwise and holes counter-clockwise, with the shell ahead of its
      // holes. RingsInfo, get_Area and the ring queries read a ring's role from this direction, so
      // dropping the reversal would turn exteriors into interiors.
      if (SignedArea(shell) > 0) ReverseKeepStart(shell);
      out->push_back(std::move(shell));
      const int nh = GEOSGetNumInteriorRings_r(h, g);
      for (int i = 0; i < nh; ++i) {
        auto hole = Coords(GEOSGetInteriorRingN_r(h, g, i));
        if (SignedArea(hole) < 0) ReverseKeepStart(hole);
        out->push_back(std::move(hole));
      }
      return;
    }
    default: {
      const int n = GEOSGetNumGeometries_r(h, g);
      for (int i = 0; i < n; ++i) Collect(GEOSGetGeometryN_r(h, g, i), dim, out);
    }
  }
}

int KindDim(veskGeometryType kind) { return kind == veskGeometryPolygon ? 2 : kind == veskGeometryPolyline ? 1 : 0; }

// Reduces a type to one of the four kinds ToGeos can build: rings and envelopes become polygons,
// while lines, paths and anything not listed become polylines.
veskGeometryType OwnKind(veskGeometryType t) {
  switch (t) {
    case veskGeometryPoint: return veskGeometryPoint;
    case veskGeometryMultipoint: return veskGeometryMultipoint;
    case veskGeometryPolygon:
    case veskGeometryRing:
    case veskGeometryEnvelope: return veskGeometryPolygon;
    default: return veskGeometryPolyline;
  }
}

// A new geometry of the kind holding the result's components of that dimension.
HRESULT MakeResult(const GEOSGeometry* r, veskGeometryType kind, ISpatialReference* sr, IGeometry** out) {
  *out = nullptr;
  if (!r) return E_FAIL;
  Parts parts;
  if (r) Collect(r, KindDim(kind), &parts);
  CGeometry* g = nullptr;
  // Create returns the object with one reference, and that reference passes to the caller through
  // *out.
  HRESULT hr = CGeometry::Create(kind, &g);
  if (FAILED(hr)) return hr;
  // A point geometry can hold one location, so further components of the result are dropped.
  if (kind == veskGeometryPoint && parts.size() > 1) parts.resize(1);
  g->SetParts(parts);
  g->SetSpatialReference(sr);
  *out = g->Geo();
  return S_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// Simplification

HRESULT CGeometry::OrientAndSimplify(bool preserveStart) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  auto h = vg::Geos();
  if (m_type == veskGeometryPolygon || m_type == veskGeometryRing) {
    Parts rings;
    for (const auto* part : PartPoints()) {
      auto c = Closed(*part);
      // Rings without area are dropped; ones with repeated vertices lose the repeats.
      std::vector<WKSPoint> clean;
      // Drops a point equal to the one before it, so A A B C A becomes A B C A. This has to happen
      // before the size and Collinear tests, which would otherwise count the repeats as corners.
      for (const WKSPoint& p : c)
        if (clean.empty() || !Same(clean.back(), p)) clean.push_back(p);
      if (clean.size() >= 4 && !Collinear(clean)) rings.push_back(std::move(clean));
    }
    if (m_type == veskGeometryRing) {  // a lone ring: closed and clockwise
      if (!rings.empty() && SignedArea(rings[0]) > 0) ReverseKeepStart(rings[0]);
      // A ring object holds one ring, so only the first is kept, and a ring without area leaves
      // the geometry empty. The nesting and GEOS steps below are for polygons.
      SetParts(rings.empty() ? Parts{} : Parts{rings[0]});
      m_knownSimple = true;
      return S_OK;
    }
    std::vector<bool> exterior;
    std::vector<int> owner;
    Nesting(rings, &exterior, &owner);
    // PolygonFromRings would replace an invalid shape by its repaired form. Here the code has to
    // know whether the rings were valid as given, so it builds the multipolygon itself and tests
    // it.
    GPtr g = nullptr;
    {
      std::vector<GEOSGeometry*> polys;
      for (size_t i = 0; i < rings.size(); ++i) {
        if (!exterior[i]) continue;
        std::vector<GEOSGeometry*> holes;
        for (size_t j = 0; j < rings.size(); ++j)
          if (owner[j] == static_cast<int>(i)) holes.push_back(GEOSGeom_createLinearRing_r(h, Seq(rings[j])));
        polys.push_back(GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, Seq(rings[i])), holes.data(),
                                                 static_cast<unsigned>(holes.size())));
      }
      g.reset(GEOSGeom_createCollection_r(h, GEOS_MULTIPOLYGON, polys.data(), static_cast<unsigned>(polys.size())));
    }
    bool valid = g && GEOSisValid_r(h, g.get()) == 1;
    // (A multipolygon is valid only when its polygons do not overlap.)
    if (valid) {
      // Valid rings keep their order, start vertices and coordinates. Only the direction changes:
      // an exterior ring with positive area or an interior one with negative area is reversed.
      // Going through Collect instead could regroup the rings and move their starts.
      for (size_t i = 0; i < rings.size(); ++i) {
        const double a = SignedArea(rings[i]);
        if ((exterior[i] && a > 0) || (!exterior[i] && a < 0)) ReverseKeepStart(rings[i]);
      }
      SetParts(rings);
      m_knownSimple = true;
      return S_OK;
    }
    // Not simple: rebuild from the valid form of the rings, then give each
    // resulting ring the start vertex of an input ring that lies on it.
    GPtr fixed(g ? GEOSMakeValid_r(h, g.get()) : nullptr);
    if (!fixed) return E_FAIL;
    // Dissolves borders between the pieces of the repaired shape. If the union fails, the repaired
    // form is used as it is. Collect then takes just the areas and also sets the ring directions.
    GPtr merged(GEOSUnaryUnion_r(h, fixed.get()));
    Parts out;
    Collect(merged ? merged.get() : fixed.get(), 2, &out);
    if (preserveStart) {
      for (auto& r : out) {
        for (const auto& in : rings) {
          // The search leaves out the last point because it repeats the first. If the input
          // started at C and the result is A B C D A, the iterator stops at C, and the rotation
          // gives C D A B and then closes with C.
          auto it = std::find_if(r.begin(), r.end() - 1, [&](const WKSPoint& p) { return Same(p, in.front()); });
          if (it != r.end() - 1 && it != r.begin()) {
            std::vector<WKSPoint> rot(it, r.end() - 1);
            rot.insert(rot.end(), r.begin(), it);
            rot.push_back(rot.front());
            r.swap(rot);
            break;
          }
        }
      }
    }
    SetParts(out);
    m_knownSimple = true;
    return S_OK;
  }
  if (m_type == veskGeometryPolyline || m_type == veskGeometryPath) {
    // Lines are not split or joined where they cross; they lose repeated points and parts that
    // shrink below two points. A path holds one part, so it keeps the first.
    Parts out;
    for (const auto* part : PartPoints()) {
      std::vector<WKSPoint> clean;
      for (const WKSPoint& p : *part)
        if (clean.empty() || !Same(clean.back(), p)) clean.push_back(p);
      if (clean.size() >= 2) out.push_back(std::move(clean));
    }
    SetParts(m_type == veskGeometryPath && out.size() > 1 ? Parts{out[0]} : out);
    m_knownSimple = true;
    return S_OK;
  }
  if (m_type == veskGeometryMultipoint) {
    // Keeps the first occurrence of each location and the order of the rest. Every point is
    // compared with those already kept, so the cost grows with the square of the number of points.
    std::vector<WKSPoint> unique;
    for (const WKSPoint& p : m_pts)
      if (std::none_of(unique.begin(), unique.end(), [&](const WKSPoint& q) { return Same(p, q); }))
        unique.push_back(p);
    m_pts.swap(unique);
  }
  m_knownSimple = true;
  return S_OK;
}

STDMETHODIMP CGeometry::SimplifyPreserveFromTo() {
  if (m_type != veskGeometryPolygon) return E_NOTIMPL;
  return OrientAndSimplify(true);
}

STDMETHODIMP CGeometry::Simplify() { return OrientAndSimplify(false); }

// An empty geometry reports true even when the flag was never set. The flag is read as it stands
// and no test is run; get_IsSimple does the actual check.
STDMETHODIMP CGeometry::get_IsKnownSimple(VARIANT_BOOL* IsKnownSimple) {
  if (!IsKnownSimple) return E_POINTER;
  *IsKnownSimple = m_knownSimple || IsEmptyGeometry() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::put_IsKnownSimple(VARIANT_BOOL bvarKnownSimple) {
  // Only VARIANT_TRUE, which is -1, sets the flag. A caller passing 1 clears it.
  m_knownSimple = bvarKnownSimple == VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CGeometry::get_IsSimple(VARIANT_BOOL* IsSimple) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!IsSimple) return E_POINTER;
  *IsSimple = VARIANT_TRUE;
  if (IsEmptyGeometry() || m_type == veskGeometryPoint || m_type == veskGeometryEnvelope) return S_OK;
  // Simple when simplifying a copy would change nothing.
  CComPtr<IClone> copy;
  HRESULT hr = Clone(&copy);
  if (FAILED(hr)) return hr;
  // c is a plain pointer into the object that `copy` keeps alive. Working on the clone leaves this
  // geometry's points untouched by a question about them.
  CGeometry* c = vg::OwnGeometry(copy);
  hr = c->OrientAndSimplify(false);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL equal = VARIANT_FALSE;
  hr = IsEqual(copy, &equal);
  if (FAILED(hr)) return hr;
  *IsSimple = equal;
  // A positive answer is remembered for get_IsKnownSimple. A negative one leaves the flag as it
  // was.
  if (equal == VARIANT_TRUE) m_knownSimple = true;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Set operations

enum { kOpIntersect, kOpUnion, kOpDifference, kOpSymDifference };

// Converts both operands, runs one GEOS operation and keeps the components that fit the result
// kind. Except for intersections, that kind follows this geometry and not `other`: a polygon
// united with a polyline returns a polygon, and the line's parts are dropped. `dim` is read for
// intersections alone.
HRESULT CGeometry::BinaryOp(int op, IGeometry* other, veskGeometryDimension dim, IGeometry** result) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!other) return E_INVALIDARG;
  if (!result) return E_POINTER;
  *result = nullptr;
  auto h = vg::Geos();
  HRESULT hr;
  veskGeometryType otherKind;
  GPtr b = ToGeos(other, &otherKind, &hr);
  if (!b) return FAILED(hr) ? hr : E_FAIL;
  Parts mine;
  veskGeometryType myKind = veskGeometryNull;
  hr = ReadParts(Unk(), &myKind, &mine, nullptr);
  if (FAILED(hr)) return hr;
  GPtr a = ToGeos(myKind, mine);
  if (!a) return E_FAIL;
  GPtr r;
  veskGeometryType kind = myKind;
  switch (op) {
    case kOpIntersect: {
      const int want = dim == veskGeometry0Dimension   ? 0
                       : dim == veskGeometry1Dimension ? 1
                       : dim == veskGeometry2Dimension ? 2
                                                       : -1;
      if (want < 0) return E_INVALIDARG;
      kind = want == 0 ? veskGeometryMultipoint : want == 1 ? veskGeometryPolyline : veskGeometryPolygon;
      // Lower-dimensional results of two areas come from their boundaries.
      GPtr aa, bb;
      const GEOSGeometry* x = a.get();
      const GEOSGeometry* y = b.get();
      // The intersection of two overlapping areas is itself an area and would hold no lines or
      // points. Using the boundaries gives them: squares from 0 to 2 and from 1 to 3 on both axes
      // meet at (1,2) and (2,1).
      if (want < 2 && KindDim(myKind) == 2 && KindDim(otherKind) == 2) {
        aa.reset(GEOSBoundary_r(h, a.get()));
        bb.reset(GEOSBoundary_r(h, b.get()));
        x = aa.get();
        y = bb.get();
      } else if (want == 0 && KindDim(myKind) >= 1 && KindDim(otherKind) >= 1) {
        // For points between a line and an area, the area is replaced by its boundary, so the line
        // gives its crossing points. A line from (-1,1) to (1,1) against a square from 0 to 2
        // yields (0,1) instead of the stretch inside.
        if (KindDim(myKind) == 2) x = (aa = GPtr(GEOSBoundary_r(h, a.get()))).get();
        if (KindDim(otherKind) == 2) y = (bb = GPtr(GEOSBoundary_r(h, b.get()))).get();
      }
      if (!x || !y) return E_FAIL;
      r.reset(GEOSIntersection_r(h, x, y));
      // A multipoint result would lose shared stretches, since Collect drops lines when asked for
      // points. Their ends are added instead: an overlap from (0,0) to (2,0) contributes those two
      // points. Without any overlap the GEOS result is used directly.
      if (r && want == 0) {  // crossing lines meet in points; overlaps give their ends
        Parts lines;
        Collect(r.get(), 1, &lines);
        if (!lines.empty()) {
          Parts pts;
          Collect(r.get(), 0, &pts);
          for (auto& l : lines) {
            pts.push_back({l.front()});
            pts.push_back({l.back()});
          }
          r = ToGeos(veskGeometryMultipoint, pts);
        }
      }
      break;
    }
    case kOpUnion:
      r.reset(GEOSUnion_r(h, a.get(), b.get()));
      // A point united with another point can have two locations, which a point object cannot
      // hold, so the result becomes a multipoint. The symmetric difference below does the same for
      // the same reason.
      if (myKind == veskGeometryPoint) kind = veskGeometryMultipoint;
      break;
    case kOpDifference: r.reset(GEOSDifference_r(h, a.get(), b.get())); break;
    case kOpSymDifference:
      r.reset(GEOSSymDifference_r(h, a.get(), b.get()));
      if (myKind == veskGeometryPoint) kind = veskGeometryMultipoint;
      break;
  }
  if (!r) return E_FAIL;
  return MakeResult(r.get(), kind, m_sr, result);
}

STDMETHODIMP CGeometry::Intersect(IGeometry* other, veskGeometryDimension resultDimension, IGeometry** intersection) {
  return BinaryOp(kOpIntersect, other, resultDimension, intersection);
}

STDMETHODIMP CGeometry::Union(IGeometry* other, IGeometry** resultGeom) {
  return BinaryOp(kOpUnion, other, veskGeometryNoDimension, resultGeom);
}

STDMETHODIMP CGeometry::Difference(IGeometry* other, IGeometry** resultGeom) {
  return BinaryOp(kOpDifference, other, veskGeometryNoDimension, resultGeom);
}

STDMETHODIMP CGeometry::SymmetricDifference(IGeometry* other, IGeometry** resultGeom) {
  return BinaryOp(kOpSymDifference, other, veskGeometryNoDimension, resultGeom);
}

// Replaces this geometry's parts with the union of everything in the enumeration. Components are
// kept by this object's own dimension, so a polygon target ignores points and lines. The parts are
// set only after the union has succeeded; an earlier failure leaves them as they were.
STDMETHODIMP CGeometry::ConstructUnion(IEnumGeometry* geometries) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!geometries) return E_INVALIDARG;
  if (m_type == veskGeometryEnvelope || m_type == veskGeometryLine) return E_NOTIMPL;
  auto h = vg::Geos();
  geometries->Reset();
  std::vector<GEOSGeometry*> all;
  CComPtr<IGeometry> g;
  HRESULT hr = S_OK;
  while (geometries->Next(&g) == S_OK && g) {
    veskGeometryType k;
    GPtr p = ToGeos(g, &k, &hr);
    // Next writes through the address of g, and CComPtr expects to be empty at that moment.
    // Without the release the reference from the previous round would be lost.
    g.Release();
    if (!p) {
      // The pointers in `all` have been released from their GPtr, so an early return must free
      // them by hand. Once the collection is created below, it owns them.
      for (auto* x : all) GEOSGeom_destroy_r(h, x);
      return FAILED(hr) ? hr : E_FAIL;
    }
    all.push_back(p.release());
  }
  GPtr coll(GEOSGeom_createCollection_r(h, GEOS_GEOMETRYCOLLECTION, all.data(), static_cast<unsigned>(all.size())));
  GPtr r(coll ? GEOSUnaryUnion_r(h, coll.get()) : nullptr);
  if (!r) return E_FAIL;
  Parts parts;
  Collect(r.get(), KindDim(OwnKind(m_type)), &parts);
  SetParts(parts);
  return S_OK;
}

STDMETHODIMP CGeometry::Buffer(double Distance, IGeometry** outBuffer) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!outBuffer) return E_POINTER;
  *outBuffer = nullptr;
  if (!std::isfinite(Distance)) return E_INVALIDARG;
  Parts mine;
  veskGeometryType kind;
  HRESULT hr = ReadParts(Unk(), &kind, &mine, nullptr);
  if (FAILED(hr)) return hr;
  GPtr a = ToGeos(kind, mine);
  if (!a) return E_FAIL;
  // 16 is the number of segments per quarter circle, so the buffer of a single point is a ring of
  // 64 edges. A negative distance shrinks areas and may leave an empty polygon. If GEOS fails,
  // MakeResult turns the null into E_FAIL.
  GPtr r(GEOSBuffer_r(vg::Geos(), a.get(), Distance, 16));
  return MakeResult(r.get(), veskGeometryPolygon, m_sr, outBuffer);
}

STDMETHODIMP CGeometry::ConvexHull(IGeometry** outHull) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!outHull) return E_POINTER;
  *outHull = nullptr;
  Parts mine;
  veskGeometryType kind;
  HRESULT hr = ReadParts(Unk(), &kind, &mine, nullptr);
  if (FAILED(hr)) return hr;
  GPtr a = ToGeos(kind, mine);
  if (!a) return E_FAIL;
  auto h = vg::Geos();
  GPtr r(GEOSConvexHull_r(h, a.get()));
  if (!r) return E_FAIL;
  const int t = GEOSGeomTypeId_r(h, r.get());
  // The hull's type depends on the input: a single location gives a point, points on one line give
  // a polyline, and three corners or more give a polygon. Callers must check the type of the
  // result and not assume an area.
  veskGeometryType k = t == GEOS_POINT        ? veskGeometryPoint
                       : t == GEOS_LINESTRING ? veskGeometryPolyline
                                              : veskGeometryPolygon;
  if (GEOSisEmpty_r(h, r.get())) k = OwnKind(m_type) == veskGeometryPolygon ? veskGeometryPolygon : k;
  return MakeResult(r.get(), k, m_sr, outHull);
}

// Turns the clip envelope into a polygon. An empty envelope becomes an empty polygon, so clipping
// against it removes everything instead of failing. A null result with a successful *hr means that
// GEOS could not build the box.
static GPtr EnvelopePolygon(IEnvelope* env, HRESULT* hr) {
  WKSEnvelope e;
  *hr = env->QueryCoords(&e.XMin, &e.YMin, &e.XMax, &e.YMax);
  if (FAILED(*hr)) return nullptr;
  VARIANT_BOOL empty = VARIANT_FALSE;
  env->get_IsEmpty(&empty);
  if (empty == VARIANT_TRUE) return GPtr(GEOSGeom_createEmptyPolygon_r(vg::Geos()));
  return GPtr(GEOSGeom_createRectangle_r(vg::Geos(), e.XMin, e.YMin, e.XMax, e.YMax));
}

STDMETHODIMP CGeometry::Clip(IEnvelope* clipperEnvelope) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!clipperEnvelope) return E_POINTER;
  // The one-argument Intersect works on envelopes and keeps the object an envelope; it is not the
  // set operation with a result dimension above.
  if (m_type == veskGeometryEnvelope) return Intersect(clipperEnvelope);
  HRESULT hr;
  GPtr box = EnvelopePolygon(clipperEnvelope, &hr);
  if (!box) return FAILED(hr) ? hr : E_FAIL;
  Parts mine;
  veskGeometryType kind;
  if (FAILED(hr = ReadParts(Unk(), &kind, &mine, nullptr))) return hr;
  GPtr a = ToGeos(kind, mine);
  if (!a) return E_FAIL;
  GPtr r(GEOSIntersection_r(vg::Geos(), a.get(), box.get()));
  if (!r) return E_FAIL;
  Parts parts;
  // Only components of the geometry's own dimension survive. A polygon that merely touches the box
  // along an edge intersects it in a line, and so ends up empty. The parts are replaced in place.
  Collect(r.get(), KindDim(kind), &parts);
  if (m_type == veskGeometryPoint && parts.size() > 1) parts.resize(1);
  SetParts(parts);
  return S_OK;
}

STDMETHODIMP CGeometry::QueryClipped(IEnvelope* clipperEnvelope, IGeometry* clippedGeometry) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!clipperEnvelope || !clippedGeometry) return E_POINTER;
  CGeometry* target = vg::OwnGeometry(clippedGeometry);
  // The target must be one of this server's own objects and of exactly the same type, since it
  // receives the clipped copy through Assign.
  if (!target || target->m_type != m_type) return E_INVALIDARG;
  CComPtr<IClone> copy;
  HRESULT hr = Clone(&copy);
  if (FAILED(hr)) return hr;
  CGeometry* c = vg::OwnGeometry(copy);
  // Clip changes the object it is called on, so it runs on a clone. This geometry stays as it was,
  // and a failed clip returns before the target is touched.
  hr = c->Clip(clipperEnvelope);
  if (FAILED(hr)) return hr;
  return target->Assign(copy);
}

// The dense distance is ignored here and in ClipDense below: both give the same result as the
// plain call, with no extra vertices along the clip edge.
STDMETHODIMP CGeometry::QueryClippedDense(IEnvelope* clipperEnvelope, double, IGeometry* clippedGeometry) {
  return QueryClipped(clipperEnvelope, clippedGeometry);
}

STDMETHODIMP CGeometry::ClipDense(IEnvelope* clipperEnvelope, double) { return Clip(clipperEnvelope); }

STDMETHODIMP CGeometry::get_TopologyCache(LONG*) { return E_NOTIMPL; }

STDMETHODIMP CGeometry::ConstructBuffers(LONG numBuffers, double* distances, IEnumGeometry** buffers) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator2));
  if (!buffers || (numBuffers > 0 && !distances)) return E_POINTER;
  *buffers = nullptr;
  if (numBuffers < 0) return E_INVALIDARG;
  std::vector<CComPtr<IGeometry>> items;
  // All or nothing: the first distance that fails ends the call with *buffers null, and the vector
  // releases the buffers already made. A count of 0 is allowed even without a distance array and
  // gives an enumerator over an empty list.
  for (LONG i = 0; i < numBuffers; ++i) {
    CComPtr<IGeometry> b;
    HRESULT hr = Buffer(distances[i], &b);
    if (FAILED(hr)) return hr;
    items.push_back(b);
  }
  return CEnumGeometry::Make(std::move(items), buffers);
}

STDMETHODIMP CGeometry::ClipToDomain() {
  // Without a spatial reference there is no domain to clip to, so the geometry stays unchanged and
  // the call succeeds.
  if (!m_sr) return S_OK;
  double xmin, xmax, ymin, ymax;
  HRESULT hr = m_sr->GetDomain(&xmin, &xmax, &ymin, &ymax);
  if (FAILED(hr)) return hr;
  CComPtr<IGeometry> g = New(veskGeometryEnvelope);
  if (!g) return E_OUTOFMEMORY;
  CComQIPtr<IEnvelope> env(g);
  env->PutCoords(xmin, ymin, xmax, ymax);
  return Clip(env);
}

STDMETHODIMP CGeometry::IntersectMultidimension(IGeometry*, IGeometry**) { return E_NOTIMPL; }

// The pieces left and right of the cutter, walking along it.
STDMETHODIMP CGeometry::Cut(IPolyline* cutter, IGeometry** leftGeom, IGeometry** rightGeom) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!cutter || !leftGeom || !rightGeom) return E_POINTER;
  *leftGeom = *rightGeom = nullptr;
  auto h = vg::Geos();
  const veskGeometryType kind = OwnKind(m_type);
  if (kind != veskGeometryPolygon && kind != veskGeometryPolyline) return E_NOTIMPL;
  HRESULT hr;
  veskGeometryType ck;
  Parts cutParts;
  if (FAILED(hr = ReadParts(cutter, &ck, &cutParts, nullptr))) return hr;
  // The cutter's parts are kept in cutParts as well, because side needs the direction of the
  // segments. Reversing the cutter therefore swaps left and right.
  GPtr c = ToGeos(veskGeometryPolyline, cutParts);
  Parts mine;
  veskGeometryType mk;
  if (FAILED(hr = ReadParts(Unk(), &mk, &mine, nullptr))) return hr;
  GPtr a = ToGeos(kind, mine);
  if (!a || !c) return E_FAIL;
  // Side of a point against the nearest cutter segment.
  auto side = [&](const WKSPoint& p) {
    // Finds the segment nearest to p and returns the cross product with its direction. For a
    // segment from (0,0) to (0,10) and p = (-1,5) this is 0 * 5 - 10 * (-1) = 10, so p is left. On
    // equal distances the earlier segment wins, and a segment without length is measured as a
    // point.
    double best = std::numeric_limits<double>::infinity(), s = 0;
    for (const auto& line : cutParts)
      for (size_t i = 1; i < line.size(); ++i) {
        const WKSPoint& u = line[i - 1];
        const WKSPoint& v = line[i];
        double dx = v.X - u.X, dy = v.Y - u.Y, len2 = dx * dx + dy * dy;
        double t = len2 > 0 ? std::clamp(((p.X - u.X) * dx + (p.Y - u.Y) * dy) / len2, 0.0, 1.0) : 0;
        double d = std::hypot(p.X - (u.X + t * dx), p.Y - (u.Y + t * dy));
        if (d < best) {
          best = d;
          s = dx * (p.Y - u.Y) - dy * (p.X - u.X);
        }
      }
    return s;  // > 0 left
  };
  std::vector<GPtr> pieces;
  if (kind == veskGeometryPolygon) {
    // The union of boundary and cutter puts a node at every crossing, which polygonizing needs to
    // find closed faces. Cutter ends that close no face drop out.
    GPtr boundary(GEOSBoundary_r(h, a.get()));
    GPtr noded(boundary ? GEOSUnion_r(h, boundary.get(), c.get()) : nullptr);
    if (!noded) return E_FAIL;
    const GEOSGeometry* in[] = {noded.get()};
    GPtr polys(GEOSPolygonize_r(h, in, 1));
    if (!polys) return E_FAIL;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, polys.get()); ++i) {
      GPtr piece(GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, polys.get(), i)));
      // Polygonizing also returns holes and any loops the cutter forms outside the polygon.
      // Testing a point within the face against the original geometry keeps just the faces that
      // belong to it.
      GPtr inside(GEOSPointOnSurface_r(h, piece.get()));
      if (inside && GEOSIntersects_r(h, a.get(), inside.get()) == 1) pieces.push_back(std::move(piece));
    }
  } else {
    // The difference splits the line where the cutter crosses it (merging the
    // pieces again would join them across the cut).
    GPtr split(GEOSDifference_r(h, a.get(), c.get()));
    if (!split) return E_FAIL;
    for (int i = 0; i < GEOSGetNumGeometries_r(h, split.get()); ++i)
      pieces.push_back(GPtr(GEOSGeom_clone_r(h, GEOSGetGeometryN_r(h, split.get(), i))));
  }
  Parts left, right;
  bool bothSides = false, anyLeft = false, anyRight = false;
  for (auto& piece : pieces) {
    // The probe must lie off the cutter to show a side. An end of a line piece often lies on the
    // cut itself, where the cross product is 0, so the middle of the first segment is used. A
    // probe with value 0 goes to the right.
    WKSPoint probe;
    if (kind == veskGeometryPolygon) {
      GPtr p(GEOSPointOnSurface_r(h, piece.get()));
      auto xy = Coords(p.get());
      if (xy.empty()) continue;
      probe = xy[0];
    } else {
      auto xy = Coords(piece.get());
      if (xy.size() < 2) continue;
      probe = WKSPoint{(xy[0].X + xy[1].X) / 2, (xy[0].Y + xy[1].Y) / 2};
    }
    Parts* dst = side(probe) > 0 ? &left : &right;
    (dst == &left ? anyLeft : anyRight) = true;
    Collect(piece.get(), KindDim(kind), dst);
  }
  bothSides = anyLeft && anyRight;
  // Reached when the cutter misses the geometry or stops inside it. Both outputs are still null at
  // this point.
  if (!bothSides) return E_FAIL;  // the cutter does not divide the geometry
  CGeometry* l = nullptr;
  CGeometry* r = nullptr;
  if (FAILED(hr = Create(kind, &l))) return hr;
  if (FAILED(hr = Create(kind, &r))) {
    // Neither output has been set yet, so the first object would have no owner after this return
    // and is released here.
    l->Unk()->Release();
    return hr;
  }
  // Faces on the same side can share an edge, for instance where a bent cutter crosses itself. The
  // union dissolves such edges. The GEOS copies are made before the lists are cleared and
  // refilled.
  if (kind == veskGeometryPolygon) {  // merge pieces on one side
    GPtr lg = ToGeos(kind, left), rg = ToGeos(kind, right);
    GPtr lu(lg ? GEOSUnaryUnion_r(h, lg.get()) : nullptr), ru(rg ? GEOSUnaryUnion_r(h, rg.get()) : nullptr);
    left.clear();
    right.clear();
    if (lu) Collect(lu.get(), 2, &left);
    if (ru) Collect(ru.get(), 2, &right);
  }
  l->SetParts(left);
  r->SetParts(right);
  l->SetSpatialReference(m_sr);
  r->SetSpatialReference(m_sr);
  *leftGeom = l->Geo();
  *rightGeom = r->Geo();
  return S_OK;
}

STDMETHODIMP CGeometry::get_Boundary(IGeometry** outBoundary) {
  vg::LibraryErrorScope libraryErrors(__uuidof(ITopologicalOperator));
  if (!outBoundary) return E_POINTER;
  *outBoundary = nullptr;
  const veskGeometryType kind = OwnKind(m_type);
  // The boundary of an area is its rings taken over as polyline parts, with start vertices and
  // directions unchanged. GEOS is not involved.
  if (kind == veskGeometryPolygon) {
    Parts mine;
    veskGeometryType k;
    HRESULT hr = ReadParts(Unk(), &k, &mine, nullptr);
    if (FAILED(hr)) return hr;
    CGeometry* b = nullptr;
    if (FAILED(hr = Create(veskGeometryPolyline, &b))) return hr;
    b->SetParts(mine);
    b->SetSpatialReference(m_sr);
    *outBoundary = b->Geo();
    return S_OK;
  }
  if (kind == veskGeometryPolyline) {
    Parts ends;
    // Each open part contributes its two ends. A closed part has no boundary, and a part with
    // fewer than two points is skipped.
    for (const auto* part : PartPoints())
      if (part->size() >= 2 && !Same(part->front(), part->back())) {
        ends.push_back({part->front()});
        ends.push_back({part->back()});
      }
    CGeometry* b = nullptr;
    HRESULT hr = Create(veskGeometryMultipoint, &b);
    if (FAILED(hr)) return hr;
    b->SetParts(ends);
    b->SetSpatialReference(m_sr);
    *outBoundary = b->Geo();
    return S_OK;
  }
  // Points have no boundary, so the answer is an empty multipoint and not an error.
  CGeometry* b = nullptr;
  HRESULT hr = Create(veskGeometryMultipoint, &b);
  if (FAILED(hr)) return hr;
  b->SetSpatialReference(m_sr);
  *outBoundary = b->Geo();
  return S_OK;
}

// ---------------------------------------------------------------------------
// IRelationalOperator

HRESULT CGeometry::Relation(int op, IGeometry* other, VARIANT_BOOL* result) {
  vg::LibraryErrorScope libraryErrors(__uuidof(IRelationalOperator));
  if (!other) return E_INVALIDARG;
  if (!result) return E_POINTER;
  auto h = vg::Geos();
  HRESULT hr;
  veskGeometryType k;
  GPtr b = ToGeos(other, &k, &hr);
  if (!b) return FAILED(hr) ? hr : E_FAIL;
  Parts mine;
  if (FAILED(hr = ReadParts(Unk(), &k, &mine, nullptr))) return hr;
  GPtr a = ToGeos(k, mine);
  if (!a) return E_FAIL;
  // GEOS predicates return 0, 1, or 2 for an error. Starting at 2 makes an op without a case end
  // in E_FAIL as well.
  char r = 2;
  switch (op) {
    case 0: r = GEOSContains_r(h, a.get(), b.get()); break;
    case 1: r = GEOSCrosses_r(h, a.get(), b.get()); break;
    case 2: r = GEOSDisjoint_r(h, a.get(), b.get()); break;
    // Two empty geometries are declared equal before GEOS is asked, whatever their kinds.
    case 3: r = (GEOSisEmpty_r(h, a.get()) && GEOSisEmpty_r(h, b.get())) ? 1 : GEOSEquals_r(h, a.get(), b.get()); break;
    case 4: r = GEOSOverlaps_r(h, a.get(), b.get()); break;
    case 5: r = GEOSTouches_r(h, a.get(), b.get()); break;
    case 6: r = GEOSWithin_r(h, a.get(), b.get()); break;
  }
  if (r == 2) return E_FAIL;
  *result = r ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CGeometry::Contains(IGeometry* other, VARIANT_BOOL* result) { return Relation(0, other, result); }
STDMETHODIMP CGeometry::Crosses(IGeometry* other, VARIANT_BOOL* result) { return Relation(1, other, result); }
STDMETHODIMP CGeometry::Disjoint(IGeometry* other, VARIANT_BOOL* result) { return Relation(2, other, result); }
STDMETHODIMP CGeometry::Equals(IGeometry* other, VARIANT_BOOL* result) { return Relation(3, other, result); }
STDMETHODIMP CGeometry::Overlaps(IGeometry* other, VARIANT_BOOL* result) { return Relation(4, other, result); }
STDMETHODIMP CGeometry::Touches(IGeometry* other, VARIANT_BOOL* result) { return Relation(5, other, result); }
STDMETHODIMP CGeometry::Within(IGeometry* other, VARIANT_BOOL* result) { return Relation(6, other, result); }

// ---------------------------------------------------------------------------
// IProximityOperator (planar; the extension is not applied)

STDMETHODIMP CGeometry::QueryNearestPoint(IPoint* p, veskSegmentExtension, IPoint* nearest) {
  vg::LibraryErrorScope libraryErrors(__uuidof(IProximityOperator));
  if (!p) return E_INVALIDARG;
  if (!nearest) return E_POINTER;
  if (IsEmptyGeometry()) return nearest->SetEmpty();
  WKSPoint q;
  HRESULT hr = p->QueryCoords(&q.X, &q.Y);
  if (FAILED(hr)) return hr;
  Parts mine;
  veskGeometryType k;
  if (FAILED(hr = ReadParts(Unk(), &k, &mine, nullptr))) return hr;
  GPtr a = ToGeos(k, mine);
  GPtr b(GEOSGeom_createPointFromXY_r(vg::Geos(), q.X, q.Y));
  if (!a || !b) return E_FAIL;
  GEOSCoordSequence* s = GEOSNearestPoints_r(vg::Geos(), a.get(), b.get());
  if (!s) return E_FAIL;
  WKSPoint n;
  // GEOS returns two points, the first on the first argument and the second on the other. This
  // geometry was passed first, so index 0 is the wanted one. The sequence belongs to the caller
  // and is destroyed once it has been read.
  GEOSCoordSeq_getXY_r(vg::Geos(), s, 0, &n.X, &n.Y);
  GEOSCoordSeq_destroy_r(vg::Geos(), s);
  hr = nearest->PutCoords(n.X, n.Y);
  if (FAILED(hr)) return hr;
  return nearest->putref_SpatialReference(m_sr);
}

STDMETHODIMP CGeometry::ReturnNearestPoint(IPoint* p, veskSegmentExtension Extension, IPoint** nearest) {
  if (!p) return E_INVALIDARG;
  if (!nearest) return E_POINTER;
  *nearest = nullptr;
  CComPtr<IGeometry> g = New(veskGeometryPoint);
  if (!g) return E_OUTOFMEMORY;
  CComQIPtr<IPoint> out(g);
  HRESULT hr = QueryNearestPoint(p, Extension, out);
  // On failure the smart pointer releases the new point and *nearest stays null. On success Detach
  // hands its reference to the caller.
  if (FAILED(hr)) return hr;
  *nearest = out.Detach();
  return S_OK;
}

STDMETHODIMP CGeometry::ReturnDistance(IGeometry* other, double* Distance) {
  vg::LibraryErrorScope libraryErrors(__uuidof(IProximityOperator));
  if (!other) return E_INVALIDARG;
  if (!Distance) return E_POINTER;
  HRESULT hr;
  veskGeometryType k;
  GPtr b = ToGeos(other, &k, &hr);
  if (!b) return FAILED(hr) ? hr : E_FAIL;
  Parts mine;
  if (FAILED(hr = ReadParts(Unk(), &k, &mine, nullptr))) return hr;
  GPtr a = ToGeos(k, mine);
  if (!a) return E_FAIL;
  auto h = vg::Geos();
  // Handled ahead of GEOS so that empty input gives a defined answer. A distance of 0 can
  // therefore mean contact or an empty operand; callers who need to tell them apart must test for
  // emptiness.
  if (GEOSisEmpty_r(h, a.get()) || GEOSisEmpty_r(h, b.get())) {
    *Distance = 0;  // nothing to measure to
    return S_OK;
  }
  double d = 0;
  if (!GEOSDistance_r(h, a.get(), b.get(), &d)) return E_FAIL;
  *Distance = d;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IPolygon, IPolygon2

void CGeometry::RingsInfo(std::vector<int>* kind, std::vector<int>* owner) const {
  const auto parts = PartPoints();
  const size_t n = parts.size();
  kind->assign(n, 1);
  owner->assign(n, -1);
  std::vector<double> area(n);
  for (size_t i = 0; i < n; ++i) {
    area[i] = SignedArea(*parts[i]);
    (*kind)[i] = area[i] <= 0 ? 1 : 0;  // clockwise rings are exterior
  }
  for (size_t i = 0; i < n; ++i) {
    if ((*kind)[i]) continue;
    double best = std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < n; ++j)
      if ((*kind)[j] && -area[j] < best && !parts[j]->empty() && RingInside(*parts[i], *parts[j])) {
        best = -area[j];
        (*owner)[i] = static_cast<int>(j);
      }
  }
}

// Hands out the polygon's own ring objects, not copies, with a reference added for the caller on
// each. At most `max` entries are written; slots beyond that stay untouched and the number written
// is not reported.
HRESULT CGeometry::NewRingList(const std::vector<size_t>& which, IRing** out, LONG max) {
  LONG k = 0;
  for (size_t i : which) {
    if (k >= max) break;
    out[k] = static_cast<IRing*>(m_parts[i].impl);
    out[k]->AddRef();
    ++k;
  }
  return S_OK;
}

#define POLYGON_ONLY \
  if (m_type != veskGeometryPolygon) return E_NOTIMPL

// Compares object identity, not coordinates. A clone of one of the rings is not found, and the
// callers answer that with E_INVALIDARG.
static int RingIndexOf(const std::vector<CGeometry*>& rings, IRing* r) {
  CGeometry* own = vg::OwnGeometry(r);
  for (size_t i = 0; i < rings.size(); ++i)
    if (rings[i] == own) return static_cast<int>(i);
  return -1;
}

STDMETHODIMP CGeometry::FindExteriorRing(IRing* interiorRing, IRing** exteriorRing) {
  POLYGON_ONLY;
  if (!interiorRing) return E_INVALIDARG;
  if (!exteriorRing) return E_POINTER;
  *exteriorRing = nullptr;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  std::vector<CGeometry*> rings;
  for (auto& p : m_parts) rings.push_back(p.impl);
  int i = RingIndexOf(rings, interiorRing);
  if (i < 0) return E_INVALIDARG;
  // An exterior ring, or a hole that no exterior ring encloses, has no owner. That is a success
  // with a null result, so callers must check the pointer as well as the HRESULT.
  if (owner[size_t(i)] < 0) return S_OK;
  *exteriorRing = static_cast<IRing*>(m_parts[size_t(owner[size_t(i)])].impl);
  (*exteriorRing)->AddRef();
  return S_OK;
}

STDMETHODIMP CGeometry::get_ExteriorRingCount(LONG* cExteriorRings) {
  POLYGON_ONLY;
  if (!cExteriorRings) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  *cExteriorRings = static_cast<LONG>(std::count(kind.begin(), kind.end(), 1));
  return S_OK;
}

STDMETHODIMP CGeometry::QueryExteriorRings(IRing** exteriorRings) {
  POLYGON_ONLY;
  if (!exteriorRings) return E_POINTER;
  // Without a limit the array must have room for all exterior rings, so get_ExteriorRingCount has
  // to be called first to size it.
  return QueryExteriorRingsEx(std::numeric_limits<LONG>::max(), exteriorRings);
}

STDMETHODIMP CGeometry::QueryExteriorRingsEx(LONG numExteriorRingsRequested, IRing** exteriorRings) {
  POLYGON_ONLY;
  if (!exteriorRings) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  std::vector<size_t> which;
  for (size_t i = 0; i < kind.size(); ++i)
    if (kind[i]) which.push_back(i);
  return NewRingList(which, exteriorRings, numExteriorRingsRequested);
}

STDMETHODIMP CGeometry::get_InteriorRingCount(IRing* exteriorRing, LONG* cInteriorRings) {
  POLYGON_ONLY;
  if (!exteriorRing) return E_INVALIDARG;
  if (!cInteriorRings) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  std::vector<CGeometry*> rings;
  for (auto& p : m_parts) rings.push_back(p.impl);
  // Only the position is looked up, not the role. Passing one of the polygon's interior rings
  // succeeds with a count of 0, because no ring has it as owner.
  int e = RingIndexOf(rings, exteriorRing);
  if (e < 0) return E_INVALIDARG;
  *cInteriorRings = static_cast<LONG>(std::count(owner.begin(), owner.end(), e));
  return S_OK;
}

STDMETHODIMP CGeometry::QueryInteriorRings(IRing* exteriorRing, IRing** interiorRings) {
  POLYGON_ONLY;
  if (!exteriorRing) return E_INVALIDARG;
  if (!interiorRings) return E_POINTER;
  return QueryInteriorRingsEx(exteriorRing, std::numeric_limits<LONG>::max(), interiorRings);
}

STDMETHODIMP CGeometry::QueryInteriorRingsEx(IRing* exteriorRing, LONG numInteriorRingsRequested,
                                             IRing** interiorRings) {
  POLYGON_ONLY;
  if (!exteriorRing) return E_INVALIDARG;
  if (!interiorRings) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  std::vector<CGeometry*> rings;
  for (auto& p : m_parts) rings.push_back(p.impl);
  int e = RingIndexOf(rings, exteriorRing);
  if (e < 0) return E_INVALIDARG;
  // Holes come out in the order in which they are stored in the polygon, as far as the requested
  // number allows.
  std::vector<size_t> which;
  for (size_t i = 0; i < owner.size(); ++i)
    if (owner[i] == e) which.push_back(i);
  return NewRingList(which, interiorRings, numInteriorRingsRequested);
}

// Makes a new polygon for each exterior ring together with the holes it owns directly. An island
// within a hole is an exterior ring too and becomes a component of its own. The points are copied,
// so later changes to a component do not reach this polygon.
STDMETHODIMP CGeometry::GetConnectedComponents(LONG numComponentsRequested, IPolygon** components) {
  POLYGON_ONLY;
  if (!components) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  LONG k = 0;
  for (size_t i = 0; i < kind.size() && k < numComponentsRequested; ++i) {
    if (!kind[i]) continue;
    Parts parts{m_parts[i].impl->m_pts};
    for (size_t j = 0; j < owner.size(); ++j)
      if (owner[j] == static_cast<int>(i)) parts.push_back(m_parts[j].impl->m_pts);
    CGeometry* poly = nullptr;
    HRESULT hr = Create(veskGeometryPolygon, &poly);
    if (FAILED(hr)) return hr;
    poly->SetParts(parts);
    poly->SetSpatialReference(m_sr);
    components[k++] = static_cast<IPolygon2*>(poly);
  }
  return S_OK;
}

STDMETHODIMP CGeometry::GetOutermostComponents(LONG numComponentsRequested, LONG* numComponentsReturned,
                                               IPolygon** components, VARIANT_BOOL* moreComponentsExist) {
  POLYGON_ONLY;
  if (!numComponentsReturned || !components || !moreComponentsExist) return E_POINTER;
  std::vector<int> kind, owner;
  RingsInfo(&kind, &owner);
  const auto parts = PartPoints();
  std::vector<size_t> outer;
  // Picks the exterior rings that no other exterior ring encloses. For A with hole B and island C
  // inside B, GetConnectedComponents makes two polygons, A with B and C alone, while here A is the
  // single component.
  for (size_t i = 0; i < kind.size(); ++i) {
    if (!kind[i]) continue;
    bool inside = false;
    for (size_t j = 0; j < kind.size() && !inside; ++j)
      if (j != i && kind[j] && RingInside(*parts[i], *parts[j])) inside = true;
    if (!inside) outer.push_back(i);
  }
  LONG k = 0;
  for (size_t i : outer) {
    if (k >= numComponentsRequested) break;
    // Everything inside the outer ring goes along at whatever depth, holes and islands alike.
    // Ownership is not consulted here, just containment.
    Parts comp{*parts[i]};
    for (size_t j = 0; j < parts.size(); ++j)
      if (j != i && RingInside(*parts[j], *parts[i])) comp.push_back(*parts[j]);
    CGeometry* poly = nullptr;
    HRESULT hr = Create(veskGeometryPolygon, &poly);
    if (FAILED(hr)) return hr;
    poly->SetParts(comp);
    poly->SetSpatialReference(m_sr);
    components[k++] = static_cast<IPolygon2*>(poly);
  }
  *numComponentsReturned = k;
  *moreComponentsExist = static_cast<size_t>(k) < outer.size() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---------------------------------------------------------------------------
// IArea: clockwise exterior rings count positive, interior rings negative.

static bool AreaKind(veskGeometryType t) {
  return t == veskGeometryPolygon || t == veskGeometryRing || t == veskGeometryEnvelope;
}

STDMETHODIMP CGeometry::get_Area(double* Area) {
  if (!AreaKind(m_type)) return E_NOTIMPL;
  if (!Area) return E_POINTER;
  if (m_type == veskGeometryEnvelope) {
    *Area = IsEmptyGeometry() ? 0 : (m_env.XMax - m_env.XMin) * (m_env.YMax - m_env.YMin);
    return S_OK;
  }
  double a = 0;
  // SignedArea is positive for counter-clockwise rings, so subtracting it makes clockwise ones
  // count positive. A clockwise 10 by 10 square with a counter-clockwise 2 by 2 hole gives 100 - 4
  // = 96. A lone counter-clockwise ring gives a negative area.
  for (const auto* part : PartPoints()) a -= SignedArea(*part);
  *Area = a;
  return S_OK;
}

STDMETHODIMP CGeometry::QueryCentroid(IPoint* Center) {
  if (!AreaKind(m_type)) return E_NOTIMPL;
  if (!Center) return E_POINTER;
  if (IsEmptyGeometry()) return Center->SetEmpty();
  WKSPoint c{0, 0};
  if (m_type == veskGeometryEnvelope) {
    c = WKSPoint{(m_env.XMin + m_env.XMax) / 2, (m_env.YMin + m_env.YMax) / 2};
  } else {
    // Sums over the edges of all rings, so holes with opposite direction subtract themselves. For
    // a counter-clockwise square from 0 to 2, sa is 8 and sx is 24, and 24 / (3 * 8) = 1.
    // Reversing all rings flips both signs and leaves the centroid the same.
    double sa = 0, sx = 0, sy = 0;
    for (const auto* part : PartPoints()) {
      auto r = Closed(*part);
      for (size_t i = 0; i + 1 < r.size(); ++i) {
        double cross = r[i].X * r[i + 1].Y - r[i + 1].X * r[i].Y;
        sa += cross;
        sx += (r[i].X + r[i + 1].X) * cross;
        sy += (r[i].Y + r[i + 1].Y) * cross;
      }
    }
    // sa is twice the signed area and is the divisor, so flat rings, or rings whose areas cancel
    // out, need the other branch.
    if (sa != 0) {
      c = WKSPoint{sx / (3 * sa), sy / (3 * sa)};
    } else {  // no area: the middle of the extent
      WKSEnvelope e = Extent();
      c = WKSPoint{(e.XMin + e.XMax) / 2, (e.YMin + e.YMax) / 2};
    }
  }
  HRESULT hr = Center->PutCoords(c.X, c.Y);
  if (FAILED(hr)) return hr;
  return Center->putref_SpatialReference(m_sr);
}

// A new point filled by QueryLabelPoint (label) or QueryCentroid.
HRESULT CGeometry::NewAreaPoint(bool label, IPoint** out) {
  if (!AreaKind(m_type)) return E_NOTIMPL;
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<IGeometry> g = New(veskGeometryPoint);
  if (!g) return E_OUTOFMEMORY;
  CComQIPtr<IPoint> p(g);
  HRESULT hr = label ? QueryLabelPoint(p) : QueryCentroid(p);
  if (FAILED(hr)) return hr;
  *out = p.Detach();
  return S_OK;
}

STDMETHODIMP CGeometry::get_Centroid(IPoint** Center) { return NewAreaPoint(false, Center); }

STDMETHODIMP CGeometry::QueryLabelPoint(IPoint* LabelPoint) {
  if (!AreaKind(m_type)) return E_NOTIMPL;
  if (!LabelPoint) return E_POINTER;
  if (IsEmptyGeometry()) return LabelPoint->SetEmpty();
  Parts mine;
  veskGeometryType k;
  HRESULT hr = ReadParts(Unk(), &k, &mine, nullptr);
  if (FAILED(hr)) return hr;
  // The kind is fixed to polygon, so rings and envelopes take the same path. Unlike the centroid,
  // which can fall into a hole or outside a bent shape, GEOS returns a point on the surface
  // itself.
  GPtr a = ToGeos(veskGeometryPolygon, mine);
  GPtr p(a ? GEOSPointOnSurface_r(vg::Geos(), a.get()) : nullptr);
  auto xy = p ? Coords(p.get()) : std::vector<WKSPoint>{};
  // If GEOS yields no point, for example because the rings have no usable area, the centroid
  // serves as the label point.
  if (xy.empty()) return QueryCentroid(LabelPoint);
  hr = LabelPoint->PutCoords(xy[0].X, xy[0].Y);
  if (FAILED(hr)) return hr;
  return LabelPoint->putref_SpatialReference(m_sr);
}

STDMETHODIMP CGeometry::get_LabelPoint(IPoint** LabelPoint) { return NewAreaPoint(true, LabelPoint); }

// ---------------------------------------------------------------------------
// IHitTest (planar)

STDMETHODIMP CGeometry::HitTest(IPoint* QueryPoint, double searchRadius, veskGeometryHitPartType geometryPart,
                                IPoint* hitPoint, double* hitDistance, LONG* hitPartIndex, LONG* hitSegmentIndex,
                                VARIANT_BOOL* bRightSide, VARIANT_BOOL* bHit) {
  if (!QueryPoint) return E_POINTER;
  WKSPoint q;
  HRESULT hr = QueryPoint->QueryCoords(&q.X, &q.Y);
  if (FAILED(hr)) return hr;
  // Cleared before the search, so a miss ends with S_OK and bHit false. The other outputs are
  // written only on a hit, and all the output pointers may be null.
  if (bHit) *bHit = VARIANT_FALSE;
  double best = std::numeric_limits<double>::infinity();
  WKSPoint at{kNaN, kNaN};
  LONG part = -1, seg = -1;
  bool right = false;
  const auto parts = PartPoints();
  auto consider = [&](const WKSPoint& p, size_t pi, size_t si, bool r) {
    double d = std::hypot(p.X - q.X, p.Y - q.Y);
    // The radius is inclusive, and the strict comparison with `best` lets the first of several
    // equally near candidates win. At a corner with vertex and boundary both asked for, both are
    // at distance 0 and the vertex is reported, as it is tested first within its part.
    if (d <= searchRadius && d < best) {
      best = d;
      at = p;
      part = static_cast<LONG>(pi);
      seg = static_cast<LONG>(si);
      right = r;
    }
  };
  for (size_t pi = 0; pi < parts.size(); ++pi) {
    const auto& pts = *parts[pi];
    if (geometryPart & veskGeometryPartVertex)
      for (size_t i = 0; i < pts.size(); ++i) consider(pts[i], pi, i, false);
    // For ends and vertices the reported segment index is the vertex position, so the last point
    // gives pts.size() - 1. Midpoint and boundary hits below report the segment, numbered from its
    // first vertex.
    if ((geometryPart & veskGeometryPartEndpoint) && !pts.empty()) {
      consider(pts.front(), pi, 0, false);
      consider(pts.back(), pi, pts.size() - 1, false);
    }
    for (size_t i = 1; i < pts.size(); ++i) {
      const WKSPoint& a = pts[i - 1];
      const WKSPoint& b = pts[i];
      double dx = b.X - a.X, dy = b.Y - a.Y, len2 = dx * dx + dy * dy;
      // A negative cross product means right of the segment's direction. For (0,0) to (10,0) and a
      // query at (5,-1) it is 10 * (-1) - 0 = -10, so right. Points exactly on the line count as
      // not right.
      bool r = dx * (q.Y - a.Y) - dy * (q.X - a.X) < 0;
      if (geometryPart & veskGeometryPartMidpoint) consider(WKSPoint{a.X + dx / 2, a.Y + dy / 2}, pi, i - 1, r);
      if (geometryPart & veskGeometryPartBoundary) {
        // t is the position of the query's projection along the segment, held between its ends. In
        // the same example t = 50 / 100 = 0.5, and the hit is (5,0) at distance 1. A segment
        // without length uses its start.
        double t = len2 > 0 ? std::clamp(((q.X - a.X) * dx + (q.Y - a.Y) * dy) / len2, 0.0, 1.0) : 0;
        consider(WKSPoint{a.X + t * dx, a.Y + t * dy}, pi, i - 1, r);
      }
    }
  }
  if ((geometryPart & veskGeometryPartCentroid) && AreaKind(m_type) && !IsEmptyGeometry()) {
    CComPtr<IGeometry> g = New(veskGeometryPoint);
    CComQIPtr<IPoint> c(g);
    WKSPoint w;
    // The centroid belongs to no part or segment, so it is reported with index 0 for both. Failing
    // to compute it just leaves this candidate out.
    if (c && SUCCEEDED(QueryCentroid(c)) && SUCCEEDED(c->QueryCoords(&w.X, &w.Y))) consider(w, 0, 0, false);
  }
  if (part < 0) return S_OK;
  if (hitPoint) {
    hitPoint->PutCoords(at.X, at.Y);
    hitPoint->putref_SpatialReference(m_sr);
  }
  if (hitDistance) *hitDistance = best;
  if (hitPartIndex) *hitPartIndex = part;
  if (hitSegmentIndex) *hitSegmentIndex = seg;
  if (bRightSide) *bRightSide = right ? VARIANT_TRUE : VARIANT_FALSE;
  if (bHit) *bHit = VARIANT_TRUE;
  return S_OK;
}
