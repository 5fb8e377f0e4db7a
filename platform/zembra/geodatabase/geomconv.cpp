// Geometries between the platform's objects and OGR. Platform geometries are
// read only through their interfaces; new ones are created by class
// identifier. Rings repeat their first vertex; exterior rings run clockwise
// and interior rings counter-clockwise.
#include "gdb.h"

#include <algorithm>

namespace gdb {

namespace {

// Converts geometries in both directions, carrying X and Y only. ToOgr passes through BuildOgr,
// which switches on the geometry type, splits the shape with Parts, reads vertices with PointsOf
// and assembles OGR lines, rings and polygons. FromOgr chooses a class from the OGR type, copies
// vertices with OgrPoints and appends each path or ring with AddPart. Ring order carries meaning
// in both directions: an interior ring belongs to the exterior ring before it, so parts must be
// visited and added in sequence.
HRESULT PointsOf(IUnknown* part, std::vector<WKSPoint>* pts) {
  pts->clear();
  CComQIPtr<IPointCollection> pc(part);
  if (pc) {
    LONG n = 0;
    HRESULT hr = pc->get_PointCount(&n);
    if (FAILED(hr)) return hr;
    pts->resize(size_t(n));
    return n > 0 ? pc->QueryWKSPoints(0, n, pts->data()) : S_OK;
  }
  CComQIPtr<ISegment> seg(part);
  if (seg) {
    WKSPoint a, b;
    seg->QueryWKSFromPoint(&a);
    seg->QueryWKSToPoint(&b);
    pts->push_back(a);
    pts->push_back(b);
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Shoelace sum over consecutive vertices. No edge is added from the last vertex back to the first,
// so the ring must already be closed. For (0,0), (0,1), (1,1), (1,0), (0,0) the terms are 0, -1,
// -1, 0 and the result is -1, a clockwise ring.
double SignedArea(const std::vector<WKSPoint>& p) {
  double a = 0;
  for (size_t i = 0, n = p.size(); i + 1 < n; ++i) a += p[i].X * p[i + 1].Y - p[i + 1].X * p[i].Y;
  return a / 2;  // positive: counter-clockwise
}

// Appends the first vertex again when the input is open, so the OGR ring is closed either way. The
// caller owns the handle until a parent geometry takes it.
OGRGeometryH Ring(const std::vector<WKSPoint>& pts) {
  OGRGeometryH r = OGR_G_CreateGeometry(wkbLinearRing);
  OGR_G_SetPointCount(r, int(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) OGR_G_SetPoint_2D(r, int(i), pts[i].X, pts[i].Y);
  if (!pts.empty() && (pts.front().X != pts.back().X || pts.front().Y != pts.back().Y))
    OGR_G_AddPoint_2D(r, pts.front().X, pts.front().Y);
  return r;
}

OGRGeometryH Line(const std::vector<WKSPoint>& pts) {
  OGRGeometryH l = OGR_G_CreateGeometry(wkbLineString);
  OGR_G_SetPointCount(l, int(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) OGR_G_SetPoint_2D(l, int(i), pts[i].X, pts[i].Y);
  return l;
}

// A geometry without a collection interface, such as a single path or ring, becomes its own only
// part, so callers can loop without telling the cases apart.
std::vector<CComPtr<IGeometry>> Parts(IGeometry* g) {
  std::vector<CComPtr<IGeometry>> parts;
  CComQIPtr<IGeometryCollection> gc(g);
  if (!gc) {
    parts.emplace_back(g);
    return parts;
  }
  LONG n = 0;
  gc->get_GeometryCount(&n);
  for (LONG i = 0; i < n; ++i) {
    // Declared inside the loop because a CComPtr must be null when its address is passed to
    // receive an interface.
    CComPtr<IGeometry> p;
    if (SUCCEEDED(gc->get_Geometry(i, &p)) && p) parts.push_back(p);
  }
  return parts;
}

// Meant for points, lines and rings. OGR reports no vertices of its own for polygons and
// multi-geometries, so callers descend to the members first.
std::vector<WKSPoint> OgrPoints(OGRGeometryH g) {
  int n = OGR_G_GetPointCount(g);
  std::vector<WKSPoint> pts(size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    pts[size_t(i)].X = OGR_G_GetX(g, i);
    pts[size_t(i)].Y = OGR_G_GetY(g, i);
  }
  return pts;
}

HRESULT AddPart(IGeometryCollection* target, const CLSID& clsid, const std::vector<WKSPoint>& pts) {
  CComPtr<IPointCollection> part;
  HRESULT hr = part.CoCreateInstance(clsid);
  if (FAILED(hr)) return hr;
  if (!pts.empty()) {
    // The const_cast is there because the vertices are passed as a non-const pointer.
    hr = part->SetWKSPoints(LONG(pts.size()), const_cast<WKSPoint*>(pts.data()));
    if (FAILED(hr)) return hr;
  }
  CComQIPtr<IGeometry> pg(part);
  if (!pg) return E_NOINTERFACE;
  return target->AddGeometry(pg, nullptr, nullptr);
}

}  // namespace

// Null and empty geometries give S_OK with an empty pointer, so success alone does not mean that
// there is a geometry. GeometryPtr releases a half-built result on the early returns.
static HRESULT BuildOgr(IGeometry* g, GeometryPtr* out) {
  out->reset();
  if (!g) return S_OK;
  VARIANT_BOOL empty = VARIANT_FALSE;
  if (SUCCEEDED(g->get_IsEmpty(&empty)) && IsTrue(empty)) return S_OK;
  veskGeometryType t = veskGeometryNull;
  HRESULT hr = g->get_GeometryType(&t);
  if (FAILED(hr)) return hr;
  std::vector<WKSPoint> pts;
  switch (t) {
    case veskGeometryPoint: {
      CComQIPtr<IPoint> p(g);
      if (!p) return Fail(E_INVALIDARG, "A point geometry that offers no point interface", IID_IGeometry);
      double x = 0, y = 0;
      p->QueryCoords(&x, &y);
      out->reset(OGR_G_CreateGeometry(wkbPoint));
      OGR_G_SetPoint_2D(out->get(), 0, x, y);
      return S_OK;
    }
    case veskGeometryMultipoint: {
      hr = PointsOf(g, &pts);
      if (FAILED(hr)) return hr;
      out->reset(OGR_G_CreateGeometry(wkbMultiPoint));
      for (const auto& p : pts) {
        OGRGeometryH pt = OGR_G_CreateGeometry(wkbPoint);
        OGR_G_SetPoint_2D(pt, 0, p.X, p.Y);
        // The parent takes ownership of the point here, so it must not be destroyed separately.
        OGR_G_AddGeometryDirectly(out->get(), pt);
      }
      return S_OK;
    }
    case veskGeometryPolyline:
    case veskGeometryPath:
    case veskGeometryLine: {
      // Even a single path or segment becomes a multi-line, which gives all line types one OGR
      // type. A segment reaches its two end points through the ISegment branch of PointsOf.
      out->reset(OGR_G_CreateGeometry(wkbMultiLineString));
      for (auto& part : Parts(g)) {
        hr = PointsOf(part, &pts);
        // This leaves only the loop. The check of hr after the switch discards what was built and
        // reports the error.
        if (FAILED(hr)) break;
        if (pts.size() >= 2) OGR_G_AddGeometryDirectly(out->get(), Line(pts));
      }
      break;
    }
    case veskGeometryPolygon:
    case veskGeometryRing: {
      out->reset(OGR_G_CreateGeometry(wkbMultiPolygon));
      OGRGeometryH current = nullptr;
      for (auto& part : Parts(g)) {
        hr = PointsOf(part, &pts);
        if (FAILED(hr)) break;
        if (pts.size() < 3) continue;
        // Orientation is the fallback, with zero area counted as exterior; an answer from IRing
        // replaces it.
        bool exterior = SignedArea(pts) <= 0;
        CComQIPtr<IRing> ring(part);
        VARIANT_BOOL ext = VARIANT_TRUE;
        if (ring && SUCCEEDED(ring->get_IsExterior(&ext))) exterior = IsTrue(ext);
        // An exterior ring starts a new polygon and an interior one joins the current polygon.
        // Exterior, interior, exterior thus gives two polygons, the first with a hole. A leading
        // interior ring starts a polygon too, since there is none to join.
        if (exterior || !current) {
          current = OGR_G_CreateGeometry(wkbPolygon);
          OGR_G_AddGeometryDirectly(current, Ring(pts));
          // OGR stores this very handle and makes no copy, so current stays valid for the holes
          // added later.
          OGR_G_AddGeometryDirectly(out->get(), current);
        } else {
          OGR_G_AddGeometryDirectly(current, Ring(pts));
        }
      }
      break;
    }
    case veskGeometryEnvelope: {
      CComQIPtr<IEnvelope> e(g);
      if (!e) return Fail(E_INVALIDARG, "An envelope that offers no envelope interface", IID_IGeometry);
      double x0, y0, x1, y1;
      e->QueryCoords(&x0, &y0, &x1, &y1);
      // Clockwise from the lower left corner, then back to it: extent 0,0 to 2,1 gives (0,0),
      // (0,1), (2,1), (2,0), (0,0).
      pts = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}};
      out->reset(OGR_G_CreateGeometry(wkbPolygon));
      OGR_G_AddGeometryDirectly(out->get(), Ring(pts));
      return S_OK;
    }
    default:
      return Fail(E_INVALIDARG, "Geometries of type " + std::to_string(int(t)) + " cannot be stored", IID_IGeometry);
  }
  if (FAILED(hr)) {
    out->reset();
    return Fail(hr, "The parts of the geometry cannot be read", IID_IGeometry);
  }
  return S_OK;
}

// On success the caller owns the handle and must destroy it. It is null on failure and also, with
// S_OK, for a null or empty geometry.
HRESULT ToOgr(IGeometry* g, OGRGeometryH* out) {
  GeometryPtr built;
  HRESULT hr = BuildOgr(g, &built);
  *out = SUCCEEDED(hr) ? built.release() : nullptr;
  return hr;
}

// The type of g decides the class; wanted counts only when g is null or of a type not listed. A
// null g with a wanted polygon therefore gives an empty polygon.
HRESULT FromOgr(OGRGeometryH g, veskGeometryType wanted, ISpatialReference* sr, IGeometry** out) {
  *out = nullptr;
  // Flattening drops the Z and M variants, so a 3D point matches wkbPoint.
  OGRwkbGeometryType t = g ? wkbFlatten(OGR_G_GetGeometryType(g)) : wkbUnknown;
  veskGeometryType kind = wanted;
  if (g) {
    switch (t) {
      case wkbPoint: kind = veskGeometryPoint; break;
      case wkbMultiPoint: kind = veskGeometryMultipoint; break;
      case wkbLineString:
      case wkbMultiLineString: kind = veskGeometryPolyline; break;
      case wkbPolygon:
      case wkbMultiPolygon: kind = veskGeometryPolygon; break;
      default: break;
    }
  }
  const CLSID* clsid = nullptr;
  switch (kind) {
    case veskGeometryPoint: clsid = &CLSID_Point; break;
    case veskGeometryMultipoint: clsid = &CLSID_Multipoint; break;
    case veskGeometryPolyline: clsid = &CLSID_Polyline; break;
    case veskGeometryPolygon: clsid = &CLSID_Polygon; break;
    // S_FALSE passes a SUCCEEDED test, so callers must also check the returned pointer for null.
    default: return S_FALSE;
  }
  CComPtr<IGeometry> geom;
  HRESULT hr = geom.CoCreateInstance(*clsid);
  if (FAILED(hr)) return Fail(hr, "The geometry server cannot create a shape");
  if (g && !OGR_G_IsEmpty(g)) {
    switch (kind) {
      case veskGeometryPoint: {
        CComQIPtr<IPoint> p(geom);
        if (p && t == wkbPoint) p->PutCoords(OGR_G_GetX(g, 0), OGR_G_GetY(g, 0));
        break;
      }
      case veskGeometryMultipoint: {
        CComQIPtr<IPointCollection> pc(geom);
        std::vector<WKSPoint> pts;
        for (int i = 0, n = OGR_G_GetGeometryCount(g); i < n; ++i) {
          OGRGeometryH p = OGR_G_GetGeometryRef(g, i);
          pts.push_back({OGR_G_GetX(p, 0), OGR_G_GetY(p, 0)});
        }
        if (pc && !pts.empty()) pc->SetWKSPoints(LONG(pts.size()), pts.data());
        break;
      }
      case veskGeometryPolyline: {
        CComQIPtr<IGeometryCollection> gc(geom);
        if (!gc) break;
        if (t == wkbLineString) {
          hr = AddPart(gc, CLSID_Path, OgrPoints(g));
        } else {
          for (int i = 0, n = OGR_G_GetGeometryCount(g); i < n && SUCCEEDED(hr); ++i)
            hr = AddPart(gc, CLSID_Path, OgrPoints(OGR_G_GetGeometryRef(g, i)));
        }
        break;
      }
      case veskGeometryPolygon: {
        CComQIPtr<IGeometryCollection> gc(geom);
        if (!gc) break;
        // Ring 0 of an OGR polygon is the exterior and the rest are holes. hr is captured by
        // reference, so a failure here also ends the loop over polygons.
        auto addPolygon = [&](OGRGeometryH poly) {
          for (int r = 0, n = OGR_G_GetGeometryCount(poly); r < n && SUCCEEDED(hr); ++r) {
            std::vector<WKSPoint> pts = OgrPoints(OGR_G_GetGeometryRef(poly, r));
            if (pts.size() < 3) continue;
            // Closing comes first because SignedArea needs a closed ring.
            if (pts.front().X != pts.back().X || pts.front().Y != pts.back().Y) pts.push_back(pts.front());
            double a = SignedArea(pts);
            // Reverses a ring that runs the wrong way for its role. Both ends are the same vertex
            // and stay in place: A, B, C, A becomes A, C, B, A.
            if ((r == 0 && a > 0) || (r > 0 && a < 0)) std::reverse(pts.begin() + 1, pts.end() - 1);
            hr = AddPart(gc, CLSID_Ring, pts);
          }
        };
        if (t == wkbPolygon) {
          addPolygon(g);
        } else {
          for (int i = 0, n = OGR_G_GetGeometryCount(g); i < n && SUCCEEDED(hr); ++i)
            addPolygon(OGR_G_GetGeometryRef(g, i));
        }
        break;
      }
      default: break;
    }
    if (FAILED(hr)) return Fail(hr, "The geometry server cannot build a shape");
  }
  if (sr) geom->putref_SpatialReference(sr);
  *out = geom.Detach();
  return S_OK;
}

}  // namespace gdb
