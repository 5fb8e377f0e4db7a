// GPUtilities: the helper object of tools and geoprocessors.
#pragma once

#include <zembra/carto.h>
#include <zembra/transactions.h>

#include "gp.h"

class ATL_NO_VTABLE CoGPUtilities : public CComObjectRootEx<CComSingleThreadModel>,
                                    public CComCoClass<CoGPUtilities, &CLSID_GPUtilities>,
                                    public IGPUtilities2,
                                    public IGPRowLoopRecord {
 public:
  DECLARE_REGISTRY_RESOURCEID(IDR_GPUTILITIES)
  BEGIN_COM_MAP(CoGPUtilities)
  COM_INTERFACE_ENTRY(IGPUtilities)
  COM_INTERFACE_ENTRY(IGPUtilities2)
  COM_INTERFACE_ENTRY(IGPRowLoopRecord)
  END_COM_MAP()

  STDMETHOD(UnpackGPValue)(IUnknown* pParamOrValue, IGPValue** ppValue) override;
  STDMETHOD(PackGPValue)(IGPValue* pValue, IUnknown* pParamOrVariable) override;
  STDMETHOD(CreateParameterValue)
  (BSTR Text, IGPDataType* pDataType, veskGPParameterDirection Direction, IGPValue** ppValue) override;
  STDMETHOD(GetPathName)(IGPValue* pValue, BSTR* Path) override;
  STDMETHOD(DecodeDETable)(IGPValue* pValue, IDETable** ppDETable) override;
  STDMETHOD(DecodeLayer)(IGPValue* pValue, ILayer** ppLayer) override;
  STDMETHOD(OpenDataset)(IGPValue* pValue, IUnknown** ppDataset) override;
  STDMETHOD(OpenDatasetFromLocation)(BSTR CatalogPath, IUnknown** ppDataset) override;
  STDMETHOD(OpenTableFromString)(BSTR CatalogPath, ITable** ppTable) override;
  STDMETHOD(OpenFeatureClassFromString)(BSTR CatalogPath, IFeatureClass** ppFeatureClass) override;
  STDMETHOD(CreateParentFromCatalogPath)(BSTR CatalogPath, IName** ppName) override;
  STDMETHOD(MakeDataElementFromNameObject)(IName* pName, IDataElement** ppDataElement) override;
  STDMETHOD(FindField)(IGPValue* pTableValue, BSTR FieldName, IField** ppField) override;
  STDMETHOD(InternalValidate)
  (IArray* pParameterInfo, IArray* pValues, VARIANT_BOOL updateValues, VARIANT_BOOL honorDerived,
   IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) override;
  STDMETHOD(RetrieveProperties)(IDataElement* pDataElement, IDEBrowseOptions* pBrowseOptions) override;
  STDMETHOD(GetMap)(IMap** ppMap) override;
  STDMETHOD(BeginRowLoop)(IUnknown* pDataset) override;
  STDMETHOD(EndRowLoop)(VARIANT_BOOL bAbandoned) override;
  STDMETHOD(CommitRowLoop)() override;
  STDMETHOD(get_Calls)(BSTR* Calls) override;
  STDMETHOD(Clear)() override;

 private:
  // The row loop under way: its dataset, and whether it ran to its end.
  bool m_rowLoopRunning = false;
  CComPtr<IUnknown> m_rowLoopDataset;
  CComPtr<ITransactions> m_rowLoopTransaction;  // of the dataset's workspace, open during the loop
  bool m_rowLoopCommitted = false;
  CComPtr<IMap> m_map;  // GetMap's, and the layers DecodeLayer finds by name
};

namespace veskgp {
// Fills a data element's description (fields, geometry, spatial reference)
// from the opened dataset.
HRESULT FillElement(IDataElement* element, IUnknown* dataset);
}  // namespace veskgp
