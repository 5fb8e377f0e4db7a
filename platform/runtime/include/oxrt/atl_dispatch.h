// IDispatch without type libraries: each dual interface declares a dispatch
// table (DISPID, name, kind, member) next to itself, and IDispatchImpl
// resolves names and invokes members through it.
//
//   BEGIN_OX_DISPATCH_TABLE(IFoo)
//     OX_DISP_METHOD(1, L"Run", &IFoo::Run)
//     OX_DISP_PROPGET(2, L"Name", &IFoo::get_Name)
//     OX_DISP_PROPPUT(2, L"Name", &IFoo::put_Name)
//   END_OX_DISPATCH_TABLE()
//
// (at namespace scope, after the interface).
// Arguments arrive in reverse order in DISPPARAMS and are converted with
// VariantChangeType; a trailing pointer parameter that the caller does not
// supply is the result ([out, retval]).
#pragma once

#include "oxrt/atl_object.h"

#include <tuple>
#include <type_traits>

// Lets late-bound callers reach C++ interface methods by name or DISPID, with the glue generated
// from member pointers at compile time. IDispatchImpl takes the table of its interface from
// OxDispTable and passes it to NamesFromTable or InvokeFromTable; a row's invoker is an instance
// of Invoke. That checks the argument count, loads each argument into an InArg, calls the member
// and, where the result was left out, moves it from an OutArg into the caller's VARIANT. The
// interface pointer travels as void*, so it must be exactly the type the table was written for.
typedef HRESULT (*OxDispInvoker)(void* pItf, DISPPARAMS* pParams, VARIANT* pResult, UINT* puArgErr);

// One row of a dispatch table. A property has a row for reading and one for writing with the same
// DISPID and name, and kind tells them apart.
struct OxDispMember {
  DISPID dispid;
  const wchar_t* name;
  WORD kind;  // DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT or DISPATCH_PROPERTYPUTREF
  OxDispInvoker invoke;
};

// The dispatch table of interface I; interfaces without one have no members.
template <class I>
struct OxDispTable {
  static const OxDispMember* Members(UINT* pCount) {
    *pCount = 0;
    return nullptr;
  }
};

namespace oxrt::disp {

// True for pointers to types derived from IUnknown. Such arguments are obtained with
// QueryInterface and must be released.
template <class T>
struct IsInterfacePtr : std::false_type {};
template <class T>
struct IsInterfacePtr<T*> : std::bool_constant<std::is_base_of_v<IUnknown, T>> {};

// The variant type an argument of type A travels as.
template <class A>
constexpr VARTYPE VtOf() {
  using B = std::remove_cv_t<A>;
  // VARIANT_BOOL and SHORT are one type: it travels as VT_I2, which carries
  // VARIANT_TRUE as -1; a table entry can ask for VT_BOOL results by name.
  if constexpr (std::is_same_v<B, SHORT>)
    return VT_I2;
  else if constexpr (std::is_same_v<B, BSTR> || std::is_same_v<B, const OLECHAR*>)
    return VT_BSTR;
  else if constexpr (std::is_same_v<B, LONG>)
    return VT_I4;
  else if constexpr (std::is_same_v<B, ULONG>)
    return VT_UI4;
  else if constexpr (std::is_same_v<B, LONGLONG>)
    return VT_I8;
  else if constexpr (std::is_same_v<B, ULONGLONG>)
    return VT_UI8;
  else if constexpr (std::is_same_v<B, BYTE>)
    return VT_UI1;
  else if constexpr (std::is_same_v<B, CHAR>)
    return VT_I1;
  else if constexpr (std::is_same_v<B, USHORT>)
    return VT_UI2;
  else if constexpr (std::is_same_v<B, FLOAT>)
    return VT_R4;
  else if constexpr (std::is_same_v<B, DOUBLE>)
    return VT_R8;
  else if constexpr (std::is_same_v<B, CY>)
    return VT_CY;
  else if constexpr (std::is_same_v<B, VARIANT>)
    return VT_VARIANT;
  else if constexpr (std::is_same_v<B, IDispatch*>)
    return VT_DISPATCH;
  else if constexpr (IsInterfacePtr<B>::value)
    return VT_UNKNOWN;
  else if constexpr (std::is_enum_v<B>)
    return VT_I4;
  else if constexpr (std::is_same_v<B, SAFEARRAY*>)
    return VT_ARRAY | VT_VARIANT;
  else
    return VT_EMPTY;
}

// Holds one converted input argument for the duration of the call.
template <class A>
struct InArg {
  using B = std::remove_cv_t<A>;
  // Owns the converted data. Except for interface pointers and caller-supplied output pointers,
  // value is a plain copy or a pointer into this variant, so it is valid only while the InArg
  // lives.
  VARIANT v;
  // Zeroed, so the destructor finds a null interface pointer when Load failed or never ran.
  B value{};
  // Must be a valid empty variant, because the conversion functions clear their destination first.
  InArg() { VariantInit(&v); }
  ~InArg() {
    if constexpr (IsInterfacePtr<B>::value) {
      // Balances the QueryInterface in Load. Other kinds of value own nothing beyond v, so
      // VariantClear is enough for them.
      if (value) value->Release();
    }
    VariantClear(&v);
  }
  // A copy would release the same interface or clear the same variant twice.
  InArg(const InArg&) = delete;
  InArg& operator=(const InArg&) = delete;

  HRESULT Load(VARIANTARG* src) {
    if constexpr (std::is_same_v<B, VARIANT>) {
      // Follows a VT_BYREF source to its content. The value below is a shallow copy, and v alone
      // is cleared afterwards.
      HRESULT hr = VariantCopyInd(&v, src);
      value = v;
      return hr;
    } else if constexpr (IsInterfacePtr<B>::value) {
      VARIANT tmp;
      VariantInit(&tmp);
      HRESULT hr = VariantCopyInd(&tmp, src);
      if (FAILED(hr)) return hr;
      // An empty variant or a null object reference is accepted and reaches the member as a null
      // pointer.
      if (tmp.vt == VT_EMPTY || ((tmp.vt == VT_UNKNOWN || tmp.vt == VT_DISPATCH) && tmp.punkVal == nullptr)) {
        value = nullptr;
      } else if (tmp.vt == VT_UNKNOWN || tmp.vt == VT_DISPATCH) {
        using I = std::remove_pointer_t<B>;
        // The caller may pass any interface of the object; this asks for the one the parameter
        // needs, and value keeps that reference after tmp is cleared.
        hr = tmp.punkVal->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&value));
        if (FAILED(hr)) hr = DISP_E_TYPEMISMATCH;
      } else {
        hr = DISP_E_TYPEMISMATCH;
      }
      VariantClear(&tmp);
      return hr;
    } else if constexpr (std::is_same_v<B, SAFEARRAY*>) {
      HRESULT hr = VariantCopyInd(&v, src);
      if (FAILED(hr)) return hr;
      // The element type is not checked; the member receives whatever array was passed.
      if (!(v.vt & VT_ARRAY)) return DISP_E_TYPEMISMATCH;
      value = v.parray;
      return S_OK;
    } else if constexpr (std::is_pointer_v<B> && VtOf<B>() == VT_EMPTY) {
      // An output parameter supplied by the caller: a reference of the same type.
      using R = std::remove_cv_t<std::remove_pointer_t<B>>;
      static_assert(VtOf<R>() != VT_EMPTY, "this argument type cannot travel through IDispatch");
      // The type must match exactly, since the member writes straight into the caller's storage. A
      // LONG* parameter needs VT_BYREF | VT_I4; a reference to VT_I2 is refused, because the write
      // would be too wide.
      if (src->vt != (VT_BYREF | VtOf<R>()) || src->byref == nullptr) return DISP_E_TYPEMISMATCH;
      value = static_cast<B>(src->byref);
      return S_OK;
    } else {
      constexpr VARTYPE vt = VtOf<B>();
      static_assert(vt != VT_EMPTY, "this argument type cannot travel through IDispatch");
      // Converts where the types differ: the text "12" passed for a LONG arrives as 12. A number
      // out of range fails with DISP_E_OVERFLOW, which the callers below pass on unchanged.
      HRESULT hr = VariantChangeType(&v, src, 0, vt);
      if (FAILED(hr)) return hr;
      if constexpr (vt == VT_BSTR)
        value = v.bstrVal;
      else if constexpr (vt == VT_I2)
        value = v.iVal;
      else if constexpr (vt == VT_I4)
        value = B(v.lVal);
      else if constexpr (vt == VT_UI4)
        value = v.ulVal;
      else if constexpr (vt == VT_I8)
        value = v.llVal;
      else if constexpr (vt == VT_UI8)
        value = v.ullVal;
      else if constexpr (vt == VT_UI1)
        value = v.bVal;
      else if constexpr (vt == VT_I1)
        value = v.cVal;
      else if constexpr (vt == VT_UI2)
        value = v.uiVal;
      else if constexpr (vt == VT_R4)
        value = v.fltVal;
      else if constexpr (vt == VT_R8)
        value = v.dblVal;
      else if constexpr (vt == VT_CY)
        value = v.cyVal;
      return S_OK;
    }
  }
  // No ownership passes to the member: it must copy a BSTR or AddRef an interface that it wants to
  // keep after the call.
  B Get() const { return value; }
};

// The result slot of an [out, retval] parameter of type R*.
template <class R>
struct OutArg {
  // Starts zeroed, so a member that succeeds without setting its result delivers 0 or null.
  R value{};
  OutArg() {
    if constexpr (std::is_same_v<R, VARIANT>) VariantInit(&value);
  }
  R* Get() { return &value; }
  // Moves the value into the caller's result variant (or releases it),
  // as type resultVt when one is asked for.
  void Deliver(VARIANT* pResult, VARTYPE resultVt) {
    // Ownership moves into out without copying or AddRef, so value must not be used or freed after
    // this.
    VARIANT out;
    VariantInit(&out);
    if constexpr (std::is_same_v<R, VARIANT>) {
      out = value;
    } else if constexpr (IsInterfacePtr<R>::value) {
      out.vt = VtOf<R>();
      // The variant's pointer fields share storage, so setting punkVal also serves a VT_DISPATCH
      // result.
      out.punkVal = reinterpret_cast<IUnknown*>(value);
    } else {
      constexpr VARTYPE vt = VtOf<R>();
      static_assert(vt != VT_EMPTY, "this result type cannot travel through IDispatch");
      out.vt = vt;
      if constexpr (vt == VT_BSTR)
        out.bstrVal = value;
      else if constexpr (vt == VT_I2)
        out.iVal = value;
      else if constexpr (vt == VT_I4)
        out.lVal = LONG(value);
      else if constexpr (vt == VT_UI4)
        out.ulVal = value;
      else if constexpr (vt == VT_I8)
        out.llVal = value;
      else if constexpr (vt == VT_UI8)
        out.ullVal = value;
      else if constexpr (vt == VT_UI1)
        out.bVal = value;
      else if constexpr (vt == VT_I1)
        out.cVal = value;
      else if constexpr (vt == VT_UI2)
        out.uiVal = value;
      else if constexpr (vt == VT_R4)
        out.fltVal = value;
      else if constexpr (vt == VT_R8)
        out.dblVal = value;
      else if constexpr (vt == VT_CY)
        out.cyVal = value;
      else if constexpr (vt == (VT_ARRAY | VT_VARIANT)) {
        VARTYPE et = VT_VARIANT;
        // Reports the real element type: an array of LONG is delivered as VT_ARRAY | VT_I4. A null
        // array keeps VT_VARIANT.
        if (value) SafeArrayGetVartype(value, &et);
        out.vt = VT_ARRAY | et;
        out.parray = value;
      }
    }
    // Converts in place. A VARIANT_BOOL result travels as VT_I2, so with VT_BOOL asked for, -1
    // arrives as VARIANT_TRUE instead of the number -1.
    if (resultVt != VT_EMPTY && out.vt != resultVt) VariantChangeType(&out, &out, 0, resultVt);
    if (pResult) {
      // Frees what the result variant held, so it must have been initialized before it gets here.
      VariantClear(pResult);
      *pResult = out;
    } else {
      // The caller wants no result, so a returned string, array or interface reference is released
      // here.
      VariantClear(&out);
    }
  }
};

// Tells whether a last parameter can be a result: a non-const pointer to a type that can travel in
// a variant. IDispatch** qualifies because it points to an IDispatch*, while IDispatch* as a plain
// input does not.
template <class T>
struct IsResultPtr : std::false_type {};
template <class T>
struct IsResultPtr<T*> : std::bool_constant<!std::is_const_v<T> && VtOf<T>() != VT_EMPTY> {};

// Splits a member pointer's type into its class and parameter types. SignatureOf matches just
// non-const members returning HRESULT, so a table row for another kind of member does not compile.
template <class C, class... A>
struct Signature {
  using Class = C;
  static constexpr size_t N = sizeof...(A);
  using Args = std::tuple<A...>;
};
template <class M>
struct SignatureOf;
template <class C, class... A>
struct SignatureOf<HRESULT (C::*)(A...)> : Signature<C, A...> {};

template <auto M, size_t... I>
HRESULT CallWithInputs(void* pItf, DISPPARAMS* p, UINT* puArgErr, std::index_sequence<I...>) {
  using S = SignatureOf<decltype(M)>;
  using Args = typename S::Args;
  // Holds all converted arguments until the member has returned; they are then released together,
  // also when a later one failed to load.
  std::tuple<InArg<std::tuple_element_t<I, Args>>...> held;
  HRESULT hr = S_OK;
  // Argument I is rgvarg[cArgs - 1 - I].
  ((SUCCEEDED(hr) ? (hr = std::get<I>(held).Load(&p->rgvarg[p->cArgs - 1 - I]),
                     FAILED(hr) && puArgErr ? (*puArgErr = UINT(p->cArgs - 1 - I), 0) : 0)
                  : 0),
   ...);
  // Failures other than overflow are reported as a type mismatch. Loading stopped at the first
  // one, and *puArgErr holds its rgvarg index: with three arguments, a bad first one gives 2.
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
  // A cast from void* adjusts no address, so pItf must point to the class that declares the
  // member, or to an interface sharing its address.
  auto* obj = static_cast<typename S::Class*>(pItf);
  return (obj->*M)(std::get<I>(held).Get()...);
}

template <auto M, VARTYPE ResultVt, size_t... I>
HRESULT CallWithResult(void* pItf, DISPPARAMS* p, VARIANT* pResult, UINT* puArgErr, std::index_sequence<I...>) {
  using S = SignatureOf<decltype(M)>;
  using Args = typename S::Args;
  using R = std::remove_pointer_t<std::tuple_element_t<S::N - 1, Args>>;
  // Loads every parameter but the last, in the same order and with the same error report as
  // CallWithInputs.
  std::tuple<InArg<std::tuple_element_t<I, Args>>...> held;
  HRESULT hr = S_OK;
  ((SUCCEEDED(hr) ? (hr = std::get<I>(held).Load(&p->rgvarg[p->cArgs - 1 - I]),
                     FAILED(hr) && puArgErr ? (*puArgErr = UINT(p->cArgs - 1 - I), 0) : 0)
                  : 0),
   ...);
  if (FAILED(hr)) return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
  OutArg<R> out;
  auto* obj = static_cast<typename S::Class*>(pItf);
  hr = (obj->*M)(std::get<I>(held).Get()..., out.Get());
  // A failed call delivers nothing and the slot is not released, so a member that fails must not
  // leave an owned value in its result.
  if (SUCCEEDED(hr)) out.Deliver(pResult, ResultVt);
  return hr;
}

// The invoker of member M: checks the count, converts, calls, hands back the result.
template <auto M, VARTYPE ResultVt = VT_EMPTY>
HRESULT Invoke(void* pItf, DISPPARAMS* p, VARIANT* pResult, UINT* puArgErr) {
  using S = SignatureOf<decltype(M)>;
  // Counts all parameters, the result included. For a method with one input and a result, n is 2:
  // one supplied argument selects CallWithResult, two select CallWithInputs, and other counts are
  // refused.
  constexpr size_t n = S::N;
  if constexpr (n > 0) {
    using Last = std::tuple_element_t<n - 1, typename S::Args>;
    if constexpr (IsResultPtr<Last>::value) {
      if (p->cArgs == n - 1)
        return CallWithResult<M, ResultVt>(pItf, p, pResult, puArgErr, std::make_index_sequence<n - 1>());
    }
  }
  if (p->cArgs != n) return DISP_E_BADPARAMCOUNT;
  // Here the member writes through the caller's own arguments or has no result, so the result
  // variant is set to empty. It is initialized, not cleared, so earlier content is not freed.
  if (pResult) VariantInit(pResult);
  return CallWithInputs<M>(pItf, p, puArgErr, std::make_index_sequence<n>());
}

// Finds a member by DISPID and kind, converts the named property-put argument
// and turns a failed call into an exception report.
HRESULT InvokeFromTable(void* pItf, const OxDispMember* members, UINT count, DISPID dispid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr);
HRESULT NamesFromTable(const OxDispMember* members, UINT count, LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId);
}  // namespace oxrt::disp

// Opens a specialization of OxDispTable for I. It must be seen before anything uses the table of
// I, or the general template with no members would already have been chosen.
#define BEGIN_OX_DISPATCH_TABLE(I)                     \
  template <>                                          \
  struct OxDispTable<I> {                              \
    typedef I _OxDispItf;                              \
    static const OxDispMember* Members(UINT* pCount) { \
      static const OxDispMember _members[] = {
// Instantiates Invoke for this member, so a parameter type that cannot travel in a variant is
// reported when the table is compiled.
#define OX_DISP_ENTRY(dispid, name, kind, member) {dispid, name, kind, &::oxrt::disp::Invoke<member>},
#define OX_DISP_METHOD(dispid, name, member) OX_DISP_ENTRY(dispid, name, DISPATCH_METHOD, member)
#define OX_DISP_PROPGET(dispid, name, member) OX_DISP_ENTRY(dispid, name, DISPATCH_PROPERTYGET, member)
// A put member takes the new value as its last parameter.
#define OX_DISP_PROPPUT(dispid, name, member) OX_DISP_ENTRY(dispid, name, DISPATCH_PROPERTYPUT, member)
#define OX_DISP_PROPPUTREF(dispid, name, member) OX_DISP_ENTRY(dispid, name, DISPATCH_PROPERTYPUTREF, member)
// Members whose VARIANT_BOOL result should arrive as VT_BOOL.
#define OX_DISP_ENTRY_VT(dispid, name, kind, member, vt) {dispid, name, kind, &::oxrt::disp::Invoke<member, vt>},
// Needed because VARIANT_BOOL and SHORT are the same C++ type, so the signature alone cannot ask
// for a Boolean.
#define OX_DISP_METHOD_BOOL(dispid, name, member) OX_DISP_ENTRY_VT(dispid, name, DISPATCH_METHOD, member, VT_BOOL)
#define OX_DISP_PROPGET_BOOL(dispid, name, member) OX_DISP_ENTRY_VT(dispid, name, DISPATCH_PROPERTYGET, member, VT_BOOL)
// Closes the array and returns it with its row count; unlike the connection-point map, there is no
// end row.
#define END_OX_DISPATCH_TABLE()                           \
  }                                                       \
  ;                                                       \
  *pCount = UINT(sizeof(_members) / sizeof(_members[0])); \
  return _members;                                        \
  }                                                       \
  }                                                       \
  ;

// The IDispatch half of a dual interface T (T derives from IDispatch).
template <class T, const IID* piid = &__uuidof(T), const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0,
          class tihclass = void>
class ATL_NO_VTABLE IDispatchImpl : public T {
 public:
  typedef T _DispItf;
  STDMETHOD(GetTypeInfoCount)(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;  // no type information: names and calls go through the table
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) override {
    // This parameter is reserved in IDispatch and must be IID_NULL. The locale is ignored, so
    // names are the same in every language.
    if (!InlineIsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    UINT count = 0;
    const OxDispMember* members = OxDispTable<T>::Members(&count);
    return ::oxrt::disp::NamesFromTable(members, count, rgszNames, cNames, rgDispId);
  }
  STDMETHOD(Invoke)
  (DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams, VARIANT* pVarResult,
   EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (!InlineIsEqualGUID(riid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    UINT count = 0;
    const OxDispMember* members = OxDispTable<T>::Members(&count);
    // The cast to T* must come before the conversion to void*: the object may have several bases,
    // and the invokers read the pointer as the interface without adjusting it.
    return ::oxrt::disp::InvokeFromTable(static_cast<T*>(this), members, count, dispIdMember, wFlags, pDispParams,
                                         pVarResult, pExcepInfo, puArgErr);
  }
};
