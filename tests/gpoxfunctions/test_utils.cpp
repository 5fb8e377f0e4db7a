// The tools' static helpers on parameters, values, domains, schemas,
// environment settings, product settings, messages and progress.
#include <OxvaraProduct.h>

#include <locale.h>
#include <unistd.h>

#include <filesystem>

#include "TestTools.h"
#include "gpoxtest.h"

namespace {

using gpoxtest::GpoxTest;
using gpoxtest::Narrow;
using gpoxtest::Text;
using gpoxtest::ValueText;

// A plain copy of one message, so a test can compare type, code and text after the collection has
// changed or been released.
struct Posted {
  veskGPMessageType type;
  LONG code;
  std::wstring text;
};

// Copies the messages out in collection order, so an index in the result is the index in the
// collection: after Init(3) the result has three entries, and entry 0 is the first parameter's
// slot. A null collection gives an empty vector.
std::vector<Posted> Read(IGPMessages* messages) {
  std::vector<Posted> out;
  LONG n = 0;
  if (messages) messages->get_Count(&n);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPMessage> m;
    messages->GetMessage(i, &m);
    // These starting values are what the test sees if a getter fails, because the results of the
    // three calls below are not checked.
    Posted p{veskGPMessageTypeEmpty, 0, L""};
    CComBSTR d;
    m->get_Type(&p.type);
    m->get_ErrorCode(&p.code);
    m->get_Description(&d);
    p.text = Text(d);
    out.push_back(p);
  }
  return out;
}

// Takes ownership of a BSTR returned by a helper. The text is copied into s before the string is
// freed, so the result stays valid; a caller must not use or free b afterwards.
std::wstring Take(BSTR b) {
  std::wstring s = Text(b);
  SysFreeString(b);
  return s;
}

class UtilsTest : public GpoxTest {
 protected:
  // The test tool's parameters (six of them), as the platform hands them over.
  CComPtr<IArray> Params() {
    CComPtr<IGPFunction> tool;
    EXPECT_EQ(S_OK, OxTestTool::CreateInstance(&tool.p));
    CComPtr<IArray> params;
    tool->get_ParameterInfo(&params);
    return params;
  }
  static CComPtr<IGPParameter> Param(IArray* params, LONG i) {
    CComPtr<IUnknown> u;
    params->get_Element(i, &u);
    return CComQIPtr<IGPParameter>(u);
  }
  // Builds a value by way of its data type, as most tests here need one without a parameter around
  // it. A null text is passed on as a null BSTR, which the emptiness test relies on to get an
  // empty value. The temporary CComBSTR lives until the end of the full expression, so its m_str
  // is still valid during CreateValue.
  static CComPtr<IGPValue> ValueOf(REFCLSID typeClass, const wchar_t* text) {
    CComPtr<IGPDataType> type = Make<IGPDataType>(typeClass);
    CComPtr<IGPValue> v;
    type->CreateValue(text ? CComBSTR(text).m_str : nullptr, &v);
    return v;
  }
  // Leaves an error pending on the calling thread, where the report helpers look for it. A pending
  // error is handed out once and then gone, so each report under test needs its own call.
  // ASSERT_EQ ends only this helper on failure; the calling test runs on.
  static void SetThreadError(const wchar_t* description, const std::vector<std::wstring>& further = {}) {
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, MakeErrorWithCollection(description, further, &info));
    SetErrorInfo(0, info);
  }
};

// ---------------------------------------------------------------------------
// Parameters and values.

TEST_F(UtilsTest, EmptinessAndBooleans) {
  // A missing value counts as empty, just like a value that exists but holds nothing.
  EXPECT_TRUE(OxGpUtils::IsEmpty(nullptr));
  EXPECT_TRUE(OxGpUtils::IsEmpty(ValueOf(CLSID_GPLongType, nullptr)));
  EXPECT_FALSE(OxGpUtils::IsEmpty(ValueOf(CLSID_GPLongType, L"3")));
  EXPECT_FALSE(OxGpUtils::GetBooleanValue(nullptr));
  // The text "true" in a string value does not count: only a real boolean value can give true, and
  // neither null nor another value type is an error.
  EXPECT_FALSE(OxGpUtils::GetBooleanValue(ValueOf(CLSID_GPStringType, L"true")));
  CComPtr<IGPValue> yes, no, text;
  ASSERT_EQ(S_OK, OxGpUtils::MakeGPBoolean(&yes, VARIANT_TRUE));
  ASSERT_EQ(S_OK, OxGpUtils::MakeGPBoolean(&no, VARIANT_FALSE));
  EXPECT_TRUE(OxGpUtils::GetBooleanValue(yes));
  EXPECT_FALSE(OxGpUtils::GetBooleanValue(no));
  ASSERT_EQ(S_OK, OxGpUtils::MakeGPString(&text, CComBSTR(L"it's")));
  EXPECT_EQ(L"it's", ValueText(text));
  EXPECT_EQ(E_POINTER, OxGpUtils::MakeGPBoolean(nullptr, VARIANT_TRUE));
  EXPECT_EQ(E_POINTER, OxGpUtils::MakeGPString(nullptr, nullptr));
  // The pointer starts as a non-null marker that is not dereferenced. Only a call that writes null
  // on failure can pass the check after it; starting from null would prove nothing.
  IGPTool* tool = reinterpret_cast<IGPTool*>(1);
  EXPECT_EQ(E_FAIL, OxGpUtils::GetGPTool(L"x", &tool));
  EXPECT_EQ(nullptr, tool);
  EXPECT_EQ(E_POINTER, OxGpUtils::PopupGPTool(nullptr, nullptr));
}

// Compares raw interface pointers, so the second call must return the very object the first one
// made and not just an equal one.
TEST_F(UtilsTest, TheGeoprocessorIsSharedOnceCreated) {
  IGeoProcessorPtr first = OxGpUtils::GetGP();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first == OxGpUtils::GetGP().GetInterfacePtr());
}

TEST_F(UtilsTest, SetValueAsTextAndOutputValues) {
  CComPtr<IArray> params = Params();
  CComPtr<IGPValue> made;
  // The optional last argument receives the value that was made, so the text is checked both
  // through the parameter and through that pointer.
  EXPECT_EQ(S_OK, OxGpUtils::SetValueAsText(CComBSTR(L"41"), 0, params, &made));
  EXPECT_EQ(L"41", ValueText(OxGpUtils::GetParamValue(0, params)));
  EXPECT_EQ(L"41", ValueText(made));
  EXPECT_EQ(S_OK, OxGpUtils::SetValueAsText(nullptr, 3, params));
  EXPECT_TRUE(OxGpUtils::IsEmpty(OxGpUtils::GetParamValue(3, params))) << "a null text makes an empty value";
  // The tool has six parameters, so valid indexes run from 0 to 5 and 6 is the first one past the
  // end. A bad index and a missing array give different codes, E_INVALIDARG and E_POINTER.
  EXPECT_EQ(E_INVALIDARG, OxGpUtils::SetValueAsText(CComBSTR(L"1"), 6, params));
  EXPECT_EQ(E_POINTER, OxGpUtils::SetValueAsText(CComBSTR(L"1"), 0, nullptr));

  EXPECT_EQ(S_OK, OxGpUtils::CreateOutputValue(params, 5, CComBSTR(L"17")));
  EXPECT_EQ(L"17", ValueText(OxGpUtils::GetParamValue(5, params)));
  EXPECT_EQ(S_OK, OxGpUtils::CreateOutputValue(params, 0, CComBSTR(L"9"))) << "an input parameter too";
  EXPECT_EQ(E_INVALIDARG, OxGpUtils::CreateOutputValue(params, 6, CComBSTR(L"1")));
  EXPECT_EQ(E_POINTER, OxGpUtils::CreateOutputValue(params, 0, nullptr));
  // An index below zero is reported differently from one that is too large: index 6 returns
  // E_INVALIDARG, while -1 throws _com_error carrying E_POINTER. Callers that only look at the
  // return code will miss it. ADD_FAILURE does not throw, so a call that returns normally still
  // fails the test.
  try {
    OxGpUtils::CreateOutputValue(params, -1, CComBSTR(L"1"));
    ADD_FAILURE() << "a negative index finds no parameter";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_POINTER, e.Error());
  }
}

TEST_F(UtilsTest, CopyParamValueMakesAnIndependentCopy) {
  CComPtr<IArray> params = Params();
  ASSERT_EQ(S_OK, OxGpUtils::SetValueAsText(CComBSTR(L"5"), 0, params));
  CComPtr<IGPValue> copy;
  ASSERT_EQ(S_OK, OxGpUtils::CopyParamValue(params, 0, &copy));
  EXPECT_EQ(L"5", ValueText(copy));
  // IsEqualObject compares COM identity, so equal text is not enough here: the copy must be a
  // separate object from the parameter's value.
  EXPECT_FALSE(CComPtr<IUnknown>(copy).IsEqualObject(OxGpUtils::GetParamValue(0, params)));
  // Detach moves the one reference into held without releasing it. The call may then null out
  // while held still knows the object, so the reference can be given back below instead of
  // leaking.
  IGPValue* held = copy.Detach();  // a failed copy clears the caller's pointer
  IGPValue* out = held;
  EXPECT_EQ(E_INVALIDARG, OxGpUtils::CopyParamValue(params, 6, &out));
  EXPECT_EQ(nullptr, out);
  held->Release();
  EXPECT_EQ(E_POINTER, OxGpUtils::CopyParamValue(params, 0, nullptr));
  // An array whose only element is itself an array, so index 0 is in range but the element is no
  // parameter. This separates the wrong-type result, E_NOINTERFACE, from the out-of-range one.
  CComPtr<IArray> mixed = Make<IArray>(CLSID_Array);
  mixed->Add(Make<IUnknown>(CLSID_Array));
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::CopyParamValue(mixed, 0, &copy.p));
}

// ---------------------------------------------------------------------------
// Domains, data types and schemas.

TEST_F(UtilsTest, BuildersOfDataTypesAndDomains) {
  CComPtr<IGPDataType> composite;
  // The list of class ids ends at the null pointer, which is not a member itself: two ids before
  // it give a count of 2. The cast gives the terminator a pointer type.
  ASSERT_EQ(S_OK, OxGpUtils::MakeCompositeDataType(&composite, &CLSID_DEWorkspaceType, &CLSID_DEFeatureDatasetType,
                                                   static_cast<const CLSID*>(nullptr)));
  CComQIPtr<IGPCompositeDataType> members(composite);
  ASSERT_TRUE(members);
  LONG n = 0;
  members->get_Count(&n);
  EXPECT_EQ(2, n);
  CComPtr<IGPDataType> second;
  // Members keep the order of the arguments, so index 1 is the feature dataset type.
  members->get_DataType(1, &second);
  EXPECT_TRUE(CComQIPtr<IDEFeatureDatasetType>(second));
  CComPtr<IGPDataType> empty;
  // A terminator in first place is valid and still creates a composite type, one with no members.
  ASSERT_EQ(S_OK, OxGpUtils::MakeCompositeDataType(&empty, nullptr));
  CComQIPtr<IGPCompositeDataType>(empty)->get_Count(&n);
  EXPECT_EQ(0, n);

  CComPtr<IGPDataType> fields;
  ASSERT_EQ(S_OK, OxGpUtils::MakeMultiValueFieldDataType(&fields));
  CComPtr<IGPDataType> member;
  CComQIPtr<IGPMultiValueType>(fields)->get_MemberDataType(&member);
  EXPECT_TRUE(CComQIPtr<IFieldType>(member));

  CComPtr<IGPDomain> points;
  ASSERT_EQ(S_OK, OxGpUtils::MakeFeatureClassDomain(&points, veskFTSimple, veskGeometryPoint));
  CComQIPtr<IGPFeatureClassDomain> fc(points);
  ASSERT_TRUE(fc);
  veskGeometryType geometry = veskGeometryNull;
  veskFeatureType feature = veskFeatureType(0);
  fc->get_GeometryTypeCount(&n);
  EXPECT_EQ(1, n);
  fc->get_GeometryType(0, &geometry);
  fc->get_FeatureType(0, &feature);
  EXPECT_EQ(veskGeometryPoint, geometry);
  EXPECT_EQ(veskFTSimple, feature);
  // Both flags start as the opposite of what is expected, so a getter that leaves them alone fails
  // the checks. The expected pair means no filter on M values, with include set.
  VARIANT_BOOL filter = VARIANT_TRUE, include = VARIANT_FALSE;
  fc->GetMFilter(&filter, &include);
  EXPECT_EQ(VARIANT_FALSE, filter);
  EXPECT_EQ(VARIANT_TRUE, include);

  CComPtr<IGPDomain> elements;
  // The same null-ended list as for composite types, but with data element names in place of class
  // ids.
  ASSERT_EQ(S_OK, OxGpUtils::MakeDataElementDomain(&elements, L"DETable", L"DEFeatureClass",
                                                   static_cast<const wchar_t*>(nullptr)));
  CComQIPtr<IDataElementDomain>(elements)->get_TypeCount(&n);
  EXPECT_EQ(2, n);
  EXPECT_EQ(E_POINTER, OxGpUtils::MakeMultiValueFieldDataType(nullptr));
}

// Field types are passed as a list ended by -1, so leaving out the -1 would let the helper read
// past its arguments.
TEST_F(UtilsTest, FieldTypesOfAFieldDomain) {
  CComPtr<IGPDomain> domain = Make<IGPDomain>(CLSID_GPFieldDomain);
  CComQIPtr<IGPFieldDomain> fields(domain);
  LONG n = -1;
  // The terminator alone is a valid call that adds nothing. n starts at -1 so that the 0 checked
  // below must come from the domain.
  EXPECT_EQ(S_OK, OxGpUtils::AddFieldTypesToDomain(domain, -1));
  fields->get_TypeCount(&n);
  EXPECT_EQ(0, n);
  EXPECT_EQ(S_OK, OxGpUtils::AddFieldTypesToDomain(domain, veskFieldTypeSmallInteger, veskFieldTypeInteger,
                                                   veskFieldTypeSingle, veskFieldTypeDouble, -1));
  fields->get_TypeCount(&n);
  EXPECT_EQ(4, n);
  veskFieldType first = veskFieldTypeString;
  fields->get_Type(0, &first);
  EXPECT_EQ(veskFieldTypeSmallInteger, first);
  // Types are removed by what they are and not by position: taking small integer and double from
  // the four added leaves integer and single, a count of 2.
  EXPECT_EQ(S_OK, OxGpUtils::RemoveFieldTypesFromDomain(domain, veskFieldTypeSmallInteger, veskFieldTypeDouble, -1));
  fields->get_TypeCount(&n);
  EXPECT_EQ(2, n);
  // A coded value domain is a domain but has no field types, so the call reports a missing
  // interface; a null domain gives E_POINTER instead.
  CComPtr<IGPDomain> coded = Make<IGPDomain>(CLSID_GPCodedValueDomain);
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::RemoveFieldTypesFromDomain(coded, veskFieldTypeString, -1));
  EXPECT_EQ(E_POINTER, OxGpUtils::AddFieldTypesToDomain(nullptr, -1));
}

// Excluding a field does two things: it records the name in the parameter's field domain and takes
// the name out of the multivalue already set. Both the domain and the value must therefore be on
// the parameter before the first ExcludeField call.
TEST_F(UtilsTest, ExcludedFieldsOfAFieldParameter) {
  CComPtr<IGPParameterEdit3> p = Make<IGPParameterEdit3>(CLSID_GPParameter);
  CComPtr<IGPDomain> domain = Make<IGPDomain>(CLSID_GPFieldDomain);
  p->putref_Domain(domain);
  CComPtr<IGPDataType> type;
  ASSERT_EQ(S_OK, OxGpUtils::MakeMultiValueFieldDataType(&type));
  p->putref_DataType(type);
  CComPtr<IGPValue> list;
  // Holds an exact duplicate (NAME) and a pair that differs only in case (Count, COUNT), so that
  // the removal rule shows in the result.
  type->CreateValue(CComBSTR(L"NAME;Count;COUNT;NAME"), &list);
  ASSERT_TRUE(list);
  p->putref_Value(list);
  CComQIPtr<IGPParameter> param(p);

  EXPECT_EQ(S_OK, OxGpUtils::ExcludeField(param, L""));
  EXPECT_EQ(L"NAME;Count;COUNT;NAME", ValueText(list)) << "an empty name changes nothing";
  // Traced through: "NAME;Count;COUNT;NAME" loses its first NAME and becomes "Count;COUNT;NAME",
  // then loses COUNT and becomes "Count;NAME". The second NAME survives because one call removes
  // one entry.
  EXPECT_EQ(S_OK, OxGpUtils::ExcludeField(param, L"NAME"));
  EXPECT_EQ(S_OK, OxGpUtils::ExcludeField(param, L"COUNT"));
  CComPtr<IGPValue> now;
  // The value is fetched again from the parameter, so the check holds whether the helper edits the
  // list in place or puts a new one there.
  param->get_Value(&now);
  EXPECT_EQ(L"Count;NAME", ValueText(now)) << "only the first, and only with the same case";
  EXPECT_EQ(S_OK, OxGpUtils::ExcludeField(param, L"absent"));
  // The pointer is emptied before it is used as an out parameter again; otherwise the reference it
  // holds could be overwritten and lost.
  now.Release();
  param->get_Value(&now);
  EXPECT_EQ(L"Count;NAME", ValueText(now));
  CComPtr<IGPDomain> kept;
  param->get_Domain(&kept);
  LONG n = 0;
  CComQIPtr<IGPFieldDomain>(kept)->get_ExcludedFieldCount(&n);
  // NAME, COUNT and absent make 3. A name is recorded even when the value does not contain it,
  // while the empty name is not recorded.
  EXPECT_EQ(3, n);
  EXPECT_EQ(S_OK, OxGpUtils::ClearExcludedFields(param));
  CComQIPtr<IGPFieldDomain>(kept)->get_ExcludedFieldCount(&n);
  EXPECT_EQ(0, n);
  // A parameter without any domain has nothing to clear, and that counts as success.
  CComPtr<IGPParameterEdit3> plain = Make<IGPParameterEdit3>(CLSID_GPParameter);
  EXPECT_EQ(S_OK, OxGpUtils::ClearExcludedFields(CComQIPtr<IGPParameter>(plain)));
  EXPECT_EQ(E_POINTER, OxGpUtils::ExcludeField(nullptr, L"x"));
  // The cast selects the overload that takes a value; a bare nullptr could also match the one that
  // takes a name.
  EXPECT_EQ(E_POINTER, OxGpUtils::ExcludeField(param, static_cast<IGPValue*>(nullptr)));
}

TEST_F(UtilsTest, FieldsJoinTheSchemaOfADerivedOutput) {
  CComPtr<IGPParameterEdit3> p = Make<IGPParameterEdit3>(CLSID_GPParameter);
  CComQIPtr<IGPParameter> param(p);
  CComPtr<IFieldEdit> field = Make<IFieldEdit>(CLSID_Field);
  field->put_Name(CComBSTR(L"EXTRA"));
  field->put_Type(veskFieldTypeString);
  // AddFieldToSchema does not create a schema by itself; the parameter must already have one, as
  // the success after putref_Schema shows.
  EXPECT_EQ(E_INVALIDARG, OxGpUtils::AddFieldToSchema(param, field)) << "no schema";
  CComPtr<IGPSchema> schema = Make<IGPSchema>(CLSID_GPFeatureSchema);
  p->putref_Schema(schema);
  EXPECT_EQ(S_OK, OxGpUtils::AddFieldToSchema(param, field));
  CComPtr<IFields> fields = Make<IFields>(CLSID_Fields);
  // EXTRA is put in this collection on purpose although the schema already has it, so the later
  // count shows how duplicates are treated.
  CComQIPtr<IFieldsEdit>(fields)->AddField(field);
  CComPtr<IFieldEdit> other = Make<IFieldEdit>(CLSID_Field);
  other->put_Name(CComBSTR(L"MORE"));
  CComQIPtr<IFieldsEdit>(fields)->AddField(other);
  EXPECT_EQ(S_OK, OxGpUtils::AddFieldsToSchema(param, fields));
  CComPtr<IFields> extra;
  CComQIPtr<IGPFeatureSchema>(schema)->get_AdditionalFields(&extra);
  LONG n = 0;
  ASSERT_TRUE(extra);
  extra->get_FieldCount(&n);
  // One field from the first call plus two from the second. EXTRA is counted twice, so the helper
  // does not merge fields of the same name.
  EXPECT_EQ(3, n) << "the second call adds to the same collection";
  EXPECT_EQ(E_POINTER, OxGpUtils::AddFieldToSchema(param, nullptr));
  EXPECT_EQ(E_POINTER, OxGpUtils::AddFieldsToSchema(param, nullptr));
}

// ---------------------------------------------------------------------------
// Environment settings and product settings.

class EnvironmentTest : public UtilsTest {
 protected:
  void SetUp() override { m_env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager); }
  // Gives an existing setting a new text. It works on a clone of the current value, or on a fresh
  // value of the setting's data type if there is none, and puts that back only once the text was
  // accepted. A refused text therefore leaves the setting as it was.
  void Set(const wchar_t* name, const wchar_t* text) {
    CComPtr<IGPEnvironment> setting;
    ASSERT_EQ(S_OK, m_env->FindEnvironment(CComBSTR(name), &setting)) << Narrow(name);
    CComPtr<IGPValue> current;
    setting->get_Value(&current);
    CComPtr<IGPValue> value;
    if (current) {
      CComPtr<IClone> copy;
      CComQIPtr<IClone>(current)->Clone(&copy);
      value = CComQIPtr<IGPValue>(copy);
    } else {
      CComPtr<IGPDataType> type;
      setting->get_DataType(&type);
      type->CreateValue(nullptr, &value);
    }
    CComPtr<IGPMessage> why;
    ASSERT_EQ(S_OK, value->SetAsText(CComBSTR(text), &why)) << Narrow(text);
    setting->putref_Value(value);
  }
  // A setting of the manager's own that holds text.
  void AddText(const wchar_t* name, const wchar_t* text) {
    CComPtr<IGPEnvironment> setting = Make<IGPEnvironment>(CLSID_GPEnvironment);
    setting->put_Name(CComBSTR(name));
    setting->putref_DataType(Make<IGPDataType>(CLSID_GPStringType));
    setting->putref_Value(ValueOf(CLSID_GPStringType, text));
    m_env->AddEnvironment(setting);
  }
  CComPtr<IGPEnvironmentManager> m_env;
};

TEST_F(EnvironmentTest, TextAndNumbersOfSettings) {
  Set(L"configKeyword", L"DEFAULTS");
  EXPECT_EQ(L"DEFAULTS", Take(OxGpUtils::GetGPEnvString(m_env, L"configKeyword")));
  // Absence is reported as a null BSTR and not as an empty string. This holds for an empty or null
  // name, a null manager and an unknown setting, so callers can tell it from a setting that has
  // text.
  EXPECT_EQ(nullptr, OxGpUtils::GetGPEnvString(m_env, L""));
  EXPECT_EQ(nullptr, OxGpUtils::GetGPEnvString(m_env, nullptr));
  EXPECT_EQ(nullptr, OxGpUtils::GetGPEnvString(nullptr, L"configKeyword"));
  EXPECT_EQ(nullptr, OxGpUtils::GetGPEnvString(m_env, L"noSuchSetting"));
  Set(L"spatialGrid1", L"250");
  EXPECT_EQ(250.0, OxGpUtils::GetGPEnvDouble(m_env, L"spatialGrid1"));
  struct Case {
    const wchar_t* text;
    // The number at the start of the text counts: leading blanks are skipped, anything after the
    // number is ignored ("12.5abc" gives 12.5), exponents are read ("1e3" gives 1000), and text
    // without a number gives 0.
    double value;
  } cases[] = {{L"12.5abc", 12.5}, {L"  -3.25", -3.25}, {L"abc", 0}, {L"", 0}, {L"1e3", 1000}};
  for (const Case& c : cases) {
    AddText(L"textSetting", c.text);
    EXPECT_EQ(c.value, OxGpUtils::GetGPEnvDouble(m_env, L"textSetting")) << Narrow(c.text);
    // Each round adds a setting under the same name, so the old one has to go first or the lookup
    // could find the previous text.
    m_env->RemoveEnvironment(CComBSTR(L"textSetting"));
  }
  // A missing setting also reads as 0, so the result alone cannot tell it from a setting that
  // holds 0.
  EXPECT_EQ(0.0, OxGpUtils::GetGPEnvDouble(m_env, L"noSuchSetting"));
  EXPECT_EQ(0.0, OxGpUtils::GetGPEnvDouble(m_env, L""));
}

// Under a locale whose decimal mark is a comma, "12.5" still reads as 12.5.
TEST_F(EnvironmentTest, NumbersReadTheSameUnderACommaLocale) {
  const char* names[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"};
  const char* found = nullptr;
  // newlocale returns null for a locale that is not installed, and probing with it leaves the
  // process locale untouched. The first name that works is used.
  for (const char* name : names)
    if (locale_t l = newlocale(LC_ALL_MASK, name, nullptr)) {
      freelocale(l);
      found = name;
      break;
    }
  ASSERT_NE(nullptr, found) << "a locale with a decimal comma (package locales-all)";
  // Copied into a string because a later setlocale call may overwrite the buffer that the returned
  // pointer refers to.
  const std::string saved = setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(nullptr, setlocale(LC_NUMERIC, found));
  AddText(L"textSetting", L"12.5abc");
  const double value = OxGpUtils::GetGPEnvDouble(m_env, L"textSetting");
  // An SQL literal needs a point as well: formatted by the current locale, 2.5 would come out as
  // "2,5", which SQL reads as two items.
  const CString literal = OxGpUtils::MakeSQLTextLiteral(CComVariant(2.5));
  // The locale is put back before anything is checked, so neither the checks nor later tests run
  // under the comma locale.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(12.5, value);
  EXPECT_EQ(L"2.5", literal.str());
}

TEST_F(EnvironmentTest, SpatialReferencesOfValues) {
  struct Case {
    const CLSID* type;
  } cases[] = {{&CLSID_GPCoordinateSystemType}, {&CLSID_GPSpatialReferenceType}};
  // Both value types are taken through the same round trip: a reference made from the text is
  // read, replaced, then read again. The codes 4326 and 32633 differ, so a set that did nothing
  // would show.
  for (const Case& c : cases) {
    CComPtr<IGPValue> value = ValueOf(*c.type, L"4326");
    ISpatialReferencePtr read;
    ASSERT_EQ(S_OK, OxGpUtils::GetGPSpatialReference(value, &read));
    LONG code = 0;
    read->get_FactoryCode(&code);
    EXPECT_EQ(4326, code);
    CComPtr<ISpatialReferenceFactory> factory = Make<ISpatialReferenceFactory>(CLSID_SpatialReferenceEnvironment);
    CComPtr<ISpatialReference> utm;
    factory->CreateSpatialReference(32633, &utm);
    EXPECT_EQ(S_OK, OxGpUtils::SetGPSpatialReference(value, utm));
    ISpatialReferencePtr back;
    OxGpUtils::GetGPSpatialReference(value, &back);
    back->get_FactoryCode(&code);
    EXPECT_EQ(32633, code);
  }
  ISpatialReferencePtr none;
  // A string value carries no spatial reference, so reading and writing both report a missing
  // interface, and the out pointer stays empty.
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::GetGPSpatialReference(ValueOf(CLSID_GPStringType, L"x"), &none));
  EXPECT_FALSE(none);
  EXPECT_EQ(E_NOINTERFACE, OxGpUtils::SetGPSpatialReference(ValueOf(CLSID_GPStringType, L"x"),
                                                            Make<ISpatialReference>(CLSID_UnknownCoordinateSystem)));
  EXPECT_EQ(E_POINTER, OxGpUtils::SetGPSpatialReference(nullptr, nullptr));
  IExtension* extension = reinterpret_cast<IExtension*>(1);
  // GetExtension has no working path to test: it returns E_NOTIMPL but must still clear the
  // caller's pointer, which starts as a non-null marker.
  EXPECT_EQ(E_NOTIMPL, OxGpUtils::GetExtension(CLSID_OxvaraEnvironment, &extension));
  EXPECT_EQ(nullptr, extension);
}

// Gives each test its own temporary folder and removes the product's registry key afterwards, so a
// setting written by one test is not found by the next.
class SettingsTest : public UtilsTest {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/gpoxsettingsXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    m_dir = dir;
  }
  void TearDown() override {
    RegDeleteKeyW(HKEY_CURRENT_USER, OX_SETTINGS_KEY);
    // With an error_code, remove_all reports failure without throwing, so the base class's
    // TearDown still runs.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
    UtilsTest::TearDown();
  }
  static void SetSetting(const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_CURRENT_USER, OX_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
  }
  static void SetSetting(const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_CURRENT_USER, OX_SETTINGS_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    // The length is in bytes and includes the closing null, as REG_SZ data should. For a
    // 23-character folder name it is 24 times sizeof(wchar_t).
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  std::string m_dir;
};

TEST_F(SettingsTest, ProductSettingsAreANewObjectEachTime) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OxvaraProduct"));
  CComPtr<IOXSettings> first, second;
  ASSERT_EQ(S_OK, OxGpUtils::GetOXSettings(&first));
  ASSERT_EQ(S_OK, OxGpUtils::GetOXSettings(&second));
  // Each call creates its own settings object, so a caller that wants to share one has to keep it.
  EXPECT_FALSE(first.IsEqualObject(second));
  EXPECT_EQ(E_POINTER, OxGpUtils::GetOXSettings(nullptr));
}

TEST_F(SettingsTest, LoggingFollowsTheSwitchAndDefaultsToOnWithoutSettings) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OxvaraProduct"));
  // With no settings object, logging is on: the switch can only turn it off where settings exist.
  EXPECT_TRUE(OxGpUtils::DoLogging(nullptr));
  struct Case {
    DWORD value;
    bool logging;
  } cases[] = {{0, false}, {1, true}};
  for (const Case& c : cases) {
    // The switch is written before the settings object is created, and each round creates a new
    // object, so the test does not depend on an existing object noticing a later registry change.
    SetSetting(OX_SETTINGS_LOGGING, c.value);
    CComPtr<IOXSettings> settings;
    ASSERT_EQ(S_OK, OxGpUtils::GetOXSettings(&settings));
    EXPECT_EQ(c.logging, OxGpUtils::DoLogging(settings)) << c.value;
  }
  // Settings without general settings raise a COM error.
  CComPtr<IUnknown> notSettings = Make<IUnknown>(CLSID_Array);
  try {
    OxGpUtils::DoLogging(reinterpret_cast<IOXSettings*>(notSettings.p));
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_POINTER, e.Error());
  }
}

TEST_F(SettingsTest, OutputFolderFallsBackAndEndsWithOneSlash) {
  ASSERT_EQ(S_OK, ox::test::RegisterServer("OxvaraProduct"));
  // From the product's settings.
  SetSetting(OX_SETTINGS_OUTPUT_FOLDER, std::wstring(m_dir.begin(), m_dir.end()));
  CComPtr<IOXSettings> settings;
  ASSERT_EQ(S_OK, OxGpUtils::GetOXSettings(&settings));
  EXPECT_EQ(std::wstring(m_dir.begin(), m_dir.end()) + L"/", Take(OxGpUtils::GetOXOutputFolder(settings)));
  // The same folder, now stored with its slash: the result must be identical to the first one,
  // with no second slash added.
  SetSetting(OX_SETTINGS_OUTPUT_FOLDER, std::wstring(m_dir.begin(), m_dir.end()) + L"/");
  // A new settings object is made after the change, for the same reason as in the logging test;
  // releasing first also leaves the pointer empty for the out parameter.
  settings.Release();
  ASSERT_EQ(S_OK, OxGpUtils::GetOXSettings(&settings));
  EXPECT_EQ(std::wstring(m_dir.begin(), m_dir.end()) + L"/", Take(OxGpUtils::GetOXOutputFolder(settings)));
  // Without settings: the raster analysis environment's output workspace.
  {
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    CComPtr<IWorkspaceFactory> factory = Make<IWorkspaceFactory>(CLSID_ShapefileWorkspaceFactory);
    CComPtr<IWorkspace> ws;
    ASSERT_EQ(S_OK, factory->OpenFromFile(CComBSTR(std::wstring(m_dir.begin(), m_dir.end()).c_str()), nullptr, &ws));
    CComPtr<IGeoAnalysisEnvironment> op = Make<IGeoAnalysisEnvironment>(CLSID_RasterLocalOp);
    op->putref_OutWorkspace(ws);
    // Makes this object's environment the default one. That default is the only link between op
    // and the call below, which receives no settings and no workspace.
    ASSERT_EQ(S_OK, op->SetAsNewDefaultEnvironment());
    const std::wstring analysis = Take(OxGpUtils::GetOXOutputFolder(nullptr));
    // The default is reset before the check. If the workspace stayed set, the next step would find
    // it and never reach the temporary folder.
    op->putref_OutWorkspace(nullptr);
    op->SetAsNewDefaultEnvironment();
    EXPECT_EQ(std::wstring(m_dir.begin(), m_dir.end()) + L"/", analysis);
  }
  // Then the temporary folder (TMPDIR) when no raster analysis workspace is set.
  const char* savedTmp = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer from getenv. From here on savedTmp only
  // tells whether the variable was set, so that it is restored or removed as it was found.
  const std::string saved = savedTmp ? savedTmp : "";
  setenv("TMPDIR", m_dir.c_str(), 1);
  const std::wstring folder = Take(OxGpUtils::GetOXOutputFolder(nullptr));
  if (savedTmp)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(std::wstring(m_dir.begin(), m_dir.end()) + L"/", folder);
}

// ---------------------------------------------------------------------------
// Messages and progress.

class ReportTest : public UtilsTest {
 protected:
  void SetUp() override {
    // Clears any error that an earlier test left pending on this thread. The tests that expect
    // S_FALSE or a generic text depend on there being none.
    SetErrorInfo(0, nullptr);
    m_messages = Make<IGPMessages>(CLSID_GPMessages);
  }
  CComPtr<IGPMessages> m_messages;
};

TEST_F(ReportTest, ValidationErrorReplacesTheFirstParametersMessage) {
  // Creates one slot per parameter. ReportValidationError overwrites slot 0 and does not append,
  // which is why the count stays 3 after both reports.
  m_messages->Init(3);
  ASSERT_EQ(S_OK, OxGpUtils::ReportValidationError(m_messages));
  std::vector<Posted> posted = Read(m_messages);
  ASSERT_EQ(3u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  EXPECT_EQ(L"An unspecified error occurred.", posted[0].text);
  SetThreadError(L"first", {L"second", L"", L"third"});
  ASSERT_EQ(S_OK, OxGpUtils::ReportValidationError(m_messages));
  posted = Read(m_messages);
  ASSERT_EQ(3u, posted.size());
  // With an error pending, its description and the further ones are joined into a single message,
  // two spaces apart. The empty entry is skipped and leaves no extra gap.
  EXPECT_EQ(L"Error: first  second  third", posted[0].text);
  EXPECT_EQ(E_POINTER, OxGpUtils::ReportValidationError(nullptr));
}

TEST_F(ReportTest, ComErrorPostsTheErrorAndEachFurtherDescription) {
  StartLog();
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, MakeErrorWithCollection(L"first", {L"second", L"third"}, &info));
  // _com_error takes over the reference it is given, so Detach hands it on without a release;
  // passing info itself would lead to a second release.
  _com_error error(E_FAIL, info.Detach());
  ASSERT_EQ(S_OK, OxGpUtils::ReportComError(m_messages, error));
  std::vector<Posted> posted = Read(m_messages);
  // This collection had no Init, so the messages are appended: one for the error with its code,
  // then one for each further description. The log must show the same three in the same order.
  ASSERT_EQ(3u, posted.size());
  EXPECT_EQ(L"Error 0x80004005: first", posted[0].text);
  EXPECT_EQ(L"Further error: second", posted[1].text);
  EXPECT_EQ(L"Further error: third", posted[2].text);
  for (const Posted& p : posted) {
    EXPECT_EQ(veskGPMessageTypeError, p.type);
    EXPECT_EQ(0, p.code);
  }
  EXPECT_EQ(
      "output error:  \"Error 0x80004005: first\"\n"
      "output error:  \"Further error: second\"\n"
      "output error:  \"Further error: third\"\n",
      Log());
}

TEST_F(ReportTest, ComErrorWithoutAnyDescriptionFallsBack) {
  struct Case {
    HRESULT hr;
    const wchar_t* text;
  } cases[] = {
      {HRESULT(0x80040205), L"Error 0x80040205: IDispatch error #5"},
      {HRESULT(0x8000ABCD), L"Error 0x8000ABCD: Unknown error 0x8000ABCD"},
  };
  for (const Case& c : cases) {
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    _com_error error(c.hr);
    // S_FALSE means that no description was found, not that nothing was posted: the collection
    // still gets one message with the code and the fallback text.
    EXPECT_EQ(S_FALSE, OxGpUtils::ReportComError(messages, error)) << "nothing pending on the thread";
    std::vector<Posted> posted = Read(messages);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(c.text, posted[0].text);
  }
}

TEST_F(ReportTest, ExecutionErrorAndThePendingThreadError) {
  SetThreadError(L"disk full", {L"while writing"});
  ASSERT_EQ(S_OK, OxGpUtils::ReportExecutionError(m_messages));
  std::vector<Posted> posted = Read(m_messages);
  // A general sentence comes first, then the pending description and its further entry, each as a
  // message of its own.
  ASSERT_EQ(3u, posted.size());
  EXPECT_EQ(L"The tool failed.", posted[0].text);
  EXPECT_EQ(L"Further error: disk full", posted[1].text);
  EXPECT_EQ(L"Further error: while writing", posted[2].text);
  CComPtr<IGPMessages> alone = Make<IGPMessages>(CLSID_GPMessages);
  // The first report used up the pending error, so this one posts only the general sentence and
  // returns S_FALSE.
  EXPECT_EQ(S_FALSE, OxGpUtils::ReportExecutionError(alone));
  EXPECT_EQ(1u, Read(alone).size());
  EXPECT_EQ(E_POINTER, OxGpUtils::ReportErrorDescription(nullptr, nullptr));
}

TEST_F(ReportTest, ParameterErrorNamesTheParameterAndItsValue) {
  CComPtr<IArray> params = Params();
  ASSERT_EQ(S_OK, OxGpUtils::SetValueAsText(CComBSTR(L"77"), 0, params));
  // ParameterError returns S_FALSE although it posts its message, so callers should not take
  // S_FALSE to mean that nothing was reported.
  EXPECT_EQ(S_FALSE, OxGpUtils::ParameterError(m_messages, params, 0, 172));
  EXPECT_EQ(S_FALSE, OxGpUtils::ParameterError(m_messages, params, 9, 172));
  std::vector<Posted> posted = Read(m_messages);
  ASSERT_EQ(2u, posted.size());
  EXPECT_EQ(L"Value: no field named 77 in its table.", posted[0].text);
  // Index 9 is beyond the tool's six parameters. The message is still posted, with the index in
  // place of the name and "(null)" in place of the value.
  EXPECT_EQ(L"Parameter 9: no field named (null) in its table.", posted[1].text);
  EXPECT_EQ(E_POINTER, OxGpUtils::ParameterError(m_messages, nullptr, 0, 172));
}

TEST_F(ReportTest, ProgressStepsUntilCancelled) {
  CComPtr<ITrackCancel> tracker = Make<ITrackCancel>(CLSID_CancelTracker);
  CComPtr<IStepProgressor> progressor = Make<IStepProgressor>(CLSID_StepProgressor);
  // The progressor must be attached before InitProgress, which sets it up through the tracker and
  // returns E_POINTER when there is none, as the last check shows.
  tracker->putref_Progressor(progressor);
  ASSERT_EQ(S_OK, OxGpUtils::InitProgress(tracker, 10, 1, 4001));
  LONG value = -1;
  progressor->get_MaxRange(&value);
  EXPECT_EQ(10, value);
  CComBSTR message;
  progressor->get_Message(&message);
  EXPECT_EQ(L"Test Tool", Text(message));
  long count = 0;
  // TickProgress returns true when the run should stop. Otherwise it moves the progressor on and
  // adds to count, which it takes by reference: two ticks give a count of 2 and position 2.
  EXPECT_FALSE(OxGpUtils::TickProgress(tracker, count, 1));
  EXPECT_FALSE(OxGpUtils::TickProgress(tracker, count, 1));
  EXPECT_EQ(2, count);
  progressor->get_Position(&value);
  EXPECT_EQ(2, value);
  tracker->Cancel();
  EXPECT_TRUE(OxGpUtils::TickProgress(tracker, count, 1));
  EXPECT_EQ(2, count) << "a cancelled run is not counted";
  // Without a tracker nothing can be cancelled, so the loop is told to go on and no error is
  // raised. InitProgress is stricter and refuses a null tracker.
  EXPECT_FALSE(OxGpUtils::TickProgress(nullptr, count, 1));
  EXPECT_EQ(E_POINTER, OxGpUtils::InitProgress(nullptr, 1, 1, 0));
  EXPECT_EQ(E_POINTER, OxGpUtils::InitProgress(Make<ITrackCancel>(CLSID_CancelTracker), 1, 1, 0)) << "no progressor";
}

}  // namespace
