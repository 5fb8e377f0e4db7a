// The geometry library's exception, its error text and the method boundary.
#include <ComException.h>
#include <atlbase.h>
#include <atlcom.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

// Follows an error from raise to publication: an exception holding a code, a user text, a file and
// a line is formatted, raised, updated, then published as the thread's error object. The last test
// runs the whole path through OX_COM_METHOD, which turns exceptions leaving a method body into a
// returned code plus that error object. The error object is per-thread state shared by the tests,
// so they empty it with ClearError or TakeError before relying on what is there. Expected sources
// also depend on RegisterProgID having run for ErrorTestClass, while UnregisteredClass must stay
// without a ProgID.
OX_DEFINE_CLSID(ErrorTestClass, "6f1d2c1e-5b7a-4c1f-9a3e-2d7c1b0e4a91");
OX_DEFINE_CLSID(UnregisteredClass, "0b9e8f52-3c1d-4e6a-8f7b-51a2c9d4e3f0");
OX_DEFINE_GUID(SomeInterfaceId, "9a4c7e21-1f3b-4d5e-8c6a-7b2e0f1d3c45");

namespace {

// The line feed belongs to the header: a user text starting with header and line feed is expected
// back unchanged, while the same words without it are wrapped as an ordinary description.
const std::wstring kHeader = L"TOVEL encountered an error.\n";
const wchar_t kProgID[] = L"ErrorTest.Thing.1";

// Puts a ProgID for ErrorTestClass in this process's registry, as a registered server would.
void RegisterProgID() {
  // Set only after both registry calls succeed, so a failed attempt is tried again by the next
  // test that asks. The ASSERT macros leave this helper only, not the calling test.
  static bool done = false;
  if (done) return;
  HKEY key = nullptr;
  // The braced identifier must spell the same GUID as ErrorTestClass above; if one changes alone,
  // the source lookup no longer finds the ProgID.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6F1D2C1E-5B7A-4C1F-9A3E-2D7C1B0E4A91}\\ProgID",
                                           0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  // A null value name writes the key's default value. The size is in bytes and includes the
  // terminator, 18 characters here, which works because kProgID is an array and not a pointer.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kProgID), DWORD(sizeof(kProgID))));
  RegCloseKey(key);
  done = true;
}

// A plain copy of the error object's fields. Check present first, since an absent object and one
// with empty texts otherwise look the same.
struct Published {
  bool present = false;
  std::wstring description;
  std::wstring source;
  GUID guid = GUID_NULL;
};

// Takes (and clears) the thread's error object.
Published TakeError() {
  Published p;
  CComPtr<IErrorInfo> info;
  // With no error object GetErrorInfo returns S_FALSE, which is a success code, hence the
  // comparison with S_OK.
  if (GetErrorInfo(0, &info) != S_OK || !info) return p;
  p.present = true;
  CComBSTR description, source;
  info->GetDescription(&description);
  info->GetSource(&source);
  info->GetGUID(&p.guid);
  // A null BSTR must not be assigned to a std::wstring, so it is left as the empty string.
  if (description.m_str) p.description = description.m_str;
  if (source.m_str) p.source = source.m_str;
  return p;
}

void ClearError() { SetErrorInfo(0, nullptr); }

// Sets an error object on the thread as a failing platform object would.
void SetForeignError(const wchar_t* text) {
  CComPtr<ICreateErrorInfo> create;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  create->SetDescription(const_cast<LPOLESTR>(text));
  // The creating interface only writes; SetErrorInfo takes the reading interface of the same
  // object.
  CComQIPtr<IErrorInfo> info(create);
  ASSERT_TRUE(info);
  SetErrorInfo(0, info);
}

TEST(ComExceptionText, LayoutTable) {
  struct Case {
    const char* name;
    HRESULT hr;
    const wchar_t* user;
    const wchar_t* file;
    int line;
    std::wstring expected;
  };
  // Stops just before the line number so each case appends its own digits: 7 gives 00000007, and
  // 123456789 is wider than the padding and stays whole.
  const std::wstring caught = L"The error was caught at:\n\tFile:        ./CoGeoPolygon.cpp\n\tLine:        ";
  const Case cases[] = {
      {"full", E_INVALIDARG, L"CoGeoPolygon::put_Polygon", L"./CoGeoPolygon.cpp", 7,
       kHeader + L"\tNumber:\t\t0x80070057\n\tDescription:\tCoGeoPolygon::put_Polygon\n\n" + caught + L"00000007\n"},
      {"empty user text: no Description line", E_FAIL, L"", L"./CoGeoPolygon.cpp", 1234,
       kHeader + L"\tNumber:\t\t0x80004005\n\n" + caught + L"00001234\n"},
      {"line 0: no caught-at block", E_POINTER, L"X::y", L"./CoGeoPolygon.cpp", 0,
       kHeader + L"\tNumber:\t\t0x80004003\n\tDescription:\tX::y\n\n"},
      {"line -1: no caught-at block", E_POINTER, L"", L"Undefined", -1, kHeader + L"\tNumber:\t\t0x80004003\n\n"},
      {"more than eight digits", E_UNEXPECTED, L"a", L"./CoGeoPolygon.cpp", 123456789,
       kHeader + L"\tNumber:\t\t0x8000FFFF\n\tDescription:\ta\n\n" + caught + L"123456789\n"},
      {"success code formatted without leading zeros", 0x1, L"", L"f", 0, kHeader + L"\tNumber:\t\t0x1\n\n"},
      {"text of this library handed on unchanged", E_FAIL, L"TOVEL encountered an error.\n\tNumber:\t\t0x80004003\n\n",
       L"./CoGeoPolygon.cpp", 55, L"TOVEL encountered an error.\n\tNumber:\t\t0x80004003\n\n"},
      {"header without its line feed is wrapped", E_FAIL, L"TOVEL encountered an error.", L"f", 0,
       kHeader + L"\tNumber:\t\t0x80004005\n\tDescription:\tTOVEL encountered an error.\n\n"},
      {"null user text", E_FAIL, nullptr, L"f", 0, kHeader + L"\tNumber:\t\t0x80004005\n\n"},
      {"null file with a line", E_FAIL, L"u", nullptr, 3,
       kHeader +
           L"\tNumber:\t\t0x80004005\n\tDescription:\tu\n\nThe error was caught at:\n\tFile:        \n\tLine:        "
           L"00000003\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComException e(c.hr, c.user, c.file, c.line);
    EXPECT_EQ(c.expected, e.ErrorText());
  }
}

TEST(ComExceptionCheck, SuccessCodesPassFailuresRaise) {
  // The sign bit decides: 0x00040001 has it clear and passes, 0x80000001 has it set and raises.
  // The code comes back as given, so S_FALSE does not collapse into S_OK.
  for (HRESULT hr : {S_OK, S_FALSE, HRESULT(0x00040001)}) EXPECT_EQ(hr, CComException::Check(hr, L"x"));
  for (HRESULT hr : {E_FAIL, E_POINTER, HRESULT(0x80000001)}) {
    try {
      CComException::Check(hr, L"CSpecialGeoLines::Compute - CanCompute is false");
      ADD_FAILURE() << "no raise for " << std::hex << hr;
    } catch (const CComException& e) {
      EXPECT_EQ(hr, e.HResult());
      EXPECT_STREQ(L"CSpecialGeoLines::Compute - CanCompute is false", e.UserString());
      // Without a location the exception carries "Undefined" and -1, and the layout table shows
      // that line -1 leaves out the caught-at block.
      EXPECT_STREQ(L"Undefined", e.FileName());
      EXPECT_EQ(-1, e.LineNumber());
    }
  }
  try {
    CComException::Check(E_INVALIDARG, L"./a.cpp", 17, L"u");
    ADD_FAILURE();
  } catch (const CComException& e) {
    EXPECT_STREQ(L"./a.cpp", e.FileName());
    EXPECT_EQ(17, e.LineNumber());
  }
  // Verify hands a failure back where Check would raise; an exception here would fail the test, as
  // nothing catches it.
  EXPECT_EQ(E_FAIL, CComException::Verify(E_FAIL, L"x"));
  EXPECT_EQ(E_FAIL, CComException::Verify(E_FAIL, L"f", 1, L"x"));
}

TEST(ComExceptionFields, UpdateAndCopies) {
  CComException e(E_FAIL, L"calc", L"Undefined", -1);
  // E_POINTER is passed on purpose: the update takes the location but must not replace the
  // original E_FAIL.
  e.UpdateIfNeeded(E_POINTER, L"./CoX.cpp", 42, nullptr);
  EXPECT_EQ(E_FAIL, e.HResult()) << "the code is the exception's own";
  EXPECT_STREQ(L"calc", e.UserString()) << "a null text keeps the user text";
  EXPECT_STREQ(L"./CoX.cpp", e.FileName());
  EXPECT_EQ(42, e.LineNumber()) << "the line is set even without a text";

  e.UpdateIfNeeded(E_FAIL, nullptr, 43, L"boundary");
  EXPECT_STREQ(L"./CoX.cpp", e.FileName()) << "a null file name keeps the file name";
  e.UpdateIfNeeded(E_FAIL, L"two");
  EXPECT_STREQ(L"two", e.UserString());
  EXPECT_EQ(43, e.LineNumber());

  // Copied before the original frees its strings, so a copy that merely shared pointers would be
  // caught.
  CComException copy(e);
  e.FreeStrings();
  EXPECT_EQ(nullptr, e.UserString());
  EXPECT_EQ(nullptr, e.FileName());
  EXPECT_STREQ(L"two", copy.UserString()) << "a copy owns its texts";
  EXPECT_STREQ(L"./CoX.cpp", copy.FileName());

  // Null texts are stored as null, not as empty strings; ErrorText prints both the same way.
  CComException nulls(E_FAIL, nullptr, nullptr, 5);
  EXPECT_EQ(nullptr, nulls.UserString());
  EXPECT_EQ(nullptr, nulls.FileName());
}

TEST(ComExceptionPublish, ErrorObjectCarriesTextSourceAndNullGuid) {
  RegisterProgID();
  ClearError();
  CComException e(E_INVALIDARG, L"CoMeasurementTool::put_FromPoint", L"./CoMeasurementTool.cpp", 90);
  EXPECT_EQ(E_INVALIDARG, e.ReturnError(CLSID_ErrorTestClass, GUID_NULL));
  Published p = TakeError();
  ASSERT_TRUE(p.present);
  EXPECT_EQ(e.ErrorText(), p.description);
  // The source is the ProgID found through the class identifier passed to ReturnError, not
  // something the exception holds.
  EXPECT_EQ(kProgID, p.source);
  EXPECT_EQ(GUID_NULL, p.guid);

  CComException other(E_FAIL, L"", L"f", 0);
  EXPECT_EQ(E_FAIL, other.ReturnError(CLSID_UnregisteredClass, SomeInterfaceId));
  p = TakeError();
  ASSERT_TRUE(p.present);
  EXPECT_EQ(L"", p.source) << "no ProgID registered: no source";
  EXPECT_EQ(SomeInterfaceId, p.guid);
}

TEST(ComExceptionPublish, TextOutsideTheLocaleSurvivesWhole) {
  // Texts stay wide from raise to publication, so the process locale cannot garble them.
  const std::wstring user = L"Fehler beim Öffnen — 測地線 ошибка";
  CComException e(E_FAIL, user.c_str(), L"./CoGéoPolygon.cpp", 8);
  e.ReturnError(CLSID_UnregisteredClass, GUID_NULL);
  Published p = TakeError();
  ASSERT_TRUE(p.present);
  // The surrounding label and line feed are part of the search, so a text cut short or altered
  // would not match.
  EXPECT_NE(std::wstring::npos, p.description.find(L"\tDescription:\t" + user + L"\n"));
  EXPECT_NE(std::wstring::npos, p.description.find(L"\tFile:        ./CoGéoPolygon.cpp\n"));
}

TEST(ComExceptionUnexpected, DescribesTheMethod) {
  struct Case {
    const wchar_t* user;
    std::wstring description;
  };
  // Long enough to reveal truncation if the description were built in a smaller fixed buffer.
  const std::wstring longName(2000, L'm');
  const Case cases[] = {
      {L"CoGeoEllipse::get_Area", L"An unexpected error occurred while CoGeoEllipse::get_Area"},
      {nullptr, L"An unexpected error occurred while Null User"},
      {longName.c_str(), L"An unexpected error occurred while " + longName},
  };
  for (const Case& c : cases) {
    ClearError();
    EXPECT_EQ(E_UNEXPECTED,
              CComException::ReturnUnexpected(CLSID_UnregisteredClass, L"./CoGeoEllipse.cpp", 12, c.user, GUID_NULL));
    Published p = TakeError();
    ASSERT_TRUE(p.present);
    EXPECT_EQ(kHeader + L"\tNumber:\t\t0x8000FFFF\n\tDescription:\t" + c.description +
                  L"\n\nThe error was caught at:\n\tFile:        ./CoGeoEllipse.cpp\n\tLine:        00000012\n",
              p.description);
  }
}

// An object that says which interfaces report errors.
class ErrorSource : public ISupportErrorInfo {
 public:
  explicit ErrorSource(HRESULT answer, bool offersSupport = true) : m_answer(answer), m_offers(offersSupport) {}
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    // IUnknown is answered even when ISupportErrorInfo is withheld, so the object stays a valid
    // COM object in that case.
    if (riid == IID_IUnknown || (m_offers && riid == IID_ISupportErrorInfo)) {
      *ppv = static_cast<ISupportErrorInfo*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are constants because the object lives on the test's stack and no Release may
  // destroy it; this is also why QueryInterface adds no reference. It must outlive every pointer
  // to it.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID) override { return m_answer; }

 private:
  HRESULT m_answer;
  bool m_offers;
};

TEST(ComExceptionAdopt, TakesTheThreadsDescriptionWhenOffered) {
  struct Case {
    const char* name;
    HRESULT answer;
    bool offers;
    bool errorPresent;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {"supported", S_OK, true, true, L"platform says no"},
      {"S_FALSE does not stop it", S_FALSE, true, true, L"platform says no"},
      {"refused interface", E_FAIL, true, true, L"own"},
      {"no ISupportErrorInfo", S_OK, false, true, L"own"},
      {"no error object", S_OK, true, false, L"own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that refuse the description may leave the error object on the thread, where the next
    // case would find it.
    ClearError();
    if (c.errorPresent) SetForeignError(L"platform says no");
    ErrorSource source(c.answer, c.offers);
    CComException e(E_FAIL, L"own", L"./f.cpp", 3);
    // Adoption needs three things: the source offers ISupportErrorInfo, its answer is not a
    // failure code, and the thread has an error object. Only the user text changes; file and line
    // stay.
    e.UpdateIfNeeded(SomeInterfaceId, &source);
    EXPECT_STREQ(c.expected, e.UserString());
    EXPECT_STREQ(L"./f.cpp", e.FileName());
    EXPECT_EQ(3, e.LineNumber());
  }
  CComException e(E_FAIL, L"own", L"./f.cpp", 3);
  e.UpdateIfNeeded(SomeInterfaceId, nullptr);
  EXPECT_STREQ(L"own", e.UserString());
  ClearError();
}

// Shared by the methods of one class: the identifier leads to the published source, the path
// appears in the caught-at block.
const CComErrorSite s_site = {CLSID_ErrorTestClass, L"./CoErrorTest.cpp"};

struct CoErrorTest {
  // Ends in a space because the boundary appends the qualified method name directly.
  const wchar_t* m_sError = L"An error occurred while in ";
  HRESULT Raises(HRESULT hr) {
    // The macro and the braces form one expression whose value is returned, hence the semicolon
    // after the closing brace. A return inside the braces leaves only that body, so its result
    // still passes through the boundary.
    return OX_COM_METHOD(s_site, m_sError, L"CoErrorTest::Raises") {
      CComException::Check(hr, L"CSpecialGeoLines::Compute - CanCompute is false");
      return S_OK;
    };
  }
  HRESULT Returns(HRESULT hr) {
    return OX_COM_METHOD(s_site, L"", L"CoErrorTest::Returns") { return hr; };
  }
  HRESULT Throws() {
    // Any exception type other than CComException would serve here; it has to end as E_UNEXPECTED
    // and not escape the method.
    return OX_COM_METHOD(s_site, m_sError, L"CoErrorTest::Throws") { throw std::runtime_error("not ours"); };
  }
};

TEST(ComMethodBoundary, ConvertsWhatArrives) {
  RegisterProgID();
  CoErrorTest object;

  ClearError();
  EXPECT_EQ(S_FALSE, object.Returns(S_FALSE)) << "a success code passes unchanged";
  EXPECT_FALSE(TakeError().present);

  // A leftover error object must not leak into the result: the published description has to be the
  // boundary's own.
  SetForeignError(L"a platform object failed");
  EXPECT_EQ(E_FAIL, object.Raises(E_FAIL));
  Published p = TakeError();
  ASSERT_TRUE(p.present);
  const std::wstring prefix = kHeader +
                              L"\tNumber:\t\t0x80004005\n\tDescription:\tAn error occurred while in "
                              L"CoErrorTest::Raises\n\nThe error was caught at:\n\tFile:        "
                              L"./CoErrorTest.cpp\n\tLine:        ";
  // The line number depends on where Raises stands in this source, so only the text before it and
  // the total length are compared.
  EXPECT_EQ(prefix, p.description.substr(0, prefix.size()));
  EXPECT_EQ(prefix.size() + 9, p.description.size()) << "eight digits and a line feed";
  EXPECT_EQ(kProgID, p.source);
  EXPECT_EQ(GUID_NULL, p.guid);

  ClearError();
  EXPECT_EQ(E_UNEXPECTED, object.Throws());
  p = TakeError();
  ASSERT_TRUE(p.present);
  EXPECT_NE(std::wstring::npos,
            p.description.find(L"\tDescription:\tAn unexpected error occurred while CoErrorTest::Throws\n"))
      << "the qualified name alone, without the prefix";
}

}  // namespace
