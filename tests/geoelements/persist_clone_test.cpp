// The elements' streams, byte by byte, and copies, assignment and comparison
// made through them.
#include <gtest/gtest.h>

#include <cstring>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

// The tests read a stream as eight bytes of version, the inner element's own stream, a two-byte
// shape flag with the shape behind it when set, and, for the polygon and the polyline, a two-byte
// target flag with the target spatial reference behind it. The helpers build those pieces so that
// expected streams can be put together and compared byte by byte.
class GeoElementStream : public GeoElementTest {
 protected:
  // Copies the double as it lies in memory, so 1.0 gives six zero bytes, then F0 3F.
  static std::vector<uint8_t> VersionBytes(double v) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
  }
  // A fresh platform element of the class the kind wraps: a line element for the polyline, a
  // polygon element for the polygon and the ellipse.
  static CComPtr<IUnknown> Inner(const ElementKind& kind) {
    return Make<IUnknown>(kind.polyline ? CLSID_LineElement : CLSID_PolygonElement);
  }
  // An element answers with the size of its inner element alone, so the tests below use this
  // number as the length of the inner part when they work out offsets.
  static ULONGLONG SizeMax(IUnknown* object) {
    ULARGE_INTEGER size{};
    EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(object)->GetSizeMax(&size));
    return size.QuadPart;
  }
  // Asks a to compare itself with b, so the order of the arguments matters; b may also be a bare
  // geometry. A failing call is recorded and reads as not equal.
  static bool Equal(IUnknown* a, IUnknown* b) {
    VARIANT_BOOL same = VARIANT_FALSE;
    EXPECT_EQ(S_OK, CComQIPtr<IClone>(a)->IsEqual(CComQIPtr<IClone>(b), &same));
    return same == VARIANT_TRUE;
  }
  // A braced list of numbers becomes those bytes, a braced pair of iterators the range between
  // them.
  static std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(GeoElementStream, AnElementWithoutAShapeSavesClearFlags) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    const std::vector<uint8_t> bytes = Saved(e);
    const std::vector<uint8_t> inner = Saved(Inner(kind));
    // The version is spelled out here instead of going through VersionBytes, which pins the byte
    // order. The ellipse writes 1.0 and one flag, the other kinds 1.1 and two flags.
    const std::vector<uint8_t> expected =
        kind.ellipse ? Cat({{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, inner, {0, 0}})
                     : Cat({{0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF1, 0x3F}, inner, {0, 0}, {0, 0}});
    EXPECT_EQ(expected, bytes);
    // Neither the eight version bytes nor the flags are counted in the reported size.
    EXPECT_EQ(SizeMax(Inner(kind)), SizeMax(e));
    // Loading it back calls for no shape.
    CComPtr<IElement> back = NewElement(kind);
    ASSERT_EQ(S_OK, LoadBytes(back, bytes));
    CComPtr<IGeometry> none;
    ASSERT_EQ(S_OK, back->get_Geometry(&none));
    EXPECT_FALSE(none);
    // S_OK from IsDirty means changed, so an element counts as changed even straight after Load.
    EXPECT_EQ(S_OK, CComQIPtr<IPersistStream>(back)->IsDirty());
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(S_OK, CComQIPtr<IPersistStream>(back)->GetClassID(&clsid));
    // The class is the element's own, not that of the inner element it wraps.
    EXPECT_TRUE(InlineIsEqualGUID(*kind.clsid, clsid));
  }
}

TEST_F(GeoElementStream, ShapeAndTargetAreWrittenAfterTheInnerElement) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComPtr<ISpatialReference> target = System(3857);
    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(target));
    CComPtr<IGeometry> shape = GeometryFor(kind);
    ASSERT_EQ(S_OK, e->put_Geometry(shape));
    const std::vector<uint8_t> bytes = Saved(e);
    // Offset of the shape flag, once the eight version bytes are added.
    const size_t innerSize = size_t(SizeMax(e));
    const std::vector<uint8_t> geo = Saved(shape);
    // Guards the indexing below: a stream that is too short ends the test here instead of being
    // read past its end.
    ASSERT_GE(bytes.size(), 8 + innerSize + 2 + geo.size());
    EXPECT_EQ(kind.ellipse ? VersionBytes(1.0) : VersionBytes(1.1),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    size_t at = 8 + innerSize;
    // A set flag is VARIANT_TRUE, which is -1 and so FF in both bytes.
    EXPECT_EQ(0xFF, bytes[at]);
    EXPECT_EQ(0xFF, bytes[at + 1]);
    at += 2;
    EXPECT_EQ(geo, std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + geo.size())));
    at += geo.size();
    if (kind.ellipse) {
      EXPECT_EQ(at, bytes.size());  // no target in the ellipse's stream
    } else {
      // Behind the flag the target is a variant: two bytes of type, 0D 00 for VT_UNKNOWN, then the
      // object's class id in 16 bytes and its own data. The comparison is strict because that data
      // must not be missing.
      ASSERT_GT(bytes.size(), at + 4 + 16);
      EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0x0D, 0x00}),
                std::vector<uint8_t>(bytes.begin() + long(at), bytes.begin() + long(at + 4)));
      CLSID srClass = GUID_NULL;
      ASSERT_EQ(S_OK, CComQIPtr<IPersist>(target)->GetClassID(&srClass));
      EXPECT_EQ(0, std::memcmp(&srClass, bytes.data() + at + 4, 16));
    }
    // Read back: the same element, shown in the same system. The ellipse's
    // stream carries no target: read into a new element it shows in its
    // origin's system, read into one showing in 3857 it equals its original.
    CComPtr<IElement> back = NewElement(kind);
    ASSERT_EQ(S_OK, LoadBytes(back, bytes));
    CComPtr<ISpatialReference> sr;
    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(back)->get_SpatialReference(&sr));
    EXPECT_EQ(kind.ellipse ? 4326 : 3857, CodeOf(sr));
    if (kind.ellipse) {
      EXPECT_FALSE(Equal(back, e));
      back = NewElement(kind);
      // The target has to be set on the new element by hand, as Load finds none in the ellipse's
      // stream and leaves this one in place.
      ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(back)->putref_SpatialReference(System(3857)));
      ASSERT_EQ(S_OK, LoadBytes(back, bytes));
    }
    EXPECT_TRUE(Equal(back, e));
    const Drawing a = Drawn(e, System(3857)), b = Drawn(back, System(3857));
    EXPECT_EQ(a.points, b.points);
    ASSERT_EQ(4u, b.envelope.size());
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(a.envelope[i], b.envelope[i], 1e-6);
  }
}

TEST_F(GeoElementStream, VersionsFlagsAndDamagedTargets) {
  const ElementKind& polygon = Kinds()[0];
  CComPtr<IElement> e = NewElement(polygon);
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(System(3857)));
  ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(polygon)));
  const std::vector<uint8_t> bytes = Saved(e);
  // Where the target flag begins: version, inner element, shape flag and shape lie before it.
  const size_t shapeEnd = 8 + size_t(SizeMax(e)) + 2 + Saved(GeometryFor(polygon)).size();

  // Version 1.0 ends after the shape; the loading element keeps its own target
  // and writes version 1.1 with its target part again.
  std::vector<uint8_t> old = Cat({VersionBytes(1.0), {bytes.begin() + 8, bytes.begin() + long(shapeEnd)}});
  CComPtr<IElement> utm = NewElement(polygon);
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(utm)->putref_SpatialReference(System(32632)));
  ASSERT_EQ(S_OK, LoadBytes(utm, old));
  CComPtr<ISpatialReference> sr;
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(utm)->get_SpatialReference(&sr));
  EXPECT_EQ(32632, CodeOf(sr));
  const std::vector<uint8_t> resaved = Saved(utm);
  EXPECT_EQ(VersionBytes(1.1), std::vector<uint8_t>(resaved.begin(), resaved.begin() + 8));
  const size_t resavedShapeEnd =
      8 + size_t(SizeMax(utm)) + 2 + Saved(MakeGeoPolygon({{0, 40}, {0, 50}, {15, 50}, {15, 40}})).size();
  ASSERT_GT(resaved.size(), resavedShapeEnd + 2);
  // The target flag is set although the stream just loaded had no target part, so it comes from
  // the element's own 32632.
  EXPECT_EQ(0xFF, resaved[resavedShapeEnd]);

  // Versions not read change nothing; the ellipse reads 1.0 only.
  struct Case {
    const ElementKind* kind;
    double version;
  } refused[] = {{&Kinds()[0], 1.2}, {&Kinds()[1], 2.0}, {&Kinds()[0], 0.0}, {&Kinds()[2], 1.1}};
  // Each target holds a shape, while the stream comes from an element without one and has only its
  // version overwritten. Had Load read on, the shape would be gone.
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.kind->name) + " " + std::to_string(c.version));
    CComPtr<IElement> target = NewElement(*c.kind);
    ASSERT_EQ(S_OK, target->put_Geometry(GeometryFor(*c.kind)));
    std::vector<uint8_t> other = Saved(NewElement(*c.kind));
    std::memcpy(other.data(), &c.version, 8);
    // Cleared first, so the description found afterwards can only come from this Load.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(E_FAIL, LoadBytes(target, other));
    EXPECT_NE(std::wstring::npos, DescriptionOf(TakeError()).find(L"::Load"));
    CComPtr<IGeometry> kept;
    ASSERT_EQ(S_OK, target->get_Geometry(&kept));
    EXPECT_TRUE(Equal(kept, GeometryFor(*c.kind)));
  }

  // Only FF FF sets a flag: 01 00 counts as clear.
  std::vector<uint8_t> fresh = Saved(NewElement(polygon));
  // The last four bytes are the shape flag and the target flag, which now read 01 00 01 00. Taken
  // as set, the first would make Load look for a shape that is not there.
  fresh[fresh.size() - 4] = 0x01;
  fresh[fresh.size() - 2] = 0x01;
  CComPtr<IElement> keeps = NewElement(polygon);
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(keeps)->putref_SpatialReference(System(32632)));
  ASSERT_EQ(S_OK, LoadBytes(keeps, fresh));
  CComPtr<IGeometry> none;
  ASSERT_EQ(S_OK, keeps->get_Geometry(&none));
  EXPECT_FALSE(none);
  ASSERT_EQ(S_OK, keeps->put_Geometry(GeometryFor(polygon)));
  // CComPtr expects to be empty when its address is taken for an output.
  sr.Release();
  ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(keeps)->get_SpatialReference(&sr));
  EXPECT_EQ(32632, CodeOf(sr));

  // A set target flag followed by a variant that is not an object.
  std::vector<uint8_t> damaged(bytes.begin(), bytes.begin() + long(shapeEnd));
  // Type 03 00 is VT_I4, here with the value 1, where Load needs an object.
  damaged.insert(damaged.end(), {0xFF, 0xFF, 0x03, 0x00, 1, 0, 0, 0});
  EXPECT_EQ(E_FAIL, LoadBytes(NewElement(polygon), damaged));
}

TEST_F(GeoElementStream, ClonesAndAssignedCopiesEqualTheirOriginal) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    // Another interface of e itself, not a copy: whatever is set through e below is what clone
    // copies.
    CComQIPtr<IClone> clone(e);
    // An element without a shape clones into one without.
    CComPtr<IClone> bare;
    ASSERT_EQ(S_OK, clone->Clone(&bare));
    CComPtr<IGeometry> none;
    ASSERT_EQ(S_OK, CComQIPtr<IElement>(bare)->get_Geometry(&none));
    EXPECT_FALSE(none);
    EXPECT_TRUE(Equal(bare, e));

    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(e)->putref_SpatialReference(System(3857)));
    ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(kind)));
    ASSERT_EQ(S_OK, CComQIPtr<IElementProperties>(e)->put_Name(CComBSTR(L"track")));
    CComPtr<IClone> copy;
    ASSERT_EQ(S_OK, clone->Clone(&copy));
    EXPECT_TRUE(Equal(copy, e));
    EXPECT_TRUE(Equal(e, copy));
    EXPECT_TRUE(Equal(e, e));
    // The copy shows in the original's system, the ellipse's too.
    CComPtr<ISpatialReference> sr;
    // The ellipse's stream has no target part, so a copy made from the stream alone would show in
    // 4326 and fail here.
    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(copy)->get_SpatialReference(&sr));
    EXPECT_EQ(3857, CodeOf(sr));
    CComBSTR name;
    ASSERT_EQ(S_OK, CComQIPtr<IElementProperties>(copy)->get_Name(&name));
    EXPECT_STREQ(L"track", name);
    VARIANT_BOOL identical = VARIANT_FALSE;
    // Equal is not identical: IsIdentical is true only for the very same object.
    ASSERT_EQ(S_OK, clone->IsIdentical(copy, &identical));
    EXPECT_EQ(VARIANT_FALSE, identical);
    ASSERT_EQ(S_OK, clone->IsIdentical(clone, &identical));
    EXPECT_EQ(VARIANT_TRUE, identical);

    // Assigned into a fresh element: the same, in the same system.
    CComPtr<IElement> assigned = NewElement(kind);
    ASSERT_EQ(S_OK, CComQIPtr<IClone>(assigned)->Assign(clone));
    EXPECT_TRUE(Equal(assigned, e));
    sr.Release();
    ASSERT_EQ(S_OK, CComQIPtr<IGraphicElement>(assigned)->get_SpatialReference(&sr));
    EXPECT_EQ(3857, CodeOf(sr));

    // Moved, the copy differs; the original's shape compares with its own geodesic geometry.
    ASSERT_EQ(S_OK, CComQIPtr<ITransform2D>(copy)->Move(5000, 0));
    EXPECT_FALSE(Equal(copy, e));
    EXPECT_TRUE(Equal(e, GeometryFor(kind)));
    EXPECT_FALSE(Equal(copy, GeometryFor(kind)));
  }
}

TEST_F(GeoElementStream, OtherKindsAreNeitherAssignedNorEqual) {
  CComPtr<IElement> polygon = NewElement(Kinds()[0]);
  ASSERT_EQ(S_OK, polygon->put_Geometry(GeometryFor(Kinds()[0])));
  const std::vector<uint8_t> before = Saved(polygon);
  CComPtr<IElement> line = NewElement(Kinds()[1]);
  ASSERT_EQ(S_OK, line->put_Geometry(GeometryFor(Kinds()[1])));
  CComQIPtr<IClone> clone(polygon);
  // Assigning another kind, or the platform's plain polygon element, reports success and changes
  // nothing, so only the saved bytes can show that the polygon was left alone.
  EXPECT_EQ(S_OK, clone->Assign(CComQIPtr<IClone>(line)));
  EXPECT_EQ(S_OK, clone->Assign(CComQIPtr<IClone>(Make<IUnknown>(CLSID_PolygonElement))));
  EXPECT_EQ(before, Saved(polygon));
  EXPECT_FALSE(Equal(polygon, line));
  EXPECT_FALSE(Equal(polygon, NewElement(Kinds()[2])));
  // An object without a class identity cannot be compared.
  VARIANT_BOOL same = VARIANT_FALSE;
  auto color = Make<IClone>(CLSID_RgbColor);
  CComPtr<IPersist> persist;
  // The refusal is expected only if the colour does not answer IPersist; if it does, it has a
  // class identity and nothing is checked.
  if (FAILED(color->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)))) {
    EXPECT_EQ(E_NOINTERFACE, clone->IsEqual(color, &same));
  }
}

}  // namespace
