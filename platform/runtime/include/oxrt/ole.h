// Standard OLE interfaces: error info, streams, persistence, dispatch,
// connection points, component categories. Slot orders are the documented ones.
#pragma once

#include "oxrt/com.h"

// ---------------------------------------------------------------------------
// Error information (per thread).
OX_DEFINE_IID(IErrorInfo, "1CF2B120-547D-101B-8E65-08002B2BD119");
// The reading side of an error object. Each BSTR it returns belongs to the caller, who frees it
// with SysFreeString.
struct IErrorInfo : public IUnknown {
  STDMETHOD(GetGUID)(GUID* pGUID) PURE;
  STDMETHOD(GetSource)(BSTR* pBstrSource) PURE;
  STDMETHOD(GetDescription)(BSTR* pBstrDescription) PURE;
  STDMETHOD(GetHelpFile)(BSTR* pBstrHelpFile) PURE;
  STDMETHOD(GetHelpContext)(DWORD* pdwHelpContext) PURE;
};

OX_DEFINE_IID(ICreateErrorInfo, "22F03340-547D-101B-8E65-08002B2BD119");
// The writing side. Fill the object through this interface, query it for IErrorInfo, and pass that
// to SetErrorInfo; the two are unrelated by inheritance, so a cast will not do.
struct ICreateErrorInfo : public IUnknown {
  STDMETHOD(SetGUID)(REFGUID rguid) PURE;
  STDMETHOD(SetSource)(LPOLESTR szSource) PURE;
  STDMETHOD(SetDescription)(LPOLESTR szDescription) PURE;
  STDMETHOD(SetHelpFile)(LPOLESTR szHelpFile) PURE;
  STDMETHOD(SetHelpContext)(DWORD dwHelpContext) PURE;
};

OX_DEFINE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");
struct ISupportErrorInfo : public IUnknown {
  // Answers S_OK for yes and S_FALSE for no, so SUCCEEDED cannot tell them apart. Asking first
  // keeps a caller from blaming this object for error information left by an earlier call.
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) PURE;
};

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Replaces what the thread held before; a null perrinfo clears it.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);  // hands over and clears

// ---------------------------------------------------------------------------
// Streams.
typedef struct tagSTATSTG {
  // Allocated for the caller, who frees it with CoTaskMemFree. Passing STATFLAG_NONAME to Stat
  // avoids the allocation.
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  LONGLONG mtime;
  LONGLONG ctime;
  LONGLONG atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

enum STREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
enum STGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
#define STGC_DEFAULT 0

OX_DEFINE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D");
struct ISequentialStream : public IUnknown {
  // May deliver fewer bytes than asked at the end of the stream without a failure code, so compare
  // *pcbRead with cb before using the buffer.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) PURE;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) PURE;
};

OX_DEFINE_IID(IStream, "0000000C-0000-0000-C000-000000000046");
struct IStream : public ISequentialStream {
  // dlibMove is signed and relative to dwOrigin. Moving by 0 from STREAM_SEEK_CUR leaves the
  // position alone and reports it through plibNewPosition.
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) PURE;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) PURE;
  // Copies from this stream's current position to pstm's current position and advances both, so
  // rewind the source first to copy all of it.
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) PURE;
  STDMETHOD(Commit)(DWORD grfCommitFlags) PURE;
  STDMETHOD(Revert)() PURE;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) PURE;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) PURE;
  // The new stream shares the same bytes but has its own seek position: a write through one is
  // visible through the other, while a seek is not.
  STDMETHOD(Clone)(IStream** ppstm) PURE;
};
typedef IStream* LPSTREAM;

// A growable memory stream. hGlobal must be null here (a fresh, empty stream).
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

OX_DEFINE_IID(IPersist, "0000010C-0000-0000-C000-000000000046");
struct IPersist : public IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) PURE;
};

OX_DEFINE_IID(IPersistStream, "00000109-0000-0000-C000-000000000046");
struct IPersistStream : public IPersist {
  // S_OK means changed and S_FALSE means unchanged. Both are success codes, so compare with S_OK
  // exactly.
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(IStream* pStm) PURE;
  // Writes only the object's data; the class identifier that a reader needs to create the object
  // is written separately, as OleSaveToStream does. Pass fClearDirty as FALSE when saving a copy,
  // so the object still counts as changed.
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) PURE;
};
typedef IPersistStream* LPPERSISTSTREAM;

OX_DEFINE_IID(IPersistStreamInit, "7FD52380-4E07-101B-AE2D-08002B2EC713");
// Repeats the IPersistStream methods but derives from IPersist, so neither interface can be cast
// to the other. A new object gets either InitNew or Load, not both.
struct IPersistStreamInit : public IPersist {
  STDMETHOD(IsDirty)() PURE;
  STDMETHOD(Load)(LPSTREAM pStm) PURE;
  STDMETHOD(Save)(LPSTREAM pStm, BOOL fClearDirty) PURE;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pCbSize) PURE;
  STDMETHOD(InitNew)() PURE;
};

// Data1 little-endian u32, Data2/Data3 little-endian u16, then the 8 bytes.
HRESULT WriteClassStm(LPSTREAM pStm, REFCLSID rclsid);
// Consumes the 16 bytes that WriteClassStm wrote (4 + 2 + 2 + 8) and leaves the stream at the
// object's own data.
HRESULT ReadClassStm(LPSTREAM pStm, CLSID* pclsid);
// A null object writes CLSID_NULL; loading CLSID_NULL yields a null object.
HRESULT OleSaveToStream(LPPERSISTSTREAM pPStm, LPSTREAM pStm);
// Reads the class identifier, creates that object, has it load itself from the same stream and
// returns the interface asked for. The stream must therefore stand exactly where the matching save
// began.
HRESULT OleLoadFromStream(LPSTREAM pStm, REFIID iidInterface, LPVOID* ppvObj);
// Objects loaded from a stream load the objects they hold, so a hostile stream
// can nest them without end. Every nested load (OleLoadFromStream and the
// platform's object streams) enters a level on its thread; beyond
// OX_MAX_LOAD_DEPTH entering fails with E_FAIL and there is nothing to leave.
#define OX_MAX_LOAD_DEPTH 256
// Each success needs one OxLeaveObjectLoad on the same thread, on error paths too, or the level
// stays taken. With 256 levels held the next call fails, and leaving after that failure would give
// up a level that an outer load still holds.
HRESULT OxEnterObjectLoad();
void OxLeaveObjectLoad();

// ---------------------------------------------------------------------------
// Dispatch.
typedef struct tagDISPPARAMS {
  // Arguments are stored last first: for f(a, b, c), rgvarg[0] is c and rgvarg[2] is a. Named
  // arguments occupy the first cNamedArgs entries, matching rgdispidNamedArgs index by index.
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
} DISPPARAMS;

// Filled when Invoke returns DISP_E_EXCEPTION, after which the caller owns and frees the three
// BSTRs. The error is given in either wCode or scode, with the other left zero.
typedef struct tagEXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When non-null, call it before reading the other fields, because the callee has put off filling
  // them in.
  HRESULT (*pfnDeferredFillIn)(struct tagEXCEPINFO*);
  SCODE scode;
} EXCEPINFO;

// These are bits and may be combined: a caller that cannot tell a method from a property read
// passes DISPATCH_METHOD | DISPATCH_PROPERTYGET = 3.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// Names the new value in a property put: cNamedArgs is 1 and rgdispidNamedArgs points to this
// identifier.
#define DISPID_PROPERTYPUT (-3)
#define DISPID_NEWENUM (-4)
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_NEUTRAL 0x0000
#define LOCALE_INVARIANT 0x007f

struct ITypeInfo;  // no type libraries here: dispatch tables are per interface

OX_DEFINE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");
struct IDispatch : public IUnknown {
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) PURE;
  STDMETHOD(GetTypeInfo)(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) PURE;
  // rgszNames[0] is the member and the rest are names of its parameters. A name that is not found
  // gets DISPID_UNKNOWN in its slot and the call fails, though other slots may be filled.
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) PURE;
  // riid is reserved and must be IID_NULL. On a type mismatch puArgErr receives an index into
  // rgvarg, which counts from the last argument.
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) PURE;
};
typedef IDispatch* LPDISPATCH;

OX_DEFINE_IID(IEnumVARIANT, "00020404-0000-0000-C000-000000000046");
struct IEnumVARIANT : public IUnknown {
  // S_FALSE means fewer than celt items were left, so use *pCeltFetched to know how many entries
  // are filled. The caller clears each with VariantClear.
  STDMETHOD(Next)(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumVARIANT** ppEnum) PURE;
};

OX_DEFINE_IID(IEnumUnknown, "00000100-0000-0000-C000-000000000046");
struct IEnumUnknown : public IUnknown {
  // Each pointer handed out carries a reference that the caller releases.
  STDMETHOD(Next)(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumUnknown** ppenum) PURE;
};

OX_DEFINE_IID(IEnumString, "00000101-0000-0000-C000-000000000046");
struct IEnumString : public IUnknown {
  // Each string handed out is task memory that the caller frees with CoTaskMemFree.
  STDMETHOD(Next)(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumString** ppenum) PURE;
};

// ---------------------------------------------------------------------------
// Connection points.
struct IConnectionPoint;
struct IConnectionPointContainer;

typedef struct tagCONNECTDATA {
  // An enumerator returns this with a reference added, so the caller releases it for every entry
  // fetched.
  IUnknown* pUnk;
  DWORD dwCookie;
} CONNECTDATA;

OX_DEFINE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07");
struct IEnumConnections : public IUnknown {
  STDMETHOD(Next)(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cConnections) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnections** ppEnum) PURE;
};

OX_DEFINE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");
struct IConnectionPoint : public IUnknown {
  STDMETHOD(GetConnectionInterface)(IID* pIID) PURE;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) PURE;
  // Queries the sink for the interface this point serves and keeps a reference to it. If the sink
  // also holds the source, the two keep each other alive until Unadvise, so keep the cookie.
  STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) PURE;
  // Drops the reference taken by Advise. The cookie has meaning only to the connection point that
  // issued it.
  STDMETHOD(Unadvise)(DWORD dwCookie) PURE;
  STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) PURE;
};

OX_DEFINE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07");
struct IEnumConnectionPoints : public IUnknown {
  STDMETHOD(Next)(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) PURE;
  STDMETHOD(Skip)(ULONG cConnections) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumConnectionPoints** ppEnum) PURE;
};

OX_DEFINE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");
struct IConnectionPointContainer : public IUnknown {
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) PURE;
  // Looks up by the outgoing interface, the one the sink implements and the source calls, not by
  // one the source implements.
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) PURE;
};

// ---------------------------------------------------------------------------
// Component categories.
typedef GUID CATID;
typedef const GUID& REFCATID;
typedef struct tagCATEGORYINFO {
  CATID catid;
  LCID lcid;
  // Fixed room for 127 characters and the terminating null.
  OLECHAR szDescription[128];
} CATEGORYINFO;

OX_DEFINE_IID(IEnumGUID, "0002E000-0000-0000-C000-000000000046");
struct IEnumGUID : public IUnknown {
  STDMETHOD(Next)(ULONG celt, GUID* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumGUID** ppenum) PURE;
};
// Both names are plain aliases, so class and category enumerators share one IID and the compiler
// will not catch one being passed for the other.
typedef IEnumGUID IEnumCLSID;
typedef IEnumGUID IEnumCATID;

OX_DEFINE_IID(IEnumCATEGORYINFO, "0002E011-0000-0000-C000-000000000046");
struct IEnumCATEGORYINFO : public IUnknown {
  STDMETHOD(Next)(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) PURE;
  STDMETHOD(Skip)(ULONG celt) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(Clone)(IEnumCATEGORYINFO** ppenum) PURE;
};

OX_DEFINE_IID(ICatRegister, "0002E012-0000-0000-C000-000000000046");
struct ICatRegister : public IUnknown {
  STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) PURE;
  STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) PURE;
  // Implemented categories state what a class offers; required ones, registered below, state what
  // it needs from its container.
  STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
  STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
  STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
  STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
};

OX_DEFINE_IID(ICatInformation, "0002E013-0000-0000-C000-000000000046");
struct ICatInformation : public IUnknown {
  STDMETHOD(EnumCategories)(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) PURE;
  // The text is allocated for the caller, who frees it with CoTaskMemFree.
  STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) PURE;
  // A class matches when it implements at least one of the implemented categories listed and
  // requires none beyond the required ones listed. By the interface's convention a count of -1
  // switches that filter off.
  STDMETHOD(EnumClassesOfCategories)
  (ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[],
   IEnumGUID** ppenumClsid) PURE;
  // Applies the same test to one class and answers S_OK or S_FALSE, both of them success codes.
  STDMETHOD(IsClassOfCategories)
  (REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[]) PURE;
  STDMETHOD(EnumImplCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) PURE;
  STDMETHOD(EnumReqCategoriesOfClass)(REFCLSID rclsid, IEnumGUID** ppenumCatid) PURE;
};

// The runtime's own category manager (ICatRegister + ICatInformation).
OX_DEFINE_CLSID(StdComponentCategoriesMgr, "0002E005-0000-0000-C000-000000000046");
