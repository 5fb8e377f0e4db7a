// Shared helpers of the carto tests: object creation, geometries, records and pixels.
#pragma once

#include <gtest/gtest.h>

#include <atlbase.h>
#include <atlcom.h>

#include <zembra/carto.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "oxtest.h"

namespace carto_test {

// Registers the servers once; pins fontconfig to the fonts the project installs.
class CartoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
};

template <class Q>
CComPtr<Q> Make(REFCLSID clsid) {
  CComPtr<Q> p;
  EXPECT_EQ(S_OK, p.CoCreateInstance(clsid));
  return p;
}

CComPtr<IColor> Rgb(int r, int g, int b);
LONG RgbValue(int r, int g, int b);

CComPtr<IGeometry> MakePoint(double x, double y, ISpatialReference* sr = nullptr);
CComPtr<IGeometry> MakePolyline(const std::vector<std::pair<double, double>>& pts);
CComPtr<IGeometry> MakePolygon(const std::vector<std::pair<double, double>>& ring);
CComPtr<ISpatialReference> SystemByCode(LONG code);

// A display whose transformation shows the map box (x0, y0)-(x1, y1) in a frame of w by h pixels.
CComPtr<IDisplay> MakeDisplay(double x0, double y0, double x1, double y1, LONG w, LONG h,
                              ISpatialReference* sr = nullptr);

std::vector<std::string> Records(IDisplay* d);
// The raw JSON value of key in a record ("op" -> "\"point\"", "symbol" -> "{...}").
std::string JsonField(const std::string& json, const std::string& key);
std::vector<double> Numbers(const std::string& jsonArray);

LONG Pixel(IDisplay* d, LONG x, LONG y);

// A new workspace of a factory: in memory (parent empty) or a folder kind under parent.
CComPtr<IFeatureWorkspace> NewWorkspace(REFCLSID factory, const std::wstring& parent, const std::wstring& name);
// Squares of side 10 in UTM 32N, 20 apart along x from x0, with KIND (text) and LEVEL (integer).
CComPtr<IFeatureClass> MakeSquares(IFeatureWorkspace* ws, const wchar_t* name,
                                   const std::vector<std::pair<const wchar_t*, int>>& rows, double x0 = 0);
// A table without geometry: OBJECTID, KIND (text) and LEVEL (integer), one row per pair.
CComPtr<ITable> MakeTable(IFeatureWorkspace* ws, const wchar_t* name,
                          const std::vector<std::pair<const wchar_t*, int>>& rows);
std::string Text(BSTR b);

}  // namespace carto_test
