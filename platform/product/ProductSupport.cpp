/*
 * Carries texts and error info across the COM boundary and decides which datum and ellipsoid a
 * geographic system stands for. DatumOf gathers a datum's name and code and settles once whether
 * it is WGS 1984; SameDatum then compares two such results without going back to the systems.
 * Names are compared only after Squeeze has brought them to a common form.
 */
#include "ProductSupport.h"

namespace oxp {

HRESULT ReportError(REFCLSID clsid, REFIID iid, HRESULT hr, const std::wstring& description) {
  AtlReportError(clsid, description.c_str(), iid, hr);
  return hr;
}

// An empty text still gives a real, zero-length BSTR, so a null result means only that allocation
// failed.
HRESULT ReturnText(const std::wstring& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = SysAllocStringLen(text.data(), UINT(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Uses the stored length, not the terminator, so embedded nulls survive.
std::wstring TextOf(BSTR b) { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }

namespace {
// Upper-case letters and digits only: "D_WGS_1984" and "WGS 1984" compare alike.
std::wstring Squeeze(std::wstring_view s) {
  std::wstring r;
  // Only ASCII letters and digits pass, without regard to locale; blanks, underscores and brackets
  // drop out.
  for (wchar_t c : s) {
    if (c >= L'a' && c <= L'z')
      r += wchar_t(c - L'a' + L'A');
    else if ((c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9'))
      r += c;
  }
  return r;
}
}  // namespace

bool IsWgs84Name(std::wstring_view name) {
  // Entries must be written in squeezed form or they can never match: "WGS 1984 (WGS84)" is looked
  // up as "WGS1984WGS84".
  static const wchar_t* const kNames[] = {L"WGS1984WGS84",
                                          L"WGS1984",
                                          L"WGS84",
                                          L"DWGS1984",
                                          L"GCSWGS1984",
                                          L"WORLDGEODETICSYSTEM1984",
                                          L"WORLDGEODETICSYSTEM1984ENSEMBLE"};
  std::wstring s = Squeeze(name);
  for (const wchar_t* n : kNames)
    if (s == n) return true;
  return false;
}

DatumId DatumOf(IGeographicCoordinateSystem* gcs) {
  DatumId id;
  if (!gcs) return id;
  CComPtr<IDatum> datum;
  if (SUCCEEDED(gcs->get_Datum(&datum)) && datum) {
    // The BSTR is freed on both paths, which is fine when the call failed because SysFreeString
    // accepts null.
    BSTR name = nullptr;
    if (SUCCEEDED(datum->get_Name(&name))) id.name = TextOf(name);
    SysFreeString(name);
    datum->get_FactoryCode(&id.code);
  }
  LONG gcsCode = 0;
  gcs->get_FactoryCode(&gcsCode);
  // 6326 and 4326 are the EPSG codes of the WGS 1984 datum and system. A known datum code outranks
  // the name: a datum called "WGS84" with another nonzero code is not taken as WGS 1984. The
  // system's code counts only when the datum gave no name.
  id.wgs84 = id.code == 6326 || (id.code == 0 && IsWgs84Name(id.name)) || (id.name.empty() && gcsCode == 4326);
  // Must stay after the test above: filling in the system's name earlier would switch off the 4326
  // rule and put that name through the datum name check.
  if (id.name.empty()) {
    BSTR name = nullptr;
    if (SUCCEEDED(gcs->get_Name(&name))) id.name = TextOf(name);
    SysFreeString(name);
  }
  return id;
}

HRESULT EllipsoidOf(IGeographicCoordinateSystem* gcs, Ellipsoid& e) {
  // Reset first, so a null system or a failure leaves the default ellipsoid in e.
  e = Ellipsoid();
  if (!gcs) return S_OK;
  CComPtr<IDatum> datum;
  CComPtr<ISpheroid> spheroid;
  // The starting values lie outside the accepted ranges, so a getter that succeeds without writing
  // is still refused.
  double a = 0, f = -1;
  if (FAILED(gcs->get_Datum(&datum)) || !datum || FAILED(datum->get_Spheroid(&spheroid)) || !spheroid ||
      FAILED(spheroid->get_SemiMajorAxis(&a)) || FAILED(spheroid->get_Flattening(&f)))
    return E_FAIL;
  // A sphere (f = 0) is a valid model; a flattening of a half or more is not an earth.
  if (!(a > 0) || !(f >= 0 && f < 0.5)) return E_FAIL;
  // Written only after both values have passed, so e never mixes a new axis with a default
  // flattening.
  e.a = a;
  e.f = f;
  return S_OK;
}

bool SameDatum(const DatumId& a, const DatumId& b) {
  // Once either side is WGS 1984 the flags alone decide, so a side known by code matches one known
  // only by name.
  if (a.wgs84 || b.wgs84) return a.wgs84 == b.wgs84;
  // Two known codes settle it even when the names differ; names are used only if a code is
  // missing.
  if (a.code != 0 && b.code != 0) return a.code == b.code;
  // Two unknown names do not count as equal.
  return !a.name.empty() && Squeeze(a.name) == Squeeze(b.name);
}

HRESULT CreateWgs84System(IGeographicCoordinateSystem** gcs) {
  if (!gcs) return E_POINTER;
  *gcs = nullptr;
  CComPtr<ISpatialReferenceFactory> factory;
  HRESULT hr = factory.CoCreateInstance(CLSID_SpatialReferenceEnvironment, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return hr;
  // The out pointer was cleared before the factory was created, so a failure there leaves the
  // caller with null.
  return factory->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, gcs);
}

}  // namespace oxp
