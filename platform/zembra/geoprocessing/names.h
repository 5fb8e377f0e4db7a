// Function names and the enumerations of names and settings.
#pragma once

#include "gp.h"

// Holds the description of a geoprocessing function and, separately, provides lists that are
// arrays and enumerators at once. A CoGPFunctionName keeps the texts and the factory from which
// Open obtains the function itself. EnumArray stores objects as plain IUnknown pointers and lets
// Next hand them out as one particular interface, with a cursor that edits to the array keep in
// step. The two classes at the end only choose the interfaces and identifiers for that template.
class ATL_NO_VTABLE CoGPFunctionName : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<CoGPFunctionName, &CLSID_GPFunctionName>,
                                       public IGPName,
                                       public IGPFunctionName,
                                       public IName {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPFUNCTIONNAME)
  BEGIN_COM_MAP(CoGPFunctionName)
  COM_INTERFACE_ENTRY(IGPName)
  COM_INTERFACE_ENTRY(IGPFunctionName)
  COM_INTERFACE_ENTRY(IName)
  END_COM_MAP()

  // IGPName
  STDMETHOD(get_Name)(BSTR* Name) override { return veskgp::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override;
  STDMETHOD(get_DisplayName)(BSTR* Name) override { return veskgp::CopyOut(m_displayName, Name); }
  STDMETHOD(put_DisplayName)(BSTR Name) override;
  STDMETHOD(get_Description)(BSTR* Text) override { return veskgp::CopyOut(m_description, Text); }
  STDMETHOD(put_Description)(BSTR Text) override;
  STDMETHOD(get_Category)(BSTR* Text) override { return veskgp::CopyOut(m_category, Text); }
  STDMETHOD(put_Category)(BSTR Text) override;
  STDMETHOD(get_Factory)(IGPFunctionFactory** pp) override { return veskgp::CopyOut(m_factory.p, pp); }
  STDMETHOD(putref_Factory)(IGPFunctionFactory* p) override;
  // IGPFunctionName
  STDMETHOD(get_HelpFile)(BSTR* Text) override { return veskgp::CopyOut(m_helpFile, Text); }
  STDMETHOD(put_HelpFile)(BSTR Text) override;
  STDMETHOD(get_HelpContext)(LONG* HelpContext) override;
  STDMETHOD(put_HelpContext)(LONG HelpContext) override;
  // IName: the name string is the function's name; opening it asks the factory.
  STDMETHOD(get_NameString)(BSTR* NameString) override { return veskgp::CopyOut(m_name, NameString); }
  // Goes through put_Name, so Name and NameString are two views of the same m_name and cannot
  // differ.
  STDMETHOD(put_NameString)(BSTR NameString) override { return put_Name(NameString); }
  STDMETHOD(Open)(IUnknown** unknown) override;

 private:
  std::wstring m_name, m_displayName, m_description, m_category, m_helpFile;
  LONG m_helpContext = 0;
  // Keeps the factory alive as long as the name refers to it; null until putref_Factory is called.
  CComPtr<IGPFunctionFactory> m_factory;
};

// An array of objects that also enumerates them, as Enum<I> over IArray.
template <class T, const CLSID* pclsid, class Enum, class Item, UINT rid>
class ATL_NO_VTABLE EnumArray : public CComObjectRootEx<CComSingleThreadModel>,
                                public CComCoClass<T, pclsid>,
                                public Enum,
                                public IArray {
 public:
  DECLARE_REGISTRY_RESOURCEID(rid)
  STDMETHOD(Next)(Item** pp) override {
    if (pp == nullptr) return E_POINTER;
    *pp = nullptr;
    // The cursor moves on before the item is examined, so an item that is passed over is not tried
    // again until Reset. With the items A, null and B, where A and B support Item, the calls give
    // A, then B, then S_FALSE.
    while (m_next < m_items.size()) {
      CComPtr<IUnknown>& item = m_items[m_next++];
      // Null entries and objects without the wanted interface are skipped, not reported as errors.
      // QueryInterface gives the caller its own reference.
      if (item && SUCCEEDED(item->QueryInterface(__uuidof(Item), reinterpret_cast<void**>(pp)))) return S_OK;
    }
    // The end is a success code with a null result, so a loop must test for S_OK and not just
    // SUCCEEDED.
    return S_FALSE;
  }
  STDMETHOD(Reset)() override {
    m_next = 0;
    return S_OK;
  }
  STDMETHOD(get_Count)(LONG* Count) override {
    if (Count == nullptr) return E_POINTER;
    *Count = LONG(m_items.size());
    return S_OK;
  }
  STDMETHOD(get_Element)(LONG index, IUnknown** unk) override {
    if (unk == nullptr) return E_POINTER;
    *unk = nullptr;
    if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
    return veskgp::CopyOut(m_items[size_t(index)].p, unk);
  }
  STDMETHOD(Add)(IUnknown* unk) override {
    // Nothing checks the object here: a null or an object of another kind is stored, and the
    // filtering happens in Next. An item added after the enumeration reached its end is still
    // found by the following Next.
    m_items.emplace_back(unk);
    return S_OK;
  }
  STDMETHOD(Insert)(LONG index, IUnknown* unk) override {
    // An index equal to the size is allowed and appends.
    if (index < 0 || size_t(index) > m_items.size()) return E_INVALIDARG;
    m_items.emplace(m_items.begin() + index, unk);
    // Keeps the cursor on the same upcoming item: with m_next at 2, an insertion at 1 moves that
    // item to 3 places in, index 3, so m_next becomes 3. An insertion exactly at m_next leaves the
    // cursor alone, and the new item comes next.
    if (size_t(index) < m_next) ++m_next;
    return S_OK;
  }
  STDMETHOD(Remove)(LONG index) override {
    if (index < 0 || size_t(index) >= m_items.size()) return E_INVALIDARG;
    m_items.erase(m_items.begin() + index);
    // With m_next at 2, removing item 0 moves the upcoming item to index 1, and the cursor
    // follows. Removing the upcoming item itself needs no change, as its successor slides into
    // place.
    if (size_t(index) < m_next) --m_next;
    return S_OK;
  }
  STDMETHOD(RemoveAll)() override {
    m_items.clear();
    m_next = 0;
    return S_OK;
  }

 private:
  std::vector<CComPtr<IUnknown>> m_items;
  // Index of the next entry to examine; it stays between 0 and the size, inclusive.
  size_t m_next = 0;
};

// The interface map stands here and not in the template, since it must name the final class and
// its own enumerator interface.
class ATL_NO_VTABLE CoEnumGPName
    : public EnumArray<CoEnumGPName, &CLSID_EnumGPName, IEnumGPName, IGPName, IDR_ENUMGPNAME> {
 public:
  BEGIN_COM_MAP(CoEnumGPName)
  COM_INTERFACE_ENTRY(IEnumGPName)
  COM_INTERFACE_ENTRY(IArray)
  END_COM_MAP()
};

class ATL_NO_VTABLE CoEnumGPEnvironment : public EnumArray<CoEnumGPEnvironment, &CLSID_EnumGPEnvironment,
                                                           IEnumGPEnvironment, IGPEnvironment, IDR_ENUMGPENVIRONMENT> {
 public:
  BEGIN_COM_MAP(CoEnumGPEnvironment)
  COM_INTERFACE_ENTRY(IEnumGPEnvironment)
  COM_INTERFACE_ENTRY(IArray)
  END_COM_MAP()
};
