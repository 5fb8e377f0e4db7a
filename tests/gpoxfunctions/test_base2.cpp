// The second tool base, through the test tool built on it: records,
// parameter definitions, the update protocol, UpdateMessages with kept
// errors and error collections, Validate and PreExecute.
#include "TestTools.h"
#include "gpoxtest.h"

namespace {

using gpoxtest::Narrow;
using gpoxtest::Posted;
using gpoxtest::Text;
using gpoxtest::ToolTest;
using gpoxtest::ValueText;

// Drives a validation tool through its update, message and execution steps and checks what ends up
// in the message list. Most message tests build parameters with Params(), flag messages or keep an
// error on m_tool, run UpdateMessages, then read the list back with Read() and compare type, code
// and text. Expectations rest on a fixed layout of five parameters and three message records,
// where list slot i belongs to parameter i. Flags, message texts and a kept error are state on the
// tool between calls, so ClearParams has to come before the flags a test sets.
class SecondBaseTest : public ToolTest<OxTestTool2> {
 protected:
  // A list of one empty message per parameter, as UpdateMessages gets it.
  CComPtr<IGPMessages> EmptyMessages() {
    CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
    // One slot for each of the five parameters, so posted[i] speaks for parameter i and anything
    // from index 5 on was appended.
    messages->Init(5);
    return messages;
  }
};

TEST_F(SecondBaseTest, NamesHelpAndMetadataAreCachedAtConstruction) {
  CComBSTR name, display, help, metadata;
  LONG context = 0;
  EXPECT_EQ(S_OK, m_tool->get_Name(&name));
  EXPECT_EQ(S_OK, m_tool->get_DisplayName(&display));
  EXPECT_EQ(S_OK, m_tool->get_HelpFile(&help));
  EXPECT_EQ(S_OK, m_tool->get_HelpContext(&context));
  EXPECT_EQ(S_OK, m_tool->get_MetadataFile(&metadata));
  EXPECT_EQ(L"OxTestTool2", Text(name));
  EXPECT_EQ(L"Test Tool 2", Text(display));
  EXPECT_EQ(L"OxTestTools.chm", Text(help));
  EXPECT_EQ(4242, context);
  EXPECT_EQ(L"OxTestTool2_oxtest.xml", Text(metadata));
  CComPtr<IName> full;
  EXPECT_EQ(S_OK, m_tool->get_FullName(&full));
  EXPECT_TRUE(full);
  CComPtr<IUID> dialog;
  EXPECT_EQ(S_OK, m_tool->get_DialogCLSID(&dialog));
  // S_OK with a null object means the tool has no dialog of its own, which differs from the
  // E_POINTER given for a null out pointer.
  EXPECT_FALSE(dialog);
  EXPECT_EQ(E_POINTER, m_tool->get_DialogCLSID(nullptr));
  EXPECT_EQ(E_POINTER, m_tool->get_Name(nullptr));
  EXPECT_EQ(E_POINTER, m_tool->get_HelpContext(nullptr));
  EXPECT_EQ(E_NOTIMPL, m_tool->GetRenderer(nullptr, nullptr));
}

// The smallest concrete tool, with no parameter table and no message table, so that the
// constructor and defaults of the base can be tested alone. The overrides only make the class
// instantiable.
struct Bare : public OxGpFunctionBase2 {
  Bare(const wchar_t* name, unsigned long messageCount)
      : OxGpFunctionBase2(name, CLSID_OxTestToolFactory, 0, nullptr, messageCount, nullptr) {}
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  // The constant count means Release never deletes the object, which lets the tests keep a Bare on
  // the stack.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(UpdateParameters)(IArray*, IGPEnvironmentManager*) override { return S_OK; }
  STDMETHOD(Execute)(IArray*, ITrackCancel*, IGPEnvironmentManager*, IGPMessages*) override { return S_OK; }
  std::vector<InternalMessageRecord>& Messages() { return m_internalMessages; }
};

TEST_F(SecondBaseTest, ToolTheFactoryDoesNotNameIsNotCreated) {
  try {
    // A constructor has no HRESULT to return, so the failure must arrive as a _com_error. The next
    // line runs only if nothing was thrown.
    Bare tool(L"NotATool", 0);
    ADD_FAILURE() << "constructed";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_POINTER, e.Error());
  }
}

TEST_F(SecondBaseTest, WithoutParametersAnEmptyArrayAndSFalse) {
  Bare tool(L"OxTestTool2", 3);
  CComPtr<IArray> params;
  // S_FALSE is still a success code, so the caller must receive a real, empty array and not a null
  // pointer.
  EXPECT_EQ(S_FALSE, tool.get_ParameterInfo(&params));
  ASSERT_TRUE(params);
  // Starts at -1 so that a get_Count that writes nothing cannot pass for a count of 0.
  LONG n = -1;
  params->get_Count(&n);
  EXPECT_EQ(0, n);
  // Without a message table every message is a default one.
  ASSERT_EQ(3u, tool.Messages().size());
  for (const auto& m : tool.Messages()) {
    EXPECT_EQ(666000, m.ID);
    EXPECT_EQ(veskGPMessageTypeInformative, m.type);
    EXPECT_TRUE(m.message.IsEmpty());
  }
}

TEST_F(SecondBaseTest, MessageRecordsFillTheList) {
  // The later tests pick messages by these indexes: 0 is an error with a text, 1 has no text yet,
  // and 2 has priority.
  auto& m = m_tool->Messages();
  ASSERT_EQ(3u, m.size());
  EXPECT_EQ(1001, m[0].ID);
  EXPECT_EQ(veskGPMessageTypeError, m[0].type);
  EXPECT_EQ(L"The text must not hold digits.", m[0].message.str());
  EXPECT_TRUE(m[1].message.IsEmpty());
  EXPECT_TRUE(m[2].isPriority);
  EXPECT_FALSE(m[0].isPriority);
}

TEST_F(SecondBaseTest, RecordsBecomeParametersWithClonedObjects) {
  // Two separate arrays from the same tool, so that the objects inside them can be compared by
  // identity further down.
  CComPtr<IArray> first = Params(), second = Params();
  LONG n = 0;
  first->get_Count(&n);
  ASSERT_EQ(5, n);
  struct Case {
    const wchar_t* name;
    // Only the length is compared here: 511 characters for separator, and 0 for output, which has
    // no display name.
    size_t displayLength;
    const wchar_t* category;
    // Compared as an exact number, not as true or false: separator must report 1, while the others
    // report VARIANT_TRUE, which is -1.
    VARIANT_BOOL enabled;
    // Null means the row makes no claim about the value, and the loop then skips that check.
    const wchar_t* value;
    std::vector<std::wstring> dependencies;
  } cases[] = {
      {L"text_in", 4, L"", VARIANT_TRUE, nullptr, {}},
      {L"repeat", 6, L"Options", VARIANT_TRUE, L"2", {}},
      {L"separator", 511, L"", VARIANT_BOOL(1), nullptr, {}},
      {L"mode", 4, L"", VARIANT_TRUE, L"Join", {L"text_in", L"separator"}},
      {L"output", 0, L"", VARIANT_TRUE, nullptr, {}},
  };
  for (LONG i = 0; i < 5; ++i) {
    const Case& c = cases[i];
    CComQIPtr<IGPParameter3> p(Param(first, i));
    ASSERT_TRUE(p);
    CComBSTR name, display, category;
    VARIANT_BOOL enabled = 0;
    LONG order = -1;
    p->get_Name(&name);
    p->get_DisplayName(&display);
    p->get_Category(&category);
    p->get_Enabled(&enabled);
    p->get_DisplayOrder(&order);
    EXPECT_EQ(c.name, Text(name));
    EXPECT_EQ(c.displayLength, Text(display).size()) << i;
    EXPECT_EQ(c.category, Text(category)) << i;
    EXPECT_EQ(c.enabled, enabled) << i;
    EXPECT_EQ(i, order);
    CComPtr<IGPValue> value;
    p->get_Value(&value);
    if (c.value) {
      EXPECT_EQ(c.value, ValueText(value)) << i;
    }
    std::vector<std::wstring> dependencies;
    CComPtr<IEnumBSTR> names;
    p->get_Dependencies(&names);
    // A null enumerator counts as no dependencies: the vector stays empty and matches a row with
    // an empty list.
    if (names) {
      names->Reset();
      // The string is emptied between calls because Next writes a new BSTR through its address,
      // and the old one would leak. Whatever is not S_OK ends the loop.
      for (CComBSTR d; names->Next(&d) == S_OK; d.Empty()) dependencies.push_back(Text(d));
    }
    EXPECT_EQ(c.dependencies, dependencies) << i;
    // Data types are clones: distinct per call.
    CComPtr<IGPDataType> a, b;
    p->get_DataType(&a);
    Param(second, i)->get_DataType(&b);
    ASSERT_TRUE(a && b);
    // IsEqualObject compares COM identity, so two different interface pointers to one shared
    // object would still be caught.
    EXPECT_FALSE(a.IsEqualObject(b));
  }
  CComQIPtr<IGPParameter3> separator(Param(first, 2));
  CComPtr<IUID> control;
  separator->get_ControlCLSID(&control);
  ASSERT_TRUE(control);
  CComVariant v;
  control->get_Value(&v);
  // A string comparison is needed, since comparing bstrVal with EXPECT_EQ would compare addresses.
  EXPECT_STREQ(L"{CBA934BE-FF27-46CA-B27C-1D483AC8DF1E}", v.bstrVal);
  CComQIPtr<IGPParameter3> output(Param(first, 4)), output2(Param(second, 4));
  CComPtr<IGPSchema> s1, s2;
  output->get_Schema(&s1);
  output2->get_Schema(&s2);
  ASSERT_TRUE(s1 && s2);
  // Were the schema shared, a change made through one parameter array would show up in the other.
  // The same holds for the domain below.
  EXPECT_FALSE(s1.IsEqualObject(s2));
  CComPtr<IGPDomain> d1, d2;
  Param(first, 3)->get_Domain(&d1);
  Param(second, 3)->get_Domain(&d2);
  ASSERT_TRUE(d1 && d2);
  EXPECT_FALSE(d1.IsEqualObject(d2));
}

TEST_F(SecondBaseTest, RangesOfParameterAndMessageNumbers) {
  // Valid parameter numbers are 0 to 4 and valid message numbers 0 to 2, so the 5 and the 3 used
  // below are the first values out of range.
  EXPECT_TRUE(m_tool->IsParamEnabled(0));
  EXPECT_FALSE(m_tool->IsParamEnabled(2)) << "initialEnable 1 starts disabled";
  EXPECT_FALSE(m_tool->IsParamEnabled(5));
  EXPECT_EQ(E_INVALIDARG, m_tool->EnableParam(5, true));
  // The message number comes first and the parameter number second: this call fails on the
  // message, the next one on the parameter.
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(3, 0));
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(0, 5));
  EXPECT_EQ(E_INVALIDARG, m_tool->FlagMessage(3, 0, L"x"));
  EXPECT_EQ(E_INVALIDARG, m_tool->SetPriority(3, true));
  EXPECT_EQ(E_INVALIDARG, m_tool->SetMessageType(3, veskGPMessageTypeError));
  EXPECT_EQ(E_INVALIDARG, m_tool->OverrideParamValue(5, nullptr));
  // The queries have no error code to return, so a number out of range simply reads as not
  // flagged.
  EXPECT_FALSE(m_tool->IsMessageFlagged(3));
  EXPECT_FALSE(m_tool->IsMessageFlagged(0, 5));
  EXPECT_EQ(L"The text must not hold digits.", m_tool->Messages()[0].message.str()) << "nothing changed";
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 4, CString(L"kept text")));
  EXPECT_TRUE(m_tool->IsMessageFlagged(1, 4));
  // Without a parameter number, a flag at parameter 4 is enough for the message to count as
  // flagged.
  EXPECT_TRUE(m_tool->IsMessageFlagged(1));
  // Clears the flags but not the texts, so flagging message 1 again without a text still finds
  // "kept text".
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  EXPECT_FALSE(m_tool->IsMessageFlagged(1));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 3));
  EXPECT_EQ(L"kept text", m_tool->Messages()[1].message.str()) << "the last text set stays";
}

TEST_F(SecondBaseTest, PreUpdateChecksPointersAndCount) {
  CComPtr<IArray> params = Params();
  EXPECT_EQ(S_OK, m_tool->PreUpdateParameters(params, m_env));
  EXPECT_EQ(E_POINTER, m_tool->PreUpdateParameters(nullptr, m_env));
  EXPECT_EQ(E_POINTER, m_tool->PreUpdateParameters(params, nullptr));
  // Leaves four parameters where five are expected. Both pointers are valid in the next call, so
  // the refusal can only come from the count.
  params->Remove(4);
  EXPECT_EQ(E_INVALIDARG, m_tool->PreUpdateParameters(params, m_env));
}

TEST_F(SecondBaseTest, DisabledParameterLosesErrorsButKeepsWarnings) {
  CComPtr<IArray> params = Params();
  CComPtr<IGPMessages> messages = EmptyMessages();
  // Stands in slot 2 before the tool runs, to show that a disabled parameter also loses errors the
  // tool did not flag itself.
  messages->ReplaceError(2, 0, CComBSTR(L"platform error"));
  ASSERT_EQ(S_OK, m_tool->ClearParams());  // separator (2) disabled
  // Message 0 is an error and must vanish at the disabled parameter, while message 1, a warning,
  // must survive there.
  ASSERT_EQ(S_OK, m_tool->FlagMessage(0, 2));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 2, L"a warning"));
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(5u, posted.size());
  EXPECT_EQ(veskGPMessageTypeWarning, posted[2].type);
  EXPECT_EQ(1002, posted[2].code);
  // The posted text is the display name, a colon and the message, so the 511-character name comes
  // through whole.
  EXPECT_EQ(std::wstring(511, L'S') + L": a warning", posted[2].text);
}

TEST_F(SecondBaseTest, MessageFlaggedTwiceIsPostedAtBothParameters) {
  CComPtr<IArray> params = Params();
  CComPtr<IGPMessages> messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  // The text is stored in the message record, not per parameter, so the two flags below post it
  // without repeating it.
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 1, L"check this"));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 3));
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 4));
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
  std::vector<Posted> posted = Read(messages);
  EXPECT_EQ(L"Repeat: check this", posted[1].text);
  EXPECT_EQ(L"Mode: check this", posted[3].text);
  // With no display name the prefix falls back to the position counted from 1: index 4 becomes
  // "Parameter 5".
  EXPECT_EQ(L"Parameter 5: check this", posted[4].text) << "no display name";
  EXPECT_EQ(veskGPMessageTypeEmpty, posted[0].type);
}

TEST_F(SecondBaseTest, SeverityDecidesReplacementUnlessPriority) {
  // A stronger message replaces a weaker one, and a weaker one gives way: a warning leaves an
  // existing error alone. Priority lifts that rule, so message 2, though only a warning, replaces
  // the error.
  struct Case {
    veskGPMessageType existing;
    unsigned long message;  // 0 error, 1 warning, 2 priority warning
    veskGPMessageType after;
  } cases[] = {
      {veskGPMessageTypeError, 1, veskGPMessageTypeError},
      {veskGPMessageTypeError, 2, veskGPMessageTypeWarning},
      {veskGPMessageTypeWarning, 0, veskGPMessageTypeError},
      {veskGPMessageTypeWarning, 1, veskGPMessageTypeWarning},
  };
  for (const Case& c : cases) {
    CComPtr<IArray> params = Params();
    CComPtr<IGPMessages> messages = EmptyMessages();
    if (c.existing == veskGPMessageTypeError)
      messages->ReplaceError(1, 0, CComBSTR(L"existing"));
    else
      messages->ReplaceWarning(1, CComBSTR(L"existing"));
    // All rows share one tool, so the flag from the previous row must go first or it would be
    // posted here as well.
    ASSERT_EQ(S_OK, m_tool->ClearParams());
    ASSERT_EQ(S_OK, m_tool->FlagMessage(c.message, 1));
    ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
    std::vector<Posted> posted = Read(messages);
    ASSERT_EQ(5u, posted.size()) << "replaced in place, nothing appended";
    EXPECT_EQ(c.after, posted[1].type) << c.message;
  }
}

TEST_F(SecondBaseTest, EmptyTextGetsResource228WhichStays) {
  CComPtr<IArray> params = Params();
  CComPtr<IGPMessages> messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->ClearParams());
  ASSERT_EQ(S_OK, m_tool->FlagMessage(1, 0));
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
  EXPECT_EQ(L"Text: Validation message 1.", Read(messages)[0].text);
  // The generated text is written back into the record without the "Text: " prefix, which is added
  // only when posting.
  EXPECT_EQ(L"Validation message 1.", m_tool->Messages()[1].message.str());
}

TEST_F(SecondBaseTest, KeptErrorIsGatheredOntoParameter0) {
  StartLog();
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, MakeErrorWithCollection(L"broke", {L"A", L"B"}, &info));
  // _com_error takes over the reference without adding one, so Detach must give it up. Passing the
  // plain pointer would release the object twice.
  _com_error error(E_FAIL, info.Detach());
  m_tool->FlagValidationError(&error);
  CComPtr<IArray> params = Params();
  CComPtr<IGPMessages> messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(5u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  EXPECT_EQ(0, posted[0].code);
  // Everything is joined into one text with two spaces between parts: the description "broke",
  // then A and B from the collection. 0x80004005 is E_FAIL.
  EXPECT_EQ(L"Error 0x80004005: broke  A  B", posted[0].text);
  EXPECT_FALSE(m_tool->ErrorKept());
  // The first line comes from parameter 2, which starts disabled: its slot is cleared before the
  // kept error is put together.
  EXPECT_EQ(
      "removing message for parameter 2\n"
      "chaining initial description:  \"broke\"\n"
      "chaining error message:  \"A\"\n"
      "chaining error message:  \"B\"\n"
      "flagging exception on param 0:  \"Error 0x80004005: broke  A  B\"\n",
      Log());
  // Reported once: the next pass says nothing more about it.
  CComPtr<IGPMessages> again = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, again));
  EXPECT_EQ(veskGPMessageTypeEmpty, Read(again)[0].type);
}

TEST_F(SecondBaseTest, KeptErrorDuringExecutionBecomesSeparateErrors) {
  CComPtr<IErrorInfo> info;
  // The empty second entry must not produce a message of its own.
  ASSERT_EQ(S_OK, MakeErrorWithCollection(L"broke", {L"A", L""}, &info));
  _com_error error(E_FAIL, info.Detach());
  m_tool->FlagValidationError(&error);
  // With this set to false, UpdateMessages appends a kept error as separate messages instead of
  // joining it onto parameter 0. It is set back right after the call.
  m_tool->SetHonorDerived(VARIANT_FALSE);
  CComPtr<IArray> params = Params();
  CComPtr<IGPMessages> messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(params, m_env, messages));
  m_tool->SetHonorDerived(VARIANT_TRUE);
  std::vector<Posted> posted = Read(messages);
  // Five parameter slots plus two appended errors, the description and A. Slot 0 stays empty.
  ASSERT_EQ(7u, posted.size());
  EXPECT_EQ(veskGPMessageTypeEmpty, posted[0].type);
  EXPECT_EQ(L"Error 0x80004005: broke", posted[5].text);
  EXPECT_EQ(0, posted[5].code);
  EXPECT_EQ(L"Further error: A", posted[6].text);
}

TEST_F(SecondBaseTest, KeptErrorWithoutADescriptionFallsBack) {
  // Without error info the text comes from the code. _com_error counts IDispatch errors from
  // 0x80040200, so 0x80040205 gives #5, and a code the system does not know gives "Unknown error".
  struct Case {
    HRESULT hr;
    const wchar_t* text;
  } cases[] = {
      {HRESULT(0x80040205), L"Error 0x80040205: IDispatch error #5"},
      {HRESULT(0x8000ABCD), L"Error 0x8000ABCD: Unknown error 0x8000ABCD"},
  };
  for (const Case& c : cases) {
    // The error object belongs to the thread, so one left from earlier could otherwise supply a
    // description.
    SetErrorInfo(0, nullptr);
    _com_error error(c.hr);
    m_tool->FlagValidationError(&error);
    CComPtr<IGPMessages> messages = EmptyMessages();
    ASSERT_EQ(S_OK, m_tool->UpdateMessages(Params(), m_env, messages));
    EXPECT_EQ(c.text, Read(messages)[0].text);
  }
  // An error kept from a null pointer: resource 127, or 235 with the thread's description.
  SetErrorInfo(0, nullptr);
  m_tool->FlagValidationError(nullptr);
  CComPtr<IGPMessages> messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(Params(), m_env, messages));
  EXPECT_EQ(L"An unspecified error occurred.", Read(messages)[0].text);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, MakeErrorWithCollection(L"thread's own", {}, &info));
  SetErrorInfo(0, info);
  m_tool->FlagValidationError(nullptr);
  messages = EmptyMessages();
  ASSERT_EQ(S_OK, m_tool->UpdateMessages(Params(), m_env, messages));
  // A null pointer brings no HRESULT, so the text has the thread's description but no code.
  EXPECT_EQ(L"Error: thread's own", Read(messages)[0].text);
}

TEST_F(SecondBaseTest, ValidateRunsUpdateValidationAndMessages) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"a1");
  CComPtr<IGPMessages> messages;
  // The digit in "a1" triggers message 0, and the posted error makes the result E_INVALIDARG. The
  // list is handed out all the same, although the call failed.
  EXPECT_EQ(E_INVALIDARG, m_tool->Validate(params, VARIANT_TRUE, m_env, &messages));
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(5u, posted.size());
  EXPECT_EQ(L"Text: The text must not hold digits.", posted[0].text);
  EXPECT_EQ(1001, posted[0].code);
  // The override reached the derived output.
  CComPtr<IGPValue> output;
  Param(params, 4)->get_Value(&output);
  // The text appears twice, in line with the default of 2 for repeat, and the output is set even
  // though validation found an error.
  EXPECT_EQ(L"a1a1", ValueText(output));
  // Without a messages pointer: S_FALSE after the update and the validation.
  SetText(params, 0, L"xy");
  EXPECT_EQ(S_FALSE, m_tool->Validate(params, VARIANT_TRUE, m_env, nullptr));
  // The pointer must be empty before its address is passed again, or the first value would leak.
  output.Release();
  Param(params, 4)->get_Value(&output);
  EXPECT_EQ(L"xyxy", ValueText(output));
}

TEST_F(SecondBaseTest, OverridesAreLogged) {
  StartLog();
  IGPValuePtr value(CLSID_GPString);
  // The percent sign checks that the value is logged as it stands and not read as a format.
  ASSERT_EQ(S_OK, m_tool->OverrideParamValue(4, value, CComBSTR(L"100%")));
  ASSERT_EQ(S_OK, m_tool->OverrideParamValue(4, nullptr));
  ASSERT_EQ(S_OK, m_tool->EnableParam(2, true));
  EXPECT_EQ(
      "override parameter 4 to value '100%'\n"
      "removed override on parameter 4\n"
      "enabling parameter 2\n",
      Log());
}

TEST_F(SecondBaseTest, PreExecuteRefusesAnArrayOfAnotherLength) {
  CComPtr<IArray> params = Params();
  params->Remove(0);
  // Starts with no slots, unlike EmptyMessages, so whatever is read back was put there by
  // PreExecute.
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  EXPECT_EQ(E_INVALIDARG, m_tool->PreExecute(params, m_env, messages));
  std::vector<Posted> posted = Read(messages);
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(L"The tool expects 5 parameters but 4 were given.", posted[0].text);
  // The array is still one short here, so E_POINTER also shows that the messages pointer is
  // checked before the count.
  EXPECT_EQ(E_POINTER, m_tool->PreExecute(params, m_env, nullptr));
}

TEST_F(SecondBaseTest, PreExecuteCopiesErrorsAndHandsOutATracker) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"9");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  ITrackCancelPtr tracker;
  EXPECT_EQ(E_INVALIDARG, m_tool->PreExecute(params, m_env, messages, nullptr, tracker));
  EXPECT_FALSE(tracker) << "no tracker after a failure";
  // Must be true again even on the failing path, or a later UpdateMessages would post a kept error
  // as separate messages.
  EXPECT_EQ(VARIANT_TRUE, m_tool->HonorDerived());
  std::vector<Posted> posted = Read(messages);
  // Only the error reaches the caller's list, not the five slots of a validation pass.
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);

  SetText(params, 0, L"ok");
  messages = Make<IGPMessages>(CLSID_GPMessages);
  EXPECT_EQ(S_OK, m_tool->PreExecute(params, m_env, messages, nullptr, tracker));
  EXPECT_TRUE(tracker);
  CComPtr<ITrackCancel> given = Make<ITrackCancel>(CLSID_CancelTracker);
  EXPECT_EQ(S_OK, m_tool->PreExecute(params, m_env, messages, given, tracker));
  // A tracker given by the caller comes back as the same object. In the call before, with none
  // given, one was still handed out.
  EXPECT_TRUE(tracker == given.p);
}

TEST_F(SecondBaseTest, ErrorRaisedDuringPreExecuteBecomesSeparateMessages) {
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"ok");
  // This mode makes the test tool raise an error with a description and two causes.
  SetText(params, 3, L"Raise");
  CComPtr<IGPMessages> messages = Make<IGPMessages>(CLSID_GPMessages);
  EXPECT_EQ(E_INVALIDARG, m_tool->PreExecute(params, m_env, messages));
  std::vector<Posted> posted = Read(messages);
  // The description and both causes each get their own message, where a plain UpdateMessages pass
  // would join them on parameter 0.
  ASSERT_EQ(3u, posted.size());
  EXPECT_EQ(L"Error 0x80004005: raised on purpose", posted[0].text);
  EXPECT_EQ(L"Further error: first cause", posted[1].text);
  EXPECT_EQ(L"Further error: second cause", posted[2].text);
  for (const Posted& p : posted) EXPECT_EQ(0, p.code);
}

TEST_F(SecondBaseTest, WithoutTheUtilityObjectValidationIsUnexpected) {
  // The tool's own utility object is made at construction; a tool whose
  // creation of it failed validates to E_UNEXPECTED. Here the process-wide
  // one is gone: reading values raises E_POINTER, kept and reported.
  CComPtr<IArray> params = Params();
  SetText(params, 0, L"ok");
  // Cleared only after the parameters are built and filled, so that the failure arises inside
  // Validate.
  OxGpUtils::ClearGPUtility();
  CComPtr<IGPMessages> messages;
  EXPECT_EQ(E_INVALIDARG, m_tool->Validate(params, VARIANT_TRUE, m_env, &messages));
  std::vector<Posted> posted = Read(messages);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(veskGPMessageTypeError, posted[0].type);
  // Position 0 means the text starts with the code for E_POINTER. The rest is left open, as it is
  // the description that follows the code.
  EXPECT_EQ(0u, posted[0].text.find(L"Error 0x80004003: ")) << Narrow(posted[0].text);
}

TEST_F(SecondBaseTest, CreatorTurnsAConstructionErrorIntoItsHResult) {
  IGPFunction* tool = nullptr;
  // Through the class factory, as a host creates it: succeeds here.
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_OxTestTool2, nullptr, CLSCTX_ALL, IID_IGPFunction, reinterpret_cast<void**>(&tool)));
  tool->Release();
  // A creator that fails the way a throwing constructor does and never touches its out pointer.
  struct Throwing {
    static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID*) { _com_issue_error(E_POINTER); }
  };
  // Starts as a non-null value, so the null found at the end can only have been written by
  // OxGpCatchingCreator.
  void* out = reinterpret_cast<void*>(1);
  // The exception must end here as an HRESULT, because C++ exceptions may not cross a COM
  // boundary.
  EXPECT_EQ(E_POINTER, OxGpCatchingCreator<Throwing>::CreateInstance(nullptr, IID_IGPFunction, &out));
  EXPECT_EQ(nullptr, out);
}

}  // namespace
