// OxGpFunctionBase2: the second base of the library's tools, on the
// platform's IGPFunction2 protocol. A tool describes itself with a static
// ParamRecord table (whose data type, domain and schema objects the tool's
// constructor fills) and a MessageRecord table; the base keeps pointers to
// both. A tool supplies UpdateParameters and Execute:
//
//   UpdateParameters = PreUpdateParameters -> ClearParams -> own logic ->
//                      PostUpdateParameters (a caught COM error goes to FlagValidationError)
//   Execute          = PreExecute -> own work
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <AOArray.h>

#include <cstdint>
#include <vector>

#include "OxGpPtrs.h"

struct ParamRecord {
  const wchar_t* programmaticName;
  UINT displayNameID;
  UINT categoryNameID;
  veskGPParameterDirection direction;
  veskGPParameterType paramType;
  VARIANT_BOOL initialEnable;
  const wchar_t* initialDefaultValue;
  IGPDataTypePtr ipDataType;
  IGPDomainPtr ipDomain;
  IGPSchemaPtr ipSchema;
  const CLSID* controlCLSID;
  uint64_t dependencyMask;
};

struct MessageRecord {
  UINT index;
  LONG messageID;
  veskGPMessageType messageType;
  UINT resourceID;
};

// Creator of a tool whose base constructor may raise a COM error: the
// error's HRESULT comes back from the class factory and no object is made.
template <class Creator>
class OxGpCatchingCreator {
 public:
  static HRESULT WINAPI CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
    try {
      return Creator::CreateInstance(pv, riid, ppv);
    } catch (const _com_error& e) {
      if (ppv) *ppv = nullptr;
      return FAILED(e.Error()) ? e.Error() : E_UNEXPECTED;
    } catch (...) {
      if (ppv) *ppv = nullptr;
      return E_UNEXPECTED;
    }
  }
};

#define DECLARE_OXGP_TOOL_CREATOR(x) \
 public:                             \
  typedef OxGpCatchingCreator<CComCreator2<CComCreator<CComObject<x>>, CComCreator<CComAggObject<x>>>> _CreatorClass;

class OxGpFunctionBase2 : public IGPFunction2 {
 public:
  struct InternalMessageRecord {
    LONG ID = 666000;
    bool isPriority = false;
    CString message;
    uint64_t parameterFlags = 0;
    veskGPMessageType type = veskGPMessageTypeInformative;
  };

  // Raises _com_error when the Array object or the factory cannot be had.
  OxGpFunctionBase2(const wchar_t* functionName, CLSID factoryCLSID, unsigned long paramCount,
                    ParamRecord* paramRecords, unsigned long messageCount, const MessageRecord* messageRecords);
  ~OxGpFunctionBase2();

  OxGpFunctionBase2(const OxGpFunctionBase2&) = delete;
  OxGpFunctionBase2& operator=(const OxGpFunctionBase2&) = delete;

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
  // IGPFunction2 (UpdateParameters and Execute are the tool's)
  STDMETHOD(UpdateMessages)(IArray* paramvalues, IGPEnvironmentManager* pEnvMgr, IGPMessages* messages) override;

  virtual HRESULT DefaultValidate(IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr,
                                  IGPMessages** ppMessages);

  HRESULT PreUpdateParameters(IArray* pParameters, IGPEnvironmentManager* pEnvMgr);
  HRESULT ClearParams();
  HRESULT PostUpdateParameters(IArray* pParameters, IGPEnvironmentManager* pEnvMgr);
  void FlagValidationError(_com_error* error);

  bool IsParamEnabled(unsigned long paramNum);
  HRESULT EnableParam(unsigned long paramNum, bool enable);
  HRESULT OverrideParamValue(unsigned long paramNum, IGPValuePtr value);
  HRESULT OverrideParamValue(unsigned long paramNum, IGPValuePtr value, BSTR newValue);

  HRESULT SetPriority(unsigned long messageNum, bool isPriority);
  HRESULT SetMessageType(unsigned long messageNum, veskGPMessageType type);
  bool IsMessageFlagged(unsigned long messageNum, unsigned long paramNum);
  bool IsMessageFlagged(unsigned long messageNum);
  HRESULT FlagMessage(unsigned long messageNum, unsigned long paramNum);
  HRESULT FlagMessage(unsigned long messageNum, unsigned long paramNum, BSTR message);
  HRESULT FlagMessage(unsigned long messageNum, unsigned long paramNum, LPCTSTR message);
  HRESULT FlagMessage(unsigned long messageNum, unsigned long paramNum, const CString& message);
  HRESULT FlagMessage(unsigned long messageNum, unsigned long paramNum, UINT messageID);

  HRESULT PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages);
  HRESULT PreExecute(IArray* pParameters, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages,
                     ITrackCancel* pTrackCancelIn, ITrackCancelPtr& ipTrackCancelOut);

 protected:
  IGPUtilities2Ptr m_ipUtility;
  CComBSTR m_displayName;
  CComBSTR m_functionName;
  LONG m_helpContext = 0;
  CComBSTR m_helpFileName;
  VARIANT_BOOL m_honorDerived = VARIANT_TRUE;
  std::vector<InternalMessageRecord> m_internalMessages;
  IGPNamePtr m_ipFullName;
  unsigned long m_messageCount = 0;
  CComBSTR m_metadataFileName;
  unsigned long m_paramCount = 0;
  std::vector<bool> m_paramEnableFlags;
  ParamRecord* m_paramRecords = nullptr;
  AOArray<IGPValuePtr> m_paramValueOverrides;
  _com_error m_validationError;
  bool m_validationErrorFlag = false;

 private:
  HRESULT ReportKeptError(IGPMessages* pMessages);
};
