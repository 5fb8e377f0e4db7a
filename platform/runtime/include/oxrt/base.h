// Fundamental Win32/COM types for the runtime. long is 64-bit on this
// platform, so every 32-bit Win32 type is a fixed-width typedef.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <type_traits>

// Supplies the Win32 and COM vocabulary that the other headers build on: scalar and handle types,
// calling-convention macros, GUIDs and error codes. GUID text is parsed by constexpr functions,
// and the OX_DEFINE macros attach the result to a type by specialising uuid_of, which __uuidof
// then looks up. HRESULTs are signed 32-bit values whose top bit means failure, and the macros
// here build them, split them and test them. The Win32 error numbers are plain positive values
// that HRESULT_FROM_WIN32 maps into that scheme.
typedef int32_t HRESULT;
typedef int32_t SCODE;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
// A 32-bit integer, not C++ bool, and also a different width from VARIANT_BOOL, so pointers to the
// three are not interchangeable.
typedef int32_t BOOL;
typedef int32_t INT;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef char CHAR;
typedef unsigned char UCHAR;
typedef float FLOAT;
typedef double DOUBLE;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
// The _PTR types follow the pointer width, so a pointer survives a round trip through them; DWORD
// or LONG would cut it on a 64-bit platform.
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BOOL* LPBOOL;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;

typedef wchar_t WCHAR;
typedef wchar_t OLECHAR;
// TCHAR is wide unconditionally. WCHAR, OLECHAR and TCHAR are one type, so overloads that differ
// only in these names would collide.
typedef wchar_t TCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef TCHAR* LPTSTR;
typedef const TCHAR* LPCTSTR;
// To the compiler this is just an OLECHAR pointer, so it will not catch an ordinary wide string
// passed as a BSTR. Real BSTRs come from the SysAllocString family and carry a length prefix.
typedef OLECHAR* BSTR;

typedef int16_t VARIANT_BOOL;
// True has all 16 bits set. Test against VARIANT_FALSE rather than comparing with TRUE, which is 1
// and would not match -1.
#define VARIANT_TRUE ((VARIANT_BOOL)-1)
#define VARIANT_FALSE ((VARIANT_BOOL)0)
typedef double DATE;
typedef DWORD LCID;
typedef WORD LANGID;
typedef LONG DISPID;
typedef LONG MEMBERID;
typedef DWORD PROPID;
typedef WORD VARTYPE;

typedef void* HANDLE;
// The dummy struct exists to give the handle a pointer type of its own, so passing an HKEY where
// an HINSTANCE is expected fails to compile.
struct HINSTANCE__ {
  int unused;
};
typedef HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
struct HKEY__ {
  int unused;
};
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
struct HRSRC__ {
  int unused;
};
typedef HRSRC__* HRSRC;
// These handles are all plain void*, so the compiler does not notice when one kind is passed for
// another.
typedef HANDLE HGLOBAL;
typedef HANDLE HBITMAP;
typedef HANDLE HDC;
typedef HANDLE HWND;
typedef HANDLE HICON;
typedef HANDLE HFONT;
typedef HANDLE HPALETTE;
typedef HANDLE HBRUSH;
typedef HANDLE HPEN;
typedef HANDLE HRGN;
typedef HANDLE HMETAFILE;
typedef HANDLE HENHMETAFILE;
typedef DWORD COLORREF;
// Pointer-sized, because messages commonly carry addresses in their parameters.
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;

#ifndef TRUE
// Guarded because other headers may already define these names.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#define NULL nullptr
#endif
#define MAX_PATH 260
#define CONST const
#define WINAPI
#define APIENTRY
#define CALLBACK
#define STDAPICALLTYPE
#define STDMETHODCALLTYPE
#define __stdcall
#define __cdecl
#define WINOLEAPI HRESULT
#define STDAPI HRESULT
#define STDAPI_(t) t
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(t) t
// STDMETHOD(Close)(THIS) PURE expands to virtual HRESULT Close(void) = 0.
#define STDMETHOD(m) virtual HRESULT m
#define STDMETHOD_(t, m) virtual t m
#define PURE = 0
#define THIS_
// THIS stands alone for an empty parameter list; THIS_ expands to nothing because real parameters
// follow it.
#define THIS void
// Replaces the word wherever it appears later, so it cannot serve as an identifier in code that
// includes this header.
#define interface struct
#define DECLSPEC_NOVTABLE
#define ATL_NO_VTABLE
#define __RPC_FAR
#define UNREFERENCED_PARAMETER(p) ((void)(p))
// Valid for true arrays only. An array parameter has decayed to a pointer, and the division then
// yields a meaningless number.
#define _countof(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) _countof(a)

// The argument is widened to DWORD_PTR first, so pointers and integers both work. For 0x12345678
// this gives 0x5678, and HIWORD gives 0x1234.
#define LOWORD(l) ((WORD)(((DWORD_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((DWORD_PTR)(l)) >> 16) & 0xffff))
#define LOBYTE(w) ((BYTE)(((DWORD_PTR)(w)) & 0xff))
// The first argument is the low half: MAKELONG(0x5678, 0x1234) is 0x12345678. Each half is masked
// to 16 bits, so a negative low word cannot spill into the high one.
#define MAKELONG(a, b) \
  ((LONG)(((WORD)(((DWORD_PTR)(a)) & 0xffff)) | ((DWORD)((WORD)(((DWORD_PTR)(b)) & 0xffff))) << 16))
// Low byte first: MAKEWORD(0x34, 0x12) is 0x1234.
#define MAKEWORD(a, b) ((WORD)(((BYTE)(((DWORD_PTR)(a)) & 0xff)) | ((WORD)((BYTE)(((DWORD_PTR)(b)) & 0xff))) << 8))
// Red sits in the lowest byte, the reverse of the usual hex colour notation: RGB(1, 2, 3) is
// 0x00030201.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(rgb) (LOBYTE(rgb))
// For 0x00030201 the cast keeps 0x0201 and the shift leaves 0x02, the green byte.
#define GetGValue(rgb) (LOBYTE(((WORD)(rgb)) >> 8))
#define GetBValue(rgb) (LOBYTE((rgb) >> 16))

// The halves overlay QuadPart, with LowPart first, which matches a little-endian layout. HighPart
// is signed here and unsigned in ULARGE_INTEGER, in step with each QuadPart.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

// ---------------------------------------------------------------------------
// GUIDs
struct GUID {
  // The fields add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them.
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef GUID FMTID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;
typedef const FMTID& REFFMTID;

// Compares field by field so that it can run in constant expressions, where memcmp is not usable.
constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }
inline bool InlineIsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool InlineIsEqualUnknown(REFGUID a);

namespace oxrt {
// Reaching the throw during constant evaluation is a compile error, so a mistyped GUID stops the
// build.
constexpr unsigned hex_digit(char c) {
  return (c >= '0' && c <= '9')   ? unsigned(c - '0')
         : (c >= 'a' && c <= 'f') ? unsigned(c - 'a' + 10)
         : (c >= 'A' && c <= 'F') ? unsigned(c - 'A' + 10)
                                  : throw "bad hex digit in GUID text";
}
// Each digit shifts the value by four bits: "1A" gives 1, then 16 | 10 = 26. Up to 16 digits fit
// in the result.
constexpr uint64_t hex_field(const char* s, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 4) | hex_digit(s[i]);
  return v;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces,
// at compile time.
constexpr GUID make_guid(const char* s) {
  // After an opening brace is skipped the offsets are fixed: the dashes sit at 8, 13, 18 and 23
  // and are stepped over without being checked. A closing brace is never read.
  if (*s == '{') ++s;
  GUID g{};
  g.Data1 = uint32_t(hex_field(s, 8));
  g.Data2 = uint16_t(hex_field(s + 9, 4));
  g.Data3 = uint16_t(hex_field(s + 14, 4));
  g.Data4[0] = uint8_t(hex_field(s + 19, 2));
  g.Data4[1] = uint8_t(hex_field(s + 21, 2));
  // The last group starts at offset 24 with two characters per byte, so i = 5 reads offsets 34 and
  // 35 into Data4[7].
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(hex_field(s + 24 + 2 * i, 2));
  return g;
}

// __uuidof support: every interface and class with an identifier specialises this.
template <class T>
struct uuid_of {
  // The condition depends on T, so it fires when a type without a specialisation is looked up, not
  // when this header is parsed.
  static_assert(sizeof(T) < 0, "type has no identifier: declare it with OX_DEFINE_IID or OX_DEFINE_CLSID");
};
// Smart pointers name their interface as _PtrClass (CComPtr) or Interface (_com_ptr_t).
template <class T, class = void>
struct uuid_subject_of {
  using type = T;
};
// Chosen when T has a _PtrClass member; otherwise substitution fails quietly and the primary
// template returns T itself.
template <class T>
struct uuid_subject_of<T, std::void_t<typename T::_PtrClass>> {
  using type = typename T::_PtrClass;
};
// Strips the reference, then one pointer level, then const or volatile. An IDispatch*& becomes
// IDispatch, and a CComPtr<IDispatch> gets there through _PtrClass. A double pointer keeps one
// level and finds no identifier.
template <class T>
using uuid_subject =
    typename uuid_subject_of<std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<T>>>>::type;
}  // namespace oxrt

// Works on a type, an interface pointer or an interface expression.
#define __uuidof(x) (::oxrt::uuid_of<::oxrt::uuid_subject<__typeof__(x)>>::value)

// Declares interface I (forward), its __uuidof and IID_I.
#define OX_DEFINE_IID(I, text)                             \
  struct I;                                                \
  template <>                                              \
  struct oxrt::uuid_of<I> {                                \
    static constexpr GUID value = ::oxrt::make_guid(text); \
  };                                                       \
  inline constexpr IID IID_##I = ::oxrt::make_guid(text)

// Declares coclass C (forward), its __uuidof and CLSID_C.
#define OX_DEFINE_CLSID(C, text)                           \
  class C;                                                 \
  template <>                                              \
  struct oxrt::uuid_of<C> {                                \
    static constexpr GUID value = ::oxrt::make_guid(text); \
  };                                                       \
  inline constexpr CLSID CLSID_##C = ::oxrt::make_guid(text)

// A named GUID constant that is neither an interface nor a class (LIBIDs, categories).
#define OX_DEFINE_GUID(name, text) inline constexpr GUID name = ::oxrt::make_guid(text)

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
// Aliases of one object, so the null interface and class identifiers compare equal to GUID_NULL.
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

// ---------------------------------------------------------------------------
// HRESULTs
#define _HRESULT_TYPEDEF_(v) ((HRESULT)(v))
// Tests the sign only, so S_FALSE (1) also counts as success. Compare with S_OK where the
// difference matters.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define IS_ERROR(hr) ((uint32_t)(hr) >> 31 == 1)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
#define SCODE_CODE(sc) ((sc)&0xFFFF)
// For 0x80070005 the shift and mask leave 7, FACILITY_WIN32, while HRESULT_CODE gives 5. The mask
// also removes the sign bits that the shift of a negative value brings in.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define SCODE_FACILITY(sc) (((sc) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) (((hr) >> 31) & 0x1)
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1
#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8
#define FACILITY_CONTROL 10
// The parts are combined without masking, so code must fit in 16 bits and fac must stay clear of
// the severity bit. MAKE_HRESULT(1, 7, 5) is 0x80070005.
#define MAKE_HRESULT(sev, fac, code) ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define MAKE_SCODE(sev, fac, code) MAKE_HRESULT(sev, fac, code)
inline constexpr HRESULT HRESULT_FROM_WIN32(uint32_t x) {
  // Zero stays S_OK, and a value with the top bit set is taken as an HRESULT already and passes
  // through. Otherwise the low 16 bits are kept: 2 becomes 0x80070002.
  return (HRESULT)x <= 0 ? (HRESULT)x : (HRESULT)((x & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// The cast inside the macro matters where long has 64 bits: 0x80004005L alone is a positive
// number, and only as an HRESULT does it turn negative and match what functions return.
#define S_OK _HRESULT_TYPEDEF_(0x00000000L)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001L)
#define NOERROR S_OK
#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001L)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002L)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003L)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004L)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005L)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFFL)
// The 0x8007 codes are wrapped Win32 errors: this one equals
// HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005L)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006L)
// The low part is 14, ERROR_OUTOFMEMORY, so a wrapped ERROR_NOT_ENOUGH_MEMORY (8) does not compare
// equal to it.
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000EL)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057L)
#define E_PENDING _HRESULT_TYPEDEF_(0x8000000AL)
#define E_BOUNDS _HRESULT_TYPEDEF_(0x8000000BL)
#define E_NOT_SUFFICIENT_BUFFER _HRESULT_TYPEDEF_(0x8007007AL)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0L)
#define CO_E_CLASSSTRING _HRESULT_TYPEDEF_(0x800401F3L)
#define CO_E_DLLNOTFOUND _HRESULT_TYPEDEF_(0x800401F8L)
#define CO_E_ERRORINDLL _HRESULT_TYPEDEF_(0x800401F9L)
#define CO_E_APPNOTFOUND _HRESULT_TYPEDEF_(0x800401F5L)
#define CO_E_OBJNOTCONNECTED _HRESULT_TYPEDEF_(0x800401FDL)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106L)
#define CAT_E_CATIDNOEXIST _HRESULT_TYPEDEF_(0x80040160L)
#define CAT_E_NODESCRIPTION _HRESULT_TYPEDEF_(0x80040161L)
#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110L)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111L)
#define REGDB_E_READREGDB _HRESULT_TYPEDEF_(0x80040150L)
#define REGDB_E_WRITEREGDB _HRESULT_TYPEDEF_(0x80040151L)
#define REGDB_E_KEYMISSING _HRESULT_TYPEDEF_(0x80040152L)
#define REGDB_E_INVALIDVALUE _HRESULT_TYPEDEF_(0x80040153L)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154L)
#define REGDB_E_IIDNOTREG _HRESULT_TYPEDEF_(0x80040155L)
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201L)
#define CONNECT_E_NOCONNECTION _HRESULT_TYPEDEF_(0x80040200L)
// Shares its value with SELFREG_E_CLASS. Codes of FACILITY_ITF take their meaning from the
// interface that returned them, and the two names cannot both be cases of one switch.
#define CONNECT_E_ADVISELIMIT _HRESULT_TYPEDEF_(0x80040201L)
#define CONNECT_E_CANNOTCONNECT _HRESULT_TYPEDEF_(0x80040202L)
#define CONNECT_E_OVERRIDDEN _HRESULT_TYPEDEF_(0x80040203L)
#define OLE_E_BLANK _HRESULT_TYPEDEF_(0x80040007L)
#define STG_E_INVALIDFUNCTION _HRESULT_TYPEDEF_(0x80030001L)
#define STG_E_FILENOTFOUND _HRESULT_TYPEDEF_(0x80030002L)
#define STG_E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80030005L)
#define STG_E_INSUFFICIENTMEMORY _HRESULT_TYPEDEF_(0x80030008L)
#define STG_E_INVALIDPOINTER _HRESULT_TYPEDEF_(0x80030009L)
// Several storage codes reuse Win32 numbers under FACILITY_STORAGE: 0x1D is 29, ERROR_WRITE_FAULT.
// The facility differs, so they do not equal the HRESULT_FROM_WIN32 form.
#define STG_E_WRITEFAULT _HRESULT_TYPEDEF_(0x8003001DL)
#define STG_E_READFAULT _HRESULT_TYPEDEF_(0x8003001EL)
#define STG_E_INVALIDPARAMETER _HRESULT_TYPEDEF_(0x80030057L)
#define STG_E_MEDIUMFULL _HRESULT_TYPEDEF_(0x80030070L)
#define STG_E_INVALIDHEADER _HRESULT_TYPEDEF_(0x800300FBL)
#define STG_E_OLDFORMAT _HRESULT_TYPEDEF_(0x80030104L)
#define STG_E_UNIMPLEMENTEDFUNCTION _HRESULT_TYPEDEF_(0x800300FEL)
#define DISP_E_UNKNOWNINTERFACE _HRESULT_TYPEDEF_(0x80020001L)
#define DISP_E_MEMBERNOTFOUND _HRESULT_TYPEDEF_(0x80020003L)
#define DISP_E_PARAMNOTFOUND _HRESULT_TYPEDEF_(0x80020004L)
#define DISP_E_TYPEMISMATCH _HRESULT_TYPEDEF_(0x80020005L)
#define DISP_E_UNKNOWNNAME _HRESULT_TYPEDEF_(0x80020006L)
#define DISP_E_NONAMEDARGS _HRESULT_TYPEDEF_(0x80020007L)
#define DISP_E_BADVARTYPE _HRESULT_TYPEDEF_(0x80020008L)
#define DISP_E_EXCEPTION _HRESULT_TYPEDEF_(0x80020009L)
#define DISP_E_OVERFLOW _HRESULT_TYPEDEF_(0x8002000AL)
#define DISP_E_BADINDEX _HRESULT_TYPEDEF_(0x8002000BL)
#define DISP_E_UNKNOWNLCID _HRESULT_TYPEDEF_(0x8002000CL)
#define DISP_E_ARRAYISLOCKED _HRESULT_TYPEDEF_(0x8002000DL)
#define DISP_E_BADPARAMCOUNT _HRESULT_TYPEDEF_(0x8002000EL)
#define DISP_E_PARAMNOTOPTIONAL _HRESULT_TYPEDEF_(0x8002000FL)
#define DISP_E_NOTACOLLECTION _HRESULT_TYPEDEF_(0x80020011L)
#define DISP_E_DIVBYZERO _HRESULT_TYPEDEF_(0x80020012L)
#define TYPE_E_ELEMENTNOTFOUND _HRESULT_TYPEDEF_(0x8002802BL)
#define TYPE_E_LIBNOTREGISTERED _HRESULT_TYPEDEF_(0x8002801DL)
#define TYPE_E_CANTLOADLIBRARY _HRESULT_TYPEDEF_(0x80029C4AL)

// Win32 error codes used by the runtime (GetLastError, HRESULT_FROM_WIN32).
#define ERROR_SUCCESS 0L
// These are raw error numbers, positive and therefore successes to SUCCEEDED. Convert them with
// HRESULT_FROM_WIN32 before returning them as an HRESULT.
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_ENVVAR_NOT_FOUND 203L
#define ERROR_MORE_DATA 234L
// By Win32 convention this ends an enumeration, so a loop should treat it as normal completion.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
// Wrapped as an HRESULT, 1009 (0x3F1) becomes 0x800703F1.
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_KEY_DELETED 1018L
