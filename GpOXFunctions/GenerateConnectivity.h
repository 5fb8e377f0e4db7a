// CreateLinks: one two-point link line per row of a connectivity table,
// between the point features whose join field holds the row's from and to
// values; the output's metadata is tagged with theme keywords that let
// RecalculateLinks find the same inputs again.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include <memory>

#include "CatalogDE.h"
#include "OxGpFunctionBase.h"
#include "RowGroups.h"

class ATL_NO_VTABLE CreateLinks : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<CreateLinks, &CLSID_CreateLinks>,
                                  public ICreateLinks,
                                  public OxGpFunctionBase {
 public:
  static const wchar_t* const c_FunctionName;

  CreateLinks();
  ~CreateLinks() override = default;

  DECLARE_REGISTRY_RESOURCEID(187)

  BEGIN_COM_MAP(CreateLinks)
  COM_INTERFACE_ENTRY(ICreateLinks)
  COM_INTERFACE_ENTRY(IGPFunction)
  END_COM_MAP()

  STDMETHOD(Validate)
  (IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) override;
  STDMETHOD(Execute)
  (IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) override;

  // For the tests.
  bool JoinFieldEnabled() const { return m_enableJoinField; }
  const OxGpUtils::OneToOneFieldMap& FieldMap() const { return m_fieldMap; }

 private:
  HRESULT RunValidation(IArray* pParameters);
  HRESULT MainLoop(IFeatureClassPtr ipPointFC, IFieldPtr ipJoinField, ITablePtr ipConnectivityTable,
                   IFieldPtr ipFromField, IFieldPtr ipToField, IFeatureClassPtr ipLineFC, ITrackCancel* pTrackCancel,
                   IGPMessages* pMessages);
  void TagOutput(IFeatureClass* pPointFC, IField* pJoinField, ITable* pConnectivityTable, IFeatureClass* pLineFC);

  CatalogDE m_cdeConnectivityTable;
  CatalogDE m_cdeOutputExisting;
  CatalogDE m_cdeOutputNew;
  CatalogDE m_cdePointFC;
  bool m_enableJoinField = true;
  OxGpUtils::OneToOneFieldMap m_fieldMap;
  // The run's commits of the output's workspace, from before the output is made.
  std::unique_ptr<CRowGroups> m_outputGroups;
};
