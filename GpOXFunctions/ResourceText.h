// String resources of the library's resource module (the localized module
// when one was loaded, else the library itself).
#pragma once

#include <atlbase.h>
#include <atlstr.h>

namespace oxgp {

// The whole text of a string resource; empty when it does not load.
CString LoadWholeString(UINT id);
// The text cut to bufferChars - 1 characters as a new BSTR; null when it does not load.
BSTR LoadLimitedString(UINT id, int bufferChars);

}  // namespace oxgp
