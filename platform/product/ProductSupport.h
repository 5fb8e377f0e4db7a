// Helpers shared by the product's COM classes: error info, text out,
// datum identity of geographic systems.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <string>
#include <string_view>

#include <zembra/geometry.h>

#include "CoordinateText.h"

namespace oxp {

// Sets the thread's error info (source: the class) and returns hr.
HRESULT ReportError(REFCLSID clsid, REFIID iid, HRESULT hr, const std::wstring& description);

// A new BSTR for *out; E_POINTER for a null out, E_OUTOFMEMORY when allocation fails.
HRESULT ReturnText(const std::wstring& text, BSTR* out);

// The text of a BSTR (a null BSTR is empty).
std::wstring TextOf(BSTR b);

// Datum identity of a geographic system: its datum's name and authority code.
struct DatumId {
  std::wstring name;  // as the system gives it; empty when unknown
  LONG code = 0;      // 0 when unknown
  bool wgs84 = false;
};
DatumId DatumOf(IGeographicCoordinateSystem* gcs);
bool SameDatum(const DatumId& a, const DatumId& b);

// The ellipsoid of a geographic system's datum (WGS 1984 for no system).
// E_FAIL when the system names no ellipsoid with a usable size.
HRESULT EllipsoidOf(IGeographicCoordinateSystem* gcs, Ellipsoid& e);

// Whether a datum name given as text names WGS 1984 ("WGS 1984 (WGS84)",
// "WGS84", "D_WGS_1984", ...).
bool IsWgs84Name(std::wstring_view name);

// The product's display name of the only supported datum.
inline constexpr const wchar_t* kWgs84DisplayName = L"WGS 1984 (WGS84)";

// A new WGS 1984 geographic system from the platform's spatial reference environment.
HRESULT CreateWgs84System(IGeographicCoordinateSystem** gcs);

}  // namespace oxp
