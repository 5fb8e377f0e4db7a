// SAFEARRAY: descriptors, bounds, element access with COM's copy rules.
// The descriptor keeps its bounds in reverse order (the last dimension first),
// and the element type sits in a header just before the descriptor.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Two bytes of type plus fourteen of padding make 16, so the descriptor after it keeps the
// alignment of the allocated block.
struct Header {
  VARTYPE vt;
  USHORT pad[7];  // keeps the descriptor 16-byte aligned
};

// Valid only for descriptors made by AllocDescriptor, since others have no Header in front of
// them.
Header* HeaderOf(SAFEARRAY* psa) { return reinterpret_cast<Header*>(psa) - 1; }

// Returns 0 for a type that arrays cannot hold, which SafeArrayCreate takes as a refusal.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE: return 8;
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH: return sizeof(void*);
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

// The ownership flag chosen here decides how ClearElements, CopyElements and SafeArrayPutElement
// treat a cell. Types without one are handled as plain bytes.
USHORT FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR: return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN: return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH: return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT: return FADF_VARIANT | FADF_HAVEVARTYPE;
    default: return FADF_HAVEVARTYPE;
  }
}

// Multiplies all the bounds, so 3 by 4 gives 12 and an empty dimension gives 0. When it returns
// false, n holds a wrapped product and must not be used.
bool ElementCount(const SAFEARRAY* psa, size_t& n) {
  n = 1;
  for (USHORT i = 0; i < psa->cDims; ++i) {
    if (__builtin_mul_overflow(n, size_t(psa->rgsabound[i].cElements), &n)) return false;
  }
  return true;
}

SAFEARRAY* AllocDescriptor(UINT cDims) {
  // SAFEARRAY already contains one bound, so only cDims - 1 more are added. cDims must be at least
  // 1, or the subtraction wraps. The zeroed block starts with no locks and no data.
  size_t bytes = sizeof(Header) + sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<unsigned char*>(std::calloc(1, bytes));
  if (block == nullptr) return nullptr;
  return reinterpret_cast<SAFEARRAY*>(block + sizeof(Header));
}
void FreeDescriptor(SAFEARRAY* psa) { std::free(HeaderOf(psa)); }

// Releases what the elements own, leaving zeroed memory.
void ClearElements(SAFEARRAY* psa, void* data, size_t count) {
  // psa supplies only the element kind and size; data may be the tail of the array or a buffer
  // outside it.
  auto* p = static_cast<unsigned char*>(data);
  if (psa->fFeatures & FADF_BSTR) {
    for (size_t i = 0; i < count; ++i) SysFreeString(reinterpret_cast<BSTR*>(p)[i]);
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    for (size_t i = 0; i < count; ++i)
      if (IUnknown* u = reinterpret_cast<IUnknown**>(p)[i]) u->Release();
  } else if (psa->fFeatures & FADF_VARIANT) {
    for (size_t i = 0; i < count; ++i) VariantClear(reinterpret_cast<VARIANT*>(p) + i);
  }
  // All-zero bytes are a null BSTR, a null interface or a VT_EMPTY variant, so a cleared cell can
  // be cleared again or assigned without harm.
  std::memset(p, 0, count * psa->cbElements);
}

// Deep-copies count elements; on failure the copied ones are released.
HRESULT CopyElements(SAFEARRAY* psa, const void* src, void* dst, size_t count) {
  // dst is overwritten without releasing what it held, so it must not own anything on entry.
  if (psa->fFeatures & FADF_BSTR) {
    auto* s = static_cast<const BSTR*>(src);
    auto* d = static_cast<BSTR*>(dst);
    for (size_t i = 0; i < count; ++i) {
      // Copying by byte length keeps embedded zeros and odd lengths. A null source stays null
      // instead of becoming an empty string, and so is not mistaken for a failed allocation.
      d[i] = s[i] ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s[i]), SysStringByteLen(s[i])) : nullptr;
      if (s[i] && !d[i]) {
        // Only cells 0 to i - 1 hold copies; cell i received nothing.
        ClearElements(psa, dst, i);
        return E_OUTOFMEMORY;
      }
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* s = static_cast<IUnknown* const*>(src);
    auto* d = static_cast<IUnknown**>(dst);
    for (size_t i = 0; i < count; ++i) {
      d[i] = s[i];
      // Interfaces are shared, not cloned: the copy holds its own reference to the same object.
      if (d[i]) d[i]->AddRef();
    }
  } else if (psa->fFeatures & FADF_VARIANT) {
    auto* s = static_cast<const VARIANT*>(src);
    auto* d = static_cast<VARIANT*>(dst);
    for (size_t i = 0; i < count; ++i) {
      // VariantCopy clears its destination first, so raw memory must be made a valid empty variant
      // before the call.
      VariantInit(d + i);
      HRESULT hr = VariantCopy(d + i, s + i);
      if (FAILED(hr)) {
        ClearElements(psa, dst, i);
        return hr;
      }
    }
  } else {
    std::memcpy(dst, src, count * psa->cbElements);
  }
  return S_OK;
}

// Offset (in elements) of an index tuple; rgIndices[0] is the first dimension,
// which varies fastest.
HRESULT CellOffset(SAFEARRAY* psa, const LONG* rgIndices, size_t& offset) {
  offset = 0;
  size_t multiplier = 1;
  for (USHORT dim = 0; dim < psa->cDims; ++dim) {
    // Walks the stored bounds backwards to take the dimensions in the caller's order. For a
    // zero-based 3 by 4 array, indices (2, 1) give 2 + 1 * 3 = 5.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - dim];
    // The subtraction is done in 64 bits because an index near the top of LONG with a negative
    // lower bound would overflow 32.
    int64_t i = int64_t(rgIndices[dim]) - b.lLbound;
    // A dimension with no elements refuses every index, so a successful offset lies below the
    // element count.
    if (i < 0 || i >= int64_t(b.cElements)) return DISP_E_BADINDEX;
    offset += size_t(i) * multiplier;
    multiplier *= b.cElements;
  }
  return S_OK;
}
}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  // The dimension count is stored in a USHORT, hence the upper limit.
  if (cDims == 0 || cDims > 0xFFFF || rgsabound == nullptr) return nullptr;
  ULONG cb = ElementSize(vt);
  if (cb == 0) return nullptr;
  SAFEARRAY* psa = AllocDescriptor(cDims);
  if (psa == nullptr) return nullptr;
  HeaderOf(psa)->vt = vt;
  psa->cDims = USHORT(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = cb;
  // Reverses the caller's bounds: for two dimensions, the first goes to rgsabound[1] and the last
  // to rgsabound[0], where SafeArrayRedim expects it.
  for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  size_t n;
  size_t bytes;
  // Both products are checked, and the data is limited to 2^40 bytes, before any memory for it is
  // requested.
  if (!ElementCount(psa, n) || __builtin_mul_overflow(n, size_t(cb), &bytes) || bytes > (size_t(1) << 40)) {
    FreeDescriptor(psa);
    return nullptr;
  }
  // An empty array still gets one byte, because calloc of zero bytes may return null and look like
  // a failure. Zeroed cells are valid empty values for every supported type.
  psa->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (psa->pvData == nullptr) {
    FreeDescriptor(psa);
    return nullptr;
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND b = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &b);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  // A lock means someone may hold a pointer into the data, so the array is left untouched.
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  size_t n;
  ElementCount(psa, n);
  // The elements are released while the data and the flags describing it still exist; the
  // descriptor goes last because HeaderOf is computed from it.
  if (psa->pvData) ClearElements(psa, psa->pvData, n);
  std::free(psa->pvData);
  FreeDescriptor(psa);
  return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  *pvt = HeaderOf(psa)->vt;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  // nDim counts from 1, so dimension 1 is read from the last stored bound, rgsabound[cDims - 1].
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  // The upper bound is inclusive: lower bound 1 with 5 elements gives 5, and an empty dimension
  // gives one less than its lower bound.
  const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
  *plUbound = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks >= 0xFFFF) return E_UNEXPECTED;
  __atomic_add_fetch(&psa->cLocks, 1, __ATOMIC_SEQ_CST);
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  ULONG cur = __atomic_load_n(&psa->cLocks, __ATOMIC_SEQ_CST);
  // A failed exchange reloads cur, and the zero test then runs again, so racing unlocks cannot
  // take the count below zero.
  do {
    if (cur == 0) return E_UNEXPECTED;
  } while (!__atomic_compare_exchange_n(&psa->cLocks, &cur, cur - 1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST));
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // Each successful call adds a lock that SafeArrayUnaccessData must take off again; until then
  // the array can be neither resized nor destroyed.
  HRESULT hr = SafeArrayLock(psa);
  *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
  return hr;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // No lock is taken here, so the returned pointer lasts only until the array is resized or
  // destroyed. Callers who keep it need a lock of their own.
  size_t off;
  HRESULT hr = CellOffset(psa, rgIndices, off);
  if (FAILED(hr)) return hr;
  *ppvData = static_cast<unsigned char*>(psa->pvData) + off * psa->cbElements;
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  // While the lock is held, SafeArrayRedim and SafeArrayDestroy refuse to work, so the cell stays
  // in place during the copy.
  SafeArrayLock(psa);
  // Whatever pv held is discarded, not released. The caller owns the value it receives and must
  // free it.
  if (psa->fFeatures & FADF_VARIANT) VariantInit(static_cast<VARIANT*>(pv));
  hr = CopyElements(psa, cell, pv, 1);
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
  void* cell;
  HRESULT hr = SafeArrayPtrOfIndex(psa, rgIndices, &cell);
  if (FAILED(hr)) return hr;
  SafeArrayLock(psa);
  if (psa->fFeatures & FADF_BSTR) {
    // pv is the text itself; a null text stores a null BSTR.
    BSTR s = static_cast<BSTR>(pv);
    // The copy is made before the old string is freed, so a failed allocation leaves the cell as
    // it was, and storing a cell's own string into itself works.
    BSTR copy = s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
    if (s && !copy) {
      hr = E_OUTOFMEMORY;
    } else {
      SysFreeString(*static_cast<BSTR*>(cell));
      *static_cast<BSTR*>(cell) = copy;
    }
  } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    // pv is the interface pointer itself.
    IUnknown* u = static_cast<IUnknown*>(pv);
    // The new reference is taken before the old one is dropped, because both may be the same
    // object with this cell holding its last reference.
    if (u) u->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(cell);
    *static_cast<IUnknown**>(cell) = u;
    // Release can run the object's own code, so it comes after the cell already holds its new
    // value.
    if (old) old->Release();
  } else if (pv == nullptr) {
    // Null has a meaning only for strings and interfaces; the remaining kinds read their value
    // through pv.
    hr = E_INVALIDARG;
  } else if (psa->fFeatures & FADF_VARIANT) {
    VARIANT copy;
    VariantInit(&copy);
    hr = VariantCopy(&copy, static_cast<const VARIANT*>(pv));
    if (SUCCEEDED(hr)) {
      // The cell is cleared only once the copy has succeeded. The copy's bytes then move into the
      // cell along with what they own, so the local variant must not be cleared.
      VariantClear(static_cast<VARIANT*>(cell));
      *static_cast<VARIANT*>(cell) = copy;
    }
  } else {
    std::memcpy(cell, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
  if (psa == nullptr || psaboundNew == nullptr) return E_INVALIDARG;
  if (psa->cLocks > 0) return DISP_E_ARRAYISLOCKED;
  // Data flagged as fixed in size or as living outside the heap cannot be passed to realloc.
  if (psa->fFeatures & (FADF_FIXEDSIZE | FADF_STATIC | FADF_EMBEDDED)) return DISP_E_ARRAYISLOCKED;
  size_t oldCount, inner = 1;
  ElementCount(psa, oldCount);
  // Counts the cells in one step of the last dimension, whose own bound at index 0 is left out.
  // Resizing 3 by 4 to 3 by 6 gives inner = 3 and newCount = 18.
  for (USHORT i = 1; i < psa->cDims; ++i) inner *= psa->rgsabound[i].cElements;
  size_t newCount, bytes;
  if (__builtin_mul_overflow(inner, size_t(psaboundNew->cElements), &newCount) ||
      __builtin_mul_overflow(newCount, size_t(psa->cbElements), &bytes) || bytes > (size_t(1) << 40))
    return E_OUTOFMEMORY;
  auto* data = static_cast<unsigned char*>(psa->pvData);
  // The last dimension varies slowest, so shrinking removes only cells at the end. What they own
  // is released here, before realloc drops the memory that refers to it.
  if (newCount < oldCount) ClearElements(psa, data + newCount * psa->cbElements, oldCount - newCount);
  void* grown = std::realloc(data, bytes ? bytes : 1);
  if (grown == nullptr) return E_OUTOFMEMORY;
  data = static_cast<unsigned char*>(grown);
  // realloc leaves the added memory undefined, and later calls would take its bytes for owned
  // strings or pointers. Going from 12 to 18 cells zeroes cells 12 to 17.
  if (newCount > oldCount) std::memset(data + oldCount * psa->cbElements, 0, (newCount - oldCount) * psa->cbElements);
  psa->pvData = data;
  psa->rgsabound[0] = *psaboundNew;  // the last dimension
  return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  // Copying a null array succeeds and gives a null result.
  if (psa == nullptr) return S_OK;
  SAFEARRAY* out = AllocDescriptor(psa->cDims);
  if (out == nullptr) return E_OUTOFMEMORY;
  *HeaderOf(out) = *HeaderOf(psa);
  out->cDims = psa->cDims;
  // These flags describe where the source's memory lives. The copy is on the heap, and keeping
  // them would make SafeArrayRedim refuse it.
  out->fFeatures = USHORT(psa->fFeatures & ~(FADF_AUTO | FADF_STATIC | FADF_EMBEDDED | FADF_FIXEDSIZE));
  out->cbElements = psa->cbElements;
  // The copy starts unlocked even when the source is locked.
  out->cLocks = 0;
  // Both descriptors store their bounds in reverse, so they are copied straight across.
  for (USHORT i = 0; i < psa->cDims; ++i) out->rgsabound[i] = psa->rgsabound[i];
  size_t n;
  ElementCount(psa, n);
  size_t bytes = n * psa->cbElements;
  out->pvData = std::calloc(bytes ? bytes : 1, 1);
  if (out->pvData == nullptr) {
    FreeDescriptor(out);
    return E_OUTOFMEMORY;
  }
  HRESULT hr = CopyElements(out, psa->pvData, out->pvData, n);
  if (FAILED(hr)) {
    // CopyElements has already released the elements it had copied, so only the memory is left to
    // free.
    std::free(out->pvData);
    FreeDescriptor(out);
    return hr;
  }
  *ppsaOut = out;
  return S_OK;
}
