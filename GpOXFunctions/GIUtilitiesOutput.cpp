// GIUtilities: the platform side of the coordinate engine: environment
// settings, the output's spatial reference, field lists, the output workspace
// and feature class, cursors, domains and the feature-class creation tool.
#include <zembra/carto.h>

#include "GIUtilities.h"
#include "GIUtilitiesImpl.h"
#include "Logger.h"
#include "ResourceText.h"

// Each typedef binds a smart pointer to its interface's IID, so building one from another
// interface pointer queries the object for that interface. The pointer stays null when the object
// does not support it, and the code below uses that as its test.
_COM_SMARTPTR_TYPEDEF(IGPEnvironment, __uuidof(IGPEnvironment));
_COM_SMARTPTR_TYPEDEF(IGPComHelper, __uuidof(IGPComHelper));
_COM_SMARTPTR_TYPEDEF(ITableSelection, __uuidof(ITableSelection));
_COM_SMARTPTR_TYPEDEF(IControlPrecision2, __uuidof(IControlPrecision2));
_COM_SMARTPTR_TYPEDEF(ISpatialReferenceFactory, __uuidof(ISpatialReferenceFactory));
_COM_SMARTPTR_TYPEDEF(IGeoProcessorSettings, __uuidof(IGeoProcessorSettings));

namespace {

using giutil::Create;
using giutil::Text;
using giutil::TextOf;

// Does not return null: a failed call raises its own code, and a success that yields no object
// raises E_POINTER. Callers can therefore use the result without a check.
ISpatialReferencePtr Wgs84() {
  ISpatialReferenceFactoryPtr ipFactory = Create<ISpatialReferenceFactoryPtr>(CLSID_SpatialReferenceEnvironment);
  IGeographicCoordinateSystemPtr ipGcs;
  HRESULT hr = ipFactory->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &ipGcs);
  if (FAILED(hr) || !ipGcs) _com_issue_error(FAILED(hr) ? hr : E_POINTER);
  return ISpatialReferencePtr(ipGcs);
}

// A null message object drops the text, so callers need not test for one first.
void AddError(IGPMessages* pMessages, const CString& text) {
  if (pMessages) pMessages->AddError(0, CComBSTR(text));
}

}  // namespace

// ppValue is both read and written: a value already held there is released before the new one goes
// in, so the caller must start with null or a pointer it owns. When the environment exists but
// holds no value, the result is S_OK and *ppValue keeps what it had, so success alone does not
// prove there is a value.
HRESULT GIUtilities::GetEnvGPValue(IGPEnvironmentManager* pEnvMgr, CString name, IGPValue** ppValue) {
  if (pEnvMgr == nullptr || ppValue == nullptr) return E_POINTER;
  IGPEnvironmentPtr ipEnv;
  HRESULT hr = pEnvMgr->FindEnvironment(CComBSTR(name), &ipEnv);
  // Tests for S_OK rather than FAILED, so that a success code such as S_FALSE also stops here,
  // before ipEnv is used.
  if (hr != S_OK) return hr;
  IGPValuePtr ipValue;
  hr = ipEnv->get_Value(&ipValue);
  if (hr != S_OK) return hr;
  if (!ipValue) return S_OK;
  if (*ppValue) (*ppValue)->Release();
  *ppValue = nullptr;
  // The query adds a reference for the caller; the local smart pointer gives up its own on return.
  return ipValue.QueryInterface(IID_IGPValue, ppValue);
}

// A null value, a value of another kind and an empty spatial reference all end in the WGS 1984
// default, so a caller that gets S_OK has a reference to work with. The caller owns the reference
// returned.
HRESULT GIUtilities::GetSpatialReference(IGPValue* pValue, ISpatialReference** ppSpatRef) {
  if (ppSpatRef == nullptr) return E_POINTER;
  ISpatialReferencePtr ipSpatRef;
  if (IGPSpatialReferencePtr ipGPSpatRef = pValue) ipGPSpatRef->get_SpatialReference(&ipSpatRef);
  if (!ipSpatRef) {
    ipSpatRef = Wgs84();
    Logger::Debug(L"Creating default Geographic Coordinate System, veskSRGeoCS_WGS1984");
  }
  return ipSpatRef.QueryInterface(IID_ISpatialReference, ppSpatRef);
}

// Looks the field's name up in m_field_list, the names to leave out of the output. The comparison
// is exact, case included: "Name" in the list does not omit a field called "NAME".
HRESULT GIUtilities::FindFieldName(IField* pField, bool* pFound) {
  if (pField == nullptr || pFound == nullptr) return E_POINTER;
  *pFound = false;
  CComBSTR name;
  pField->get_Name(&name);
  const CString fieldName = Text(name);
  for (const CString& omitted : m_field_list)
    if (omitted == fieldName) {
      *pFound = true;
      break;
    }
  return S_OK;
}

// Appends copies of the source's attribute fields to pTarget, skipping the names FindFieldName
// reports and the object ID and geometry fields. Fields already in pTarget stay, and a failure
// part way leaves those added so far.
HRESULT GIUtilities::PopulateFieldsEdit(IFields* pSource, IFieldsEdit* pTarget) {
  if (pSource == nullptr || pTarget == nullptr) return E_POINTER;
  LONG count = 0;
  HRESULT hr = pSource->get_FieldCount(&count);
  for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
    IFieldPtr ipField;
    if (FAILED(hr = pSource->get_Field(i, &ipField)) || !ipField) break;
    bool omitted = false;
    FindFieldName(ipField, &omitted);
    if (omitted) continue;
    // The target gets a clone, so a later edit of the output's field does not reach the source
    // table's field.
    IClonePtr ipClone;
    if (FAILED(hr = IClonePtr(ipField)->Clone(&ipClone))) break;
    IFieldPtr ipCopy(ipClone);
    veskFieldType type = veskFieldTypeString;
    ipCopy->get_Type(&type);
    if (type != veskFieldTypeOID && type != veskFieldTypeGeometry) hr = pTarget->AddField(ipCopy);
  }
  return hr;
}

// Builds the list in a fixed order: copied attributes, then a new object ID field, then a new
// shape field. A source of OID, NAME and SHAPE gives NAME followed by the two new fields, named by
// resources 136 and 137. A null pFields gives just those two.
IFieldsPtr GIUtilities::CreateNewFeatureClassFields(IFields* pFields, veskGeometryType eGeometryType,
                                                    IGPEnvironmentManager* pEnvMgr, ISpatialReference* pSpatRef) {
  IFieldsEditPtr ipOut = Create<IFieldsEditPtr>(CLSID_Fields);
  IGeometryDefEditPtr ipGeometryDef = Create<IGeometryDefEditPtr>(CLSID_GeometryDef);
  ipGeometryDef->put_GeometryType(eGeometryType);
  ipGeometryDef->putref_SpatialReference(pSpatRef);
  // The setting is read, yet the definition keeps neither M nor Z values.
  IGPValuePtr ipMFlag;
  if (pEnvMgr) GetEnvGPValue(pEnvMgr, L"outputMFlag", &ipMFlag);
  ipGeometryDef->put_HasM(VARIANT_FALSE);
  ipGeometryDef->put_HasZ(VARIANT_FALSE);

  if (pFields) {
    LONG count = 0;
    pFields->get_FieldCount(&count);
    for (LONG i = 0; i < count; ++i) {
      IFieldPtr ipField;
      pFields->get_Field(i, &ipField);
      if (!ipField) continue;
      veskFieldType type = veskFieldTypeString;
      ipField->get_Type(&type);
      // The source's own object ID and geometry fields are left out because new ones are added
      // below; keeping them would give the output two of each.
      if (type == veskFieldTypeOID || type == veskFieldTypeGeometry) continue;
      IClonePtr ipClone;
      IClonePtr(ipField)->Clone(&ipClone);
      ipOut->AddField(IFieldPtr(ipClone));
    }
  }
  IFieldEditPtr ipOid = Create<IFieldEditPtr>(CLSID_Field);
  ipOid->put_Name(CComBSTR(oxgp::LoadWholeString(136)));
  ipOid->put_Type(veskFieldTypeOID);
  ipOut->AddField(ipOid);
  IFieldEditPtr ipShape = Create<IFieldEditPtr>(CLSID_Field);
  ipShape->put_Name(CComBSTR(oxgp::LoadWholeString(137)));
  ipShape->put_Type(veskFieldTypeGeometry);
  ipShape->putref_GeometryDef(ipGeometryDef);
  ipOut->AddField(ipShape);
  return IFieldsPtr(ipOut);
}

// Swaps the geometry field in pFields for one with a low-precision WGS 1984 reference, changing
// the list in place. Grids and M and Z flags carry over, while the geometry type and name come
// from the arguments. A list with no geometry field is left alone and gives S_OK. The new field
// goes to the end, so field positions found earlier may no longer hold.
HRESULT GIUtilities::EditFields(IFields* pFields, veskGeometryType eGeometryType, const CString& shapeFieldName) {
  IFieldsEditPtr ipEdit(pFields);
  if (!ipEdit) _com_issue_error(E_POINTER);
  LONG count = 0;
  ipEdit->get_FieldCount(&count);
  IFieldPtr ipOld;
  for (LONG i = 0; i < count && !ipOld; ++i) {
    IFieldPtr ipField;
    ipEdit->get_Field(i, &ipField);
    veskFieldType type = veskFieldTypeString;
    if (ipField) ipField->get_Type(&type);
    if (type == veskFieldTypeGeometry) ipOld = ipField;
  }
  if (!ipOld) return S_OK;

  // Everything needed from the old definition is read before the field is deleted.
  IGeometryDefPtr ipOldDef;
  ipOld->get_GeometryDef(&ipOldDef);
  if (!ipOldDef) _com_issue_error(E_POINTER);
  double grids[3] = {0, 0, 0};
  for (LONG g = 0; g < 3; ++g) ipOldDef->get_GridSize(g, &grids[g]);
  LONG gridCount = 0;
  VARIANT_BOOL hasM = VARIANT_FALSE, hasZ = VARIANT_FALSE;
  ipOldDef->get_GridCount(&gridCount);
  ipOldDef->get_HasM(&hasM);
  ipOldDef->get_HasZ(&hasZ);
  ipEdit->DeleteField(ipOld);

  ISpatialReferencePtr ipLow = Wgs84();
  if (IControlPrecision2Ptr ipPrecision = ipLow) ipPrecision->put_IsHighPrecision(VARIANT_FALSE);
  // The reference is in degrees, so these bounds cover the whole globe.
  ipLow->SetDomain(-180, 180, -90, 90);
  IGeometryDefEditPtr ipDef = Create<IGeometryDefEditPtr>(CLSID_GeometryDef);
  ipDef->put_GeometryType(eGeometryType);
  ipDef->put_GridCount(gridCount);
  for (LONG g = 0; g < 3; ++g) ipDef->put_GridSize(g, grids[g]);
  ipDef->put_HasM(hasM);
  ipDef->put_HasZ(hasZ);
  ipDef->putref_SpatialReference(ipLow);
  IFieldEditPtr ipShape = Create<IFieldEditPtr>(CLSID_Field);
  ipShape->put_Name(CComBSTR(shapeFieldName));
  ipShape->put_Type(veskFieldTypeGeometry);
  ipShape->putref_GeometryDef(ipDef);
  return ipEdit->AddField(ipShape);
}

// Reads the three grid sizes and derives how many are in use, counting up to the first that is not
// positive, but at least one. Sizes 10, 0, 0 give 1; 10, 50, 0 give 2; 10, 50, 200 give 3. A zero
// first grid still gives 1, whatever follows it.
HRESULT GIUtilities::GetEnvSpatialGrids(IGPEnvironmentManager* pEnvMgr, long* pGridCount, double* pGrid1,
                                        double* pGrid2, double* pGrid3) {
  if (pGridCount == nullptr || pGrid1 == nullptr || pGrid2 == nullptr || pGrid3 == nullptr) return E_POINTER;
  HRESULT hr = S_OK;
  double* const grids[3] = {pGrid1, pGrid2, pGrid3};
  const wchar_t* const names[3] = {L"spatialGrid1", L"spatialGrid2", L"spatialGrid3"};
  for (int g = 0; g < 3; ++g) {
    IGPValuePtr ipValue;
    hr = GetEnvGPValue(pEnvMgr, names[g], &ipValue);
    IGPDoublePtr ipDouble(ipValue);
    // A setting that is missing or not a double raises the COM error instead of returning a code,
    // so the caller has to be ready to catch it.
    if (!ipDouble) _com_issue_error(E_POINTER);
    ipDouble->get_Value(grids[g]);
  }
  *pGridCount = (*pGrid1 <= 0 || *pGrid2 <= 0) ? 1 : (*pGrid3 <= 0 ? 2 : 3);
  return hr;
}

// Makes three attempts in turn: the directory as a shapefile workspace, the output path as an
// existing feature class, then a personal geodatabase. Success fills either ppWS or ppTempFC, not
// both, so the caller must look at which one is set.
HRESULT GIUtilities::GetWorkspace(CString csOutputPath, CString csDirectory, veskGeometryType eGeometryType,
                                  IGPMessages* pMessages, IWorkspace** ppWS, IFeatureClass** ppTempFC) {
  if (ppWS == nullptr || ppTempFC == nullptr) return E_POINTER;
  Logger::Debug(L"Entering GIUtilities::GetWorkspace method...");
  HRESULT hr = S_OK;
  {
    IWorkspaceFactoryPtr ipFactory = Create<IWorkspaceFactoryPtr>(CLSID_ShapefileWorkspaceFactory);
    IWorkspacePtr ipWorkspace;
    hr = ipFactory->OpenFromFile(CComBSTR(csDirectory), nullptr, &ipWorkspace);
    if (SUCCEEDED(hr) && ipWorkspace) {
      *ppWS = ipWorkspace.Detach();
      Logger::Debug(L"Exiting GIUtilities::GetWorkspace method...");
      return hr;
    }
  }
  // Needed only once the shapefile attempt has failed.
  if (!m_pGPUtilities) _com_issue_error(E_POINTER);
  IFeatureClassPtr ipExisting;
  hr = m_pGPUtilities->OpenFeatureClassFromString(CComBSTR(csOutputPath), &ipExisting);
  if (ipExisting) {
    veskGeometryType shapeType = veskGeometryNull;
    ipExisting->get_ShapeType(&shapeType);
    if (*ppTempFC) (*ppTempFC)->Release();
    *ppTempFC = ipExisting.Detach();
    // The existing class has already been handed to ppTempFC at this point, so the caller owns it
    // even when the type differs and E_FAIL comes back.
    if (shapeType != eGeometryType) {
      AddError(pMessages, oxgp::LoadWholeString(142));
      return E_FAIL;
    }
    Logger::Debug(L"Exiting GIUtilities::GetWorkspace method...");
    return hr;
  }
  // A personal geodatabase holds the output: cut the path after the
  // component that ends in ".mdb" (a whole component, not any substring).
  CString database = csDirectory;
  // For C:\data\my.mdbs\city.mdb\roads the first match is at 10 and is followed by "s", so the
  // search goes on from 11. The next is at 20 and is followed by a backslash, so the path is cut
  // to C:\data\my.mdbs\city.mdb. With no such component the whole directory is tried.
  for (int from = 0;;) {
    const int at = csDirectory.Find(L".mdb", from);
    if (at < 0) break;
    const int end = at + 4;
    if (end == csDirectory.GetLength() || csDirectory[end] == L'/' || csDirectory[end] == L'\\') {
      database = csDirectory.Left(end);
      break;
    }
    from = at + 1;
  }
  IWorkspaceFactoryPtr ipAccess = Create<IWorkspaceFactoryPtr>(CLSID_AccessWorkspaceFactory);
  IWorkspacePtr ipWorkspace;
  // What the earlier attempts left is no reason for this one's failure.
  SetErrorInfo(0, nullptr);
  hr = ipAccess->OpenFromFile(CComBSTR(database), nullptr, &ipWorkspace);
  if (ipWorkspace) *ppWS = ipWorkspace.Detach();
  Logger::Debug(L"Exiting GIUtilities::GetWorkspace method...");
  return hr;
}

namespace {

// Creation of the output once more with a low-precision reference, which only
// remote databases may ask for; elsewhere the output cannot be made.
template <class Creator>
HRESULT CreateLowPrecision(GIUtilities& engine, IGPMessages* pMessages, IWorkspace* pWorkspace, IFields* ipOutFlds,
                           veskGeometryType eGeometryType, const CString& shapeFieldName, Creator create) {
  // The reason the workspace gave for the failed creation, said after our text.
  auto failed = [] {
    // GetErrorInfo takes the thread's error object and clears it, so a reason can be fetched once
    // per failure.
    CString text = oxgp::LoadWholeString(139);
    IErrorInfoPtr ipInfo;
    CComBSTR reason;
    if (GetErrorInfo(0, &ipInfo) == S_OK && ipInfo) ipInfo->GetDescription(&reason);
    if (reason.Length() > 0) text += L" " + Text(reason);
    return text;
  };
  // Fetched before any other COM call, since get_Type or the calls in EditFields could replace the
  // error object left by the failed creation.
  CString text = failed();
  // This starting value also decides the unknown case: with no workspace, or a type that cannot be
  // read, there is no retry and the output is refused.
  veskWorkspaceType type = veskFileSystemWorkspace;
  if (pWorkspace) pWorkspace->get_Type(&type);
  if (type == veskRemoteDatabaseWorkspace) {
    // Changes the same field list that the create callback holds, which is how the second attempt
    // comes to use the low-precision reference.
    engine.EditFields(ipOutFlds, eGeometryType, shapeFieldName);
    // Clears what EditFields may have left, so that a reason reported after the retry belongs to
    // the retry.
    SetErrorInfo(0, nullptr);
    HRESULT hr = create();
    if (FAILED(hr)) {
      text = failed();
      AddError(pMessages, text);
      Logger::Warning(L"%ls", text.GetString());
    }
    return hr;
  }
  AddError(pMessages, text);
  Logger::Warning(L"%ls", text.GetString());
  return E_FAIL;
}

}  // namespace

// Call this straight after a failed creation in the workspace, as the message text draws on the
// error object that failure left on the thread.
HRESULT GIUtilities::CreateFCWithLowPSpat(IGPMessages* pMessages, IFeatureWorkspace* pFWS, IFields* ipOutFlds,
                                          veskGeometryType eGeometryType, const CString& bstrShapeFieldName,
                                          const CString& bstrConfigKeyword, CString csFilename,
                                          IFeatureClass** ppTempFC) {
  if (pFWS == nullptr || ppTempFC == nullptr) return E_POINTER;
  IWorkspacePtr ipWorkspace(pFWS);
  if (!ipWorkspace) _com_issue_error(E_POINTER);
  return CreateLowPrecision(*this, pMessages, ipWorkspace, ipOutFlds, eGeometryType, bstrShapeFieldName, [&] {
    return pFWS->CreateFeatureClass(CComBSTR(csFilename), ipOutFlds, nullptr, nullptr, veskFTSimple,
                                    CComBSTR(bstrShapeFieldName), CComBSTR(bstrConfigKeyword), ppTempFC);
  });
}

HRESULT GIUtilities::CreateFCDSWithLowPSpat(IGPMessages* pMessages, IFeatureDataset* pFDS, IFields* ipOutFlds,
                                            veskGeometryType eGeometryType, const CString& bstrShapeFieldName,
                                            const CString& bstrConfigKeyword, CString csFilename,
                                            IFeatureClass** ppTempFC) {
  if (pFDS == nullptr || ppTempFC == nullptr) return E_POINTER;
  // Unlike the workspace variant, a dataset that yields no workspace raises nothing here;
  // CreateLowPrecision then posts the error and returns E_FAIL.
  IWorkspacePtr ipWorkspace;
  pFDS->get_Workspace(&ipWorkspace);
  return CreateLowPrecision(*this, pMessages, ipWorkspace, ipOutFlds, eGeometryType, bstrShapeFieldName, [&] {
    return pFDS->CreateFeatureClass(CComBSTR(csFilename), ipOutFlds, nullptr, nullptr, veskFTSimple,
                                    CComBSTR(bstrShapeFieldName), CComBSTR(bstrConfigKeyword), ppTempFC);
  });
}

// Gives a cursor over the selected rows when pTable carries a selection, otherwise over the whole
// table, with pFilter applied in both cases. The caller owns the cursor.
HRESULT GIUtilities::GetCursorFromTable(ITable* pTable, IQueryFilter* pFilter, bool* pbUsingTableWindow,
                                        ICursor** ppCursor) {
  if (pTable == nullptr || ppCursor == nullptr) return E_POINTER;
  *ppCursor = nullptr;
  HRESULT hr = S_OK;
  LONG selected = 0;
  if (ITableSelectionPtr ipSelection = pTable) {
    ISelectionSetPtr ipSet;
    ipSelection->get_SelectionSet(&ipSet);
    if (ipSet) {
      ipSet->get_Count(&selected);
      hr = ipSet->Search(pFilter, VARIANT_TRUE, ppCursor);
    }
  }
  // An empty selection counts as no selection, so its cursor is dropped and the table itself is
  // searched. The count is that of the selection before filtering: five selected rows of which
  // none pass the filter still give an empty cursor, not the whole table.
  if (*ppCursor == nullptr || selected == 0) {
    if (*ppCursor) {
      (*ppCursor)->Release();
      *ppCursor = nullptr;
    }
    hr = pTable->Search(pFilter, VARIANT_TRUE, ppCursor);
  }
  if (pbUsingTableWindow) *pbUsingTableWindow = false;
  return hr;
}

HRESULT GIUtilities::PostBadGeometryMessage(IGPMessages* pMessages, long row) {
  CString text;
  // The row number goes in as text, to match a string insert in resource 163. The temporary string
  // lives until the call ends, so its pointer stays valid throughout.
  text.FormatMessage(163, std::to_wstring(row).c_str());
  if (pMessages) pMessages->AddWarning(CComBSTR(text));
  return S_OK;
}

// Turns the lookup into pass or fail: a result other than S_OK from FindCode, S_FALSE included,
// becomes E_FAIL. A failure to unpack the value is returned unchanged.
HRESULT GIUtilities::ValidateValueWithDomain(long index, IArray* pValues, IGPCodedValueDomain* pDomain) {
  if (pDomain == nullptr) return E_POINTER;
  IGPValuePtr ipValue;
  HRESULT hr = UnpackGPValue(pValues, index, &ipValue);
  if (FAILED(hr)) return hr;
  CComBSTR text = OxGpUtils::ValueTextOf(ipValue), name;
  // A value without text is looked up as an empty string, so FindCode is not given a null BSTR.
  if (!text) text = L"";
  return pDomain->FindCode(text, &name) == S_OK ? S_OK : E_FAIL;
}

// Replaces the domain's codes with a single one that holds the table's field names joined by
// commas: fields ID, NAME and X give the one code "ID,NAME,X". A null table is not an error and
// leaves the domain as it was.
HRESULT GIUtilities::PopulateFieldsDomain(ITable* pTable, IGPCodedValueDomain* pDomain) {
  if (pTable == nullptr) return S_OK;
  if (pDomain == nullptr) return E_POINTER;
  LONG codes = 0;
  pDomain->get_CodeCount(&codes);
  if (codes > 0) pDomain->Empty();
  IFieldsPtr ipFields;
  HRESULT hr = pTable->get_Fields(&ipFields);
  if (FAILED(hr) || !ipFields) return FAILED(hr) ? hr : E_POINTER;
  LONG count = 0;
  ipFields->get_FieldCount(&count);
  CString names;
  for (LONG i = 0; i < count; ++i) {
    IFieldPtr ipField;
    ipFields->get_Field(i, &ipField);
    CComBSTR name;
    if (ipField) ipField->get_Name(&name);
    // The comma depends on position, not on the name, so a field whose name cannot be read leaves
    // an empty place, as in "ID,,X".
    if (i > 0) names += L",";
    names += Text(name);
  }
  return pDomain->AddStringCode(CComBSTR(names), CComBSTR(names));
}

// Runs the CreateFeatureclass tool with its parameters passed by name. The tool's messages stay in
// a local object, so the HRESULT is all the caller learns. A geometry type other than polyline is
// created as POLYGON.
HRESULT GIUtilities::CallCopyFeatureGPFunction(CString csFolder, CString csName, veskGeometryType eGeometryType,
                                               IGPMessages* /*pMessages*/) {
  IGPComHelperPtr ipDispatch = Create<IGPComHelperPtr>(CLSID_GpDispatch);
  IPropertySetPtr ipProperties = Create<IPropertySetPtr>(CLSID_PropertySet);
  ITrackCancelPtr ipCancel = Create<ITrackCancelPtr>(CLSID_CancelTracker);
  ipProperties->SetProperty(CComBSTR(L"out_path"), CComVariant(csFolder));
  ipProperties->SetProperty(CComBSTR(L"out_name"), CComVariant(csName));
  ipProperties->SetProperty(CComBSTR(L"geometry_type"),
                            CComVariant(eGeometryType == veskGeometryPolyline ? L"POLYLINE" : L"POLYGON"));
  IGPMessagesPtr ipToolMessages;
  return ipDispatch->Execute(CComBSTR(L"CreateFeatureclass"), ipProperties, ipCancel, &ipToolMessages);
}

// Decides only whether the output may be replaced and deletes nothing itself. No existing class
// means S_OK. The input check comes before the overwrite setting, so permission to overwrite does
// not extend to the table being read.
HRESULT GIUtilities::CheckReplaceable(IFeatureClass* pExisting, ITable* pInput, IGPEnvironmentManager* pEnvMgr,
                                      IGPMessages* pMessages) {
  if (pExisting == nullptr) return S_OK;
  // The same dataset when the workspaces are of one kind and share a path,
  // and the names agree: a text file beside a shapefile of the same base
  // name is another dataset, a shapefile's own dBASE table is not.
  auto identity = [](IUnknown* pDataset) {
    IDatasetPtr ipDataset(pDataset);
    if (!ipDataset) return CString();
    CComBSTR name, path;
    IWorkspacePtr ipWorkspace;
    ipDataset->get_Name(&name);
    ipDataset->get_Workspace(&ipWorkspace);
    CComVariant kind;
    if (ipWorkspace) {
      ipWorkspace->get_PathName(&path);
      IWorkspaceFactoryPtr ipFactory;
      IUIDPtr ipClassID;
      ipWorkspace->get_WorkspaceFactory(&ipFactory);
      if (ipFactory) ipFactory->GetClassID(&ipClassID);
      if (ipClassID) ipClassID->get_Value(&kind);
    }
    // The parts are workspace factory class, path and name, lowercased so that case does not tell
    // datasets apart: Roads and ROADS in one folder match. An object that is not a dataset gives
    // an empty string, which the comparison below does not count as a match.
    CString id = (kind.vt == VT_BSTR ? Text(kind.bstrVal) : CString()) + L"|" + Text(path) + L"|" + Text(name);
    id.MakeLower();
    return id;
  };
  const CString existing = identity(pExisting);
  CComBSTR shown;
  if (IDatasetPtr ipDataset = pExisting) ipDataset->get_Name(&shown);
  if (pInput != nullptr && !existing.IsEmpty() && existing == identity(pInput)) {
    AddError(pMessages, L"The output " + Text(shown) + L" is the input table; choose another output.");
    return E_INVALIDARG;
  }
  // Overwriting has to be granted explicitly: a null environment manager, or one without the
  // settings interface, leaves this false and the output is refused.
  VARIANT_BOOL overwrite = VARIANT_FALSE;
  if (IGeoProcessorSettingsPtr ipSettings = pEnvMgr) ipSettings->get_OverwriteOutput(&overwrite);
  if (overwrite == VARIANT_FALSE) {
    AddError(pMessages, L"The output " + Text(shown) + L" already exists and outputs may not be overwritten.");
    return E_FAIL;
  }
  return S_OK;
}
