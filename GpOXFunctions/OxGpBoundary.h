// The boundary of the library's COM methods: a failure raised inside a body
// (a _com_error from a smart pointer, an allocation failure) comes back as
// the method's HRESULT instead of leaving through the interface.
//
//   return OX_GP_METHOD { ...; return S_OK; };
#pragma once

#include <comdef.h>

#include <new>

namespace oxgp {

class MethodBoundary {
 public:
  template <class Body>
  HRESULT operator->*(Body&& body) const {
    try {
      return body();
    } catch (const _com_error& e) {
      // The error object that came with it stays the thread's error.
      if (IErrorInfo* info = e.ErrorInfo()) {
        SetErrorInfo(0, info);
        info->Release();
      }
      return FAILED(e.Error()) ? e.Error() : E_UNEXPECTED;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
  }
};

}  // namespace oxgp

#define OX_GP_METHOD ::oxgp::MethodBoundary()->*[&]() -> HRESULT
