// The rendering profile: product, depth contours, display modes and the
// current rule set under which GeoSym symbols are chosen.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>
#include <zembra/geodatabase.h>

#include <string>

#include "resource.h"

class CGSSymbologyRuleSet;

class ATL_NO_VTABLE CoGSRenderingProfile : public CComObjectRootEx<CComSingleThreadModel>,
                                           public CComCoClass<CoGSRenderingProfile, &CLSID_GSRenderingProfile>,
                                           public IGSRenderingProfile,
                                           public IPersistStream {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GSRENDERINGPROFILE)

  BEGIN_COM_MAP(CoGSRenderingProfile)
  COM_INTERFACE_ENTRY(IGSRenderingProfile)
  COM_INTERFACE_ENTRY2(IPersist, IPersistStream)
  COM_INTERFACE_ENTRY(IPersistStream)
  END_COM_MAP()

  HRESULT FinalConstruct() { return Reset(); }
  void FinalRelease() {}

  // IGSRenderingProfile
  STDMETHOD(get_ProductID)(LONG* ProductID) override;
  STDMETHOD(put_ProductID)(LONG ProductID) override;
  STDMETHOD(get_ProductName)(BSTR* Name) override;
  STDMETHOD(put_CurrentSymbologyRule)(BSTR Name) override;
  STDMETHOD(get_ShallowDisplayMode)(VARIANT_BOOL* Mode) override;
  STDMETHOD(put_ShallowDisplayMode)(VARIANT_BOOL Mode) override;
  STDMETHOD(get_DisplaySelectionMode)(enumDisplaySelectionMode* Mode) override;
  STDMETHOD(put_DisplaySelectionMode)(enumDisplaySelectionMode Mode) override;
  STDMETHOD(get_ShipsSafetyDepthContour)(LONG* Depth) override;
  STDMETHOD(put_ShipsSafetyDepthContour)(LONG Depth) override;
  STDMETHOD(get_MarinerDepthContour)(LONG* Depth) override;
  STDMETHOD(put_MarinerDepthContour)(LONG Depth) override;
  STDMETHOD(get_MarinerSpecifiedShallowContour)(LONG* Depth) override;
  STDMETHOD(put_MarinerSpecifiedShallowContour)(LONG Depth) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(get_LevelArray)(VARIANT* Levels) override;
  STDMETHOD(get_CurrentSymbologyRule)(BSTR* Name) override;
  HRESULT BuildSymbol(LONG, IFeature*, BSTR) { return S_FALSE; }

  // IPersistStream
  STDMETHOD(GetClassID)(CLSID* pClassID) override;
  STDMETHOD(IsDirty)() override { return S_OK; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // The rule set of the name kept, in the rules store as it is now; slot 0
  // when no name is kept or the store does not hold it.
  CGSSymbologyRuleSet* RuleSet() const;
  // The product's name in code.txt for a rule set's name, or "Invalid".
  static std::wstring ProductName(const wchar_t* ruleSet, LONG product);

 private:
  void CreateSymbolLevelArray();

  LONG m_nProductID = 5;
  LONG m_nMarinerSpecifiedShallowContour = 2;
  LONG m_nMarinerDepthContour = 30;
  LONG m_nShipsSafetyDepthContour = 50;
  VARIANT_BOOL m_bvarShallowDisplayMode = VARIANT_FALSE;
  enumDisplaySelectionMode m_enumDisplaySelectionMode = enum4zone;
  CComVariant m_cvarSymbolLevelArray;
  // The rule set is kept by name, never by pointer: the store it lives in
  // is deleted with the last renderer and may be made again.
  std::wstring m_szRuleSetName;
  bool m_bRuleSetNamed = false;
};
