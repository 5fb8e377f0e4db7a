// GIUtilities: the coordinate engine every tool on the first base holds by
// value: its vocabulary (notations, units, line kinds and their keywords),
// the point reader, the output feature class and the table-to-feature copy.
#pragma once

#include <atlstr.h>

#include <Halvorn.h>

#include <list>
#include <utility>
#include <vector>

#include "OxGpPtrs.h"

_COM_SMARTPTR_TYPEDEF(IMeasurementTool, __uuidof(IMeasurementTool));

enum CoordinateFormatType : int32_t {
  DecimalDegreesType = 0,
  DMS1FieldType = 1,
  DMS2FieldType = 2,
  UTMType = 3,
  MGRSType = 4,
};

enum DistanceUnitType : int32_t {
  MeterDistanceType = 0,
  KilometerDistanceType = 1,
  MilesDistanceType = 2,
  NauticalMilesDistanceType = 3,
  FeetDistanceType = 4,
  USSurveyFeetDistanceType = 5,
};

enum AzimuthUnitType : int32_t {
  DegreesAzimuthType = 0,
  MilsAzimuthType = 1,
  RadsAzimuthType = 2,
  GradsAzimuthType = 3,
};

// The numbers of the geometry library's tovelSGType, to which it is passed.
enum LineType : int32_t {
  GeodesicLineType = 0,
  GreatCircleLineType = 1,
  RhumbLineType = 2,
};

enum AxesFullSemiType : int32_t {
  FullAxesType = 0,
  SemiAxesType = 1,
};

// The geometry a table tool asks the engine to build.
enum ToolGeometryType : int32_t {
  TGPoint = 0,
  TGLine = 1,
  TGEllipse = 2,
  TGGeodesyline = 3,
};

class CRowGroups;

class GIUtilities {
 public:
  GIUtilities();
  virtual ~GIUtilities();

  GIUtilities(const GIUtilities&) = delete;
  GIUtilities& operator=(const GIUtilities&) = delete;

  // Keyword parsers: the whole text, exactly and with case; no match gives 0.
  CoordinateFormatType GetCoordinateFormatType(const CString& keyword) const;
  DistanceUnitType GetDistanceUnitType(const CString& keyword) const;
  AzimuthUnitType GetAzimuthUnitType(const CString& keyword) const;
  LineType GetLineType(const CString& keyword) const;
  AxesFullSemiType GetAxesFullSemiType(const CString& keyword) const;

  // Factor from the unit to metres (degrees); 1 for a value that is no unit.
  double GetToMetersConversionFactor(DistanceUnitType unit) const;
  double GetToDegreesConversionFactor(AzimuthUnitType unit) const;

  // Parameter values.
  HRESULT UnpackGPValue(IUnknown* pParamOrValue, IGPValue** ppValue);
  HRESULT UnpackGPValue(IArray* pParams, long index, IGPValue** ppValue);
  HRESULT PackGPValue(IGPValue* pValue, IUnknown* pParamOrVariable);
  HRESULT PackGPValue(IGPValue* pValue, IArray* pParams, long index);

  // The point of a row's coordinate fields (parameters iParam1, iParam2) in
  // the notation of parameter 2, longitude as X, on WGS 1984.
  HRESULT GetPoint(IRow* pRow, IArray* pInputs, int iParam1, int iParam2, IPoint** ppPoint);
  // Pads a one-field DMS text to seconds with two decimals.
  void ExpandDMS(CString* pText);

  // Environment, spatial reference and fields.
  HRESULT GetEnvGPValue(IGPEnvironmentManager* pEnvMgr, CString name, IGPValue** ppValue);
  HRESULT GetSpatialReference(IGPValue* pValue, ISpatialReference** ppSpatRef);
  HRESULT FindFieldName(IField* pField, bool* pFound);
  HRESULT PopulateFieldsEdit(IFields* pSource, IFieldsEdit* pTarget);
  IFieldsPtr CreateNewFeatureClassFields(IFields* pFields, veskGeometryType eGeometryType,
                                         IGPEnvironmentManager* pEnvMgr, ISpatialReference* pSpatRef);
  HRESULT EditFields(IFields* pFields, veskGeometryType eGeometryType, const CString& shapeFieldName);
  HRESULT GetEnvSpatialGrids(IGPEnvironmentManager* pEnvMgr, long* pGridCount, double* pGrid1, double* pGrid2,
                             double* pGrid3);

  // Output workspace and feature class.
  HRESULT GetWorkspace(CString csOutputPath, CString csDirectory, veskGeometryType eGeometryType,
                       IGPMessages* pMessages, IWorkspace** ppWS, IFeatureClass** ppTempFC);
  HRESULT CreateFCWithLowPSpat(IGPMessages* pMessages, IFeatureWorkspace* pFWS, IFields* ipOutFlds,
                               veskGeometryType eGeometryType, const CString& bstrShapeFieldName,
                               const CString& bstrConfigKeyword, CString csFilename, IFeatureClass** ppTempFC);
  HRESULT CreateFCDSWithLowPSpat(IGPMessages* pMessages, IFeatureDataset* pFDS, IFields* ipOutFlds,
                                 veskGeometryType eGeometryType, const CString& bstrShapeFieldName,
                                 const CString& bstrConfigKeyword, CString csFilename, IFeatureClass** ppTempFC);
  HRESULT GetCursorFromTable(ITable* pTable, IQueryFilter* pFilter, bool* pbUsingTableWindow, ICursor** ppCursor);
  HRESULT PostBadGeometryMessage(IGPMessages* pMessages, long row);
  HRESULT ValidateValueWithDomain(long index, IArray* pValues, IGPCodedValueDomain* pDomain);
  HRESULT PopulateFieldsDomain(ITable* pTable, IGPCodedValueDomain* pDomain);
  HRESULT CallCopyFeatureGPFunction(CString csFolder, CString csName, veskGeometryType eGeometryType,
                                    IGPMessages* pMessages);

  // Table rows to features.
  HRESULT SetFieldList(long lparam, IArray* paramvalues);
  HRESULT GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                                   ISpatialReference* pTargetSpatRef, veskGeometryType eGeometryType,
                                   ToolGeometryType eTGType, IGPEnvironmentManager* envMgr, IFeatureClass** pFC);
  HRESULT CopyTableFieldDataToFeatureClass(ITable* pTable, IArray* paramvalues, IGPMessages* message,
                                           ISpatialReference* pSpatRef, ToolGeometryType eTGType,
                                           IFeatureClass* pTempFC);

  // Fails with an error message when the output may not replace an existing
  // feature class: it is the input itself, or overwriting is off.
  static HRESULT CheckReplaceable(IFeatureClass* pExisting, ITable* pInput, IGPEnvironmentManager* pEnvMgr,
                                  IGPMessages* pMessages);

 private:
  // The table's copied fields (input index) with the names the output gave
  // them: the field checker's result on the list the output was made from.
  std::vector<std::pair<long, CString>> CopiedFieldNames(ITable* pTable, IWorkspace* pOutputWorkspace);
  // A new fields list: object id, shape (with pGeometryDef), then the table's copied fields.
  IFieldsPtr OutputFieldList(IFields* pTableFields, IGeometryDef* pGeometryDef);
  // The field named by the parameter at lparam made to hold the default
  // distance whole: text narrower than any number text widened for one, a
  // number without decimals made a double.
  void FitForDefaultDistance(IFields* pFields, IArray* paramvalues, long lparam);

 public:
  IGPUtilitiesPtr m_pGPUtilities;
  IMeasurementToolPtr m_pMeasurementTool;
  // The output's commits while rows are copied into it (null: the cursor's own).
  CRowGroups* m_pRowGroups = nullptr;
  std::list<CString> m_field_list;
  LONG m_NumInvalidCoords = 0;
};
