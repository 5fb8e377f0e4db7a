// Parameter names, keyword lists, defaults and the coordinate engine's
// keyword parsers and unit factors.
#include <OxFunctionConstants.h>
#include <OxGpFunctionBase.h>

#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;

// Adds nothing to GpoxTest. Each test reads the global constants or builds its own GIUtilities, so
// no test here leaves anything behind for another.
class ConstantsTest : public GpoxTest {};

// The texts cannot be worked out from the identifiers: c_InputXAxisField holds
// input_minor_axis_field and c_InputYAxisField holds input_major_axis_field. A script passes
// parameters by these texts, so changing one breaks its callers.
TEST_F(ConstantsTest, ParameterNamesAreTheScriptsNames) {
  struct Case {
    const OLECHAR* constant;
    const wchar_t* text;
  } cases[] = {
      {c_InputTable, L"input_table"},
      {c_OutputFeatureClass, L"output_fc"},
      {c_CoordFormatType, L"coord_format_type"},
      {c_InputStartField1, L"input_start_field_1"},
      {c_InputStartField2, L"input_start_field_2"},
      {c_InputEndField1, L"input_end_field_1"},
      {c_InputEndField2, L"input_end_field_2"},
      {c_InputXAxisField, L"input_minor_axis_field"},
      {c_InputYAxisField, L"input_major_axis_field"},
      {c_InputAxisUnits, L"input_axis_units"},
      {c_InputAxisFullOrSemi, L"input_axes_full_or_semi"},
      {c_InputRotationField, L"input_rotation_field"},
      {c_InputRotationUnits, L"input_rotation_units"},
      {c_InputIdField, L"input_id_field"},
      {c_InputDistanceField, L"input_distance_field"},
      {c_InputDistanceUnits, L"input_distance_units"},
      {c_InputAzimuthField, L"input_azimuth_field"},
      {c_InputAzimuthUnits, L"input_azimuth_units"},
      {c_InputLineType, L"input_line_type"},
      {c_InputDataFolder, L"input_data_folder"},
      {c_DerivedTable, L"derived_table"},
      {c_InputSortField, L"input_sort_field"},
      {c_InputPointField1, L"input_point_field_1"},
      {c_InputPointField2, L"input_point_field_2"},
      {c_InputOmitFields, L"input_omit_fields_list"},
      {c_InputZoomToExtent, L"input_zoom_to_extent"},
      {c_InputZoomToExtentUnion, L"input_zoom_to_extent_union"},
      {c_InputPointFeatureClass, L"input_point_fc"},
      {c_InputConnectivityTable, L"input_connectivity_table"},
      {c_InputFromField, L"input_from_field"},
      {c_InputToField, L"input_to_field"},
      {c_InputJoinField, L"input_join_field"},
      {c_InputAdditionalFields, L"input_additional_fields"},
      {c_InputLineFeatureClass, L"input_line_fc"},
      {c_DerivedFeatureClass, L"derived_feature_class"},
      {c_OutputLocation, L"output_location"},
      {c_OutputName, L"output_name"},
  };
  // EXPECT_STREQ compares the characters, where EXPECT_EQ on two pointers would compare addresses.
  for (const Case& c : cases) EXPECT_STREQ(c.text, c.constant);
}

// Code that uses these defaults gets the text, not what the identifier suggests: c_VAR_Meters
// yields Nautical Miles and c_VAR_Full yields Semi. The table pins the texts so that a change to a
// default shows up here.
TEST_F(ConstantsTest, DefaultsKeepTheirTextsWhateverTheirNamesSay) {
  struct Case {
    const CComVariant* value;
    const wchar_t* text;
  } cases[] = {
      {&c_VAR_DecimalDegrees, L"DMS 2 Field"},
      {&c_VAR_Meters, L"Nautical Miles"},
      {&c_VAR_Degrees, L"Degrees"},
      {&c_VAR_Full, L"Semi"},
      {&c_VAR_Geodesic, L"Geodesic"},
  };
  for (const Case& c : cases) {
    // bstrVal shares its storage with the other members of the variant and is valid only while vt
    // is VT_BSTR, so a wrong type has to end the test before the text is read.
    ASSERT_EQ(VT_BSTR, c.value->vt);
    EXPECT_STREQ(c.text, c.value->bstrVal);
  }
}

// Several labels share one list, as 125 and 134 do for angles and 126 and 132 for distances. A
// label without a list, such as 124 between two that have one, gives null and not an empty text.
TEST_F(ConstantsTest, KeywordListsByLabel) {
  struct Case {
    UINT label;
    const wchar_t* list;  // null: no list
  } cases[] = {
      {123, L"Full,Semi"},
      {125, L"Degrees,Mils,Rads,Grads"},
      {134, L"Degrees,Mils,Rads,Grads"},
      {126, L"Meters,Kilometers,Miles,Nautical Miles,Feet,US Survey Feet"},
      {132, L"Meters,Kilometers,Miles,Nautical Miles,Feet,US Survey Feet"},
      {135, L"Geodesic,Great Circle,Rhumb Line"},
      {212, L"Decimal Degrees,DMS 1 Field,DMS 2 Field,UTM,MGRS"},
      {124, nullptr},
      {0, nullptr},
      {213, nullptr},
  };
  for (const Case& c : cases) {
    CComBSTR list;
    // Attach takes over the returned BSTR without copying it, so the destructor frees it once in
    // each round.
    list.Attach(OxGpFunctionBase::GetKeywords(c.label));
    if (c.list == nullptr)
      EXPECT_EQ(nullptr, list.m_str) << c.label;
    else
      EXPECT_STREQ(c.list, list.m_str) << c.label;
  }
}

// The keyword lists offered to the user and the engine's parsers agree: the
// keyword at position i parses to the value i.
TEST_F(ConstantsTest, EveryKeywordParsesToItsPosition) {
  GIUtilities engine;
  // The parsers return different enum types, so parse is generic and int() brings the results to
  // one type for the comparison.
  auto check = [](const wchar_t* list, auto parse) {
    CString all(list);
    int position = 0, value = 0;
    // Tokenize moves position past each keyword and sets it to -1 once none is left, so position
    // ends the loop, not the text. "Full,Semi" gives Full with 0, then Semi with 1, then stops.
    for (CString keyword = all.Tokenize(L",", position); position >= 0; keyword = all.Tokenize(L",", position))
      EXPECT_EQ(value++, int(parse(keyword))) << gpoxtest::Narrow(keyword.GetString());
  };
  // A keyword inserted in the middle of a list shifts the ones after it, so the list and its enum
  // have to change together.
  check(c_KEY_CoordFormatType, [&](const CString& k) { return engine.GetCoordinateFormatType(k); });
  check(c_KEY_DistanceUnitsType, [&](const CString& k) { return engine.GetDistanceUnitType(k); });
  check(c_KEY_AzimuthUnitsType, [&](const CString& k) { return engine.GetAzimuthUnitType(k); });
  check(c_KEY_AxisFullOrSemiType, [&](const CString& k) { return engine.GetAxesFullSemiType(k); });
  check(c_KEY_LineType, [&](const CString& k) { return engine.GetLineType(k); });
}

// The parsers neither trim nor fold case, and they report no error: a text that matches no keyword
// silently becomes the default, DecimalDegreesType for coordinate formats.
TEST_F(ConstantsTest, ParsersCompareWholeTextsWithCase) {
  GIUtilities engine;
  struct Case {
    const wchar_t* text;
    CoordinateFormatType expected;
  } cases[] = {
      {L"UTM", UTMType},
      {L"utm", DecimalDegreesType},
      {L"Decimal degrees", DecimalDegreesType},
      {L" MGRS", DecimalDegreesType},
      {L"MGRS ", DecimalDegreesType},
      {L"MGRS", MGRSType},
      {L"", DecimalDegreesType},
      {L"DMS 2 Field", DMS2FieldType},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, engine.GetCoordinateFormatType(c.text)) << gpoxtest::Narrow(c.text);
  // A miss falls back to full axes, geodesic lines or meters here, while the exact keywords Semi,
  // Rhumb Line and Grads show that the parsers do not simply return their defaults.
  EXPECT_EQ(FullAxesType, engine.GetAxesFullSemiType(L"semi"));
  EXPECT_EQ(SemiAxesType, engine.GetAxesFullSemiType(L"Semi"));
  EXPECT_EQ(GeodesicLineType, engine.GetLineType(L"Great circle"));
  EXPECT_EQ(RhumbLineType, engine.GetLineType(L"Rhumb Line"));
  EXPECT_EQ(MeterDistanceType, engine.GetDistanceUnitType(L"Nautical miles"));
  EXPECT_EQ(GradsAzimuthType, engine.GetAzimuthUnitType(L"Grads"));
}

TEST_F(ConstantsTest, UnitFactors) {
  GIUtilities engine;
  EXPECT_EQ(1.0, engine.GetToMetersConversionFactor(MeterDistanceType));
  EXPECT_EQ(1000.0, engine.GetToMetersConversionFactor(KilometerDistanceType));
  EXPECT_EQ(1609.344, engine.GetToMetersConversionFactor(MilesDistanceType));
  EXPECT_EQ(1852.0, engine.GetToMetersConversionFactor(NauticalMilesDistanceType));
  EXPECT_EQ(0.3048, engine.GetToMetersConversionFactor(FeetDistanceType));
  // The US survey foot is 1200/3937 m, about 0.3048006, and so differs from the 0.3048 of the foot
  // above. The comparison allows for rounding in the last digits.
  EXPECT_DOUBLE_EQ(1200.0 / 3937.0, engine.GetToMetersConversionFactor(USSurveyFeetDistanceType));
  // A unit outside the enum gives the factor 1.0, so a value would pass through unchanged, as if
  // it were already in meters.
  EXPECT_EQ(1.0, engine.GetToMetersConversionFactor(DistanceUnitType(17)));
  // The factor is pinned at seven decimals, so putting 180/pi at full precision in its place would
  // fail this exact comparison.
  EXPECT_EQ(57.2957795, engine.GetToDegreesConversionFactor(RadsAzimuthType));
  // A full circle is 6400 mils, which makes the factor 0.05625, or 400 grads, which makes it 0.9.
  EXPECT_EQ(360.0, 6400 * engine.GetToDegreesConversionFactor(MilsAzimuthType));
  EXPECT_EQ(360.0, 400 * engine.GetToDegreesConversionFactor(GradsAzimuthType));
  EXPECT_EQ(1.0, engine.GetToDegreesConversionFactor(AzimuthUnitType(-1)));
}

// Both objects must exist as soon as the engine is constructed, before any other call, and the
// count and the field list start empty.
TEST_F(ConstantsTest, EngineHoldsItsTwoObjects) {
  GIUtilities engine;
  EXPECT_TRUE(engine.m_pGPUtilities);
  EXPECT_TRUE(engine.m_pMeasurementTool);
  EXPECT_EQ(0, engine.m_NumInvalidCoords);
  EXPECT_TRUE(engine.m_field_list.empty());
}

}  // namespace
