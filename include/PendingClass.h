// Object-map entry for a class of this library that is not served yet:
// asking for its class object answers CLASS_E_CLASSNOTAVAILABLE, and it
// registers nothing, so hosts never find a class they cannot create.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

template <const CLSID* pclsid>
class CoPendingClass {
 public:
  typedef CComFailCreator<CLASS_E_CLASSNOTAVAILABLE> _ClassFactoryCreatorClass;
  typedef CComFailCreator<CLASS_E_CLASSNOTAVAILABLE> _CreatorClass;

  static HRESULT WINAPI UpdateRegistry(BOOL /*bRegister*/) { return S_OK; }
  static LPCWSTR WINAPI GetObjectDescription() { return nullptr; }
  static const _ATL_CATMAP_ENTRY* GetCategoryMap() { return nullptr; }
  static void WINAPI ObjectMain(bool /*bStarting*/) {}
};
