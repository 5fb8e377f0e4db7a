// The one enumerator shape the server hands out: a fixed list of interface
// pointers, walked by Next and rewound by Reset.
#pragma once

#include "gdb.h"

#include <vector>

namespace gdb {

template <class TEnum, class TItem>
class ATL_NO_VTABLE CoEnumOf : public CComObjectRootEx<CComSingleThreadModel>, public TEnum {
 public:
  BEGIN_COM_MAP(CoEnumOf)
  COM_INTERFACE_ENTRY(TEnum)
  END_COM_MAP()
  STDMETHOD(Next)(TItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (m_pos >= m_items.size()) return S_FALSE;
    return m_items[m_pos++].CopyTo(item);
  }
  STDMETHOD(Reset)() override {
    m_pos = 0;
    return S_OK;
  }
  std::vector<CComPtr<TItem>> m_items;
  size_t m_pos = 0;
};

}  // namespace gdb
