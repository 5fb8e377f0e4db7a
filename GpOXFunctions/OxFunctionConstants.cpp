/*
 * Keeps in one place the texts that the tools must spell alike. Names and keyword lists are
 * pointers to literals, ready before any code runs, while the defaults are built by TextVariant
 * during static initialisation and own their text. Another file's static initialiser must
 * therefore not read a default, as the order between files is not fixed. Each default repeats a
 * keyword of its list, so the two must change together.
 */
#include "OxFunctionConstants.h"

// The header's extern declarations give these constants external linkage; one added here without a
// declaration there would be visible in this file only.
const OLECHAR* const c_InputTable = L"input_table";
const OLECHAR* const c_OutputFeatureClass = L"output_fc";
const OLECHAR* const c_CoordFormatType = L"coord_format_type";
const OLECHAR* const c_InputStartField1 = L"input_start_field_1";
const OLECHAR* const c_InputStartField2 = L"input_start_field_2";
const OLECHAR* const c_InputEndField1 = L"input_end_field_1";
const OLECHAR* const c_InputEndField2 = L"input_end_field_2";
// X goes with the minor axis and Y with the major one.
const OLECHAR* const c_InputXAxisField = L"input_minor_axis_field";
const OLECHAR* const c_InputYAxisField = L"input_major_axis_field";
const OLECHAR* const c_InputAxisUnits = L"input_axis_units";
const OLECHAR* const c_InputAxisFullOrSemi = L"input_axes_full_or_semi";
const OLECHAR* const c_InputRotationField = L"input_rotation_field";
const OLECHAR* const c_InputRotationUnits = L"input_rotation_units";
const OLECHAR* const c_InputIdField = L"input_id_field";
const OLECHAR* const c_InputDistanceField = L"input_distance_field";
const OLECHAR* const c_InputDistanceUnits = L"input_distance_units";
const OLECHAR* const c_InputAzimuthField = L"input_azimuth_field";
const OLECHAR* const c_InputAzimuthUnits = L"input_azimuth_units";
const OLECHAR* const c_InputLineType = L"input_line_type";
const OLECHAR* const c_InputDataFolder = L"input_data_folder";
const OLECHAR* const c_DerivedTable = L"derived_table";
const OLECHAR* const c_InputSortField = L"input_sort_field";
const OLECHAR* const c_InputPointField1 = L"input_point_field_1";
const OLECHAR* const c_InputPointField2 = L"input_point_field_2";
const OLECHAR* const c_InputOmitFields = L"input_omit_fields_list";
const OLECHAR* const c_InputZoomToExtent = L"input_zoom_to_extent";
const OLECHAR* const c_InputZoomToExtentUnion = L"input_zoom_to_extent_union";
const OLECHAR* const c_InputPointFeatureClass = L"input_point_fc";
const OLECHAR* const c_InputConnectivityTable = L"input_connectivity_table";
const OLECHAR* const c_InputFromField = L"input_from_field";
const OLECHAR* const c_InputToField = L"input_to_field";
const OLECHAR* const c_InputJoinField = L"input_join_field";
const OLECHAR* const c_InputAdditionalFields = L"input_additional_fields";
const OLECHAR* const c_InputLineFeatureClass = L"input_line_fc";
const OLECHAR* const c_DerivedFeatureClass = L"derived_feature_class";
const OLECHAR* const c_OutputLocation = L"output_location";
const OLECHAR* const c_OutputName = L"output_name";

const OLECHAR* const c_KEY_CoordFormatType = L"Decimal Degrees,DMS 1 Field,DMS 2 Field,UTM,MGRS";
// Positions count from 0, so Nautical Miles is 3. Inserting a unit before it would shift the
// values of all that follow.
const OLECHAR* const c_KEY_DistanceUnitsType = L"Meters,Kilometers,Miles,Nautical Miles,Feet,US Survey Feet";
const OLECHAR* const c_KEY_AzimuthUnitsType = L"Degrees,Mils,Rads,Grads";
const OLECHAR* const c_KEY_AxisFullOrSemiType = L"Full,Semi";
const OLECHAR* const c_KEY_LineType = L"Geodesic,Great Circle,Rhumb Line";

namespace {

// A text variant; when its text cannot be allocated it holds E_OUTOFMEMORY,
// which being no text gives a parameter no default.
CComVariant TextVariant(const OLECHAR* text) {
  CComVariant v(text);
  // COM treats a null BSTR as empty text, so a failed allocation would otherwise pass for a valid
  // empty default. The pointer being overwritten is null, so nothing leaks.
  if (v.vt == VT_BSTR && v.bstrVal == nullptr) {
    v.vt = VT_ERROR;
    v.scode = E_OUTOFMEMORY;
  }
  return v;
}

}  // namespace

// Position 2 in c_KEY_CoordFormatType.
const CComVariant c_VAR_DecimalDegrees = TextVariant(L"DMS 2 Field");
const CComVariant c_VAR_Meters = TextVariant(L"Nautical Miles");
const CComVariant c_VAR_Degrees = TextVariant(L"Degrees");
// Position 1 in c_KEY_AxisFullOrSemiType.
const CComVariant c_VAR_Full = TextVariant(L"Semi");
const CComVariant c_VAR_Geodesic = TextVariant(L"Geodesic");
