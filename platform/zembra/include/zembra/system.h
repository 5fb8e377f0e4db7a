// veskSystem: the platform's general-purpose objects (arrays, property sets,
// class identifiers, string lists, cancel trackers, progressors, object streams).
#pragma once

#include <windows.h>

// Identifier of the system type library.
OX_DEFINE_GUID(LIBID_veskSystem, "5E90FA54-1A78-4833-B6F4-C8F580BF4E91");

// ---------------------------------------------------------------------------
// Arrays of objects.
OX_DEFINE_IID(IArray, "725F5674-9F62-4944-B0F7-09AFD472E745");
struct IArray : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_Element)(LONG index, IUnknown** unk) PURE;
  STDMETHOD(Add)(IUnknown* unk) PURE;
  STDMETHOD(Insert)(LONG index, IUnknown* unk) PURE;
  STDMETHOD(Remove)(LONG index) PURE;
  STDMETHOD(RemoveAll)() PURE;
};

OX_DEFINE_IID(IArray2, "3DC99734-57E3-4AE5-8F53-0AB6959B6437");
struct IArray2 : public IArray {
  STDMETHOD(Replace)(LONG index, IUnknown* unk) PURE;
  STDMETHOD(Move)(LONG fromIndex, LONG toIndex) PURE;
};

// ---------------------------------------------------------------------------
// Named properties. Names compare without regard to case; order of insertion is kept.
OX_DEFINE_IID(IPropertySet, "6C5A0325-ADA8-4C92-A3AC-15C99C910432");
struct IPropertySet : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(GetProperty)(BSTR Name, VARIANT* Value) PURE;
  // Names: a VT_ARRAY|VT_BSTR array (or one VT_BSTR); values come back as VT_ARRAY|VT_VARIANT.
  STDMETHOD(GetProperties)(VARIANT Names, VARIANT* Values) PURE;
  STDMETHOD(GetAllProperties)(VARIANT* Names, VARIANT* Values) PURE;
  STDMETHOD(SetProperty)(BSTR Name, VARIANT Value) PURE;
  STDMETHOD(SetProperties)(VARIANT Names, VARIANT Values) PURE;
  STDMETHOD(RemoveProperty)(BSTR Name) PURE;
  STDMETHOD(IsEqual)(IPropertySet* PropertySet, VARIANT_BOOL* result) PURE;
};

OX_DEFINE_IID(IPropertySet2, "FFCCDD59-CB7A-44B5-9B97-CDECF6ADF634");
struct IPropertySet2 : public IPropertySet {
  STDMETHOD(GetPropertyName)(LONG index, BSTR* Name) PURE;
  STDMETHOD(GetPropertyValue)(LONG index, VARIANT* Value) PURE;
  STDMETHOD(RemoveAllProperties)() PURE;
};

// ---------------------------------------------------------------------------
// A class identifier held as an object. The value is a VT_BSTR: either the
// braced identifier text or a ProgID, which is resolved through the registry.
OX_DEFINE_IID(IUID, "D2F4C0BA-C39F-4065-A545-6DBEB420B6A1");
struct IUID : public IUnknown {
  STDMETHOD(get_Value)(VARIANT* guidAsString) PURE;
  STDMETHOD(put_Value)(VARIANT guidAsString) PURE;
  STDMETHOD(get_SubType)(LONG* SubType) PURE;
  STDMETHOD(put_SubType)(LONG SubType) PURE;
  STDMETHOD(Compare)(IUID* otherID, VARIANT_BOOL* bEqual) PURE;
  STDMETHOD(Generate)() PURE;
};

// ---------------------------------------------------------------------------
// Lists of strings.
OX_DEFINE_IID(IEnumBSTR, "8B0683A3-0D9F-42E1-99A4-6579288A8B41");
struct IEnumBSTR : public IUnknown {
  // S_FALSE and a null string at the end.
  STDMETHOD(Next)(BSTR* pBstr) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(IBStringArray, "DEEB504F-686B-42E7-B032-2B1E95B6F2A4");
struct IBStringArray : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_Element)(LONG index, BSTR* Element) PURE;
  STDMETHOD(put_Element)(LONG index, BSTR Element) PURE;
  STDMETHOD(Add)(BSTR Element) PURE;
  STDMETHOD(Insert)(LONG index, BSTR Element) PURE;
  STDMETHOD(Remove)(LONG index) PURE;
  STDMETHOD(RemoveAll)() PURE;
};

// ---------------------------------------------------------------------------
// Progress and cancellation.
OX_DEFINE_IID(IProgressor, "B3A83AAD-7CE9-4B20-B642-88AA119DD950");
struct IProgressor : public IUnknown {
  STDMETHOD(get_Message)(BSTR* Message) PURE;
  STDMETHOD(put_Message)(BSTR Message) PURE;
  STDMETHOD(Show)() PURE;
  STDMETHOD(Hide)() PURE;
  STDMETHOD(Step)() PURE;
};

OX_DEFINE_IID(IStepProgressor, "6A433621-A3DD-4E22-BFC2-D9245921E43F");
struct IStepProgressor : public IProgressor {
  STDMETHOD(get_MinRange)(LONG* MinRange) PURE;
  STDMETHOD(put_MinRange)(LONG MinRange) PURE;
  STDMETHOD(get_MaxRange)(LONG* MaxRange) PURE;
  STDMETHOD(put_MaxRange)(LONG MaxRange) PURE;
  STDMETHOD(get_StepValue)(LONG* StepValue) PURE;
  STDMETHOD(put_StepValue)(LONG StepValue) PURE;
  STDMETHOD(get_Position)(LONG* Position) PURE;
  STDMETHOD(put_Position)(LONG Position) PURE;
  // Moves the position by delta (clamped to the range) and returns the position before.
  STDMETHOD(OffsetPosition)(LONG delta, LONG* oldPosition) PURE;
};

OX_DEFINE_IID(ITrackCancel, "7023EE89-30C9-4252-906B-2DE1591EA4E7");
struct ITrackCancel : public IUnknown {
  STDMETHOD(Cancel)() PURE;
  STDMETHOD(Reset)() PURE;
  // VARIANT_FALSE once Cancel has been called (until Reset).
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) PURE;
  // Milliseconds between the checks a caller is asked to make; informational.
  STDMETHOD(get_CheckTime)(LONG* interval) PURE;
  STDMETHOD(put_CheckTime)(LONG interval) PURE;
  STDMETHOD(get_Progressor)(IProgressor** Progressor) PURE;
  STDMETHOD(putref_Progressor)(IProgressor* Progressor) PURE;
  // Whether a click elsewhere in the host cancels (off at start), and whether
  // the host's cancel key (Esc, Ctrl-C) does (on at start). A tracker that
  // keeps no switches answers those starting values and ignores changes.
  STDMETHOD(get_CancelOnClick)(VARIANT_BOOL* cancel) { return Answer(cancel, VARIANT_FALSE); }
  STDMETHOD(put_CancelOnClick)(VARIANT_BOOL) { return S_OK; }
  STDMETHOD(get_CancelOnKeyPress)(VARIANT_BOOL* cancel) { return Answer(cancel, VARIANT_TRUE); }
  STDMETHOD(put_CancelOnKeyPress)(VARIANT_BOOL) { return S_OK; }

 private:
  static HRESULT Answer(VARIANT_BOOL* out, VARIANT_BOOL value) {
    if (out == nullptr) return E_POINTER;
    *out = value;
    return S_OK;
  }
};

// ---------------------------------------------------------------------------
// Object streams: a stream that also saves and loads whole objects by class
// identifier, writing each object once per stream and references after that.
OX_DEFINE_IID(IObjectStream, "2C3046A6-93D5-4181-945D-A0D49D6DE419");
struct IObjectStream : public IStream {
  STDMETHOD(get_Stream)(IStream** ppStream) PURE;
  STDMETHOD(putref_Stream)(IStream* pStream) PURE;
  STDMETHOD(SaveObject)(IUnknown* pUnk) PURE;
  // riid: the interface asked of the loaded object. pExisting: an object to
  // load into instead of creating one (may be null).
  STDMETHOD(LoadObject)(const GUID* riid, IUnknown* pExisting, IUnknown** ppUnk) PURE;
};

// ---------------------------------------------------------------------------
// Extensions of an application.
OX_DEFINE_IID(IExtension, "BB27179A-B3FD-4E16-A70B-8A3E155EBFA7");
struct IExtension : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(Startup)(VARIANT* initializationData) PURE;
  STDMETHOD(Shutdown)() PURE;
};

// ---------------------------------------------------------------------------
// A chain of errors behind one error object (entry 0 is the error itself).
OX_DEFINE_IID(IErrorCollection, "9C5E7F6F-B745-48B7-88DB-085436ACFF13");
struct IErrorCollection : public IUnknown {
  STDMETHOD(get_ErrorCount)(LONG* Count) PURE;
  STDMETHOD(get_ErrorDescription)(LONG index, BSTR* Description) PURE;
};

// ---------------------------------------------------------------------------
// An unordered collection of distinct objects, walked with Reset and Next.
OX_DEFINE_IID(ISet, "DB710984-0C1C-4EC6-9789-B93E6EF50521");
struct ISet : public IUnknown {
  // S_FALSE when the object is in the set already.
  STDMETHOD(Add)(IUnknown* unk) PURE;
  STDMETHOD(Remove)(IUnknown* unk) PURE;
  STDMETHOD(RemoveAll)() PURE;
  STDMETHOD(Find)(IUnknown* unk, VARIANT_BOOL* found) PURE;
  // S_FALSE and null after the last object.
  STDMETHOD(Next)(IUnknown** unk) PURE;
  STDMETHOD(Reset)() PURE;
  STDMETHOD(get_Count)(LONG* Count) PURE;
};

// ---------------------------------------------------------------------------
// Classes of veskSystem.
OX_DEFINE_CLSID(Array, "BFB5322C-35F2-4266-97FE-3907C02AEA86");           // IArray, IArray2
OX_DEFINE_CLSID(PropertySet, "8B23BBE3-325F-4B64-8019-C2FFA96B9932");     // IPropertySet, IPropertySet2, IPersistStream
OX_DEFINE_CLSID(UID, "96B436A5-F053-456C-B523-01D139891148");             // IUID
OX_DEFINE_CLSID(EnumBSTR, "DD7CF81E-1602-4AFB-89CB-878E5613C49C");        // IEnumBSTR, IBStringArray
OX_DEFINE_CLSID(BStringArray, "B6F8C2D0-7C2A-457C-9358-BB7111A81B0D");    // IBStringArray, IEnumBSTR
OX_DEFINE_CLSID(CancelTracker, "C88449E3-DF6F-4AF8-8CC5-E9F201B40AFF");   // ITrackCancel
OX_DEFINE_CLSID(StepProgressor, "7EB7A7C9-4C07-4DCF-A0E6-7EC8B49DDD85");  // IStepProgressor, IProgressor
OX_DEFINE_CLSID(ObjectStream, "88FFEA6A-7BA3-4B77-89B4-5D2F630180E6");    // IObjectStream, IStream

// Generated smart pointers (one IXxxPtr per interface), where the runtime offers them.
#if __has_include(<comdef.h>)
#include <comdef.h>
_COM_SMARTPTR_TYPEDEF(IArray, __uuidof(IArray));
_COM_SMARTPTR_TYPEDEF(IArray2, __uuidof(IArray2));
_COM_SMARTPTR_TYPEDEF(IPropertySet, __uuidof(IPropertySet));
_COM_SMARTPTR_TYPEDEF(IPropertySet2, __uuidof(IPropertySet2));
_COM_SMARTPTR_TYPEDEF(IUID, __uuidof(IUID));
_COM_SMARTPTR_TYPEDEF(IEnumBSTR, __uuidof(IEnumBSTR));
_COM_SMARTPTR_TYPEDEF(IBStringArray, __uuidof(IBStringArray));
_COM_SMARTPTR_TYPEDEF(IProgressor, __uuidof(IProgressor));
_COM_SMARTPTR_TYPEDEF(IStepProgressor, __uuidof(IStepProgressor));
_COM_SMARTPTR_TYPEDEF(ITrackCancel, __uuidof(ITrackCancel));
_COM_SMARTPTR_TYPEDEF(IObjectStream, __uuidof(IObjectStream));
_COM_SMARTPTR_TYPEDEF(IExtension, __uuidof(IExtension));
_COM_SMARTPTR_TYPEDEF(IErrorCollection, __uuidof(IErrorCollection));
_COM_SMARTPTR_TYPEDEF(ISet, __uuidof(ISet));
#endif
