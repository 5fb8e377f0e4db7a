// Dialog windows and the C runtime's wide file and locale functions.
//
// There is no window system here: windows live in an in-memory table that
// tests fill (OxCreateWindow) and inspect (OxTakeWindowCalls). Functions
// with a visible or audible effect (FlashWindow, MessageBeep, SetFocus) and
// Sleep only record their call; Sleep returns at once.
#pragma once

#include <cstdio>
#include <vector>

#include "oxrt/com.h"

// ---------------------------------------------------------------------------
// Windows.
// Sounds of MessageBeep (the others are with MessageBoxW).
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L

BOOL IsWindow(HWND hWnd);
BOOL DestroyWindow(HWND hWnd);
HWND GetParent(HWND hWnd);
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
// Copies at most nMaxCount - 1 characters and a terminating zero; returns the count copied.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
BOOL FlashWindow(HWND hWnd, BOOL bInvert);
BOOL MessageBeep(UINT uType);
// The window that had the focus before, or null.
HWND SetFocus(HWND hWnd);
HWND GetFocus();
void Sleep(DWORD dwMilliseconds);
#define GetWindowText GetWindowTextW
#define GetWindowTextLength GetWindowTextLengthW
#define SetWindowText SetWindowTextW
#define GetDlgItemText GetDlgItemTextW
#define SetDlgItemText SetDlgItemTextW

// Test hooks. A new window (a dialog when parent is null, else one of its
// items with the given control id) holding text; null for an unknown parent.
HWND OxCreateWindow(HWND parent, int controlId, LPCWSTR text);
// One recorded call of FlashWindow, MessageBeep, SetFocus or Sleep.
struct OxWindowCall {
  const char* function;  // "FlashWindow", "MessageBeep", "SetFocus", "Sleep"
  HWND window;           // the window passed, null for MessageBeep and Sleep
  LONG_PTR argument;     // bInvert, uType or the milliseconds; 0 for SetFocus
};
// The calls recorded since the last take, oldest first; the record starts empty again.
std::vector<OxWindowCall> OxTakeWindowCalls();

// ---------------------------------------------------------------------------
// C runtime. Paths are UTF-8 on disk; '\\' is accepted as a separator. The
// mode accepts the text-mode letter 't' and a ",ccs=..." suffix (ignored).
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
// Sets the locale of the calling thread only (the process locale and other
// threads are left alone); null locale asks. Returns the thread's locale name
// for the category (valid until the next call on this thread), or null when
// the locale is unknown.
wchar_t* _wsetlocale(int category, const wchar_t* locale);
// OLE-miscellaneous status bits of a class: none are registered here.
DWORD _MwGetOleMiscStatus();
DWORD _MwGetOleMiscStatus(REFCLSID clsid);
