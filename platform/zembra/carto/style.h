// The style gallery over style files of this project's own format.
//
// A style file is UTF-8 text, one JSON object a line. The first line is the
// header {"oxstyle":1}; every other non-empty line is an item:
//   {"class":"Marker Symbols","category":"CGM","name":"0500","symbol":{...}}
// where the symbol is written as the display records it ("class" of the
// symbol, then its settings). Lines starting with # are comments.
#pragma once

#include "cartoimpl.h"

class ATL_NO_VTABLE CoStyleGalleryItem : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<CoStyleGalleryItem, &CLSID_ServerStyleGalleryItem>,
                                         public IStyleGalleryItem {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SERVERSTYLEGALLERYITEM)
  BEGIN_COM_MAP(CoStyleGalleryItem)
  COM_INTERFACE_ENTRY(IStyleGalleryItem)
  END_COM_MAP()

  STDMETHOD(get_Name)(BSTR* Name) override { return vcarto::CopyOut(m_name, Name); }
  STDMETHOD(put_Name)(BSTR Name) override {
    m_name = vcarto::FromBSTR(Name);
    return S_OK;
  }
  STDMETHOD(get_Category)(BSTR* Category) override { return vcarto::CopyOut(m_category, Category); }
  STDMETHOD(put_Category)(BSTR Category) override {
    m_category = vcarto::FromBSTR(Category);
    return S_OK;
  }
  STDMETHOD(get_Item)(IUnknown** Item) override { return vcarto::CopyOut(m_item.p, Item); }
  STDMETHOD(putref_Item)(IUnknown* Item) override {
    m_item = Item;
    return S_OK;
  }
  STDMETHOD(get_ID)(LONG* ID) override { return vcarto::ValueOut(m_id, ID); }

  std::wstring m_name, m_category;
  CComPtr<IUnknown> m_item;
  LONG m_id = 0;
};

class ATL_NO_VTABLE CoEnumStyleGalleryItem : public CComObjectRootEx<CComSingleThreadModel>,
                                             public IEnumStyleGalleryItem {
 public:
  BEGIN_COM_MAP(CoEnumStyleGalleryItem)
  COM_INTERFACE_ENTRY(IEnumStyleGalleryItem)
  END_COM_MAP()
  STDMETHOD(Next)(IStyleGalleryItem** Item) override;
  STDMETHOD(Reset)() override {
    m_next = 0;
    return S_OK;
  }
  std::vector<CComPtr<IStyleGalleryItem>> m_items;
  size_t m_next = 0;
};

class ATL_NO_VTABLE CoServerStyleGallery : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<CoServerStyleGallery, &CLSID_ServerStyleGallery>,
                                           public IStyleGallery,
                                           public IStyleGalleryStorage {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_SERVERSTYLEGALLERY)
  BEGIN_COM_MAP(CoServerStyleGallery)
  COM_INTERFACE_ENTRY(IStyleGallery)
  COM_INTERFACE_ENTRY(IStyleGalleryStorage)
  END_COM_MAP()

  // IStyleGallery
  STDMETHOD(get_Items)(BSTR ClassName, BSTR styleSet, BSTR Category, IEnumStyleGalleryItem** Items) override;
  STDMETHOD(AddItem)(IStyleGalleryItem* Item) override;
  STDMETHOD(get_ClassCount)(LONG* Count) override;
  STDMETHOD(get_ClassName)(LONG index, BSTR* Name) override;
  // IStyleGalleryStorage
  STDMETHOD(get_FileCount)(LONG* Count) override { return vcarto::ValueOut(LONG(m_files.size()), Count); }
  STDMETHOD(get_File)(LONG index, BSTR* Path) override;
  STDMETHOD(AddFile)(BSTR Path) override;
  STDMETHOD(RemoveFile)(BSTR Path) override;
  STDMETHOD(get_TargetFile)(BSTR* Path) override { return vcarto::CopyOut(m_target, Path); }
  STDMETHOD(put_TargetFile)(BSTR Path) override {
    m_target = vcarto::FromBSTR(Path);
    return S_OK;
  }

 private:
  struct Entry {
    std::string cls, category, name;  // UTF-8
    std::string symbol;               // the symbol's JSON text
    LONG id = 0;
  };
  struct File {
    std::wstring path;
    std::vector<Entry> items;
  };
  HRESULT Read(const std::wstring& path, std::vector<Entry>* items);

  std::vector<File> m_files;
  std::wstring m_target;
};
