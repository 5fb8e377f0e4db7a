/*
 * Implements the COM methods of a coordinate object that holds one location as latitude and
 * longitude in m_pos and turns it into text, grid values or a map point on request. put_Text,
 * PutDecimalDegrees and putref_Point fill m_pos; the last two go through SetHeld, which first
 * proves that the notation can write the location. One coordinate system applies to texts and
 * another to points, and CheckDatums stops a conversion when their datums differ. Setters that
 * change precision or the text system clear m_writtenKnown, because m_written was made with the
 * old settings.
 */
#include "CoordinateClasses.h"

#include <cmath>

using oxp::LatLon;
using oxp::NotationError;

namespace {

bool IsGrid(oxp::Notation n) { return n == oxp::Notation::UTM || n == oxp::Notation::MGRS || n == oxp::Notation::USNG; }

oxp::DatumId DatumOrWgs84(IGeographicCoordinateSystem* gcs) {
  if (gcs) return oxp::DatumOf(gcs);
  oxp::DatumId id;
  id.name = L"WGS 1984";
  id.code = 6326;
  id.wgs84 = true;
  return id;
}

std::wstring Quoted(const std::wstring& s) { return L"\"" + s + L"\""; }

}  // namespace

HRESULT CoordinateImpl::Fail(HRESULT hr, const std::wstring& description) const {
  return oxp::ReportError(m_clsid, IID_ICoordinate, hr, description);
}

HRESULT CoordinateImpl::NothingHeld() const {
  return Fail(E_FAIL, std::wstring(L"The ") + oxp::NotationName(m_notation) + L" coordinate holds no location.");
}

// The ellipsoid is checked first, so a grid notation whose text system gives none fails with that
// reason even when the datums differ too.
HRESULT CoordinateImpl::CheckDatums() const {
  if (!m_textGCS && !m_pointGCS) return S_OK;  // both WGS 1984
  if (HRESULT hr = CheckEllipsoid(m_textDatum); FAILED(hr)) return hr;
  if (!m_sameDatum)
    return Fail(E_INVALIDARG, L"Texts on datum " + Quoted(m_textDatum.name) + L" and points on datum " +
                                  Quoted(m_pointDatum.name) +
                                  L" would need a datum transformation, which a coordinate does not make.");
  return S_OK;
}

// Call this after either system pointer changes. It rereads both datums and drops
// m_checkedPointSystem, which was accepted against the earlier point datum and would otherwise let
// a point on that datum skip the comparison in putref_Point.
void CoordinateImpl::DatumsChanged() {
  m_textDatum = DatumOrWgs84(m_textGCS);
  m_pointDatum = DatumOrWgs84(m_pointGCS);
  m_sameDatum = oxp::SameDatum(m_textDatum, m_pointDatum);
  m_checkedPointSystem.Release();
}

HRESULT CoordinateImpl::CheckEllipsoid(const oxp::DatumId& text) const {
  if (!IsGrid(m_notation) || SUCCEEDED(m_ellipsoidKnown)) return S_OK;
  return Fail(E_INVALIDARG, L"The datum " + Quoted(text.name) + L" names no ellipsoid to reckon " +
                                oxp::NotationName(m_notation) + L" coordinates on.");
}

// The members are assigned after the last check, so a refused location leaves m_pos and m_held as
// they were. The kept text is given up before that; after a refusal get_Text formats the earlier
// location anew.
template <class What>
HRESULT CoordinateImpl::SetHeld(LatLon p, const What& what, bool parsed) {
  if (!oxp::InRange(p)) return Fail(E_INVALIDARG, what() + L" lies outside -90..90 latitude or -180..180 longitude.");
  m_writtenKnown = false;
  if (!parsed) {
    try {
      // The notation must be able to write it back; get_Text gives what it wrote.
      m_written = oxp::Format(m_notation, p, m_precision, m_ellipsoid);
      m_writtenKnown = true;
    } catch (const NotationError& e) {
      return Fail(E_INVALIDARG, what() + L" cannot be written as " + oxp::NotationName(m_notation) + L": " +
                                    oxp::FromUtf8(e.what()) + L".");
    }
  }
  m_pos = p;
  m_held = true;
  return S_OK;
}

HRESULT CoordinateImpl::Grid(oxp::GridPosition& g) const {
  if (!m_held) return NothingHeld();
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  try {
    g = oxp::ToGrid(m_pos, m_ellipsoid);
  } catch (const NotationError& e) {
    return Fail(E_FAIL, oxp::FromUtf8(e.what()));
  }
  return S_OK;
}

STDMETHODIMP CoordinateImpl::get_Text(BSTR* pText) {
  if (!pText) return E_POINTER;
  *pText = nullptr;
  if (!m_held) return NothingHeld();
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  try {
    // m_written was made without a template, at the precision and on the ellipsoid still in force,
    // so it can be returned without formatting again.
    if (m_template.empty() && m_writtenKnown) return oxp::ReturnText(m_written, pText);
    std::wstring text = m_template.empty()
                            ? oxp::Format(m_notation, m_pos, m_precision, m_ellipsoid)
                            : oxp::ApplyTemplate(m_template, oxp::TemplateArguments(m_notation, m_pos, m_precision));
    return oxp::ReturnText(text, pText);
  } catch (const NotationError& e) {
    return Fail(E_FAIL, L"The location cannot be written as " + std::wstring(oxp::NotationName(m_notation)) + L": " +
                            oxp::FromUtf8(e.what()) + L".");
  }
}

// A null BSTR is read as an empty text, which Parse refuses. Parse throws before m_pos is touched,
// so a bad text keeps the earlier location.
STDMETHODIMP CoordinateImpl::put_Text(BSTR text) {
  std::wstring_view t(text ? text : L"", text ? SysStringLen(text) : 0);
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  try {
    LatLon p = oxp::Parse(m_notation, t, m_ellipsoid);
    if (oxp::InRange(p)) {  // always so for a text read here; SetHeld words a refusal
      m_pos = p;
      m_held = true;
      m_writtenKnown = false;
      return S_OK;
    }
    return SetHeld(
        p, [&] { return Quoted(std::wstring(t)); }, true);
  } catch (const NotationError& e) {
    return Fail(E_INVALIDARG, Quoted(std::wstring(t)) + L" is not a valid " + oxp::NotationName(m_notation) +
                                  L" coordinate: " + oxp::FromUtf8(e.what()) + L".");
  }
}

STDMETHODIMP CoordinateImpl::get_Notation(BSTR* pName) { return oxp::ReturnText(oxp::NotationName(m_notation), pName); }

STDMETHODIMP CoordinateImpl::get_Precision(LONG* pDigits) {
  if (!pDigits) return E_POINTER;
  *pDigits = m_precision;
  return S_OK;
}

// The held location stays and is written with the new count of digits at the next get_Text; the
// text kept from the old precision is dropped.
STDMETHODIMP CoordinateImpl::put_Precision(LONG digits) {
  if (digits < 0 || digits > oxp::MaxPrecision(m_notation))
    return Fail(E_INVALIDARG, L"The precision of " + std::wstring(oxp::NotationName(m_notation)) + L" texts is 0.." +
                                  std::to_wstring(oxp::MaxPrecision(m_notation)) + L", not " + std::to_wstring(digits) +
                                  L".");
  m_precision = digits;
  m_writtenKnown = false;
  return S_OK;
}

STDMETHODIMP CoordinateImpl::put_Template(BSTR pattern) {
  std::wstring t = oxp::TextOf(pattern);
  if (t.empty()) {
    m_template.clear();
    return S_OK;
  }
  if (m_notation != oxp::Notation::DD && m_notation != oxp::Notation::DMS)
    return Fail(E_NOTIMPL, std::wstring(oxp::NotationName(m_notation)) + L" texts take no template.");
  try {
    // DD offers degrees, decimals and hemisphere letter for each of the two values, which makes 6
    // arguments; DMS adds minutes and seconds to each, which makes 10. The check throws before
    // m_template changes.
    oxp::CheckTemplate(t, m_notation == oxp::Notation::DD ? 6 : 10);
  } catch (const NotationError& e) {
    return Fail(E_INVALIDARG, Quoted(t) + L" is not a valid template: " + oxp::FromUtf8(e.what()) + L".");
  }
  m_template = t;
  return S_OK;
}

STDMETHODIMP CoordinateImpl::get_Template(BSTR* pPattern) { return oxp::ReturnText(m_template, pPattern); }

STDMETHODIMP CoordinateImpl::get_IsEmpty(VARIANT_BOOL* pEmpty) {
  if (!pEmpty) return E_POINTER;
  *pEmpty = m_held ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

STDMETHODIMP CoordinateImpl::GetDecimalDegrees(double* pX, double* pY) {
  if (!pX || !pY) return E_POINTER;
  if (!m_held) return NothingHeld();
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  *pX = m_pos.lon;
  *pY = m_pos.lat;
  return S_OK;
}

STDMETHODIMP CoordinateImpl::PutDecimalDegrees(double x, double y) {
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  // x is the longitude and y the latitude, while LatLon takes the latitude first, hence the swap.
  return SetHeld(
      {y, x}, [&] { return L"The location (" + std::to_wstring(x) + L", " + std::to_wstring(y) + L")"; }, false);
}

STDMETHODIMP CoordinateImpl::get_Point(IPoint** ppPoint) {
  if (!ppPoint) return E_POINTER;
  *ppPoint = nullptr;
  if (!m_held) return NothingHeld();
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  CComPtr<IPoint> point;
  HRESULT hr = point.CoCreateInstance(CLSID_Point, nullptr, CLSCTX_INPROC_SERVER);
  if (FAILED(hr)) return Fail(hr, L"The platform could not create a point.");
  if (FAILED(hr = point->PutCoords(m_pos.lon, m_pos.lat))) return hr;
  CComPtr<IGeographicCoordinateSystem> gcs = m_pointGCS;
  if (!gcs) oxp::CreateWgs84System(&gcs);  // without one the point simply carries no system
  if (gcs) point->putref_SpatialReference(gcs);
  *ppPoint = point.Detach();
  return S_OK;
}

STDMETHODIMP CoordinateImpl::putref_Point(IPoint* pPoint) {
  if (!pPoint) return E_POINTER;
  if (HRESULT hr = CheckDatums(); FAILED(hr)) return hr;
  VARIANT_BOOL empty = VARIANT_TRUE;
  HRESULT hr = pPoint->get_IsEmpty(&empty);
  if (FAILED(hr)) return hr;
  if (empty) return Fail(E_INVALIDARG, L"The point is empty.");
  CComPtr<ISpatialReference> sr;
  pPoint->get_SpatialReference(&sr);
  // The same system object as last time needs no second datum comparison. m_checkedPointSystem
  // holds a reference, so while it is kept no other object can appear at that address and pass by
  // mistake.
  if (sr && sr != m_checkedPointSystem) {
    CComPtr<IGeographicCoordinateSystem> gcs;
    if (FAILED(sr->QueryInterface(IID_IGeographicCoordinateSystem, reinterpret_cast<void**>(&gcs)))) {
      CComPtr<IUnknown> unknownSystem;
      // An unknown coordinate system is let through without a datum comparison, as a point with no
      // system is. Other systems that are not geographic count as projected.
      if (FAILED(sr->QueryInterface(IID_IUnknownCoordinateSystem, reinterpret_cast<void**>(&unknownSystem))))
        return Fail(E_INVALIDARG, L"The point is projected; a coordinate takes geographic points.");
    } else {
      const oxp::DatumId have = oxp::DatumOf(gcs), &want = m_pointDatum;
      if (!oxp::SameDatum(have, want))
        return Fail(E_INVALIDARG, L"The point lies on datum " + Quoted(have.name) + L", not on " + Quoted(want.name) +
                                      L"; a coordinate makes no datum transformation.");
    }
    m_checkedPointSystem = sr;
  }
  double x = 0, y = 0;
  if (FAILED(hr = pPoint->QueryCoords(&x, &y))) return hr;
  return SetHeld(
      {y, x}, [&] { return L"The point (" + std::to_wstring(x) + L", " + std::to_wstring(y) + L")"; }, false);
}

// A bad text is an answer, not a failure: the result is S_OK with VARIANT_FALSE, and no error
// description is set. The held location is left alone.
STDMETHODIMP CoordinateImpl::IsValidText(BSTR text, VARIANT_BOOL* pValid) {
  if (!pValid) return E_POINTER;
  *pValid = VARIANT_FALSE;
  try {
    if (FAILED(m_ellipsoidKnown) && IsGrid(m_notation)) return S_OK;
    LatLon p = oxp::Parse(m_notation, oxp::TextOf(text), m_ellipsoid);
    // Reading is not enough: the location must also be writable at the current precision, or
    // Format throws and the answer stays false.
    oxp::Format(m_notation, p, m_precision, m_ellipsoid);
    *pValid = VARIANT_TRUE;
  } catch (const NotationError&) {
  }
  return S_OK;
}

STDMETHODIMP CoordinateImpl::get_Latitude(double* pLatitude) {
  double x;
  return GetDecimalDegrees(&x, pLatitude);
}

STDMETHODIMP CoordinateImpl::get_Longitude(double* pLongitude) {
  double y;
  return GetDecimalDegrees(pLongitude, &y);
}

STDMETHODIMP CoordinateImpl::get_Zone(LONG* pZone) {
  if (!pZone) return E_POINTER;
  oxp::GridPosition g;
  HRESULT hr = Grid(g);
  // Zone 0 marks a polar location, which lies in UPS and has no zone number.
  if (SUCCEEDED(hr)) *pZone = g.zone;
  return hr;
}

STDMETHODIMP CoordinateImpl::get_Band(BSTR* pBand) {
  if (!pBand) return E_POINTER;
  *pBand = nullptr;
  oxp::GridPosition g;
  HRESULT hr = Grid(g);
  return SUCCEEDED(hr) ? oxp::ReturnText(g.band, pBand) : hr;
}

STDMETHODIMP CoordinateImpl::get_Easting(double* pEasting) {
  if (!pEasting) return E_POINTER;
  oxp::GridPosition g;
  HRESULT hr = Grid(g);
  if (SUCCEEDED(hr)) *pEasting = g.easting;
  return hr;
}

STDMETHODIMP CoordinateImpl::get_Northing(double* pNorthing) {
  if (!pNorthing) return E_POINTER;
  oxp::GridPosition g;
  HRESULT hr = Grid(g);
  if (SUCCEEDED(hr)) *pNorthing = g.northing;
  return hr;
}

STDMETHODIMP CoordinateImpl::Clear() {
  m_held = false;
  m_writtenKnown = false;
  m_pos = {};
  return S_OK;
}

// Looks the datum up afresh because m_textDatum is filled by DatumsChanged, which runs when a
// system is put; before that this still yields the WGS 1984 name.
STDMETHODIMP CoordinateImpl::get_DatumName(BSTR* pName) { return oxp::ReturnText(DatumOrWgs84(m_textGCS).name, pName); }

STDMETHODIMP CoordinateImpl::putref_GeographicCoordinateSystem(IGeographicCoordinateSystem* pGCS) {
  // Kept even when refused, so that later conversions fail instead of using a wrong ellipsoid.
  m_textGCS = pGCS;
  // DatumsChanged reads m_textGCS and CheckEllipsoid reads m_ellipsoidKnown, so both must be set
  // before those calls. The kept text was reckoned on the earlier ellipsoid and is dropped.
  m_ellipsoidKnown = oxp::EllipsoidOf(pGCS, m_ellipsoid);
  m_writtenKnown = false;
  DatumsChanged();
  return CheckEllipsoid(m_textDatum);
}

STDMETHODIMP CoordinateImpl::get_GeographicCoordinateSystem(IGeographicCoordinateSystem** ppGCS) {
  if (!ppGCS) return E_POINTER;
  return m_textGCS.CopyTo(ppGCS);
}

STDMETHODIMP CoordinateImpl::putref_PointCoordinateSystem(IGeographicCoordinateSystem* pGCS) {
  // The held location is not converted; a datum that differs from the texts' shows up as a failure
  // of the next conversion, not here.
  m_pointGCS = pGCS;
  DatumsChanged();
  return S_OK;
}

STDMETHODIMP CoordinateImpl::get_PointCoordinateSystem(IGeographicCoordinateSystem** ppGCS) {
  if (!ppGCS) return E_POINTER;
  return m_pointGCS.CopyTo(ppGCS);
}

STDMETHODIMP CoordinateImpl::InterfaceSupportsErrorInfo(REFIID riid) {
  return InlineIsEqualGUID(riid, IID_ICoordinate) ? S_OK : S_FALSE;
}
