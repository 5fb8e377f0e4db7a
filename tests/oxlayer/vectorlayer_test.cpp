// OXVectorLayer on VPF catalogs loaded by the core library from generated
// VPF databases: object, coverage list, layer tree, drawing.
#include "vpflayer_test.h"

#include "oxtest.h"

using namespace vpflayer_test;
using ox::fixtures::TempDir;

namespace {

class VectorLayer : public ::testing::Test {
 protected:
  void SetUp() override { RegisterVpf(); }
  // A new layer bound to a catalog of the roads database.
  CComPtr<IUnknown> Bound() {
    catalog = LoadVpfCatalog(dir.path, {RoadsDatabase()});
    auto layer = NewLayer(CLSID_OXVectorLayer);
    EXPECT_EQ(S_OK, CComQIPtr<IOXVectorLayer>(layer)->putref_FeatureClass(catalog));
    return layer;
  }
  TempDir dir{"vpflayer"};
  IFeatureClassPtr catalog;
};

}  // namespace

TEST_F(VectorLayer, NewLayerDefaultsAndInterfaceMap) {
  auto layer = NewLayer(CLSID_OXVectorLayer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  ASSERT_TRUE(vector);
  VARIANT_BOOL vb = 1;
  EXPECT_EQ(S_OK, vector->get_DisplayCoverages(&vb));
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(S_OK, vector->get_UseGeoSym(&vb));
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(S_OK, vector->get_UseScaleDep(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  CComQIPtr<ILayer> asLayer(layer);
  EXPECT_EQ(S_OK, asLayer->get_Visible(&vb));
  EXPECT_EQ(VARIANT_TRUE, vb);
  veskOXWireframeDisplayEnum mode = veskWireframeDisplayNone;
  EXPECT_EQ(S_OK, CComQIPtr<IWireframeDisplayProps>(layer)->get_DisplayWireframe(&mode));
  EXPECT_EQ(veskWireframeDisplayAll, mode);
  LONG count = -1;
  EXPECT_EQ(S_OK, CComQIPtr<IOXDatasets>(layer)->get_DatasetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->get_CoverageCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(LayerString(LayerLibrary(), 1), NameOf(layer));
  EXPECT_EQ(E_POINTER, vector->get_DisplayCoverages(nullptr));

  // Own interfaces, then the inner group layer's, all with one identity.
  for (const IID* iid : {&IID_IOXVectorLayer, &IID_IOXDatasets, &IID_IClassID, &IID_IWireframeDisplayProps,
                         &IID_IPersist, &IID_IPersistStream, &IID_IOXVpfCoverages, &IID_ILayer, &IID_IGroupLayer,
                         &IID_IConnectionPointContainer, &IID_ICompositeLayer}) {
    CComPtr<IUnknown> itf, identity;
    ASSERT_EQ(S_OK, layer->QueryInterface(*iid, reinterpret_cast<void**>(&itf)));
    ASSERT_EQ(S_OK, itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
    EXPECT_EQ(layer.p, identity.p);
  }
  CComPtr<IUnknown> none;
  EXPECT_EQ(E_NOINTERFACE, layer->QueryInterface(IID_IOXManagedVpfLayer, reinterpret_cast<void**>(&none)));
  // The composite side is the inner group layer's: the name given reaches it.
  asLayer->put_Name(CComBSTR(L"Roads"));
  EXPECT_EQ(L"Roads", NameOf(layer));
  // Visibility is the layer's own; the inner group layer keeps its own.
  EXPECT_EQ(S_OK, asLayer->put_Visible(VARIANT_FALSE));
  EXPECT_EQ(S_OK, asLayer->get_Visible(&vb));
  EXPECT_EQ(VARIANT_FALSE, vb);
  EXPECT_EQ(E_FAIL, CComQIPtr<IGroupLayer>(layer)->Add(asLayer));
  EXPECT_EQ(E_FAIL, CComQIPtr<IGroupLayer>(layer)->Clear());
  CComPtr<IConnectionPoint> point;
  EXPECT_EQ(CONNECT_E_NOCONNECTION,
            CComQIPtr<IConnectionPointContainer>(layer)->FindConnectionPoint(IID_IUnknown, &point));
  EXPECT_EQ(nullptr, point.p);
  CComBSTR progId;
  EXPECT_EQ(S_OK, CComQIPtr<IClassID>(layer)->GetProgID(&progId));
  EXPECT_EQ(L"OXLayer.OXVectorLayer.1", Text(progId));
  ULARGE_INTEGER size{};
  EXPECT_EQ(E_NOTIMPL, CComQIPtr<IPersistStream>(layer)->GetSizeMax(&size));
}

TEST_F(VectorLayer, CoverageListProductAndCoverageGroupsFromTheFeatureTable) {
  auto layer = Bound();
  // Named after the catalog; the descriptions in key order, all off.
  EXPECT_EQ(L"vpf", NameOf(layer));
  EXPECT_EQ((std::vector<std::wstring>{L"VMAP$Hydrography$Lake Area=0", L"VMAP$Hydrography$Water Course Line=0",
                                       L"VMAP$Transportation$Railroad Line=0", L"VMAP$Transportation$Road Line=0"}),
            Coverages(layer));
  EXPECT_EQ((std::vector<std::wstring>{L"VMAP$VMAP Level 1"}), Names(CComQIPtr<IOXDatasets>(layer)));
  // The footprint layer is in the inner group once, however often the catalog is set.
  CComQIPtr<IOXVectorLayer> vector(layer);
  EXPECT_EQ(S_OK, vector->putref_FeatureClass(catalog));
  EXPECT_EQ(L"vpf(Footprints)", Tree(layer));
  IFeatureClassPtr bound;
  EXPECT_EQ(S_OK, vector->get_FeatureClass(&bound));
  EXPECT_TRUE(SameObject(bound, catalog));
  // A flag set, then the catalog set again: every flag off.
  CComQIPtr<IOXVpfCoverages> coverages(layer);
  EXPECT_EQ(S_OK, coverages->put_ShowCoverage(3, VARIANT_TRUE));
  EXPECT_EQ(E_INVALIDARG, coverages->put_ShowCoverage(4, VARIANT_TRUE));
  EXPECT_EQ(E_INVALIDARG, coverages->put_ShowCoverage(-1, VARIANT_TRUE));
  EXPECT_EQ(E_POINTER, coverages->get_Coverage(-1, nullptr));
  EXPECT_EQ(S_OK, vector->putref_FeatureClass(catalog));
  EXPECT_EQ(L"VMAP$Transportation$Road Line=0", Coverages(layer)[3]);
  // A null catalog: S_FALSE, the list kept.
  EXPECT_EQ(S_FALSE, vector->putref_FeatureClass(nullptr));
  EXPECT_EQ(4u, Coverages(layer).size());
}

TEST_F(VectorLayer, RefreshBuildsTheTreeOfSelectedCoveragesWithGeoSymRenderers) {
  auto layer = Bound();
  CComQIPtr<IOXVpfCoverages> coverages(layer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  EXPECT_EQ(S_OK, coverages->put_ShowCoverage(3, VARIANT_TRUE));  // roads
  EXPECT_EQ(S_OK, vector->put_UseGeoSym(VARIANT_TRUE));
  EXPECT_EQ(S_OK, coverages->RefreshCoverages());
  // One feature-class layer per library of the coverage, under its coverage and product.
  EXPECT_EQ(L"vpf(Footprints,VMAP Level 1(Transportation(Road Line [lib1],Road Line [lib12])))", Tree(layer));
  auto roads = Children(Children(Children(layer)[1])[0]);
  ASSERT_EQ(2u, roads.size());
  IFeatureRendererPtr renderer;
  ASSERT_EQ(S_OK, IGeoFeatureLayerPtr(roads[0])->get_Renderer(&renderer));
  IGSGeoSymRendererPtr geosym = renderer;
  ASSERT_TRUE(geosym != nullptr);
  LONG value = 0;
  geosym->get_ProductID(&value);
  EXPECT_EQ(2, value);
  geosym->get_ShipsSafetyDepthContour(&value);
  EXPECT_EQ(31, value);
  // Nothing opened yet: the classes open when their library is drawn.
  IFeatureClassPtr fc;
  IFeatureLayerPtr(roads[0])->get_FeatureClass(&fc);
  EXPECT_TRUE(fc == nullptr);

  // UseGeoSym 1 is not VARIANT_TRUE: the next build makes plain layers anew.
  EXPECT_EQ(S_OK, vector->put_UseGeoSym(1));
  EXPECT_EQ(S_OK, coverages->RefreshCoverages());
  auto plain = Children(Children(Children(layer)[1])[0]);
  ASSERT_EQ(2u, plain.size());
  EXPECT_FALSE(SameObject(plain[0], roads[0]));
  renderer = nullptr;
  IGeoFeatureLayerPtr(plain[0])->get_Renderer(&renderer);
  EXPECT_TRUE(IGSGeoSymRendererPtr(renderer) == nullptr);
  // Drawing the library opens the new layers only; the old ones stay closed.
  EXPECT_EQ(S_OK, vector->put_DisplayCoverages(VARIANT_TRUE));
  auto d = MakeDisplay(10.2, 20.4, 10.6, 20.8, 800, 800);
  const double s = ScaleOf(d);
  ASSERT_TRUE(s >= 75001 && s <= 400000) << s;
  EXPECT_EQ(S_OK, CComQIPtr<ILayer>(layer)->Draw(veskDPGeography, d, nullptr));
  fc = nullptr;
  IFeatureLayerPtr(plain[0])->get_FeatureClass(&fc);
  EXPECT_TRUE(fc != nullptr);
  fc = nullptr;
  IFeatureLayerPtr(roads[0])->get_FeatureClass(&fc);
  EXPECT_TRUE(fc == nullptr);
  // The other library is out of view: not opened.
  fc = nullptr;
  IFeatureLayerPtr(plain[1])->get_FeatureClass(&fc);
  EXPECT_TRUE(fc == nullptr);
  // Switching the coverage off empties the groups; the product group stays.
  EXPECT_EQ(S_OK, coverages->put_ShowCoverage(3, VARIANT_FALSE));
  EXPECT_EQ(S_OK, coverages->RefreshCoverages());
  EXPECT_EQ(L"vpf(Footprints,VMAP Level 1)", Tree(layer));
}

TEST_F(VectorLayer, DrawsFootprintsOnceAndRoadsWithinTheProductsScaleRange) {
  auto layer = Bound();
  ShowAll(layer);
  CComQIPtr<IOXVectorLayer> vector(layer);
  CComQIPtr<ILayer> asLayer(layer);
  ASSERT_EQ(S_OK, CComQIPtr<IOXVpfCoverages>(layer)->RefreshCoverages());
  struct Case {
    VARIANT_BOOL display;
    veskDrawPhase phase;
    double x0, y0, x1, y1;
    size_t footprints, roads;
  } cases[] = {
      {VARIANT_FALSE, veskDPGeography, 10.2, 20.4, 10.6, 20.8, 1, 0},  // coverages off: footprints only
      {VARIANT_TRUE, veskDPGeography, 10.2, 20.4, 10.6, 20.8, 1, 1},   // 1:~150000, in Level 1's range
      {VARIANT_TRUE, veskDPGeography, 0, 10, 30, 30, 2, 0},            // small scale: out of range
      {VARIANT_TRUE, veskDPAnnotation, 10.2, 20.4, 10.6, 20.8, 0, 0},  // no search, nothing of the phase
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "display " << c.display << " phase " << c.phase << " x0 " << c.x0);
    EXPECT_EQ(S_OK, vector->put_DisplayCoverages(c.display));
    auto d = MakeDisplay(c.x0, c.y0, c.x1, c.y1, 800, 800);
    EXPECT_EQ(S_OK, asLayer->Draw(c.phase, d, nullptr));
    EXPECT_EQ(c.footprints, CountRecords(d, "Footprints", "polygon"));
    EXPECT_EQ(c.roads, CountRecords(d, "Road Line [lib1]", "polyline"));
  }
  // The road's pixels: the main road passes (10.5, 20.75), the view's centre.
  auto d = MakeDisplay(10.3, 20.55, 10.7, 20.95, 800, 800);
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, d, nullptr));
  EXPECT_NE(0xFFFFFF, Pixel(d, 400, 400) & 0xFFFFFF);
  EXPECT_EQ(0xFFFFFF, Pixel(d, 40, 760) & 0xFFFFFF);
  // Invisible: nothing at all.
  asLayer->put_Visible(VARIANT_FALSE);
  auto none = MakeDisplay(10.2, 20.4, 10.6, 20.8, 800, 800);
  EXPECT_EQ(S_OK, asLayer->Draw(veskDPGeography, none, nullptr));
  EXPECT_EQ(0u, CountRecords(none, "Footprints", "polygon"));
  EXPECT_EQ(0u, CountRecords(none, "Road Line [lib1]", "polyline"));
}
