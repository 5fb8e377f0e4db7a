// Dialog windows in memory, and the C runtime's wide file and locale functions.
#include <windows.h>

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "text.h"

namespace {

struct Window {
  HWND parent = nullptr;
  int id = 0;
  std::wstring text;
};

// All the dialog state behind one lock. The public functions take the lock, and the helpers that
// receive a WindowTable expect it to be held already; locking again inside them would deadlock.
struct WindowTable {
  std::mutex lock;
  std::map<HWND, Window> windows;
  // Handles are plain numbers, not addresses. They only count upwards, so the handle of a
  // destroyed window does not come to name a new one.
  uintptr_t next = 0x10000;
  HWND focus = nullptr;
  std::vector<OxWindowCall> calls;
};

WindowTable& Table() {
  static WindowTable* table = new WindowTable;  // outlives every static destructor
  return *table;
}

// The pointer stays good while other windows come and go, as map nodes do not move, but only until
// this window is erased and only under the lock.
Window* Find(WindowTable& t, HWND h) {
  auto it = t.windows.find(h);
  return it == t.windows.end() ? nullptr : &it->second;
}

// Looks at direct children only. The map is ordered by handle, so of two children with the same id
// the one created first is found.
HWND FindItem(WindowTable& t, HWND dlg, int id) {
  if (!Find(t, dlg)) return nullptr;
  for (auto& [h, w] : t.windows)
    if (w.parent == dlg && w.id == id) return h;
  return nullptr;
}

void Record(WindowTable& t, const char* function, HWND h, LONG_PTR argument) {
  t.calls.push_back(OxWindowCall{function, h, argument});
}

// Copies at most max - 1 characters and then the terminator, which the result does not count:
// "hello" with max 4 gives "hel" and 3. Without room for a terminator nothing is written.
int CopyText(const std::wstring& text, LPWSTR out, int max) {
  if (!out || max <= 0) return 0;
  size_t n = std::min(text.size(), static_cast<size_t>(max - 1));
  std::wmemcpy(out, text.data(), n);
  out[n] = L'\0';
  return static_cast<int>(n);
}

}  // namespace

HWND OxCreateWindow(HWND parent, int controlId, LPCWSTR text) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // An unknown parent is refused, so a new window is either top-level or hangs below an existing
  // one.
  if (parent && !Find(t, parent)) return nullptr;
  HWND h = reinterpret_cast<HWND>(t.next);
  t.next += 0x10;
  t.windows[h] = Window{parent, controlId, text ? std::wstring(text) : std::wstring()};
  return h;
}

std::vector<OxWindowCall> OxTakeWindowCalls() {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  std::vector<OxWindowCall> out;
  // Swapping empties the log, so each recorded call is handed out once, in the order it was made.
  out.swap(t.calls);
  return out;
}

BOOL IsWindow(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return Find(t, hWnd) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!Find(t, hWnd)) return FALSE;
  std::vector<HWND> doomed{hWnd};
  // The list grows while it is walked, which reaches descendants at any depth: a dialog adds its
  // group, and the group adds its button. Indexes are used because push_back may move the
  // elements, and erasing waits until the map is no longer being iterated.
  for (size_t i = 0; i < doomed.size(); ++i)
    for (auto& [h, w] : t.windows)
      if (w.parent == doomed[i]) doomed.push_back(h);
  for (HWND h : doomed) {
    t.windows.erase(h);
    // Keeps GetFocus from returning a destroyed window.
    if (t.focus == h) t.focus = nullptr;
  }
  return TRUE;
}

HWND GetParent(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, hWnd);
  return w ? w->parent : nullptr;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return FindItem(t, hDlg, nIDDlgItem);
}

int GetDlgCtrlID(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, hWnd);
  // 0 may also be the id of an existing window; IsWindow tells the two cases apart.
  return w ? w->id : 0;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, hWnd);
  if (!w) {
    // Leaves an empty string for an unknown window, so the caller's buffer is readable even after
    // a failure.
    if (lpString && nMaxCount > 0) lpString[0] = L'\0';
    return 0;
  }
  return CopyText(w->text, lpString, nMaxCount);
}

int GetWindowTextLengthW(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, hWnd);
  // The terminator is not counted, so a buffer for GetWindowTextW needs one character more.
  return w ? static_cast<int>(w->text.size()) : 0;
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, hWnd);
  if (!w) return FALSE;
  w->text = lpString ? lpString : L"";
  return TRUE;
}

UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // A missing item gives a null handle, for which Find has no entry, so one test covers both an
  // unknown dialog and an unknown item.
  Window* w = Find(t, FindItem(t, hDlg, nIDDlgItem));
  if (!w) {
    if (lpString && cchMax > 0) lpString[0] = L'\0';
    return 0;
  }
  return static_cast<UINT>(CopyText(w->text, lpString, cchMax));
}

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Window* w = Find(t, FindItem(t, hDlg, nIDDlgItem));
  if (!w) return FALSE;
  w->text = lpString ? lpString : L"";
  return TRUE;
}

BOOL FlashWindow(HWND hWnd, BOOL bInvert) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // Recorded whether or not the handle names a window.
  Record(t, "FlashWindow", hWnd, bInvert);
  return FALSE;  // no window is ever the active one here
}

BOOL MessageBeep(UINT uType) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Record(t, "MessageBeep", nullptr, static_cast<LONG_PTR>(uType));
  return TRUE;
}

HWND SetFocus(HWND hWnd) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  // Recorded before the check, so refused calls appear in the log as well.
  Record(t, "SetFocus", hWnd, 0);
  if (hWnd && !Find(t, hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A null hWnd is accepted and clears the focus. A null result can mean that nothing had the
  // focus or that the call failed; only the failure sets the last error.
  HWND before = t.focus;
  t.focus = hWnd;
  return before;
}

HWND GetFocus() {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.focus;
}

// Does not wait: the requested time is logged and the call returns at once.
void Sleep(DWORD dwMilliseconds) {
  WindowTable& t = Table();
  std::lock_guard<std::mutex> g(t.lock);
  Record(t, "Sleep", nullptr, static_cast<LONG_PTR>(dwMilliseconds));
}

// ---------------------------------------------------------------------------
// C runtime.

FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
  if (!filename || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  std::string path = oxrt::WideToUtf8(filename);
  // Paths may arrive with Windows separators, which would otherwise be ordinary characters of a
  // file name.
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string m;
  // Text mode, blanks and everything from the comma on are dropped: "rt, ccs=UTF-8" opens as "r".
  for (const wchar_t* p = mode; *p && *p != L','; ++p) {
    if (*p == L't' || *p == L' ') continue;
    // Refused because the cast to char below would turn such a character into a different one.
    if (*p > 0x7f) {
      errno = EINVAL;
      return nullptr;
    }
    m.push_back(static_cast<char>(*p));
  }
  return std::fopen(path.c_str(), m.c_str());
}

namespace {

// The locale the calling thread uses, owned by the thread.
struct ThreadLocale {
  locale_t owned = nullptr;
  std::wstring name;
  ~ThreadLocale() {
    if (owned) {
      // The thread has to leave its locale before that locale is freed.
      uselocale(LC_GLOBAL_LOCALE);
      freelocale(owned);
    }
  }
};
thread_local ThreadLocale t_locale;

// 0 stands for an unknown category; _wsetlocale then gives up before it changes anything.
int MaskOf(int category) {
  switch (category) {
    case LC_ALL: return LC_ALL_MASK;
    case LC_CTYPE: return LC_CTYPE_MASK;
    case LC_NUMERIC: return LC_NUMERIC_MASK;
    case LC_TIME: return LC_TIME_MASK;
    case LC_COLLATE: return LC_COLLATE_MASK;
    case LC_MONETARY: return LC_MONETARY_MASK;
    case LC_MESSAGES: return LC_MESSAGES_MASK;
    default: return 0;
  }
}

std::string CategoryName(int category, locale_t loc) {
  // The global locale is a special handle that nl_langinfo_l cannot take, so setlocale is asked
  // instead; with a null name it only queries.
  if (loc == LC_GLOBAL_LOCALE) {
    const char* n = setlocale(category, nullptr);
    return n ? n : "C";
  }
  const char* n = nl_langinfo_l(_NL_LOCALE_NAME(category), loc);
  return n ? n : "C";
}

// For LC_ALL gives a single name if the categories agree, otherwise a list such as
// "LC_CTYPE=de_DE.UTF-8;LC_NUMERIC=C;...".
std::string LocaleName(int category, locale_t loc) {
  if (category != LC_ALL) return CategoryName(category, loc);
  static const int kCategories[] = {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES};
  static const char* const kNames[] = {"LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"};
  std::string first = CategoryName(kCategories[0], loc);
  bool same = true;
  std::string all;
  for (size_t i = 0; i < std::size(kCategories); ++i) {
    std::string n = CategoryName(kCategories[i], loc);
    same = same && n == first;
    if (i) all += ';';
    all += std::string(kNames[i]) + "=" + n;
  }
  return same ? first : all;
}

}  // namespace

wchar_t* _wsetlocale(int category, const wchar_t* locale) {
  int mask = MaskOf(category);
  if (!mask) return nullptr;
  if (locale) {
    locale_t current = uselocale(nullptr);
    // newlocale may change or take over its base, so it gets a copy. The locale in use stays
    // intact, and stays in force if the new name is refused.
    locale_t base = duplocale(current);
    if (!base) return nullptr;
    locale_t next = newlocale(mask, oxrt::WideToUtf8(locale).c_str(), base);
    if (!next) {
      freelocale(base);
      return nullptr;
    }
    // For "C" over every category the C library hands out its own C locale
    // and leaves the copy it was given alone: free that copy here.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (next == cLocale && base != cLocale) freelocale(base);
    // The switch comes before freeing the previous locale, which the thread is using up to this
    // point.
    uselocale(next);
    if (t_locale.owned) freelocale(t_locale.owned);
    t_locale.owned = next;
  }
  // Also reached with a null locale, which only queries. The returned text belongs to the thread
  // and lasts until its next successful call.
  t_locale.name = oxrt::Utf8ToWide(LocaleName(category, uselocale(nullptr)));
  return t_locale.name.data();
}

DWORD _MwGetOleMiscStatus() { return 0; }
DWORD _MwGetOleMiscStatus(REFCLSID) { return 0; }
