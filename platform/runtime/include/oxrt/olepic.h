// Pictures and fonts (declarations; slot orders are the documented ones).
#pragma once

#include "oxrt/ole.h"

// Describes pictures and fonts as COM objects wrapped around graphics handles. A caller fills a
// descriptor, has a picture object built around it, then measures, draws or saves it through
// IPicture, while fonts follow the same property style through IFont. Handles pass through the
// interfaces as a UINT, which cannot hold a 64-bit pointer, so a bitmap is found from its handle
// by a lookup that works only while the picture lives.
typedef UINT OLE_HANDLE;
// HIMETRIC units are hundredths of a millimetre, 2540 to the inch: 96 pixels at 96 dots per inch
// measure 2540.
typedef LONG OLE_XPOS_HIMETRIC;
typedef LONG OLE_YPOS_HIMETRIC;
typedef LONG OLE_XSIZE_HIMETRIC;
typedef LONG OLE_YSIZE_HIMETRIC;
typedef DWORD OLE_COLOR;
struct tagRECT;
typedef const tagRECT* LPCRECT;
struct tagTEXTMETRICW;
typedef tagTEXTMETRICW TEXTMETRICOLE;
typedef TEXTMETRICOLE* LPTEXTMETRICOLE;

#define PICTYPE_UNINITIALIZED (-1)
#define PICTYPE_NONE 0
#define PICTYPE_BITMAP 1
#define PICTYPE_METAFILE 2
#define PICTYPE_ICON 3
#define PICTYPE_ENHMETAFILE 4

// picType selects the union member to read, and cbSizeofstruct holds the structure's size in
// bytes, set by the caller.
typedef struct tagPICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  union {
    struct {
      HBITMAP hbitmap;
      HPALETTE hpal;
    } bmp;
    struct {
      HMETAFILE hmeta;
      int xExt;
      int yExt;
    } wmf;
    struct {
      HICON hicon;
    } icon;
    struct {
      HENHMETAFILE hemf;
    } emf;
  };
} PICTDESC;
typedef PICTDESC* LPPICTDESC;

OX_DEFINE_IID(IPicture, "7BF80980-BF32-101A-8BBB-00AA00300CAB");
struct IPicture : public IUnknown {
  // The handle still belongs to the picture: do not destroy it or use it after the last Release.
  STDMETHOD(get_Handle)(OLE_HANDLE* pHandle) PURE;
  STDMETHOD(get_hPal)(OLE_HANDLE* phPal) PURE;
  STDMETHOD(get_Type)(SHORT* pType) PURE;
  STDMETHOD(get_Width)(OLE_XSIZE_HIMETRIC* pWidth) PURE;
  STDMETHOD(get_Height)(OLE_YSIZE_HIMETRIC* pHeight) PURE;
  // The destination is in the device context's units and the source in HIMETRIC, whose y axis runs
  // upwards. Drawing a whole picture upright therefore passes ySrc = height and cySrc = -height.
  STDMETHOD(Render)
  (HDC hDC, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc, OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc,
   OLE_YSIZE_HIMETRIC cySrc, LPCRECT pRcWBounds) PURE;
  STDMETHOD(set_hPal)(OLE_HANDLE hPal) PURE;
  STDMETHOD(get_CurDC)(HDC* phDC) PURE;
  STDMETHOD(SelectPicture)(HDC hDCIn, HDC* phDCOut, OLE_HANDLE* phBmpOut) PURE;
  STDMETHOD(get_KeepOriginalFormat)(BOOL* pKeep) PURE;
  STDMETHOD(put_KeepOriginalFormat)(BOOL keep) PURE;
  STDMETHOD(PictureChanged)() PURE;
  STDMETHOD(SaveAsFile)(LPSTREAM pStream, BOOL fSaveMemCopy, LONG* pCbSize) PURE;
  STDMETHOD(get_Attributes)(DWORD* pDwAttr) PURE;
};
typedef IPicture* LPPICTURE;

OX_DEFINE_IID(IPictureDisp, "7BF80981-BF32-101A-8BBB-00AA00300CAB");
// Adds no methods: properties are reached through Invoke. It does not derive from IPicture, so get
// that interface with QueryInterface, not a cast.
struct IPictureDisp : public IDispatch {};

OX_DEFINE_IID(IFont, "BEF6E002-A874-101A-8BBA-00AA00300CAB");
struct IFont : public IUnknown {
  STDMETHOD(get_Name)(BSTR* pName) PURE;
  STDMETHOD(put_Name)(BSTR name) PURE;
  // Points as a CY, scaled by 10,000: a 12-point font gives int64 = 120000.
  STDMETHOD(get_Size)(CY* pSize) PURE;
  STDMETHOD(put_Size)(CY size) PURE;
  STDMETHOD(get_Bold)(BOOL* pBold) PURE;
  STDMETHOD(put_Bold)(BOOL bold) PURE;
  STDMETHOD(get_Italic)(BOOL* pItalic) PURE;
  STDMETHOD(put_Italic)(BOOL italic) PURE;
  STDMETHOD(get_Underline)(BOOL* pUnderline) PURE;
  STDMETHOD(put_Underline)(BOOL underline) PURE;
  STDMETHOD(get_Strikethrough)(BOOL* pStrikethrough) PURE;
  STDMETHOD(put_Strikethrough)(BOOL strikethrough) PURE;
  STDMETHOD(get_Weight)(SHORT* pWeight) PURE;
  STDMETHOD(put_Weight)(SHORT weight) PURE;
  STDMETHOD(get_Charset)(SHORT* pCharset) PURE;
  STDMETHOD(put_Charset)(SHORT charset) PURE;
  STDMETHOD(get_hFont)(HFONT* phFont) PURE;
  STDMETHOD(Clone)(IFont** ppFont) PURE;
  // Answers S_OK when equal and S_FALSE when not, so SUCCEEDED does not test equality.
  STDMETHOD(IsEqual)(IFont* pFontOther) PURE;
  STDMETHOD(SetRatio)(LONG cyLogical, LONG cyHimetric) PURE;
  STDMETHOD(QueryTextMetrics)(TEXTMETRICOLE* pTM) PURE;
  // Keeps a handle from get_hFont valid beyond the font's own use of it; balance each call with
  // ReleaseHfont.
  STDMETHOD(AddRefHfont)(HFONT hFont) PURE;
  STDMETHOD(ReleaseHfont)(HFONT hFont) PURE;
  STDMETHOD(SetHdc)(HDC hDC) PURE;
};
typedef IFont* LPFONT;

OX_DEFINE_IID(IFontDisp, "BEF6E003-A874-101A-8BBA-00AA00300CAB");
struct IFontDisp : public IDispatch {};

// Creates a picture object around a bitmap, metafile or icon (fOwn: the
// picture destroys the handle when it goes).
HRESULT OleCreatePictureIndirect(LPPICTDESC lpPictDesc, REFIID riid, BOOL fOwn, LPVOID* lplpvObj);

// The bitmap behind a picture's handle (IPicture::get_Handle), while the picture lives; null otherwise.
extern "C" void* OxBitmapFromPictureHandle(OLE_HANDLE h);
