// ATL's window wrapper over the runtime's in-memory windows.
#pragma once

#include <atlbase.h>

// Keeps a window handle and passes window operations on it to the matching Win32 functions. The
// handle is borrowed: there is no destructor, so dropping the object leaves the window alive, and
// Attach or assignment just replaces the value. A successful DestroyWindow and a Detach set it to
// null.
class CWindow {
 public:
  HWND m_hWnd;

  CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
  CWindow& operator=(HWND hWnd) {
    m_hWnd = hWnd;
    return *this;
  }
  operator HWND() const { return m_hWnd; }

  void Attach(HWND hWnd) { m_hWnd = hWnd; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() {
    BOOL ok = ::DestroyWindow(m_hWnd);
    if (ok) m_hWnd = nullptr;
    return ok;
  }
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount);
  }
  // The whole text as a new BSTR in bstrText; FALSE when it cannot be made.
  BOOL GetWindowText(BSTR& bstrText) const {
    int n = ::GetWindowTextLengthW(m_hWnd);
    // SysAllocStringLen adds a terminator beyond n, so a five-character title gets six places and
    // the read below may pass n + 1.
    BSTR b = ::SysAllocStringLen(nullptr, static_cast<UINT>(n));
    // The caller's string is freed only after this check, so on FALSE bstrText is unchanged.
    if (!b) return FALSE;
    ::GetWindowTextW(m_hWnd, b, n + 1);
    ::SysFreeString(bstrText);
    bstrText = b;
    return TRUE;
  }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  BOOL SetWindowText(LPCWSTR lpszString) { return ::SetWindowTextW(m_hWnd, lpszString); }
  UINT GetDlgItemText(int nID, LPWSTR lpStr, int nMaxCount) const {
    return ::GetDlgItemTextW(m_hWnd, nID, lpStr, nMaxCount);
  }
  BOOL SetDlgItemText(int nID, LPCWSTR lpszString) { return ::SetDlgItemTextW(m_hWnd, nID, lpszString); }
  BOOL FlashWindow(BOOL bInvert) { return ::FlashWindow(m_hWnd, bInvert); }
  HWND SetFocus() { return ::SetFocus(m_hWnd); }
};
