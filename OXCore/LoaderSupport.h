// Helpers the catalog loaders share: raising failures as COM errors, the
// cancel tracker's answer, texts between BSTR and the file system's UTF-8.
#pragma once

#include <atlbase.h>
#include <comdef.h>
#include <oxrt/utf8.h>
#include <sys/stat.h>

#include <zembra/geodatabase.h>
#include <zembra/system.h>

#include <string>

namespace oxloader {

inline void Check(HRESULT hr) {
  if (FAILED(hr)) _com_issue_error(hr);
}

template <class P>
void Require(const P& p) {
  if (p == nullptr) _com_issue_error(E_POINTER);
}

// True unless the tracker asks to stop; no tracker never stops.
inline bool KeepGoing(ITrackCancel* pCancelTracker) {
  if (pCancelTracker == nullptr) return true;
  VARIANT_BOOL keepGoing = VARIANT_TRUE;
  pCancelTracker->Continue(&keepGoing);
  return keepGoing != VARIANT_FALSE;
}

inline std::string Narrow(BSTR text) {
  return text == nullptr ? std::string() : oxrt::ToUtf8(std::wstring_view(text, SysStringLen(text)));
}

inline CComBSTR Wide(const std::string& text) { return CComBSTR(oxrt::FromUtf8(text).c_str()); }

// A failure of the catalog's store as a whole (read-only, a full disk), not
// of the one row being written.
inline bool CannotWrite(HRESULT hr) { return hr == VESK_E_GDB_READ_ONLY || hr == VESK_E_GDB_STORE_FAILED; }

// "a/b/" and "a/b//" name the folder "a/b"; the root stays "/".
inline std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

inline bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace oxloader
