// The user's language and the right-to-left switches (VESK_RTL, VESK_RTLUI).
//
// Compiled into every library. The functions are inline with function-local
// caches; the servers are built with hidden visibility, so each library keeps
// its own cached values, decided once per process.
#pragma once

#include <windows.h>

#include <vector>

namespace vesk_lang {
inline constexpr WORD c_langEnglish = 9;
inline constexpr WORD c_langArabic = 1;
inline constexpr WORD c_langHebrew = 13;
inline constexpr DWORD c_envBufferChars = 4096;
}  // namespace vesk_lang

// The primary language of the user's default language.
inline WORD GetVESKLangID() {
  static bool gotIt = false;
  static WORD veskLangID = 0;
  if (!gotIt) {
    veskLangID = static_cast<WORD>(GetUserDefaultLangID() & 0x3FF);
    gotIt = true;
  }
  return veskLangID;
}

// A right-to-left switch from the environment. Only Arabic and Hebrew systems
// read it; elsewhere it is off. Unset or empty gives bDefault; "false" in any
// case gives false; any other value gives true.
inline bool GetRTLEnvVarBool(const wchar_t* pEnvVar, bool bDefault) {
  const WORD lang = GetVESKLangID();
  if (lang != vesk_lang::c_langHebrew && lang != vesk_lang::c_langArabic) return false;
  if (pEnvVar == nullptr) return bDefault;

  std::vector<wchar_t> value(vesk_lang::c_envBufferChars, L'\0');
  DWORD n = GetEnvironmentVariableW(pEnvVar, value.data(), static_cast<DWORD>(value.size()));
  // A longer value reports the size it needs; read it whole rather than judge a cut-off text.
  while (n >= value.size()) {
    value.assign(n + 1, L'\0');
    n = GetEnvironmentVariableW(pEnvVar, value.data(), static_cast<DWORD>(value.size()));
  }
  if (n == 0) return bDefault;
  return _wcsicmp(value.data(), L"false") != 0;
}

inline bool IsVESKRightToLeft() {
  static bool gotIt = false;
  static bool rightToLeft = false;
  if (!gotIt) {
    rightToLeft = GetRTLEnvVarBool(L"VESK_RTL", true);
    gotIt = true;
  }
  return rightToLeft;
}

inline bool IsVESKRightToLeftUI() {
  static bool gotIt = false;
  static bool rightToLeftUI = false;
  if (!gotIt) {
    rightToLeftUI = IsVESKRightToLeft() && GetRTLEnvVarBool(L"VESK_RTLUI", false);
    gotIt = true;
  }
  return rightToLeftUI;
}
