// Chooses where a library reads its resources: from itself, or from the
// resource module "res<Base>.dll" found through the library search path.
// Each library calls LoadLocalizedResATL once from DllMain and uses a non-null
// result as its resource instance (freeing it when it unloads).
#pragma once

#include "LangRTL.h"

#include <string>

inline constexpr wchar_t resourcePreFix[] = L"res";
inline constexpr wchar_t resourceFileExt[] = L"dll";
inline constexpr DWORD c_localizedResPathChars = 4096;

// English never loads a resource module; Arabic and Hebrew only for a
// right-to-left user interface; every other language always tries.
inline bool IsLoadLocalizedResRequired() {
  const WORD lang = GetVESKLangID();
  if (lang == vesk_lang::c_langEnglish) return false;
  return IsVESKRightToLeftUI() || (lang != vesk_lang::c_langArabic && lang != vesk_lang::c_langHebrew);
}

// Writes into fileName (c_localizedResPathChars characters) the name of the
// resource module for mainDll: "res" + the library's file name without its
// extension (as the file system spells it) + ".dll", with no folder. When the
// library's file cannot be found on disk, fileName keeps the library's own
// path. Returns the length of the library's path, 0 when it cannot be had.
inline DWORD GetLocalizedResFileName(HINSTANCE mainDll, wchar_t* fileName) {
  if (fileName == nullptr) return 0;
  const DWORD length = GetModuleFileNameW(mainDll, fileName, c_localizedResPathChars);
  if (length == 0 || length >= c_localizedResPathChars) {
    fileName[0] = L'\0';
    return 0;
  }

  WIN32_FIND_DATAW found{};
  HANDLE hFind = FindFirstFileW(fileName, &found);
  if (hFind == INVALID_HANDLE_VALUE) return length;
  FindClose(hFind);

  std::wstring base(found.cFileName);
  const size_t slash = base.find_last_of(L"/\\");
  if (slash != std::wstring::npos) base.erase(0, slash + 1);
  const size_t dot = base.find_last_of(L'.');
  if (dot != std::wstring::npos) base.erase(dot);

  const std::wstring name = std::wstring(resourcePreFix) + base + L"." + resourceFileExt;
  if (name.size() >= c_localizedResPathChars) {
    fileName[0] = L'\0';
    return 0;
  }
  name.copy(fileName, name.size());
  fileName[name.size()] = L'\0';
  return length;
}

// The resource module for the user's language, or null when the library's
// own resources are to serve (no module wanted, none found, none loadable).
inline HINSTANCE LoadLocalizedResATL(HINSTANCE mainDll) {
  if (!IsLoadLocalizedResRequired()) return nullptr;
  wchar_t fileName[c_localizedResPathChars];
  if (GetLocalizedResFileName(mainDll, fileName) == 0) return nullptr;

  // Without a file of its own on disk the name is the library's own path:
  // its own resources serve, so it is not loaded a second time from inside
  // its own DllMain.
  wchar_t ownPath[c_localizedResPathChars];
  const DWORD ownLength = GetModuleFileNameW(mainDll, ownPath, c_localizedResPathChars);
  if (ownLength != 0 && ownLength < c_localizedResPathChars && std::wstring(ownPath) == fileName) return nullptr;

  return LoadLibraryW(fileName);
}
