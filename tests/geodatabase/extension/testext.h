// A class extension served by a test library: it remembers what its class
// handed it, so a test can see that opening a class created and initialised it.
#pragma once

#include <windows.h>

#include <zembra/geodatabase.h>

OX_DEFINE_CLSID(GdbTestExtension, "2BBBE4B9-0DF9-41B9-928C-B98C77A0F8F4");
OX_DEFINE_GUID(LIBID_GdbTestExtension, "99C9CE9D-23D3-4DF3-BA67-B1082419FD5E");

OX_DEFINE_IID(IGdbTestExtension, "118A091F-2DB2-44CD-9A15-91FC764316C9");
struct IGdbTestExtension : public IUnknown {
  // The name of the class the extension was initialised for ("" before Init).
  STDMETHOD(get_ClassName)(BSTR* name) PURE;
  // The value of the extension property "LEVEL" it was given (VT_EMPTY when none).
  STDMETHOD(get_Level)(VARIANT* level) PURE;
  STDMETHOD(get_ShutDown)(VARIANT_BOOL* shutDown) PURE;
};
