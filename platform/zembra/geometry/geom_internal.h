// Helpers shared by the classes of veskGeometry: streams, the GEOS and PROJ
// contexts, and access to the server's own objects behind an interface.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <oxrt/streamio.h>
#include <zembra/geometry.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lazy_libraries.h"

class CGeometry;
class CSpatialReference;

// Our own objects answer this interface, so operations can reach their data
// directly; foreign objects are read through the public interfaces.
OX_DEFINE_IID(IVgOwnObject, "1F98ECFE-F08F-4095-A038-8669D4E4655E");
struct IVgOwnObject : public IUnknown {
  virtual CGeometry* OwnGeometry() = 0;
  virtual CSpatialReference* OwnSpatialReference() = 0;
};

namespace vg {

static_assert(sizeof(double) == 8 && sizeof(WKSPoint) == 16);

// Per-thread contexts: GEOS and PROJ contexts must not be shared between threads.
GEOSContextHandle_t Geos();
PJ_CONTEXT* Proj();

// What GEOS or PROJ said when an operation failed reaches the caller as the
// thread's error information: a scope at the top of each method that calls
// them clears the thread's last library message, and publishes the message
// recorded meanwhile (if any) when the method returns.
class LibraryErrorScope {
 public:
  explicit LibraryErrorScope(const IID& iid);
  ~LibraryErrorScope();
  LibraryErrorScope(const LibraryErrorScope&) = delete;
  LibraryErrorScope& operator=(const LibraryErrorScope&) = delete;

 private:
  IID m_iid;
};
// Records a message of our own about a library failure (PROJ reports failed
// points through an error number, not its log).
void NoteLibraryError(const std::string& message);

CGeometry* OwnGeometry(IUnknown* p);
CSpatialReference* OwnSpatialReference(IUnknown* p);

// Little-endian binary streams (the host is little-endian).
HRESULT WriteBytes(IStream* s, const void* p, size_t n);
// A short read is a damaged stream: STG_E_READFAULT.
HRESULT ReadBytes(IStream* s, void* p, size_t n);
template <class T>
HRESULT Write(IStream* s, const T& v) {
  return WriteBytes(s, &v, sizeof v);
}
template <class T>
HRESULT Read(IStream* s, T& v) {
  return ReadBytes(s, &v, sizeof v);
}
// Texts as a 32-bit count of 16-bit units, then the units.
HRESULT WriteText(IStream* s, const std::wstring& text);
// A length that runs past the stream's end is refused, naming the record and the count.
HRESULT ReadText(IStream* s, std::wstring& text, const wchar_t* record, const wchar_t* count);
// An object as its class identifier and IPersistStream data (the null
// identifier for none); our own spatial-reference classes load without the
// registry.
HRESULT WriteObject(IStream* s, IUnknown* obj);
HRESULT ReadObject(IStream* s, REFIID riid, void** ppv);

// Reads a VARIANT index given as before/after (null, empty or missing: none).
// Returns false when the variant holds something that is not a number.
bool VariantIndex(const VARIANT* v, bool* present, LONG* index);

std::string Narrow(const std::wstring& w);
std::wstring Widen(const char* s);

// Spatial references are the same system (pointer or definition).
bool SameSystem(ISpatialReference* a, ISpatialReference* b);
// Converts points in place from one system into another; S_OK when nothing to do.
HRESULT TransformPoints(ISpatialReference* from, ISpatialReference* to, WKSPoint* pts, size_t n);

}  // namespace vg
