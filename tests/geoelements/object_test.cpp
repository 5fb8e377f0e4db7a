// The element classes: identity, interface maps, error texts and the
// operations passed on to the inner platform element.
#include <gtest/gtest.h>

#include <functional>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

// The fixture adds nothing to GeoElementTest and gives these tests a suite name of their own. Each
// test walks Kinds() and names the current kind with SCOPED_TRACE, so a failure tells which
// element class broke. A failing ASSERT leaves the whole test, so the kinds after it go unchecked,
// while a failing EXPECT lets the loop go on.
class GeoElementObject : public GeoElementTest {};

// Builds the class name used in error texts from what follows the first dot of the ProgID:
// "lib.Thing" gives "CoThing". The ProgID must carry no version here, since "lib.Thing.1" would
// give "CoThing.1". Without a dot, find returns npos, npos + 1 wraps to 0 and the whole string is
// kept.
std::wstring ClassName(const ElementKind& kind) {
  std::wstring progId = kind.progId;
  return L"Co" + progId.substr(progId.find(L'.') + 1);
}

TEST_F(GeoElementObject, ClassesAreCreatedByIdentifierAndProgId) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CLSID clsid = GUID_NULL;
    // The identifier found through the registry is compared with the expected one and then used to
    // create the object, so a wrong registration shows before the creation does.
    ASSERT_EQ(S_OK, CLSIDFromProgID(kind.progId, &clsid));
    EXPECT_TRUE(InlineIsEqualGUID(clsid, *kind.clsid));
    CComPtr<IUnknown> element = Make<IUnknown>(clsid);
    ASSERT_TRUE(element);
    CComPtr<IUnknown> unknown, marker;
    // The ellipse flag is tested first and the polygon is what remains, so a new kind without a
    // branch here would be asked for the polygon's marker.
    const IID& markerIid = kind.ellipse    ? IID_IGeoEllipseElement
                           : kind.polyline ? IID_IGeoPolylineElement
                                           : IID_IGeoPolygonElement;
    ASSERT_EQ(S_OK, element->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
    ASSERT_EQ(S_OK, element->QueryInterface(markerIid, reinterpret_cast<void**>(&marker)));
    // Raw addresses are compared. COM only asks that IUnknown be the same on each query; this asks
    // more, that the marker interface be answered with the identity pointer itself.
    EXPECT_EQ(unknown.p, marker.p);
    // A fresh element has no geodesic geometry and no system of its own.
    CComPtr<IGeometry> none;
    // No geometry is a success with a null result, not an error, so callers have to test the
    // pointer as well as the code.
    EXPECT_EQ(S_OK, CComQIPtr<IElement>(element)->get_Geometry(&none));
    EXPECT_FALSE(none);
  }
}

TEST_F(GeoElementObject, InterfaceMapsAndErrorInfoSupport) {
  const std::vector<const IID*> common = {&IID_ISupportErrorInfo, &IID_IBoundsProperties,  &IID_IClone,
                                          &IID_IElement,          &IID_IElementProperties, &IID_IElementProperties2,
                                          &IID_IGraphicElement,   &IID_IPersist,           &IID_IPersistStream,
                                          &IID_IPropertySupport,  &IID_ITransform2D};
  const std::vector<const IID*> polygonOnly = {&IID_IFillShapeElement, &IID_IPolygonElement};
  const std::vector<const IID*> lineOnly = {&IID_ILineElement};
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IUnknown> element = Make<IUnknown>(*kind.clsid);
    // An ellipse counts as a polygon here: whatever is not a polyline must answer the fill and
    // polygon interfaces and refuse the line one.
    const auto& has = kind.polyline ? lineOnly : polygonOnly;
    const auto& lacks = kind.polyline ? polygonOnly : lineOnly;
    std::vector<const IID*> answered = common;
    answered.insert(answered.end(), has.begin(), has.end());
    for (const IID* iid : answered) {
      // A fresh pointer for each query releases the last answer and hands over an empty one;
      // taking the address of a CComPtr that still holds an interface would leak it or trip ATL's
      // assertion.
      CComPtr<IUnknown> q;
      EXPECT_EQ(S_OK, element->QueryInterface(*iid, reinterpret_cast<void**>(&q)));
    }
    // Neither the inner element's other interfaces nor a class identity.
    for (const IID* iid : std::vector<const IID*>{lacks.front(), &IID_IClassID, &IID_IGeometry, &IID_IGeoEllipse}) {
      CComPtr<IUnknown> q;
      EXPECT_EQ(E_NOINTERFACE, element->QueryInterface(*iid, reinterpret_cast<void**>(&q)));
    }
    CComQIPtr<ISupportErrorInfo> info(element);
    int supported = 0;
    // The comparison with S_OK matters because S_FALSE, the answer for an unsupported interface,
    // is also a success code and SUCCEEDED would count it.
    for (const IID* iid : answered) supported += info->InterfaceSupportsErrorInfo(*iid) == S_OK;
    // The common list has 11 entries. A polyline adds 1 and loses ISupportErrorInfo, 11 + 1 - 1 =
    // 11; the others add 2, 11 + 2 - 1 = 12.
    EXPECT_EQ(kind.polyline ? 11 : 12, supported);  // all but ISupportErrorInfo, plus the marker below
    EXPECT_EQ(S_OK, info->InterfaceSupportsErrorInfo(kind.ellipse    ? IID_IGeoEllipseElement
                                                     : kind.polyline ? IID_IGeoPolylineElement
                                                                     : IID_IGeoPolygonElement));
    EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(IID_ISupportErrorInfo));
    EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(IID_IUnknown));
    EXPECT_EQ(S_FALSE, info->InterfaceSupportsErrorInfo(*lacks.front()));
  }
}

// Every failure reads "<prefix><Class>::<method>" with the class's ProgID as source.
TEST_F(GeoElementObject, ArgumentChecksOfEveryOperationReportTheirOwnName) {
  auto display = carto_test::MakeDisplay(0, 0, 10, 10, 10, 10);
  auto envelope = Make<IEnvelope>(CLSID_Envelope);
  auto polygon = Make<IPolygon>(CLSID_Polygon);
  auto point = PointAt(0, 0, nullptr);
  VARIANT_BOOL flag = VARIANT_FALSE;
  CComPtr<IUnknown> object;
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComQIPtr<IBoundsProperties> bounds(e);
    CComQIPtr<IElementProperties2> props(e);
    CComQIPtr<IPropertySupport> support(e);
    CComQIPtr<IGraphicElement> graphic(e);
    CComQIPtr<ITransform2D> transform(e);
    CComQIPtr<IPersistStream> persist(e);
    CComQIPtr<IClone> clone(e);
    // The calls capture the interface pointers by reference, so the table is rebuilt for each kind
    // and run before those pointers go out of scope. A null result pointer is expected to give
    // E_POINTER and a null input E_INVALIDARG; where both are null, as in Applies and IsIdentical,
    // the input decides. IsEqual on an ellipse is the exception, with E_POINTER for a null input.
    struct Case {
      const wchar_t* method;
      HRESULT expected;
      std::function<HRESULT()> call;
    } cases[] = {
        {L"get_FixedAspectRatio", E_POINTER, [&] { return bounds->get_FixedAspectRatio(nullptr); }},
        {L"get_FixedSize", E_POINTER, [&] { return bounds->get_FixedSize(nullptr); }},
        {L"QueryBounds", E_INVALIDARG, [&] { return e->QueryBounds(nullptr, envelope); }},
        {L"QueryBounds", E_INVALIDARG, [&] { return e->QueryBounds(display, nullptr); }},
        {L"QueryOutline", E_INVALIDARG, [&] { return e->QueryOutline(display, nullptr); }},
        {L"get_SelectionTracker", E_POINTER, [&] { return e->get_SelectionTracker(nullptr); }},
        {L"HitTest", E_POINTER, [&] { return e->HitTest(0, 0, 1, nullptr); }},
        {L"Draw", E_INVALIDARG, [&] { return e->Draw(nullptr, nullptr); }},
        {L"Activate", E_INVALIDARG, [&] { return e->Activate(nullptr); }},
        {L"get_Locked", E_POINTER, [&] { return e->get_Locked(nullptr); }},
        {L"get_Name", E_POINTER, [&] { return props->get_Name(nullptr); }},
        {L"get_Type", E_POINTER, [&] { return props->get_Type(nullptr); }},
        {L"get_AutoTransform", E_POINTER, [&] { return props->get_AutoTransform(nullptr); }},
        {L"get_CustomProperty", E_POINTER, [&] { return props->get_CustomProperty(nullptr); }},
        {L"CanRotate", E_POINTER, [&] { return props->CanRotate(nullptr); }},
        {L"get_ReferenceScale", E_POINTER, [&] { return props->get_ReferenceScale(nullptr); }},
        {L"Applies", E_INVALIDARG, [&] { return support->Applies(nullptr, nullptr); }},
        {L"Applies", E_POINTER, [&] { return support->Applies(point, nullptr); }},
        {L"CanApply", E_INVALIDARG, [&] { return support->CanApply(nullptr, &flag); }},
        {L"get_Current", E_POINTER, [&] { return support->get_Current(point, nullptr); }},
        {L"Apply", E_INVALIDARG, [&] { return support->Apply(nullptr, &object); }},
        {L"get_Geometry", E_POINTER, [&] { return e->get_Geometry(nullptr); }},
        {L"put_Geometry", E_INVALIDARG, [&] { return e->put_Geometry(nullptr); }},
        {L"get_SpatialReference", E_POINTER, [&] { return graphic->get_SpatialReference(nullptr); }},
        {L"putref_SpatialReference", E_INVALIDARG, [&] { return graphic->putref_SpatialReference(nullptr); }},
        {L"MoveVector", E_INVALIDARG, [&] { return transform->MoveVector(nullptr); }},
        {L"Scale", E_INVALIDARG, [&] { return transform->Scale(nullptr, 1, 1); }},
        {L"Rotate", E_INVALIDARG, [&] { return transform->Rotate(nullptr, 1); }},
        {L"Transform", E_INVALIDARG, [&] { return transform->Transform(veskTransformForward, nullptr); }},
        {L"Load", E_INVALIDARG, [&] { return persist->Load(nullptr); }},
        {L"Save", E_INVALIDARG, [&] { return persist->Save(nullptr, TRUE); }},
        {L"GetSizeMax", E_POINTER, [&] { return persist->GetSizeMax(nullptr); }},
        {L"GetClassID", E_POINTER, [&] { return persist->GetClassID(nullptr); }},
        {L"Clone", E_POINTER, [&] { return clone->Clone(nullptr); }},
        {L"Assign", E_INVALIDARG, [&] { return clone->Assign(nullptr); }},
        {L"IsEqual", kind.ellipse ? E_POINTER : E_INVALIDARG, [&] { return clone->IsEqual(nullptr, &flag); }},
        {L"IsIdentical", E_INVALIDARG, [&] { return clone->IsIdentical(nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.method, c.method + wcslen(c.method)));
      // Clears the thread's error object, so that a call which fails without setting one is caught
      // instead of passing on the record of the case before.
      SetErrorInfo(0, nullptr);
      EXPECT_EQ(c.expected, c.call());
      const ErrorRecord error = TakeError();
      ASSERT_TRUE(error.present);
      EXPECT_EQ(std::wstring(kind.prefix) + ClassName(kind) + L"::" + c.method, DescriptionOf(error));
      // The source is the versioned ProgID, while kind.progId holds the name without its version.
      EXPECT_EQ(std::wstring(kind.progId) + L".1", error.source);
      // The raw description must also hold the class name after "./", apart from the text
      // DescriptionOf returns.
      EXPECT_NE(std::wstring::npos, error.description.find(L"./" + ClassName(kind)));
    }
  }
}

TEST_F(GeoElementObject, ForwardedOperationsAnswerWhatTheInnerElementDoes) {
  for (const ElementKind& kind : Kinds()) {
    SCOPED_TRACE(kind.name);
    CComPtr<IElement> e = NewElement(kind);
    CComQIPtr<IElementProperties> props(e);
    CComQIPtr<IElementProperties2> props2(e);
    // The name is written through one interface and read through the other, which shows that both
    // reach the same stored value.
    ASSERT_EQ(S_OK, props->put_Name(CComBSTR(L"route")));
    CComBSTR name;
    ASSERT_EQ(S_OK, props2->get_Name(&name));
    EXPECT_STREQ(L"route", name);
    ASSERT_EQ(S_OK, props->put_Name(nullptr));  // a null name reaches the inner element
    ASSERT_EQ(S_OK, e->put_Locked(VARIANT_TRUE));
    // Starts as false so that the true expected below can only come from the call.
    VARIANT_BOOL locked = VARIANT_FALSE;
    ASSERT_EQ(S_OK, e->get_Locked(&locked));
    EXPECT_EQ(VARIANT_TRUE, locked);
    // The inner element's S_FALSE (nothing current for a point) becomes S_OK.
    CComPtr<IUnknown> current;
    EXPECT_EQ(S_OK, CComQIPtr<IPropertySupport>(e)->get_Current(PointAt(1, 2, nullptr), &current));
    EXPECT_FALSE(current);
    // An inner failure keeps its code and takes the element's text.
    SetErrorInfo(0, nullptr);
    // A valid result pointer gets past the element's own null check, so the failure below comes
    // from the inner element.
    CComPtr<ISelectionTracker> tracker;
    EXPECT_EQ(E_NOTIMPL, e->get_SelectionTracker(&tracker));
    EXPECT_EQ(std::wstring(kind.prefix) + ClassName(kind) + L"::get_SelectionTracker", DescriptionOf(TakeError()));
    EXPECT_EQ(E_INVALIDARG, props2->put_ReferenceScale(-1));
    // The error object is not cleared between the two failures, but a leftover would name
    // get_SelectionTracker and fail this comparison.
    EXPECT_EQ(std::wstring(kind.prefix) + ClassName(kind) + L"::put_ReferenceScale", DescriptionOf(TakeError()));
    // A draw without a tracker reaches the inner element.
    ASSERT_EQ(S_OK, e->put_Geometry(GeometryFor(kind)));
    // Only the tracker may be null; the argument checks above expect E_INVALIDARG when the display
    // is null too.
    EXPECT_EQ(S_OK, e->Draw(carto_test::MakeDisplay(0, 30, 30, 60, 100, 100), nullptr));
  }
}

}  // namespace
