// The utility object's internal validation, packing and unpacking.
#include "gptest.h"

namespace {

using gptest::GPTest;
using gptest::Text;
using gptest::ValueText;

// Holds no state of its own: a test builds its utility object and parameters afresh, so tests can
// run in any order.
class ValidationTest : public GPTest {
 protected:
  // Validates one parameter (its definition also serving as the value holder).
  std::pair<veskGPMessageType, std::wstring> ValidateOne(IGPParameterEdit3* p) {
    // One array serves as both definitions and values, so the two counts agree and the mismatch
    // error cannot arise here.
    CComPtr<IArray> info = ArrayOf({p});
    CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
    // Starts null, so the utility has to supply the list. MessagesFollowTheValuesArray covers a
    // list given by the caller.
    CComPtr<IGPMessages> messages;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns a pair.
    EXPECT_EQ(S_OK, u->InternalValidate(info, info, VARIANT_TRUE, VARIANT_TRUE, nullptr, &messages));
    // Message 0 belongs to the single parameter passed in.
    return MessageAt(messages, 0);
  }
};

TEST_F(ValidationTest, EachParameterGetsItsFirstProblem) {
  struct Case {
    const char* what;
    const CLSID* type;
    veskGPParameterType kind;
    const wchar_t* value;  // null: empty
    bool enabled;
    const wchar_t* keywords;  // coded-value domain, or null
    veskGPMessageType expected;
    const wchar_t* textPart;  // part of the message, or null
  };
  // Rows come in contrasting pairs that differ in one input. An empty required long is an error,
  // yet the same parameter disabled gives an empty message. Yards is refused against Meters,Feet
  // while enabled and passes once disabled, so the enabled flag also switches off the domain
  // check.
  const Case cases[] = {
      {"required, empty", &CLSID_GPLongType, veskGPParameterTypeRequired, nullptr, true, nullptr,
       veskGPMessageTypeError, L"required"},
      {"required, given", &CLSID_GPLongType, veskGPParameterTypeRequired, L"3", true, nullptr, veskGPMessageTypeEmpty,
       nullptr},
      {"optional, empty", &CLSID_GPLongType, veskGPParameterTypeOptional, nullptr, true, nullptr,
       veskGPMessageTypeEmpty, nullptr},
      {"required, empty, disabled", &CLSID_GPLongType, veskGPParameterTypeRequired, nullptr, false, nullptr,
       veskGPMessageTypeEmpty, nullptr},
      {"derived, empty", &CLSID_GPLongType, veskGPParameterTypeDerived, nullptr, true, nullptr, veskGPMessageTypeEmpty,
       nullptr},
      {"keyword of the list", &CLSID_GPStringType, veskGPParameterTypeRequired, L"Feet", true, L"Meters,Feet",
       veskGPMessageTypeEmpty, nullptr},
      {"keyword outside the list", &CLSID_GPStringType, veskGPParameterTypeRequired, L"Yards", true, L"Meters,Feet",
       veskGPMessageTypeError, L"Yards"},
      {"outside the list, disabled", &CLSID_GPStringType, veskGPParameterTypeRequired, L"Yards", false, L"Meters,Feet",
       veskGPMessageTypeEmpty, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row, so a disabled flag or a domain from one row cannot leak into the
    // next.
    CComPtr<IGPParameterEdit3> p = Param(L"p", *c.type, c.kind, veskGPParameterDirectionInput, c.value);
    // VARIANT_TRUE is -1, whereas a plain bool would convert to 1, so the flag is mapped
    // explicitly.
    p->put_Enabled(c.enabled ? VARIANT_TRUE : VARIANT_FALSE);
    // Rows without keywords leave the domain unset, which limits them to the required and empty
    // checks.
    if (c.keywords) {
      CComPtr<IGPCodedValueDomain> d = Make<IGPCodedValueDomain>(CLSID_GPCodedValueDomain);
      d->Populate(CComBSTR(c.keywords), nullptr, nullptr);
      p->putref_Domain(CComQIPtr<IGPDomain>(d));
    }
    auto [type, text] = ValidateOne(p);
    EXPECT_EQ(c.expected, type);
    // Searching for a null pointer would be undefined, so rows without a text part compare the
    // message type alone.
    if (c.textPart) {
      EXPECT_NE(std::wstring::npos, text.find(c.textPart)) << gptest::Narrow(text);
    }
  }
}

TEST_F(ValidationTest, AValueOfAnotherTypeIsRefused) {
  CComPtr<IGPParameterEdit3> p = Param(L"count", CLSID_GPLongType, veskGPParameterTypeRequired);
  // The text 12 would read well as a long, so the error has to come from the value being a string
  // value, not from its characters.
  p->putref_Value(ValueOf(CLSID_GPStringType, L"12"));
  auto [type, text] = ValidateOne(p);
  EXPECT_EQ(veskGPMessageTypeError, type);
  EXPECT_NE(std::wstring::npos, text.find(L"Long")) << gptest::Narrow(text);
}

// Of the three flag combinations tried, the one with both flags set copies the input's text to the
// derived output. Switching off either flag leaves the output empty.
TEST_F(ValidationTest, DerivedOutputFollowsItsDependencyOnlyWhenHonoured) {
  struct Case {
    VARIANT_BOOL honorDerived;
    VARIANT_BOOL updateValues;
    const wchar_t* expected;  // the derived parameter's value text afterwards
  };
  const Case cases[] = {{VARIANT_TRUE, VARIANT_TRUE, L"/data/out.shp"},
                        {VARIANT_FALSE, VARIANT_TRUE, L""},
                        {VARIANT_TRUE, VARIANT_FALSE, L""}};
  for (const Case& c : cases) {
    CComPtr<IGPParameterEdit3> in = Param(L"out_table", CLSID_GPStringType, veskGPParameterTypeRequired,
                                          veskGPParameterDirectionInput, L"/data/out.shp");
    CComPtr<IGPParameterEdit3> derived =
        Param(L"derived", CLSID_GPStringType, veskGPParameterTypeDerived, veskGPParameterDirectionOutput);
    // The dependency is made by name and must match the name given to the input parameter above.
    derived->AddDependency(CComBSTR(L"out_table"));
    // The order matters for the check below: the input has message 0 and the derived parameter has
    // message 1.
    CComPtr<IArray> params = ArrayOf({in, derived});
    CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
    CComPtr<IGPMessages> messages;
    ASSERT_EQ(S_OK, u->InternalValidate(params, params, c.updateValues, c.honorDerived, nullptr, &messages));
    CComPtr<IGPValue> v;
    CComQIPtr<IGPParameter>(derived)->get_Value(&v);
    EXPECT_EQ(std::wstring(c.expected), ValueText(v)) << c.honorDerived << " " << c.updateValues;
    // Leaving the derived value empty is not a problem to report, so its message stays empty in
    // the three rows.
    EXPECT_EQ(veskGPMessageTypeEmpty, MessageAt(messages, 1).first);
  }
}

TEST_F(ValidationTest, MessagesFollowTheValuesArray) {
  CComPtr<IGPParameterEdit3> a = Param(L"a", CLSID_GPLongType, veskGPParameterTypeRequired);
  CComPtr<IGPParameterEdit3> b = Param(L"b", CLSID_GPLongType, veskGPParameterTypeRequired);
  CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);

  // A list of the wrong length is set up again, one message per value.
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  // The list now has one message for two values, so its length is wrong before the call.
  messages->AddMessage(CComBSTR(L"stale"));
  CComPtr<IArray> both = ArrayOf({a, b});
  // A plain pointer is passed because taking the address of a filled CComPtr asserts in debug
  // builds. It also shows whether the call swapped the list. The CComPtr still owns the reference.
  IGPMessages* given = messages;
  ASSERT_EQ(S_OK, u->InternalValidate(both, both, VARIANT_TRUE, VARIANT_TRUE, nullptr, &given));
  EXPECT_EQ(messages.p, given) << "the caller's list is used";
  LONG n = 0;
  messages->get_Count(&n);
  EXPECT_EQ(2, n);
  // Both parameters are required and empty, so the second value must have its own error at index
  // 1.
  EXPECT_EQ(veskGPMessageTypeError, MessageAt(messages, 1).first);

  // Definitions and values of different counts: one error, at the first message.
  CComPtr<IGPMessages> fresh;
  // One definition is set against two values, so they cannot be paired.
  CComPtr<IArray> one = ArrayOf({a});
  ASSERT_EQ(S_OK, u->InternalValidate(one, both, VARIANT_TRUE, VARIANT_TRUE, nullptr, &fresh));
  auto [type, text] = MessageAt(fresh, 0);
  EXPECT_EQ(veskGPMessageTypeError, type);
  EXPECT_NE(std::wstring::npos, text.find(L"1")) << gptest::Narrow(text);
  // The address of the inner pointer is taken because fresh already holds a list from the call
  // above.
  EXPECT_EQ(E_POINTER, u->InternalValidate(nullptr, both, VARIANT_TRUE, VARIANT_TRUE, nullptr, &fresh.p));
}

TEST_F(ValidationTest, PackAndUnpackReachThroughVariables) {
  CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
  CComPtr<IGPParameterEdit3> p = Param(L"p", CLSID_GPLongType, veskGPParameterTypeRequired);
  CComPtr<IGPValue> seven = ValueOf(CLSID_GPLongType, L"7");

  // Into a plain parameter: its value.
  ASSERT_EQ(S_OK, u->PackGPValue(seven, p));
  CComPtr<IGPValue> got;
  ASSERT_EQ(S_OK, u->UnpackGPValue(p, &got));
  // Pointers are compared, not texts: the parameter must hand back the very object that was
  // packed, not a copy.
  EXPECT_EQ(seven.p, got.p);

  // A parameter holding a variable holding a variable: into the innermost one.
  CComPtr<IGPVariable> outer = Make<IGPVariable>(CLSID_GPVariable);
  CComPtr<IGPVariable> inner = Make<IGPVariable>(CLSID_GPVariable);
  // Variables are values too, which lets one hold another. The chain becomes parameter, outer,
  // inner, with nothing yet in the innermost.
  outer->putref_Value(CComQIPtr<IGPValue>(inner));
  p->putref_Value(CComQIPtr<IGPValue>(outer));
  CComPtr<IGPValue> eight = ValueOf(CLSID_GPLongType, L"8");
  ASSERT_EQ(S_OK, u->PackGPValue(eight, p));
  CComPtr<IGPValue> innerValue;
  inner->get_Value(&innerValue);
  // Had packing stopped at the parameter or at the outer variable, the inner one would still be
  // empty.
  EXPECT_EQ(eight.p, innerValue.p);
  // Must come before the pointer is reused as an output: taking its address while filled asserts
  // in debug builds and would lose the reference.
  got.Release();
  ASSERT_EQ(S_OK, u->UnpackGPValue(p, &got));
  EXPECT_EQ(eight.p, got.p) << "unpacking unwraps the variables";
  // Reading the text of the outer variable also passes through the inner one to the packed 8.
  EXPECT_EQ(L"8", ValueText(CComQIPtr<IGPValue>(outer)));

  // A plain value unpacks to itself and cannot be packed into.
  got.Release();
  ASSERT_EQ(S_OK, u->UnpackGPValue(seven, &got));
  EXPECT_EQ(seven.p, got.p);
  // Unpacking accepts a plain value, but packing needs a target that can hold one, so a long value
  // is turned down as a target.
  EXPECT_EQ(E_NOINTERFACE, u->PackGPValue(eight, seven));
  EXPECT_EQ(E_POINTER, u->PackGPValue(nullptr, p));
}

TEST_F(ValidationTest, CreateParameterValueReadsThroughTheType) {
  CComPtr<IGPUtilities> u = Make<IGPUtilities>(CLSID_GPUtilities);
  CComPtr<IGPDataType> lng = Make<IGPDataType>(CLSID_GPLongType);
  CComPtr<IGPValue> v;
  ASSERT_EQ(S_OK, u->CreateParameterValue(CComBSTR(L"15"), lng, veskGPParameterDirectionOutput, &v));
  EXPECT_EQ(L"15", ValueText(v));
  CComPtr<IGPValue> bad;
  EXPECT_TRUE(FAILED(u->CreateParameterValue(CComBSTR(L"x"), lng, veskGPParameterDirectionInput, &bad)));
  // A failed creation must leave the output pointer null, so callers never receive a half-made
  // value.
  EXPECT_EQ(nullptr, bad.p);
  CComBSTR path;
  // For a plain value such as this long, the path name is simply its text.
  ASSERT_EQ(S_OK, u->GetPathName(v, &path));
  EXPECT_EQ(L"15", Text(path));
}

TEST_F(ValidationTest, RowLoopBracketPairsItsCalls) {
  CComPtr<IGPUtilities2> u = Make<IGPUtilities2>(CLSID_GPUtilities);
  // Any COM object will do as the dataset here, so an empty array stands in for one.
  CComPtr<IUnknown> dataset = Make<IUnknown>(CLSID_Array);
  struct Step {
    const char* what;
    // Lambdas without captures convert to plain function pointers, so the utility and the dataset
    // arrive as arguments.
    HRESULT (*call)(IGPUtilities2*, IUnknown*);
    HRESULT expected;
  };
  // The rows run in order on one utility object, so its loop state carries from row to row and
  // reordering them breaks the expectations. A second begin gives S_FALSE and does not nest: one
  // end closes the loop, which is why the later begin, even with a null dataset, returns S_OK
  // again.
  const Step steps[] = {
      {"end without a loop", [](IGPUtilities2* g, IUnknown*) { return g->EndRowLoop(VARIANT_FALSE); }, S_FALSE},
      {"commit without a loop", [](IGPUtilities2* g, IUnknown*) { return g->CommitRowLoop(); }, S_FALSE},
      {"begin", [](IGPUtilities2* g, IUnknown* d) { return g->BeginRowLoop(d); }, S_OK},
      {"begin again", [](IGPUtilities2* g, IUnknown* d) { return g->BeginRowLoop(d); }, S_FALSE},
      {"commit", [](IGPUtilities2* g, IUnknown*) { return g->CommitRowLoop(); }, S_OK},
      {"end", [](IGPUtilities2* g, IUnknown*) { return g->EndRowLoop(VARIANT_FALSE); }, S_OK},
      {"begin on nothing", [](IGPUtilities2* g, IUnknown*) { return g->BeginRowLoop(nullptr); }, S_OK},
      {"end abandoned", [](IGPUtilities2* g, IUnknown*) { return g->EndRowLoop(VARIANT_TRUE); }, S_OK},
  };
  // S_FALSE is a success code, so the exact result is compared; a SUCCEEDED test would not tell it
  // from S_OK.
  for (const Step& s : steps) EXPECT_EQ(s.expected, s.call(u, dataset)) << s.what;
}

}  // namespace
