// CComSafeArray<T>: owns a SAFEARRAY and keeps it locked while held, so
// GetAt can hand out references into its data.
#pragma once

#include <atlbase.h>

#include <stdexcept>

// Links an element type to its VARTYPE. The general template has no body, so an element type
// without a mapping does not compile unless the VARTYPE is given explicitly.
template <class T>
struct _ATL_AutomationType;
#define OX_ATL_AUTOMATION_TYPE(type, vartype) \
  template <>                                 \
  struct _ATL_AutomationType<type> {          \
    static constexpr VARTYPE vt = vartype;    \
  };
// Each C++ type can be mapped only once. VARIANT_BOOL is the same type as SHORT, so an array of
// VT_BOOL must name its VARTYPE as the second template argument.
OX_ATL_AUTOMATION_TYPE(CHAR, VT_I1)
OX_ATL_AUTOMATION_TYPE(BYTE, VT_UI1)
OX_ATL_AUTOMATION_TYPE(SHORT, VT_I2)
OX_ATL_AUTOMATION_TYPE(USHORT, VT_UI2)
OX_ATL_AUTOMATION_TYPE(LONG, VT_I4)
OX_ATL_AUTOMATION_TYPE(ULONG, VT_UI4)
OX_ATL_AUTOMATION_TYPE(LONGLONG, VT_I8)
OX_ATL_AUTOMATION_TYPE(ULONGLONG, VT_UI8)
OX_ATL_AUTOMATION_TYPE(FLOAT, VT_R4)
OX_ATL_AUTOMATION_TYPE(DOUBLE, VT_R8)
OX_ATL_AUTOMATION_TYPE(BSTR, VT_BSTR)
OX_ATL_AUTOMATION_TYPE(VARIANT, VT_VARIANT)
OX_ATL_AUTOMATION_TYPE(IUnknown*, VT_UNKNOWN)
OX_ATL_AUTOMATION_TYPE(IDispatch*, VT_DISPATCH)
#undef OX_ATL_AUTOMATION_TYPE

template <class T, VARTYPE _vartype = _ATL_AutomationType<T>::vt>
class CComSafeArray {
 public:
  // While set by Attach, the array carries one lock from this object; Destroy and Detach each take
  // that lock off again.
  SAFEARRAY* m_psa = nullptr;

  CComSafeArray() = default;
  // A constructor cannot return the HRESULT, so a failed creation shows only as a null m_psa.
  explicit CComSafeArray(ULONG ulCount, LONG lLBound = 0) { Create(ulCount, lLBound); }
  CComSafeArray(const SAFEARRAYBOUND* bounds, UINT uDims) { Create(bounds, uDims); }
  CComSafeArray(const SAFEARRAY* psa) { CopyFrom(psa); }
  CComSafeArray(const CComSafeArray& other) { CopyFrom(other.m_psa); }
  CComSafeArray& operator=(const CComSafeArray& other) {
    if (this != &other) CopyFrom(other.m_psa);
    return *this;
  }
  CComSafeArray& operator=(const SAFEARRAY* psa) {
    CopyFrom(psa);
    return *this;
  }
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG ulCount = 0, LONG lLBound = 0) {
    SAFEARRAYBOUND b = {ulCount, lLBound};
    return Create(&b, 1);
  }
  HRESULT Create(const SAFEARRAYBOUND* bounds, UINT uDims = 1) {
    // Does not replace an array already held; Destroy or Detach has to come first.
    if (m_psa != nullptr) return E_FAIL;
    if (bounds == nullptr || uDims == 0) return E_INVALIDARG;
    SAFEARRAY* psa = SafeArrayCreate(_vartype, uDims, const_cast<SAFEARRAYBOUND*>(bounds));
    if (psa == nullptr) return E_OUTOFMEMORY;
    return Attach(psa);
  }
  HRESULT Destroy() {
    if (m_psa == nullptr) return S_OK;
    // SafeArrayDestroy refuses a locked array, so this object's own lock must go first.
    SafeArrayUnlock(m_psa);
    HRESULT hr = SafeArrayDestroy(m_psa);
    m_psa = nullptr;
    return hr;
  }
  // Takes over the array itself without copying; after success the caller must not destroy it.
  HRESULT Attach(const SAFEARRAY* psaSrc) {
    if (psaSrc == nullptr) return E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    SAFEARRAY* psa = const_cast<SAFEARRAY*>(psaSrc);
    // Checked before the current array is given up, so a wrong element type leaves this object as
    // it was.
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != _vartype) return E_INVALIDARG;
    HRESULT hr = Destroy();
    if (FAILED(hr)) return hr;
    hr = SafeArrayLock(psa);
    if (SUCCEEDED(hr)) m_psa = psa;
    return hr;
  }
  // The caller receives the array unlocked and becomes responsible for destroying it.
  SAFEARRAY* Detach() {
    if (m_psa) SafeArrayUnlock(m_psa);
    SAFEARRAY* p = m_psa;
    m_psa = nullptr;
    return p;
  }
  HRESULT CopyFrom(const SAFEARRAY* psaSrc) {
    if (psaSrc == nullptr) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(const_cast<SAFEARRAY*>(psaSrc), &copy);
    if (FAILED(hr)) return hr;
    hr = Attach(copy);
    // A refused copy still belongs to this function, so it is destroyed here.
    if (FAILED(hr)) SafeArrayDestroy(copy);
    return hr;
  }
  HRESULT CopyTo(SAFEARRAY** ppsa) const {
    if (ppsa == nullptr) return E_POINTER;
    // The result is an independent array that the caller destroys.
    return SafeArrayCopy(m_psa, ppsa);
  }

  operator SAFEARRAY*() const { return m_psa; }
  SAFEARRAY** GetSafeArrayPtr() { return &m_psa; }
  SAFEARRAY* GetSafeArray() const { return m_psa; }
  VARTYPE GetType() const { return _vartype; }
  UINT GetDimensions() const { return m_psa ? SafeArrayGetDim(m_psa) : 0; }

  // Dimensions count from 0 here, as in ATL.
  LONG GetLowerBound(UINT uDim = 0) const {
    LONG l = 0;
    // The API counts dimensions from 1, hence the added one.
    if (m_psa) SafeArrayGetLBound(m_psa, uDim + 1, &l);
    return l;
  }
  LONG GetUpperBound(UINT uDim = 0) const {
    // With the lower bound's default of 0, this makes an empty range when nothing is held.
    LONG u = -1;
    if (m_psa) SafeArrayGetUBound(m_psa, uDim + 1, &u);
    return u;
  }
  ULONG GetCount(UINT uDim = 0) const {
    if (m_psa == nullptr) return 0;
    // Widened to 64 bits so that far-apart bounds do not overflow. Bounds 5 to 7 give 3; an empty
    // array has its upper bound one below the lower and gives 0.
    return ULONG(int64_t(GetUpperBound(uDim)) - GetLowerBound(uDim) + 1);
  }

  // The element at lIndex of a one-dimensional array (bounds checked: an
  // index outside them is a programming error and throws).
  T& GetAt(LONG lIndex) const {
    // The reference points into the array's own data and must not be kept across a Resize, Add or
    // Destroy.
    void* p = nullptr;
    if (m_psa == nullptr || FAILED(SafeArrayPtrOfIndex(m_psa, &lIndex, &p))) throw std::out_of_range("CComSafeArray");
    return *static_cast<T*>(p);
  }
  T& operator[](LONG lIndex) const { return GetAt(lIndex); }

  // Stores a copy of t (texts, variants and interfaces are copied unless bCopy
  // is FALSE, in which case the array takes over t).
  HRESULT SetAt(LONG lIndex, const T& t, BOOL bCopy = TRUE) {
    if (m_psa == nullptr) return E_FAIL;
    void* p = nullptr;
    HRESULT hr = SafeArrayPtrOfIndex(m_psa, &lIndex, &p);
    if (FAILED(hr)) return hr;
    return Store(*static_cast<T*>(p), t, bCopy);
  }
  HRESULT Add(const T& t, BOOL bCopy = TRUE) {
    if (m_psa == nullptr) {
      // Starts from zero elements so that the code below can grow a new array like an existing
      // one.
      HRESULT hr = Create(0, 0);
      if (FAILED(hr)) return hr;
    }
    ULONG count = GetCount();
    // Keeps the lower bound: an array with bounds 1 to 3 becomes 1 to 4 and t goes to index 4.
    HRESULT hr = Resize(count + 1, GetLowerBound());
    if (FAILED(hr)) return hr;
    return SetAt(GetUpperBound(), t, bCopy);
  }
  HRESULT Resize(ULONG ulCount, LONG lLBound = 0) {
    if (m_psa == nullptr) return Create(ulCount, lLBound);
    SAFEARRAYBOUND b = {ulCount, lLBound};
    // SafeArrayRedim fails on a locked array, so the lock is lifted for the call. It is taken
    // again even when the resize fails, because the other methods count on it.
    HRESULT hr = SafeArrayUnlock(m_psa);
    if (FAILED(hr)) return hr;
    hr = SafeArrayRedim(m_psa, &b);
    SafeArrayLock(m_psa);
    return hr;
  }

 private:
  static HRESULT Store(T& cell, const T& t, BOOL bCopy) {
    if constexpr (_vartype == VT_BSTR) {
      BSTR n = t;
      if (bCopy && t) {
        // Copies by byte length, so embedded nulls and odd byte counts are kept. The old text is
        // freed only after this succeeds, so running out of memory leaves the cell unchanged.
        n = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(t), SysStringByteLen(t));
        if (n == nullptr) return E_OUTOFMEMORY;
      }
      SysFreeString(cell);
      cell = n;
      return S_OK;
    } else if constexpr (_vartype == VT_VARIANT) {
      if (!bCopy) {
        HRESULT hr = VariantClear(&cell);
        if (FAILED(hr)) return hr;
        // A plain bitwise move: the cell now owns what t refers to, and the caller must not clear
        // t.
        cell = t;
        return S_OK;
      }
      // VariantCopy clears the cell's old content itself.
      return VariantCopy(&cell, &t);
    } else if constexpr (_vartype == VT_UNKNOWN || _vartype == VT_DISPATCH) {
      // The new reference is added before the old one is released, so storing the pointer already
      // in the cell cannot destroy the object in between.
      if (bCopy && t) t->AddRef();
      if (cell) cell->Release();
      cell = t;
      return S_OK;
    } else {
      (void)bCopy;
      cell = t;
      return S_OK;
    }
  }
};
