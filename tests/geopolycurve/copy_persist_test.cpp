// Copies, comparison and streams of GeoPolygon and GeoPolyline: a copy or a
// stream carries the base geometry and every setting, so the densified
// geometry is the same after a round trip.
#include "geopoly_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace geopoly_test;

namespace {

// Checks that copying, assigning, comparing and streaming GeoPolygon and GeoPolyline objects
// preserve the base geometry and the settings that drive densification. Tests start from one
// sample polygon, change settings, pass the object through Clone, Assign or Save and Load, and
// compare settings, vertex counts or saved bytes. PointCount makes an object build its dense
// geometry, so calling it before or after a copy decides whether a built or an unbuilt object is
// copied. Saved bytes also serve as snapshots to show that a refused operation left its target
// unchanged.
CComPtr<IGeoPolygon> SamplePolygon() {
  CComPtr<IGeoPolygon> geo = NewGeoPolygon();
  // EXPECT is used because the ASSERT macros return without a value and so cannot appear in a
  // function that returns one.
  EXPECT_EQ(S_OK, geo->put_Polygon(MakePolygon({{30, -20}, {35, 40}, {-10, 30}, {-5, -25}})));
  return geo;
}

// Calls Save directly instead of OleSaveToStream, so no class identifier precedes the data and
// byte 0 is the first byte of the object's own layout.
std::vector<unsigned char> Saved(IUnknown* object) {
  CComPtr<IStream> stream = NewStream();
  EXPECT_EQ(S_OK, As<IPersistStream>(object)->Save(stream, TRUE));
  return StreamBytes(stream);
}

// Copies the bytes instead of casting the pointer, because offsets such as 10 are not aligned for
// a double. The caller must make sure that offset + 8 does not exceed the size.
double DoubleAt(const std::vector<unsigned char>& bytes, size_t offset) {
  double d = 0;
  std::memcpy(&d, bytes.data() + offset, sizeof d);
  return d;
}

// The inverse of DoubleAt, in the machine's byte order. Tests use it to build or overwrite version
// fields.
std::vector<unsigned char> BytesOf(double d) {
  std::vector<unsigned char> b(sizeof d);
  std::memcpy(b.data(), &d, sizeof d);
  return b;
}

// Requires S_OK even for unequal objects, since inequality is an answer and not a failure. The
// start value 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so an output that was never written
// reads as not equal.
bool Equal(IUnknown* a, IUnknown* b) {
  VARIANT_BOOL equal = 7;
  EXPECT_EQ(S_OK, As<IClone>(a)->IsEqual(As<IClone>(b), &equal));
  return equal == VARIANT_TRUE;
}

}  // namespace

// Pins the layout byte by byte so that streams already saved stay readable: version in bytes 0 to
// 7, switch in 8 and 9, one double in 10 to 17, line kind in 18 to 21 and variant tag in 22 and
// 23.
TEST(GeoPolycurveStream, HeaderBytesAreFixed) {
  CComPtr<IGeoPolygon> geo = SamplePolygon();
  ASSERT_EQ(S_OK, geo->put_MaxPercent(0.1));
  ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(tovelSGTRhumbLine));
  std::vector<unsigned char> bytes = Saved(geo);
  // Guards the iterator arithmetic below, which would run past the end of a shorter stream.
  ASSERT_GT(bytes.size(), 40u);
  const std::vector<unsigned char> head = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF1, 0x3F, 0xFF, 0xFF};
  EXPECT_EQ(head, std::vector<unsigned char>(bytes.begin(), bytes.begin() + 10));
  // The double at offset 10 is shared. It holds the percentage here, with the switch on and no
  // step set, and the step further down.
  EXPECT_EQ(0.1, DoubleAt(bytes, 10));
  EXPECT_EQ((std::vector<unsigned char>{2, 0, 0, 0, 0x0D, 0x00}),
            std::vector<unsigned char>(bytes.begin() + 18, bytes.begin() + 24));

  // Bytes 24 on: the spatial reference as an object stream, then the polygon's own data.
  CComPtr<ISpatialReference> sr;
  ASSERT_EQ(S_OK, geo->get_BaseSpatialReference(&sr));
  CComPtr<IStream> expected = NewStream();
  // OleSaveToStream puts the class identifier before the data, which lets a loader create the
  // right kind of spatial reference. The polygon is written by Save alone, because its class is
  // already known.
  ASSERT_EQ(S_OK, OleSaveToStream(As<IPersistStream>(sr), expected));
  CComPtr<IPolygon> base;
  ASSERT_EQ(S_OK, geo->get_Polygon(&base));
  ASSERT_EQ(S_OK, As<IPersistStream>(base)->Save(expected, TRUE));
  EXPECT_EQ(StreamBytes(expected), std::vector<unsigned char>(bytes.begin() + 24, bytes.end()));

  // With the switch off the explicit step is written.
  ASSERT_EQ(S_OK, geo->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, geo->put_MaxStepSize(2000));
  bytes = Saved(geo);
  EXPECT_EQ(0, bytes[8]);
  EXPECT_EQ(0, bytes[9]);
  EXPECT_EQ(2000, DoubleAt(bytes, 10));

  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{0, 0}, {1, 1}}})));
  bytes = Saved(line);
  // The polyline carries a version number of its own, different from the polygon's, although both
  // share the same stream helpers here.
  EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}),
            std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8));
}

TEST(GeoPolycurveStream, RoundTripKeepsEverySetting) {
  struct Case {
    const char* name;
    VARIANT_BOOL usePercent;
    double percent;
    double step;
    tovelSGType kind;
  };
  const Case cases[] = {
      {"percentages", VARIANT_TRUE, 0.1, 0, tovelSGTRhumbLine},
      {"explicit step", VARIANT_FALSE, 0.05, 300000, tovelSGTGreatCircle},
      // A step is in force whatever the switch; it must survive the stream.
      {"explicit step with the switch on", VARIANT_TRUE, 0.2, 250000, tovelSGTGeodesic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs each case with an unbuilt and a built source, since a stream must not depend on whether
    // the dense geometry exists yet.
    for (bool builtFirst : {false, true}) {
      CComPtr<IGeoPolygon> geo = SamplePolygon();
      ASSERT_EQ(S_OK, geo->put_MaxPercent(c.percent));
      ASSERT_EQ(S_OK, geo->put_MaxStepSize(c.step));
      ASSERT_EQ(S_OK, geo->put_UsePercent(c.usePercent));
      ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(c.kind));
      // Counting builds the source, and this number is what the loaded object must reproduce.
      const LONG dense = PointCount(geo);
      if (!builtFirst) {
        ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(c.kind));
      }  // drops the cache again

      CComPtr<IGeoPolygon> loaded = NewGeoPolygon();
      ASSERT_EQ(S_OK, As<IPersistStream>(loaded)->Load(StreamOf(Saved(geo))));
      EXPECT_EQ(dense, PointCount(loaded));
      EXPECT_EQ(Vertices(geo).size(), Vertices(loaded).size());
      tovelSGType kind = tovelSGTUnknown;
      ASSERT_EQ(S_OK, loaded->get_SpecialGeolineType(&kind));
      EXPECT_EQ(c.kind, kind);
      // The header has room for one double, so percentage 0.2 and step 250000 cannot both be
      // stored. With a step set, full equality is therefore not required, only the same dense
      // geometry.
      if (c.step == 0) {
        EXPECT_TRUE(Equal(geo, loaded));
      }
    }
  }
  // The polyline's stream too.
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  // Two separate paths, so that the part structure has to survive the stream as well.
  ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{0, 0}, {10, 10}}, {{20, 20}, {25, 40}}})));
  ASSERT_EQ(S_OK, line->put_SpecialGeolineType(tovelSGTGreatCircle));
  CComPtr<IGeoPolyline> loadedLine = NewGeoPolyline();
  ASSERT_EQ(S_OK, As<IPersistStream>(loadedLine)->Load(StreamOf(Saved(line))));
  EXPECT_TRUE(Equal(line, loadedLine));
  EXPECT_EQ(PointCount(line), PointCount(loadedLine));
}

TEST(GeoPolycurveStream, VersionsAcceptedAndRefused) {
  CComPtr<IGeoPolygon> geo = SamplePolygon();
  ASSERT_EQ(S_OK, geo->put_SpecialGeolineType(tovelSGTRhumbLine));
  const std::vector<unsigned char> current = Saved(geo);

  // The older layout: version 1.0, a double that is not applied, then the
  // line kind, spatial reference and polygon as today.
  std::vector<unsigned char> old = BytesOf(1.0);
  const std::vector<unsigned char> ignored = BytesOf(500);
  old.insert(old.end(), ignored.begin(), ignored.end());
  old.insert(old.end(), current.begin() + 18, current.end());

  CComPtr<IGeoPolygon> loaded = NewGeoPolygon();
  ASSERT_EQ(S_OK, loaded->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, loaded->put_MaxPercent(0.2));
  // Turned off once more after the percentage is set, so the TRUE read after Load can only come
  // from loading.
  ASSERT_EQ(S_OK, loaded->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, As<IPersistStream>(loaded)->Load(StreamOf(old)));
  double step = -1, percent = 0;
  VARIANT_BOOL on = 0;
  tovelSGType kind = tovelSGTUnknown;
  ASSERT_EQ(S_OK, loaded->get_UsePercent(&on));
  ASSERT_EQ(S_OK, loaded->get_MaxPercent(&percent));
  ASSERT_EQ(S_OK, loaded->get_SpecialGeolineType(&kind));
  EXPECT_EQ(VARIANT_TRUE, on);
  // Loading the older layout keeps the target's percentage. Neither the ignored 500 nor a default
  // replaces the 0.2.
  EXPECT_EQ(0.2, percent);
  EXPECT_EQ(tovelSGTRhumbLine, kind);
  CComPtr<IPolygon> base;
  ASSERT_EQ(S_OK, loaded->get_Polygon(&base));
  // The four corners plus the point that closes the ring.
  EXPECT_EQ(5, PointCount(base));
  EXPECT_EQ(DoubleAt(Saved(loaded), 0), 1.1);  // saved again in today's layout
  // With the switch off, the step read back is the explicit one. Zero shows that the ignored 500
  // was not taken as a step.
  ASSERT_EQ(S_OK, loaded->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, loaded->get_MaxStepSize(&step));
  EXPECT_EQ(0, step);

  // Unknown versions change nothing.
  for (double version : {2.0, 1.2, 0.0}) {
    // Only the first eight bytes differ from a valid stream, so the version alone can cause the
    // refusal.
    std::vector<unsigned char> bad = current;
    const std::vector<unsigned char> v = BytesOf(version);
    std::copy(v.begin(), v.end(), bad.begin());
    CComPtr<IGeoPolygon> target = NewGeoPolygon();
    ASSERT_EQ(S_OK, target->put_MaxPercent(0.15));
    EXPECT_EQ(E_FAIL, As<IPersistStream>(target)->Load(StreamOf(bad))) << version;
    ASSERT_EQ(S_OK, target->get_MaxPercent(&percent));
    EXPECT_EQ(0.15, percent);
  }
  // The polyline reads only its own version.
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  // This stream is valid for a polygon. The polyline must turn it down by its version before using
  // any of the content.
  EXPECT_EQ(E_FAIL, As<IPersistStream>(line)->Load(StreamOf(current)));
  EXPECT_NE(std::wstring::npos, TakeErrorText().find(L"CoGeoPolyline::Load"));
}

TEST(GeoPolycurveStream, TruncatedOrDamagedStreamsChangeNothing) {
  CComPtr<IGeoPolygon> source = SamplePolygon();
  ASSERT_EQ(S_OK, source->put_SpecialGeolineType(tovelSGTGreatCircle));
  ASSERT_EQ(S_OK, source->put_MaxPercent(0.2));
  const std::vector<unsigned char> bytes = Saved(source);

  CComPtr<IGeoPolygon> target = NewGeoPolygon();
  ASSERT_EQ(S_OK, target->put_Polygon(MakePolygon({{1, 1}, {1, 2}, {0, 2}})));
  ASSERT_EQ(S_OK, target->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, target->put_MaxStepSize(1234));
  // Saved bytes cover the geometry and the stored settings together, so one comparison after each
  // failed load detects a partial change to either.
  const std::vector<unsigned char> before = Saved(target);

  // Every cut: inside the header, inside the spatial reference, inside the polygon.
  for (size_t n = 0; n < bytes.size(); n += (n < 48 ? 1 : 7)) {
    std::vector<unsigned char> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    EXPECT_TRUE(FAILED(As<IPersistStream>(target)->Load(StreamOf(cut)))) << n;
    // ASSERT stops at the first change, because later comparisons with a damaged target would mean
    // nothing.
    ASSERT_EQ(before, Saved(target)) << "after a cut at " << n;
  }
  // A wrong variant tag and a null spatial reference are refused the same way.
  std::vector<unsigned char> badTag = bytes;
  badTag[22] = 8;
  EXPECT_EQ(E_FAIL, As<IPersistStream>(target)->Load(StreamOf(badTag)));
  // Keeps the 24 bytes of header and pads to 40, leaving sixteen zero bytes where the spatial
  // reference should begin.
  std::vector<unsigned char> nullSR(bytes.begin(), bytes.begin() + 24);
  nullSR.resize(40, 0);
  EXPECT_EQ(E_FAIL, As<IPersistStream>(target)->Load(StreamOf(nullSR)));
  EXPECT_EQ(before, Saved(target));

  // The same target accepts the undamaged bytes, which shows that the refused loads left it
  // usable.
  EXPECT_EQ(S_OK, As<IPersistStream>(target)->Load(StreamOf(bytes)));
  EXPECT_TRUE(Equal(source, target));
}

TEST(GeoPolycurveClone, CopiesAreIndependentAndComplete) {
  CComPtr<IGeoPolygon> source = SamplePolygon();
  ASSERT_EQ(S_OK, source->put_UsePercent(VARIANT_FALSE));
  ASSERT_EQ(S_OK, source->put_MaxStepSize(400000));
  ASSERT_EQ(S_OK, source->put_SpecialGeolineType(tovelSGTRhumbLine));
  // Builds the source before cloning. The copy must reach the same count when it builds for
  // itself.
  const LONG dense = PointCount(source);

  CComPtr<IClone> clone;
  ASSERT_EQ(S_OK, As<IClone>(source)->Clone(&clone));
  CComPtr<IGeoPolygon> copy = As<IGeoPolygon>(clone);
  ASSERT_TRUE(copy);
  VARIANT_BOOL on = VARIANT_TRUE;
  ASSERT_EQ(S_OK, copy->get_UsePercent(&on));
  EXPECT_EQ(VARIANT_FALSE, on);
  EXPECT_TRUE(Equal(source, copy));
  EXPECT_EQ(dense, PointCount(copy));
  double length = 0;
  EXPECT_EQ(S_OK, As<ICurve>(copy)->get_Length(&length));  // the copy builds on first use
  EXPECT_GT(length, 0);

  // One base spatial reference object, shared.
  CComPtr<ISpatialReference> a, b;
  ASSERT_EQ(S_OK, source->get_BaseSpatialReference(&a));
  ASSERT_EQ(S_OK, copy->get_BaseSpatialReference(&b));
  // Compares pointers, not values: the clone holds the same spatial reference object, while the
  // base polygon is a separate copy, as the edit below shows.
  EXPECT_EQ(a.p, b.p);

  // Editing the copy leaves the source alone.
  ASSERT_EQ(S_OK, As<ITransform2D>(copy)->Move(3, 0));
  EXPECT_FALSE(Equal(source, copy));
  CComPtr<IPolygon> sourceBase;
  ASSERT_EQ(S_OK, source->get_Polygon(&sourceBase));
  // The sample's first pair is {30, -20} and its X is -20, so X comes second in these pairs. Had
  // the move by 3 reached the source, this would read -17.
  EXPECT_EQ(-20, Vertices(sourceBase)[0].X);
  EXPECT_EQ(dense, PointCount(source));

  VARIANT_BOOL same = 0;
  // IsIdentical asks whether both are one object, not whether their contents match.
  ASSERT_EQ(S_OK, As<IClone>(source)->IsIdentical(As<IClone>(copy), &same));
  EXPECT_EQ(VARIANT_FALSE, same);
  // Reaches the same object by way of IArea, so the answer has to rest on COM identity and not on
  // which interface the caller came from.
  ASSERT_EQ(S_OK, As<IClone>(source)->IsIdentical(As<IClone>(As<IArea>(source)), &same));
  EXPECT_EQ(VARIANT_TRUE, same);

  // Without a base geometry there is nothing to copy.
  CComPtr<IClone> none;
  EXPECT_EQ(E_FAIL, As<IClone>(NewGeoPolygon())->Clone(&none));
  EXPECT_EQ(E_POINTER, As<IClone>(source)->Clone(nullptr));
}

TEST(GeoPolycurveClone, AssignAndIsEqualCompareWhatShapesTheGeometry) {
  CComPtr<IGeoPolygon> a = SamplePolygon();
  CComPtr<IGeoPolygon> b = SamplePolygon();
  EXPECT_TRUE(Equal(a, b));
  // Building stores derived measurements in a. They must not count in the comparison, which is
  // therefore made in both directions.
  PointCount(a);  // a has measured its edges, b has not
  EXPECT_TRUE(Equal(a, b));
  EXPECT_TRUE(Equal(b, a));

  // The spatial reference of the densification counts.
  ASSERT_EQ(S_OK, b->putref_BaseSpatialReference(SpatialReference(4269)));
  EXPECT_FALSE(Equal(a, b));
  ASSERT_EQ(S_OK, b->putref_BaseSpatialReference(Wgs84()));
  EXPECT_TRUE(Equal(a, b));

  // Each row changes one setting or the base geometry of a fresh sample. A comparison that left
  // out one of them would fail at the row named after it.
  const struct {
    const char* name;
    std::function<HRESULT(IGeoPolygon*)> change;
  } changes[] = {
      {"line kind", [](IGeoPolygon* g) { return g->put_SpecialGeolineType(tovelSGTGreatCircle); }},
      {"step", [](IGeoPolygon* g) { return g->put_MaxStepSize(1000); }},
      {"percentage", [](IGeoPolygon* g) { return g->put_MaxPercent(0.2); }},
      {"switch", [](IGeoPolygon* g) { return g->put_UsePercent(VARIANT_FALSE); }},
      {"base polygon", [](IGeoPolygon* g) { return As<ITransform2D>(g)->Move(0, 1); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    CComPtr<IGeoPolygon> changed = SamplePolygon();
    ASSERT_EQ(S_OK, c.change(changed));
    EXPECT_FALSE(Equal(a, changed));
    // Assign copies all of it back.
    ASSERT_EQ(S_OK, As<IClone>(changed)->Assign(As<IClone>(a)));
    EXPECT_TRUE(Equal(a, changed));
    // Equal settings are not enough. After Assign the target must also rebuild, so a cache left
    // from before the assignment would show up in the count.
    EXPECT_EQ(PointCount(a), PointCount(changed));
  }

  // Other kinds of object: S_FALSE and nothing changes; not equal.
  CComPtr<IPolygon> plain = MakePolygon({{0, 0}, {0, 1}, {-1, 1}});
  const std::vector<unsigned char> before = Saved(a);
  // S_FALSE is a success code, so callers that test only with SUCCEEDED would not notice that
  // nothing was assigned.
  EXPECT_EQ(S_FALSE, As<IClone>(a)->Assign(As<IClone>(plain)));
  EXPECT_EQ(before, Saved(a));
  EXPECT_FALSE(Equal(a, plain));
  CComPtr<IGeoPolyline> line = NewGeoPolyline();
  ASSERT_EQ(S_OK, line->put_Polyline(MakePolyline({{{0, 0}, {1, 1}}})));
  EXPECT_FALSE(Equal(a, line));
  VARIANT_BOOL equal = 0;
  // A missing output pointer is reported first. With both arguments null the result is E_POINTER,
  // and E_INVALIDARG appears only when there is somewhere to put the answer.
  EXPECT_EQ(E_POINTER, As<IClone>(a)->IsEqual(nullptr, nullptr));
  EXPECT_EQ(E_INVALIDARG, As<IClone>(a)->IsEqual(nullptr, &equal));
  EXPECT_EQ(E_INVALIDARG, As<IClone>(a)->Assign(nullptr));
  // An object that has no base geometry yet cannot be compared at all, so this is a failure and
  // not the answer false.
  EXPECT_EQ(E_FAIL, As<IClone>(NewGeoPolygon())->IsEqual(As<IClone>(a), &equal));
}

// An object and its copies densify alike in every state of the switch, the
// percentage and the step, whether or not the object had built before it was
// copied, and go on doing so after the same later change on both.
TEST(GeoPolycurveClone, CopiesDensifyLikeTheirOriginal) {
  // A negative step is a marker and never reaches put_MaxStepSize. The test replaces it with the
  // length read back from a built object.
  struct State {
    const char* name;
    VARIANT_BOOL usePercent;
    double percent;
    double step;
  };
  const State states[] = {
      {"defaults", VARIANT_TRUE, 0.05, 0},
      {"percentage", VARIANT_TRUE, 0.1, 0},
      {"step, switch off", VARIANT_FALSE, 0.05, 300000},
      {"step, switch on", VARIANT_TRUE, 0.2, 250000},
      {"nothing, switch off", VARIANT_FALSE, 0.05, 0},
      // A step of exactly the length the percentage gives, read back from a
      // built object and set again: a setting like any other.
      {"the derived step set explicitly", VARIANT_TRUE, 0.05, -1},
  };
  struct Change {
    const char* name;
    std::function<HRESULT(IGeoPolygon*)> apply;
    bool sameThroughStream;  // the stream carries one of percentage and step
  };
  const Change changes[] = {
      {"none", [](IGeoPolygon*) { return S_OK; }, true},
      {"percentage 0.01", [](IGeoPolygon* g) { return g->put_MaxPercent(0.01); }, true},
      {"step 0", [](IGeoPolygon* g) { return g->put_MaxStepSize(0); }, false},
      {"switch off", [](IGeoPolygon* g) { return g->put_UsePercent(VARIANT_FALSE); }, true},
      {"switch on", [](IGeoPolygon* g) { return g->put_UsePercent(VARIANT_TRUE); }, false},
      {"step 150 km", [](IGeoPolygon* g) { return g->put_MaxStepSize(150000); }, true},
  };
  enum How { kClone, kAssign, kStream };
  // Six states, built or not, three ways to copy and six later changes make 216 combinations. Each
  // starts from a new original, because the change modifies it.
  for (const State& s : states) {
    for (bool builtFirst : {false, true}) {
      for (How how : {kClone, kAssign, kStream}) {
        for (const Change& c : changes) {
          SCOPED_TRACE(std::string(s.name) + (builtFirst ? ", built" : ", not built") + ", " +
                       (how == kClone    ? "clone"
                        : how == kAssign ? "assign"
                                         : "stream") +
                       ", then " + c.name);
          CComPtr<IGeoPolygon> original = SamplePolygon();
          ASSERT_EQ(S_OK, original->put_MaxPercent(s.percent));
          double step = s.step;
          // The percentage is already set here, so building derives the step from it and
          // get_MaxStepSize returns that length.
          if (step < 0) {
            PointCount(original);
            ASSERT_EQ(S_OK, original->get_MaxStepSize(&step));
          }
          ASSERT_EQ(S_OK, original->put_MaxStepSize(step));
          // The switch is set last, so it has the value from the table whatever the two setters
          // before it do.
          ASSERT_EQ(S_OK, original->put_UsePercent(s.usePercent));
          if (builtFirst) PointCount(original);
          CComPtr<IGeoPolygon> copy;
          // Clone creates the new object itself, while Assign and Load fill one that already
          // exists. All three must lead to the same densification.
          if (how == kClone) {
            CComPtr<IClone> clone;
            ASSERT_EQ(S_OK, As<IClone>(original)->Clone(&clone));
            copy = As<IGeoPolygon>(clone);
          } else if (how == kAssign) {
            copy = NewGeoPolygon();
            ASSERT_EQ(S_OK, As<IClone>(copy)->Assign(As<IClone>(original)));
          } else {
            copy = NewGeoPolygon();
            ASSERT_EQ(S_OK, As<IPersistStream>(copy)->Load(StreamOf(Saved(original))));
          }
          ASSERT_TRUE(copy);
          // Counting builds both objects, so the change below always meets existing dense geometry
          // and has to discard it where it matters.
          EXPECT_EQ(PointCount(original), PointCount(copy)) << "right after copying";
          ASSERT_EQ(S_OK, c.apply(original));
          ASSERT_EQ(S_OK, c.apply(copy));
          // Skips the comparison for streamed copies with the switch on, a step set and a change
          // that makes the percentage matter again. In "step, switch on" the stream carries 250000
          // but not 0.2, so after "step 0" the copy cannot know the original's percentage.
          if (how != kStream || c.sameThroughStream || step == 0 || s.usePercent == VARIANT_FALSE) {
            EXPECT_EQ(PointCount(original), PointCount(copy));
            // Different start values keep two outputs that were never written from comparing
            // equal.
            double a = -1, b = -2;
            ASSERT_EQ(S_OK, original->get_MaxStepSize(&a));
            ASSERT_EQ(S_OK, copy->get_MaxStepSize(&b));
            // Exact equality is intended: a copied or derived step must be the same double on both
            // sides, not merely close.
            EXPECT_EQ(a, b);
          }
        }
      }
    }
  }
}
