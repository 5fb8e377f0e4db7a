// GIUtilities: the coordinate engine every tool on the first base holds by
// value. This unit gives its vocabulary (notations, units, line kinds and
// their keywords), the unit factors and the objects it keeps.
#pragma once

#include <atlstr.h>

#include <Halvorn.h>

#include <list>

#include "OxGpPtrs.h"

_COM_SMARTPTR_TYPEDEF(IMeasurementTool, __uuidof(IMeasurementTool));

enum CoordinateFormatType : int32_t {
  DecimalDegreesType = 0,
  DMS1FieldType = 1,
  DMS2FieldType = 2,
  UTMType = 3,
  MGRSType = 4,
};

enum DistanceUnitType : int32_t {
  MeterDistanceType = 0,
  KilometerDistanceType = 1,
  MilesDistanceType = 2,
  NauticalMilesDistanceType = 3,
  FeetDistanceType = 4,
  USSurveyFeetDistanceType = 5,
};

enum AzimuthUnitType : int32_t {
  DegreesAzimuthType = 0,
  MilsAzimuthType = 1,
  RadsAzimuthType = 2,
  GradsAzimuthType = 3,
};

// The numbers of the geometry library's tovelSGType, to which it is passed.
enum LineType : int32_t {
  GeodesicLineType = 0,
  GreatCircleLineType = 1,
  RhumbLineType = 2,
};

enum AxesFullSemiType : int32_t {
  FullAxesType = 0,
  SemiAxesType = 1,
};

// The geometry a table tool asks the engine to build.
enum ToolGeometryType : int32_t {
  TGPoint = 0,
  TGLine = 1,
  TGEllipse = 2,
  TGGeodesyline = 3,
};

class GIUtilities {
 public:
  GIUtilities();
  virtual ~GIUtilities();

  GIUtilities(const GIUtilities&) = delete;
  GIUtilities& operator=(const GIUtilities&) = delete;

  // Keyword parsers: the whole text, exactly and with case; no match gives 0.
  CoordinateFormatType GetCoordinateFormatType(const CString& keyword) const;
  DistanceUnitType GetDistanceUnitType(const CString& keyword) const;
  AzimuthUnitType GetAzimuthUnitType(const CString& keyword) const;
  LineType GetLineType(const CString& keyword) const;
  AxesFullSemiType GetAxesFullSemiType(const CString& keyword) const;

  // Factor from the unit to metres (degrees); 1 for a value that is no unit.
  double GetToMetersConversionFactor(DistanceUnitType unit) const;
  double GetToDegreesConversionFactor(AzimuthUnitType unit) const;

 public:
  IGPUtilitiesPtr m_pGPUtilities;
  IMeasurementToolPtr m_pMeasurementTool;
  std::list<CString> m_field_list;
  LONG m_NumInvalidCoords = 0;
};
