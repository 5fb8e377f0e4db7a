// The first tool base, through the test tool built on it: the parameter
// table, the message rules of validation and the steps before execution.
#include <OxFunctionConstants.h>

#include "TestTools.h"
#include "gpoxtest.h"

namespace {

using gpoxtest::Narrow;
using gpoxtest::Posted;
using gpoxtest::Text;
using gpoxtest::ToolTest;
using gpoxtest::ValueText;

class FirstBaseTest : public ToolTest<OxTestTool> {
 protected:
  // The messages are returned even when a failure is expected, so a test can check both the result
  // and what was posted.
  CComPtr<IGPMessages> Validate(IArray* params, HRESULT expected = S_OK) {
    CComPtr<IGPMessages> messages;
    EXPECT_EQ(expected, m_tool->Validate(params, VARIANT_TRUE, m_env, &messages));
    return messages;
  }
};

TEST_F(FirstBaseTest, FunctionPropertiesComeFromTheFactorysNameObject) {
  CComBSTR name, display, help, metadata;
  LONG context = 0;
  EXPECT_EQ(S_OK, m_tool->get_Name(&name));
  EXPECT_EQ(S_OK, m_tool->get_DisplayName(&display));
  EXPECT_EQ(S_OK, m_tool->get_HelpFile(&help));
  EXPECT_EQ(S_OK, m_tool->get_HelpContext(&context));
  EXPECT_EQ(S_OK, m_tool->get_MetadataFile(&metadata));
  EXPECT_EQ(L"OxTestTool", Text(name));
  EXPECT_EQ(L"Test Tool", Text(display));
  EXPECT_EQ(L"OxTestTools.chm", Text(help));
  EXPECT_EQ(4242, context);
  EXPECT_EQ(L"OxTestTool_oxtest.xml", Text(metadata));
  CComPtr<IName> full;
  EXPECT_EQ(S_OK, m_tool->get_FullName(&full));
  EXPECT_TRUE(full);
  // Success with a null result means that the tool has no dialog of its own; only a null result
  // pointer is an error.
  CComPtr<IUID> dialog;
  EXPECT_EQ(S_OK, m_tool->get_DialogCLSID(&dialog));
  EXPECT_FALSE(dialog);
  EXPECT_EQ(E_POINTER, m_tool->get_DialogCLSID(nullptr));
  EXPECT_EQ(E_POINTER, m_tool->get_ParameterInfo(nullptr));
  EXPECT_EQ(E_NOTIMPL, m_tool->GetRenderer(nullptr, nullptr));
  EXPECT_EQ(S_OK, m_tool->Base().ZoomToExtent(nullptr, 1, 2, nullptr));
}

TEST_F(FirstBaseTest, WithoutANameObjectTheNamePropertiesFail) {
  // A factory that does not know the tool leaves the base without a name object.
  struct Nameless : public OxGpFunctionBase {
    // The base is given a tool name that the factory cannot resolve. Construction still succeeds,
    // and the failure appears only when a property is read.
    Nameless() : OxGpFunctionBase(CComBSTR(L"NotATool"), CComBSTR(L"x.xml"), CLSID_GpOxFunctionFactory) {}
    STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
    // The object lives on the stack, so the reference counts are fixed and Release never deletes
    // it.
    STDMETHOD_(ULONG, AddRef)() override { return 1; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
  } tool;
  CComBSTR text;
  LONG context = 0;
  CComPtr<IName> full;
  EXPECT_EQ(E_FAIL, tool.get_Name(&text));
  EXPECT_EQ(E_FAIL, tool.get_DisplayName(&text));
  EXPECT_EQ(E_FAIL, tool.get_HelpFile(&text));
  EXPECT_EQ(E_FAIL, tool.get_HelpContext(&context));
  EXPECT_EQ(E_FAIL, tool.get_FullName(&full));
  // The bare base leaves validation and execution to the derived tool. It answers E_NOTIMPL even
  // with null arguments.
  EXPECT_EQ(E_NOTIMPL, tool.Validate(nullptr, VARIANT_TRUE, nullptr, nullptr));
  EXPECT_EQ(E_NOTIMPL, tool.Execute(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(FirstBaseTest, TableRowsBecomeParameters) {
  CComPtr<IArray> params = Params();
  LONG count = 0;
  params->get_Count(&count);
  ASSERT_EQ(6, count);
  EXPECT_EQ(6, m_tool->RowCount());
  // Only input_value has the required type; the others are optional, and the result is derived.
  EXPECT_EQ(1, m_tool->RequiredCount());

  // Text and emptiness are checked separately. Only coord_format_type comes with a default value,
  // so it is the one row that is not empty.
  struct Case {
    const wchar_t* name;
    const wchar_t* display;
    const wchar_t* category;
    veskGPParameterDirection direction;
    veskGPParameterType type;
    VARIANT_BOOL enabled;
    const wchar_t* value;
    bool empty;
    std::vector<std::wstring> dependencies;
  } cases[] = {
      {L"input_value",
       L"Value",
       L"",
       veskGPParameterDirectionInput,
       veskGPParameterTypeRequired,
       VARIANT_TRUE,
       L"",
       true,
       {}},
      {L"coord_format_type",
       L"Coordinate notation",
       L"Options",
       veskGPParameterDirectionInput,
       veskGPParameterTypeOptional,
       VARIANT_TRUE,
       L"DMS 2 Field",
       false,
       {}},
      {L"factor",
       L"Factor",
       L"",
       veskGPParameterDirectionInput,
       veskGPParameterTypeOptional,
       VARIANT_TRUE,
       L"",
       true,
       {L"input_value"}},
      {L"note",
       L"Note",
       L"",
       veskGPParameterDirectionInput,
       veskGPParameterTypeOptional,
       VARIANT_BOOL(1),
       L"",
       true,
       {}},
      {L"input_omit_fields_list",
       L"Fields to omit",
       L"",
       veskGPParameterDirectionInput,
       veskGPParameterTypeOptional,
       VARIANT_TRUE,
       L"",
       true,
       {}},
      {L"result",
       L"Result",
       L"",
       veskGPParameterDirectionOutput,
       veskGPParameterTypeDerived,
       VARIANT_TRUE,
       L"",
       true,
       {L"input_value", L"note"}},
  };
  for (LONG i = 0; i < count; ++i) {
    const Case& c = cases[i];
    CComPtr<IGPParameter> p = Param(params, i);
    ASSERT_TRUE(p);
    CComBSTR name, display, category;
    veskGPParameterDirection direction;
    veskGPParameterType type;
    VARIANT_BOOL enabled = 0;
    // Starts at -1 so that the first row, whose order is 0, cannot pass without the property being
    // written.
    LONG order = -1;
    p->get_Name(&name);
    p->get_DisplayName(&display);
    p->get_Category(&category);
    p->get_Direction(&direction);
    p->get_ParameterType(&type);
    p->get_Enabled(&enabled);
    p->get_DisplayOrder(&order);
    EXPECT_EQ(c.name, Text(name));
    EXPECT_EQ(c.display, Text(display)) << i;
    EXPECT_EQ(c.category, Text(category)) << i;
    EXPECT_EQ(c.direction, direction) << i;
    EXPECT_EQ(c.type, type) << i;
    EXPECT_EQ(c.enabled, enabled) << i;  // handed over raw, 1 included
    EXPECT_EQ(i, order);
    CComPtr<IGPValue> value;
    p->get_Value(&value);
    // A parameter without a default still carries a value object, which is empty but not null.
    ASSERT_TRUE(value) << i;
    EXPECT_EQ(c.value, ValueText(value)) << i;
    VARIANT_BOOL isEmpty = VARIANT_FALSE;
    value->get_IsEmpty(&isEmpty);
    EXPECT_EQ(c.empty, isEmpty != VARIANT_FALSE) << i;
    std::vector<std::wstring> dependencies;
    CComPtr<IEnumBSTR> names;
    p->get_Dependencies(&names);
    // A row without dependencies may return no enumerator; the list then stays empty and matches
    // the empty expectation.
    if (names) {
      names->Reset();
      // The string is freed after each turn, because Next writes a new BSTR over the pointer.
      for (CComBSTR d; names->Next(&d) == S_OK; d.Empty()) dependencies.push_back(Text(d));
    }
    EXPECT_EQ(c.dependencies, dependencies) << i;
  }
}

TEST_F(FirstBaseTest, CodedValueStringRowGetsItsKeywordList) {
  CComPtr<IGPDomain> domain;
  // Index 1 is the coord_format_type row.
  Param(Params(), 1)->get_Domain(&domain);
  CComQIPtr<IGPCodedValueDomain> coded(domain);
  ASSERT_TRUE(coded);
  LONG n = 0;
  coded->get_CodeCount(&n);
  std::wstring codes;
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IGPValue> code;
    CComBSTR name;
    coded->get_Value(i, &code);
    coded->get_Name(i, &name);
    // The keywords serve as both the stored code and the name shown to the user.
    EXPECT_EQ(ValueText(code), Text(name));
    // Joining the codes with commas lets one comparison cover their number, spelling and order.
    codes += (i ? L"," : L"") + ValueText(code);
  }
  EXPECT_EQ(L"Decimal Degrees,DMS 1 Field,DMS 2 Field,UTM,MGRS", codes);
}

TEST_F(FirstBaseTest, OmitFieldsRowGetsFieldMembersAnEmptyCodedDomainAndTheFieldListControl) {
  // Index 4 is the input_omit_fields_list row, whose type is a multivalue with fields as its
  // members.
  CComPtr<IGPParameter> p = Param(Params(), 4);
  CComPtr<IGPDataType> type;
  p->get_DataType(&type);
  CComQIPtr<IGPMultiValueType> multi(type);
  ASSERT_TRUE(multi);
  CComPtr<IGPDataType> member;
  multi->get_MemberDataType(&member);
  EXPECT_TRUE(CComQIPtr<IFieldType>(member));
  CComPtr<IGPDomain> domain;
  p->get_Domain(&domain);
  CComQIPtr<IGPCodedValueDomain> coded(domain);
  ASSERT_TRUE(coded) << "the row's own field domain is replaced";
  // Starts at -1 so that the expected 0 must come from the call.
  LONG n = -1;
  coded->get_CodeCount(&n);
  EXPECT_EQ(0, n);
  CComQIPtr<IGPParameter2> p2(p);
  ASSERT_TRUE(p2);
  CComPtr<IUID> control;
  p2->get_ControlCLSID(&control);
  ASSERT_TRUE(control);
  CComVariant v;
  control->get_Value(&v);
  ASSERT_EQ(VT_BSTR, v.vt);
  // The identifier is compared as text, so the braces and the capital letters matter.
  EXPECT_STREQ(L"{CBA934BE-FF27-46CA-B27C-1D483AC8DF1E}", v.bstrVal);
}

TEST_F(FirstBaseTest, EveryCallBuildsFreshParametersOverUnchangedRows) {
  CComPtr<IArray> first = Params(), second = Params();
  for (LONG i = 0; i < 6; ++i) {
    CComPtr<IGPParameter> a = Param(first, i), b = Param(second, i);
    // Two calls must share neither parameters nor values, although the texts are equal. A shared
    // object would let a change in one array show up in the other.
    EXPECT_FALSE(a.IsEqualObject(b));
    CComPtr<IGPValue> va, vb;
    a->get_Value(&va);
    b->get_Value(&vb);
    EXPECT_FALSE(CComPtr<IUnknown>(va).IsEqualObject(vb));
    EXPECT_EQ(ValueText(va), ValueText(vb));
  }
  // Changing what the platform got leaves the rows alone.
  SetText(first, 1, L"UTM");
  CComPtr<IGPValue> again;
  // Parameters built after the edit still show the default, so the edit to UTM reached only the
  // first array.
  Param(Params(), 1)->get_Value(&again);
  EXPECT_EQ(L"DMS 2 Field", ValueText(again));
}

TEST_F(FirstBaseTest, WrongParameterCountIsAnErrorOfResource146) {
  CComPtr<IArray> params = Make<IArray>(CLSID_Array);
  // Puts three of the six parameters into an otherwise valid array, so only the count is wrong.
  for (int i = 0; i < 3; ++i) params->Add(Param(Params(), i));
  CComPtr<IGPMessages> messages = Validate(params, E_UNEXPECTED);
  std::vector<Posted> posted = Read(messages);
  // The count check ends validation early: there is one message, not one for each parameter.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  EXPECT_EQ(0, posted[0].code);
  EXPECT_EQ(L"The tool expects 6 parameters but 3 were given.", posted[0].text);
  IGPMessages* none = nullptr;
  // Each call passes a single null argument, so each of the three checks is exercised by itself.
  EXPECT_EQ(E_POINTER, m_tool->PreValidate(nullptr, m_env, &none));
  EXPECT_EQ(E_POINTER, m_tool->PreValidate(params, nullptr, &none));
  EXPECT_EQ(E_POINTER, m_tool->PreValidate(params, m_env, nullptr));
}

TEST_F(FirstBaseTest, FlaggedErrorIsWrappedWithTheDisplayNameOnItsParameter) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"-5");
  std::vector<Posted> posted = Read(Validate(params));
  // A validation yields one message for each parameter, in order, so posted[i] belongs to
  // parameter i.
  ASSERT_EQ(6u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  EXPECT_EQ(1, posted[0].code);  // outside PreExecute
  // The posted text is the display name, a colon and a space, then the text of the flagged
  // message.
  EXPECT_EQ(L"Value: The value must not be negative.", posted[0].text);
}

TEST_F(FirstBaseTest, MessageWithoutTextGetsResource228AndKeepsIt) {
  CComPtr<IArray> params = Params();
  // The value 2000 makes the tool flag its message 1, a warning that has no text at that point.
  SetText(params, 0, L"2000");
  std::vector<Posted> posted = Read(Validate(params));
  ASSERT_GE(posted.size(), 1u);
  EXPECT_EQ(veskGPMessageTypeWarning, posted[0].type);
  EXPECT_EQ(L"Value: Validation message 1.", posted[0].text);
  // The generated text is stored in the message table without the display name; the prefix is
  // added only for posting.
  EXPECT_EQ(L"Validation message 1.", m_tool->Messages()[1].message.str());
}

TEST_F(FirstBaseTest, TextBeginningWithTheDisplayNameIsPostedUnchanged) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"7");
  // Flagging by hand and calling PostValidate directly skips the tool's own checks, so only these
  // two flags are in play. ClearParams comes first because the flags do not exist before it.
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 0, L"Value is rather large"));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(0, 2, CComBSTR(L"Factorial")));  // begins with "Factor"
  CComPtr<IGPMessages> messages;
  m_tool->PostValidate(params, VARIANT_TRUE, m_env, &messages);
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(6u, posted.size());
  EXPECT_EQ(L"Value is rather large", posted[0].text);
  // The comparison looks at leading characters only, not at whole words: "Factorial" starts with
  // "Factor" and therefore gets no prefix.
  EXPECT_EQ(L"Factorial", posted[2].text);
}

TEST_F(FirstBaseTest, DisabledParameterKeepsWarningsButLosesErrors) {
  // "note" starts disabled (its row's bEnable is 1, not -1); the tool flags
  // error 0 and warning 1 on it when a note is given.
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"3");
  SetText(params, 3, L"hello");
  std::vector<Posted> posted = Read(Validate(params));
  // Still six messages: the dropped error is not appended at the end either.
  ASSERT_EQ(6u, posted.size());
  EXPECT_EQ(veskGPMessageTypeWarning, posted[3].type);
  EXPECT_EQ(L"Note: Validation message 1.", posted[3].text);
  for (const Posted& p : posted) EXPECT_NE(veskGPMessageTypeError, p.type) << Narrow(p.text);
}

TEST_F(FirstBaseTest, WarningBesideAnErrorIsAppendedUnlessItIsAPriority) {
  struct Case {
    bool priority;
    veskGPMessageType atParameter, appended;
  } cases[] = {
      {false, veskGPMessageTypeError, veskGPMessageTypeWarning},
      {true, veskGPMessageTypeWarning, veskGPMessageTypeError},
  };
  for (const Case& c : cases) {
    // Two messages now compete for parameter 0. Normally the error keeps the place and the warning
    // becomes the seventh message, at index 6. With priority the warning takes index 0 and the
    // error moves to index 6.
    CComPtr<IArray> params = Params();  // the required value is missing: the platform posts an error at 0
    ASSERT_EQ(S_OK, m_tool->ClearParams());
    // The tool object serves both cases, so the priority is set explicitly each time, also to
    // false.
    ASSERT_EQ(S_OK, m_tool->SetPriority(1, c.priority));
    ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 0));
    CComPtr<IGPMessages> messages;
    m_tool->PostValidate(params, VARIANT_TRUE, m_env, &messages);
    std::vector<Posted> posted = Read(messages);
    ASSERT_EQ(7u, posted.size()) << c.priority;
    EXPECT_EQ(c.atParameter, posted[0].type) << c.priority;
    EXPECT_EQ(c.appended, posted[6].type) << c.priority;
  }
}

TEST_F(FirstBaseTest, ErrorReplacesAWarningOfTheSameParameter) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"4");
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 0, L"first a warning"));
  CComPtr<IGPMessages> messages;
  m_tool->PostValidate(params, VARIANT_TRUE, m_env, &messages);
  // The flags set earlier are still there, as ClearParams is not called in between, so the warning
  // and the error are both flagged on parameter 0.
  ASSERT_EQ(S_OK, m_tool->FlagMessage(0, 0));
  m_tool->PostValidate(params, VARIANT_TRUE, m_env, &messages);
  std::vector<Posted> posted = Read(messages);
  // Six messages by parameter and at least one more; what counts is that the error holds index 0.
  ASSERT_GE(posted.size(), 7u);
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
}

TEST_F(FirstBaseTest, FlagsAndOverridesAreCheckedAgainstTheirRanges) {
  // Before the first ClearParams there are no flags and no overrides.
  EXPECT_FALSE(m_tool->IsParamEnabled(0));
  // With no flags yet, even index 0 is out of range.
  EXPECT_EQ(E_INVALIDARG, m_tool->EnableParam(0, true));
  EXPECT_EQ(E_INVALIDARG, m_tool->OverrideParamValue(0, nullptr));
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  EXPECT_TRUE(m_tool->IsParamEnabled(0));
  // Parameter 3 is the note row, which starts disabled.
  EXPECT_FALSE(m_tool->IsParamEnabled(3));
  // Index 6 is one past the last parameter. A query answers false there, while the calls that
  // change something return E_INVALIDARG.
  EXPECT_FALSE(m_tool->IsParamEnabled(6));
  EXPECT_EQ(E_INVALIDARG, m_tool->EnableParam(6, true));
  EXPECT_EQ(E_INVALIDARG, m_tool->EnableParam(-1, true));
  // The tool has messages 0 and 1 and parameters 0 to 5, so 2 and 6 are the first indexes beyond
  // each range.
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(2, 0));
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(0, 6));
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(-1, 0));
  EXPECT_EQ(E_INVALIDARG, m_tool->SetPriority(2, true));
  EXPECT_EQ(E_INVALIDARG, m_tool->SetMessageType(2, veskGPMessageTypeError));
  EXPECT_FALSE(m_tool->IsMessageFlagged(2, 0));
  // Without a parameter index the question is whether the message is flagged on any parameter.
  EXPECT_FALSE(m_tool->IsMessageFlagged(0));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(0, 5));
  EXPECT_TRUE(m_tool->IsMessageFlagged(0, 5));
  EXPECT_FALSE(m_tool->IsMessageFlagged(0, 4));
  EXPECT_TRUE(m_tool->IsMessageFlagged(0));
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  EXPECT_FALSE(m_tool->IsMessageFlagged(0)) << "flags last one validation";
  EXPECT_EQ(L"The value must not be negative.", m_tool->Messages()[0].message.str()) << "texts stay";
}

TEST_F(FirstBaseTest, OverridesAndEnableChangesAreLogged) {
  // Logging starts before ClearParams, so the exact comparison below also shows that clearing
  // writes no lines.
  StartLog();
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  CComPtr<IGPValue> value;
  Make<IGPDataType>(CLSID_GPStringType)->CreateValue(CComBSTR(L"before"), &value);
  // The percent sign checks that the text is logged as data: used as a format string it would come
  // out garbled.
  ASSERT_EQ(S_OK, m_tool->OverrideParamValue(3, value, CComBSTR(L"100% after")));
  EXPECT_EQ(L"100% after", ValueText(value)) << "the object given is changed";
  ASSERT_EQ(S_OK, m_tool->OverrideParamValue(3, nullptr));
  // Parameter 3 starts disabled and parameter 0 enabled, so both calls change something.
  ASSERT_EQ(S_OK, m_tool->EnableParam(3, true));
  ASSERT_EQ(S_OK, m_tool->EnableParam(0, false));
  EXPECT_EQ(
      "override parameter 3 to value '100% after'\n"
      "removed override on parameter 3\n"
      "enabling parameter 3\n"
      "disabling parameter 0\n",
      Log());
}

TEST_F(FirstBaseTest, OverridesArePackedIntoTheParameters) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"1");
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  CComPtr<IGPValue> value;
  Make<IGPDataType>(CLSID_GPDoubleType)->CreateValue(CComBSTR(L"2.5"), &value);
  ASSERT_EQ(S_OK, m_tool->OverrideParamValue(2, value));
  ASSERT_EQ(S_OK, m_tool->EnableParam(3, true));
  CComPtr<IGPMessages> messages;
  // Overrides and enable flags are kept in the tool until PostValidate writes them into the
  // parameters.
  m_tool->PostValidate(params, VARIANT_TRUE, m_env, &messages);
  CComPtr<IGPValue> packed;
  Param(params, 2)->get_Value(&packed);
  // The factor had no value before, so 2.5 can only come from the override.
  EXPECT_EQ(L"2.5", ValueText(packed));
  VARIANT_BOOL enabled = VARIANT_FALSE;
  Param(params, 3)->get_Enabled(&enabled);
  // The flag arrives as VARIANT_TRUE, which is -1, and no longer as the raw 1 of the table row.
  EXPECT_EQ(VARIANT_TRUE, enabled);
}

TEST_F(FirstBaseTest, PreExecuteLogsTheValuesAndCopiesErrorsWithCode2) {
  StartLog();
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"-2");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  // A validation error stops the tool before it runs, and the caller sees E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, m_tool->PreExecute(params, m_env, messages));
  EXPECT_EQ(VARIANT_TRUE, m_tool->HonorDerived());
  std::vector<Posted> posted = Read(messages);
  // Validation produces a message for each parameter, but only the error is copied to the caller.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  // Code 2 marks errors raised on the way to execution; plain validation uses 1 for the same
  // message.
  EXPECT_EQ(2, posted[0].code);
  const std::string log = Log();
  // Position 0 means that the log begins with these lines; the remaining parameters may follow. An
  // empty factor leaves nothing after the two spaces.
  EXPECT_EQ(0u, log.find("parameter values at invocation\n"
                         "   0.  Value:  -2\n"
                         "   1.  Coordinate notation:  DMS 2 Field\n"
                         "   2.  Factor:  \n"))
      << log;
}

TEST_F(FirstBaseTest, PreExecuteHandsOutACancelTracker) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"3");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ITrackCancelPtr out;
  // With no tracker given, PreExecute supplies one, so the caller can rely on having it.
  EXPECT_EQ(S_OK, m_tool->PreExecute(params, m_env, messages, nullptr, out));
  EXPECT_TRUE(out);
  CComPtr<ITrackCancel> given = Make<ITrackCancel>(CLSID_CancelTracker);
  EXPECT_EQ(S_OK, m_tool->PreExecute(params, m_env, messages, given, out));
  // A tracker passed in comes back as the same object and is not replaced.
  EXPECT_TRUE(out == given.p);
  EXPECT_EQ(0u, Read(messages).size()) << "nothing but errors, warnings and texts is copied";
  EXPECT_EQ(E_POINTER, m_tool->PreExecute(nullptr, m_env, messages));
}

TEST_F(FirstBaseTest, ExecuteRunsThroughTheBaseAndPacksTheResult) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"6");
  SetText(params, 2, L"1.5");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  // Execute is called with no cancel tracker, which it has to accept.
  EXPECT_EQ(S_OK, m_tool->Execute(params, nullptr, m_env, messages));
  CComPtr<IGPValue> result;
  // Index 5 is the derived result. It is written into the caller's own array: 6 with a factor of
  // 1.5 gives 9.
  Param(params, 5)->get_Value(&result);
  EXPECT_EQ(L"9", ValueText(result));
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(L"Result: 9", posted[0].text);
}

// After registration in the same process the utility object is gone for
// good: each use raises E_POINTER, which the tool reports; nothing crashes.
TEST_F(FirstBaseTest, WithoutTheUtilityObjectEveryUseRaisesEPointer) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"3");
  // The parameters are built and filled first, while the utility object still exists. The
  // fixture's TearDown obtains it again for later tests.
  OxGpUtils::ClearGPUtility();
  EXPECT_FALSE(OxGpUtils::GetUtility());
  EXPECT_TRUE(OxGpUtils::GetParam(0, params)) << "parameters are read without the utility";
  // The range is checked before the utility object is used, so a bad index gives null and raises
  // nothing.
  EXPECT_FALSE(OxGpUtils::GetParamValue(-1, params)) << "out of range: null without the utility";
  EXPECT_FALSE(OxGpUtils::GetParamValue(6, params));
  try {
    OxGpUtils::GetParamValue(0, params);
    // Reached only if no exception is thrown, which would otherwise pass unnoticed.
    ADD_FAILURE() << "no COM error";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_POINTER, e.Error());
  }
  // The COM exception does not leave the tool: it becomes the returned HRESULT and an error
  // message. 0x80004003 is the value of E_POINTER.
  std::vector<Posted> posted = Read(Validate(params, E_POINTER));
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  EXPECT_EQ(L"validation failed: 0x80004003", posted[0].text);
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  EXPECT_EQ(E_POINTER, m_tool->Execute(params, nullptr, m_env, messages));
}

TEST_F(FirstBaseTest, SixHelpersOnNullsAndRanges) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"12");
  EXPECT_FALSE(OxGpUtils::GetParam(0, nullptr));
  EXPECT_FALSE(OxGpUtils::GetParam(-1, params));
  EXPECT_FALSE(OxGpUtils::GetParam(6, params));
  EXPECT_FALSE(OxGpUtils::GetParamValue(0, nullptr));
  EXPECT_EQ(L"12", ValueText(OxGpUtils::GetParamValue(0, params)));
  EXPECT_EQ(nullptr, OxGpUtils::GetValueAsText(nullptr));
  CComPtr<IArray> mixed = Make<IArray>(CLSID_Array);
  // The element is an array object. It lacks the parameter interface, so the query on it fails and
  // GetParam returns null.
  mixed->Add(Make<IUnknown>(CLSID_Array));
  EXPECT_FALSE(OxGpUtils::GetParam(0, mixed)) << "an element that is no parameter";
  // Holding the first object keeps it alive, so the new one cannot be placed at the same address
  // and look identical.
  IGPUtilities2Ptr first = OxGpUtils::GetUtility();
  ASSERT_EQ(S_OK, OxGpUtils::GetGPUtility());
  EXPECT_FALSE(first == OxGpUtils::GetUtility().GetInterfacePtr()) << "obtained anew";
}

}  // namespace
