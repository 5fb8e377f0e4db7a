// The classes veskSystem serves.
#pragma once

#include <atomic>
#include <map>

#include "sys.h"

// A list of COM objects reached by index. Like the other creatable classes here it is declared
// ATL_NO_VTABLE, so its constructor must not call virtual methods: the vtable is set up only in
// the CComObject class that ATL derives from it. CComSingleThreadModel counts references without
// interlocking, so an object must stay within one apartment.
class ATL_NO_VTABLE CoArray : public CComObjectRootEx<CComSingleThreadModel>,
                              public CComCoClass<CoArray, &CLSID_Array>,
                              public IArray2 {
 public:
  // Names the resource with the registrar script that ATL runs to register and unregister the
  // class.
  DECLARE_REGISTRY_RESOURCEID(IDR_ARRAY)
  BEGIN_COM_MAP(CoArray)
  COM_INTERFACE_ENTRY(IArray)
  COM_INTERFACE_ENTRY(IArray2)
  END_COM_MAP()

  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(get_Element)(LONG index, IUnknown** unk) override;
  STDMETHOD(Add)(IUnknown* unk) override;
  STDMETHOD(Insert)(LONG index, IUnknown* unk) override;
  STDMETHOD(Remove)(LONG index) override;
  STDMETHOD(RemoveAll)() override;
  STDMETHOD(Replace)(LONG index, IUnknown* unk) override;
  STDMETHOD(Move)(LONG fromIndex, LONG toIndex) override;

 private:
  // Each CComPtr owns a reference, so an object stays alive at least as long as its entry.
  std::vector<CComPtr<IUnknown>> m_items;
};

// A property set that can also be saved to a stream, cloned and compared. It has two IsEqual
// methods, one from IPropertySet and one from IClone; the type of the pointer passed chooses
// between them.
class ATL_NO_VTABLE CoPropertySet : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoPropertySet, &CLSID_PropertySet>,
                                    public IPropertySet2,
                                    public IPersistStream,
                                    public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_PROPERTYSET)
  BEGIN_COM_MAP(CoPropertySet)
  COM_INTERFACE_ENTRY(IPropertySet)
  COM_INTERFACE_ENTRY(IPropertySet2)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  // IPropertySet
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(GetProperty)(BSTR Name, VARIANT* Value) override;
  STDMETHOD(GetProperties)(VARIANT Names, VARIANT* Values) override;
  STDMETHOD(GetAllProperties)(VARIANT* Names, VARIANT* Values) override;
  STDMETHOD(SetProperty)(BSTR Name, VARIANT Value) override;
  STDMETHOD(SetProperties)(VARIANT Names, VARIANT Values) override;
  STDMETHOD(RemoveProperty)(BSTR Name) override;
  STDMETHOD(IsEqual)(IPropertySet* PropertySet, VARIANT_BOOL* result) override;
  // IPropertySet2
  STDMETHOD(GetPropertyName)(LONG index, BSTR* Name) override;
  STDMETHOD(GetPropertyValue)(LONG index, VARIANT* Value) override;
  STDMETHOD(RemoveAllProperties)() override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  // Copying a Property copies strings and arrays, but an object in the value only gains a
  // reference. A cloned set therefore shares its objects with the first one.
  struct Property {
    std::wstring name;
    CComVariant value;
  };
  // Returns -1 for an unknown name, so test the result before casting it to size_t.
  long Find(const std::wstring& name) const;
  // SetProperty and SetProperties both end here, which keeps the refusal of empty names and the
  // dirty flag in one place.
  HRESULT Set(const std::wstring& name, const VARIANT& value);

  // A vector and not a map, because the index methods and Save depend on the order of insertion.
  // Lookups by name are linear.
  std::vector<Property> m_props;
  // Raised by the methods that change the set; lowered by a successful Load, or by a successful
  // Save that was asked to clear it.
  bool m_dirty = false;
};

// Holds an identifier and a subtype, which together make up its value: Compare, Clone, Assign and
// the saved record all take both.
class ATL_NO_VTABLE CoUID : public CComObjectRootEx<CComSingleThreadModel>,
                            public CComCoClass<CoUID, &CLSID_UID>,
                            public IUID,
                            public IPersistStream,
                            public IClone {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_UID)
  BEGIN_COM_MAP(CoUID)
  COM_INTERFACE_ENTRY(IUID)
  COM_INTERFACE_ENTRY(IPersist)
  COM_INTERFACE_ENTRY(IPersistStream)
  COM_INTERFACE_ENTRY(IClone)
  END_COM_MAP()

  // IUID
  STDMETHOD(get_Value)(VARIANT* guidAsString) override;
  STDMETHOD(put_Value)(VARIANT guidAsString) override;
  STDMETHOD(get_SubType)(LONG* SubType) override;
  STDMETHOD(put_SubType)(LONG SubType) override;
  STDMETHOD(Compare)(IUID* otherID, VARIANT_BOOL* bEqual) override;
  STDMETHOD(Generate)() override;
  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;
  // IClone
  STDMETHOD(Clone)(IClone** Clone) override;
  STDMETHOD(Assign)(IClone* src) override;
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) override;
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) override;

 private:
  // Shared by Compare and Assign. It uses no field of this object; the results go to the
  // arguments.
  HRESULT Read(IUID* other, GUID* g, LONG* subType);
  // Until it is set, get_Value succeeds and gives the braced text of all zeros.
  GUID m_guid = GUID_NULL;
  LONG m_subType = 0;
  // Also raised by put_SubType, even when the new number equals the old one.
  bool m_dirty = false;
};

// A list of strings, readable one by one (IEnumBSTR) and editable (IBStringArray).
class StringListImpl : public IEnumBSTR, public IBStringArray {
 public:
  // IEnumBSTR
  STDMETHOD(Next)(BSTR* pBstr) override;
  STDMETHOD(Reset)() override;
  // IBStringArray
  STDMETHOD(get_Count)(LONG* Count) override;
  STDMETHOD(get_Element)(LONG index, BSTR* Element) override;
  STDMETHOD(put_Element)(LONG index, BSTR Element) override;
  STDMETHOD(Add)(BSTR Element) override;
  STDMETHOD(Insert)(LONG index, BSTR Element) override;
  STDMETHOD(Remove)(LONG index) override;
  STDMETHOD(RemoveAll)() override;

 private:
  // Holds the strings as std::wstring, so callers are given BSTR copies and cannot change an item
  // except through put_Element.
  std::vector<std::wstring> m_items;
  // Index of the item Next returns, from 0 to the size of m_items; equal to the size means the
  // end. Code that adds or removes items before it must shift it. There is one position per
  // object, shared by everyone who enumerates it.
  size_t m_next = 0;
};

// All behaviour comes from StringListImpl. The first entry of an ATL COM map also answers for
// IUnknown, here IEnumBSTR.
class ATL_NO_VTABLE CoEnumBSTR : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<CoEnumBSTR, &CLSID_EnumBSTR>,
                                 public StringListImpl {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_ENUMBSTR)
  BEGIN_COM_MAP(CoEnumBSTR)
  COM_INTERFACE_ENTRY(IEnumBSTR)
  COM_INTERFACE_ENTRY(IBStringArray)
  END_COM_MAP()
};

// Same list and same two interfaces as CoEnumBSTR under another class identifier; the map's order
// makes IBStringArray the one that answers for IUnknown.
class ATL_NO_VTABLE CoBStringArray : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoBStringArray, &CLSID_BStringArray>,
                                     public StringListImpl {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_BSTRINGARRAY)
  BEGIN_COM_MAP(CoBStringArray)
  COM_INTERFACE_ENTRY(IBStringArray)
  COM_INTERFACE_ENTRY(IEnumBSTR)
  END_COM_MAP()
};

// Cancellation may be asked for from any thread (a host's interrupt handler).
class ATL_NO_VTABLE CoCancelTracker : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CoCancelTracker, &CLSID_CancelTracker>,
                                      public ITrackCancel {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_CANCELTRACKER)
  BEGIN_COM_MAP(CoCancelTracker)
  COM_INTERFACE_ENTRY(ITrackCancel)
  END_COM_MAP()

  STDMETHOD(Cancel)() override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Continue)(VARIANT_BOOL* keepGoing) override;
  STDMETHOD(get_CheckTime)(LONG* interval) override;
  STDMETHOD(put_CheckTime)(LONG interval) override;
  STDMETHOD(get_Progressor)(IProgressor** Progressor) override;
  STDMETHOD(putref_Progressor)(IProgressor* Progressor) override;
  STDMETHOD(get_CancelOnClick)(VARIANT_BOOL* cancel) override;
  STDMETHOD(put_CancelOnClick)(VARIANT_BOOL cancel) override;
  STDMETHOD(get_CancelOnKeyPress)(VARIANT_BOOL* cancel) override;
  STDMETHOD(put_CancelOnKeyPress)(VARIANT_BOOL cancel) override;

 private:
  // Atomic, so a thread can read or write a flag without taking a lock. That holds for one field
  // at a time; changing two of them is not one step.
  std::atomic<bool> m_cancelled{false};
  std::atomic<bool> m_cancelOnClick{false};
  std::atomic<bool> m_cancelOnKeyPress{true};
  std::atomic<LONG> m_checkTime{500};
  // A CComPtr is not atomic: assigning it swaps the pointer and releases the old object. Threads
  // that share m_progressor therefore need a lock, where the fields above do not.
  CComAutoCriticalSection m_cs;
  CComPtr<IProgressor> m_progressor;
};

// Keeps a message, a range, a step and a position as plain fields without a lock, in line with its
// single-threaded model.
class ATL_NO_VTABLE CoStepProgressor : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoStepProgressor, &CLSID_StepProgressor>,
                                       public IStepProgressor {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_STEPPROGRESSOR)
  BEGIN_COM_MAP(CoStepProgressor)
  COM_INTERFACE_ENTRY(IProgressor)
  COM_INTERFACE_ENTRY(IStepProgressor)
  END_COM_MAP()

  STDMETHOD(get_Message)(BSTR* Message) override;
  STDMETHOD(put_Message)(BSTR Message) override;
  STDMETHOD(Show)() override;
  STDMETHOD(Hide)() override;
  STDMETHOD(Step)() override;
  STDMETHOD(get_MinRange)(LONG* MinRange) override;
  STDMETHOD(put_MinRange)(LONG MinRange) override;
  STDMETHOD(get_MaxRange)(LONG* MaxRange) override;
  STDMETHOD(put_MaxRange)(LONG MaxRange) override;
  STDMETHOD(get_StepValue)(LONG* StepValue) override;
  STDMETHOD(put_StepValue)(LONG StepValue) override;
  STDMETHOD(get_Position)(LONG* Position) override;
  STDMETHOD(put_Position)(LONG Position) override;
  STDMETHOD(OffsetPosition)(LONG delta, LONG* oldPosition) override;

 private:
  // Takes a type wider than LONG so that a sum can be formed without overflow: 2147483647 + 1 fits
  // if it is added as long long.
  LONG Clamp(long long p) const;
  std::wstring m_message;
  // The starting range of 0 to 100 with a step of 1 spans a hundred steps.
  LONG m_min = 0;
  LONG m_max = 100;
  LONG m_step = 1;
  LONG m_pos = 0;
  bool m_visible = false;
};

// It is itself an IStream, so it can be handed to code that expects a plain stream, while
// IObjectStream adds the saving and loading of whole objects. What it remembers about those
// objects belongs to this instance.
class ATL_NO_VTABLE CoObjectStream : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<CoObjectStream, &CLSID_ObjectStream>,
                                     public IObjectStream {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_OBJECTSTREAM)
  BEGIN_COM_MAP(CoObjectStream)
  COM_INTERFACE_ENTRY(IObjectStream)
  COM_INTERFACE_ENTRY(IStream)
  COM_INTERFACE_ENTRY(ISequentialStream)
  END_COM_MAP()

  // ISequentialStream, IStream: passed to the inner stream.
  STDMETHOD(Read)(void* pv, ULONG cb, ULONG* pcbRead) override;
  STDMETHOD(Write)(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHOD(Seek)(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
  STDMETHOD(SetSize)(ULARGE_INTEGER libNewSize) override;
  STDMETHOD(CopyTo)(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
  STDMETHOD(Commit)(DWORD grfCommitFlags) override;
  STDMETHOD(Revert)() override;
  STDMETHOD(LockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  STDMETHOD(UnlockRegion)(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
  STDMETHOD(Stat)(STATSTG* pstatstg, DWORD grfStatFlag) override;
  // This is IStream's Clone, which returns a stream; it has nothing to do with IClone.
  STDMETHOD(Clone)(IStream** ppstm) override;
  // IObjectStream
  STDMETHOD(get_Stream)(IStream** ppStream) override;
  STDMETHOD(putref_Stream)(IStream* pStream) override;
  STDMETHOD(SaveObject)(IUnknown* pUnk) override;
  STDMETHOD(LoadObject)(const GUID* riid, IUnknown* pExisting, IUnknown** ppUnk) override;

 private:
  // Starts out null, since the class declares no FinalConstruct that would create a stream.
  CComPtr<IStream> m_stream;
  // Objects written so far (by identity) with their record numbers; held so
  // an identity cannot be reused while the stream runs.
  std::map<IUnknown*, uint32_t> m_saved;
  // The raw pointers used as keys in m_saved hold no reference; the entries here do. An object
  // must stay here as long as its key is in the map.
  std::vector<CComPtr<IUnknown>> m_savedHold;
  // Owns a reference to each entry, so these objects live at least as long as the vector keeps
  // them.
  std::vector<CComPtr<IUnknown>> m_loaded;
};
