// Running registered tools by name through GeoProcessor and GpDispatch.
#include "gptest.h"

namespace {

using gptest::Text;

// Runs tools by name through two COM objects, GeoProcessor and GpDispatch, and expects the same
// results and messages from both. The suite setup adds the server with the test tools to those of
// the base fixture. Props packs the named arguments into the property set a run takes, and Texts
// unpacks the messages it gives back. A last test swaps the environment manager of the
// GeoProcessor.
class GeoProcessorTest : public gptest::GPTest {
 protected:
  static void SetUpTestSuite() {
    GPTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("oxgpTestTools"));
  }

  static CComPtr<IPropertySet> Props(const std::vector<std::pair<const wchar_t*, CComVariant>>& items) {
    CComPtr<IPropertySet> ps = Make<IPropertySet>(CLSID_PropertySet);
    for (const auto& [name, value] : items) ps->SetProperty(CComBSTR(name), value);
    return ps;
  }

  // A null collection gives an empty list, the same as one without messages.
  static std::vector<std::wstring> Texts(IGPMessages* m) {
    std::vector<std::wstring> out;
    LONG n = 0;
    if (m) m->get_Count(&n);
    for (LONG i = 0; i < n; ++i) out.push_back(MessageAt(m, i).second);
    return out;
  }
};

TEST_F(GeoProcessorTest, BothRunnersValidateThenExecute) {
  CComPtr<IGeoProcessor> gp = Make<IGeoProcessor>(CLSID_GeoProcessor);
  CComPtr<IGPComHelper> dispatch = Make<IGPComHelper>(CLSID_GpDispatch);
  using Runner = HRESULT (*)(IUnknown*, BSTR, IPropertySet*, IGPMessages**);
  // The two Execute methods belong to unrelated interfaces. Lambdas without captures turn into
  // plain function pointers, so one loop can drive both.
  const Runner runners[] = {
      [](IUnknown* r, BSTR t, IPropertySet* p, IGPMessages** m) {
        return CComQIPtr<IGeoProcessor>(r)->Execute(t, p, nullptr, m);
      },
      [](IUnknown* r, BSTR t, IPropertySet* p, IGPMessages** m) {
        return CComQIPtr<IGPComHelper>(r)->Execute(t, p, nullptr, m);
      },
  };
  // In the same order as runners: index r picks the function and the object it fits.
  IUnknown* objects[] = {gp, dispatch};
  struct Case {
    const char* what;
    const wchar_t* tool;
    std::vector<std::pair<const wchar_t*, CComVariant>> params;
    HRESULT expected;
    const wchar_t* message;  // the last message
  };
  // A number may come as text or as a double: "2" and 3.0 add up to "Computed 5". Where the
  // message is null, only the result code and the presence of some message are checked.
  const Case cases[] = {
      {"texts and numbers", L"AddNumbers", {{L"a", CComVariant(L"2")}, {L"b", CComVariant(3.0)}}, S_OK, L"Computed 5"},
      {"a required value missing", L"AddNumbers", {{L"b", CComVariant(3.0)}}, E_INVALIDARG, L"Value is required."},
      {"an unknown parameter", L"AddNumbers", {{L"z", CComVariant(L"1")}}, E_INVALIDARG, nullptr},
      {"a text that is no value",
       L"AddNumbers",
       {{L"a", CComVariant(L"two")}},
       E_INVALIDARG,
       L"\"two\" is not an integer."},
      {"an unknown tool", L"NoSuchTool", {}, E_FAIL, nullptr},
      {"a tool that fails", L"FailingTool", {}, E_FAIL, L"Something went wrong"},
  };
  for (size_t r = 0; r < 2; ++r) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (r ? " (dispatch)" : " (geoprocessor)"));
      CComPtr<IGPMessages> messages;
      // The property set is built anew for each run, so no run sees values left by another.
      EXPECT_EQ(c.expected, runners[r](objects[r], CComBSTR(c.tool), Props(c.params), &messages));
      ASSERT_TRUE(messages) << "messages come back whatever the result";
      std::vector<std::wstring> texts = Texts(messages);
      ASSERT_FALSE(texts.empty());
      if (c.message) {
        // Only the last message is compared; others may come before it.
        EXPECT_EQ(std::wstring(c.message), texts.back());
      }
    }
  }
}

TEST_F(GeoProcessorTest, TheRunnerSeesItsEnvironment) {
  CComPtr<IGeoProcessor> gp = Make<IGeoProcessor>(CLSID_GeoProcessor);
  CComPtr<IGPEnvironmentManager> env;
  ASSERT_EQ(S_OK, gp->get_EnvironmentManager(&env));
  ASSERT_TRUE(env);
  CComPtr<IGPEnvironmentManager> other = Make<IGPEnvironmentManager>(CLSID_GPEnvironmentManager);
  ASSERT_EQ(S_OK, gp->putref_EnvironmentManager(other));
  CComPtr<IGPEnvironmentManager> back;
  gp->get_EnvironmentManager(&back);
  // The very object that was put has to come back, not a copy of it.
  EXPECT_TRUE(back.IsEqualObject(other));
  // Null is refused.
  EXPECT_EQ(E_POINTER, gp->putref_EnvironmentManager(nullptr));
}

}  // namespace
