// Helpers for the veskGeometry tests: creation by class identifier, building
// geometries from coordinate lists and reading them back.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <gtest/gtest.h>
#include <zembra/geometry.h>

#include <string>
#include <vector>

#include "oxtest.h"

using Pts = std::vector<WKSPoint>;
using Parts = std::vector<Pts>;

// Registers the server once for the test program.
class GeometryTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
};

template <class I>
CComPtr<I> Create(const CLSID& clsid) {
  CComPtr<I> p;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I), reinterpret_cast<void**>(&p));
  EXPECT_EQ(hr, S_OK) << "creating a class";
  return p;
}

template <class I, class From>
CComPtr<I> Query(From* p) {
  CComPtr<I> out;
  if (p) p->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&out));
  return out;
}

CComPtr<IPoint> MakePoint(double x, double y, ISpatialReference* sr = nullptr);
// Paths of a polyline, rings of a polygon (as given: no closing is added).
CComPtr<IGeometry> MakePolyline(const Parts& parts, ISpatialReference* sr = nullptr);
CComPtr<IGeometry> MakePolygon(const Parts& parts, ISpatialReference* sr = nullptr);
CComPtr<IGeometry> MakeMultipoint(const Pts& pts);
CComPtr<IEnvelope> MakeEnvelope(double xmin, double ymin, double xmax, double ymax);
// A closed square ring, clockwise, from (x, y) with side s.
Pts Square(double x, double y, double s);

Parts ReadParts(IGeometry* g);
double Area(IGeometry* g);
double Length(IGeometry* g);
bool IsEmpty(IGeometry* g);

CComPtr<ISpatialReference> SystemByCode(LONG code);
