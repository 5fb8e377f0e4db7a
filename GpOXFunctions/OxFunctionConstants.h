// The vocabulary shared by the tools on the first base: parameter names,
// keyword lists of coded-value parameters and their default values. The
// names of the c_VAR_* defaults do not say their texts; callers rely on the
// texts as they stand.
#pragma once

#include <atlbase.h>

extern const OLECHAR* const c_InputTable;
extern const OLECHAR* const c_OutputFeatureClass;
extern const OLECHAR* const c_CoordFormatType;
extern const OLECHAR* const c_InputStartField1;
extern const OLECHAR* const c_InputStartField2;
extern const OLECHAR* const c_InputEndField1;
extern const OLECHAR* const c_InputEndField2;
extern const OLECHAR* const c_InputXAxisField;
extern const OLECHAR* const c_InputYAxisField;
extern const OLECHAR* const c_InputAxisUnits;
extern const OLECHAR* const c_InputAxisFullOrSemi;
extern const OLECHAR* const c_InputRotationField;
extern const OLECHAR* const c_InputRotationUnits;
extern const OLECHAR* const c_InputIdField;
extern const OLECHAR* const c_InputDistanceField;
extern const OLECHAR* const c_InputDistanceUnits;
extern const OLECHAR* const c_InputAzimuthField;
extern const OLECHAR* const c_InputAzimuthUnits;
extern const OLECHAR* const c_InputLineType;
extern const OLECHAR* const c_InputDataFolder;
extern const OLECHAR* const c_DerivedTable;
extern const OLECHAR* const c_InputSortField;
extern const OLECHAR* const c_InputPointField1;
extern const OLECHAR* const c_InputPointField2;
extern const OLECHAR* const c_InputOmitFields;
extern const OLECHAR* const c_InputZoomToExtent;
extern const OLECHAR* const c_InputZoomToExtentUnion;
extern const OLECHAR* const c_InputPointFeatureClass;
extern const OLECHAR* const c_InputConnectivityTable;
extern const OLECHAR* const c_InputFromField;
extern const OLECHAR* const c_InputToField;
extern const OLECHAR* const c_InputJoinField;
extern const OLECHAR* const c_InputAdditionalFields;
extern const OLECHAR* const c_InputLineFeatureClass;
extern const OLECHAR* const c_DerivedFeatureClass;
extern const OLECHAR* const c_OutputLocation;
extern const OLECHAR* const c_OutputName;

// Keyword lists: a keyword's position in its list is its enumerator's value.
extern const OLECHAR* const c_KEY_CoordFormatType;
extern const OLECHAR* const c_KEY_DistanceUnitsType;
extern const OLECHAR* const c_KEY_AzimuthUnitsType;
extern const OLECHAR* const c_KEY_AxisFullOrSemiType;
extern const OLECHAR* const c_KEY_LineType;

// Default values: text variants built when the library's static data is.
extern const CComVariant c_VAR_DecimalDegrees;
extern const CComVariant c_VAR_Meters;
extern const CComVariant c_VAR_Degrees;
extern const CComVariant c_VAR_Full;
extern const CComVariant c_VAR_Geodesic;
