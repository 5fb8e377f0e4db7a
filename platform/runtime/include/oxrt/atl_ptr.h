// ATL smart interface pointers and thread models.
#pragma once

#include <windows.h>

#include <atomic>
#include <climits>
#include <memory>

// ---------------------------------------------------------------------------
// Critical sections and thread models.
class CComCriticalSection {
 public:
  // A null impl marks the section as not yet initialised. Init must run before the first Lock.
  CComCriticalSection() { m_sec.impl = nullptr; }
  HRESULT Init() {
    InitializeCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Term() {
    // The null test lets Term run without a prior Init, and clearing impl afterwards makes a
    // second Term harmless.
    if (m_sec.impl) DeleteCriticalSection(&m_sec);
    m_sec.impl = nullptr;
    return S_OK;
  }
  HRESULT Lock() {
    EnterCriticalSection(&m_sec);
    return S_OK;
  }
  HRESULT Unlock() {
    LeaveCriticalSection(&m_sec);
    return S_OK;
  }
  CRITICAL_SECTION m_sec;
};

// Ties Init and Term to the object's lifetime, so an owner can lock straight after construction.
class CComAutoCriticalSection : public CComCriticalSection {
 public:
  CComAutoCriticalSection() { Init(); }
  ~CComAutoCriticalSection() { Term(); }
  // A copy would carry the same impl pointer, and both destructors would then delete one section.
  CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
  CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;
};

// Has the same four methods as the real section, so code written against a thread model compiles
// unchanged while locking costs nothing.
class CComFakeCriticalSection {
 public:
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
  HRESULT Lock() { return S_OK; }
  HRESULT Unlock() { return S_OK; }
};

// A policy class: plain ++ and -- for counts and fake locks. Suits objects that stay on one
// thread.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) { return ULONG(++(*p)); }
  static ULONG Decrement(LONG* p) { return ULONG(--(*p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// Counts are interlocked but the locks do nothing, which fits an object whose reference count
// crosses threads while its other state needs no lock.
class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) { return ULONG(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return ULONG(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) { return ULONG(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) { return ULONG(InterlockedDecrement(p)); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComCriticalSection CriticalSection;
  // Lets a user of the full model keep atomic counting while dropping the lock.
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

// Both defaults are the single-threaded model, so code that counts through these names gets
// neither atomic counts nor real locks.
typedef CComSingleThreadModel CComObjectThreadModel;
typedef CComSingleThreadModel CComGlobalsThreadModel;

template <class TLock>
class CComCritSecLock {
 public:
  explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) : m_cs(cs), m_bLocked(false) {
    if (bInitialLock) Lock();
  }
  ~CComCritSecLock() {
    // The flag keeps the destructor from releasing a lock that was never taken, or that an
    // explicit Unlock already gave back.
    if (m_bLocked) Unlock();
  }
  HRESULT Lock() {
    HRESULT hr = m_cs.Lock();
    if (SUCCEEDED(hr)) m_bLocked = true;
    return hr;
  }
  void Unlock() {
    m_cs.Unlock();
    m_bLocked = false;
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;

 private:
  TLock& m_cs;
  bool m_bLocked;
};

// ---------------------------------------------------------------------------
// Smart pointers.
inline IUnknown* AtlComPtrAssign(IUnknown** pp, IUnknown* lp) {
  // AddRef comes before Release so that assigning the pointer already held cannot drop the count
  // to zero in between.
  if (lp) lp->AddRef();
  if (*pp) (*pp)->Release();
  *pp = lp;
  return lp;
}

inline IUnknown* AtlComQIPtrAssign(IUnknown** pp, IUnknown* lp, REFIID riid) {
  // The old pointer is set aside and *pp nulled first, so a null lp leaves the target empty. The
  // old reference is released only after the query, because it may be what keeps lp alive.
  IUnknown* pTemp = *pp;
  *pp = nullptr;
  if (lp) lp->QueryInterface(riid, reinterpret_cast<void**>(pp));
  if (pTemp) pTemp->Release();
  return *pp;
}

template <class T>
class CComPtrBase {
 protected:
  CComPtrBase() noexcept : p(nullptr) {}
  // Takes a reference of its own; the caller still owns the one it came with. Attach is the way to
  // hand a reference over.
  CComPtrBase(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }

 public:
  typedef T _PtrClass;
  ~CComPtrBase() {
    if (p) p->Release();
  }
  operator T*() const noexcept { return p; }
  T& operator*() const { return *p; }
  // Gives out the raw slot for out-parameters. A callee that writes through it replaces p without
  // a Release, so the pointer should be empty beforehand.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator<(T* pT) const noexcept { return p < pT; }
  bool operator==(T* pT) const noexcept { return p == pT; }
  bool operator!=(T* pT) const noexcept { return p != pT; }
  void Release() {
    T* pTemp = p;
    if (pTemp) {
      // Cleared before the call, since Release may destroy the object and run code that comes back
      // to this pointer, which must then find it empty.
      p = nullptr;
      pTemp->Release();
    }
  }
  // Compares COM identity. Two interface pointers of one object may differ in address, but a query
  // for IUnknown yields the same pointer for both. Two nulls count as equal, one null does not.
  bool IsEqualObject(IUnknown* pOther) {
    if (p == nullptr && pOther == nullptr) return true;
    if (p == nullptr || pOther == nullptr) return false;
    IUnknown* punk1 = nullptr;
    IUnknown* punk2 = nullptr;
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&punk1));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&punk2));
    bool same = punk1 == punk2;
    if (punk1) punk1->Release();
    if (punk2) punk2->Release();
    return same;
  }
  // Takes over the caller's reference without AddRef, after releasing the one held.
  void Attach(T* p2) {
    if (p) p->Release();
    p = p2;
  }
  // The caller receives the reference and must release it; the destructor then finds null.
  T* Detach() {
    T* pt = p;
    p = nullptr;
    return pt;
  }
  // The caller gets its own reference and must release it. An empty pointer still returns S_OK,
  // with null stored.
  HRESULT CopyTo(T** ppT) {
    if (ppT == nullptr) return E_POINTER;
    *ppT = p;
    if (p) p->AddRef();
    return S_OK;
  }
  // The new object goes straight into p with no release of a previous one, so call this on an
  // empty pointer.
  HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
  }
  HRESULT CoCreateInstance(LPCOLESTR szProgID, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) {
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(szProgID, &clsid);
    if (SUCCEEDED(hr))
      hr = ::CoCreateInstance(clsid, pUnkOuter, dwClsContext, __uuidof(T), reinterpret_cast<void**>(&p));
    return hr;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const {
    if (pp == nullptr) return E_POINTER;
    // An empty pointer reports E_POINTER, the same code as a null output argument.
    if (p == nullptr) return E_POINTER;
    return p->QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }

  T* p;
};

template <class T>
class CComPtr : public CComPtrBase<T> {
 public:
  CComPtr() noexcept {}
  CComPtr(std::nullptr_t) noexcept {}
  CComPtr(T* lp) noexcept : CComPtrBase<T>(lp) {}
  CComPtr(const CComPtr<T>& lp) noexcept : CComPtrBase<T>(lp.p) {}
  CComPtr(CComPtr<T>&& lp) noexcept { this->p = lp.Detach(); }
  T* operator=(T* lp) noexcept {
    if (this->p != lp) {
      if (lp) lp->AddRef();
      // The new pointer is in place before the old one is released, so code run by that Release
      // sees the updated state.
      T* old = this->p;
      this->p = lp;
      if (old) old->Release();
    }
    return *this;
  }
  T* operator=(const CComPtr<T>& lp) noexcept { return *this = lp.p; }
  T* operator=(CComPtr<T>&& lp) noexcept {
    // std::addressof is needed because the overloaded & would return the address of p instead.
    // Without the self test, Detach would empty the pointer and its Release would be lost.
    if (this != std::addressof(lp)) this->Attach(lp.Detach());
    return *this;
  }
  // Assignment from a pointer to another interface queries for T.
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, T>>>
  T* operator=(const CComPtr<Q>& lp) {
    // q starts null, so a null source leaves this pointer empty. A successful query has already
    // added the reference that Attach takes over.
    T* q = nullptr;
    if (lp.p) lp.p->QueryInterface(__uuidof(T), reinterpret_cast<void**>(&q));
    this->Attach(q);
    return *this;
  }
};

// piid must be a constant address, which the static constexpr GUID behind __uuidof provides.
template <class T, const IID* piid = &__uuidof(T)>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr<T, piid>& lp) noexcept : CComPtr<T>(lp.p) {}
  CComQIPtr(IUnknown* lp) {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  // The constraint leaves T* and IUnknown* to their own overloads. A pointer to another type, even
  // one derived from T, matches here exactly and is queried rather than converted.
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, T> && !std::is_same_v<Q, IUnknown>>>
  CComQIPtr(Q* lp) {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  T* operator=(T* lp) {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  T* operator=(const CComQIPtr<T, piid>& lp) {
    CComPtr<T>::operator=(lp.p);
    return *this;
  }
  T* operator=(IUnknown* lp) {
    return static_cast<T*>(AtlComQIPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp, *piid));
  }
  template <class Q, class = std::enable_if_t<!std::is_same_v<Q, T> && !std::is_same_v<Q, IUnknown>>>
  T* operator=(Q* lp) {
    // Replaces the held pointer with the result of the query, so a source lacking the interface
    // leaves this one empty.
    return static_cast<T*>(AtlComQIPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp, *piid));
  }
};

// IUnknown as the target: no query is needed for any interface.
template <>
class CComQIPtr<IUnknown, &IID_IUnknown> : public CComPtr<IUnknown> {
 public:
  // With T as IUnknown, the general template's T* and IUnknown* overloads would have identical
  // signatures, hence this separate class.
  CComQIPtr() noexcept {}
  CComQIPtr(IUnknown* lp) {
    // The query swaps whatever interface was passed for the object's identity pointer.
    if (lp) lp->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr(const CComQIPtr<IUnknown, &IID_IUnknown>& lp) noexcept : CComPtr<IUnknown>(lp.p) {}
  IUnknown* operator=(IUnknown* lp) {
    return AtlComQIPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp, IID_IUnknown);
  }
  IUnknown* operator=(const CComQIPtr<IUnknown, &IID_IUnknown>& lp) {
    // The source is already an IUnknown smart pointer, so counting is enough and no query is made.
    return AtlComPtrAssign(reinterpret_cast<IUnknown**>(&this->p), lp.p);
  }
};
typedef CComQIPtr<IDispatch, &IID_IDispatch> CComDispatchDriver;
