// The Load of every class that persists through an object stream in the
// drawing library (renderers, colour ramps, symbols, elements, layers), the
// layer library, the GeoSym renderer and the geometry library's elements: the
// first byte of the input picks the class and the rest is what the object
// stream hands its Load; when the byte's high bit is set the object stream
// reads the class from the input itself. Seeds are each class's own saved
// state.
#include <atlbase.h>

#include <zembra/common.h>
#include <zembra/system.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "oxfuzz.h"

namespace {

// The servers whose classes are loaded, then those their objects need.
const char* const kLoaded[] = {"veskCarto", "OXLayer", "OXGeoSymRenderer", "OXGeometry"};
const char* const kNeeded[] = {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing"};
// Saved state begins with a tag byte and the class identifier.
constexpr size_t kHeader = 17;

std::vector<CLSID>& Classes() {
  static std::vector<CLSID> classes;
  return classes;
}

CComPtr<IStream> StreamOf(const uint8_t* data, size_t size) {
  CComPtr<IStream> s;
  CreateStreamOnHGlobal(nullptr, TRUE, &s);
  if (size) s->Write(data, ULONG(size), nullptr);
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
  return s;
}

CComPtr<IObjectStream> ObjectStreamOn(IStream* s) {
  CComPtr<IObjectStream> os;
  if (FAILED(os.CoCreateInstance(CLSID_ObjectStream))) std::abort();
  os->putref_Stream(s);
  return os;
}

// What loaded must save again.
void SaveAgain(IUnknown* object) {
  CComPtr<IStream> out;
  CreateStreamOnHGlobal(nullptr, TRUE, &out);
  ObjectStreamOn(out)->SaveObject(object);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  for (const char* server : kNeeded)
    if (FAILED(ox::fuzz::RegisterServer(server))) std::abort();
  Classes() = ox::fuzz::PersistingClasses({std::begin(kLoaded), std::end(kLoaded)});
  return 0;
}

// Each class's default state, saved by the object stream: by index, and whole.
extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
  for (size_t i = 0; i < Classes().size(); ++i) {
    CComPtr<IUnknown> object;
    if (FAILED(CoCreateInstance(Classes()[i], nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&object))))
      continue;
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(ObjectStreamOn(s)->SaveObject(object))) continue;
    std::vector<uint8_t> saved = ox::fuzz::Bytes(s);
    if (saved.size() < kHeader) continue;
    std::vector<uint8_t> byIndex{uint8_t(i)};
    byIndex.insert(byIndex.end(), saved.begin() + kHeader, saved.end());
    seeds.push_back(byIndex);
    saved.insert(saved.begin(), uint8_t(0x80));
    seeds.push_back(saved);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CComPtr<IStream> stream = StreamOf(data + 1, size - 1);
  CComPtr<IObjectStream> in = ObjectStreamOn(stream);
  if (data[0] & 0x80) {
    CComPtr<IUnknown> object;
    if (SUCCEEDED(in->LoadObject(&IID_IUnknown, nullptr, &object)) && object) SaveAgain(object);
  } else {
    CComPtr<IPersistStream> ps;
    const CLSID& clsid = Classes()[data[0] % Classes().size()];
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream,
                                   reinterpret_cast<void**>(&ps))) &&
        SUCCEEDED(ps->Load(in)))
      SaveAgain(ps);
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
