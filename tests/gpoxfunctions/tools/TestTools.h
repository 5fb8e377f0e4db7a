// Tools built only for tests, on the tools library's two bases, with a
// function factory of their own registered in the function factories'
// category, so the geoprocessor finds and drives them as it would a real tool.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <OxGpFunctionBase.h>
#include <OxGpFunctionBase2.h>

OX_DEFINE_CLSID(OxTestToolFactory, "6B1E5C3A-2F4D-4C8B-9A71-3D5E8F0A1B21");
OX_DEFINE_CLSID(OxTestTool, "6B1E5C3A-2F4D-4C8B-9A71-3D5E8F0A1B22");
OX_DEFINE_CLSID(OxTestTool2, "6B1E5C3A-2F4D-4C8B-9A71-3D5E8F0A1B23");

// Test-tool texts (string resources of the test server).
enum : UINT {
  IDS_TEST_FACTORY = 4000,
  IDS_TEST_TOOL = 4001,
  IDS_TEST_TOOL_DESCRIPTION = 4002,
  IDS_TEST_CATEGORY = 4003,
  IDS_LABEL_VALUE = 4010,
  IDS_LABEL_FACTOR = 4011,
  IDS_LABEL_NOTE = 4012,
  IDS_LABEL_OMIT = 4013,
  IDS_LABEL_RESULT = 4014,
  IDS_PARAM_CATEGORY = 4015,
  IDS_NEGATIVE = 4020,
  IDS_TEST_TOOL2 = 4031,
  IDS_TEST_TOOL2_DESCRIPTION = 4032,
  IDS_LABEL_TEXT = 4040,
  IDS_LABEL_REPEAT = 4041,
  IDS_LABEL_LONG = 4042,
  IDS_LABEL_MODE = 4043,
  IDS_NO_DIGITS = 4045,
  IDS_REPEAT_LARGE = 4046,
};

class ATL_NO_VTABLE OxTestToolFactory : public CComObjectRootEx<CComSingleThreadModel>,
                                        public CComCoClass<OxTestToolFactory, &CLSID_OxTestToolFactory>,
                                        public IGPFunctionFactory {
 public:
  DECLARE_REGISTRY_RESOURCEID(1)

  BEGIN_COM_MAP(OxTestToolFactory)
  COM_INTERFACE_ENTRY(IGPFunctionFactory)
  END_COM_MAP()

  STDMETHOD(get_CLSID)(IUID** ppCLSID) override;
  STDMETHOD(get_Name)(BSTR* Name) override;
  STDMETHOD(get_Alias)(BSTR* Alias) override;
  STDMETHOD(GetFunction)(BSTR Name, IGPFunction** ppFunction) override;
  STDMETHOD(GetFunctionName)(BSTR Name, IGPName** ppName) override;
  STDMETHOD(GetFunctionNames)(IEnumGPName** ppNames) override;
  STDMETHOD(GetFunctionEnvironments)(IEnumGPEnvironment** ppEnvironments) override;
};

// On the first base. Parameters:
//   0 input_value  Long, required          2 factor  Double, optional (starts blank)
//   1 coord_format_type  keywords, default  3 note    String, bEnable 1 (disabled for the base)
//   4 input_omit_fields_list               5 result  Long, derived output
// Validate: value < 0 flags error message 0 on parameter 0; value > 1000
// flags warning message 1 (no text of its own) on parameter 0; a note given
// while disabled gets error message 0 (dropped) and warning message 1.
// Execute: result = value x factor (1 when blank), posted as a message.
class ATL_NO_VTABLE OxTestTool : public CComObjectRootEx<CComSingleThreadModel>,
                                 public CComCoClass<OxTestTool, &CLSID_OxTestTool>,
                                 public OxGpFunctionBase {
 public:
  static const wchar_t* const c_FunctionName;

  OxTestTool();

  DECLARE_REGISTRY_RESOURCEID(2)

  BEGIN_COM_MAP(OxTestTool)
  COM_INTERFACE_ENTRY(IGPFunction)
  END_COM_MAP()

  STDMETHOD(Validate)
  (IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) override;
  STDMETHOD(Execute)
  (IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr, IGPMessages* messages) override;

  // What the last Execute got out of PreExecute, for the tests.
  ITrackCancelPtr m_lastTracker;
  // Lets tests drive the base's protected members.
  OxGpFunctionBase& Base() { return *this; }
  const OxParamRecord* Rows() const { return m_paramRecords; }
  long RowCount() const { return m_paramCount; }
  long RequiredCount() const { return m_reqParamCount; }
  VARIANT_BOOL HonorDerived() const { return m_honorDerived; }
  std::vector<InternalMessageRecord>& Messages() { return m_internalMessages; }
};

// On the second base. Parameters:
//   0 text_in  String, required            3 mode  "Join" or "Raise", depends on 0 and 2
//   1 repeat   Long, default 2             4 output  String, derived, no display name
//   2 separator  String, starts disabled (initialEnable 1), a 600-character display name
// UpdateParameters: digits in the text flag error 0 on parameter 0; repeat
// above 10 flags the priority warning 2 on parameter 1; the separator is
// enabled while repeat is above 1; the output is overridden with the joined
// text; mode "Raise" raises a COM error whose error object carries two more
// descriptions. Execute posts the output.
class ATL_NO_VTABLE OxTestTool2 : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<OxTestTool2, &CLSID_OxTestTool2>,
                                  public OxGpFunctionBase2 {
 public:
  static const wchar_t* const c_FunctionName;

  OxTestTool2();
  ~OxTestTool2();

  DECLARE_OXGP_TOOL_CREATOR(OxTestTool2)
  DECLARE_REGISTRY_RESOURCEID(3)

  BEGIN_COM_MAP(OxTestTool2)
  COM_INTERFACE_ENTRY(IGPFunction)
  COM_INTERFACE_ENTRY(IGPFunction2)
  END_COM_MAP()

  STDMETHOD(UpdateParameters)(IArray* paramvalues, IGPEnvironmentManager* pEnvMgr) override;
  STDMETHOD(Execute)
  (IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr, IGPMessages* messages) override;

  // For the tests.
  OxGpFunctionBase2& Base() { return *this; }
  std::vector<InternalMessageRecord>& Messages() { return m_internalMessages; }
  VARIANT_BOOL HonorDerived() const { return m_honorDerived; }
  bool ErrorKept() const { return m_validationErrorFlag; }
  void SetHonorDerived(VARIANT_BOOL honor) { m_honorDerived = honor; }
};

// An error object with further descriptions behind it (entry 0 is itself).
HRESULT MakeErrorWithCollection(const wchar_t* description, const std::vector<std::wstring>& further,
                                IErrorInfo** ppInfo);
