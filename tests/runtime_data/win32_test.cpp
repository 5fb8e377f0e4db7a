// Win32 helpers: conversions, environment, messages, language.
#include <windows.h>
#include <oxrt/utf8.h>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <thread>

namespace {
// Checks the Win32 calls for code pages, case, environment variables, the last error, messages and
// the user's language, plus the UTF-8 helpers in oxrt. Sizes are tested as closely as contents: a
// call with a null or short buffer must report what is needed or fail. One wchar_t holds a whole
// character here, emoji included, so wide counts are counts of characters. The environment and the
// user language belong to the process, so the tests that change them clean up at the end.
TEST(CodePages, Utf8BothWaysWithSizing) {
  const char* utf8 = "h\xC3\xA9llo \xF0\x9F\x98\x80";  // "héllo 😀"
  int n = MultiByteToWideChar(CP_ACP, 0, utf8, -1, nullptr, 0);
  EXPECT_EQ(n, 8);  // seven characters and the terminator
  wchar_t w[8];
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, 8), 8);
  EXPECT_STREQ(w, L"h\u00E9llo \U0001F600");
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w, 7), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8, 3, w, 8), 2);  // explicit length, no terminator

  int m = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(m, 12);  // 11 bytes of text and the terminator
  char back[12];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, back, 12, nullptr, nullptr), 12);
  EXPECT_STREQ(back, utf8);
  // Malformed UTF-8 becomes U+FFFD.
  wchar_t bad[4];
  // C3 opens a two-byte character but "(" cannot continue it, so only C3 is replaced and "(" is
  // kept.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3(", 3, bad, 4), 3);
  EXPECT_EQ(bad[1], wchar_t(0xFFFD));
}

// Code page 1252 gives 0x80 to 0x9F its printable characters (the euro, quotes,
// dashes), unlike Latin-1, both ways; a character it lacks becomes the default.
TEST(CodePages, CodePage1252DiffersFromLatin1InItsPrintableRange) {
  // Byte 0x81 has no printable character in page 1252 and maps to U+0081, so it too survives the
  // round trip.
  const std::string bytes = "\x80 \x92\x93\x94\x96\x81\xE9\x9F";
  const std::wstring cp1252 = L"\u20AC \u2019\u201C\u201D\u2013\u0081\u00E9\u0178";
  const std::wstring latin1 = L"\u0080 \u0092\u0093\u0094\u0096\u0081\u00E9\u009F";
  for (const auto& [page, wide] : {std::pair{1252u, cp1252}, std::pair{28591u, latin1}}) {
    std::wstring w(bytes.size(), L'\0');
    ASSERT_EQ(int(w.size()), MultiByteToWideChar(page, 0, bytes.data(), int(bytes.size()), w.data(), int(w.size())));
    EXPECT_EQ(wide, w) << page;
    std::string back(w.size(), '\0');
    ASSERT_EQ(int(back.size()),
              WideCharToMultiByte(page, 0, w.data(), int(w.size()), back.data(), int(back.size()), nullptr, nullptr));
    EXPECT_EQ(bytes, back) << page;
  }
  char out[2] = {0, 0};
  BOOL defaulted = FALSE;
  // U+0100 is not in page 1252, so the call writes "?" and sets the flag, which is what tells it
  // from a real question mark.
  ASSERT_EQ(1, WideCharToMultiByte(1252, 0, L"\u0100", 1, out, 1, nullptr, &defaulted));
  EXPECT_EQ('?', out[0]);
  EXPECT_TRUE(defaulted);
}

// The helpers every library uses: no bad input passes through. A complete but
// invalid sequence (overlong, surrogate, beyond U+10FFFF) is one U+FFFD.
TEST(CodePages, Utf8HelpersReplaceBadInput) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  };
  // C0 AF is an overlong form of "/", ED A0 80 encodes U+D800 and F4 90 80 80 encodes U+110000.
  // The two bytes of a cut-off three-byte character give one U+FFFD together, and the x after them
  // is kept. A text with a null inside is built with its length, or it would end at "a".
  const Case cases[] = {
      {"empty", "", L""},
      {"plain", "abc", L"abc"},
      {"two to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", L"\u00E9\u20AC\U0001F600"},
      {"embedded null kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
      {"overlong", "\xC0\xAF", L"\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD"},
      {"truncated at the end", "\xE2\x82", L"\uFFFD"},
      {"truncated before ASCII", "\xE2\x82x", L"\uFFFDx"},
      {"lone continuation", "\x80", L"\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.wide, oxrt::FromUtf8(c.utf8)) << c.what;

  const std::pair<std::wstring, std::string> toUtf8[] = {
      {L"\u00E9\u20AC\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::wstring(1, wchar_t(0xD800)), "\xEF\xBF\xBD"},  // a lone surrogate is no character
      {std::wstring(1, wchar_t(0x110000)), "\xEF\xBF\xBD"},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [wide, utf8] : toUtf8) EXPECT_EQ(utf8, oxrt::ToUtf8(wide));
  EXPECT_EQ("", oxrt::ToUtf8(static_cast<const wchar_t*>(nullptr)));
  EXPECT_EQ(L"", oxrt::FromUtf8(static_cast<const char*>(nullptr)));
}

TEST(CodePages, Utf8CutsKeepWholeCharacters) {
  // "a" (1 byte), "é" (2), "€" (3), "😀" (4): a cut inside a character ends before it.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  // The index is the byte limit and the value is the last character boundary not above it; the
  // boundaries are 0, 1, 3, 6 and 10. A limit of 5 falls inside the three-byte character and gives
  // 3; 11 is past the end and gives 10.
  const size_t expected[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 10};
  for (size_t bytes = 0; bytes < std::size(expected); ++bytes)
    EXPECT_EQ(expected[bytes], oxrt::Utf8WholeCharacters(text, bytes)) << bytes;
}

TEST(CaseFolding, WideAndNarrow) {
  wchar_t s[] = L"\u00C4rger \u0130stanbul \u0416";
  CharLowerW(s);
  EXPECT_STREQ(s, L"\u00E4rger \u0130stanbul \u0436");
  CharUpperW(s);
  EXPECT_STREQ(s, L"\u00C4RGER \u0130STANBUL \u0416");
  EXPECT_EQ(_wcsicmp(L"\u00C9t\u00E9", L"\u00E9T\u00C9"), 0);
  EXPECT_LT(_wcsicmp(L"abc", L"ABD"), 0);
  EXPECT_EQ(_wcsnicmp(L"abcX", L"ABCy", 3), 0);
  EXPECT_EQ(_stricmp("Hello", "hELLO"), 0);
  EXPECT_GT(_stricmp("b", "A"), 0);
  EXPECT_EQ(lstrcmpiW(L"Zeta", L"alpha"), 1);
  EXPECT_EQ(lstrlenW(nullptr), 0);
}

TEST(Environment, Win32ReturnConventions) {
  ASSERT_TRUE(SetEnvironmentVariableW(L"OX_B_TEST_VAR", L"value\u00E9"));
  EXPECT_EQ(GetEnvironmentVariableW(L"OX_B_TEST_VAR", nullptr, 0), 7u);  // size needed, terminator included
  wchar_t small[3];
  // The two counts differ: a buffer too small returns 7, with the terminator, while success
  // returns 6 without it. A result not below the buffer size therefore means that the value did
  // not fit.
  EXPECT_EQ(GetEnvironmentVariableW(L"OX_B_TEST_VAR", small, 3), 7u);
  wchar_t buf[16];
  EXPECT_EQ(GetEnvironmentVariableW(L"OX_B_TEST_VAR", buf, 16), 6u);
  EXPECT_STREQ(buf, L"value\u00E9");
  ASSERT_TRUE(SetEnvironmentVariableW(L"OX_B_TEST_VAR", nullptr));
  // Cleared first, so that the code checked below must come from this call; the returned 0 alone
  // would also fit an empty value.
  SetLastError(0);
  EXPECT_EQ(GetEnvironmentVariableW(L"OX_B_TEST_VAR", buf, 16), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ENVVAR_NOT_FOUND));
  EXPECT_FALSE(SetEnvironmentVariableW(L"A=B", L"x"));
}

TEST(LastError, PerThread) {
  SetLastError(5);
  DWORD seen = 99;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(Messages, KnownCodesAndInserts) {
  wchar_t buf[256];
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_INVALIDARG), 0, buf, 256, nullptr), 0u);
  EXPECT_STREQ(buf, L"The parameter is incorrect.\r\n");
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(DISP_E_TYPEMISMATCH), 0, buf, 256, nullptr), 0u);
  EXPECT_STREQ(buf, L"Type mismatch.\r\n");
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x8123ABCDu, 0, buf, 256, nullptr), 0u);
  LPWSTR alloc = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call takes the address of the pointer in place of a
  // buffer, hence the cast; the caller frees the result with LocalFree.
  ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                           DWORD(REGDB_E_CLASSNOTREG), 0, reinterpret_cast<LPWSTR>(&alloc), 0, nullptr),
            0u);
  EXPECT_STREQ(alloc, L"Class not registered\r\n");
  LocalFree(alloc);
  // Each slot holds a pointer or a number. %1 is text by default, %2!d! prints the 7, and %% gives
  // one percent sign.
  DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(L"two"), 7};
  ASSERT_GT(
      FormatMessageW(FORMAT_MESSAGE_FROM_STRING | 0x2000 /*argument array*/, L"%2!d! and %1 %%", 0, 0, buf, 256, args),
      0u);
  EXPECT_STREQ(buf, L"7 and two %");
}

TEST(Language, FromThePosixLocaleAndOverride) {
  struct Case {
    const char* lang;
    LANGID primary;
  };
  const Case cases[] = {{"ar_EG.UTF-8", LANG_ARABIC}, {"he_IL", LANG_HEBREW}, {"de_DE.UTF-8", LANG_GERMAN},
                        {"fr_FR", LANG_FRENCH},       {"C", LANG_ENGLISH},    {"POSIX", LANG_ENGLISH},
                        {"en_US.UTF-8", LANG_ENGLISH}};
  const char* oldAll = getenv("LC_ALL");
  // Copied because setenv may invalidate the string that getenv returned. oldAll is later tested
  // only for null, so that an unset variable is unset again and not made empty.
  std::string saved = oldAll ? oldAll : "";
  OxSetUserDefaultLangID(0);  // the locale decides
  for (const Case& c : cases) {
    setenv("LC_ALL", c.lang, 1);
    EXPECT_EQ(PRIMARYLANGID(GetUserDefaultLangID()), c.primary) << c.lang;
  }
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  // LC_ALL is still C here, so this shows that the override wins; setting 0 gives the choice back
  // to the locale.
  OxSetUserDefaultLangID(0x040d);
  EXPECT_EQ(GetUserDefaultLangID(), 0x040d);
  EXPECT_EQ(GetUserDefaultLCID(), 0x040du);
  OxSetUserDefaultLangID(0);
  EXPECT_EQ(GetUserDefaultLangID(), 0x0409);
  OxSetUserDefaultLangID(0x0409);  // as the other tests expect
  if (oldAll)
    setenv("LC_ALL", saved.c_str(), 1);
  else
    unsetenv("LC_ALL");
}
}  // namespace
