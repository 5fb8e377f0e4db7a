// Environment, last error, messages for known codes, and the user's language.
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>
#include <algorithm>

#include "text.h"

namespace {
// Provides a group of Win32 calls on top of the C library and the POSIX environment functions.
// FormatMessageW takes its pattern from the caller or, through FindMessage, from kMessages, has
// ExpandInserts fill it in, and copies the result to the caller's buffer or to a new heap block
// that LocalFree releases. Failures leave a code in this per-thread variable for GetLastError. The
// two environment functions share one mutex, and the language functions consult an atomic override
// before the locale variables.
thread_local DWORD t_lastError = 0;
// Held while a getenv result is copied and while the environment is changed, because setenv and
// unsetenv can invalidate the pointer that getenv returned.
std::mutex g_envMutex;
// Zero stands for "no override", so the locale variables decide until a nonzero language is
// stored.
std::atomic<LANGID> g_langOverride{0};

// One key holds both HRESULTs and plain Win32 codes. FindMessage returns the first match, so a
// second row with the same code would never be reached. A text may contain inserts such as %1,
// which need arguments from the caller of FormatMessageW.
struct Message {
  uint32_t code;
  const wchar_t* text;
};
// System texts for the codes the runtime itself returns.
constexpr Message kMessages[] = {
    {0x00000000, L"The operation completed successfully."},
    {0x00000001, L"Incorrect function."},
    {0x80004001, L"Not implemented"},
    {0x80004002, L"No such interface supported"},
    {0x80004003, L"Invalid pointer"},
    {0x80004004, L"Operation aborted"},
    {0x80004005, L"Unspecified error"},
    {0x8000FFFF, L"Catastrophic failure"},
    {0x8000000A, L"The data necessary to complete this operation is not yet available."},
    {0x8000000B, L"The operation attempted to access data outside the valid range"},
    {0x800401F0, L"CoInitialize has not been called."},
    {0x800401F3, L"Invalid class string"},
    {0x800401F5, L"Application not found"},
    {0x800401F8, L"DLL for class not found"},
    {0x800401F9, L"Error in the DLL"},
    {0x800401FD, L"Object is not connected to server"},
    {0x80040110, L"Class does not support aggregation (or class object is remote)"},
    {0x80040111, L"ClassFactory cannot supply requested class"},
    {0x80040150, L"Could not read key from registry"},
    {0x80040151, L"Could not write key to registry"},
    {0x80040152, L"Could not find the key in the registry"},
    {0x80040153, L"Invalid value for registry"},
    {0x80040154, L"Class not registered"},
    {0x80040155, L"Interface not registered"},
    {0x80040200, L"No connection for this connection ID"},
    {0x80040201, L"Need to select a different connection point"},
    {0x80040202, L"Cannot connect to this connection point"},
    // The geodatabase's own codes (zembra/geodatabase.h, zembra/raster.h).
    {0x8004030C, L"The workspace requires a spatial reference of high precision."},
    {0x8004030D, L"The workspace requires a spatial reference of low precision."},
    {0x80040420, L"The dataset is locked by another user or application."},
    {0x80040421, L"The dataset was not found."},
    {0x80040422, L"The field was not found."},
    {0x80040423, L"The SQL statement is not valid."},
    {0x80040424, L"The dataset already exists."},
    {0x80040425, L"The workspace or dataset is read-only."},
    {0x80040426, L"The name is not valid."},
    {0x80040427, L"The path does not name a workspace."},
    {0x80040428, L"The geometry is not valid."},
    {0x80040429, L"The data could not be written to the store."},
    {0x8004042A, L"There is no current row."},
    {0x8004042B, L"The field is not valid."},
    {0x8004042C, L"The value does not match the field's type."},
    {0x8004042D, L"The workspace is not being edited."},
    {0x80040440, L"The raster has no statistics."},
    {0x80040441, L"There is no raster."},
    {0x80040442, L"The dataset is not a raster."},
    {0x80040443, L"The table is damaged and cannot be read."},
    {0x80040007, L"Invalid OLEVERB structure"},
    {0x80030001, L"Unable to perform requested operation."},
    {0x80030002, L"%1 could not be found."},
    {0x80030008, L"There is insufficient memory available to complete operation."},
    {0x80030009, L"Invalid pointer error."},
    {0x8003001D, L"A disk error occurred during a write operation."},
    {0x8003001E, L"A disk error occurred during a read operation."},
    {0x80030057, L"Invalid parameter error."},
    {0x800300FB, L"The file %1 is not a valid compound file."},
    {0x80020001, L"Unknown interface."},
    {0x80020003, L"Member not found."},
    {0x80020004, L"Parameter not found."},
    {0x80020005, L"Type mismatch."},
    {0x80020006, L"Unknown name."},
    {0x80020007, L"No named arguments."},
    {0x80020008, L"Bad variable type."},
    {0x80020009, L"Exception occurred."},
    {0x8002000A, L"Out of present range."},
    {0x8002000B, L"Invalid index."},
    {0x8002000C, L"Unknown language."},
    {0x8002000D, L"Memory is locked."},
    {0x8002000E, L"Invalid number of parameters."},
    {0x8002000F, L"Parameter not optional."},
    {0x80020011, L"Does not support a collection."},
    {0x80020012, L"Division by zero."},
    {0x8002802B, L"Element not found."},
    {0x8002801D, L"Library not registered."},
    {0x80029C4A, L"Error loading type library/DLL."},
    // Win32 codes (also reached through HRESULT_FROM_WIN32).
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command."},
    {ERROR_BAD_FORMAT, L"An attempt was made to load a program with an incorrect format."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_FAULT, L"The system cannot write to the specified device."},
    {ERROR_READ_FAULT, L"The system cannot read from the specified device."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, L"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found."},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists."},
    {ERROR_ENVVAR_NOT_FOUND, L"The system could not find the environment option that was entered."},
    {ERROR_MORE_DATA, L"More data is available."},
    {ERROR_NO_MORE_ITEMS, L"No more data is available."},
    {ERROR_BADDB, L"The configuration registry database is corrupt."},
    {ERROR_BADKEY, L"The configuration registry key is invalid."},
    {ERROR_CANTOPEN, L"The configuration registry key could not be opened."},
    {ERROR_CANTREAD, L"The configuration registry key could not be read."},
    {ERROR_CANTWRITE, L"The configuration registry key could not be written."},
    {ERROR_KEY_DELETED, L"Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, L"The specified image file did not contain a resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, L"The specified resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, L"The specified resource name cannot be found in the image file."},
};

// Tries the complete code first and the unwrapped Win32 code second, so a row for a specific
// 0x8007xxxx value would win over the general one. The result points to a string literal, which
// the caller must not free; null means there is no text.
const wchar_t* FindMessage(DWORD id) {
  for (const Message& m : kMessages)
    if (m.code == id) return m.text;
  // A Win32 error wrapped as an HRESULT has the Win32 text.
  if ((id & 0xFFFF0000u) == 0x80070000u) {
    // For 0x80070005 the low 16 bits give 5, which finds the ERROR_ACCESS_DENIED row.
    DWORD code = id & 0xFFFF;
    for (const Message& m : kMessages)
      if (m.code == code) return m.text;
  }
  return nullptr;
}

// With this flag the arguments are an array of DWORD_PTR; without it they are a pointer to a
// va_list.
constexpr DWORD kArgumentArray = 0x00002000;
// A nonzero value in this byte stops FormatMessageW from adding a line break to a system text.
constexpr DWORD kMaxWidthMask = 0x000000FF;
constexpr DWORD kMessageNotFound = 317;  // ERROR_MR_MID_NOT_FOUND

// Expands %1..%99 (with an optional !printf-fmtSpec!), %% and %n.
// Reads a caller's va_list into an array, by insert number, each with its own type.
std::vector<DWORD_PTR> CollectVaArgs(const wchar_t* src, va_list& ap) {
  // Indexed by insert number minus one. A va_list can only be read front to back, while the text
  // may name its inserts in another order, so the types are gathered before the first va_arg. "%2
  // %1!f!" gives {true, false}: a double is read first, then a DWORD_PTR.
  std::vector<bool> isDouble;
  for (const wchar_t* p = src; *p; ++p) {
    if (*p != L'%' || p[1] < L'1' || p[1] > L'9') {
      // Skips the character after the percent sign as well, so that in "%%1" the second percent
      // sign does not begin an insert.
      if (*p == L'%' && p[1]) ++p;
      continue;
    }
    int n = p[1] - L'0';
    const wchar_t* q = p + 2;
    if (*q >= L'0' && *q <= L'9') n = n * 10 + (*q++ - L'0');
    bool dbl = false;
    if (*q == L'!') {
      const wchar_t* e = std::wcschr(q + 1, L'!');
      if (e && e > q + 1) {
        // The conversion letter is the last character before the closing mark: ".2f" gives f.
        wchar_t conv = e[-1];
        dbl = conv == L'f' || conv == L'g' || conv == L'e';
      }
    }
    // A number the text never mentions stays false but is still read from the list, to keep later
    // arguments in step. A text with only %3 consumes three arguments.
    if (isDouble.size() < size_t(n)) isDouble.resize(size_t(n), false);
    isDouble[size_t(n) - 1] = dbl;
    // The loop's increment moves on to q, the first character after the insert number.
    p = q - 1;
  }
  std::vector<DWORD_PTR> values;
  for (bool dbl : isDouble) {
    DWORD_PTR v = 0;
    if (dbl) {
      double d = va_arg(ap, double);
      // Keeps the bits of the double rather than converting its value; ExpandInserts copies them
      // back the same way. This needs a DWORD_PTR as wide as a double.
      std::memcpy(&v, &d, sizeof d);
    } else {
      v = va_arg(ap, DWORD_PTR);
    }
    values.push_back(v);
  }
  return values;
}

// Appends the expanded text to out. It returns false for a format without its closing mark, for an
// insert when args is null, and for a number beyond the collected list. By then out may hold part
// of the text, which FormatMessageW discards.
bool ExpandInserts(const wchar_t* src, DWORD flags, void* args, std::wstring& out) {
  const bool arrayArgs = (flags & kArgumentArray) != 0;
  std::vector<DWORD_PTR> fromList;
  if (args && !arrayArgs && !(flags & FORMAT_MESSAGE_IGNORE_INSERTS))
    fromList = CollectVaArgs(src, *static_cast<va_list*>(args));
  // A caller's array carries no length, so it must reach the highest insert number in the text.
  // The collected list has a size, which is checked before use.
  const DWORD_PTR* array = arrayArgs ? static_cast<const DWORD_PTR*>(args) : fromList.data();
  for (const wchar_t* p = src; *p; ++p) {
    if (*p != L'%') {
      out += *p;
      continue;
    }
    wchar_t c = p[1];
    // A single percent sign at the very end is dropped.
    if (c == 0) break;
    if (c == L'n') {
      out += L"\r\n";
      ++p;
    } else if (c == L'%' || c == L'!' || c == L'.' || c == L' ') {
      out += c;
      ++p;
    } else if (c == L'0') {
      return true;  // end of message, no newline
    } else if (c >= L'1' && c <= L'9') {
      int n = c - L'0';
      const wchar_t* q = p + 2;
      // Takes two digits at most: "%123" is insert 12 followed by the character 3.
      if (*q >= L'0' && *q <= L'9') n = n * 10 + (*q++ - L'0');
      // An insert without a format is a wide string.
      std::wstring fmtSpec = L"s";
      if (*q == L'!') {
        const wchar_t* e = std::wcschr(q + 1, L'!');
        if (e == nullptr) return false;
        fmtSpec.assign(q + 1, e);
        q = e + 1;
      }
      p = q - 1;
      // Puts the insert back in place of a value, so that the text can be expanded later: "%1!d!"
      // stays as it is, and "%1!s!" shortens to "%1". Escapes such as %n are still expanded in
      // this mode.
      if (flags & FORMAT_MESSAGE_IGNORE_INSERTS) {
        out += L'%';
        out += std::to_wstring(n);
        if (fmtSpec != L"s") out += L'!' + fmtSpec + L'!';
        continue;
      }
      if (args == nullptr) return false;
      if (!arrayArgs && size_t(n) > fromList.size()) return false;
      // Insert numbers start at 1 and the array at 0.
      DWORD_PTR value = array[n - 1];
      wchar_t fmt[32];
      // Rebuilds a printf format by putting a percent sign in front: "d" becomes "%d".
      std::swprintf(fmt, 32, L"%%%ls", fmtSpec.c_str());
      wchar_t buf[512];
      wchar_t conv = fmtSpec.empty() ? L's' : fmtSpec.back();
      if (conv == L's' || conv == L'S') {
        // A string is appended directly instead of through buf, so the 512-character buffer
        // doesn't limit its length.
        const wchar_t* s = reinterpret_cast<const wchar_t*>(value);
        out += s ? s : L"(null)";
      } else if (conv == L'f' || conv == L'g' || conv == L'e') {
        double d;
        std::memcpy(&d, &value, sizeof d);
        std::swprintf(buf, 512, fmt, d);
        out += buf;
      } else {
        std::swprintf(buf, 512, fmt, static_cast<long long>(static_cast<int64_t>(value)));
        if (conv == L'd' || conv == L'i' || conv == L'u' || conv == L'x' || conv == L'X') {
          // A 32-bit insert formatted with a plain fmtSpec.
          std::wstring s2 = fmtSpec;
          // The length prefix goes before the conversion letter, so "04x" becomes "04llx" and fits
          // the 64-bit argument. The value is first cut to 32 bits, so 0xFFFFFFFF prints as -1
          // with d and as 4294967295 with u.
          s2.insert(s2.size() - 1, L"ll");
          std::swprintf(fmt, 32, L"%%%ls", s2.c_str());
          if (conv == L'd' || conv == L'i')
            std::swprintf(buf, 512, fmt, static_cast<long long>(static_cast<int32_t>(value)));
          else
            std::swprintf(buf, 512, fmt, static_cast<unsigned long long>(static_cast<uint32_t>(value)));
        }
        out += buf;
      }
    } else {
      // For other characters the percent sign is dropped and the character kept: "%x" gives "x".
      out += c;
      ++p;
    }
  }
  return true;
}

// The first variable that is set and not empty decides, in the order of the array, which is the
// POSIX order of precedence. An empty value counts as unset. Without a usable value the result is
// 0x0409, the same as for "en".
LANGID LangFromPosixLocale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  const char* value = nullptr;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (value == nullptr) return 0x0409;
  struct Entry {
    const char* prefix;
    LANGID id;
  };
  static constexpr Entry kTable[] = {
      {"ar", 0x0401}, {"he", 0x040d}, {"iw", 0x040d}, {"de", 0x0407}, {"fr", 0x040c}, {"en", 0x0409},
      {"es", 0x0c0a}, {"it", 0x0410}, {"ru", 0x0419}, {"nl", 0x0413}, {"pt", 0x0816}, {"pl", 0x0415},
  };
  std::string lang(value);
  // Country, encoding and modifier are cut off, so "de_DE.UTF-8" is looked up as "de" and gives
  // 0x0407. If there is no separator, find_first_of returns npos and substr keeps the whole value.
  size_t cut = lang.find_first_of("_.@");
  lang = lang.substr(0, cut);
  for (const Entry& e : kTable)
    if (lang == e.prefix) return e.id;
  return 0x0409;  // C, POSIX and anything unknown
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

// Returns the length without the terminator when the value was copied, but the size needed
// including the terminator when the buffer is null or too small. For "abc", nSize 3 returns 4 and
// copies nothing, while nSize 4 returns 3.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
  if (lpName == nullptr || *lpName == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Declared outside the locked block so that the copy outlives the lock and the size check and
  // copying run without it.
  std::wstring value;
  {
    std::lock_guard<std::mutex> lock(g_envMutex);
    const char* v = std::getenv(oxrt::WideToUtf8(lpName).c_str());
    if (v == nullptr) {
      SetLastError(ERROR_ENVVAR_NOT_FOUND);
      return 0;
    }
    value = oxrt::Utf8ToWide(v);
  }
  if (lpBuffer == nullptr || nSize <= value.size()) return DWORD(value.size() + 1);
  std::wmemcpy(lpBuffer, value.c_str(), value.size() + 1);
  // An empty value returns 0, just as an unset variable does. Clearing the last error lets the
  // caller tell them apart.
  if (value.empty()) SetLastError(ERROR_SUCCESS);
  return DWORD(value.size());
}

// A null lpValue removes the variable, while an empty string keeps it with an empty value. A name
// containing an equals sign is refused, since that character separates name and value in the
// environment.
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue) {
  if (lpName == nullptr || *lpName == 0 || std::wcschr(lpName, L'=') != nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(g_envMutex);
  std::string name = oxrt::WideToUtf8(lpName);
  // The final 1 makes setenv replace an existing value.
  int rc = lpValue ? setenv(name.c_str(), oxrt::WideToUtf8(lpValue).c_str(), 1) : unsetenv(name.c_str());
  if (rc != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  return TRUE;
}

// Returns the number of characters without the terminator, or 0 with the last error set. If both
// source flags are given, the caller's string is used and the table isn't searched.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD /*dwLanguageId*/, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments) {
  const wchar_t* pattern = nullptr;
  if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
    pattern = static_cast<const wchar_t*>(lpSource);
  } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
    pattern = FindMessage(dwMessageId);
    if (pattern == nullptr) {
      SetLastError(kMessageNotFound);
      return 0;
    }
  }
  // Also reached when neither source flag is set, since the pattern then stays null.
  if (pattern == nullptr || lpBuffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring text;
  if (!ExpandInserts(pattern, dwFlags, Arguments, text)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Added before the size checks, so the line break counts. "Access is denied." has 17 characters,
  // returns 19 and needs a buffer of 20.
  if ((dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) && (dwFlags & kMaxWidthMask) == 0) text += L"\r\n";
  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // In this mode nSize is a minimum size in characters, and lpBuffer is really the address of a
    // pointer that receives the block. The caller owns the block and frees it with LocalFree.
    size_t cch = std::max<size_t>(text.size() + 1, nSize);
    auto* mem = static_cast<wchar_t*>(std::malloc(cch * sizeof(wchar_t)));
    if (mem == nullptr) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::wmemcpy(mem, text.c_str(), text.size() + 1);
    *reinterpret_cast<LPWSTR*>(lpBuffer) = mem;
    return DWORD(text.size());
  }
  // Nothing is copied when the terminator would not fit; the text is never cut short.
  if (text.size() + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::wmemcpy(lpBuffer, text.c_str(), text.size() + 1);
  return DWORD(text.size());
}

// Matches the malloc in FormatMessageW. Null is allowed, as free ignores it, and the null result
// is the Win32 sign of success.
HANDLE LocalFree(HANDLE hMem) {
  std::free(hMem);
  return nullptr;
}

// Without an override the locale variables are read again on every call, so a later change to them
// shows up here.
LANGID GetUserDefaultLangID() {
  LANGID o = g_langOverride.load();
  return o ? o : LangFromPosixLocale();
}
LCID GetUserDefaultLCID() { return MAKELCID(GetUserDefaultLangID(), 0); }
// Follows the process-wide language; no separate value is kept for each thread.
LCID GetThreadLocale() { return GetUserDefaultLCID(); }
// Affects all threads from their next query on. Passing 0 returns to the locale variables.
void OxSetUserDefaultLangID(LANGID langid) { g_langOverride.store(langid); }
