// IClassIDImpl: the class identifier, and the ProgID registered for it.
#include "test_helpers.h"

#include <ClassIdImpl.h>

#include <gtest/gtest.h>

using namespace oxgeom_test;

namespace {

// A bare object over the template; reference counting does not matter here.
template <const CLSID* pclsid>
struct Identified : public IClassIDImpl<pclsid> {
  STDMETHOD(QueryInterface)(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
};

// A class that names another identifier: GetProgID must follow it.
struct Renamed : public Identified<&CLSID_GeoPolygon> {
  STDMETHOD(GetCLSID)(CLSID* pClassID) override {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_MeasurementTool;
    return S_OK;
  }
};

}  // namespace

TEST(ClassIdImpl, GivesTheClassIdentifierAndItsRegisteredProgId) {
  RegisterGeometryLibrary();
  Identified<&CLSID_MeasurementTool> tool;
  EXPECT_EQ(E_POINTER, tool.GetCLSID(nullptr));
  EXPECT_EQ(E_POINTER, tool.GetProgID(nullptr));
  CLSID clsid = GUID_NULL;
  ASSERT_EQ(S_OK, tool.GetCLSID(&clsid));
  EXPECT_TRUE(clsid == CLSID_MeasurementTool);
  CComBSTR progId;
  ASSERT_EQ(S_OK, tool.GetProgID(&progId));
  EXPECT_STREQ(progId.m_str, L"OXGeometry.MeasurementTool.1");

  CComBSTR followed;
  Renamed renamed;
  ASSERT_EQ(S_OK, renamed.GetProgID(&followed));
  EXPECT_STREQ(followed.m_str, L"OXGeometry.MeasurementTool.1") << "the override's identifier is looked up";
}

TEST(ClassIdImpl, UnregisteredClassLeavesTheOutputUntouched) {
  RegisterGeometryLibrary();
  // An identifier no server registers.
  static constexpr CLSID c_unregistered = oxrt::make_guid("6B1C7E0A-3F5D-4C1E-9A2B-0D4E5F607182");
  Identified<&c_unregistered> nobody;
  BSTR untouched = reinterpret_cast<BSTR>(0x1);
  EXPECT_TRUE(FAILED(nobody.GetProgID(&untouched)));
  EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1));
}
