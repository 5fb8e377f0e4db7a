// CString formatting and editing, CComSafeArray.
#include <atlsafe.h>
#include <atlstr.h>
#include <gtest/gtest.h>

#include <vector>

namespace {
// Pins down how CString, CStringA and CComSafeArray format, edit, convert and own their contents.
// The expected values follow the Windows conventions, so %s in a wide format takes wide text and
// LONG has 32 bits. The tests share no state, but inside a test the steps work on the same string
// or array, so an expectation often rests on the edits before it and lines cannot be reordered
// freely.
TEST(CStringFormat, PlatformConventions) {
  struct Case {
    CString got;
    const wchar_t* expected;
  };
  // Taking the arguments by value turns string literals into pointers, which is what a variadic
  // Format can receive.
  auto fmt = [](const wchar_t* f, auto... args) {
    CString s;
    s.Format(f, args...);
    return s;
  };
  const LONG negative = -42;
  // Some results worked out: 70000 under %hd keeps its low 16 bits, 70000 - 65536 = 4464; -1
  // shifted left by 40 is -1099511627776; %*d takes its width 4 from the arguments, so 9 gets
  // three leading spaces.
  const Case cases[] = {
      {fmt(L"%s and %s", L"wide", L"\u00E9t\u00E9"), L"wide and \u00E9t\u00E9"},  // %s is wide text
      {fmt(L"%S|%hs", "narrow", "na\xC3\xAFve"), L"narrow|na\u00EFve"},           // %S and %hs are narrow
      {fmt(L"%ls %c%C", L"x", L'\u00FC', 'y'), L"x \u00FCy"},
      {fmt(L"%d %ld %i", 7, negative, -1), L"7 -42 -1"},  // %ld is 32-bit
      {fmt(L"%0.8d", 123), L"00000123"},
      {fmt(L"0x%X %x %08X", 0xBEEFu, 255u, 0xABCu), L"0xBEEF ff 00000ABC"},
      {fmt(L"%I64d %lld %I64u", LONGLONG(-1) << 40, LONGLONG(5), ULONGLONG(1) << 63),
       L"-1099511627776 5 9223372036854775808"},
      {fmt(L"%.3f %8.2f|%-6.1f|%g %e", 3.14159, 2.5, 1.25, 0.5, 12345.678), L"3.142     2.50|1.2   |0.5 1.234568e+04"},
      {fmt(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcdef"), L"[   ab][ab   ][ab]"},
      {fmt(L"100%% %*d", 4, 9), L"100%    9"},
      {fmt(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {fmt(L"%hd %hu", 70000, 70000), L"4464 4464"},
  };
  for (const Case& c : cases) EXPECT_STREQ(c.got, c.expected);
  // Strings passed as they are travel as their text.
  CString name(L"name");
  CStringA narrow("narrow");
  CComBSTR bstr(L"bstr");
  CString mixed;
  mixed.Format(L"%s/%S/%s", name, narrow, bstr);
  EXPECT_EQ(mixed, L"name/narrow/bstr");
  mixed.FormatMessage(L"%2 %1", name, bstr);
  EXPECT_EQ(mixed, L"bstr name");
  CString a(L"x=");
  a.AppendFormat(L"%d;", 5);
  EXPECT_EQ(a, L"x=5;");
  CStringA n;
  // In a narrow format %S is the other width, wide text; its e-acute comes out as the two UTF-8
  // bytes C3 A9.
  n.Format("%s %S %d", "narrow", L"w\u00E9", 3);
  EXPECT_STREQ(n, "narrow w\xC3\xA9 3");
}

TEST(CStringFormat, MessageInserts) {
  CString s;
  // An insert is taken as text unless a format between exclamation marks says otherwise, so the
  // number needs !d!.
  s.FormatMessage(L"%2 before %1, %3!d! times, 100%%", L"first", L"second", 3);
  EXPECT_EQ(s, L"second before first, 3 times, 100%");
  s.FormatMessage(L"no inserts");
  EXPECT_EQ(s, L"no inserts");
}

TEST(CStringEdit, FindReplaceTrimAndParts) {
  CString s(L"  Alpha, Beta, alpha  ");
  EXPECT_EQ(s.Trim(), L"Alpha, Beta, alpha");
  // The search minds case, so it passes the "Alpha" at 0 and finds the one at 13.
  EXPECT_EQ(s.Find(L"alpha"), 13);
  EXPECT_EQ(s.Find(L'a'), 4);
  EXPECT_EQ(s.Find(L'a', 5), 10);
  EXPECT_EQ(s.Find(L"zeta"), -1);
  EXPECT_EQ(s.Find(L'a', 100), -1);
  EXPECT_EQ(s.ReverseFind(L','), 11);
  EXPECT_EQ(s.ReverseFind(L'#'), -1);
  EXPECT_EQ(s.Replace(L"pha", L"PHA"), 2);
  EXPECT_EQ(s, L"AlPHA, Beta, alPHA");
  EXPECT_EQ(s.Replace(L", ", L""), 2);
  EXPECT_EQ(s, L"AlPHABetaalPHA");
  // An empty search text matches nowhere and leaves the string as it is.
  EXPECT_EQ(s.Replace(L"", L"x"), 0);
  EXPECT_EQ(s.Replace(L'a', L'_'), 2);
  EXPECT_EQ(s, L"AlPHABet__lPHA");
  EXPECT_EQ(s.Mid(5), L"Bet__lPHA");
  EXPECT_EQ(s.Mid(5, 3), L"Bet");
  // Positions and counts outside the string are clipped: past the end gives an empty text, too
  // many gives the whole text, and a negative count gives none.
  EXPECT_EQ(s.Mid(50), L"");
  EXPECT_EQ(s.Left(2), L"Al");
  EXPECT_EQ(s.Left(99), s);
  EXPECT_EQ(s.Right(3), L"PHA");
  EXPECT_EQ(s.Right(-1), L"");
  EXPECT_EQ(CString(L"xxabcxx").Trim(L'x'), L"abc");
  EXPECT_EQ(CString(L"\t a \n").TrimLeft(), L"a \n");
  EXPECT_EQ(CString(L"\t a \n").TrimRight(), L"\t a");
  EXPECT_EQ(CString(L"MiXeD \u00C4").MakeLower(), L"mixed \u00E4");
  EXPECT_EQ(CString(L"MiXeD \u00E4").MakeUpper(), L"MIXED \u00C4");
  EXPECT_EQ(CString(L"abc").CompareNoCase(L"ABC"), 0);
  EXPECT_LT(CString(L"abc").Compare(L"abd"), 0);
  EXPECT_TRUE(CString(L"a") < CString(L"b"));
  EXPECT_EQ(CString(L"a") + L"b" + CString(L"c") + L'd', L"abcd");
  CString t(L"one,two,,three");
  int pos = 0;
  std::vector<std::wstring> tokens;
  // Tokenize moves pos on and sets it to -1 when no token is left, so pos is tested after the
  // call. The empty part between the two commas is skipped, which leaves three tokens.
  for (CString tok = t.Tokenize(L",", pos); pos != -1; tok = t.Tokenize(L",", pos)) tokens.push_back(tok.str());
  EXPECT_EQ(tokens, (std::vector<std::wstring>{L"one", L"two", L"three"}));
}

TEST(CStringEdit, BuffersAndBstr) {
  CString s;
  wchar_t* p = s.GetBuffer(16);
  wcscpy(p, L"written");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 7);
  p = s.GetBuffer();
  p[3] = 0;
  // A given length is taken as it is, even past the zero just written at index 3; the call without
  // one measures up to that zero and gives 3.
  s.ReleaseBuffer(5);
  EXPECT_EQ(s.GetLength(), 5);
  s.ReleaseBuffer();
  EXPECT_EQ(s, L"wri");
  EXPECT_FALSE(s.IsEmpty());
  BSTR b = s.AllocSysString();
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_STREQ(b, L"wri");
  SysFreeString(b);
  s.Empty();
  EXPECT_TRUE(s.IsEmpty());
  // The pointer dies with the temporary at the end of this statement; the line checks the
  // conversion alone, and raw must not be read.
  const wchar_t* raw = CString(L"conv");
  (void)raw;
  CString u8("na\xC3\xAFve");
  EXPECT_EQ(u8, L"na\u00EFve");
  EXPECT_STREQ(CStringA(u8), "na\xC3\xAFve");
}

TEST(CComSafeArrayTest, LongsDoublesTextsVariants) {
  CComSafeArray<LONG> longs;
  ASSERT_EQ(longs.Create(3, 1), S_OK);
  EXPECT_EQ(longs.GetCount(), 3u);
  EXPECT_EQ(longs.GetLowerBound(), 1);
  EXPECT_EQ(longs.GetUpperBound(), 3);
  longs.SetAt(1, 10);
  longs[2] = 20;
  // Add appends one element: with lower bound 1 and three elements, the new one has index 4.
  ASSERT_EQ(longs.Add(40), S_OK);
  EXPECT_EQ(longs.GetCount(), 4u);
  EXPECT_EQ(longs.GetAt(4), 40);
  EXPECT_EQ(longs.GetAt(2), 20);
  // A bad index throws from GetAt but comes back as a result code from SetAt.
  EXPECT_THROW(longs.GetAt(0), std::out_of_range);
  EXPECT_EQ(longs.SetAt(9, 1), DISP_E_BADINDEX);
  ASSERT_EQ(longs.Resize(2, 1), S_OK);
  EXPECT_EQ(longs.GetCount(), 2u);

  CComSafeArray<double> doubles(2);
  doubles[0] = 1.5;
  doubles[1] = -2.5;
  SAFEARRAY* raw = doubles.Detach();
  EXPECT_EQ(SafeArrayDestroy(raw), S_OK);  // detached and unlocked
  EXPECT_EQ(doubles.m_psa, nullptr);

  CComSafeArray<BSTR> texts;
  CComBSTR one(L"one");
  ASSERT_EQ(texts.Add(one), S_OK);
  // FALSE hands the BSTR itself to the array, so Detach must first take it from the temporary,
  // which would otherwise free it too.
  ASSERT_EQ(texts.Add(CComBSTR(L"two").Detach(), FALSE), S_OK);  // taken over
  EXPECT_STREQ(texts[0], L"one");
  EXPECT_NE(texts[0], one.m_str);
  EXPECT_STREQ(texts[1], L"two");
  CComSafeArray<BSTR> copy(texts);
  EXPECT_NE(copy[0], texts[0]);
  EXPECT_STREQ(copy[0], L"one");
  SAFEARRAY* out = nullptr;
  ASSERT_EQ(copy.CopyTo(&out), S_OK);
  CComSafeArray<BSTR> attached;
  // Attach makes the wrapper the owner of out, so the test does not destroy it itself.
  ASSERT_EQ(attached.Attach(out), S_OK);
  EXPECT_EQ(attached.GetCount(), 2u);
  CComSafeArray<LONG> wrongType;
  // The element type is checked before anything is taken over; texts remains the owner of its
  // array.
  EXPECT_EQ(wrongType.Attach(texts.m_psa), E_INVALIDARG);

  CComSafeArray<VARIANT> vars(1);
  CComVariant v(L"held");
  ASSERT_EQ(vars.SetAt(0, v), S_OK);
  ASSERT_EQ(vars.Add(CComVariant(3)), S_OK);
  EXPECT_EQ(vars[0].vt, VT_BSTR);
  EXPECT_STREQ(vars[0].bstrVal, L"held");
  EXPECT_EQ(vars[1].lVal, 3);
}
}  // namespace
