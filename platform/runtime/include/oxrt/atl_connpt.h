// Connection points: IConnectionPointContainerImpl, IConnectionPointImpl and
// the connection-point map. Each connection point is a small object of its
// own identity whose references count on the object that holds it.
#pragma once

#include "oxrt/atl_object.h"

#include <memory>
#include <new>
#include <vector>

// The sinks of one connection point. Cookies are slot numbers from 1; a
// removed sink leaves a null slot, which the Fire_ helpers skip.
class CComDynamicUnkArray {
 public:
  CComDynamicUnkArray() = default;
  // A copy would hold the same pointers without references of its own, and both destructors would
  // release them.
  CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
  CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;
  ~CComDynamicUnkArray() {
    for (IUnknown* p : m_p)
      if (p) p->Release();
  }
  // Takes the reference held by pUnk; 0 when no slot can be had.
  DWORD Add(IUnknown* pUnk) {
    // The first gap is reused before the array grows. With sinks in slots 1 to 3, Remove(2)
    // followed by Add returns cookie 2 again, so a cookie means nothing once it has been removed.
    for (size_t i = 0; i < m_p.size(); ++i)
      if (m_p[i] == nullptr) {
        m_p[i] = pUnk;
        return DWORD(i + 1);
      }
    // The exception must not leave through a COM method; the 0 lets Advise report a failure code
    // instead.
    try {
      m_p.push_back(pUnk);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    return DWORD(m_p.size());
  }
  // Removes and releases the sink of dwCookie.
  BOOL Remove(DWORD dwCookie) {
    // Zero is tested first because dwCookie - 1 would wrap around.
    if (dwCookie == 0 || dwCookie > m_p.size() || m_p[dwCookie - 1] == nullptr) return FALSE;
    IUnknown* p = m_p[dwCookie - 1];
    // The slot is cleared rather than erased so that the other cookies keep their positions, and
    // before Release so that a sink calling back already finds the gap.
    m_p[dwCookie - 1] = nullptr;
    p->Release();
    return TRUE;
  }
  // Compares raw pointers, so *pp must be the interface pointer that was stored, which may differ
  // from the sink's IUnknown pointer.
  DWORD GetCookie(IUnknown** pp) const {
    for (size_t i = 0; i < m_p.size(); ++i)
      if (m_p[i] == *pp) return DWORD(i + 1);
    return 0;
  }
  IUnknown* GetUnknown(DWORD dwCookie) const {
    // Null stands both for a cookie out of range and for a gap.
    return (dwCookie == 0 || dwCookie > m_p.size()) ? nullptr : m_p[dwCookie - 1];
  }
  int GetSize() const { return int(m_p.size()); }
  // The index counts from 0, so the sink at i has cookie i + 1.
  IUnknown* GetAt(int i) const { return (i < 0 || size_t(i) >= m_p.size()) ? nullptr : m_p[size_t(i)]; }
  // The range includes null slots, and an Add that grows the vector invalidates pointers into it.
  IUnknown** begin() { return m_p.data(); }
  IUnknown** end() { return m_p.data() + m_p.size(); }

 private:
  std::vector<IUnknown*> m_p;
};

namespace oxrt::cp {
// A snapshot enumerator over items of type Item (CONNECTDATA or IConnectionPoint*),
// holding a reference on the object the items belong to.
template <class Base, class Item>
class Enum final : public Base {
 public:
  // Each enumerator takes its own reference on every item, even when a clone shares the vector,
  // and its destructor gives them back. For an object with two connection points, one enumerator
  // holds three references on it: one as owner and one through each point.
  Enum(std::shared_ptr<std::vector<Item>> items, IUnknown* owner) : m_items(std::move(items)), m_owner(owner) {
    if (m_owner) m_owner->AddRef();
    for (Item& it : *m_items) AddRefItem(it);
    // Counts the enumerator as a live object of the module until the destructor calls Unlock.
    _pAtlModule->Lock();
  }
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (InlineIsEqualUnknown(riid) || InlineIsEqualGUID(riid, __uuidof(Base))) {
      *ppv = static_cast<Base*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ULONG(InterlockedIncrement(&m_ref)); }
  STDMETHOD_(ULONG, Release)() override {
    // The count is kept in a local because the members are gone after delete this.
    LONG r = InterlockedDecrement(&m_ref);
    if (r == 0) delete this;
    return ULONG(r);
  }
  STDMETHOD(Next)(ULONG celt, Item* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // The fetched count may be left out only when at most one item is asked for, since S_OK or
    // S_FALSE then tells whether it came.
    if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
    ULONG n = 0;
    // Each item handed out carries a reference the caller must release. With 3 items, Next(2)
    // gives 2 and S_OK; a second Next(2) gives 1 and S_FALSE.
    for (; n < celt && m_pos < m_items->size(); ++n, ++m_pos) {
      rgelt[n] = (*m_items)[m_pos];
      AddRefItem(rgelt[n]);
    }
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHOD(Skip)(ULONG celt) override {
    // Skipping exactly what is left succeeds: with 5 items at position 3, Skip(2) returns S_OK,
    // while Skip(3) also stops at 5 but returns S_FALSE.
    size_t left = m_items->size() - m_pos;
    if (celt > left) {
      m_pos = m_items->size();
      return S_FALSE;
    }
    m_pos += celt;
    return S_OK;
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHOD(Clone)(Base** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    // The clone shares the item vector, which is not changed after construction, but keeps its own
    // position, copied below.
    auto* e = new (std::nothrow) Enum(m_items, m_owner);
    if (e == nullptr) {
      *ppEnum = nullptr;
      return E_OUTOFMEMORY;
    }
    e->m_pos = m_pos;
    e->AddRef();
    *ppEnum = e;
    return S_OK;
  }

 private:
  ~Enum() {
    // Items go before the owner: a connection point's Release counts on the object, which the
    // owner reference keeps alive during the loop.
    for (Item& it : *m_items) ReleaseItem(it);
    if (m_owner) m_owner->Release();
    _pAtlModule->Unlock();
  }
  static void AddRefItem(CONNECTDATA& d) {
    if (d.pUnk) d.pUnk->AddRef();
  }
  static void AddRefItem(IConnectionPoint*& p) {
    if (p) p->AddRef();
  }
  static void ReleaseItem(CONNECTDATA& d) {
    if (d.pUnk) d.pUnk->Release();
  }
  static void ReleaseItem(IConnectionPoint*& p) {
    if (p) p->Release();
  }
  // Starts at 0, so whoever creates an enumerator must call AddRef once before handing it out.
  LONG m_ref = 0;
  std::shared_ptr<std::vector<Item>> m_items;
  IUnknown* m_owner;
  size_t m_pos = 0;
};
}  // namespace oxrt::cp

// Finds the connection point for one outgoing interface among an object's bases.
template <const IID* piid>
class _ICPLocator {
 public:
  virtual IConnectionPoint* _LocCP() = 0;
};

// T is the object class deriving from this template; it supplies AddRef, Release, QueryInterface,
// Lock and Unlock. A different CDV must offer Add, Remove, GetUnknown, GetSize and GetAt as
// CComDynamicUnkArray does.
template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public _ICPLocator<piid> {
 public:
  IConnectionPointImpl() : m_point(this) {}
  // m_point stores the address of this base, so a copied point would refer to the wrong object.
  IConnectionPointImpl(const IConnectionPointImpl&) = delete;
  IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;

  // Adds no reference; callers that hand the pointer out must call AddRef themselves.
  IConnectionPoint* _LocCP() override { return &m_point; }
  static const IID& GetIID() { return *piid; }

  // The sinks, walked by the object's Fire_ helpers (null slots are gaps).
  CDV m_vec;

 private:
  class Point final : public IConnectionPoint {
   public:
    explicit Point(IConnectionPointImpl* owner) : m_owner(owner) {}
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
      if (ppv == nullptr) return E_POINTER;
      // The point has its own identity and answers for these two interfaces alone; the object's
      // other interfaces are reached through GetConnectionPointContainer.
      if (InlineIsEqualUnknown(riid) || InlineIsEqualGUID(riid, IID_IConnectionPoint)) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // The point lives inside its object, so it counts on the object.
    STDMETHOD_(ULONG, AddRef)() override { return Object()->AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return Object()->Release(); }

    STDMETHOD(GetConnectionInterface)(IID* pIID) override {
      if (pIID == nullptr) return E_POINTER;
      *pIID = *piid;
      return S_OK;
    }
    STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** ppCPC) override {
      if (ppCPC == nullptr) return E_POINTER;
      return Object()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
    }
    STDMETHOD(Advise)(IUnknown* pUnkSink, DWORD* pdwCookie) override {
      if (pdwCookie == nullptr) return E_POINTER;
      *pdwCookie = 0;
      if (pUnkSink == nullptr) return E_POINTER;
      IUnknown* sink = nullptr;
      // The pointer kept is the sink's *piid interface although its type says IUnknown, which is
      // what lets firing code cast it back. The reference from QueryInterface is the one the array
      // takes over.
      if (FAILED(pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink))) || sink == nullptr)
        return CONNECT_E_CANNOTCONNECT;
      // The lock covers only the change to the array; the sink's own code in QueryInterface has
      // already run outside it.
      Object()->Lock();
      DWORD cookie = m_owner->m_vec.Add(sink);
      Object()->Unlock();
      if (cookie == 0) {
        // The array did not take the sink, so the reference from QueryInterface is returned here.
        sink->Release();
        return CONNECT_E_ADVISELIMIT;
      }
      *pdwCookie = cookie;
      return S_OK;
    }
    STDMETHOD(Unadvise)(DWORD dwCookie) override {
      Object()->Lock();
      // Null for an unknown cookie or a gap; Remove then returns FALSE and the caller gets
      // CONNECT_E_NOCONNECTION.
      IUnknown* sink = m_owner->m_vec.GetUnknown(dwCookie);
      if (sink) sink->AddRef();  // released after the lock, in case the sink calls back
      BOOL removed = m_owner->m_vec.Remove(dwCookie);
      Object()->Unlock();
      if (sink) sink->Release();
      return removed ? S_OK : CONNECT_E_NOCONNECTION;
    }
    STDMETHOD(EnumConnections)(IEnumConnections** ppEnum) override {
      if (ppEnum == nullptr) return E_POINTER;
      *ppEnum = nullptr;
      auto items = std::make_shared<std::vector<CONNECTDATA>>();
      // Held until the enumerator's constructor has taken its references. The collected pointers
      // are borrowed until then, and an Unadvise on another thread could release a sink in
      // between.
      Object()->Lock();
      for (int i = 0; i < m_owner->m_vec.GetSize(); ++i)
        if (IUnknown* p = m_owner->m_vec.GetAt(i)) items->push_back({p, DWORD(i + 1)});
      // No owner is passed, because the references on the sinks themselves keep the items valid.
      auto* e = new (std::nothrow) oxrt::cp::Enum<IEnumConnections, CONNECTDATA>(items, nullptr);
      Object()->Unlock();
      if (e == nullptr) return E_OUTOFMEMORY;
      e->AddRef();
      *ppEnum = e;
      return S_OK;
    }

   private:
    // The downcast is unchecked, so T must be the class that really derives from this
    // IConnectionPointImpl.
    T* Object() { return static_cast<T*>(m_owner); }
    IConnectionPointImpl* m_owner;
  };
  Point m_point;
};

// One row of the map: a function that takes the object as T* in a void* and returns the point
// without a reference.
struct _ATL_CONNMAP_ENTRY {
  IConnectionPoint* (*pfnLocate)(void* pThis);  // null ends the map
};

// Used inside the class definition of x; it opens a static GetConnMap, which
// IConnectionPointContainerImpl walks.
#define BEGIN_CONNECTION_POINT_MAP(x)                           \
  typedef x _atl_conn_classtype;                                \
  static const _ATL_CONNMAP_ENTRY* GetConnMap(int* pnEntries) { \
    static const _ATL_CONNMAP_ENTRY _entries[] = {
// The locator base is chosen by the address of iid, so x must derive from IConnectionPointImpl
// with that same IID object or the cast does not compile.
#define CONNECTION_POINT_ENTRY(iid)                                                               \
  {[](void* pThis) -> IConnectionPoint* {                                                         \
    return static_cast<_ICPLocator<&(iid)>*>(static_cast<_atl_conn_classtype*>(pThis))->_LocCP(); \
  }},
// Adds the null row that ends the walk and leaves it out of the count: two entries make three
// rows, reported as 2.
#define END_CONNECTION_POINT_MAP()                                             \
  { nullptr }                                                                  \
  }                                                                            \
  ;                                                                            \
  if (pnEntries) *pnEntries = int(sizeof(_entries) / sizeof(_entries[0])) - 1; \
  return _entries;                                                             \
  }

// T must derive from this class and define the connection-point map, whose GetConnMap both methods
// walk.
template <class T>
class ATL_NO_VTABLE IConnectionPointContainerImpl : public IConnectionPointContainer {
 public:
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = nullptr;
    T* pT = static_cast<T*>(this);
    auto items = std::make_shared<std::vector<IConnectionPoint*>>();
    // The pointers are collected without references; the enumerator's constructor adds them.
    for (const _ATL_CONNMAP_ENTRY* e = T::GetConnMap(nullptr); e->pfnLocate; ++e) items->push_back(e->pfnLocate(pT));
    auto* en = new (std::nothrow)
        oxrt::cp::Enum<IEnumConnectionPoints, IConnectionPoint*>(items, static_cast<IConnectionPointContainer*>(this));
    if (en == nullptr) return E_OUTOFMEMORY;
    en->AddRef();
    *ppEnum = en;
    return S_OK;
  }
  STDMETHOD(FindConnectionPoint)(REFIID riid, IConnectionPoint** ppCP) override {
    if (ppCP == nullptr) return E_POINTER;
    *ppCP = nullptr;
    T* pT = static_cast<T*>(this);
    for (const _ATL_CONNMAP_ENTRY* e = T::GetConnMap(nullptr); e->pfnLocate; ++e) {
      IConnectionPoint* cp = e->pfnLocate(pT);
      IID iid;
      if (SUCCEEDED(cp->GetConnectionInterface(&iid)) && InlineIsEqualGUID(iid, riid)) {
        // The map returns a borrowed pointer, so the caller's reference is added here.
        cp->AddRef();
        *ppCP = cp;
        return S_OK;
      }
    }
    return CONNECT_E_NOCONNECTION;
  }
};

// Connects pUnk to the connection point for iid of the object pUnkCP.
inline HRESULT AtlAdvise(IUnknown* pUnkCP, IUnknown* pUnk, const IID& iid, LPDWORD pdw) {
  if (pUnkCP == nullptr || pdw == nullptr) return E_INVALIDARG;
  IConnectionPointContainer* cpc = nullptr;
  HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return hr;
  IConnectionPoint* cp = nullptr;
  hr = cpc->FindConnectionPoint(iid, &cp);
  // The container can go now, since a successful FindConnectionPoint returned a pointer with its
  // own reference.
  cpc->Release();
  if (FAILED(hr)) return hr;
  // The cookie stored in *pdw is what AtlUnadvise needs later, with the same object and iid.
  hr = cp->Advise(pUnk, pdw);
  cp->Release();
  return hr;
}

// Disconnects the sink of cookie dw from the connection point for iid of pUnkCP.
inline HRESULT AtlUnadvise(IUnknown* pUnkCP, const IID& iid, DWORD dw) {
  if (pUnkCP == nullptr) return E_INVALIDARG;
  IConnectionPointContainer* cpc = nullptr;
  HRESULT hr = pUnkCP->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
  if (FAILED(hr)) return hr;
  IConnectionPoint* cp = nullptr;
  hr = cpc->FindConnectionPoint(iid, &cp);
  cpc->Release();
  if (FAILED(hr)) return hr;
  hr = cp->Unadvise(dw);
  cp->Release();
  return hr;
}
