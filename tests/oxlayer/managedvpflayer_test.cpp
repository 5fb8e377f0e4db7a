// OXManagedVpfLayer on generated catalogs of imported VPF: binding, coverage
// list from class names, layer tree, drawing and scale ranges.
#include "vpflayer_test.h"

using namespace vpflayer_test;
using ox::fixtures::TempDir;

namespace {

class ManagedLayer : public ::testing::Test {
 protected:
  void SetUp() override { RegisterVpf(); }
  // Builds the catalog in dir, keeps its workspace in the fixture and returns a new layer already
  // bound to it. The checks are EXPECT because ASSERT needs a function that returns void.
  CComPtr<IUnknown> Bound(const std::vector<GdbVpfProduct>& products) {
    IWorkspace* raw = nullptr;
    catalog = MakeGdbVpfCatalog(dir.path, products, &raw);
    // Attach takes the pointer over without adding a reference; an assignment would add a second
    // one.
    ws.Attach(raw);
    auto layer = NewLayer(CLSID_OXManagedVpfLayer);
    EXPECT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->putref_FeatureClass(catalog));
    return layer;
  }
  // Declared first, so destroyed last: the workspace and the catalog are released before the
  // folder object goes.
  TempDir dir{"managedvpf"};
  IFeatureClassPtr catalog;
  CComPtr<IWorkspace> ws;
};

// The extra class misc_trans_bridgel shows up in the coverage list as VMAP$trans$bridgel=0 but
// gets no layer in the tree.
const GdbVpfProduct c_level0{L"VMAP$VMAP Level 0", L"vmaplv0", {L"misc_trans_bridgel"}};
const GdbVpfProduct c_level1{L"VMAP$VMAP Level 1", L"vmaplv1", {}};
const GdbVpfProduct c_harbor{L"DNC$DNC Harbor", L"DNCH", {}};

// Returns the first match among the layers that Children lists, or null when none has the name.
ILayerPtr Child(IUnknown* layer, const std::wstring& name) {
  for (auto& child : Children(layer))
    if (NameOf(child) == name) return child;
  return nullptr;
}

}  // namespace

TEST_F(ManagedLayer, NewLayerDefaultsAndInterfaces) {
  auto layer = NewLayer(CLSID_OXManagedVpfLayer);
  VARIANT_BOOL vb = 0;
  EXPECT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->get_UseGeoSym(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  EXPECT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->get_UseScaleDep(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  for (const IID* iid : {&IID_IOXVectorLayer, &IID_IOXManagedVpfLayer, &IID_IOXDatasets, &IID_IClassID,
                         &IID_IWireframeDisplayProps, &IID_IPersistStream, &IID_IOXVpfCoverages, &IID_ILayer,
                         &IID_IGroupLayer, &IID_IConnectionPointContainer, &IID_ICompositeLayer}) {
    // Declared inside the loop so that each pass starts with empty pointers and releases them at
    // its end.
    CComPtr<IUnknown> itf, identity;
    ASSERT_EQ(S_OK, layer->QueryInterface(*iid, reinterpret_cast<void**>(&itf)));
    itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    // COM identity: asking any interface of an object for IUnknown must give the same pointer,
    // which is how clients tell whether two pointers mean one object.
    EXPECT_EQ(layer.p, identity.p);
  }
  CComBSTR progId;
  EXPECT_EQ(S_OK, CComQIPtr<IClassID>(layer)->GetProgID(&progId));
  EXPECT_EQ(L"OXLayer.OXManagedVpfLayer.1", Text(progId));
  // A feature dataset without a catalog: E_POINTER.
  EXPECT_EQ(E_POINTER, CComQIPtr<IOXManagedVpfLayer>(layer)->putref_FeatureDataset(nullptr));
}

TEST_F(ManagedLayer, CoverageListFromClassNamesOfEachProductsDataset) {
  auto layer = Bound({c_level0, c_level1});
  // One entry for the roads of both levels; the unnamed class is its dataset's product's.
  EXPECT_EQ((std::vector<std::wstring>{L"VMAP$trans$bridgel=0", L"VMAP$trans$roadl=0"}), Coverages(layer));
  // Binding fills the coverage list, but the tree holds just the footprints until RefreshCoverages
  // adds the product groups.
  EXPECT_EQ(L"gdbvpf(Footprints)", Tree(layer));
  ShowAll(layer);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  // The stray class has an entry but no class of the product's name: no layer.
  EXPECT_EQ(L"gdbvpf(Footprints,VMAP Level 0(trans(roadl [vmaplv0])),VMAP Level 1(trans(roadl [vmaplv1])))",
            Tree(layer));
  // The scale ranges of the scale table.
  auto level0 = Child(layer, L"VMAP Level 0");
  // Zero is neither expected value, so a getter that leaves its argument alone fails the checks.
  double minimum = 0, maximum = 0;
  level0->get_MinimumScale(&minimum);
  level0->get_MaximumScale(&maximum);
  // Scales are denominators, so the minimum is the larger number: the group draws from
  // 1:10,000,000 in to 1:400,001.
  EXPECT_EQ(10000000, minimum);
  EXPECT_EQ(400001, maximum);
}

// The dataset is opened by its name in the workspace, vmaplv0, yet the layer reports the catalog's
// product name, VMAP$VMAP Level 0. Level 1 stays in the catalog but drops out of the tree and the
// footprints.
TEST_F(ManagedLayer, FeatureDatasetNamesMapToTheCatalogsProducts) {
  auto layer = Bound({c_level0, c_level1});
  IFeatureDatasetPtr level0;
  ASSERT_EQ(S_OK, CComQIPtr<IFeatureWorkspace>(ws)->OpenFeatureDataset(CComBSTR(L"vmaplv0"), &level0));
  ASSERT_EQ(S_OK, CComQIPtr<IOXManagedVpfLayer>(layer)->putref_FeatureDataset(level0));
  EXPECT_EQ((std::vector<std::wstring>{L"VMAP$VMAP Level 0"}), Names(CComQIPtr<IOXDatasets>(layer)));
  ShowAll(layer);
  EXPECT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  EXPECT_EQ(L"gdbvpf(Footprints,VMAP Level 0(trans(roadl [vmaplv0])))", Tree(layer));
  // Footprints of the datasets in use: the level 0 row only.
  CComQIPtr<IWireframeDisplayProps>(layer)->put_DisplayWireframe(veskWireframeDisplaySelected);
  auto d = MakeDisplay(9, 19, 13, 22, 400, 300);
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr));
  EXPECT_EQ(1u, CountRecords(d, "Footprints", "polygon"));
}

// Each display spans x 9 to 14 and y 19 to 22 on 400 by 240 pixels, which is 0.0125 degrees a
// pixel both ways. Pixel (120, 120) is therefore x = 9 + 1.5 = 10.5 and y = 22 - 1.5 = 20.5, the
// middle of the road.
TEST_F(ManagedLayer, DrawsDepthFirstWithinScaleRangesAndVisibility) {
  auto layer = Bound({c_level0, c_level1, c_harbor});
  ShowAll(layer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  vector->put_DisplayCoverages(VARIANT_TRUE);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  CComQIPtr<ILayer> asLayer(layer);
  // 1:~1.5 million: level 0 only.
  auto small = MakeDisplay(9, 19, 14, 22, 400, 240);
  const double s = ScaleOf(small);
  // The counts below hold only inside level 0's range, so a display at another scale stops the
  // test here.
  ASSERT_TRUE(s > 400001 && s < 10000000) << s;
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, small, nullptr));
  // One footprint for each of the three products: the scale ranges that hide the roads of two of
  // them do not hide their footprints.
  EXPECT_EQ(3u, CountRecords(small, "Footprints", "polygon"));
  EXPECT_EQ(1u, CountRecords(small, "roadl [vmaplv0]", "polyline"));
  EXPECT_EQ(0u, CountRecords(small, "roadl [vmaplv1]", "polyline"));
  EXPECT_EQ(0u, CountRecords(small, "roadl [DNCH]", "polyline"));
  // The road's pixels: y = 20.5 from x = 10.1 to 10.9.
  EXPECT_NE(0xFFFFFF, Pixel(small, 120, 120) & 0xFFFFFF);
  // Scale dependence off: every product draws.
  vector->put_UseScaleDep(VARIANT_FALSE);
  // A new display for each draw, so that its records come from one Draw call only.
  auto all = MakeDisplay(9, 19, 14, 22, 400, 240);
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, all, nullptr));
  EXPECT_EQ(1u, CountRecords(all, "roadl [vmaplv1]", "polyline"));
  EXPECT_EQ(1u, CountRecords(all, "roadl [DNCH]", "polyline"));
  // And on again: the harbour products keep their range too.
  vector->put_UseScaleDep(VARIANT_TRUE);
  auto again = MakeDisplay(9, 19, 14, 22, 400, 240);
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, again, nullptr));
  EXPECT_EQ(0u, CountRecords(again, "roadl [DNCH]", "polyline"));
  double minimum = 0;
  Child(layer, L"DNC Harbor")->get_MinimumScale(&minimum);
  // The harbour group starts at 1:50,000, far closer in than this display, which is why its road
  // is missing again.
  EXPECT_EQ(50000, minimum);
  // An invisible group hides its subtree; a mode outside 0..2 still answers S_OK.
  Child(layer, L"VMAP Level 0")->put_Visible(VARIANT_FALSE);
  CComQIPtr<IWireframeDisplayProps>(layer)->put_DisplayWireframe(static_cast<veskOXWireframeDisplayEnum>(5));
  // With scale dependence off, visibility is the only thing left that can hide level 0; the level
  // 1 road, drawn below, shows that the switch took effect.
  vector->put_UseScaleDep(VARIANT_FALSE);
  auto hidden = MakeDisplay(9, 19, 14, 22, 400, 240);
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, hidden, nullptr));
  EXPECT_EQ(0u, CountRecords(hidden, "roadl [vmaplv0]", "polyline"));
  EXPECT_EQ(1u, CountRecords(hidden, "roadl [vmaplv1]", "polyline"));
}
