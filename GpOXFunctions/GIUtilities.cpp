#include "GIUtilities.h"

#include <cstring>

namespace {

// Keywords as 8-bit text, in enumerator order.
const char* const c_coordinateFormatKeywords[] = {"Decimal Degrees", "DMS 1 Field", "DMS 2 Field", "UTM", "MGRS"};
const char* const c_distanceUnitKeywords[] = {"Meters",         "Kilometers", "Miles",
                                              "Nautical Miles", "Feet",       "US Survey Feet"};
const char* const c_azimuthUnitKeywords[] = {"Degrees", "Mils", "Rads", "Grads"};
const char* const c_lineTypeKeywords[] = {"Geodesic", "Great Circle", "Rhumb Line"};
const char* const c_axesKeywords[] = {"Full", "Semi"};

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
  out = ipUnknown;
}

}  // namespace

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

double GIUtilities::GetToDegreesConversionFactor(AzimuthUnitType unit) const {
  switch (unit) {
    case DegreesAzimuthType: return 1.0;
    case MilsAzimuthType: return 0.05625;
    case RadsAzimuthType: return 57.2957795;
    case GradsAzimuthType: return 0.9;
  }
  return 1.0;
}
