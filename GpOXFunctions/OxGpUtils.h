// OxGpUtils: static helpers of the tools library around the platform's
// geoprocessing objects. Functions that need the process-wide utility object
// raise _com_error(E_POINTER) while there is none; the tools catch it.
#pragma once

#include <atlstr.h>

#include <vector>

#include <zembra/geometry.h>

#include "OxGpPtrs.h"

struct IGeoProcessor;
struct IGPTool;
struct IExtension;
struct IOXSettings;

namespace OxGpUtils {

// (Re)creates the process-wide utility object; the first failing step's result.
HRESULT GetGPUtility();
// Forgets and releases the process-wide utility object.
void ClearGPUtility();
// A new reference to the process-wide utility object, or null.
IGPUtilities2Ptr GetUtility();

// Element index of the parameter array as a parameter, or null.
IGPParameterPtr GetParam(long index, IArray* pParameters);
// The current value of element index (through the utility object), or null.
IGPValuePtr GetParamValue(long index, IArray* pParameters);
// The value's own text (a new BSTR), null for a null value.
BSTR GetValueAsText(IGPValue* pValue);
// The same, owned: null for a null value or one without a text.
CComBSTR ValueTextOf(IGPValue* pValue);
// Exact comparison, letter case included; two nulls are equal, a null and a text are not.
bool SameText(BSTR a, BSTR b);
// The shared geoprocessor (a new reference), or null when it cannot be created.
IGeoProcessorPtr GetGP();
// True for a null value and for one that cannot say whether it is empty.
bool IsEmpty(IGPValue* pGPValue);
HRESULT SetValueAsText(BSTR text, long index, IArray* pParameters, IGPValue** ppValue = nullptr);
// Sets an output parameter's value from a text, made with the output direction.
HRESULT CreateOutputValue(IArray* pParameters, long index, BSTR text);
// An independent copy of a parameter's value, through its text.
HRESULT CopyParamValue(IArray* pParameters, long idxInput, IGPValue** ppCopyValue);
bool GetBooleanValue(IGPValue* pGPValue);
HRESULT MakeGPBoolean(IGPValue** ppGPValue, VARIANT_BOOL value);
HRESULT MakeGPString(IGPValue** ppGPValue, BSTR value);
// Placeholders: they perform nothing.
HRESULT GetGPTool(const wchar_t* toolName, IGPTool** ppGPTool);
HRESULT PopupGPTool(IGPTool* pGPTool, IArray* pParameters);

// ---------------------------------------------------------------------------
// Domains, data types and schemas. Lists end with a terminator: a null class
// identifier or name, -1 after field types, 0 after feature and geometry types.
HRESULT MakeCompositeDataType(IGPDataType** ppDataType, const CLSID* clsid, ...);
HRESULT MakeMultiValueFieldDataType(IGPDataType** ppDataType);
HRESULT MakeFeatureClassDomain(IGPDomain** ppDomain, VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs,
                               VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs, VARIANT_BOOL filterIndex,
                               VARIANT_BOOL typeIndex, ...);
HRESULT MakeFeatureClassDomain(IGPDomain** ppDomain, veskFeatureType featureType, veskGeometryType geometryType);
HRESULT MakeDataElementDomain(IGPDomain** ppDomain, ...);
HRESULT AddFieldTypesToDomain(IGPDomain* pDomain, ...);
HRESULT RemoveFieldTypesFromDomain(IGPDomain* pDomain, ...);
HRESULT ClearExcludedFields(IGPParameter* pGPParameter);
HRESULT ExcludeField(IGPParameter* pGPParameter, const wchar_t* fieldNameToExclude);
HRESULT ExcludeField(IGPParameter* pGPParameter, IGPValue* pGPValueToExclude);
HRESULT AddFieldToSchema(IGPParameter* pParameter, IField* pField);
HRESULT AddFieldsToSchema(IGPParameter* pParameter, IFields* pFields);

// ---------------------------------------------------------------------------
// Data elements, workspaces and names. Paths separate folders with '/'.
extern const wchar_t OS_SEP_CHAR;
extern const wchar_t* const OS_SEP_STRING;
BSTR GetBaseName(const wchar_t* name, veskWorkspaceType workspaceType);
// The value's name without folders and without the extension (given with or
// without its dot; without one, from the last '.').
BSTR GetBaseName(IGPValue* pNameValue, const wchar_t* defaultFileExtension);
BSTR GetBaseName(IDataElement* pDataElement, IDEWorkspace* pDEWorkspace);
BSTR GetDECatalogPath(IDataElement* pDataElement);
BSTR GetFullPath(const wchar_t* relativePath);
HRESULT GetDataElement(IGPValue* pGPValue, IDataElement** ppDataElement);
HRESULT GetDEFeatureClass(IGPValue* pGPValue, IDEFeatureClass** ppDEFeatureClass);
HRESULT GetDEParent(IDataElement* pDataElement, IDataElement** ppDEParent);
// The selection of a layer or stand-alone table shown in the utility's map; E_FAIL when it holds no row.
HRESULT GetTableViewMapSelection(IGPValue* pGPValue, ISelectionSet2** ppSelectionSet);
HRESULT GetDEWorkspace(IGPValue* pDEValue, IDEWorkspace** ppDEWorkspace,
                       IDEFeatureDataset** ppDEFeatureDataset = nullptr);
HRESULT CreateDEBrowseOptions(veskDEExpandType expandType, VARIANT_BOOL retrieveFullProperties,
                              VARIANT_BOOL retrieveMetadata, IDEBrowseOptions** ppDEBrowseOptions);
HRESULT GetDESpatialReference(IUnknown* pDEGeoDataset, ISpatialReference** ppSpatialReference);
HRESULT OpenDataset(IGPValue* pValue, IDataset** ppDataset);
// Opens the workspace a workspace element describes; only classes that are
// workspace factories are created from the element's factory text.
HRESULT OpenWorkspace(IDEWorkspace* pDEWorkspace, IDEFeatureDataset* pDEFeatureDataset,
                      const CLSID& folderWorkspaceFactoryCLSID, IWorkspace** ppWorkspace,
                      IFeatureDataset** ppFeatureDataset = nullptr);
HRESULT OpenWorkspace(IGPValue* pDEValue, const CLSID& folderWorkspaceFactoryCLSID, IWorkspace** ppWorkspace,
                      IFeatureDataset** ppFeatureDataset = nullptr);

// ---------------------------------------------------------------------------
// Environment values and product settings.
BSTR GetGPEnvString(IGPEnvironmentManager* pGPEnvironmentManager, const wchar_t* variableName);
double GetGPEnvDouble(IGPEnvironmentManager* pGPEnvironmentManager, const wchar_t* variableName);
HRESULT GetGPSpatialReference(IGPValue* pValue, ISpatialReference** ppSpatialReference);
HRESULT SetGPSpatialReference(IGPValue* pValue, ISpatialReference* pSpatialReference);
HRESULT GetExtension(const CLSID& extensionCLSID, IExtension** ppExtension);
HRESULT GetOXSettings(IOXSettings** ppOXSettings);
// A folder path ending with '/': product settings, raster analysis environment, temporary folder.
BSTR GetOXOutputFolder(IOXSettings* pOXSettings);
bool DoLogging(IOXSettings* pOXSettings);

// ---------------------------------------------------------------------------
// Messages, progress, errors and schema locks.
HRESULT ReportValidationError(IGPMessages* pMessages);
HRESULT ReportErrorDescription(IGPMessages* pMessages, IErrorInfo* pErrorInfo);
HRESULT ReportExecutionError(IGPMessages* pMessages);
HRESULT ReportComError(IGPMessages* pMessages, _com_error& error);
HRESULT ParameterError(IGPMessages* pMessages, IArray* pParameters, long index, UINT formatID);
HRESULT InitProgress(ITrackCancel* pTrackCancel, long totalCount, long stepValue, UINT messageID);
// True when the run is to stop.
bool TickProgress(ITrackCancel* pTrackCancel, long& currentCount, long stepValue);
HRESULT GetSchemaLock(IClass* pClass, IGPMessages* pMessages);
// The system's text for an HRESULT, or its dispatch-error or plain-code fallback.
CString ErrorText(HRESULT hr);

// ---------------------------------------------------------------------------
// Fields, field maps, SQL literals and geometry definitions.
struct OneFieldMapping {
  LONG inputFieldIndex = -1;
  CComBSTR inputFieldName;
  LONG outputFieldIndex = -1;
  CComBSTR outputFieldName;
};

// Input fields and the output fields they were copied to, in copy order.
class OneToOneFieldMap {
 public:
  void Add(IFields* pInputFields, IField* pInputField, IFields* pOutputFields, IField* pOutputField);
  // Output names again by index (after a field checker renamed them).
  void UpdateOutputNames(IFields* pOutputFields);
  // Output indices again by name (once the output table exists).
  void UpdateOutputIndices(IFields* pOutputFields);
  void DumpToLogger() const;
  const std::vector<OneFieldMapping>& Mappings() const { return m_mappings; }

 private:
  std::vector<OneFieldMapping> m_mappings;
};

HRESULT GetField(IGPValue* pTableValue, IGPValue* pFieldValue, IField** ppField);
veskFieldType GetFieldType(IField* pField);
HRESULT OpenField(IArray* pParameters, long fieldIndex, long tableIndex, IGPMessages* pMessages, IField** ppField);
HRESULT CreateField(IFields* pFields, CComBSTR name, veskFieldType type);
HRESULT CreateStringField(IFields* pFields, CComBSTR name, long length);
HRESULT CreateShapeField(IFields* pFields, CComBSTR name, IGeometryDef* pGeometryDef);
HRESULT CopyField(IField* pInputField, IFields* pOutputFields, IDETable* pInputTable, OneToOneFieldMap* pFieldMap);
// The right-hand side of a WHERE comparison for a row value.
CString MakeSQLTextLiteral(CComVariant value);
// A field name as a WHERE or ORDER BY clause reads it, whatever its characters.
CString MakeSQLName(const CString& name);
bool IsXYDomainEmpty(ISpatialReference* pSpatialReference);
HRESULT SetXYDomain(ISpatialReference* pToSet, ISpatialReference* pToCopy, IGeoTransformation* pGeoTrans,
                    veskTransformDirection direction);
HRESULT ConvertResolution(IFields* pFields, bool convertHighToLow);
HRESULT CloneGeometryDef(IDEFeatureClass* pDEFeatureClass, IGeometryDef** ppGeometryDef);
HRESULT GetGPEnvGeometryDef(IGPEnvironmentManager* pEnvMgr, IDEFeatureClass* pInput, IGeometryDef* pGeometryDef);

}  // namespace OxGpUtils
