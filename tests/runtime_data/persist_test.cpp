// Objects through streams, string resources and error reports of a real
// server, and the compiler COM support around them.
#include <atlbase.h>
#include <comdef.h>
#include <gtest/gtest.h>
#include <oxtest.h>

#include "datatest.h"

namespace {
// Drives a registered COM server only through its interfaces, then checks the comdef wrappers on
// top of it and on their own. The Server tests create points, save them to memory streams, rewind,
// load them again and compare the new objects with the old ones. Other tests read string resources
// back through the server and pick up the error object that a failed call leaves on the thread.
// That object is handed out once, so each report must be fetched before the next one is made. The
// ComdefValues tests need no server.
_COM_SMARTPTR_TYPEDEF(IDataPoint, __uuidof(IDataPoint));
_COM_SMARTPTR_TYPEDEF(IDataTexts, __uuidof(IDataTexts));

class Server : public ::testing::Test {
 protected:
  // Runs once before the tests of this fixture, because CoCreateInstance and the ProgID lookups
  // find the class through this registration.
  static void SetUpTestSuite() { ASSERT_EQ(ox::test::RegisterServer("oxrt_datatestserver"), S_OK); }

  // A failed creation is recorded as a test failure and gives back a null pointer, so callers that
  // go on must allow for null.
  static CComPtr<IDataPoint> NewPoint(double x, const wchar_t* name) {
    CComPtr<IDataPoint> p;
    EXPECT_EQ(p.CoCreateInstance(CLSID_DataPoint), S_OK);
    if (p) {
      p->put_X(x);
      p->put_Name(CComBSTR(name));
    }
    return p;
  }
  // TRUE makes the stream own its memory block, which is freed with the last reference to the
  // stream.
  static CComPtr<IStream> NewStream() {
    CComPtr<IStream> s;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    return s;
  }
  // Reads and writes share one seek position, so a stream just written stands at its end and would
  // read nothing without this.
  static void Rewind(IStream* s) {
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
  }
  // Queries for IDataPoint first, so any object may be passed. For null or an object without that
  // interface, n stays null.
  static std::wstring NameOf(IUnknown* unk) {
    CComQIPtr<IDataPoint> p(unk);
    CComBSTR n;
    if (p) p->get_Name(&n);
    return n.str();
  }
};

TEST_F(Server, ObjectRoundTripsWithItsClassAndChildren) {
  // U+1F600 does not fit in 16 bits, so the name also shows that such characters survive the
  // stream.
  CComPtr<IDataPoint> root = NewPoint(2.5, L"root \U0001F600");
  CComPtr<IDataPoint> child = NewPoint(-1, L"child");
  root->putref_Child(child);
  root->put_Tag(CComVariant(L"tagged"));

  CComPtr<IStream> s = NewStream();
  CComQIPtr<IPersistStream> ps(root);
  // Writes the class id first and then calls the object's Save, which in turn stores the child as
  // a nested object.
  ASSERT_EQ(OleSaveToStream(ps, s), S_OK);
  Rewind(s);
  CLSID written;
  ASSERT_EQ(ReadClassStm(s, &written), S_OK);
  EXPECT_EQ(written, CLSID_DataPoint);
  // ReadClassStm has consumed the class id, and OleLoadFromStream must read it again to know which
  // class to create.
  Rewind(s);

  CComPtr<IDataPoint> back;
  ASSERT_EQ(OleLoadFromStream(s, __uuidof(IDataPoint), reinterpret_cast<void**>(&back)), S_OK);
  ASSERT_TRUE(back);
  // Compares object identity, so this proves that loading made a new object and did not hand back
  // the saved one.
  EXPECT_FALSE(back.IsEqualObject(root));
  double x = 0;
  back->get_X(&x);
  EXPECT_EQ(x, 2.5);
  EXPECT_EQ(NameOf(back), L"root \U0001F600");
  CComVariant tag;
  back->get_Tag(&tag);
  EXPECT_TRUE(tag == CComVariant(L"tagged"));
  CComPtr<IUnknown> backChild;
  back->get_Child(&backChild);
  ASSERT_TRUE(backChild);
  EXPECT_FALSE(backChild.IsEqualObject(child));
  EXPECT_EQ(NameOf(backChild), L"child");
  CComPtr<IUnknown> grandChild;
  CComQIPtr<IDataPoint>(backChild)->get_Child(&grandChild);
  EXPECT_FALSE(grandChild);  // saved as CLSID_NULL, loaded as null
}

TEST_F(Server, VariantHoldingAnObject) {
  // The variant takes its own reference, which keeps the point alive after the temporary smart
  // pointer is gone at the end of this statement.
  CComVariant v(static_cast<IUnknown*>(NewPoint(7, L"held")));
  CComPtr<IStream> s = NewStream();
  ASSERT_EQ(v.WriteToStream(s), S_OK);
  Rewind(s);
  CComVariant back;
  ASSERT_EQ(back.ReadFromStream(s), S_OK);
  ASSERT_EQ(back.vt, VT_UNKNOWN);
  EXPECT_NE(back.punkVal, v.punkVal);
  EXPECT_EQ(NameOf(back.punkVal), L"held");

  // An object that cannot persist itself is refused, not written half.
  CComVariant stream(static_cast<IUnknown*>(NewStream()));
  CComPtr<IStream> s2 = NewStream();
  EXPECT_EQ(stream.WriteToStream(s2), E_NOINTERFACE);
  // A size of zero proves that the missing interface was noticed before even the variant's type
  // was written. STATFLAG_NONAME leaves out the name, which would otherwise have to be freed.
  STATSTG st;
  s2->Stat(&st, STATFLAG_NONAME);
  EXPECT_EQ(st.cbSize.QuadPart, 0u);
}

TEST_F(Server, DamagedOrUnknownStreamsFailCleanly) {
  CComPtr<IStream> s = NewStream();
  // The stream holds this class id and nothing else, so the load has to stop at creating the
  // object.
  const CLSID nobody = oxrt::make_guid("00000000-1111-2222-3333-444444444444");
  WriteClassStm(s, nobody);
  Rewind(s);
  IUnknown* p = nullptr;
  EXPECT_EQ(OleLoadFromStream(s, IID_IUnknown, reinterpret_cast<void**>(&p)), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);

  // A point whose data stops half way.
  CComPtr<IStream> full = NewStream();
  CComQIPtr<IPersistStream> ps(NewPoint(1, L"cut short"));
  OleSaveToStream(ps, full);
  STATSTG st;
  full->Stat(&st, STATFLAG_NONAME);
  // The class id takes 16 bytes, so 10 stops inside it and 20 stops four bytes into the 8-byte
  // version that follows. The last cut loses only the end of the child, after all other fields
  // were read.
  for (ULONGLONG cut : {ULONGLONG(10), ULONGLONG(20), st.cbSize.QuadPart - 3}) {
    ULARGE_INTEGER size;
    size.QuadPart = cut;
    CComPtr<IStream> copy;
    // A clone shares the bytes but has its own seek position. It starts where the original stands,
    // at the end, hence the rewind before CopyTo.
    full->Clone(&copy);
    CComPtr<IStream> part = NewStream();
    Rewind(copy);
    ULARGE_INTEGER r, w;
    copy->CopyTo(part, size, &r, &w);
    Rewind(part);
    EXPECT_TRUE(FAILED(OleLoadFromStream(part, IID_IUnknown, reinterpret_cast<void**>(&p)))) << cut;
    // The same p serves every round, so a pointer left behind by a failed load would show here.
    EXPECT_EQ(p, nullptr);
  }
}

TEST_F(Server, StringResourcesAndErrorReports) {
  CComPtr<IDataPoint> point = NewPoint(0, L"");
  CComQIPtr<IDataTexts> texts(point);
  ASSERT_TRUE(texts);
  CComBSTR a, b;
  // The two results come from separate loaders, CComBSTR and CString, which must agree on the same
  // resource.
  ASSERT_EQ(texts->LoadText(IDS_GREETING, &a, &b), S_OK);
  EXPECT_EQ(a.str(), L"Gr\u00FC\u00DFe, \"Welt\"");
  EXPECT_EQ(b.str(), a.str());
  CComBSTR none1, none2;
  texts->LoadText(999, &none1, &none2);
  // For an unknown id the loaders differ: CComBSTR stays null, while CString gives an empty text.
  EXPECT_EQ(none1.m_str, nullptr);
  EXPECT_EQ(none2.Length(), 0u);
  CComBSTR formatted;
  // The server supplies "the test" as second argument, so the resource's format is filled with 3
  // and that text.
  texts->FormatResource(IDS_COUNT, 3, &formatted);
  EXPECT_EQ(formatted.str(), L"3 points in the test");

  EXPECT_EQ(texts->ReportById(IDS_FAILURE), E_INVALIDARG);
  CComPtr<IErrorInfo> e;
  // Fetching the error object also removes it from the thread, so the next report starts from a
  // clean state.
  ASSERT_EQ(GetErrorInfo(0, &e), S_OK);
  CComBSTR desc, source;
  GUID g;
  e->GetDescription(&desc);
  e->GetSource(&source);
  e->GetGUID(&g);
  EXPECT_EQ(desc.str(), L"The point could not be used.");
  EXPECT_EQ(source.str(), L"OxrtDataTest.Point.1");  // the class's ProgID
  EXPECT_EQ(g, __uuidof(IDataTexts));

  EXPECT_EQ(texts->ReportNarrow(), E_FAIL);  // no result given
  e.Release();
  ASSERT_EQ(GetErrorInfo(0, &e), S_OK);
  // The string is freed first because GetDescription overwrites the pointer without releasing the
  // old text.
  desc.Empty();
  e->GetDescription(&desc);
  // The server passes the bytes C3 A9, the UTF-8 form of U+00E9, so the narrow text must be
  // decoded as UTF-8.
  EXPECT_EQ(desc.str(), L"narrow \u00E9rror");
}

TEST_F(Server, ComdefCreatesRaisesAndCarriesErrorInfo) {
  IDataPointPtr byProgId;
  ASSERT_EQ(byProgId.CreateInstance(L"OxrtDataTest.Point.1"), S_OK);
  IDataPointPtr byClsidText("{11DBFE89-4926-4B39-9769-DC3873C8B418}");
  EXPECT_TRUE(byClsidText);
  IDataPointPtr byClsid(CLSID_DataPoint);
  EXPECT_TRUE(byClsid);
  // Assigning between different interface pointer types calls QueryInterface, so texts and byClsid
  // refer to the same object.
  IDataTextsPtr texts = byClsid;  // queried
  ASSERT_TRUE(texts);

  CLSID fromText;
  ASSERT_EQ(CLSIDFromString(L"OxrtDataTest.Point.1", &fromText), S_OK);  // a ProgID is accepted too
  EXPECT_EQ(fromText, CLSID_DataPoint);
  EXPECT_EQ(CLSIDFromString(L"OxrtDataTest.Nothing", &fromText), CO_E_CLASSSTRING);

  IDataPointPtr missing;
  // CreateInstance reports failure by its result, whereas the constructor used below throws for
  // the same class id.
  EXPECT_TRUE(FAILED(missing.CreateInstance(L"OxrtDataTest.Nothing")));
  EXPECT_EQ(missing.CreateInstance(oxrt::make_guid("00000000-1111-2222-3333-444444444444")), REGDB_E_CLASSNOTREG);
  try {
    IDataPointPtr thrown(oxrt::make_guid("00000000-1111-2222-3333-444444444444"));
    FAIL() << "no exception";
  } catch (const _com_error& err) {
    EXPECT_EQ(err.Error(), REGDB_E_CLASSNOTREG);
    EXPECT_STREQ(err.ErrorMessage(), L"Class not registered");
  }

  // A failed call raised through _com_issue_error carries the thread's error object.
  HRESULT hr = texts->ReportById(IDS_FAILURE);
  try {
    if (FAILED(hr)) _com_issue_error(hr);
    FAIL() << "no exception";
  } catch (const _com_error& err) {
    EXPECT_EQ(err.Error(), E_INVALIDARG);
    EXPECT_EQ(err.Description(), _bstr_t(L"The point could not be used."));
    EXPECT_STREQ(static_cast<const char*>(err.Source()), "OxrtDataTest.Point.1");
    EXPECT_EQ(err.GUID(), __uuidof(IDataTexts));
    // ErrorMessage comes from the result code alone. The server's own text is in Description.
    EXPECT_STREQ(err.ErrorMessage(), L"The parameter is incorrect.");
  }
  IErrorInfo* left = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken by the exception
}

TEST(ComdefValues, BstrShareAndCompare) {
  _bstr_t a(L"caf\u00E9");
  _bstr_t b = a;  // shared
  // Equal pointers, not just equal texts, show that both objects use one buffer.
  EXPECT_EQ(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b));
  EXPECT_STREQ(static_cast<const char*>(a), "caf\xC3\xA9");
  b += L"!";
  EXPECT_STREQ(static_cast<const wchar_t*>(a), L"caf\u00E9");  // the other copy is untouched
  EXPECT_STREQ(static_cast<const wchar_t*>(b), L"caf\u00E9!");
  EXPECT_EQ(b.length(), 5u);
  EXPECT_TRUE(_bstr_t() == _bstr_t(L""));
  EXPECT_TRUE(_bstr_t("a") < _bstr_t("b"));
  EXPECT_TRUE(!_bstr_t());
  _bstr_t joined = _bstr_t("x") + L"y" + _bstr_t("z");
  EXPECT_EQ(joined, _bstr_t("xyz"));
  // copy allocates a new string that the caller must free; joined keeps its own.
  BSTR raw = joined.copy();
  EXPECT_STREQ(raw, L"xyz");
  SysFreeString(raw);
  _bstr_t attached;
  // Attach takes over the string without copying and Detach gives it up again, so exactly one
  // SysFreeString is due.
  attached.Attach(SysAllocString(L"owned"));
  BSTR detached = attached.Detach();
  EXPECT_STREQ(detached, L"owned");
  SysFreeString(detached);
}

TEST(ComdefValues, VariantConstructAndExtract) {
  _variant_t i(LONG(42));
  EXPECT_EQ(i.vt, VT_I4);
  EXPECT_EQ(static_cast<double>(i), 42.0);
  EXPECT_EQ(static_cast<_bstr_t>(i), _bstr_t(L"42"));
  _variant_t s(L"2.5");
  EXPECT_EQ(static_cast<double>(s), 2.5);
  EXPECT_EQ(static_cast<LONG>(s), 2);  // half to even
  _variant_t t(true);
  EXPECT_EQ(t.vt, VT_BOOL);
  EXPECT_TRUE(static_cast<bool>(t));
  // The explicit type is what makes this a date; a plain double gives VT_R8, as the last check
  // shows.
  _variant_t d(36526.0, VT_DATE);
  EXPECT_EQ(d.vt, VT_DATE);
  _variant_t text("narrow");
  EXPECT_EQ(text.vt, VT_BSTR);
  EXPECT_STREQ(text.bstrVal, L"narrow");
  try {
    // The conversion fails inside the cast and throws, so the line after it is reached only if the
    // test has failed.
    LONG bad = _variant_t(L"not a number");
    FAIL() << bad;
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  _variant_t changed(L"7");
  changed.ChangeType(VT_I2);
  EXPECT_EQ(changed.vt, VT_I2);
  EXPECT_EQ(changed.iVal, 7);
  EXPECT_THROW(changed.ChangeType(VT_DISPATCH), _com_error);
  changed.Clear();
  EXPECT_EQ(changed.vt, VT_EMPTY);
  // vtMissing stands for an omitted optional argument, which COM expresses as an error variant
  // with this code.
  EXPECT_EQ(vtMissing.vt, VT_ERROR);
  EXPECT_EQ(vtMissing.scode, DISP_E_PARAMNOTFOUND);
  _variant_t copy(text);
  EXPECT_TRUE(copy == text);
  copy = 5.0;
  EXPECT_EQ(copy.vt, VT_R8);
}
}  // namespace
