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
