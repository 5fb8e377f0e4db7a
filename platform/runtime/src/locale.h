// Number and date conventions of the locales the runtime knows.
#pragma once

#include <windows.h>

namespace oxrt {
struct NumberFormat {
  wchar_t decimal;  // decimal separator
  wchar_t group;    // thousands separator (a space also stands for U+00A0)
  enum DateOrder { MDY, DMY, YMD } dateOrder;
  wchar_t dateSep;
  bool twelveHour;
};
// LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT resolve to the user's language.
NumberFormat FormatOf(LCID lcid);
}  // namespace oxrt
