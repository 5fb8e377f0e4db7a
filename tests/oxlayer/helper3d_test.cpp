// Wireframe mode, the 3D helper and object cloning.
#include "oxlayer_test.h"

#include "Helper3D.h"

using namespace oxlayer_test;

namespace {

// The reference counts are constants and nothing here deletes the object, so a test can keep it on
// the stack.
class TestWireframe : public WireframeDisplayProps {
 public:
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
};

// An object whose QueryInterface fails with a code of its own.
class Refusing : public IUnknown {
 public:
  explicit Refusing(HRESULT hr) : m_hr(hr) {}
  // Only a request for IUnknown succeeds. Any other interface gets m_hr, so the caller's handling
  // of that one code is what gets tested.
  STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (InlineIsEqualGUID(riid, IID_IUnknown)) {
      *ppv = this;
      return S_OK;
    }
    return m_hr;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
  // Counts down without deleting, since the tests keep these objects on the stack.
  STDMETHOD_(ULONG, Release)() override { return --m_refs; }
  HRESULT m_hr;
  ULONG m_refs = 1;
};

}  // namespace

TEST(WireframeDisplay, StartsAtAllAndStoresWhatItIsGiven) {
  TestWireframe w;
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayNone;
  ASSERT_EQ(S_OK, w.get_DisplayWireframe(&mode));
  EXPECT_EQ(veskWireframeDisplayAll, mode);
  EXPECT_EQ(E_POINTER, w.get_DisplayWireframe(nullptr));
  // 7 stands for a value the setter does not check: it is accepted and read back unchanged.
  EXPECT_EQ(S_OK, w.put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(7)));
  ASSERT_EQ(S_OK, w.get_DisplayWireframe(&mode));
  EXPECT_EQ(7, mode);
}

TEST(Helper3DTest, OneInstanceUntilShutdown) {
  // Also makes sure that Instance() below has to create the helper, whatever ran earlier in the
  // process.
  Helper3D::Shutdown();  // nothing to delete
  EXPECT_EQ(nullptr, Helper3D::s_Instance);
  Helper3D& first = Helper3D::Instance();
  EXPECT_EQ(&first, &Helper3D::Instance());
  EXPECT_FALSE(first.m_AppSingletonFailed);
  EXPECT_TRUE(first.GetGlobeDisplay() == nullptr);

  // Lookups leave empty entries; only added identifiers are known; case counts.
  EXPECT_FALSE(first.LookupUID(CComBSTR(L"{abc}")));
  // The count is taken before m_UIDs is indexed, because indexing a map inserts a missing key and
  // would hide whether the lookup had left the entry.
  EXPECT_EQ(1u, first.m_UIDs.count(L"{abc}"));
  EXPECT_EQ(L"", first.m_UIDs[L"{abc}"]);
  first.AddUID(CComBSTR(L"{abc}"));
  EXPECT_TRUE(first.LookupUID(CComBSTR(L"{abc}")));
  EXPECT_FALSE(first.LookupUID(CComBSTR(L"{ABC}")));
  // A null BSTR is stored under the empty string, so the lookup of L"" finds it.
  first.AddUID(CComBSTR());
  EXPECT_TRUE(first.LookupUID(CComBSTR(L"")));
  Helper3D::Shutdown();
  EXPECT_EQ(nullptr, Helper3D::s_Instance);
}

TEST(Helper3DTest, HoldsOneReferenceOnItsGlobeDisplay) {
  // The count starts at 1 for the test's own hold, and Release never deletes, so refs can still be
  // read once the helper is gone.
  struct Globe : public IGlobeDisplay {
    ULONG refs = 1;
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override {
      *ppv = nullptr;
      if (!InlineIsEqualGUID(riid, IID_IUnknown) && !InlineIsEqualGUID(riid, IID_IGlobeDisplay)) return E_NOINTERFACE;
      *ppv = this;
      ++refs;
      return S_OK;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
    STDMETHOD_(ULONG, Release)() override { return --refs; }
  } globe;
  Helper3D& helper = Helper3D::Instance();
  helper.SetGlobeDisplay(IGlobeDisplayPtr(&globe));
  // 1 for the test and 1 for the helper; the temporary pointer gave its own back at the end of the
  // statement above.
  EXPECT_EQ(2u, globe.refs);
  helper.SetGlobeDisplay(IGlobeDisplayPtr(&globe));
  EXPECT_EQ(2u, globe.refs) << "the display already held";
  EXPECT_EQ(&globe, helper.GetGlobeDisplay().GetInterfacePtr());
  helper.SetGlobeDisplay(nullptr);
  EXPECT_EQ(1u, globe.refs);
  EXPECT_TRUE(helper.GetGlobeDisplay() == nullptr);
  // Set again after the null, so that Shutdown has a reference to give back: 2 falls to 1.
  helper.SetGlobeDisplay(IGlobeDisplayPtr(&globe));
  Helper3D::Shutdown();
  EXPECT_EQ(1u, globe.refs) << "deleting the helper releases the display";
}

TEST(Cloning, CopiesWhatClonesItselfAndNothingElse) {
  RegisterAll();
  EXPECT_TRUE(GetClonedPtrFnc(nullptr) == nullptr);
  IRgbColorPtr color = OXCreate<IRgbColor>(CLSID_RgbColor);
  color->put_Red(200);
  IClonePtr copy = GetClonedPtrFnc(color);
  ASSERT_TRUE(copy != nullptr);
  EXPECT_FALSE(copy == IClonePtr(color)) << "a new object";
  IRgbColorPtr copied = copy;
  LONG red = 0;
  // red starts at 0, so 200 can only have come from the copy.
  copied->get_Red(&red);
  EXPECT_EQ(200, red);

  // E_NOINTERFACE means the object cannot be cloned and yields a null pointer; another failure,
  // such as E_UNEXPECTED, is raised with its code intact.
  Refusing noClone(E_NOINTERFACE), broken(E_UNEXPECTED);
  EXPECT_TRUE(GetClonedPtrFnc(&noClone) == nullptr);
  EXPECT_EQ(E_UNEXPECTED, Raised([&] { GetClonedPtrFnc(&broken); }));
}
