// ConvertCoordinatesInFile: rewrites the location of every row of a table
// (one or two text fields in a coordinate notation, or the point shape) into
// another notation, optionally on another datum, into one or two new fields
// of the same table.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include "CatalogDE.h"
#include "OxGpFunctionBase2.h"

// The enumerators run from 0 without gaps and c_CoordinateFormatCount sizes s_CoordFormatSpecs, so
// a new format goes in before the count, with the count raised. These numbers are not those of
// CoordinateFormatType in GIUtilities.h: MGRS is 8 here and 4 there, so a cast from one to the
// other changes the notation.
enum CoordinateFormat : int32_t {
  c_cfNONE = 0,
  c_cfSHAPE = 1,
  c_cfDD_BINARY = 2,
  c_cfDD1 = 3,
  c_cfDD2 = 4,
  c_cfDMS1 = 5,
  c_cfDMS2 = 6,
  c_cfUTM = 7,
  c_cfMGRS = 8,
  c_cfUSNG = 9,
  c_CoordinateFormatCount = 10,
};

struct CoordFormatSpec {
  const wchar_t* Code;
  const CLSID* CoClass;
  unsigned FieldCount;
  const wchar_t* Format;
};

// ATL_NO_VTABLE leaves the vtable pointer unset while this class's constructor runs, so the
// constructor must make no virtual calls. With CComSingleThreadModel the reference count is not
// interlocked, which ties the object to one apartment.
class ATL_NO_VTABLE ConvertCoordinatesInFile
    : public CComObjectRootEx<CComSingleThreadModel>,
      public CComCoClass<ConvertCoordinatesInFile, &CLSID_ConvertCoordinatesInFile>,
      public IConvertCoordinatesInFile,
      public OxGpFunctionBase2 {
 public:
  static const wchar_t* const c_FunctionName;
  // The array bound is fixed, so a definition with fewer than ten initializers would still compile
  // and leave null pointers and a FieldCount of 0 in the remaining entries.
  static const CoordFormatSpec s_CoordFormatSpecs[c_CoordinateFormatCount];

  ConvertCoordinatesInFile();

  DECLARE_OXGP_TOOL_CREATOR(ConvertCoordinatesInFile)
  DECLARE_REGISTRY_RESOURCEID(189)

  BEGIN_COM_MAP(ConvertCoordinatesInFile)
  COM_INTERFACE_ENTRY(IConvertCoordinatesInFile)
  COM_INTERFACE_ENTRY(IGPFunction)
  COM_INTERFACE_ENTRY(IGPFunction2)
  END_COM_MAP()

  STDMETHOD(Execute)
  (IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) override;
  STDMETHOD(UpdateParameters)(IArray* pParameters, IGPEnvironmentManager* pEnvMgr) override;

  // Being static, it can't touch m_cfInput or m_cfOutput: the format comes back through formatType
  // and the caller stores it.
  static HRESULT LookupCoordFormat(IGPValue* pValueCoordFormat, CoordinateFormat& formatType);
  static HRESULT SplitString(const CComBSTR& output, CComVariant& lonValue, CComVariant& latValue);

 private:
  void UpdateRules(IArray* pParameters);
  long CreateGeneratedField(long paramIndex, IGPValue* pParamValue, IFields* pFields, CoordinateFormat format);
  HRESULT CheckFieldNameChange(long paramIndex, long fieldIndex, long msgIndex, IGPValue* pParamValue);
  HRESULT ReduceFieldDomain(long paramIndex, IArray* pParameters);
  HRESULT EnlargeFieldDomain(long paramIndex, IArray* pParameters);
  HRESULT NoteDatum(long messageIndex, long paramIndex, IGeographicCoordinateSystemPtr ipGCS);
  HRESULT MainLoop(ITablePtr ipTable, long idxXField, long idxYField, long idxGenField1, long idxGenField2,
                   ITrackCancel* pTrackCancel, IGPMessages* pMessages);

  CatalogDE m_cdeInput;
  CatalogDE m_cdeOutput;
  CoordinateFormat m_cfInput = c_cfNONE;
  CoordinateFormat m_cfOutput = c_cfNONE;
  veskTransformDirection m_direction = veskTransformForward;
  bool m_enableTransformationParameter = false;
  // The smart pointers start null and hold counted references, so an object set here lives until
  // it is replaced or the tool is destroyed.
  IGeographicCoordinateSystemPtr m_ipInputGCS;
  IProjectedCoordinateSystemPtr m_ipInputPCS;
  IGeographicCoordinateSystemPtr m_ipOutputGCS;
  IProjectedCoordinateSystemPtr m_ipOutputPCS;
  IGeoTransformationPtr m_ipTransformation;
  CComBSTR m_validatedGenField1;
  CComBSTR m_validatedGenField2;
};
