// Streams, copies and comparison.
#include "geoellipse_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

using namespace geoellipse_test;

namespace {

// TRUE ties the memory block to the stream: the last Release frees it, so no caller has a handle
// to clean up.
CComPtr<IStream> NewStream() {
  CComPtr<IStream> stream;
  EXPECT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
  return stream;
}

// Returns the whole content wherever the seek pointer stands: the size comes from Stat, then the
// pointer goes back to the start before reading. Afterwards the pointer is at the end, so a caller
// that wants to read the stream again must rewind it.
std::vector<unsigned char> Bytes(IStream* stream) {
  STATSTG stat{};
  EXPECT_EQ(S_OK, stream->Stat(&stat, STATFLAG_NONAME));
  std::vector<unsigned char> bytes(size_t(stat.cbSize.QuadPart));
  LARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  ULONG read = 0;
  // An empty vector's data() may be null, so the read is skipped and the count stays 0, which
  // still matches the size below.
  if (!bytes.empty()) {
    EXPECT_EQ(S_OK, stream->Read(bytes.data(), ULONG(bytes.size()), &read));
  }
  EXPECT_EQ(bytes.size(), read);
  return bytes;
}

// The rewind matters: Write leaves the pointer behind the last byte, and a Load from there would
// find nothing to read.
CComPtr<IStream> StreamOf(const std::vector<unsigned char>& bytes) {
  CComPtr<IStream> stream = NewStream();
  ULONG written = 0;
  EXPECT_EQ(S_OK, stream->Write(bytes.data(), ULONG(bytes.size()), &written));
  LARGE_INTEGER zero{};
  EXPECT_EQ(S_OK, stream->Seek(zero, STREAM_SEEK_SET, nullptr));
  return stream;
}

// Calls Save directly rather than through OleSaveToStream, so no class id precedes the data and
// offset 0 is the object's own first byte.
std::vector<unsigned char> Saved(IUnknown* object) {
  CComPtr<IStream> stream = NewStream();
  EXPECT_EQ(S_OK, As<IPersistStream>(object)->Save(stream, TRUE));
  return Bytes(stream);
}

// Copies the bytes instead of casting the pointer, because fields sit at unaligned offsets, such
// as a double at 10. There is no bounds check: offset + sizeof(T) must not exceed the size of the
// vector.
template <class T>
T At(const std::vector<unsigned char>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// A snapshot of the scalar state. Of the origin it keeps only whether there is one, and it leaves
// out the base reference, so tests that care about those compare them separately.
struct Params {
  double axisX, axisY, rotation;
  LONG count;
  bool empty;
};

// The results of the getters are not checked; the zeroed struct gives a defined value to whatever
// a failing getter leaves unwritten.
Params Read(IGeoEllipse* e) {
  Params p{};
  e->get_AxisX(&p.axisX);
  e->get_AxisY(&p.axisY);
  e->get_Rotation(&p.rotation);
  e->get_GeoEllipsePointCount(&p.count);
  VARIANT_BOOL empty = VARIANT_FALSE;
  As<IGeometry>(e)->get_IsEmpty(&empty);
  p.empty = empty == VARIANT_TRUE;
  return p;
}

// Doubles are compared exactly, since copying or streaming a value must not change a single bit of
// it.
void ExpectSame(const Params& a, const Params& b) {
  EXPECT_EQ(a.axisX, b.axisX);
  EXPECT_EQ(a.axisY, b.axisY);
  EXPECT_EQ(a.rotation, b.rotation);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.empty, b.empty);
}

// Starts at 2, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an IsEqual that
// returns S_OK without writing its result fails whichever answer the test expects.
VARIANT_BOOL Equal(IUnknown* a, IUnknown* b) {
  VARIANT_BOOL equal = 2;
  EXPECT_EQ(S_OK, As<IClone>(a)->IsEqual(As<IClone>(b), &equal));
  return equal;
}

// Pins the byte layout. With a point of n bytes: version at 0, empty flag at 8, point at 10, axis
// X at 10 + n, axis Y at 18 + n, rotation at 26 + n, count at 34 + n, variant type at 38 + n and
// the base reference from 40 + n to the end.
TEST(GeoEllipsePersistence, StreamHoldsTheFieldsInOrder) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  const std::vector<unsigned char> bytes = Saved(e);
  std::vector<unsigned char> point = Saved([] {
    CComPtr<IPoint> p = MakePoint(10, 50, SpatialReference(4326));
    return CComPtr<IUnknown>(p);
  }());
  std::vector<unsigned char> sr;
  {
    CComPtr<IStream> stream = NewStream();
    CComPtr<ISpatialReference> base;
    ASSERT_EQ(S_OK, e->get_BaseSpatialReference(&base));
    // OleSaveToStream puts the class id in front of the object's data. The base reference is
    // expected in that form, while the point is expected without an id.
    ASSERT_EQ(S_OK, OleSaveToStream(As<IPersistStream>(base), stream));
    sr = Bytes(stream);
  }
  // Has to be an ASSERT: the offsets and memcmp calls below rely on this size to stay inside the
  // buffer.
  ASSERT_EQ(8 + 2 + point.size() + 24 + 4 + 2 + sr.size(), bytes.size());
  EXPECT_EQ(1.0, At<double>(bytes, 0));
  EXPECT_EQ(0, At<int16_t>(bytes, 8));
  EXPECT_EQ(0, std::memcmp(point.data(), bytes.data() + 10, point.size()));
  size_t at = 10 + point.size();
  EXPECT_EQ(1000.0, At<double>(bytes, at));
  EXPECT_EQ(400.0, At<double>(bytes, at + 8));
  EXPECT_EQ(30.0, At<double>(bytes, at + 16));
  EXPECT_EQ(40, At<int32_t>(bytes, at + 24));
  // 13 is VT_UNKNOWN, the variant type announcing that an object follows.
  EXPECT_EQ(13, At<int16_t>(bytes, at + 28));
  EXPECT_EQ(0, std::memcmp(sr.data(), bytes.data() + at + 30, sr.size()));
}

TEST(GeoEllipsePersistence, EmptyEllipseWritesTheFlagAndNoPoint) {
  CComPtr<IGeoEllipse> e = NewEllipse();
  ASSERT_EQ(S_OK, e->put_AxisX(300));
  const std::vector<unsigned char> bytes = Saved(e);
  EXPECT_EQ(1.0, At<double>(bytes, 0));
  // 0xFFFF is VARIANT_TRUE in 16 bits. With no point written, the axes follow the flag at once: X
  // at 10, Y at 18, rotation at 26, count at 34.
  EXPECT_EQ(uint16_t(0xFFFF), At<uint16_t>(bytes, 8));
  EXPECT_EQ(300.0, At<double>(bytes, 10));
  // Axis Y was never set, so this is the default of a new ellipse.
  EXPECT_EQ(100.0, At<double>(bytes, 18));
  EXPECT_EQ(0, At<int32_t>(bytes, 34));
  CComPtr<IGeoEllipse> loaded = NewEllipse();
  ASSERT_EQ(S_OK, As<IPersistStream>(loaded)->Load(StreamOf(bytes)));
  Params p = Read(loaded);
  EXPECT_TRUE(p.empty);
  EXPECT_EQ(300.0, p.axisX);
  // A count of 0 is handed to the setter, which makes it 4.
  EXPECT_EQ(4, p.count);
}

// Each round loads what the previous round's object saved, so a small loss per pass would add up
// over three generations and show in the final byte comparison.
TEST(GeoEllipsePersistence, RoundTripKeepsEverything) {
  CComPtr<IGeoEllipse> e = MakeEllipse(-70, -33, 120000, 40000, -75, 40);
  std::vector<unsigned char> bytes = Saved(e);
  for (int round = 0; round < 3; ++round) {
    CComPtr<IGeoEllipse> loaded = NewEllipse();
    ASSERT_EQ(S_OK, As<IPersistStream>(loaded)->Load(StreamOf(bytes)));
    ExpectSame(Read(e), Read(loaded));
    // IsEqual ignores the count and the base reference, hence the separate checks of both around
    // it.
    EXPECT_EQ(VARIANT_TRUE, Equal(e, loaded));
    CComPtr<ISpatialReference> a, b;
    e->get_BaseSpatialReference(&a);
    loaded->get_BaseSpatialReference(&b);
    EXPECT_EQ(VARIANT_TRUE, Equal(a, b));
    CComPtr<IPolygon> pa, pb;
    ASSERT_EQ(S_OK, e->get_Polygon(&pa));
    ASSERT_EQ(S_OK, loaded->get_Polygon(&pb));
    EXPECT_EQ(VARIANT_TRUE, Equal(pa, pb));
    bytes = Saved(loaded);
  }
  EXPECT_EQ(Saved(e), bytes);
}

TEST(GeoEllipsePersistence, DamagedStreamsAreRefused) {
  const std::vector<unsigned char> good = Saved(MakeEllipse(10, 50, 1000, 400, 30, 40));
  // Needed to place a cut behind the point, whose size depends on how it stores itself.
  const size_t pointSize = Saved(CComPtr<IUnknown>(MakePoint(10, 50, SpatialReference(4326)))).size();
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    // True where the damage comes before the first parameter. In the later cuts some values may
    // already have been applied, so the test makes no claim about them.
    bool changesNothing;
  };
  std::vector<Case> cases;
  auto withVersion = [&](double v) {
    std::vector<unsigned char> b = good;
    std::memcpy(b.data(), &v, 8);
    return b;
  };
  cases.push_back({"version 1.1", withVersion(1.1), true});
  cases.push_back({"version 2", withVersion(2.0), true});
  // NaN compares false with everything, so a check written only as "greater than 1.0" would let it
  // through.
  cases.push_back({"version NaN", withVersion(std::numeric_limits<double>::quiet_NaN()), true});
  cases.push_back({"nothing at all", {}, true});
  // Nine bytes hold the full version and just one of the flag's two bytes.
  cases.push_back({"cut inside the flag", std::vector<unsigned char>(good.begin(), good.begin() + 9), true});
  // 12 bytes past the point covers axis X and half of axis Y.
  cases.push_back(
      {"cut inside the axes",
       std::vector<unsigned char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(10 + pointSize + 12)),
       false});
  cases.push_back(
      {"cut inside the spatial reference", std::vector<unsigned char>(good.begin(), good.end() - 4), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every value here differs from the one in the stream (700 against 1000, 800 against 400, 5
    // against 30, 12 against 40), so a partly applied load shows up in the comparison.
    CComPtr<IGeoEllipse> e = MakeEllipse(1, 2, 700, 800, 5, 12);
    const Params before = Read(e);
    // Clears the thread's error object, so the text found below must come from this Load and not
    // from an earlier case.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, As<IPersistStream>(e)->Load(StreamOf(c.bytes)));
    EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::Load"));
    if (c.changesNothing) ExpectSame(before, Read(e));
    // Whatever was read, the object still writes version 1.0.
    EXPECT_EQ(1.0, At<double>(Saved(e), 0));
  }
}

// A stream may name an ellipse where the base reference belongs, and that one
// again: loading stops at a bounded depth instead of exhausting the stack.
TEST(GeoEllipsePersistence, EllipsesNestedAsTheirOwnBaseReferenceAreRefused) {
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  const std::vector<unsigned char> good = Saved(e);
  CComPtr<ISpatialReference> base;
  ASSERT_EQ(S_OK, e->get_BaseSpatialReference(&base));
  CComPtr<IStream> srStream = NewStream();
  ASSERT_EQ(S_OK, OleSaveToStream(As<IPersistStream>(base), srStream));
  const std::vector<unsigned char> sr = Bytes(srStream);
  ASSERT_LT(sr.size(), good.size());
  // Confirms that the reference is the tail of the stream, which allows cutting it off to get a
  // reusable head.
  ASSERT_TRUE(std::equal(sr.begin(), sr.end(), good.end() - static_cast<std::ptrdiff_t>(sr.size())));
  const std::vector<unsigned char> head(good.begin(), good.end() - static_cast<std::ptrdiff_t>(sr.size()));
  CComPtr<IStream> idStream = NewStream();
  // Writes the id in the form OleLoadFromStream reads before it creates the object.
  ASSERT_EQ(S_OK, WriteClassStm(idStream, CLSID_GeoEllipse));
  const std::vector<unsigned char> id = Bytes(idStream);
  // The stream is head, then depth times id and head, then the real reference. Depth 3 thus gives
  // four complete ellipses, the innermost with a proper base, so it is the nesting that is refused
  // and not a truncated stream. 30000 is the depth that would strain the stack.
  for (int depth : {3, 30000}) {
    SCOPED_TRACE(depth);
    std::vector<unsigned char> bytes = head;
    for (int i = 0; i < depth; ++i) {
      bytes.insert(bytes.end(), id.begin(), id.end());
      bytes.insert(bytes.end(), head.begin(), head.end());
    }
    bytes.insert(bytes.end(), sr.begin(), sr.end());
    CComPtr<IGeoEllipse> loaded = NewEllipse();
    EXPECT_EQ(E_FAIL, As<IPersistStream>(loaded)->Load(StreamOf(bytes)));
  }
}

TEST(GeoEllipsePersistence, WrongVariantTypeFailsAfterTheValuesWereApplied) {
  std::vector<unsigned char> bytes = Saved(MakeEllipse(10, 50, 1000, 400, 30, 40));
  // The variant type follows the count; find it from the end of the point.
  std::vector<unsigned char> point = Saved(CComPtr<IUnknown>(MakePoint(10, 50, SpatialReference(4326))));
  // The 28 bytes after the point are three doubles and the 4-byte count.
  const size_t typeAt = 10 + point.size() + 28;
  ASSERT_EQ(13, At<int16_t>(bytes, typeAt));
  const int16_t vt = 8;  // VT_BSTR
  std::memcpy(bytes.data() + typeAt, &vt, 2);
  CComPtr<IGeoEllipse> e = NewEllipse();
  EXPECT_EQ(E_FAIL, As<IPersistStream>(e)->Load(StreamOf(bytes)));
  // A failed Load is not rolled back: the type is checked after the parameters are set, so a
  // caller must not take the object to be unchanged after E_FAIL.
  const Params p = Read(e);
  EXPECT_FALSE(p.empty);
  EXPECT_EQ(1000.0, p.axisX);
  EXPECT_EQ(400.0, p.axisY);
  EXPECT_EQ(30.0, p.rotation);
  EXPECT_EQ(40, p.count);
}

TEST(GeoEllipsePersistence, ClassIdAndTheUnsupportedQueries) {
  CComPtr<IPersistStream> ps = As<IPersistStream>(NewEllipse());
  CLSID clsid = GUID_NULL;
  EXPECT_EQ(S_OK, ps->GetClassID(&clsid));
  EXPECT_TRUE(InlineIsEqualGUID(CLSID_GeoEllipse, clsid));
  EXPECT_EQ(E_POINTER, ps->GetClassID(nullptr));
  SetErrorInfo(0, nullptr);
  EXPECT_EQ(E_NOTIMPL, ps->IsDirty());
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::IsDirty"));
  ULARGE_INTEGER size{};
  EXPECT_EQ(E_NOTIMPL, ps->GetSizeMax(&size));
  EXPECT_NE(std::wstring::npos, TakeError().description.find(L"CoGeoEllipse::GetSizeMax"));
  EXPECT_EQ(E_POINTER, ps->Load(nullptr));
  EXPECT_EQ(E_POINTER, ps->Save(nullptr, TRUE));
  // Through OleSaveToStream and OleLoadFromStream, as a host stores it.
  CComPtr<IStream> stream = NewStream();
  CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
  ASSERT_EQ(S_OK, OleSaveToStream(As<IPersistStream>(e), stream));
  LARGE_INTEGER zero{};
  // OleLoadFromStream reads from the current position, which the save left at the end.
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  CComPtr<IGeoEllipse> loaded;
  // The object is created from the class id in the stream, so this also covers creation by id and
  // not just Load on an existing ellipse.
  ASSERT_EQ(S_OK, OleLoadFromStream(stream, IID_IGeoEllipse, reinterpret_cast<void**>(&loaded)));
  EXPECT_EQ(VARIANT_TRUE, Equal(e, loaded));
}

TEST(GeoEllipseClone, CloneCopiesTheParametersAndSharesTheBaseReference) {
  struct Case {
    const char* name;
    CComPtr<IGeoEllipse> source;
    // The count expected of the copy. It replaces the source's own count before the comparison,
    // because a count never set arrives in the copy as 4.
    LONG count;
  } cases[] = {
      {"full ellipse", MakeEllipse(10, 50, 1000, 400, 30, 40), 40},
      {"count never set",
       [] {
         CComPtr<IGeoEllipse> e = NewEllipse();
         e->put_Origin(MakePoint(10, 50, SpatialReference(4326)));
         return e;
       }(),
       4},
      {"empty", NewEllipse(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CComPtr<IClone> copy;
    ASSERT_EQ(S_OK, As<IClone>(c.source)->Clone(&copy));
    CComPtr<IGeoEllipse> e = As<IGeoEllipse>(copy);
    ASSERT_TRUE(e);
    Params a = Read(c.source), b = Read(e);
    a.count = c.count;
    ExpectSame(a, b);
    CComPtr<ISpatialReference> sa, sb;
    c.source->get_BaseSpatialReference(&sa);
    e->get_BaseSpatialReference(&sb);
    // The very same object, not merely an equal one: a change made to the reference through one
    // ellipse is seen by the other.
    EXPECT_TRUE(SameObject(sa, sb));
    VARIANT_BOOL identical = VARIANT_TRUE;
    EXPECT_EQ(S_OK, As<IClone>(c.source)->IsIdentical(copy, &identical));
    EXPECT_EQ(VARIANT_FALSE, identical);
    // Independent: a change to the copy leaves the source.
    ASSERT_EQ(S_OK, e->put_AxisX(5));
    double x = 0;
    c.source->get_AxisX(&x);
    EXPECT_NE(5.0, x);
  }
}

TEST(GeoEllipseClone, AssignTakesAnEllipsesValues) {
  CComPtr<IGeoEllipse> target = MakeEllipse(1, 2, 700, 800, 5, 12);
  CComPtr<IClone> clone = As<IClone>(target);
  EXPECT_EQ(E_INVALIDARG, clone->Assign(nullptr));
  // Not an ellipse: nothing changed, no error information.
  SetErrorInfo(0, nullptr);
  CComPtr<IClone> point = As<IClone>(MakePoint(3, 4, nullptr));
  // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to learn whether anything was
  // assigned.
  EXPECT_EQ(S_FALSE, clone->Assign(point));
  EXPECT_FALSE(TakeError().present);
  ExpectSame(Params{700, 800, 5, 12, false}, Read(target));

  // From an empty ellipse: its values, but this origin stays.
  CComPtr<IGeoEllipse> empty = NewEllipse();
  empty->put_AxisX(50);
  empty->put_Rotation(-10);
  empty->put_GeoEllipsePointCount(9);
  EXPECT_EQ(S_OK, clone->Assign(As<IClone>(empty)));
  // 100 is the empty ellipse's default axis Y, taken over like the values that were set. The last
  // field is false because the target keeps its origin.
  ExpectSame(Params{50, 100, -10, 9, false}, Read(target));
  CComPtr<IPoint> origin;
  target->get_Origin(&origin);
  double x = 0, y = 0;
  origin->QueryCoords(&x, &y);
  EXPECT_EQ(1.0, x);
  EXPECT_EQ(2.0, y);

  CComPtr<IGeoEllipse> full = MakeEllipse(10, 50, 1000, 400, 30, 40);
  EXPECT_EQ(S_OK, clone->Assign(As<IClone>(full)));
  EXPECT_EQ(VARIANT_TRUE, Equal(target, full));
  // Checked on its own, since equality does not look at the count.
  EXPECT_EQ(40, Read(target).count);
}

// Each case changes one thing against the same ellipse, so a wrong answer points to the property
// responsible.
TEST(GeoEllipseClone, EqualityComparesOriginAxesAndRotationOnly) {
  CComPtr<IGeoEllipse> a = MakeEllipse(10, 50, 1000, 400, 30, 40);
  struct Case {
    const char* name;
    CComPtr<IGeoEllipse> other;
    VARIANT_BOOL equal;
  } cases[] = {
      {"same values", MakeEllipse(10, 50, 1000, 400, 30, 40), VARIANT_TRUE},
      {"other count", MakeEllipse(10, 50, 1000, 400, 30, 72), VARIANT_TRUE},
      {"other base reference",
       [] {
         CComPtr<IGeoEllipse> e = MakeEllipse(10, 50, 1000, 400, 30, 40);
         e->putref_BaseSpatialReference(SpatialReference(4269));
         return e;
       }(),
       VARIANT_TRUE},
      {"other origin", MakeEllipse(10, 51, 1000, 400, 30, 40), VARIANT_FALSE},
      {"other axis X", MakeEllipse(10, 50, 1001, 400, 30, 40), VARIANT_FALSE},
      {"other axis Y", MakeEllipse(10, 50, 1000, 401, 30, 40), VARIANT_FALSE},
      {"other rotation", MakeEllipse(10, 50, 1000, 400, 31, 40), VARIANT_FALSE},
      {"empty", NewEllipse(), VARIANT_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.equal, Equal(a, c.other));
  }
  // Two ellipses without an origin are unequal even though all their other values are the same
  // defaults.
  EXPECT_EQ(VARIANT_FALSE, Equal(NewEllipse(), NewEllipse()));
  // Another class of object is an ordinary "not equal" with S_OK, as Equal itself expects, and not
  // an error.
  EXPECT_EQ(VARIANT_FALSE, Equal(a, MakePoint(10, 50, nullptr)));
  VARIANT_BOOL v = VARIANT_FALSE;
  EXPECT_EQ(E_POINTER, As<IClone>(a)->IsEqual(nullptr, &v));
  EXPECT_EQ(E_POINTER, As<IClone>(a)->IsEqual(As<IClone>(a), nullptr));
  // Identity through any interface of the same object.
  EXPECT_EQ(S_OK, As<IClone>(a)->IsIdentical(As<IClone>(As<IPolygon>(a)), &v));
  EXPECT_EQ(VARIANT_TRUE, v);
  // A null other object gives E_INVALIDARG here and in Assign, but E_POINTER in IsEqual; a null
  // result pointer gives E_POINTER in both comparisons.
  EXPECT_EQ(E_INVALIDARG, As<IClone>(a)->IsIdentical(nullptr, &v));
  EXPECT_EQ(E_POINTER, As<IClone>(a)->IsIdentical(As<IClone>(a), nullptr));
}

}  // namespace
