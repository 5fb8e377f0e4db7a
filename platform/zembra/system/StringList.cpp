// EnumBSTR and BStringArray: one list of strings behind both interfaces.
#include "classes.h"

// Hands out a copy of the item at m_next and moves on; S_FALSE with a null string marks the end.
// Items added later can still be read without Reset.
HRESULT StringListImpl::Next(BSTR* pBstr) {
  if (pBstr == nullptr) return E_POINTER;
  *pBstr = nullptr;
  if (m_next >= m_items.size()) return S_FALSE;
  return vesksys::CopyOut(m_items[m_next++], pBstr);
}

HRESULT StringListImpl::Reset() {
  m_next = 0;
  return S_OK;
}

HRESULT StringListImpl::get_Count(LONG* Count) {
  if (Count == nullptr) return E_POINTER;
  *Count = LONG(m_items.size());
  return S_OK;
}

HRESULT StringListImpl::get_Element(LONG index, BSTR* Element) {
  if (Element == nullptr) return E_POINTER;
  *Element = nullptr;
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  return vesksys::CopyOut(m_items[size_t(index)], Element);
}

HRESULT StringListImpl::put_Element(LONG index, BSTR Element) {
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  m_items[size_t(index)] = vesksys::FromBSTR(Element);
  return S_OK;
}

HRESULT StringListImpl::Add(BSTR Element) {
  m_items.push_back(vesksys::FromBSTR(Element));
  return S_OK;
}

// An index equal to the count appends. With a, b, c and m_next 2, inserting at 1 moves m_next to
// 3, still at c; inserting at 2 makes the new item the next one read.
HRESULT StringListImpl::Insert(LONG index, BSTR Element) {
  if (index < 0 || size_t(index) > m_items.size()) return E_INVALIDARG;
  m_items.insert(m_items.begin() + index, vesksys::FromBSTR(Element));
  if (size_t(index) < m_next) ++m_next;  // the enumeration does not see an item twice
  return S_OK;
}

HRESULT StringListImpl::Remove(LONG index) {
  if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
  m_items.erase(m_items.begin() + index);
  // Keeps the same item next: removing index 0 while m_next is 2 makes it 1.
  if (size_t(index) < m_next) --m_next;
  return S_OK;
}

HRESULT StringListImpl::RemoveAll() {
  m_items.clear();
  m_next = 0;
  return S_OK;
}
