// Picture objects around bitmaps, and message boxes as lines on stderr.
#include <windows.h>
#include <olectl.h>
#include <oxrt/resources.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

// Pictures hand out 32-bit handles; these name the bitmaps behind them.
std::mutex g_lock;
// Holds an entry for each live Picture: the constructor adds it and the destructor removes it,
// both under g_lock.
std::map<OLE_HANDLE, HBITMAP>& Handles() {
  static std::map<OLE_HANDLE, HBITMAP> handles;
  return handles;
}
// Guarded by g_lock and only counted up, so the handle of a picture that is gone is not soon given
// to another.
OLE_HANDLE g_next = 0x1000;

// A reference-counted object that deletes itself, so it has to be created with new. Both bases
// bring their own IUnknown, which is why code here casts to the base it means.
class Picture final : public IPicture, public IPictureDisp {
 public:
  Picture(HBITMAP bmp, bool own) : m_bmp(bmp), m_own(own) {
    std::lock_guard lock(g_lock);
    m_handle = g_next++;
    Handles()[m_handle] = bmp;
  }
  ~Picture() {
    {
      // The entry goes before the bitmap is deleted, so a later lookup finds nothing instead of a
      // dead bitmap. The inner braces release the lock before DeleteObject.
      std::lock_guard lock(g_lock);
      Handles().erase(m_handle);
    }
    if (m_own && m_bmp) DeleteObject(m_bmp);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    // IUnknown is answered with the IPicture base every time, because COM compares IUnknown
    // pointers to tell whether two interfaces belong to one object.
    if (riid == IID_IUnknown || riid == IID_IPicture) {
      *ppv = static_cast<IPicture*>(this);
    } else if (riid == IID_IPictureDisp || riid == IID_IDispatch) {
      *ppv = static_cast<IPictureDisp*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_ref no longer exists after the delete.
    ULONG r = --m_ref;
    if (r == 0) delete this;
    return r;
  }

  // IPicture
  STDMETHODIMP get_Handle(OLE_HANDLE* pHandle) override {
    if (pHandle == nullptr) return E_POINTER;
    *pHandle = m_handle;
    return S_OK;
  }
  STDMETHODIMP get_hPal(OLE_HANDLE* phPal) override {
    if (phPal == nullptr) return E_POINTER;
    *phPal = 0;
    return S_OK;
  }
  STDMETHODIMP get_Type(SHORT* pType) override {
    if (pType == nullptr) return E_POINTER;
    *pType = PICTYPE_BITMAP;
    return S_OK;
  }
  // Sizes in hundredths of a millimetre at 96 dots per inch.
  STDMETHODIMP get_Width(OLE_XSIZE_HIMETRIC* pWidth) override { return Size(pWidth, true); }
  STDMETHODIMP get_Height(OLE_YSIZE_HIMETRIC* pHeight) override { return Size(pHeight, false); }
  STDMETHODIMP Render(HDC, LONG, LONG, LONG, LONG, OLE_XPOS_HIMETRIC, OLE_YPOS_HIMETRIC, OLE_XSIZE_HIMETRIC,
                      OLE_YSIZE_HIMETRIC, LPCRECT) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP set_hPal(OLE_HANDLE) override { return E_NOTIMPL; }
  STDMETHODIMP get_CurDC(HDC* phDC) override {
    if (phDC == nullptr) return E_POINTER;
    *phDC = nullptr;
    return S_OK;
  }
  STDMETHODIMP SelectPicture(HDC, HDC*, OLE_HANDLE*) override { return E_NOTIMPL; }
  STDMETHODIMP get_KeepOriginalFormat(BOOL* pKeep) override {
    if (pKeep == nullptr) return E_POINTER;
    *pKeep = m_keep;
    return S_OK;
  }
  STDMETHODIMP put_KeepOriginalFormat(BOOL keep) override {
    m_keep = keep;
    return S_OK;
  }
  STDMETHODIMP PictureChanged() override { return S_OK; }
  // The bitmap as a .bmp file.
  STDMETHODIMP SaveAsFile(LPSTREAM pStream, BOOL, LONG* pCbSize) override {
    if (pStream == nullptr) return E_POINTER;
    OxBitmapInfo info{};
    if (!OxGetBitmapInfo(m_bmp, &info)) return E_FAIL;
    ULONG done = 0;
    HRESULT hr = pStream->Write(info.bmp, info.size, &done);
    // Set even when Write fails, to the count the stream reported.
    if (pCbSize) *pCbSize = LONG(done);
    return hr;
  }
  STDMETHODIMP get_Attributes(DWORD* pDwAttr) override {
    if (pDwAttr == nullptr) return E_POINTER;
    *pDwAttr = 0;
    return S_OK;
  }

  // IDispatch: pictures have no type information here.
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  HRESULT Size(LONG* out, bool width) {
    if (out == nullptr) return E_POINTER;
    OxBitmapInfo info{};
    if (!OxGetBitmapInfo(m_bmp, &info)) return E_FAIL;
    // A negative height loses its sign. An inch is 2540 hundredths of a millimetre, so 96 pixels
    // give 2540 and 100 give 254000 / 96 = 2645, rounded down.
    LONG px = width ? info.width : (info.height < 0 ? -info.height : info.height);
    *out = LONG(px * 2540L / 96L);
    return S_OK;
  }

  // Starts at 0, so the creator must call AddRef before anything calls Release.
  std::atomic<ULONG> m_ref{0};
  HBITMAP m_bmp;
  bool m_own;
  BOOL m_keep = TRUE;
  OLE_HANDLE m_handle = 0;
};

}  // namespace

HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj) {
  if (lplpvObj == nullptr) return E_POINTER;
  *lplpvObj = nullptr;
  if (lpPictDesc == nullptr) return E_NOTIMPL;  // an empty picture is not offered
  if (lpPictDesc->picType != PICTYPE_BITMAP) return E_NOTIMPL;
  OxBitmapInfo info{};
  // Refuses a bad bitmap handle before a Picture exists, so the caller still owns the bitmap on
  // this failure even with fOwn set.
  if (!OxGetBitmapInfo(lpPictDesc->bmp.hbitmap, &info)) return E_INVALIDARG;
  auto* p = new Picture(lpPictDesc->bmp.hbitmap, fOwn != FALSE);
  // This temporary reference keeps the object alive through QueryInterface. On success the caller
  // is left with one reference; for an unsupported riid the Release below deletes the picture, and
  // with fOwn set its bitmap too.
  p->AddRef();
  HRESULT hr = static_cast<IPicture*>(p)->QueryInterface(riid, lplpvObj);
  static_cast<IPicture*>(p)->Release();
  return hr;
}

// An unknown handle gives null. The bitmap is only lent: a picture that owns it deletes it when
// the picture goes.
extern "C" void* OxBitmapFromPictureHandle(OLE_HANDLE h) {
  std::lock_guard lock(g_lock);
  auto it = Handles().find(h);
  return it == Handles().end() ? nullptr : it->second;
}

int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT) {
  std::wstring line;
  if (lpCaption && *lpCaption) line = std::wstring(lpCaption) + L": ";
  if (lpText) line += lpText;
  std::string utf8;
  // The first call measures and the second fills. The length is passed, so no terminating zero is
  // counted; if n is 0, just a newline is printed.
  int n = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    utf8.resize(size_t(n));
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), int(line.size()), utf8.data(), n, nullptr, nullptr);
  }
  std::fprintf(stderr, "%s\n", utf8.c_str());
  std::fflush(stderr);
  // The answer is IDOK whatever buttons the last argument asks for.
  return IDOK;
}
