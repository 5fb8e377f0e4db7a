// VARIANT conversions against COM's known answers.
#include <atlbase.h>
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <string>

// Checks the VARIANT functions largely through one table: each row of kConversions becomes a test
// of its own, whose body builds the source, calls VariantChangeTypeEx and compares the result
// code, the type and the text that Show makes of the result. The tests after the table cover what
// it does not express: references, conversion in place, the rounding mode, bad arguments, copying,
// comparison, and the text and GUID helpers. Calls without a locale depend on the user language,
// which the global environment sets before the first test runs.
CComModule _Module;

namespace {
// Texts without a locale are read as the user's; the tests fix the user as English.
class EnglishUser : public ::testing::Environment {
 public:
  void SetUp() override { OxSetUserDefaultLangID(0x0409); }
};
// GoogleTest takes ownership of the environment and deletes it. The variable exists to run the
// registration during static initialization, which comes before RUN_ALL_TESTS, as the library
// requires.
[[maybe_unused]] ::testing::Environment* const g_englishUser = ::testing::AddGlobalTestEnvironment(new EnglishUser);
}  // namespace

namespace {
// The locale decides what a comma means: "1,5" read as English is 15, since the comma only groups,
// while German reads "-0,25" as -0.25.
constexpr LCID kEnglish = 0x0409;
constexpr LCID kGerman = 0x0407;
constexpr LCID kFrench = 0x040c;

// This and the next helpers return plain VARIANTs that own nothing, so rows and tests can copy
// them byte for byte and need not clear them.
VARIANT R8(double d) {
  VARIANT v;
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}
VARIANT I4(LONG l) {
  VARIANT v;
  v.vt = VT_I4;
  v.lVal = l;
  return v;
}
VARIANT I8(LONGLONG l) {
  VARIANT v;
  v.vt = VT_I8;
  v.llVal = l;
  return v;
}
VARIANT Bool(bool b) {
  VARIANT v;
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, all bits set, so true converts to -1 and not to 1.
  v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
// Whole days count from 30 December 1899 and the fraction is the time of day, so 0.5 is noon.
// Before that day the fraction still runs forward: -1.25 is 29 December 1899 at 06:00.
VARIANT Date(double d) {
  VARIANT v;
  v.vt = VT_DATE;
  v.date = d;
  return v;
}
// The argument is already multiplied by 10000: 25000 stands for 2.5.
VARIANT Cy(LONGLONG scaled) {
  VARIANT v;
  v.vt = VT_CY;
  v.cyVal.int64 = scaled;
  return v;
}
// Clears the 8-byte value as well, so a VT_EMPTY or VT_NULL source carries no leftover number.
VARIANT Of(VARTYPE vt) {
  VARIANT v;
  v.vt = vt;
  v.llVal = 0;
  return v;
}

// The expected value in a comparable form.
std::wstring Show(const VARIANT& v) {
  wchar_t buf[128];
  switch (v.vt) {
    case VT_EMPTY: return L"<empty>";
    case VT_NULL: return L"<null>";
    case VT_I1: return std::to_wstring(int(v.cVal));
    case VT_UI1: return std::to_wstring(int(v.bVal));
    case VT_I2: return std::to_wstring(v.iVal);
    case VT_UI2: return std::to_wstring(v.uiVal);
    case VT_I4: return std::to_wstring(v.lVal);
    case VT_UI4: return std::to_wstring(v.ulVal);
    case VT_I8: return std::to_wstring(v.llVal);
    case VT_UI8: return std::to_wstring(v.ullVal);
    // Nine digits for a float, and 17 below for a double, are enough to tell two different values
    // apart, so a result off by the last bit does not pass.
    case VT_R4: std::swprintf(buf, 128, L"%.9g", double(v.fltVal)); return buf;
    case VT_R8: std::swprintf(buf, 128, L"%.17g", v.dblVal); return buf;
    case VT_DATE: std::swprintf(buf, 128, L"date %.10g", v.date); return buf;
    case VT_CY: return L"cy " + std::to_wstring(v.cyVal.int64);
    // A value other than -1 and 0 gets its own text, so a conversion that stored 1 for true would
    // fail.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? L"true" : (v.boolVal == 0 ? L"false" : L"bad bool");
    case VT_BSTR: return L"\"" + std::wstring(v.bstrVal ? v.bstrVal : L"") + L"\"";
    default: return L"vt " + std::to_wstring(v.vt);
  }
}

// One row of the table. A row that expects a failure has a null expected text, since there is no
// result to show.
struct Conversion {
  const char* name;
  VARIANT from;
  const wchar_t* text;  // when set, the source is this text (VT_BSTR)
  LCID lcid;
  USHORT flags;
  VARTYPE to;
  HRESULT hr;
  const wchar_t* expected;  // Show() of the result
};

// The range is checked after rounding. 2147483647.4 becomes 2147483647 and fits; 2147483647.5 is a
// tie that goes to the even 2147483648 and overflows; -2147483648.5 goes to the even -2147483648
// and fits. In the same way 254.5 fits a byte as 254, while 255.5 becomes 256. The array must
// stand above the INSTANTIATE_TEST_SUITE_P that reads it, because such objects in one source file
// are initialized from top to bottom.
const Conversion kConversions[] = {
    // Rounding to integers is half to even.
    {"0.5 to I4", R8(0.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"0"},
    {"1.5 to I4", R8(1.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"2"},
    {"2.5 to I4", R8(2.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"2"},
    {"3.5 to I4", R8(3.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"4"},
    {"-2.5 to I4", R8(-2.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"-2"},
    {"-3.5 to I4", R8(-3.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"-4"},
    {"2.500001 to I4", R8(2.500001), nullptr, kEnglish, 0, VT_I4, S_OK, L"3"},
    {"-0.4 to I2", R8(-0.4), nullptr, kEnglish, 0, VT_I2, S_OK, L"0"},
    {"254.5 to UI1", R8(254.5), nullptr, kEnglish, 0, VT_UI1, S_OK, L"254"},
    {"255.5 to UI1 overflows", R8(255.5), nullptr, kEnglish, 0, VT_UI1, DISP_E_OVERFLOW, nullptr},
    {"currency 2.5 to I4", Cy(25000), nullptr, kEnglish, 0, VT_I4, S_OK, L"2"},
    {"currency 3.5 to I4", Cy(35000), nullptr, kEnglish, 0, VT_I4, S_OK, L"4"},
    {"date 1.5 to I4", Date(1.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"2"},
    {"text 2.5 to I4", {}, L"2.5", kEnglish, 0, VT_I4, S_OK, L"2"},
    {"text 3.5 to I2", {}, L"3.5", kEnglish, 0, VT_I2, S_OK, L"4"},
    {"R8 to currency rounds at 4 places", R8(1.23455), nullptr, kEnglish, 0, VT_CY, S_OK, L"cy 12346"},
    // Overflow.
    {"2147483647.4 to I4", R8(2147483647.4), nullptr, kEnglish, 0, VT_I4, S_OK, L"2147483647"},
    {"2147483647.5 to I4 overflows", R8(2147483647.5), nullptr, kEnglish, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
    {"-2147483648.5 to I4", R8(-2147483648.5), nullptr, kEnglish, 0, VT_I4, S_OK, L"-2147483648"},
    {"32768 to I2 overflows", I4(32768), nullptr, kEnglish, 0, VT_I2, DISP_E_OVERFLOW, nullptr},
    {"-32768 to I2", I4(-32768), nullptr, kEnglish, 0, VT_I2, S_OK, L"-32768"},
    {"256 to UI1 overflows", I4(256), nullptr, kEnglish, 0, VT_UI1, DISP_E_OVERFLOW, nullptr},
    {"-1 to UI1 overflows", I4(-1), nullptr, kEnglish, 0, VT_UI1, DISP_E_OVERFLOW, nullptr},
    {"-1 to UI4 overflows", I4(-1), nullptr, kEnglish, 0, VT_UI4, DISP_E_OVERFLOW, nullptr},
    {"2^31 to I4 overflows", I8(2147483648LL), nullptr, kEnglish, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
    {"1e300 to R4 overflows", R8(1e300), nullptr, kEnglish, 0, VT_R4, DISP_E_OVERFLOW, nullptr},
    {"1e20 to I8 overflows", R8(1e20), nullptr, kEnglish, 0, VT_I8, DISP_E_OVERFLOW, nullptr},
    {"text 99999999999 to I4 overflows", {}, L"99999999999", kEnglish, 0, VT_I4, DISP_E_OVERFLOW, nullptr},
    {"text I8 maximum is exact", {}, L"9223372036854775807", kEnglish, 0, VT_I8, S_OK, L"9223372036854775807"},
    {"text beyond I8 overflows", {}, L"9223372036854775808", kEnglish, 0, VT_I8, DISP_E_OVERFLOW, nullptr},
    {"date beyond year 9999 overflows", R8(3e6), nullptr, kEnglish, 0, VT_DATE, DISP_E_OVERFLOW, nullptr},
    // Text to number in two locales.
    {"English grouping", {}, L"1,234.5", kEnglish, 0, VT_R8, S_OK, L"1234.5"},
    {"German grouping", {}, L"1.234,5", kGerman, 0, VT_R8, S_OK, L"1234.5"},
    {"German decimal comma", {}, L"-0,25", kGerman, 0, VT_R8, S_OK, L"-0.25"},
    {"French space grouping", {}, L"1 234,5", kFrench, 0, VT_R8, S_OK, L"1234.5"},
    {"comma groups in English", {}, L"1,5", kEnglish, 0, VT_R8, S_OK, L"15"},
    {"blanks around", {}, L"  42  ", kEnglish, 0, VT_I4, S_OK, L"42"},
    {"exponent", {}, L"1.5E3", kEnglish, 0, VT_I4, S_OK, L"1500"},
    {"hexadecimal", {}, L"&HFF", kEnglish, 0, VT_I4, S_OK, L"255"},
    {"not a number", {}, L"abc", kEnglish, 0, VT_R8, DISP_E_TYPEMISMATCH, nullptr},
    {"empty text", {}, L"", kEnglish, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
    {"two decimal points", {}, L"1.2.3", kEnglish, 0, VT_R8, DISP_E_TYPEMISMATCH, nullptr},
    // Number to text in two locales.
    {"R8 to English text", R8(1234.5), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"1234.5\""},
    {"R8 to German text", R8(1234.5), nullptr, kGerman, 0, VT_BSTR, S_OK, L"\"1234,5\""},
    {"R8 keeps 15 digits", R8(0.1 + 0.2), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"0.3\""},
    {"R8 large uses an exponent", R8(1e20), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"1E+20\""},
    {"R8 small uses an exponent", R8(1e-5), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"1E-05\""},
    {"I4 to text", I4(-42), nullptr, kGerman, 0, VT_BSTR, S_OK, L"\"-42\""},
    {"currency to text", Cy(12345), nullptr, kGerman, 0, VT_BSTR, S_OK, L"\"1,2345\""},
    // Booleans.
    {"true to text", Bool(true), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"-1\""},
    {"false to text", Bool(false), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"0\""},
    {"true to alpha text", Bool(true), nullptr, kEnglish, VARIANT_ALPHABOOL, VT_BSTR, S_OK, L"\"True\""},
    {"false to alpha text", Bool(false), nullptr, kGerman, VARIANT_ALPHABOOL, VT_BSTR, S_OK, L"\"False\""},
    {"true to I4", Bool(true), nullptr, kEnglish, 0, VT_I4, S_OK, L"-1"},
    {"true to R8", Bool(true), nullptr, kEnglish, 0, VT_R8, S_OK, L"-1"},
    {"text True to bool", {}, L"True", kEnglish, 0, VT_BOOL, S_OK, L"true"},
    {"text false to bool", {}, L"false", kEnglish, 0, VT_BOOL, S_OK, L"false"},
    {"text 0 to bool", {}, L"0", kEnglish, 0, VT_BOOL, S_OK, L"false"},
    {"text 2 to bool", {}, L"2", kEnglish, 0, VT_BOOL, S_OK, L"true"},
    {"text yes to bool", {}, L"yes", kEnglish, 0, VT_BOOL, DISP_E_TYPEMISMATCH, nullptr},
    {"0.1 to bool", R8(0.1), nullptr, kEnglish, 0, VT_BOOL, S_OK, L"true"},
    // Empty and null.
    {"empty to I4", Of(VT_EMPTY), nullptr, kEnglish, 0, VT_I4, S_OK, L"0"},
    {"empty to text", Of(VT_EMPTY), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"\""},
    {"empty to bool", Of(VT_EMPTY), nullptr, kEnglish, 0, VT_BOOL, S_OK, L"false"},
    {"null to I4", Of(VT_NULL), nullptr, kEnglish, 0, VT_I4, DISP_E_TYPEMISMATCH, nullptr},
    {"null to text", Of(VT_NULL), nullptr, kEnglish, 0, VT_BSTR, DISP_E_TYPEMISMATCH, nullptr},
    {"null to null", Of(VT_NULL), nullptr, kEnglish, 0, VT_NULL, S_OK, L"<null>"},
    {"I4 to empty", I4(5), nullptr, kEnglish, 0, VT_EMPTY, S_OK, L"<empty>"},
    // Dates: 36526 is 1 January 2000.
    {"date to English text", Date(36526.75), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"1/1/2000 6:00:00 PM\""},
    {"date to German text", Date(36526.75), nullptr, kGerman, 0, VT_BSTR, S_OK, L"\"01.01.2000 18:00:00\""},
    {"midnight date to text", Date(36527), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"1/2/2000\""},
    {"time alone to text", Date(0.5), nullptr, kEnglish, 0, VT_BSTR, S_OK, L"\"12:00:00 PM\""},
    {"English date text", {}, L"1/2/2000", kEnglish, 0, VT_DATE, S_OK, L"date 36527"},
    {"German date text", {}, L"02.01.2000", kGerman, 0, VT_DATE, S_OK, L"date 36527"},
    {"ISO date and time", {}, L"2000-01-02 18:00", kEnglish, 0, VT_DATE, S_OK, L"date 36527.75"},
    {"date before 1899", {}, L"1899-12-29 06:00:00", kEnglish, 0, VT_DATE, S_OK, L"date -1.25"},
    {"31 April is no date", {}, L"4/31/2000", kEnglish, 0, VT_DATE, DISP_E_TYPEMISMATCH, nullptr},
    {"date to R8", Date(36526.5), nullptr, kEnglish, 0, VT_R8, S_OK, L"36526.5"},
};

class Conversions : public ::testing::TestWithParam<Conversion> {};

TEST_P(Conversions, MatchComAnswers) {
  const Conversion& c = GetParam();
  VARIANT src = c.from;
  if (c.text) {
    src.vt = VT_BSTR;
    // The table holds only literals, so each run allocates its own BSTR; the VariantClear at the
    // end frees it.
    src.bstrVal = SysAllocString(c.text);
  }
  VARIANT dst;
  // The conversion releases what the destination holds, so its type must be valid beforehand.
  // Starting from VT_EMPTY also gives the failure branch a known state to check.
  VariantInit(&dst);
  HRESULT hr = VariantChangeTypeEx(&dst, &src, c.lcid, c.flags, c.to);
  // EXPECT rather than ASSERT, so that a mismatch still reaches the cleanup at the end.
  EXPECT_EQ(hr, c.hr) << c.name;
  if (SUCCEEDED(hr)) {
    EXPECT_EQ(dst.vt, c.to) << c.name;
    EXPECT_EQ(Show(dst), c.expected) << c.name;
  } else {
    EXPECT_EQ(dst.vt, VT_EMPTY) << "a failed conversion leaves the destination alone: " << c.name;
  }
  VariantClear(&dst);
  VariantClear(&src);
}

INSTANTIATE_TEST_SUITE_P(Table, Conversions, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<Conversion>& row) {
                           std::string n;
                           // Test names may hold only letters, digits and underscores, so other
                           // characters become underscores: "0.5 to I4" gives "0_5_to_I4". The
                           // cast is needed because isalnum is undefined for negative char values.
                           for (const char* p = row.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           // The row index keeps names unique when two rows differ only in
                           // replaced characters.
                           return n + "_" + std::to_string(row.index);
                         });

TEST(VariantChange, InPlaceAndByReference) {
  // The source may be the destination.
  CComVariant v(L"17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);

  // A by-reference source is read through its pointer.
  double d = 6.5;
  VARIANT ref;
  ref.vt = VT_R8 | VT_BYREF;
  ref.pdblVal = &d;
  CComVariant out;
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_I4), S_OK);
  // 6.5 is a tie and goes to the even 6, as 8.5 goes to 8 below.
  EXPECT_EQ(out.lVal, 6);

  BSTR text = SysAllocString(L"8.5");
  VARIANT sref;
  sref.vt = VT_BSTR | VT_BYREF;
  sref.pbstrVal = &text;
  ASSERT_EQ(VariantChangeType(&out, &sref, 0, VT_I2), S_OK);
  EXPECT_EQ(out.vt, VT_I2);
  EXPECT_EQ(out.iVal, 8);
  // sref only points at text, so nothing else frees it.
  SysFreeString(text);

  // Copying a reference keeps it a reference; CopyInd takes the value.
  LONG l = 9;
  VARIANT lref;
  lref.vt = VT_I4 | VT_BYREF;
  lref.plVal = &l;
  CComVariant copy;
  ASSERT_EQ(VariantCopy(&copy, &lref), S_OK);
  EXPECT_EQ(copy.vt, VT_I4 | VT_BYREF);
  EXPECT_EQ(copy.plVal, &l);
  ASSERT_EQ(VariantCopyInd(&copy, &lref), S_OK);
  EXPECT_EQ(copy.vt, VT_I4);
  EXPECT_EQ(copy.lVal, 9);
}

TEST(VariantChange, RoundingIgnoresTheFloatingPointMode) {
  const int saved = fegetround();
  // A conversion that followed this mode would give 2, -3 and 3, so each of the three results
  // shows the difference.
  fesetround(FE_DOWNWARD);
  VARIANT a = R8(2.7), b = R8(-2.5), c = R8(3.5);
  CComVariant ra, rb, rc;
  VariantChangeType(&ra, &a, 0, VT_I4);
  VariantChangeType(&rb, &b, 0, VT_I4);
  VariantChangeType(&rc, &c, 0, VT_I4);
  // Restored before the checks, so the mode does not leak into them or into later tests.
  fesetround(saved);
  EXPECT_EQ(ra.lVal, 3);
  EXPECT_EQ(rb.lVal, -2);
  EXPECT_EQ(rc.lVal, 4);
}

TEST(VariantChange, BadTypesAndArguments) {
  CComVariant v(1);
  // A plain VARIANT, so no destructor tries to clear the invalid type.
  VARIANT bad;
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantChangeType(&v, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(&v, &v, 0, 0x0FFF), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantChangeType(nullptr, &v, 0, VT_I4), E_INVALIDARG);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(VariantCopy, BstrKeepsLengthAndNullStaysNull) {
  CComVariant a;
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocStringLen(L"a\0b", 3);  // embedded zero
  // The copy must go by the stored length, as a search for the terminator would stop after "a". It
  // must also be a new string, since both destructors free their own.
  CComVariant b(a);
  ASSERT_EQ(b.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(b.bstrVal), 3u);
  EXPECT_NE(b.bstrVal, a.bstrVal);

  CComVariant n;
  n.vt = VT_BSTR;
  n.bstrVal = nullptr;
  CComVariant m(n);
  EXPECT_EQ(m.vt, VT_BSTR);
  EXPECT_EQ(m.bstrVal, nullptr);
  // A null text converts as an empty one.
  ASSERT_EQ(m.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
  CComVariant t;
  ASSERT_EQ(VariantChangeType(&t, &n, 0, VT_BSTR), S_OK);
  EXPECT_EQ(SysStringLen(t.bstrVal), 0u);
  EXPECT_TRUE(CComBSTR() == CComBSTR(L""));
  EXPECT_EQ(CComBSTR().Length(), 0u);
}

struct Comparison {
  VARIANT a, b;
  HRESULT expected;
};

TEST(VarCmp, OrdersNumbersTextsAndNull) {
  // These own the two texts; the rows below hold plain copies of the pointers, so both must
  // outlive cases.
  CComVariant one(L"abc"), two(L"ABD");
  // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so those two would be equal
  // unless compared as integers. Currency 15000 is 1.5. A number sorts below a text, and "abc"
  // sorts above "ABD" because the case of the first letter already decides.
  const Comparison cases[] = {
      {I4(1), R8(1.0), VARCMP_EQ},
      {I4(2), R8(1.5), VARCMP_GT},
      {Cy(15000), R8(1.5), VARCMP_EQ},
      {Bool(true), I4(-1), VARCMP_EQ},
      {I8(9007199254740993LL), I8(9007199254740992LL), VARCMP_GT},
      {Of(VT_EMPTY), I4(0), VARCMP_EQ},
      {Of(VT_NULL), I4(0), VARCMP_NULL},
      {I4(5), one, VARCMP_LT},
      {one, two, VARCMP_GT},
  };
  for (const Comparison& c : cases)
    EXPECT_EQ(VarCmp(&c.a, &c.b, kEnglish, 0), c.expected) << Show(c.a) << " vs " << Show(c.b);
  // Without case the first two letters are equal, and c before d decides.
  EXPECT_EQ(VarCmp(&one, &two, kEnglish, 1 /*ignore case*/), VARCMP_LT);
}

// Equality needs the same type first, unlike VarCmp, which finds an I4 of 1 equal to an R8 of 1.0.
TEST(CComVariantTest, EqualityByTypeAndValue) {
  EXPECT_TRUE(CComVariant(3) == CComVariant(3));
  EXPECT_FALSE(CComVariant(3) == CComVariant(3.0));  // different types
  EXPECT_TRUE(CComVariant(L"x") == CComVariant("x"));
  EXPECT_FALSE(CComVariant(L"x") == CComVariant(L"X"));
  EXPECT_TRUE(CComVariant() == CComVariant());
}

TEST(CComBSTRTest, Utf8AppendAndCase) {
  // The literal is split because a hex escape takes every hex digit after it: with the e directly
  // behind, \x9F would be read as \x9Fe.
  CComBSTR s(
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80");  // "Grüße 😀"
  EXPECT_EQ(s.str(), std::wstring(L"Gr\u00FC\u00DFe \U0001F600"));
  s.Append(L"!");
  s.Append(" ok");
  EXPECT_EQ(s.str(), std::wstring(L"Gr\u00FC\u00DFe \U0001F600! ok"));
  s.ToUpper();
  // U+00DF stays as it is and does not become SS, so the text keeps its length.
  EXPECT_EQ(s.str(), std::wstring(L"GR\u00DC\u00DFE \U0001F600! OK"));
  s.ToLower();
  EXPECT_EQ(s.str(), std::wstring(L"gr\u00FC\u00DFe \U0001F600! ok"));
  // Appending part of itself.
  CComBSTR t(L"ab");
  // The source lies in t's own buffer, so Append must copy it before it lets the old buffer go.
  t.Append(t.m_str, 2);
  EXPECT_EQ(t.str(), L"abab");
}

TEST(Guid, TextFormsRoundTrip) {
  const GUID g = oxrt::make_guid("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9");
  OLECHAR buf[39];
  ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_STREQ(buf, L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");
  // The text needs 38 characters and a terminator, so one element less fails with 0. The call must
  // also leave buf alone, since buf is compared again below.
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  CLSID back;
  ASSERT_EQ(CLSIDFromString(L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}", &back), S_OK);
  EXPECT_EQ(back, g);
  // Among these are a text without braces, one that is a digit short, one with a G, which is no
  // hex digit, and one with a plus for a dash.
  for (const wchar_t* bad : {L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9", L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}",
                             L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8FG}", L"{0A1B2C3D+4E5F-6071-8293-A4B5C6D7E8F9}", L""})
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << std::wstring(bad).size();
  LPOLESTR s = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &s), S_OK);
  EXPECT_STREQ(s, buf);
  CoTaskMemFree(s);
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  // The top four bits of Data3 hold the version; 4 marks a random GUID.
  EXPECT_EQ(a.Data3 >> 12, 4);
}
}  // namespace
