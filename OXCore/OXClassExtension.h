// OXClassExtension: the class extension that marks a table as a DTED catalog
// of this system. The platform creates it whenever such a catalog opens; it
// keeps nothing and does nothing.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geodatabase.h>

#include "resource.h"

class ATL_NO_VTABLE OXClassExtension : public CComObjectRootEx<CComSingleThreadModel>,
                                       public CComCoClass<OXClassExtension, &CLSID_OXClassExtension>,
                                       public IOXClassExtension,
                                       public IClassExtension {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_OXCLASSEXTENSION)
  DECLARE_NOT_AGGREGATABLE(OXClassExtension)

  BEGIN_COM_MAP(OXClassExtension)
  COM_INTERFACE_ENTRY(IOXClassExtension)
  COM_INTERFACE_ENTRY(IClassExtension)
  END_COM_MAP()

  // IClassExtension
  STDMETHOD(Init)(IClassHelper* /*pClassHelper*/, IPropertySet* /*pExtensionProperties*/) override { return S_OK; }
  STDMETHOD(Shutdown)() override { return S_OK; }
};
