// UTF-8 text of a wide string, for file names and terminal output.
#pragma once

#include <oxrt/utf8.h>

#include <string>

namespace veskgp {

inline std::string Utf8(const std::wstring& w) { return oxrt::ToUtf8(w); }

}  // namespace veskgp
