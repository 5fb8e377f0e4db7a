/*
 * Implements a COM tool that turns coordinate texts into points and points into coordinate texts,
 * on WGS 1984 alone. Both conversions first check the notation code and the datum arguments, then
 * leave the parsing or writing to the oxp functions. Those throw NotationError, which is caught
 * here so that no such exception crosses the COM boundary. Refused arguments go through Fail,
 * which attaches a description to the HRESULT, while null output pointers return a bare E_POINTER.
 */
#include "CoordinateTool.h"

using oxp::LatLon;
using oxp::NotationError;

// Names the same interface that InterfaceSupportsErrorInfo confirms; COM clients ask there before
// they use the description.
HRESULT CoCoordinateTool::Fail(HRESULT hr, const std::wstring& description) {
  return oxp::ReportError(CLSID_CoordinateTool, IID_ICoordinateTool, hr, description);
}

// A datum named by text (or left out, meaning WGS 1984). Only WGS 1984 is known.
HRESULT CoCoordinateTool::CheckDatum(const VARIANT& datum) {
  const VARIANT* v = &datum;
  // Script callers may pass a variant that refers to another one; one such level is unwrapped so
  // the switch sees the real type.
  if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
  switch (v->vt) {
    case VT_EMPTY:
    case VT_ERROR:  // an optional argument left out
      return S_OK;
    case VT_BSTR:
    case VT_BSTR | VT_BYREF: {
      BSTR b = v->vt == VT_BSTR ? v->bstrVal : (v->pbstrVal ? *v->pbstrVal : nullptr);
      std::wstring name = oxp::TextOf(b);
      // An empty name counts as left out, so it passes as WGS 1984.
      if (name.empty() || oxp::IsWgs84Name(name)) return S_OK;
      return Fail(E_INVALIDARG,
                  L"The datum \"" + name + L"\" is not supported; only " + oxp::kWgs84DisplayName + L" is.");
    }
    default: return Fail(E_INVALIDARG, L"A datum is given by its name.");
  }
}

// Writes n only for a known code, so callers must check the result before using n.
HRESULT CoCoordinateTool::NotationOf(LONG code, oxp::Notation& n) {
  switch (code) {
    case oxNotationDD: n = oxp::Notation::DD; return S_OK;
    case oxNotationDMS: n = oxp::Notation::DMS; return S_OK;
    case oxNotationUTM: n = oxp::Notation::UTM; return S_OK;
    case oxNotationMGRS: n = oxp::Notation::MGRS; return S_OK;
    case oxNotationUSNG: n = oxp::Notation::USNG; return S_OK;
  }
  return Fail(E_INVALIDARG, L"Unknown coordinate notation code " + std::to_wstring(code) + L".");
}

STDMETHODIMP CoCoordinateTool::get_DatumNames(VARIANT* pNames) {
  if (!pNames) return E_POINTER;
  VariantInit(pNames);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_BSTR, 0, 1);
  if (!sa) return E_OUTOFMEMORY;
  LONG i = 0;
  BSTR name = SysAllocString(oxp::kWgs84DisplayName);
  HRESULT hr = name ? SafeArrayPutElement(sa, &i, name) : E_OUTOFMEMORY;
  // SafeArrayPutElement stores its own copy of the string, so this one is freed on success and
  // failure alike; SysFreeString accepts null.
  SysFreeString(name);
  if (FAILED(hr)) {
    SafeArrayDestroy(sa);
    return hr;
  }
  // The type is set only once the array is complete, so after a failure the caller holds an empty
  // variant.
  pNames->vt = VT_ARRAY | VT_BSTR;
  pNames->parray = sa;
  return S_OK;
}

STDMETHODIMP CoCoordinateTool::FormatCoordinate(IPoint* pPoint, LONG notation, VARIANT datum, LONG precision,
                                                BSTR* pText) {
  if (!pText) return E_POINTER;
  *pText = nullptr;
  if (!pPoint) return E_POINTER;
  oxp::Notation n;
  if (HRESULT hr = NotationOf(notation, n); FAILED(hr)) return hr;
  if (HRESULT hr = CheckDatum(datum); FAILED(hr)) return hr;
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = pPoint->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  if (empty) return Fail(E_INVALIDARG, L"The point is empty.");
  double x = 0, y = 0;
  if (FAILED(hr = pPoint->QueryCoords(&x, &y))) return hr;
  // Any negative precision, such as -1, asks for the notation's default digits.
  if (precision < 0) precision = oxp::DefaultPrecision(n);
  try {
    // LatLon takes latitude first, so y comes before x: a point with x = 10 and y = 50 is written
    // as latitude 50, longitude 10. The coordinates are used as degrees as they stand, without
    // projection.
    return oxp::ReturnText(oxp::Format(n, {y, x}, precision), pText);
  } catch (const NotationError& e) {
    return Fail(E_INVALIDARG, L"The point (" + std::to_wstring(x) + L", " + std::to_wstring(y) +
                                  L") cannot be written as " + oxp::NotationName(n) + L": " + oxp::FromUtf8(e.what()) +
                                  L".");
  }
}

STDMETHODIMP CoCoordinateTool::ConvertCoordinate(VARIANT text, LONG notation, VARIANT inputDatum, VARIANT outputDatum,
                                                 IPoint** ppPoint, ISpatialReference** ppOutputSystem, BSTR* pDMS,
                                                 BSTR* pUTM, BSTR* pMGRS) {
  // The outputs are cleared before the first check that can fail, so no caller sees stale values.
  // Only ppPoint is required; the others may be null.
  if (ppOutputSystem) *ppOutputSystem = nullptr;
  if (pDMS) *pDMS = nullptr;
  if (pUTM) *pUTM = nullptr;
  if (pMGRS) *pMGRS = nullptr;
  if (!ppPoint) return E_POINTER;
  *ppPoint = nullptr;

  oxp::Notation n;
  if (HRESULT hr = NotationOf(notation, n); FAILED(hr)) return hr;
  if (HRESULT hr = CheckDatum(inputDatum); FAILED(hr)) return hr;
  if (HRESULT hr = CheckDatum(outputDatum); FAILED(hr)) return hr;

  std::wstring t;
  // Empty and null variants leave t empty and go on to Parse; other types, such as numbers, are
  // first converted to text.
  if (text.vt == VT_BSTR) {
    t = oxp::TextOf(text.bstrVal);
  } else if (text.vt != VT_EMPTY && text.vt != VT_NULL) {
    VARIANT s;
    VariantInit(&s);
    if (FAILED(VariantChangeType(&s, &text, 0, VT_BSTR))) return Fail(E_INVALIDARG, L"The location must be a text.");
    t = oxp::TextOf(s.bstrVal);
    VariantClear(&s);
  }

  LatLon p;
  try {
    p = oxp::Parse(n, t);
  } catch (const NotationError& e) {
    return Fail(E_INVALIDARG, L"\"" + t + L"\" is not a valid " + oxp::NotationName(n) + L" coordinate: " +
                                  oxp::FromUtf8(e.what()) + L".");
  }

  // The smart pointer releases the point on every early return; Detach hands the reference over
  // only at the end, so a failed call leaves *ppPoint null.
  CComPtr<IPoint> point;
  HRESULT hr = point.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return Fail(hr, L"The platform could not create a point.");
  // x is the longitude and y the latitude, the reverse of the member order in LatLon.
  if (FAILED(hr = point->PutCoords(p.lon, p.lat))) return hr;
  // The point's system is a convenience: without the platform's spatial
  // references the coordinates are still right.
  CComPtr<IGeographicCoordinateSystem> gcs;
  if (SUCCEEDED(oxp::CreateWgs84System(&gcs)) && gcs) {
    point->putref_SpatialReference(gcs);
    // QueryInterface adds the reference that the caller must release.
    if (ppOutputSystem) gcs->QueryInterface(IID_ISpatialReference, reinterpret_cast<void**>(ppOutputSystem));
  }

  try {
    if (pDMS) oxp::ReturnText(oxp::Format(oxp::Notation::DMS, p, oxp::DefaultPrecision(oxp::Notation::DMS)), pDMS);
    if (pUTM) oxp::ReturnText(oxp::Format(oxp::Notation::UTM, p, oxp::DefaultPrecision(oxp::Notation::UTM)), pUTM);
    if (pMGRS) oxp::ReturnText(oxp::Format(oxp::Notation::MGRS, p, oxp::DefaultPrecision(oxp::Notation::MGRS)), pMGRS);
  } catch (const NotationError&) {
    // Every parsed location can be written; should one not be, its texts stay null.
  }
  *ppPoint = point.Detach();
  return S_OK;
}

STDMETHODIMP CoCoordinateTool::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_ICoordinateTool) ? S_OK : S_FALSE;
}
