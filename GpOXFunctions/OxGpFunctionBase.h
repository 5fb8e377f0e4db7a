// OxGpFunctionBase: the first base of the library's tools. It turns a tool's
// static table of OxParamRecord rows into the platform's geoprocessing
// function (IGPFunction) and gives the tool's Validate and Execute their
// building blocks: enable flags, value overrides, predeclared messages,
// PreValidate / ClearParams / PostValidate and PreExecute.
//
//   Validate = PreValidate -> ClearParams -> own checks -> PostValidate
//   Execute  = PreExecute -> own work
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <cstdint>
#include <vector>

#include "GIUtilities.h"
#include "OxGpPtrs.h"

// One row of a tool's static parameter table. The last three object fields
// are null in the tool's table and filled in the base's own copy.
struct OxParamRecord {
  const OLECHAR* name;
  UINT labelID;
  veskGPParameterDirection direction;
  veskGPParameterType paramType;
  VARIANT_BOOL bEnable;
  const CLSID* datatypeCLSID;
  const GUID* datatypeIID;
  const CLSID* domainCLSID;
  const GUID* domainIID;
  const CComVariant* defaultValue;
  IGPDataType* pGPDataType;
  IGPDomain* pGPDomain;
  IGPValue* pGPValue;
  UINT dependency;
  UINT categoryID;
  LONG lDisplayOrder;
};

class OxGpFunctionBase : public IGPFunction {
 public:
  // One predeclared message of a tool.
  struct InternalMessageRecord {
    bool isPriority = false;
    CString message;
    uint64_t parameterFlags = 0;
    veskGPMessageType type = veskGPMessageTypeInformative;
  };

  OxGpFunctionBase(BSTR name, BSTR metadataFile, CLSID factoryCLSID);
  virtual ~OxGpFunctionBase();

  OxGpFunctionBase(const OxGpFunctionBase&) = delete;
  OxGpFunctionBase& operator=(const OxGpFunctionBase&) = delete;

  // IGPFunction
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) override;
  STDMETHOD(get_ParameterInfo)(IArray** ppParameters) override;
  STDMETHOD(get_DialogCLSID)(IUID** ppCLSID) override;
  STDMETHOD(get_FullName)(IName** ppName) override;
  STDMETHOD(get_HelpFile)(BSTR* HelpFile) override;
  STDMETHOD(get_HelpContext)(LONG* HelpContext) override;
  STDMETHOD(get_MetadataFile)(BSTR* MetadataFile) override;
  STDMETHOD(GetRenderer)(IGPParameter* pParam, VARIANT* pRenderer) override;
  STDMETHOD(Validate)
  (IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) override;
  STDMETHOD(Execute)
  (IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr, IGPMessages* messages) override;

  // Own operations.
  virtual HRESULT SetParameters(long paramCount, OxParamRecord* paramRecords);
  virtual HRESULT FillOneParameter(IGPParameterEdit* pParam, OxParamRecord* pRecord);
  virtual HRESULT CreateDefaultGPValue(OxParamRecord* pRecord);
  // Puts what a tool made into row `row` of its own copy of the parameter
  // table, in place of what the row held; nothing when nothing was made.
  void ReplaceParamDomain(long row, IGPDomainPtr& made);
  void ReplaceParamDataType(long row, IGPDataTypePtr& made);
  // The tools' zoom parameters have no effect.
  virtual HRESULT ZoomToExtent(IArray* paramvalues, long lZoomToExtentPos, long lZoomUnionPos, IFeatureClass* pFC);

  // The keyword list of a coded-value parameter by its label (new BSTR), or null.
  static BSTR GetKeywords(UINT labelID);

  // Predeclared messages (numbers from 0) flagged against parameters.
  HRESULT SetMessages(long messageCount, veskGPMessageType* types, UINT* messageIDs);
  HRESULT SetMessageType(long messageNum, veskGPMessageType type);
  HRESULT SetPriority(long messageNum, bool isPriority);
  HRESULT FlagMessage(long messageNum, long paramNum);
  HRESULT FlagMessage(long messageNum, long paramNum, BSTR message);
  HRESULT FlagMessage(long messageNum, long paramNum, LPCTSTR message);
  HRESULT FlagMessage(long messageNum, long paramNum, CString& message);
  HRESULT FlagMessage(long messageNum, long paramNum, UINT messageID);
  bool IsMessageFlagged(long messageNum, long paramNum);
  bool IsMessageFlagged(long messageNum);

  HRESULT EnableParam(long paramNum, bool enable);
  bool IsParamEnabled(long paramNum);
  HRESULT OverrideParamValue(long paramNum, IGPValue* pValue);
  HRESULT OverrideParamValue(long paramNum, IGPValue* pValue, BSTR newValue);

  HRESULT ClearParams();
  HRESULT PreValidate(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages);
  HRESULT PostValidate(IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr,
                       IGPMessages** ppMessages);
  HRESULT PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages);
  HRESULT PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                     ITrackCancel* pTrackCancelIn, ITrackCancelPtr& ipTrackCancelOut);

 protected:
  BSTR m_bsMetadataFile = nullptr;
  BSTR m_bsName = nullptr;
  CLSID m_factoryCLSID;
  GIUtilities m_GIUtilities;
  VARIANT_BOOL m_honorDerived = VARIANT_TRUE;
  IGPNamePtr m_ipGPName;
  OxParamRecord* m_paramRecords = nullptr;
  long m_paramCount = 0;
  long m_reqParamCount = 0;
  IGPUtilities2Ptr m_pGPUtilities;
  std::vector<InternalMessageRecord> m_internalMessages;
  std::vector<bool> m_paramEnableFlags;
  std::vector<IGPValue*> m_paramValueOverrides;

 private:
  bool IsMessageNum(long messageNum) const;
  bool IsParamNum(long paramNum) const;
  void SetMessageText(long messageNum, const CString& text);
};
