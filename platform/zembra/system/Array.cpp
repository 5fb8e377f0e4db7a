// Array: an ordered list of object references (nulls allowed).
#include "classes.h"

// Keeps an ordered list of interface pointers behind 0-based LONG indexes. An index outside the
// list gives E_INVALIDARG before anything changes, and each insertion or removal shifts the
// elements after it.
HRESULT CoArray::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_items.size());
  return S_OK;
}

HRESULT CoArray::get_Element(LONG index, IUnknown** unk) {
  if (unk == nullptr) return E_POINTER;
  *unk = nullptr;
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  return vesksys::CopyOut(m_items[size_t(index)].p, unk);
}

HRESULT CoArray::Add(IUnknown* unk) {
  m_items.emplace_back(unk);
  return S_OK;
}

HRESULT CoArray::Insert(LONG index, IUnknown* unk) {
  // An index equal to the count is accepted here, unlike in Remove or Replace, and appends.
  if (index < 0 || size_t(index) > m_items.size()) return E_INVALIDARG;
  m_items.emplace(m_items.begin() + index, unk);
  return S_OK;
}

HRESULT CoArray::Remove(LONG index) {
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  m_items.erase(m_items.begin() + index);
  return S_OK;
}

HRESULT CoArray::RemoveAll() {
  m_items.clear();
  return S_OK;
}

HRESULT CoArray::Replace(LONG index, IUnknown* unk) {
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  m_items[size_t(index)] = unk;
  return S_OK;
}

HRESULT CoArray::Move(LONG fromIndex, LONG toIndex) {
  const LONG n = LONG(m_items.size());
  if (fromIndex < 0 || fromIndex >= n || toIndex < 0 || toIndex >= n) return E_INVALIDARG;
  // This reference keeps the object alive across the erase. toIndex is its final position: Move(0,
  // 2) on A,B,C,D leaves B,C,A after the erase, then B,C,A,D.
  CComPtr<IUnknown> item = m_items[size_t(fromIndex)];
  m_items.erase(m_items.begin() + fromIndex);
  m_items.emplace(m_items.begin() + toIndex, item);
  return S_OK;
}
