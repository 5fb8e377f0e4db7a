/*
 * Supplies the GEOS and PROJ contexts, the lookup of their functions, the reporting of their
 * errors and the stream format for texts and objects. Library callbacks and NoteLibraryError write
 * to one message slot per thread; LibraryErrorScope empties it on entry and turns what it finds on
 * exit into COM error information. Each reader mirrors its writer, so a change to one side needs
 * the same change on the other or stored streams stop loading.
 */
#include "geom_internal.h"

#include "CSpatialReference.h"

#include <oxrt/utf8.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>

namespace vg {

namespace {

// RTLD_NOW resolves the library's symbols at once, so an unresolved one shows here and not in the
// middle of an operation. Failure ends the process, so callers get no null handle to check.
void* OpenLibrary(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "veskGeometry: cannot load %s: %s\n", file, dlerror());
    std::abort();
  }
  return handle;
}

// The last error GEOS or PROJ reported on this thread; its contexts are per
// thread too.
thread_local std::string t_libraryError;

void GeosError(const char* message, void*) {
  if (message) t_libraryError = message;
}
void GeosNotice(const char*, void*) {}

void ProjLog(void*, int level, const char* message) {
  if (level == PJ_LOG_ERROR && message) t_libraryError = message;
}

// The handlers belong to the context, so they are set for each one created. As a thread_local in
// Geos, the holder frees its context when the thread ends; the handle must not be kept beyond that
// or passed to another thread.
struct GeosHolder {
  GEOSContextHandle_t h = nullptr;
  GeosHolder() {
    h = GEOS_init_r();
    GEOSContext_setNoticeMessageHandler_r(h, GeosNotice, nullptr);
    GEOSContext_setErrorMessageHandler_r(h, GeosError, nullptr);
  }
  ~GeosHolder() { GEOS_finish_r(h); }
};

struct ProjHolder {
  PJ_CONTEXT* c = nullptr;
  ProjHolder() {
    c = proj_context_create();
    proj_log_level(c, PJ_LOG_ERROR);
    proj_log_func(c, nullptr, ProjLog);
  }
  ~ProjHolder() { proj_context_destroy(c); }
};

}  // namespace

GEOSContextHandle_t Geos() {
  thread_local GeosHolder holder;
  return holder.h;
}

PJ_CONTEXT* Proj() {
  thread_local ProjHolder holder;
  return holder.c;
}

void NoteLibraryError(const std::string& message) { t_libraryError = message; }

// Each library is opened on the first request for one of its functions, once per process, since
// initialisation of a local static is thread-safe. A name that cannot be found aborts, so the
// result is not null.
void* LazyFunction(LazyLibrary library, const char* name) {
  void* handle = nullptr;
  if (library == LazyLibrary::kProj) {
    static void* const proj = OpenLibrary(VG_PROJ_LIBRARY);
    handle = proj;
  } else {
    static void* const geos = OpenLibrary(VG_GEOS_LIBRARY);
    handle = geos;
  }
  void* function = dlsym(handle, name);
  if (!function) {
    std::fprintf(stderr, "veskGeometry: %s has no function %s\n",
                 library == LazyLibrary::kProj ? VG_PROJ_LIBRARY : VG_GEOS_LIBRARY, name);
    std::abort();
  }
  return function;
}

LibraryErrorScope::LibraryErrorScope(const IID& iid) : m_iid(iid) { t_libraryError.clear(); }

// Runs after the method's return value is formed and does not alter it. With no message recorded,
// existing error information stays as it was. The slot is shared by nested scopes: an inner one
// empties it on entry and leaves it empty on exit.
LibraryErrorScope::~LibraryErrorScope() {
  if (t_libraryError.empty()) return;
  const std::wstring text = oxrt::FromUtf8(t_libraryError);
  t_libraryError.clear();
  CComPtr<ICreateErrorInfo> create;
  if (FAILED(CreateErrorInfo(&create)) || !create) return;
  create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
  create->SetGUID(m_iid);
  create->SetSource(const_cast<LPOLESTR>(L"veskGeometry"));
  CComQIPtr<IErrorInfo> info(create);
  if (info) SetErrorInfo(0, info);
}

// The pointer is borrowed and carries no reference, so use it only while p is held. Null stands
// for a null argument or a foreign object, which has to be read through its public interfaces.
CGeometry* OwnGeometry(IUnknown* p) {
  if (!p) return nullptr;
  CComPtr<IVgOwnObject> own;
  if (FAILED(p->QueryInterface(__uuidof(IVgOwnObject), reinterpret_cast<void**>(&own))) || !own) return nullptr;
  return own->OwnGeometry();  // the caller's reference keeps it alive
}

CSpatialReference* OwnSpatialReference(IUnknown* p) {
  if (!p) return nullptr;
  CComPtr<IVgOwnObject> own;
  if (FAILED(p->QueryInterface(__uuidof(IVgOwnObject), reinterpret_cast<void**>(&own))) || !own) return nullptr;
  return own->OwnSpatialReference();
}

HRESULT WriteBytes(IStream* s, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    // IStream counts bytes in a 32-bit ULONG, so large blocks go in pieces of at most 1 GiB; 2.5
    // GiB takes three calls.
    ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    ULONG done = 0;
    HRESULT hr = s->Write(c, chunk, &done);
    if (FAILED(hr)) return hr;
    if (done != chunk) return STG_E_WRITEFAULT;
    c += chunk;
    n -= chunk;
  }
  return S_OK;
}

HRESULT ReadBytes(IStream* s, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ULONG chunk = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
    ULONG done = 0;
    HRESULT hr = s->Read(c, chunk, &done);
    if (FAILED(hr)) return hr;
    if (done != chunk) return STG_E_READFAULT;
    c += chunk;
    n -= chunk;
  }
  return S_OK;
}

HRESULT WriteText(IStream* s, const std::wstring& text) {
  std::vector<uint16_t> units;
  units.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Characters beyond 16 bits become a surrogate pair. 0x1F600 less 0x10000 is 0xF600, which
    // gives 0xD83D and 0xDE00. The count written afterwards is of units, so this character counts
    // as two.
    if (c >= 0x10000) {
      c -= 0x10000;
      units.push_back(static_cast<uint16_t>(0xD800 + (c >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  HRESULT hr = Write(s, static_cast<uint32_t>(units.size()));
  if (FAILED(hr)) return hr;
  return units.empty() ? S_OK : WriteBytes(s, units.data(), units.size() * 2);
}

HRESULT ReadText(IStream* s, std::wstring& text, const wchar_t* record, const wchar_t* count) {
  uint32_t n = 0;
  HRESULT hr = Read(s, n);
  if (FAILED(hr)) return hr;
  uint64_t left = 0;
  // Has to come before the vector is sized, or a damaged count could ask for gigabytes.
  if (!oxrt::CountFits(s, n, 2, &left)) return oxrt::DamagedCount(record, count, n, left);
  std::vector<uint16_t> units(n);
  if (n) {
    hr = ReadBytes(s, units.data(), n * 2);
    if (FAILED(hr)) return hr;
  }
  std::wstring out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t c = units[i];
    // Joins a high unit with the low one after it: 0xD83D and 0xDE00 give 0x1F600 again. A
    // surrogate without its partner is kept as it stands.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(static_cast<wchar_t>(c));
  }
  // Only a complete read reaches the caller's text; an earlier failure leaves it unchanged.
  text.swap(out);
  return S_OK;
}

HRESULT WriteObject(IStream* s, IUnknown* obj) {
  if (!obj) return WriteClassStm(s, CLSID_NULL);
  CComPtr<IPersistStream> ps;
  HRESULT hr = obj->QueryInterface(__uuidof(IPersistStream), reinterpret_cast<void**>(&ps));
  if (FAILED(hr)) return hr;
  CLSID clsid;
  hr = ps->GetClassID(&clsid);
  if (FAILED(hr)) return hr;
  hr = WriteClassStm(s, clsid);
  if (FAILED(hr)) return hr;
  return ps->Save(s, TRUE);
}

HRESULT ReadObject(IStream* s, REFIID riid, void** ppv) {
  *ppv = nullptr;
  CLSID clsid;
  HRESULT hr = ReadClassStm(s, &clsid);
  if (FAILED(hr)) return hr;
  // The counterpart of WriteObject's null case. S_FALSE passes SUCCEEDED, so a caller must also
  // expect a null pointer.
  if (InlineIsEqualGUID(clsid, CLSID_NULL)) return S_FALSE;
  CComPtr<IUnknown> obj;
  hr = CSpatialReference::CreateByClass(clsid, &obj);
  // Only an unknown class goes on to COM's own activation; any other failure is returned as it is.
  if (hr == CLASS_E_CLASSNOTAVAILABLE)
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IUnknown), reinterpret_cast<void**>(&obj));
  if (FAILED(hr)) return hr;
  CComPtr<IPersistStream> ps;
  hr = obj->QueryInterface(__uuidof(IPersistStream), reinterpret_cast<void**>(&ps));
  if (FAILED(hr)) return hr;
  hr = OxEnterObjectLoad();  // bags of bags: bounded, so the stack is
  if (FAILED(hr)) return hr;
  hr = ps->Load(s);
  // Called before the result is tested, so that a failed Load is balanced too.
  OxLeaveObjectLoad();
  if (FAILED(hr)) return hr;
  return obj->QueryInterface(riid, ppv);
}

// Three outcomes: true with present false means no index was given and index is untouched; true
// with present true means index is set; false means the value would not convert. Text such as "3"
// converts to 3.
bool VariantIndex(const VARIANT* v, bool* present, LONG* index) {
  *present = false;
  if (!v) return true;
  const VARIANT* p = v;
  // Script clients often pass a reference to another VARIANT; one such level is unwrapped.
  if (p->vt == (VT_VARIANT | VT_BYREF) && p->pvarVal) p = p->pvarVal;
  if (p->vt == VT_EMPTY || p->vt == VT_ERROR || p->vt == VT_NULL) return true;
  VARIANT tmp;
  VariantInit(&tmp);
  if (FAILED(VariantChangeType(&tmp, p, 0, VT_I4))) return false;
  *present = true;
  *index = tmp.lVal;
  return true;
}

std::string Narrow(const std::wstring& w) { return oxrt::ToUtf8(w); }

std::wstring Widen(const char* s) { return oxrt::FromUtf8(s); }

}  // namespace vg
