// Warnings of the geodatabase, kept apart from the area's header: only the
// geodatabase and the hosts that show them use them.
#pragma once

#include <zembra/geodatabase.h>

// What the geodatabase changed of values and names on their way into a
// store (a text cut to its field's bytes, whole numbers written as text),
// kept for the process until a host takes them, oldest first.
OX_DEFINE_IID(IGeodatabaseWarnings, "5B0E4C1A-6F7D-4E23-9A51-3C8D2E7B9F40");
struct IGeodatabaseWarnings : public IUnknown {
  // The next warning (S_OK), or S_FALSE and a null text when none is left.
  STDMETHOD(Next)(BSTR* warning) PURE;
};

OX_DEFINE_CLSID(GeodatabaseWarnings, "D3A97E21-84B6-4C0F-8E5A-1F6B2C9D7A13");  // IGeodatabaseWarnings
