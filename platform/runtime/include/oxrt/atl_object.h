// ATL object framework: COM maps, object roots, CComObject and friends,
// creators and class factories, CComCoClass.
#pragma once

#include "oxrt/atl_module.h"
#include "oxrt/atl_ptr.h"

#include <new>

// ---------------------------------------------------------------------------
// COM maps.
typedef HRESULT(_ATL_CREATORARGFUNC)(void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR dw);
// One row of a COM map, read by InternalQueryInterface. A null pFunc ends the table, the marker
// value 1 means dw is an offset to add to the object's address, and other values are functions
// called with the object, the requested IID and dw.
struct _ATL_INTMAP_ENTRY {
  const IID* piid;  // null for blind entries
  DWORD_PTR dw;
  _ATL_CREATORARGFUNC* pFunc;  // _ATL_SIMPLEMAPENTRY: dw is the offset of the interface
};
// A marker that is compared and not called. It has to differ from null, because a null pFunc ends
// the map.
#define _ATL_SIMPLEMAPENTRY ((_ATL_CREATORARGFUNC*)1)

// Gives the byte offset of base inside derived. The made-up address is 8 rather than 0 because
// static_cast leaves a null pointer null and would hide the offset: with base 16 bytes in, 8
// becomes 24, and 24 - 8 = 16.
#define offsetofclass(base, derived) ((DWORD_PTR)(static_cast<base*>(reinterpret_cast<derived*>(8))) - 8)

// State and default hooks shared by the object classes below. The hooks are not virtual: the
// creators and wrappers call them through the concrete type, so a class replaces one by declaring
// a member of the same name and signature.
class CComObjectRootBase {
 public:
  CComObjectRootBase() : m_dwRef(0) {}
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}
  // ObjectMain and GetCategoryMap are static so that OBJECT_ENTRY can store their addresses
  // without an object. The null map makes category registration a no-op.
  static void WINAPI ObjectMain(bool /*bStarting*/) {}
  static const struct _ATL_CATMAP_ENTRY* GetCategoryMap() { return nullptr; }

  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID iid, void** ppvObject) { return m_pOuterUnknown->QueryInterface(iid, ppvObject); }
  void SetVoid(void*) {}

  // Walks the map in order and returns the first match with a reference added. pThis must point at
  // the class that owns pEntries, since the stored offsets count from there. The AddRef is
  // virtual, so inside an aggregate the reference lands on the outer object.
  static HRESULT WINAPI InternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid,
                                               void** ppvObject) {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    // IUnknown is answered from the first entry whatever IID that entry names, so an object gives
    // the same IUnknown pointer each time, as COM identity requires. A function entry in first
    // place would have its dw misread as an offset.
    if (InlineIsEqualUnknown(iid)) {  // the first entry must be a simple one
      IUnknown* pUnk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + pEntries->dw);
      pUnk->AddRef();
      *ppvObject = pUnk;
      return S_OK;
    }
    for (; pEntries->pFunc != nullptr; ++pEntries) {
      bool bBlind = pEntries->piid == nullptr;
      if (bBlind || InlineIsEqualGUID(*pEntries->piid, iid)) {
        if (pEntries->pFunc == _ATL_SIMPLEMAPENTRY) {
          IUnknown* pUnk = reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(pThis) + pEntries->dw);
          pUnk->AddRef();
          *ppvObject = pUnk;
          return S_OK;
        }
        HRESULT hr = pEntries->pFunc(pThis, iid, ppvObject, pEntries->dw);
        // S_OK ends the search. A failure ends it only when the entry names this IID; a blind
        // entry that fails lets the next entries try. So E_NOINTERFACE from a chained base map
        // moves on, while the same code from COM_INTERFACE_ENTRY_NOINTERFACE is final.
        if (hr == S_OK || (!bBlind && FAILED(hr))) return hr;
      }
    }
    return E_NOINTERFACE;
  }

  // An object has either its own count or an outer unknown, in the same storage.
  // CComContainedObject stores the pointer, so InternalAddRef or InternalRelease on such an object
  // would corrupt it; the Outer methods in turn are valid only there.
  union {
    LONG m_dwRef;
    IUnknown* m_pOuterUnknown;
  };
};

// Adds counting and locking chosen by ThreadModel. InternalAddRef and InternalRelease just change
// the number; deleting at 0 is left to the Release of the wrapper class.
template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;
  typedef CComObjectRootEx<ThreadModel> _ThisClass;

  ULONG InternalAddRef() { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

typedef CComObjectRootEx<CComObjectThreadModel> CComObjectRoot;

// Opens the map and leaves the array unfinished, so entries and END_COM_MAP must follow. The entry
// macros depend on the _ComMapClass typedef made here. _GetRawUnknown uses the first entry's
// offset, which is a second reason that entry must be a simple one.
#define BEGIN_COM_MAP(x)                                                                                           \
 public:                                                                                                           \
  typedef x _ComMapClass;                                                                                          \
  HRESULT _InternalQueryInterface(REFIID iid, void** ppvObject) {                                                  \
    return this->InternalQueryInterface(static_cast<void*>(this), _GetEntries(), iid, ppvObject);                  \
  }                                                                                                                \
  IUnknown* _GetRawUnknown() {                                                                                     \
    return reinterpret_cast<IUnknown*>(reinterpret_cast<DWORD_PTR>(static_cast<void*>(this)) + _GetEntries()->dw); \
  }                                                                                                                \
  static const _ATL_INTMAP_ENTRY* WINAPI _GetEntries() {                                                           \
    static const _ATL_INTMAP_ENTRY _entries[] = {
// The null row stops the search loop. The pure virtuals keep the class abstract, so it has to be
// created through a wrapper such as CComObject that implements them, and they give a class with
// several interfaces one unambiguous AddRef, Release and QueryInterface.
#define END_COM_MAP()                            \
  { nullptr, 0, nullptr }                        \
  }                                              \
  ;                                              \
  return _entries;                               \
  }                                              \
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;  \
  virtual ULONG STDMETHODCALLTYPE Release() = 0; \
  STDMETHOD(QueryInterface)(REFIID, void**) = 0;

#define COM_INTERFACE_ENTRY(x) {&__uuidof(x), offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY_IID(iid, x) {&iid, offsetofclass(x, _ComMapClass), _ATL_SIMPLEMAPENTRY},
// For an interface x inherited along more than one path, where a direct cast would be ambiguous.
// x2 names the branch whose x is handed out.
#define COM_INTERFACE_ENTRY2(x, x2)                                                                      \
  {&__uuidof(x), (DWORD_PTR)(static_cast<x*>(static_cast<x2*>(reinterpret_cast<_ComMapClass*>(8)))) - 8, \
   _ATL_SIMPLEMAPENTRY},
#define COM_INTERFACE_ENTRY2_IID(iid, x, x2) \
  {&iid, (DWORD_PTR)(static_cast<x*>(static_cast<x2*>(reinterpret_cast<_ComMapClass*>(8)))) - 8, _ATL_SIMPLEMAPENTRY},
// func must store a pointer with its reference already added before it returns S_OK, because the
// search returns that result unchanged.
#define COM_INTERFACE_ENTRY_FUNC(iid, dw, func) {&iid, dw, func},
#define COM_INTERFACE_ENTRY_FUNC_BLIND(dw, func) {nullptr, dw, func},
// Hides x even if a later entry or chained map offers it, so it must stand before those entries.
#define COM_INTERFACE_ENTRY_NOINTERFACE(x)                                 \
  {&__uuidof(x), 0, [](void*, REFIID, LPVOID* ppv, DWORD_PTR) -> HRESULT { \
     *ppv = nullptr;                                                       \
     return E_NOINTERFACE;                                                 \
   }},
// Passes the request to the inner object held in member punk. While punk is null the answer is
// E_NOINTERFACE, and since the entry names its IID the search stops there.
#define COM_INTERFACE_ENTRY_AGGREGATE(iid, punk)                           \
  {&iid, 0, [](void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR) -> HRESULT { \
     IUnknown* pInner = static_cast<_ComMapClass*>(pv)->punk;              \
     return pInner ? pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;    \
   }},
// Offers each IID that reaches this entry to the inner object, so its place in the map decides who
// wins when both objects support an interface. IUnknown does not get here, which keeps the outer
// identity intact.
#define COM_INTERFACE_ENTRY_AGGREGATE_BLIND(punk)                             \
  {nullptr, 0, [](void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR) -> HRESULT { \
     IUnknown* pInner = static_cast<_ComMapClass*>(pv)->punk;                 \
     return pInner ? pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;       \
   }},
// Continues the search in a base class's map. The conversion to classname* moves the pointer to
// that base, because the base map's offsets count from there and not from _ComMapClass.
#define COM_INTERFACE_ENTRY_CHAIN(classname)                                                                      \
  {nullptr, 0, [](void* pv, REFIID riid, LPVOID* ppv, DWORD_PTR) -> HRESULT {                                     \
     classname* pBase = static_cast<_ComMapClass*>(pv);                                                           \
     return CComObjectRootBase::InternalQueryInterface(static_cast<void*>(pBase), classname::_GetEntries(), riid, \
                                                       ppv);                                                      \
   }},

// ---------------------------------------------------------------------------
// Object classes.
template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;
  // The ignored argument lets CComCreator construct every wrapper in the same way with pv. The
  // module lock taken here is held for the object's life, so DllCanUnloadNow answers S_FALSE
  // meanwhile.
  CComObject(void* = nullptr) { _pAtlModule->Lock(); }
  virtual ~CComObject() {
    // FinalRelease may take and drop references to this object. From -1073741823 an AddRef and
    // Release pair goes up one and back, so the count does not reach 0 and delete the object a
    // second time.
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    _pAtlModule->Unlock();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    // The new count is kept in a local because the member is gone once the object has been
    // deleted.
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  // Creates an object with a reference count of 0, FinalConstruct already run.
  static HRESULT WINAPI CreateInstance(CComObject<Base>** pp) {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = new (std::nothrow) CComObject<Base>();
    if (p == nullptr) return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    // With DECLARE_PROTECT_FINAL_CONSTRUCT the count is 1 during FinalConstruct, so a temporary
    // reference goes 1, 2, 1. Without it the count would go 0, 1, 0 and Release would delete the
    // half-built object. The matching InternalRelease returns to 0 without deleting.
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return hr;
  }
};

// An object whose first outside reference locks the module; used for cached class factories.
template <class Base>
class CComObjectCached : public Base {
 public:
  typedef Base _BaseClass;
  CComObjectCached(void* = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override {
    m_csCached.Lock();
    ULONG l = this->InternalAddRef();
    // The first reference belongs to the cache, so the module is locked when the count goes from 1
    // to 2 and unlocked when it falls back to 1. The increment and this test share one lock;
    // otherwise two callers going 1, 2, 3 could both see 3 and skip the module lock.
    if (this->m_dwRef == 2) _pAtlModule->Lock();
    m_csCached.Unlock();
    return l;
  }
  STDMETHOD_(ULONG, Release)() override {
    m_csCached.Lock();
    this->InternalRelease();
    // The count is copied and the lock released before the delete, since m_csCached is part of the
    // object being destroyed.
    LONG l = this->m_dwRef;
    m_csCached.Unlock();
    if (l == 0)
      delete this;
    else if (l == 1)
      _pAtlModule->Unlock();
    return ULONG(l);
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
  CComAutoCriticalSection m_csCached;
};

// An object that is not counted and does not lock the module (for statics).
template <class Base>
class CComObjectNoLock : public Base {
 public:
  typedef Base _BaseClass;
  CComObjectNoLock(void* = nullptr) {}
  virtual ~CComObjectNoLock() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    // Reaching 0 deletes, so an instance not made with new must have a reference that is never
    // given up.
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    return this->_InternalQueryInterface(iid, ppvObject);
  }
};

// Base of an aggregated object: every IUnknown call goes to the outer object.
template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;
  // The outer pointer replaces the count in the shared storage. It is held without AddRef, because
  // the outer object owns this one and a reference back would keep both alive forever.
  CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
  STDMETHOD_(ULONG, AddRef)() override { return this->OuterAddRef(); }
  STDMETHOD_(ULONG, Release)() override { return this->OuterRelease(); }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override { return this->OuterQueryInterface(iid, ppvObject); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// The inner unknown of an aggregated object.
template <class contained>
class CComAggObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  typedef contained _BaseClass;
  // The aggregate has two identities. Its own IUnknown, held by the outer object, counts here and
  // controls its lifetime, while interfaces of m_contained count on the outer object given as pv.
  CComAggObject(void* pv) : m_contained(pv) { _pAtlModule->Lock(); }
  virtual ~CComAggObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    _pAtlModule->Unlock();
  }
  // Hides the root's empty version so that the creator's call reaches the contained class, where
  // the real initialisation is written.
  HRESULT FinalConstruct() {
    CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS>::FinalConstruct();
    return m_contained.FinalConstruct();
  }
  void FinalRelease() {
    CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS>::FinalRelease();
    m_contained.FinalRelease();
  }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    // IUnknown must be answered by this object itself. Handing out the contained object's IUnknown
    // would give the outer object a pointer whose calls come straight back to it.
    if (InlineIsEqualUnknown(iid)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // Searches the contained class's map directly. Its QueryInterface would forward to the outer
    // object, which may be the one asking.
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }
  void SetVoid(void*) {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}

  CComContainedObject<contained> m_contained;
};

// Either plain or aggregated, decided at creation by the outer unknown.
template <class contained>
class CComPolyObject : public IUnknown, public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
 public:
  typedef contained _BaseClass;
  // With no outer unknown the object acts as its own outer, so contained references count here.
  // The address travels as void* and is read back as IUnknown*, so IUnknown has to remain the
  // first base.
  CComPolyObject(void* pv) : m_contained(pv ? pv : this) { _pAtlModule->Lock(); }
  virtual ~CComPolyObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    _pAtlModule->Unlock();
  }
  HRESULT FinalConstruct() {
    // Without an outer object the contained class counts on this one, so a temporary reference
    // during FinalConstruct would otherwise take the count from 0 to 1 and back, deleting the
    // object. InternalRelease then restores 0 without that effect.
    this->InternalAddRef();
    HRESULT hr = m_contained.FinalConstruct();
    this->InternalRelease();
    return hr;
  }
  void FinalRelease() { m_contained.FinalRelease(); }
  STDMETHOD_(ULONG, AddRef)() override { return this->InternalAddRef(); }
  STDMETHOD_(ULONG, Release)() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  STDMETHOD(QueryInterface)(REFIID iid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (InlineIsEqualUnknown(iid)) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }
  void SetVoid(void*) {}
  void InternalFinalConstructAddRef() {}
  void InternalFinalConstructRelease() {}

  CComContainedObject<contained> m_contained;
};

// ---------------------------------------------------------------------------
// Creators.
typedef HRESULT(WINAPI _ATL_CREATORFUNC)(void* pv, REFIID riid, LPVOID* ppv);

// Builds T1 in two steps and returns it holding the single reference added by QueryInterface. If
// FinalConstruct or QueryInterface fails, the count is still 0 and the object is deleted directly.
// ppv is null on each failure before QueryInterface.
template <class T1>
class CComCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    T1* p = new (std::nothrow) T1(pv);
    if (p == nullptr) return E_OUTOFMEMORY;
    // Must come before FinalConstruct and any use. For a class factory pv is the creation function
    // that CComModule::GetClassObject passes in; for ordinary objects it is the outer unknown,
    // already taken by the constructor, and the default SetVoid ignores it.
    p->SetVoid(pv);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (hr != S_OK) delete p;
    return hr;
  }
};

// Has a creator's signature but returns a fixed code, so it can fill the slot of CComCreator2 for
// a way of creating that the class refuses.
template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT WINAPI CreateInstance(void*, REFIID, LPVOID* ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

// First creator when there is no outer unknown, second when there is.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

// ---------------------------------------------------------------------------
// Class factories.
class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  STDMETHOD(CreateInstance)(LPUNKNOWN pUnkOuter, REFIID riid, void** ppvObj) override {
    if (ppvObj == nullptr) return E_POINTER;
    *ppvObj = nullptr;
    // An outer object must ask for IUnknown, since that is the one interface of an aggregate that
    // does not delegate to the outer object and so can control the inner lifetime.
    if (pUnkOuter != nullptr && !InlineIsEqualUnknown(riid)) return CLASS_E_NOAGGREGATION;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
  }
  STDMETHOD(LockServer)(BOOL fLock) override {
    // Uses the same count as live objects, so each TRUE needs a matching FALSE before the module
    // reports that it can unload.
    if (fLock)
      _pAtlModule->Lock();
    else
      _pAtlModule->Unlock();
    return S_OK;
  }
  // Hides the empty SetVoid of the root class. Until it has run m_pfnCreateInstance is null and
  // CreateInstance cannot be called.
  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

// One object, created on the first request, shared by every later one.
template <class T>
class CComClassFactorySingleton : public CComClassFactory {
 public:
  ~CComClassFactorySingleton() {
    if (m_spObj) m_spObj.Release();
  }
  STDMETHOD(CreateInstance)(LPUNKNOWN pUnkOuter, REFIID riid, void** ppvObj) override {
    if (ppvObj == nullptr) return E_POINTER;
    *ppvObj = nullptr;
    // A shared object cannot belong to one caller's outer object, so aggregation is refused even
    // for IUnknown.
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    // The test and the creation are under one lock, so simultaneous first requests get the same
    // object. After a failure m_spObj stays null and the next request tries again.
    m_csSingleton.Lock();
    if (!m_spObj) {
      CComObjectCached<T>* p = nullptr;
      hr = CreateCached(&p);
      // This assignment takes the cache's own reference, count 1, which does not lock the module;
      // a client's reference makes it 2 and does. _GetRawUnknown avoids an ambiguous cast when T
      // has several interfaces.
      if (SUCCEEDED(hr)) m_spObj = static_cast<IUnknown*>(p->_GetRawUnknown());
    }
    m_csSingleton.Unlock();
    if (FAILED(hr)) return hr;
    return m_spObj->QueryInterface(riid, ppvObj);
  }

 private:
  static HRESULT CreateCached(CComObjectCached<T>** pp) {
    CComObjectCached<T>* p = new (std::nothrow) CComObjectCached<T>();
    if (p == nullptr) return E_OUTOFMEMORY;
    p->SetVoid(nullptr);
    p->InternalFinalConstructAddRef();
    HRESULT hr = p->FinalConstruct();
    p->InternalFinalConstructRelease();
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return S_OK;
  }
  CComPtr<IUnknown> m_spObj;
  CComAutoCriticalSection m_csSingleton;
};

// OBJECT_ENTRY takes the factory creator from this typedef. The factory is a CComObjectCached
// because the object map keeps a reference to it until Term; with CComObject that reference alone
// would hold the module lock and prevent unloading.
#define DECLARE_CLASSFACTORY_EX(cf) typedef CComCreator<CComObjectCached<cf>> _ClassFactoryCreatorClass;
#define DECLARE_CLASSFACTORY() DECLARE_CLASSFACTORY_EX(CComClassFactory)
#define DECLARE_CLASSFACTORY_SINGLETON(obj) DECLARE_CLASSFACTORY_EX(CComClassFactorySingleton<obj>)

// These macros define _CreatorClass, which decides what happens with and without an outer unknown.
// Using one in a class hides the default inherited from CComCoClass.
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  typedef CComCreator2<CComCreator<CComObject<x>>, CComFailCreator<CLASS_E_NOAGGREGATION>> _CreatorClass;
#define DECLARE_ONLY_AGGREGATABLE(x) \
 public:                             \
  typedef CComCreator2<CComFailCreator<E_FAIL>, CComCreator<CComAggObject<x>>> _CreatorClass;
// One wrapper class serves both cases, so no CComCreator2 is needed; a null pv reaches the
// CComPolyObject constructor, which then uses itself as the outer.
#define DECLARE_POLY_AGGREGATABLE(x) \
 public:                             \
  typedef CComCreator<CComPolyObject<x>> _CreatorClass;

// Keeps the object alive while FinalConstruct hands out and releases references to itself.
#define DECLARE_PROTECT_FINAL_CONSTRUCT()                         \
  void InternalFinalConstructAddRef() { this->InternalAddRef(); } \
  void InternalFinalConstructRelease() { this->InternalRelease(); }

// Being virtual, this is overridden by the method of the same name in CComContainedObject, so an
// aggregated object returns its outer unknown instead.
#define DECLARE_GET_CONTROLLING_UNKNOWN() \
 public:                                  \
  virtual IUnknown* GetControllingUnknown() { return this->GetUnknown(); }

// Registration through the class's REGISTRY resource, with OLEMISC "0".
#define DECLARE_REGISTRY_RESOURCEID(x)                                     \
  static HRESULT WINAPI UpdateRegistry(BOOL bRegister) {                   \
    _ATL_REGMAP_ENTRY regMap[] = {{L"OLEMISC", L"0"}, {nullptr, nullptr}}; \
    return _pAtlModule->UpdateRegistryFromResource(x, bRegister, regMap);  \
  }
// Reports success so that RegisterEach goes on to this class's categories and then to the next
// class.
#define DECLARE_NO_REGISTRY() \
  static HRESULT WINAPI UpdateRegistry(BOOL) { return S_OK; }

// ---------------------------------------------------------------------------
// Error reporting.
HRESULT AtlSetErrorInfo(const CLSID& clsid, LPCOLESTR lpszDesc, DWORD dwHelpID, LPCOLESTR lpszHelpFile, const IID& iid,
                        HRESULT hRes, HINSTANCE hInst);
inline HRESULT AtlReportError(const CLSID& clsid, LPCOLESTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
  return AtlSetErrorInfo(clsid, lpszDesc, 0, nullptr, iid, hRes, nullptr);
}
HRESULT AtlReportError(const CLSID& clsid, LPCSTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0);
// The text is string resource nID of hInst, by default the module's resource instance.
inline HRESULT AtlReportError(const CLSID& clsid, UINT nID, const IID& iid = GUID_NULL, HRESULT hRes = 0,
                              HINSTANCE hInst = nullptr) {
  // The string ID travels in the pointer parameter as an integer resource, so lpszDesc must not be
  // read as text in this case.
  return AtlSetErrorInfo(clsid, MAKEINTRESOURCEW(nID), 0, nullptr, iid, hRes,
                         hInst ? hInst : _pAtlModule->GetResourceInstance());
}

// Defaults for a creatable class T that derives from it: cached class factory, aggregation
// allowed, no description. T overrides a default by declaring the same name, because the object
// map and CreateInstance look the names up through T.
template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)
  typedef T _CoClass;
  static const CLSID& WINAPI GetObjectCLSID() { return *pclsid; }
  static LPCWSTR WINAPI GetObjectDescription() { return nullptr; }
  static HRESULT WINAPI Error(LPCOLESTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
    return AtlReportError(GetObjectCLSID(), lpszDesc, iid, hRes);
  }
  static HRESULT WINAPI Error(LPCSTR lpszDesc, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
    return AtlReportError(GetObjectCLSID(), lpszDesc, iid, hRes);
  }
  static HRESULT WINAPI Error(UINT nID, const IID& iid = GUID_NULL, HRESULT hRes = 0) {
    return AtlReportError(GetObjectCLSID(), nID, iid, hRes);
  }
  template <class Q>
  static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp) {
    // Goes straight to T's creator, without the class factory or object map, and names T
    // explicitly so that its own aggregation macro applies. On success the caller owns the one
    // reference in pp.
    return T::_CreatorClass::CreateInstance(punkOuter, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return T::_CreatorClass::CreateInstance(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
};

// Reports rich error support for exactly one interface. Any other IID, including a base of *piid,
// gets S_FALSE.
template <const IID* piid>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override {
    return InlineIsEqualGUID(riid, *piid) ? S_OK : S_FALSE;
  }
};
