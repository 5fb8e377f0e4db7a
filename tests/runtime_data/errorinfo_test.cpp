// Error information belongs to the thread that set it, and is handed over once.
#include <atlcom.h>
#include <gtest/gtest.h>
#include <oxrt/error_record.h>

#include <thread>

namespace {
// Checks the error object that COM keeps for each thread: setting it, taking it once, clearing it,
// and the longer-lived record behind ErrorsSet and LastErrorSet. MakeError builds an object with a
// fixed source and GUID, which the tests put in with SetErrorInfo and read back. Because the slot
// belongs to the thread, worker threads are used to show that neither side sees the other's error.
// What one test leaves in the slot is still there for the next test on that thread, so a test sets
// or clears it before reading.
CComPtr<IErrorInfo> MakeError(const wchar_t* description) {
  CComPtr<ICreateErrorInfo> cei;
  EXPECT_EQ(CreateErrorInfo(&cei), S_OK);
  cei->SetDescription(const_cast<LPOLESTR>(description));
  cei->SetSource(const_cast<LPOLESTR>(L"Test.Source"));
  cei->SetGUID(IID_IStream);
  CComQIPtr<IErrorInfo> ei(cei);
  return CComPtr<IErrorInfo>(ei.p);
}

TEST(ErrorInfo, GetHandsOverAndClears) {
  ASSERT_EQ(SetErrorInfo(0, MakeError(L"first")), S_OK);
  IErrorInfo* got = nullptr;
  ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
  ASSERT_NE(got, nullptr);
  CComBSTR desc, source;
  got->GetDescription(&desc);
  got->GetSource(&source);
  GUID g;
  got->GetGUID(&g);
  EXPECT_EQ(desc, L"first");
  EXPECT_EQ(source, L"Test.Source");
  EXPECT_EQ(g, IID_IStream);
  got->Release();
  // The first call emptied the slot, so this one returns S_FALSE and sets the pointer to null.
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
  EXPECT_EQ(got, nullptr);
  // Setting null clears.
  SetErrorInfo(0, MakeError(L"x"));
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
}

// Taking the error information, or clearing it, leaves the thread's record
// of the last one set and of how many were set; each thread keeps its own.
TEST(ErrorInfo, TheLastOneSetOutlivesItsTaking) {
  // Copes with a null error object and with a null BSTR, which is how an empty description can
  // come back.
  auto description = [](IErrorInfo* e) {
    CComBSTR d;
    if (e) e->GetDescription(&d);
    return std::wstring(d.Length() ? d.m_str : L"");
  };
  // The count runs on through the whole thread, earlier tests included, so it is compared with
  // this starting value and not with fixed numbers.
  const unsigned long long before = oxrt::ErrorsSet();
  SetErrorInfo(0, MakeError(L"disk full"));
  {
    CComPtr<IErrorInfo> taken;
    ASSERT_EQ(GetErrorInfo(0, &taken), S_OK);
  }
  SetErrorInfo(0, nullptr);
  // One error was set; taking it and setting null do not count.
  EXPECT_EQ(before + 1, oxrt::ErrorsSet());
  CComPtr<IErrorInfo> last;
  // LastErrorSet returns a reference that the caller owns. Attach takes it over without adding
  // another.
  last.Attach(oxrt::LastErrorSet());
  EXPECT_EQ(L"disk full", description(last));
  SetErrorInfo(0, MakeError(L"later"));
  last.Release();
  last.Attach(oxrt::LastErrorSet());
  EXPECT_EQ(L"later", description(last));
  EXPECT_EQ(before + 2, oxrt::ErrorsSet());
  SetErrorInfo(0, nullptr);
  // Starts with a text that is not expected, so the check below fails if the thread did not assign
  // it.
  std::wstring other = L"unset";
  std::thread([&] {
    CComPtr<IErrorInfo> none;
    none.Attach(oxrt::LastErrorSet());
    other = none ? description(none) : L"";
  }).join();
  EXPECT_EQ(L"", other);
}

TEST(ErrorInfo, EachThreadHasItsOwn) {
  SetErrorInfo(0, MakeError(L"main"));
  // E_FAIL is neither of the two expected results, so a value the worker did not write is noticed.
  HRESULT otherBefore = E_FAIL, otherAfter = E_FAIL;
  std::wstring otherText;
  std::thread t([&] {
    IErrorInfo* e = nullptr;
    otherBefore = GetErrorInfo(0, &e);
    SetErrorInfo(0, MakeError(L"worker"));
    otherAfter = GetErrorInfo(0, &e);
    if (e) {
      CComBSTR d;
      e->GetDescription(&d);
      otherText = d.str();
      e->Release();
    }
    SetErrorInfo(0, MakeError(L"left behind"));  // released when the thread ends
  });
  t.join();
  EXPECT_EQ(otherBefore, S_FALSE);
  EXPECT_EQ(otherAfter, S_OK);
  EXPECT_EQ(otherText, L"worker");
  CComPtr<IErrorInfo> mine;
  // The worker set two errors and took one, and the main thread's own error is still there.
  ASSERT_EQ(GetErrorInfo(0, &mine), S_OK);
  CComBSTR d;
  mine->GetDescription(&d);
  EXPECT_EQ(d, L"main");
}

TEST(ErrorInfo, AtlReportErrorResults) {
  // hRes 0 becomes E_FAIL; the interface and description are kept.
  const IID iid = IID_IPersist;
  EXPECT_EQ(AtlReportError(CLSID_NULL, L"wide text", iid, 0), E_FAIL);
  CComPtr<IErrorInfo> e;
  ASSERT_EQ(GetErrorInfo(0, &e), S_OK);
  CComBSTR d, s;
  GUID g;
  e->GetDescription(&d);
  e->GetSource(&s);
  e->GetGUID(&g);
  EXPECT_EQ(d, L"wide text");
  // The source comes from the class's ProgID, and CLSID_NULL has none.
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_EQ(g, iid);
  e.Release();
  // A result other than 0 is passed back unchanged, and the narrow text is read as UTF-8.
  EXPECT_EQ(AtlReportError(CLSID_NULL, "na\xC3\xAFve", GUID_NULL, E_INVALIDARG), E_INVALIDARG);
  ASSERT_EQ(GetErrorInfo(0, &e), S_OK);
  // GetDescription overwrites the pointer without freeing it, so the old text has to go first.
  d.Empty();
  e->GetDescription(&d);
  EXPECT_EQ(d, L"na\u00EFve");
}
}  // namespace
