// Values from text through each data type, messages, domains, parameters.
#include "gptest.h"

namespace {

using gptest::GPTest;
using gptest::IsEmpty;
using gptest::Text;
using gptest::ValueText;

class ValuesTest : public GPTest {};

// Accepted rows check the text, the emptiness and the reported type of the new value. Refused rows
// try the text twice, through creation and through an existing value.
TEST_F(ValuesTest, EachTypeReadsGoodTextsRefusesBadOnesAndEmptiesOnEmptyText) {
  struct Case {
    const char* type;
    const CLSID* typeClass;
    const wchar_t* text;
    bool ok;
    const wchar_t* asText;  // the value's text after reading (when ok)
    bool empty;
  };
  // Several rows sit on a limit. A long takes -2147483648, but 2147483648 is one past its maximum.
  // 2024-02-29 exists, while 2023-02-29 does not. Empty boolean text reads as false and does not
  // count as empty, unlike the other types here. 1899-12-30 is day zero of a DATE, and its day
  // must still show in the text.
  const Case cases[] = {
      {"string", &CLSID_GPStringType, L"Decimal Degrees", true, L"Decimal Degrees", false},
      {"string", &CLSID_GPStringType, L"", true, L"", true},
      {"long", &CLSID_GPLongType, L" 42 ", true, L"42", false},
      {"long", &CLSID_GPLongType, L"-2147483648", true, L"-2147483648", false},
      {"long", &CLSID_GPLongType, L"2147483648", false, nullptr, false},
      {"long", &CLSID_GPLongType, L"4.5", false, nullptr, false},
      {"long", &CLSID_GPLongType, L"12abc", false, nullptr, false},
      {"long", &CLSID_GPLongType, L"", true, L"", true},
      {"double", &CLSID_GPDoubleType, L"12.5", true, L"12.5", false},
      {"double", &CLSID_GPDoubleType, L"+1e3", true, L"1000", false},
      {"double", &CLSID_GPDoubleType, L"0.1", true, L"0.1", false},
      {"double", &CLSID_GPDoubleType, L"12,5", false, nullptr, false},
      {"double", &CLSID_GPDoubleType, L"nan", false, nullptr, false},
      {"double", &CLSID_GPDoubleType, L"   ", true, L"", true},
      {"boolean", &CLSID_GPBooleanType, L"TRUE", true, L"true", false},
      {"boolean", &CLSID_GPBooleanType, L"no", true, L"false", false},
      {"boolean", &CLSID_GPBooleanType, L"maybe", false, nullptr, false},
      {"boolean", &CLSID_GPBooleanType, L"", true, L"false", false},
      {"date", &CLSID_GPDateType, L"2024-02-29", true, L"2024-02-29", false},
      {"date", &CLSID_GPDateType, L"1899-12-30 06:00:00", true, L"1899-12-30 06:00:00", false},
      {"date", &CLSID_GPDateType, L"2023-02-29", false, nullptr, false},
      {"date", &CLSID_GPDateType, L"2023-13-01", false, nullptr, false},
      {"date", &CLSID_GPDateType, L"", true, L"", true},
      {"field", &CLSID_FieldType, L"LATITUDE", true, L"LATITUDE", false},
      {"field", &CLSID_FieldType, L"", true, L"", true},
  };
  for (const Case& c : cases) {
    // Names the type and the text in a failure report, since many rows share a type.
    SCOPED_TRACE(std::string(c.type) + " '" + gptest::Narrow(c.text) + "'");
    CComPtr<IGPDataType> type = Make<IGPDataType>(*c.typeClass);
    CComPtr<IGPValue> v;
    HRESULT hr = type->CreateValue(CComBSTR(c.text), &v);
    if (!c.ok) {
      EXPECT_TRUE(FAILED(hr));
      EXPECT_EQ(nullptr, v.p);
      // The same text through an existing value: refused with a reason, value unchanged.
      CComPtr<IGPValue> existing;
      // Null text still yields a value, which gives the refused text something to be set on.
      ASSERT_EQ(S_OK, type->CreateValue(nullptr, &existing));
      // Taken before the refused call, to prove later that a failed read does not alter the value.
      const std::wstring before = ValueText(existing);
      CComPtr<IGPMessage> why;
      EXPECT_TRUE(FAILED(existing->SetAsText(CComBSTR(c.text), &why)));
      // ASSERT stops the test here, because the message is dereferenced just below.
      ASSERT_TRUE(why);
      // Starts at a type other than the expected one, so a getter that writes nothing fails the
      // check.
      veskGPMessageType t = veskGPMessageTypeEmpty;
      CComBSTR d;
      why->get_Type(&t);
      why->get_Description(&d);
      EXPECT_EQ(veskGPMessageTypeError, t);
      EXPECT_NE(std::wstring::npos, Text(d).find(c.text)) << "the reason quotes the text";
      EXPECT_EQ(before, ValueText(existing));
      // Skips the checks for accepted texts, which would dereference the null value.
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    ASSERT_TRUE(v);
    EXPECT_EQ(std::wstring(c.asText), ValueText(v));
    EXPECT_EQ(c.empty, IsEmpty(v));
    // The value's own type is the one that made it.
    CComPtr<IGPDataType> back;
    ASSERT_EQ(S_OK, v->get_DataType(&back));
    CComBSTR n1, n2;
    // Types are compared by name, so the value may report a different type object of the same
    // kind.
    back->get_Name(&n1);
    type->get_Name(&n2);
    EXPECT_EQ(Text(n2), Text(n1));
  }
}

TEST_F(ValuesTest, NumbersKeepTheirValuesThroughText) {
  // 0.1 + 0.2 in binary floating point is not 0.3; its shortest exact text is 0.30000000000000004.
  CComPtr<IGPValue> d = ValueOf(CLSID_GPDoubleType, L"0.30000000000000004");
  double x = 0;
  CComQIPtr<IGPDouble>(d)->get_Value(&x);
  // Exact equality is intended: a reader or writer that loses the last bit must fail here.
  EXPECT_EQ(0.1 + 0.2, x);
  CComPtr<IGPValue> again = ValueOf(CLSID_GPDoubleType, ValueText(d).c_str());
  double y = 0;
  CComQIPtr<IGPDouble>(again)->get_Value(&y);
  EXPECT_EQ(x, y) << "shortest text reads back exactly";

  CComPtr<IGPValue> date = ValueOf(CLSID_GPDateType, L"2000-01-01 12:00:00");
  DATE dv = 0;
  CComQIPtr<IGPDate>(date)->get_Value(&dv);
  // 36526 is the day number of 2000-01-01, and noon adds 0.5.
  EXPECT_DOUBLE_EQ(36526.5, dv);  // days since 1899-12-30

  // Before 1899-12-30 the day counts down and the time of day still counts up.
  const std::pair<const wchar_t*, DATE> early[] = {
      {L"1899-12-29 06:00:00", -1.25}, {L"1899-12-29 18:00:00", -1.75}, {L"1800-01-01", -36522.0}};
  for (const auto& [text, value] : early) {
    CComPtr<IGPValue> e = ValueOf(CLSID_GPDateType, text);
    DATE ev = 0;
    CComQIPtr<IGPDate>(e)->get_Value(&ev);
    EXPECT_DOUBLE_EQ(value, ev) << gptest::Narrow(text);
    // Checks the way back from number to text: -1.25 must print as 1899-12-29 06:00:00.
    CComQIPtr<IGPDate>(e)->put_Value(value);
    EXPECT_EQ(text, ValueText(e));
  }
}

TEST_F(ValuesTest, MultiValueSplitsQuotedMembersThroughItsMemberType) {
  CComPtr<IGPMultiValueType> mvt = Make<IGPMultiValueType>(CLSID_GPMultiValueType);
  CComPtr<IGPDataType> member = Make<IGPDataType>(CLSID_GPLongType);
  // The member type has to be set before a value is created, since it reads the separate members.
  mvt->putref_MemberDataType(member);
  CComQIPtr<IGPDataType> type(mvt);

  CComPtr<IGPValue> v;
  // The blank before the 2 disappears because the long type ignores surrounding blanks; joining
  // then gives 1;2;3 without it.
  ASSERT_EQ(S_OK, type->CreateValue(CComBSTR(L"1; 2;3"), &v));
  CComQIPtr<IGPMultiValue> mv(v);
  LONG n = 0;
  mv->get_Count(&n);
  EXPECT_EQ(3, n);
  EXPECT_EQ(L"1;2;3", ValueText(v));
  CComPtr<IGPValue> bad;
  // One unreadable member refuses the whole list; the good 1 and 3 do not produce a shorter one.
  EXPECT_TRUE(FAILED(type->CreateValue(CComBSTR(L"1;x;3"), &bad)));
  // The value's type is a list of its member type.
  CComPtr<IGPDataType> reported;
  ASSERT_EQ(S_OK, v->get_DataType(&reported));
  CComPtr<IGPDataType> reportedMember;
  CComQIPtr<IGPMultiValueType>(reported)->get_MemberDataType(&reportedMember);
  ASSERT_TRUE(reportedMember);
  CComBSTR memberName;
  reportedMember->get_Name(&memberName);
  EXPECT_EQ(L"GPLong", Text(memberName));
  // The message argument may be null when the caller needs just the result.
  EXPECT_EQ(S_OK, type->ValidateValue(v, nullptr));

  CComPtr<IGPMultiValueType> strings = Make<IGPMultiValueType>(CLSID_GPMultiValueType);
  // The temporary pointer releases its reference at the end of this statement, so the list type
  // must keep one of its own.
  strings->putref_MemberDataType(Make<IGPDataType>(CLSID_GPStringType));
  CComPtr<IGPValue> s;
  // Single quotes enclose a member, and a doubled quote inside them stands for one, so the second
  // member reads as it's.
  ASSERT_EQ(S_OK, CComQIPtr<IGPDataType>(strings)->CreateValue(CComBSTR(L"'New York';'it''s';plain"), &s));
  CComQIPtr<IGPMultiValue> ms(s);
  ms->get_Count(&n);
  // ASSERT, because the member at index 1 is fetched next.
  ASSERT_EQ(3, n);
  CComPtr<IGPValue> second;
  // Indexes start at zero, so this is the member with the quote in it.
  ms->get_Value(1, &second);
  EXPECT_EQ(L"it's", ValueText(second));
  // The blank in New York and the quote in it's call for quoting, while plain comes back bare, so
  // the text can be read again as the same three members.
  EXPECT_EQ(L"'New York';'it''s';plain", ValueText(s)) << "members that need it are quoted again";
}

TEST_F(ValuesTest, CompositeTypeTakesTheFirstMemberThatReadsTheText) {
  CComPtr<IGPCompositeDataType> c = Make<IGPCompositeDataType>(CLSID_GPCompositeDataType);
  // Order decides the result: 7 reads as both a long and a double, and the long wins because it
  // was added first.
  c->AddDataType(Make<IGPDataType>(CLSID_GPLongType));
  c->AddDataType(Make<IGPDataType>(CLSID_GPDoubleType));
  CComQIPtr<IGPDataType> type(c);
  struct Case {
    const wchar_t* text;
    const wchar_t* typeName;  // null: refused
  };
  // 7.25 is refused by the long type and falls through to the double; seven is refused by both,
  // and so by the composite.
  const Case cases[] = {{L"7", L"GPLong"}, {L"7.25", L"GPDouble"}, {L"seven", nullptr}};
  for (const Case& k : cases) {
    CComPtr<IGPValue> v;
    HRESULT hr = type->CreateValue(CComBSTR(k.text), &v);
    if (!k.typeName) {
      EXPECT_TRUE(FAILED(hr));
      continue;
    }
    ASSERT_EQ(S_OK, hr);
    CComPtr<IGPDataType> vt;
    v->get_DataType(&vt);
    CComBSTR name;
    vt->get_Name(&name);
    EXPECT_EQ(std::wstring(k.typeName), Text(name));
    EXPECT_EQ(S_OK, type->ValidateValue(v, nullptr)) << "a member's value is a sound composite value";
  }
  CComPtr<IGPMessage> why;
  // A string value is of neither member type, so validation must fail and give a reason.
  EXPECT_TRUE(FAILED(type->ValidateValue(ValueOf(CLSID_GPStringType, L"x"), &why)));
  EXPECT_TRUE(why);
}

TEST_F(ValuesTest, ClonesAreIndependentAndEqual) {
  const CLSID* types[] = {&CLSID_GPStringType, &CLSID_GPLongType, &CLSID_GPDoubleType, &CLSID_GPDateType};
  const wchar_t* texts[] = {L"abc", L"5", L"2.5", L"2020-05-17"};
  // The two arrays are matched by position, so the bound must equal the length of both when a type
  // is added.
  for (size_t i = 0; i < 4; ++i) {
    CComPtr<IGPValue> v = ValueOf(*types[i], texts[i]);
    CComPtr<IClone> copy;
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(v)->Clone(&copy));
    // Starts at the opposite of the expected answer, so a call that writes nothing is caught.
    VARIANT_BOOL equal = VARIANT_FALSE;
    copy->IsEqual(CComQIPtr<IClone>(v), &equal);
    EXPECT_EQ(VARIANT_TRUE, equal) << i;
    // Changing the copy tests both things at once: the original must keep its text, and the
    // comparison must now report a difference.
    CComQIPtr<IGPValue>(copy)->Empty();
    EXPECT_EQ(std::wstring(texts[i]), ValueText(v)) << "emptying the copy leaves the original";
    copy->IsEqual(CComQIPtr<IClone>(v), &equal);
    EXPECT_EQ(VARIANT_FALSE, equal);
  }
  // Values of different types are never equal, even with the same text.
  VARIANT_BOOL equal = VARIANT_TRUE;
  // The temporaries live until the end of the full statement, so both values are still held during
  // the comparison.
  CComQIPtr<IClone>(ValueOf(CLSID_GPLongType, L"5"))
      ->IsEqual(CComQIPtr<IClone>(ValueOf(CLSID_GPStringType, L"5")), &equal);
  EXPECT_EQ(VARIANT_FALSE, equal);
}

// ---------------------------------------------------------------------------

TEST_F(ValuesTest, MessageListAddsReplacesClearsAndRanksSeverity) {
  CComPtr<IGPMessages> m = Make<IGPMessages>(CLSID_GPMessages);
  // Init fills the list with three empty messages, giving slots 0 to 2 that can be replaced before
  // anything is added.
  ASSERT_EQ(S_OK, m->Init(3));
  LONG n = 0;
  m->get_Count(&n);
  EXPECT_EQ(3, n);
  // Set to something other than the expected severity, so the check proves that the call wrote its
  // result.
  veskGPMessageType worst = veskGPMessageTypeInformative;
  m->get_MaxSeverity(&worst);
  EXPECT_EQ(veskGPMessageTypeEmpty, worst) << "a fresh list holds empty messages only";

  // Slots 1 and 2 are replaced in place and slot 0 stays empty. The two added messages go to the
  // end as 3 and 4, which makes five in total.
  ASSERT_EQ(S_OK, m->ReplaceWarning(1, CComBSTR(L"careful")));
  ASSERT_EQ(S_OK, m->ReplaceError(2, 7, CComBSTR(L"wrong")));
  ASSERT_EQ(S_OK, m->AddMessage(CComBSTR(L"note")));
  ASSERT_EQ(S_OK, m->AddAbort(CComBSTR(L"stopped")));
  m->get_MaxSeverity(&worst);
  // Abort ranks above the error in slot 2, and so is the worst of the five.
  EXPECT_EQ(veskGPMessageTypeAbort, worst);

  struct Expect {
    veskGPMessageType type;
    const wchar_t* text;
  };
  const Expect expected[] = {{veskGPMessageTypeEmpty, L""},
                             {veskGPMessageTypeWarning, L"careful"},
                             {veskGPMessageTypeError, L"wrong"},
                             {veskGPMessageTypeInformative, L"note"},
                             {veskGPMessageTypeAbort, L"stopped"}};
  m->get_Count(&n);
  ASSERT_EQ(5, n);
  for (LONG i = 0; i < n; ++i) {
    auto [t, text] = MessageAt(m, i);
    EXPECT_EQ(expected[i].type, t) << i;
    EXPECT_EQ(std::wstring(expected[i].text), text) << i;
  }
  CComPtr<IGPMessage> error;
  // The text was compared in the loop above; this fetches the message itself to see that code 7
  // was stored with it.
  m->GetMessage(2, &error);
  LONG code = 0;
  error->get_ErrorCode(&code);
  EXPECT_EQ(7, code);
  VARIANT_BOOL isError = VARIANT_FALSE;
  error->IsError(&isError);
  EXPECT_EQ(VARIANT_TRUE, isError);

  // Clearing one message empties its slot but keeps it, so later messages do not move. The count
  // of 4 after Remove below confirms this.
  ASSERT_EQ(S_OK, m->ClearMessage(2));
  EXPECT_EQ(veskGPMessageTypeEmpty, MessageAt(m, 2).first);
  // Valid indexes run from 0 to 4, so 5 is one past the end; replacing does not extend the list.
  EXPECT_EQ(E_INVALIDARG, m->ReplaceError(5, 0, CComBSTR(L"x")));
  EXPECT_EQ(E_INVALIDARG, m->ClearMessage(-1));
  EXPECT_EQ(E_POINTER, m->Add(nullptr));
  // Unlike clearing, removing closes the gap: five messages become four, and the warning moves
  // from index 1 to 0.
  ASSERT_EQ(S_OK, m->Remove(0));
  m->get_Count(&n);
  EXPECT_EQ(4, n);
  EXPECT_EQ(L"careful", MessageAt(m, 0).second);

  CComPtr<IGPMessages> other = Make<IGPMessages>(CLSID_GPMessages);
  other->AddError(1, CComBSTR(L"from elsewhere"));
  ASSERT_EQ(S_OK, m->AddMessages(other));
  m->get_Count(&n);
  // Messages from another list are appended, so the new one is last.
  EXPECT_EQ(L"from elsewhere", MessageAt(m, n - 1).second);
  ASSERT_EQ(S_OK, m->Clear());
  m->get_Count(&n);
  EXPECT_EQ(0, n);
}

// ---------------------------------------------------------------------------

TEST_F(ValuesTest, CodedValueDomainAcceptsItsCodesOnly) {
  CComPtr<IGPCodedValueDomain> d = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
  CComPtr<IGPDataType> str = Make<IGPDataType>(CLSID_GPStringType);
  // Commas separate the codes and blanks inside a code are kept, so DMS 1 Field is a single code.
  // No names are given.
  ASSERT_EQ(S_OK, d->Populate(CComBSTR(L"Decimal Degrees,DMS 1 Field,DMS 2 Field,UTM,MGRS"), nullptr, str));
  LONG n = 0;
  d->get_CodeCount(&n);
  EXPECT_EQ(5, n);
  CComQIPtr<IGPDomain> domain(d);
  struct Case {
    const wchar_t* text;
    bool accepted;
  };
  // A string code must match exactly. Another case, a leading blank, part of a code and empty text
  // are each refused.
  const Case cases[] = {{L"UTM", true},   {L"DMS 2 Field", true}, {L"utm", false},
                        {L" UTM", false}, {L"Degrees", false},    {L"", false}};
  for (const Case& c : cases) {
    CComPtr<IGPMessage> why;
    HRESULT hr = domain->FindValue(ValueOf(CLSID_GPStringType, c.text), &why);
    // A refusal is S_FALSE, a success code, so testing with FAILED would miss it.
    EXPECT_EQ(c.accepted ? S_OK : S_FALSE, hr) << gptest::Narrow(c.text);
    // Checks both directions: an accepted value leaves no message, and a refused one must bring
    // one.
    EXPECT_EQ(c.accepted, why == nullptr) << "a refusal carries its reason";
  }

  // Numeric codes are read through the type; a list that does not read adds nothing.
  CComPtr<IGPCodedValueDomain> numbers = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
  CComPtr<IGPDataType> lng = Make<IGPDataType>(CLSID_GPLongType);
  EXPECT_TRUE(FAILED(numbers->Populate(CComBSTR(L"1,2,x"), nullptr, lng)));
  numbers->get_CodeCount(&n);
  // The 1 and 2 read well before the x failed, yet neither may remain: the list is taken whole or
  // not at all.
  EXPECT_EQ(0, n);
  // Two codes with one name cannot be paired, so the call is refused.
  EXPECT_EQ(E_INVALIDARG, numbers->Populate(CComBSTR(L"1,2"), CComBSTR(L"one"), lng));
  // Succeeds on the same domain that refused two lists, so a failed call does not block later use.
  ASSERT_EQ(S_OK, numbers->Populate(CComBSTR(L"1,2"), CComBSTR(L"one,two"), lng));
  CComPtr<IGPValue> two;
  // Names and codes are looked up in both directions: two gives the code 2, and 1 gives the name
  // one.
  ASSERT_EQ(S_OK, numbers->FindName(CComBSTR(L"two"), &two));
  EXPECT_EQ(L"2", ValueText(two));
  CComBSTR name;
  ASSERT_EQ(S_OK, numbers->FindCode(CComBSTR(L"1"), &name));
  EXPECT_EQ(L"one", Text(name));
  // The text with its leading blank reads as the number 2 and matches, whereas the string code
  // with a leading blank above does not.
  EXPECT_EQ(S_OK, CComQIPtr<IGPDomain>(numbers)->FindValue(ValueOf(CLSID_GPLongType, L" 2"), nullptr));
}

TEST_F(ValuesTest, FieldDomainRefusesExcludedNamesAndTypesItDoesNotOffer) {
  CComPtr<IGPFieldDomain> d = Make<IGPFieldDomain>(CLSID_GPFieldDomain);
  // The rows below spell these names in another case, to show that exclusion ignores it.
  d->AddExcludedField(CComBSTR(L"OBJECTID"));
  d->AddExcludedField(CComBSTR(L"Shape"));
  CComQIPtr<IGPDomain> domain(d);
  // Makes a field value from its name, then sets the type, since the text carries the name alone.
  auto field = [&](const wchar_t* name, veskFieldType type) {
    CComPtr<IGPValue> v = ValueOf(CLSID_FieldType, name);
    CComQIPtr<IGPFieldValue>(v)->put_Type(type);
    return v;
  };
  struct Case {
    const wchar_t* name;
    veskFieldType type;
    bool withTypes;  // the domain limited to string and double fields
    bool accepted;
  };
  // COUNT appears twice with the same integer type: it passes while the domain has no types and is
  // refused once string and double are listed. An empty type list therefore sets no limit. A type
  // of -1 passes even a limited domain.
  const Case cases[] = {
      {L"LATITUDE", veskFieldTypeDouble, false, true},
      {L"objectid", veskFieldTypeOID, false, false},  // names compare without regard to case
      {L"SHAPE", veskFieldTypeGeometry, false, false},
      {L"COUNT", veskFieldTypeInteger, false, true},
      {L"COUNT", veskFieldTypeInteger, true, false},
      {L"NAME", veskFieldTypeString, true, true},
      {L"UNKNOWN", veskFieldType(-1), true, true},  // a field not yet looked up
  };
  for (const Case& c : cases) {
    CComPtr<IGPFieldDomain> dd;
    CComPtr<IClone> copy;
    // Each row works on a clone, so the types added for one row do not stay in the original, which
    // is used again below. The rows with excluded names also show that a clone carries the
    // exclusions.
    CComQIPtr<IClone>(d)->Clone(&copy);
    dd = CComQIPtr<IGPFieldDomain>(copy);
    if (c.withTypes) {
      dd->AddType(veskFieldTypeString);
      dd->AddType(veskFieldTypeDouble);
    }
    EXPECT_EQ(c.accepted ? S_OK : S_FALSE, CComQIPtr<IGPDomain>(dd)->FindValue(field(c.name, c.type), nullptr))
        << gptest::Narrow(c.name) << " withTypes=" << c.withTypes;
  }
  LONG n = 0;
  d->get_ExcludedFieldCount(&n);
  EXPECT_EQ(2, n);
  // Index 0 is OBJECTID, the first name added. Once it is gone, that field is accepted.
  ASSERT_EQ(S_OK, d->RemoveExcludedField(0));
  EXPECT_EQ(S_OK, domain->FindValue(field(L"OBJECTID", veskFieldTypeOID), nullptr));
  // Shape is now the one name left, at index 0, so index 1 is out of range.
  EXPECT_EQ(E_INVALIDARG, d->RemoveExcludedField(1));
  EXPECT_EQ(S_OK, d->AddType(veskFieldTypeSmallInteger));
  // Adding a held type or removing an absent one is not an error: S_FALSE tells the caller that
  // nothing changed.
  EXPECT_EQ(S_FALSE, d->AddType(veskFieldTypeSmallInteger)) << "a type is held once";
  EXPECT_EQ(S_OK, d->RemoveType(veskFieldTypeSmallInteger));
  EXPECT_EQ(S_FALSE, d->RemoveType(veskFieldTypeSmallInteger));
}

// ---------------------------------------------------------------------------

TEST_F(ValuesTest, ParameterCloneCopiesEverythingAndSharesNothing) {
  CComPtr<IGPParameterEdit3> p =
      Param(L"units", CLSID_GPStringType, veskGPParameterTypeOptional, veskGPParameterDirectionInput, L"Meters");
  p->put_Category(CComBSTR(L"Options"));
  p->put_DisplayOrder(4);
  // 1 differs from VARIANT_TRUE, which is -1. The check on the copy expects exactly 1, so neither
  // the setter nor the clone may normalise it.
  p->put_Enabled(1);  // kept as given
  p->AddDependency(CComBSTR(L"input_table"));
  p->AddDependency(CComBSTR(L"input_field"));
  CComPtr<IGPCodedValueDomain> d = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
  d->Populate(CComBSTR(L"Meters,Feet"), nullptr, nullptr);
  p->putref_Domain(CComQIPtr<IGPDomain>(d));
  CComPtr<IGPTableSchema> schema = Make<IGPTableSchema>(CLSID_GPTableSchema);
  p->putref_Schema(CComQIPtr<IGPSchema>(schema));

  CComPtr<IClone> copy;
  ASSERT_EQ(S_OK, CComQIPtr<IClone>(p)->Clone(&copy));
  CComQIPtr<IGPParameter3> c(copy);
  ASSERT_TRUE(c);
  CComBSTR category;
  LONG order = 0;
  VARIANT_BOOL enabled = 0;
  c->get_Category(&category);
  c->get_DisplayOrder(&order);
  c->get_Enabled(&enabled);
  EXPECT_EQ(L"Options", Text(category));
  EXPECT_EQ(4, order);
  EXPECT_EQ(1, enabled);
  CComPtr<IEnumBSTR> deps;
  ASSERT_EQ(S_OK, c->get_Dependencies(&deps));
  std::vector<std::wstring> names;
  // The string is emptied after each pass because Next overwrites it without freeing the old one.
  // The loop ends at the first result other than S_OK.
  for (CComBSTR n; deps->Next(&n) == S_OK; n.Empty()) names.push_back(Text(n));
  EXPECT_EQ((std::vector<std::wstring>{L"input_table", L"input_field"}), names);

  CComPtr<IGPValue> cv, pv;
  c->get_Value(&cv);
  CComQIPtr<IGPParameter>(p)->get_Value(&pv);
  // Different pointers alone would not prove independence, so the copy is changed to Feet next and
  // the original must still read Meters.
  EXPECT_NE(cv.p, pv.p);
  cv->SetAsText(CComBSTR(L"Feet"), nullptr);
  EXPECT_EQ(L"Meters", ValueText(pv));
  CComPtr<IGPDomain> cd;
  c->get_Domain(&cd);
  // IsEqualObject compares COM identity, which is needed because the two pointers have different
  // interface types and could differ even for one object.
  EXPECT_FALSE(cd.IsEqualObject(d));
  CComPtr<IGPSchema> cs;
  c->get_Schema(&cs);
  // Checked first, because a missing schema would also count as not the same object.
  EXPECT_TRUE(cs);
  EXPECT_FALSE(cs.IsEqualObject(schema));
  VARIANT_BOOL equal = VARIANT_FALSE;
  copy->IsEqual(CComQIPtr<IClone>(p), &equal);
  EXPECT_EQ(VARIANT_FALSE, equal) << "the copy's value was changed";
}

TEST_F(ValuesTest, EnvironmentManagerHoldsTheKnownSettings) {
  CComPtr<IGPEnvironmentManager> env = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  struct Case {
    const wchar_t* name;
    const wchar_t* text;  // its value's text, null: no value
  };
  // These are the values of a fresh manager. The upper-case OUTPUTZFLAG shows that settings are
  // found without regard to case.
  const Case cases[] = {{L"outputMFlag", L"Same As Input"},
                        {L"OUTPUTZFLAG", L"Same As Input"},
                        {L"spatialGrid1", L""},
                        {L"spatialGrid3", L""},
                        {L"configKeyword", L""},
                        {L"overwriteOutput", L"false"},
                        {L"rasterStatistics", L"NONE"}};
  for (const Case& c : cases) {
    CComPtr<IGPEnvironment> e;
    ASSERT_EQ(S_OK, env->FindEnvironment(CComBSTR(c.name), &e)) << gptest::Narrow(c.name);
    CComPtr<IGPValue> v;
    e->get_Value(&v);
    EXPECT_EQ(std::wstring(c.text), ValueText(v)) << gptest::Narrow(c.name);
  }
  CComPtr<IGPEnvironment> none;
  // An unknown name is answered with S_FALSE and a null pointer, so callers must look beyond
  // SUCCEEDED before using the result.
  EXPECT_EQ(S_FALSE, env->FindEnvironment(CComBSTR(L"noSuchSetting"), &none));
  EXPECT_EQ(nullptr, none.p);

  CComQIPtr<IGeoProcessorSettings> settings(env);
  // The settings interface and the named settings share one state: a change made here must show in
  // the value found by name.
  ASSERT_EQ(S_OK, settings->put_OverwriteOutput(VARIANT_TRUE));
  CComPtr<IGPEnvironment> ow;
  env->FindEnvironment(CComBSTR(L"overwriteOutput"), &ow);
  CComPtr<IGPValue> owv;
  ow->get_Value(&owv);
  EXPECT_EQ(L"true", ValueText(owv));

  // A copy does not follow later changes.
  CComPtr<IGPEnvironmentManager> copy;
  // Taken before the grid is changed, so the copy must still show the empty value afterwards.
  ASSERT_EQ(S_OK, env->Copy(&copy));
  CComPtr<IGPEnvironment> grid;
  env->FindEnvironment(CComBSTR(L"spatialGrid1"), &grid);
  // Replaces the value object in the original; a copy that shared its settings would then read
  // 1000 as well.
  grid->putref_Value(ValueOf(CLSID_GPDoubleType, L"1000"));
  CComPtr<IGPEnvironment> copyGrid;
  copy->FindEnvironment(CComBSTR(L"spatialGrid1"), &copyGrid);
  CComPtr<IGPValue> cg;
  copyGrid->get_Value(&cg);
  EXPECT_EQ(L"", ValueText(cg));

  // The statistics setting reads its own text form.
  CComPtr<IGPEnvironment> stats;
  env->FindEnvironment(CComBSTR(L"rasterStatistics"), &stats);
  CComPtr<IGPValue> sv;
  stats->get_Value(&sv);
  // The word switches statistics on, 2 and 3 become the skip factors for X and Y, and -9999
  // becomes the ignore value, kept as text.
  ASSERT_EQ(S_OK, sv->SetAsText(CComBSTR(L"STATISTICS 2 3 -9999"), nullptr));
  CComQIPtr<IGPRasterGDBEnvStatistics> s(sv);
  VARIANT_BOOL build = VARIANT_FALSE;
  LONG x = 0, y = 0;
  CComBSTR ignore;
  s->get_BuildStatistics(&build);
  s->get_SkipFactorX(&x);
  s->get_SkipFactorY(&y);
  s->get_IgnoreValue(&ignore);
  EXPECT_EQ(VARIANT_TRUE, build);
  EXPECT_EQ(2, x);
  EXPECT_EQ(3, y);
  EXPECT_EQ(L"-9999", Text(ignore));
  // The same form with a first skip factor of 0 is refused.
  EXPECT_TRUE(FAILED(sv->SetAsText(CComBSTR(L"STATISTICS 0 1"), nullptr)));
}

}  // namespace
