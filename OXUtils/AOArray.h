// AOArray: a platform Array object (IArray) seen as an array of one kind of
// smart interface pointer. Elements may be null.
#pragma once

#include <comdef.h>

#include <zembra/system.h>

_COM_SMARTPTR_TYPEDEF(IArray, __uuidof(IArray));
_COM_SMARTPTR_TYPEDEF(IArray2, __uuidof(IArray2));

template <class Ptr>
class AOArray {
 public:
  // Creates the Array object; raises _com_error when it cannot be created.
  AOArray() {
    HRESULT hr = m_ipArray.CreateInstance(CLSID_Array);
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    if (!m_ipArray) _com_issue_error(E_POINTER);
  }

  IArray* Array() const { return m_ipArray; }
  IArray2Ptr Array2() const { return IArray2Ptr(m_ipArray); }

  long Count() const {
    LONG count = 0;
    m_ipArray->get_Count(&count);
    return count;
  }
  // The element asked for the array's interface; null when missing or of another kind.
  Ptr Element(long index) const {
    IUnknownPtr ipElement;
    if (FAILED(m_ipArray->get_Element(LONG(index), &ipElement))) return nullptr;
    return Ptr(ipElement);
  }
  Ptr operator[](long index) const { return Element(index); }

  HRESULT Add(const Ptr& element) { return m_ipArray->Add(element.GetInterfacePtr()); }
  HRESULT Insert(long index, const Ptr& element) { return m_ipArray->Insert(LONG(index), element.GetInterfacePtr()); }
  HRESULT Remove(long index) { return m_ipArray->Remove(LONG(index)); }
  HRESULT RemoveAll() { return m_ipArray->RemoveAll(); }
  HRESULT Replace(long index, const Ptr& element) {
    if (IArray2Ptr ipArray2 = Array2()) return ipArray2->Replace(LONG(index), element.GetInterfacePtr());
    HRESULT hr = m_ipArray->Remove(LONG(index));
    return FAILED(hr) ? hr : m_ipArray->Insert(LONG(index), element.GetInterfacePtr());
  }

 private:
  IArrayPtr m_ipArray;
};
