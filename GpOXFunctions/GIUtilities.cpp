/*
 * Turns tool parameters and table rows into typed values and points. Keyword texts become
 * enumerators by their position in a table, and unit enumerators become factors to metres or
 * degrees. The Unpack methods read parameter values through the utilities object that the
 * constructor creates, while the Pack methods write through the parameter's or variable's own
 * interface. GetPoint ties these together: it unpacks the notation and the field names, reads the
 * row's cells, then parses decimal degrees itself or hands the text to a coordinate tool. A row it
 * can't read ends as a failure code, not as an exception.
 */
#include "GIUtilities.h"
#include "GIUtilitiesImpl.h"

#include <OxvaraProduct.h>
#include <oxrt/utf8.h>

#include <charconv>
#include <cstring>
#include <string>

#include "Logger.h"

_COM_SMARTPTR_TYPEDEF(ICoordinateTool, __uuidof(ICoordinateTool));
_COM_SMARTPTR_TYPEDEF(IGPVariable, __uuidof(IGPVariable));

namespace {

using giutil::Create;
using giutil::Text;
using giutil::TextOf;

// Keywords as 8-bit text, in enumerator order.
const char* const c_coordinateFormatKeywords[] = {"Decimal Degrees", "DMS 1 Field", "DMS 2 Field", "UTM", "MGRS"};
// The position is cast straight to DistanceUnitType, so reordering this list without the enum
// would silently scale distances by the wrong factor.
const char* const c_distanceUnitKeywords[] = {"Meters",         "Kilometers", "Miles",
                                              "Nautical Miles", "Feet",       "US Survey Feet"};
const char* const c_azimuthUnitKeywords[] = {"Degrees", "Mils", "Rads", "Grads"};
const char* const c_lineTypeKeywords[] = {"Geodesic", "Great Circle", "Rhumb Line"};
const char* const c_axesKeywords[] = {"Full", "Semi"};

// N is deduced from the array, so a longer table needs no change here. A text that matches nothing
// gives the same 0 as the first keyword: "Yards" is read as "Meters", and the caller can't tell
// the two apart.
template <size_t N>
int32_t FindKeyword(const char* const (&keywords)[N], const CString& text) {
  for (size_t i = 0; i < N; ++i)
    if (text == CString(keywords[i])) return int32_t(i);
  return 0;
}

// Creates the class, runs it and asks for the smart pointer's interface.
template <class Ptr>
void CreateRunning(const CLSID& clsid, Ptr& out) {
  IUnknownPtr ipUnknown;
  if (FAILED(ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_ALL))) return;
  if (FAILED(OleRun(ipUnknown))) return;
  // The assignment queries for Ptr's interface; on the early returns above, out keeps the null it
  // was constructed with.
  out = ipUnknown;
}

}  // namespace

// A class that can't be created leaves its pointer null without an error here. The methods that
// need the object test the pointer when they use it.
GIUtilities::GIUtilities() {
  CreateRunning(CLSID_GPUtilities, m_pGPUtilities);
  CreateRunning(CLSID_MeasurementTool, m_pMeasurementTool);
  m_NumInvalidCoords = 0;
}

GIUtilities::~GIUtilities() {
  m_field_list.clear();
  m_pMeasurementTool = nullptr;
  m_pGPUtilities = nullptr;
}

CoordinateFormatType GIUtilities::GetCoordinateFormatType(const CString& keyword) const {
  return CoordinateFormatType(FindKeyword(c_coordinateFormatKeywords, keyword));
}

DistanceUnitType GIUtilities::GetDistanceUnitType(const CString& keyword) const {
  return DistanceUnitType(FindKeyword(c_distanceUnitKeywords, keyword));
}

AzimuthUnitType GIUtilities::GetAzimuthUnitType(const CString& keyword) const {
  return AzimuthUnitType(FindKeyword(c_azimuthUnitKeywords, keyword));
}

LineType GIUtilities::GetLineType(const CString& keyword) const {
  return LineType(FindKeyword(c_lineTypeKeywords, keyword));
}

AxesFullSemiType GIUtilities::GetAxesFullSemiType(const CString& keyword) const {
  return AxesFullSemiType(FindKeyword(c_axesKeywords, keyword));
}

// Multiply to get metres, divide to go back: 2.5 nautical miles are 2.5 * 1852 = 4630 m. The two
// kinds of foot differ by about two parts in a million, which is some 5 m over 2500 km.
double GIUtilities::GetToMetersConversionFactor(DistanceUnitType unit) const {
  switch (unit) {
    case MeterDistanceType: return 1.0;
    case KilometerDistanceType: return 1000.0;
    case MilesDistanceType: return 1609.344;
    case NauticalMilesDistanceType: return 1852.0;
    case FeetDistanceType: return 0.3048;
    case USSurveyFeetDistanceType: return 0.3048006096012192;
  }
  return 1.0;
}

// A mil here is 360/6400 of a degree, so 1600 mils * 0.05625 = 90 degrees; 100 grads * 0.9 give
// the same 90.
double GIUtilities::GetToDegreesConversionFactor(AzimuthUnitType unit) const {
  switch (unit) {
    case DegreesAzimuthType: return 1.0;
    case MilsAzimuthType: return 0.05625;
    case RadsAzimuthType: return 57.2957795;
    case GradsAzimuthType: return 0.9;
  }
  return 1.0;
}

// ---------------------------------------------------------------------------
// Parameter values.

HRESULT GIUtilities::UnpackGPValue(IUnknown* pParamOrValue, IGPValue** ppValue) {
  // Raises a _com_error instead of returning a code, so a caller must be ready for an exception as
  // well as for a failed HRESULT.
  if (!m_pGPUtilities) _com_issue_error(E_POINTER);
  return m_pGPUtilities->UnpackGPValue(pParamOrValue, ppValue);
}

HRESULT GIUtilities::UnpackGPValue(IArray* pParams, long index, IGPValue** ppValue) {
  if (pParams == nullptr) return E_POINTER;
  IUnknownPtr ipElement;
  HRESULT hr = pParams->get_Element(LONG(index), &ipElement);
  if (FAILED(hr)) return hr;
  return UnpackGPValue(ipElement, ppValue);
}

// Walks down a chain of variables: while the current value is itself a variable, the call repeats
// on that one, and the value is set on the last. Replacing an outer link would cut the variable
// off from the parameter that refers to it.
HRESULT GIUtilities::PackGPValue(IGPValue* pValue, IUnknown* pParamOrVariable) {
  if (pValue == nullptr || pParamOrVariable == nullptr) return E_POINTER;
  // The initialization queries for the interface and gives null when the object lacks it, so the
  // condition doubles as a type test.
  if (IGPVariablePtr ipVariable = pParamOrVariable) {
    IGPValuePtr ipCurrent;
    HRESULT hr = ipVariable->get_Value(&ipCurrent);
    if (FAILED(hr)) return hr;
    if (IGPVariablePtr ipInner = ipCurrent) return PackGPValue(pValue, ipInner);
    return ipVariable->putref_Value(pValue);
  }
  if (IGPParameterPtr ipParam = pParamOrVariable) {
    IGPValuePtr ipCurrent;
    HRESULT hr = ipParam->get_Value(&ipCurrent);
    if (FAILED(hr)) return hr;
    if (IGPVariablePtr ipInner = ipCurrent) return PackGPValue(pValue, ipInner);
    // The value is read through IGPParameter but set through the separate edit interface; a
    // parameter that doesn't offer it fails with E_FAIL.
    IGPParameterEditPtr ipEdit(pParamOrVariable);
    if (!ipEdit) return E_FAIL;
    return ipEdit->putref_Value(pValue);
  }
  return E_FAIL;
}

HRESULT GIUtilities::PackGPValue(IGPValue* pValue, IArray* pParams, long index) {
  if (pValue == nullptr || pParams == nullptr) return E_POINTER;
  IUnknownPtr ipElement;
  HRESULT hr = pParams->get_Element(LONG(index), &ipElement);
  if (FAILED(hr)) return hr;
  hr = PackGPValue(pValue, ipElement);
  if (SUCCEEDED(hr)) return hr;
  // The array may hold bare values instead of parameters. Such an element has nothing to set a
  // value on, so the array slot itself is replaced, which needs IArray2.
  IGPValuePtr ipPlain(ipElement);
  IArray2Ptr ipArray2(pParams);
  if (ipPlain && ipArray2) return ipArray2->Replace(LONG(index), pValue);
  return hr;
}

// ---------------------------------------------------------------------------
// Reading a point.

namespace {

// A field value as text; false for a database null.
bool FieldText(const VARIANT& value, CString* pText) {
  // A null means that the row has no location, while an empty variant counts as empty text.
  // GetPoint relies on this difference to reject the row.
  if (value.vt == VT_NULL) return false;
  if (value.vt == VT_EMPTY) {
    pText->Empty();
    return true;
  }
  // A packed number with decimals is read in the C locale, whatever the user's.
  return giutil::ValueText(value, pText);
}

// A number from a field value; text is read in the C locale, whatever the user's.
HRESULT FieldNumber(const VARIANT& value, double* pNumber) {
  if (value.vt == VT_EMPTY) {
    *pNumber = 0;
    return S_OK;
  }
  if (value.vt == VT_BSTR) {
    std::string text =
        oxrt::ToUtf8(value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring());
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // A blank cell holds no coordinate: never a point at 0.
    if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
    text = text.substr(first, last - first + 1);
    // std::from_chars accepts a minus sign but no plus sign, so "+12.5" is parsed from the 1
    // onwards.
    const char* begin = text.c_str() + (text[0] == '+' ? 1 : 0);
    const char* end = text.c_str() + text.size();
    const auto result = std::from_chars(begin, end, *pNumber);
    // The whole text must be used up: "12.5N" stops at the N and "12,5" at the comma, and both are
    // refused instead of being read as 12.5 or 12.
    if (result.ec != std::errc() || result.ptr != end) return DISP_E_TYPEMISMATCH;
    return S_OK;
  }
  // Numeric cells of other types are converted by COM. A database null fails here, but GetPoint
  // has already turned it away.
  CComVariant converted;
  HRESULT hr = VariantChangeType(&converted, &value, 0, VT_R8);
  if (FAILED(hr)) return hr;
  *pNumber = converted.dblVal;
  return S_OK;
}

// Comparisons with NaN are false, so a cell holding "nan", which std::from_chars does parse, is
// rejected here too.
bool InRange(double x, double y) { return x >= -180.0 && x <= 180.0 && y >= -90.0 && y <= 90.0; }

}  // namespace

// On success the caller owns one reference to the point; on failure *ppPoint is null, since it is
// cleared first and set last. Returning a failure is the ordinary way to say that a row has no
// usable location, and raised errors are logged and turned into E_FAIL below.
HRESULT GIUtilities::GetPoint(IRow* pRow, IArray* pInputs, int iParam1, int iParam2, IPoint** ppPoint) {
  if (ppPoint == nullptr) return E_POINTER;
  *ppPoint = nullptr;
  bool inDecimalDegrees = false;
  try {
    IPointPtr ipPoint;
    HRESULT hr = ipPoint.CreateInstance(CLSID_Point);
    if (FAILED(hr)) _com_issue_error(hr);

    IGPValuePtr ipFormat, ipField1, ipField2;
    if (FAILED(hr = UnpackGPValue(pInputs, 2, &ipFormat))) return hr;
    if (FAILED(hr = UnpackGPValue(pInputs, iParam1, &ipField1))) return hr;
    if (FAILED(hr = UnpackGPValue(pInputs, iParam2, &ipField2))) return hr;
    const CString format = TextOf(ipFormat);
    const CString name1 = TextOf(ipField1);
    const CString name2 = TextOf(ipField2);

    if (pRow == nullptr) _com_issue_error(E_POINTER);
    IFieldsPtr ipFields;
    if (FAILED(hr = pRow->get_Fields(&ipFields)) || !ipFields) _com_issue_error(FAILED(hr) ? hr : E_POINTER);
    LONG index1 = -1, index2 = -1;
    ipFields->FindField(CComBSTR(name1), &index1);
    ipFields->FindField(CComBSTR(name2), &index2);
    // FindField leaves -1 for an unknown name. The first field is required; the one-field
    // notations take their whole location from it.
    if (index1 < 0) return E_FAIL;

    const int notation = int(GetCoordinateFormatType(format));
    if (notation < DecimalDegreesType || notation > MGRSType) {
      ++m_NumInvalidCoords;
      return E_FAIL;
    }

    CComVariant value1, value2;
    pRow->get_Value(index1, &value1);
    if (index2 >= 0) pRow->get_Value(index2, &value2);

    if (notation == DecimalDegreesType) {
      if (value1.vt == VT_NULL || value2.vt == VT_NULL) return E_FAIL;
      inDecimalDegrees = true;
      double latitude = 0, longitude = 0;
      if (FAILED(hr = FieldNumber(value1, &latitude))) return hr;
      if (FAILED(hr = FieldNumber(value2, &longitude))) return hr;
      // The first field is latitude but X is longitude, so a row with 48.5 and 11 becomes X = 11,
      // Y = 48.5.
      ipPoint->PutCoords(longitude, latitude);
      if (!InRange(longitude, latitude)) return E_FAIL;
      return ipPoint.QueryInterface(IID_IPoint, ppPoint);
    }

    CString text1, text2;
    if (!FieldText(value1, &text1)) return E_FAIL;
    if (index2 >= 0 && !FieldText(value2, &text2)) return E_FAIL;
    CString location;
    LONG code = oxNotationDMS;
    switch (notation) {
      case DMS1FieldType: location = text1; break;
      // The two halves are joined by a space into the one-field form, so both DMS notations go to
      // the tool under the same code.
      case DMS2FieldType: location = text1 + L" " + text2; break;
      case UTMType:
        location = text1;
        code = oxNotationUTM;
        break;
      default:
        location = text1;
        // Grid references are often written in groups: "32U PU 12345 67890" goes to the tool as
        // "32UPU1234567890".
        location.Remove(L' ');
        code = oxNotationMGRS;
        break;
    }

    ICoordinateToolPtr ipTool;
    if (FAILED(hr = ipTool.CreateInstance(CLSID_CoordinateTool))) _com_issue_error(hr);
    // The same datum is passed as source and target, so the call changes the notation without a
    // datum shift.
    const CComVariant datum(L"WGS 1984 (WGS84)");
    IPointPtr ipConverted;
    ISpatialReferencePtr ipSystem;
    CComBSTR dms, utm, mgrs;
    ipTool->ConvertCoordinate(CComVariant(location), code, datum, datum, &ipConverted, &ipSystem, &dms, &utm, &mgrs);
    // The conversion's own HRESULT isn't tested; a missing point is what marks a text that the
    // tool could not read.
    if (!ipConverted) _com_issue_error(E_POINTER);
    double x = 0, y = 0;
    ipConverted->QueryCoords(&x, &y);
    if (!InRange(x, y)) return E_FAIL;
    ipPoint->PutCoords(x, y);
    return ipPoint.QueryInterface(IID_IPoint, ppPoint);
  } catch (...) {
    // Catching here keeps one bad row from ending the caller's loop over the table.
    Logger::Warning(inDecimalDegrees ? L"*** Exception in GIUtilities::GetPoint method, case DecimalDegreesType!"
                                     : L"*** Exception in GIUtilities::GetPoint method!");
    return E_FAIL;
  }
}

// For example "4830N01100E" has no separator, so a space goes in after the N. The parts are then
// 4830, N, 01100 and E, and the result is "483000.00N 0110000.00E". Texts longer than 21
// characters are left as they are.
void GIUtilities::ExpandDMS(CString* pText) {
  if (pText == nullptr || pText->GetLength() > 21) return;
  CString text = *pText;
  int separator = text.Find(L' ');
  if (separator < 0) separator = text.Find(L'/');
  if (separator < 0) {
    for (const wchar_t* letter : {L"n", L"N", L"s", L"S"}) {
      const int at = text.Find(letter);
      if (at >= 0) {
        text.Insert(at + 1, L' ');
        separator = at + 1;
        break;
      }
    }
  }
  // Without a separator after a hemisphere letter there is nothing to pad.
  if (separator < 2 || separator >= text.GetLength() - 1) return;
  CString latitude = text.Left(separator - 1);
  const CString latitudeLetter = text.Mid(separator - 1, 1);
  CString longitude = text.Mid(separator + 1, text.GetLength() - separator - 2);
  const CString longitudeLetter = text.Right(1);

  // The length tells which parts are present: up to 2 digits are degrees, up to 4 add minutes, up
  // to 6 add seconds. Longer texts are taken to have their decimals already.
  const int nLat = latitude.GetLength();
  if (nLat <= 2)
    latitude += L"0000.00";
  else if (nLat <= 4)
    latitude += L"00.00";
  else if (nLat <= 6)
    latitude += L".00";
  // Longitude has three digits of degrees, so its limits are one higher than those for latitude.
  const int nLon = longitude.GetLength();
  if (nLon <= 3)
    longitude += L"0000.00";
  else if (nLon <= 5)
    longitude += L"00.00";
  else if (nLon <= 7)
    longitude += L".00";
  *pText = latitude + latitudeLetter + L" " + longitude + longitudeLetter;
}
