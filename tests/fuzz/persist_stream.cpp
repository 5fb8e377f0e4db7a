// Every class of the platform's servers and of the geometry library that loads
// itself from a stream: the first byte of the input picks the class (or, when
// its high bit is set, OleLoadFromStream reads the class from the stream), the
// rest is the stream. Seeds are each class's own saved state.
#include <atlbase.h>

#include <algorithm>
#include <string>
#include <vector>

#include "oxfuzz.h"

namespace {

const char* const kServers[] = {"veskSystem", "veskGeometry", "veskGeoDatabase", "veskGeoprocessing", "OXGeometry"};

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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CoInitialize(nullptr);
  Classes() = ox::fuzz::PersistingClasses({std::begin(kServers), std::end(kServers)});
  return 0;
}

// Each class's default state, saved: by index, and through OleSaveToStream.
extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
  for (size_t i = 0; i < Classes().size(); ++i) {
    CComPtr<IPersistStream> ps;
    if (FAILED(CoCreateInstance(Classes()[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream,
                                reinterpret_cast<void**>(&ps))))
      continue;
    CComPtr<IStream> s;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(OleSaveToStream(ps, s))) continue;
    std::vector<uint8_t> saved = ox::fuzz::Bytes(s);
    std::vector<uint8_t> byIndex{uint8_t(i)};
    if (saved.size() >= 16) byIndex.insert(byIndex.end(), saved.begin() + 16, saved.end());
    seeds.push_back(byIndex);
    saved.insert(saved.begin(), uint8_t(0x80));
    seeds.push_back(saved);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  CComPtr<IStream> stream = StreamOf(data + 1, size - 1);
  if (data[0] & 0x80) {
    CComPtr<IUnknown> object;
    OleLoadFromStream(stream, IID_IUnknown, reinterpret_cast<void**>(&object));
  } else {
    CComPtr<IPersistStream> ps;
    const CLSID& clsid = Classes()[data[0] % Classes().size()];
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistStream,
                                   reinterpret_cast<void**>(&ps)))) {
      ps->Load(stream);
      // What loaded must save again.
      CComPtr<IStream> out;
      CreateStreamOnHGlobal(nullptr, TRUE, &out);
      ps->Save(out, TRUE);
    }
  }
  SetErrorInfo(0, nullptr);
  return 0;
}
