// Persistence: what Save writes, Load of a new object reads back; a damaged or
// truncated stream is refused and the object keeps its content.
#include "geometry_test_util.h"

namespace {

// Writes sample geometries and coordinate systems into memory streams and reads them back, whole,
// cut short or with one byte changed. Bytes lifts a saved stream into a vector, StreamOf turns a
// prefix or an altered copy of it into a new stream, and Load is tried on that. Equal compares
// through IClone, so one loop can serve points, polygons and systems alike.
class Persistence : public GeometryTest {};

CComPtr<IStream> NewStream() {
  CComPtr<IStream> s;
  // TRUE ties the memory block to the stream, so the last Release frees both.
  EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  return s;
}

void Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  s->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Stat gives the full size whatever the seek position, but reading starts at that position, hence
// the Rewind between them. The stream is left at its end.
std::vector<char> Bytes(IStream* s) {
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  std::vector<char> b(static_cast<size_t>(st.cbSize.QuadPart));
  Rewind(s);
  ULONG read = 0;
  if (!b.empty()) s->Read(b.data(), static_cast<ULONG>(b.size()), &read);
  return b;
}

// Takes the first n bytes, and n must not exceed bytes.size(). With n of 0 the stream stays empty.
CComPtr<IStream> StreamOf(const std::vector<char>& bytes, size_t n) {
  auto s = NewStream();
  ULONG written = 0;
  if (n) s->Write(bytes.data(), static_cast<ULONG>(n), &written);
  Rewind(s);
  return s;
}

bool Equal(IUnknown* a, IUnknown* b) {
  VARIANT_BOOL v = VARIANT_FALSE;
  EXPECT_EQ(Query<IClone>(a)->IsEqual(Query<IClone>(b), &v), S_OK);
  return v == VARIANT_TRUE;
}

struct Sample {
  const char* what;
  CComPtr<IUnknown> object;
};

std::vector<Sample> Samples() {
  auto utm = SystemByCode(32633);
  auto wgs = SystemByCode(4326);
  return {
      {"point", CComPtr<IUnknown>(MakePoint(3, 4, wgs))},
      {"empty point", CComPtr<IUnknown>(Create<IPoint>(CLSID_Point))},
      {"multipoint", CComPtr<IUnknown>(MakeMultipoint({{1, 2}, {3, 4}}))},
      {"polyline", CComPtr<IUnknown>(MakePolyline({{{0, 0}, {1, 1}}, {{5, 5}, {6, 7}, {8, 8}}}, utm))},
      {"polygon past 180", CComPtr<IUnknown>(MakePolygon({{{175, 0}, {175, 5}, {190, 5}, {175, 0}}}, wgs))},
      {"envelope", CComPtr<IUnknown>(MakeEnvelope(1, 2, 3, 4))},
      {"geographic system", CComPtr<IUnknown>(wgs)},
      {"projected system", CComPtr<IUnknown>(utm)},
      {"unknown system", CComPtr<IUnknown>(Create<ISpatialReference>(CLSID_UnknownCoordinateSystem))},
  };
}

TEST_F(Persistence, RoundTripThroughObjectStreams) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.what);
    auto stream = NewStream();
    // OleSaveToStream puts the CLSID before the object's own data, and OleLoadFromStream creates
    // the object from it, so the class need not be named when loading.
    ASSERT_EQ(OleSaveToStream(Query<IPersistStream>(s.object.p), stream), S_OK);
    Rewind(stream);
    CComPtr<IUnknown> loaded;
    ASSERT_EQ(OleLoadFromStream(stream, IID_IUnknown, reinterpret_cast<void**>(&loaded)), S_OK);
    EXPECT_NE(loaded.p, s.object.p);
    EXPECT_TRUE(Equal(s.object, loaded));
    CLSID a, b;
    Query<IPersistStream>(s.object.p)->GetClassID(&a);
    Query<IPersistStream>(loaded.p)->GetClassID(&b);
    EXPECT_TRUE(InlineIsEqualGUID(a, b));
  }
}

TEST_F(Persistence, TruncatedStreamsAreRefusedAndChangeNothing) {
  for (const Sample& s : Samples()) {
    SCOPED_TRACE(s.what);
    auto stream = NewStream();
    // Save alone writes no CLSID, which is why these bytes go to Load of an existing object.
    ASSERT_EQ(Query<IPersistStream>(s.object.p)->Save(stream, TRUE), S_OK);
    std::vector<char> bytes = Bytes(stream);
    ASSERT_FALSE(bytes.empty());
    // The target holds other content of the same class; it must survive.
    CComPtr<IClone> target;
    ASSERT_EQ(Query<IClone>(s.object.p)->Clone(&target), S_OK);
    // An object without ITransform2D is not moved, so its target stays equal to the sample.
    if (auto t = Query<ITransform2D>(target.p)) t->Move(100, 100);
    CComPtr<IClone> before;
    target->Clone(&before);
    // Tries each length up to 64 and then each seventh: 63, 64, 71, 78. The full length is left
    // for the check after the loop.
    for (size_t n = 0; n < bytes.size(); n += (n < 64 ? 1 : 7)) {
      HRESULT hr = Query<IPersistStream>(target.p)->Load(StreamOf(bytes, n));
      ASSERT_TRUE(FAILED(hr)) << "length " << n;
      ASSERT_TRUE(Equal(target, before)) << "length " << n;
    }
    // The same target now takes the whole stream, which shows that the refusals came from the
    // missing bytes and left it usable.
    ASSERT_EQ(Query<IPersistStream>(target.p)->Load(StreamOf(bytes, bytes.size())), S_OK);
    EXPECT_TRUE(Equal(target, s.object));
  }
}

TEST_F(Persistence, DamagedStreamsAreRefused) {
  auto poly = MakePolygon({Square(0, 0, 1)});
  auto stream = NewStream();
  ASSERT_EQ(Query<IPersistStream>(poly.p)->Save(stream, TRUE), S_OK);
  std::vector<char> bytes = Bytes(stream);

  struct Case {
    const char* what;
    size_t at;
    char value;
    const CLSID* into;
  } cases[] = {
      {"wrong magic", 0, 'X', &CLSID_Polygon},
      {"unknown version", 4, 9, &CLSID_Polygon},
      {"another kind's stream", 0, 'O', &CLSID_Polyline},
      {"a count that lies", bytes.size() - 16 * 5 - 4, 0x7F, &CLSID_Polygon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new copy for each case keeps the damage to one byte.
    std::vector<char> damaged = bytes;
    damaged[c.at] = c.value;
    auto target = Create<IPersistStream>(*c.into);
    EXPECT_TRUE(FAILED(target->Load(StreamOf(damaged, damaged.size()))));
    EXPECT_TRUE(IsEmpty(Query<IGeometry>(target.p)));
  }
}

}  // namespace
