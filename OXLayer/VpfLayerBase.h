// What the two VPF layers share: the aggregated group layer and the footprint
// layer, the settings, the coverage list, the group-layer operations, linking
// and emptying the tree, the footprint expression and the stream record.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <map>
#include <string>
#include <vector>

#include <ClassIdImpl.h>

#include "LayerHelper.h"

#define OX_VPF_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_VPF_PTR(IOXVectorLayer);
OX_VPF_PTR(IOXVpfCoverages);
OX_VPF_PTR(IGroupLayer);
OX_VPF_PTR(ICompositeLayer);
OX_VPF_PTR(IDisplayTransformation);
OX_VPF_PTR(IGSGeoSymRenderer);
#undef OX_VPF_PTR

// One coverage entry: key (product code "$" coverage "." class), description
// and whether it is shown (any value but 0).
struct VpfCoverageInfo {
  CComBSTR bsKey;
  CComBSTR bsDesc;
  VARIANT_BOOL vbSelected = VARIANT_FALSE;
};
using GdbVpfCoverageInfo = VpfCoverageInfo;

class CVpfLayerBase : public IOXVectorLayer,
                      public OXDatasets,
                      public WireframeDisplayProps,
                      public IPersistStream,
                      public IOXVpfCoverages,
                      public IGroupLayer {
 public:
  // IOXVectorLayer
  STDMETHOD(get_FeatureClass)(IFeatureClass** ppCatalog) override;
  STDMETHOD(putref_FeatureClass)(IFeatureClass* pCatalog) override;
  STDMETHOD(get_DisplayCoverages)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_DisplayCoverages)(VARIANT_BOOL vb) override;
  STDMETHOD(get_UseGeoSym)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_UseGeoSym)(VARIANT_BOOL vb) override;
  STDMETHOD(get_UseScaleDep)(VARIANT_BOOL* pvb) override;
  STDMETHOD(put_UseScaleDep)(VARIANT_BOOL vb) override;

  // IPersist / IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStream) override;
  STDMETHOD(Save)(IStream* pStream, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // IOXVpfCoverages
  STDMETHOD(get_CoverageCount)(LONG* plCount) override;
  STDMETHOD(get_Coverage)(LONG lIndex, BSTR* pbstrCoverage) override;
  STDMETHOD(get_ShowCoverage)(LONG lIndex, VARIANT_BOOL* pvbShow) override;
  STDMETHOD(put_ShowCoverage)(LONG lIndex, VARIANT_BOOL vbShow) override;
  STDMETHOD(RefreshCoverages)() override;

  // ILayer
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(put_Name)(BSTR Name) override;
  STDMETHOD(get_Valid)(VARIANT_BOOL* Valid) override;
  STDMETHOD(get_AreaOfInterest)(IEnvelope** AreaOfInterest) override;
  STDMETHOD(get_MinimumScale)(double* MinimumScale) override;
  STDMETHOD(put_MinimumScale)(double MinimumScale) override;
  STDMETHOD(get_MaximumScale)(double* MaximumScale) override;
  STDMETHOD(put_MaximumScale)(double MaximumScale) override;
  STDMETHOD(get_Visible)(VARIANT_BOOL* Visible) override;
  STDMETHOD(put_Visible)(VARIANT_BOOL Visible) override;
  STDMETHOD(get_ShowTips)(VARIANT_BOOL* ShowTips) override;
  STDMETHOD(put_ShowTips)(VARIANT_BOOL ShowTips) override;
  STDMETHOD(get_TipText)(double x, double y, double Tolerance, BSTR* Text) override;
  STDMETHOD(get_Cached)(VARIANT_BOOL* Cached) override;
  STDMETHOD(put_Cached)(VARIANT_BOOL Cached) override;
  STDMETHOD(get_SupportedDrawPhases)(LONG* drawPhases) override;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) override;
  // Draw is each class's own.

  // IGroupLayer
  STDMETHOD(Add)(ILayer* Layer) override;
  STDMETHOD(Delete)(ILayer* Layer) override;
  STDMETHOD(Clear)() override;
  STDMETHOD(get_Expanded)(VARIANT_BOOL* Expanded) override;
  STDMETHOD(put_Expanded)(VARIANT_BOOL Expanded) override;

  virtual HRESULT SaveCoverages(IStream* pStream);
  virtual HRESULT RemapCoverages(IStream* pStream);

 protected:
  CVpfLayerBase(const CLSID& clsid, int32_t nVersion, VARIANT_BOOL vbUseGeoSym);
  virtual ~CVpfLayerBase();

  // Each class's own steps; these raise _com_error.
  virtual void ReadCoverageInfo() = 0;
  virtual void AddLayers() = 0;
  // Whether a stream of this version carries the identifier.
  virtual bool ReadsIdentifier(int32_t nVersion) const = 0;
  // The controlling unknown the inner group layer is aggregated into.
  virtual IUnknown* OuterUnknown() = 0;

  // FinalConstruct steps 1 to 4 and 6; answers the footprint layer's creation result.
  HRESULT ConstructShared();
  void ReleaseShared();

  // The inner group layer as I; E_POINTER raised when it does not answer it.
  template <class I>
  _com_ptr_t<_com_IIID<I, &__uuidof(I)>> Inner() {
    return OXRequire<I>(m_pInnerUnk);
  }
  // Adds layer to group unless the group already holds that object.
  static void AddLayerToGroup(IGroupLayerPtr ipGroup, ILayerPtr ipLayer);
  // Empties a group layer and every group layer below it, bottom up.
  static void ClearLayers(ILayerPtr ipLayer);
  static bool SameObject(IUnknown* a, IUnknown* b);
  // Gives the footprint layer the expression of the display mode; answers
  // put_DefinitionExpression's result, or S_FALSE when the mode sets none.
  HRESULT SetFootprintExpression();
  // Whether the footprint layer is a child of the inner group layer.
  bool FootprintInGroup();
  // A product group layer (named after the "$", not expanded, with the
  // product's exact row of the scale table), added to m_Level1Layers once.
  void MakeProductGroup(const std::wstring& sProduct);
  void MakeCoverageGroup(const std::wstring& sKey, const std::wstring& sName);
  // A selected coverage of a product in use: the product, the parts of the
  // coverage key after its "$" (rest: coverage "." class) and the feature
  // class's description (after the description's last "$").
  struct SelectedCoverage {
    std::wstring sProduct, sCoverage, sFeatCls, sRest, sTail;
  };
  // Every product in use (in name order) with each selected coverage of its
  // product code (in list order); keys without "$" or "." are passed over.
  std::vector<SelectedCoverage> SelectedCoverages() const;
  // Replaces the coverage list by the entries of an ordered read.
  void TakeCoverages(const std::map<std::wstring, VpfCoverageInfo>& read);

  std::wstring DefaultName() const;
  std::wstring FootprintName() const;

  IUnknown* m_pInnerUnk = nullptr;
  IFeatureLayerPtr m_ipFootprintLayer;
  VARIANT_BOOL m_bDisplayData = VARIANT_FALSE;
  VARIANT_BOOL m_bUseGeoSym;
  VARIANT_BOOL m_bUseScaleDep = VARIANT_TRUE;
  CComBSTR m_bstrLayerName;
  bool m_bMustRefreshLevel3s = false;
  std::vector<VpfCoverageInfo> m_Coverages;
  std::map<std::wstring, ILayerPtr> m_Level1Layers;
  std::map<std::wstring, ILayerPtr> m_Level2Layers;
  std::map<std::wstring, ILayerPtr> m_Level3Layers;
  VARIANT_BOOL m_vbVisible = VARIANT_TRUE;
  CComBSTR m_UID;

 private:
  HRESULT LoadRecord(IStream* pStream);
  const CLSID& m_clsid;
  const int32_t m_nVersion;
};

// Texts of the product keys, coverage keys and layer names.
namespace vpflayer {
std::wstring Text(BSTR bs);
CComBSTR Bstr(const std::wstring& s);
std::wstring ValueText(const VARIANT& value);
// The text before the first "$", or the whole text.
std::wstring ProductCode(const std::wstring& sProduct);
// The text after the first "$", or the whole text.
std::wstring ProductType(const std::wstring& sProduct);
// An SQL text literal: single quotes, inner quotes doubled.
std::wstring SqlLiteral(const std::wstring& s);
// Whether a range admits the scale S (ends inclusive; 0: no limit).
bool Admits(double dMinimum, double dMaximum, double dScale);
// Whether the track-cancel object (if any) lets the caller go on.
bool KeepGoing(ITrackCancel* pTrackCancel);
// A value's text cut at nMax characters.
std::wstring Cut(const std::wstring& s, size_t nMax);
void Check(HRESULT hr);
}  // namespace vpflayer
