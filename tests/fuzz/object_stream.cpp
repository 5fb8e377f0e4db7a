// The platform's object stream reading objects back: the input is the stream.
// Seeds are streams the object stream itself wrote, and property sets nested
// far deeper than saved data goes.
#include <atlbase.h>

#include <zembra/common.h>
#include <zembra/system.h>

#include <vector>

#include "oxfuzz.h"

namespace {

CComPtr<IStream> NewStream() {
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  return s;
}

CComPtr<IPropertySet> Nested(int depth) {
  CComPtr<IPropertySet> inner;
  inner.CoCreateInstance(CLSID_PropertySet);
  inner->SetProperty(CComBSTR(L"leaf"), CComVariant(L"text"));
  for (int i = 1; i < depth; ++i) {
    CComPtr<IPropertySet> outer;
    outer.CoCreateInstance(CLSID_PropertySet);
    outer->SetProperty(CComBSTR(L"child"), CComVariant(static_cast<IUnknown*>(inner)));
    outer->SetProperty(CComBSTR(L"n"), CComVariant(double(i)));
    inner = outer;
  }
  return inner;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  if (FAILED(ox::fuzz::RegisterServer("veskSystem"))) std::abort();
  return 0;
}

extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
  CComPtr<IStream> memory = NewStream();
  CComPtr<IObjectStream> out;
  out.CoCreateInstance(CLSID_ObjectStream);
  out->putref_Stream(memory);
  CComPtr<IUID> uid;
  uid.CoCreateInstance(CLSID_UID);
  uid->put_Value(CComVariant(L"veskSystem.Array"));
  CComPtr<IPropertySet> set = Nested(3);
  set->SetProperty(CComBSTR(L"uid"), CComVariant(static_cast<IUnknown*>(uid)));
  out->SaveObject(uid);
  out->SaveObject(set);
  out->SaveObject(uid);  // a reference to the first
  out->SaveObject(nullptr);
  seeds.push_back(ox::fuzz::Bytes(memory));
  // Saved data as deep as loads go, and the same nesting repeated beyond it.
  CComPtr<IStream> deep = NewStream();
  CComPtr<IObjectStream> deepOut;
  deepOut.CoCreateInstance(CLSID_ObjectStream);
  deepOut->putref_Stream(deep);
  deepOut->SaveObject(Nested(OX_MAX_LOAD_DEPTH - 1));
  seeds.push_back(ox::fuzz::Bytes(deep));
  CComPtr<IStream> deeper = NewStream();
  CComPtr<IObjectStream> deeperOut;
  deeperOut.CoCreateInstance(CLSID_ObjectStream);
  deeperOut->putref_Stream(deeper);
  deeperOut->SaveObject(Nested(2 * OX_MAX_LOAD_DEPTH));
  seeds.push_back(ox::fuzz::Bytes(deeper));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CComPtr<IStream> stream = NewStream();
  if (size) stream->Write(data, ULONG(size), nullptr);
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IObjectStream> in;
  in.CoCreateInstance(CLSID_ObjectStream);
  in->putref_Stream(stream);
  for (int i = 0; i < 16; ++i) {
    CComPtr<IUnknown> object;
    if (FAILED(in->LoadObject(&IID_IUnknown, nullptr, &object))) break;
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
