// Declarations shared by several platform libraries.
#pragma once

#include <windows.h>

// Copying and comparison of platform objects.
OX_DEFINE_IID(IClone, "EF440E81-0C7A-462C-9A53-CEB8CC6B906E");
struct IClone : public IUnknown {
  // A new object of the same class holding an independent copy of the content.
  STDMETHOD(Clone)(IClone** Clone) PURE;
  // Takes the content of src; S_FALSE (nothing changed) when src is of another kind.
  STDMETHOD(Assign)(IClone* src) PURE;
  // VARIANT_TRUE when other has the same kind and content.
  STDMETHOD(IsEqual)(IClone* other, VARIANT_BOOL* equal) PURE;
  // VARIANT_TRUE when other is this very object.
  STDMETHOD(IsIdentical)(IClone* other, VARIANT_BOOL* identical) PURE;
};

// The class identifier and registered ProgID of an object.
OX_DEFINE_IID(IClassID, "71BA2A3A-A2A2-464C-8DFB-B158C08BBD91");
struct IClassID : public IUnknown {
  STDMETHOD(GetCLSID)(CLSID* pClassID) PURE;
  // The ProgID registered for the object's class; the caller frees the text.
  STDMETHOD(GetProgID)(BSTR* pProgID) PURE;
};

// Generated smart pointers (one IXxxPtr per interface), where the runtime offers them.
#if __has_include(<comdef.h>)
#include <comdef.h>
_COM_SMARTPTR_TYPEDEF(IClone, __uuidof(IClone));
_COM_SMARTPTR_TYPEDEF(IClassID, __uuidof(IClassID));
#endif
