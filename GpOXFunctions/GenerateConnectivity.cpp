/*
 * Checks the inputs of a tool that links points by key, describes the line class it will make,
 * then creates that class and fills it from the table's rows. Validation and execution share
 * members: RunValidation sets the catalog descriptions, the join-field switch and the field map,
 * and Execute and MainLoop read them, so a run depends on the validation before it. Execute opens
 * the inputs, starts the output's transaction and creates the class, then hands both to MainLoop.
 * MainLoop looks up the two end points of a row, stores the line and commits in groups, and
 * TagOutput records the inputs' names once the rows are done.
 */
#include "GenerateConnectivity.h"

#include <memory>

#include "GpOxFunctionFactory.h"
#include "LinkSupport.h"
#include "Logger.h"
#include "RowGroups.h"
#include "OxFunctionConstants.h"
#include "OxGpUtils.h"
#include "ResourceText.h"

const wchar_t* const CreateLinks::c_FunctionName = L"CreateLinks";

namespace {

// A row's position is its parameter index, repeated as the last number of the row. RunValidation,
// Execute and the constructor use these indices as bare numbers (0 points, 1 join field, 2 table,
// 3 and 4 the from and to fields, 5 additional fields, 6 location, 7 name, 8 the derived output),
// so moving a row means changing them all.
OxParamRecord s_ParamRecords[] = {
    {c_InputPointFeatureClass, 164, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPFeatureLayerType, &IID_IGPFeatureLayerType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     0},
    {c_InputJoinField, 169, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x1, 0, 1},
    {c_InputConnectivityTable, 170, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPTableViewType, &IID_IGPTableViewType, &CLSID_GPTablesDomain, &IID_IGPTablesDomain, nullptr, nullptr,
     nullptr, nullptr, 0, 0, 2},
    {c_InputFromField, 165, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x4, 0, 3},
    {c_InputToField, 166, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x4, 0, 4},
    {c_InputAdditionalFields, 171, veskGPParameterDirectionInput, veskGPParameterTypeOptional, VARIANT_TRUE,
     &CLSID_GPMultiValueType, &IID_IGPMultiValueType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr,
     nullptr, nullptr, 0x4, 0, 5},
    {c_OutputLocation, 223, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPCompositeDataType, &IID_IGPCompositeDataType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     6},
    {c_OutputName, 184, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_GPStringType,
     &IID_IGPStringType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 7},
    {c_OutputFeatureClass, 204, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE,
     &CLSID_DEFeatureClassType, &IID_IDEFeatureClassType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     8},
};

// Paired by index with s_MessageIDs, and that index is the first argument of FlagMessage:
// FlagMessage(2, 3) puts error 178 on the from field. Entries 4 and 5 are warnings with ID 0,
// because their text is built at run time and passed along.
veskGPMessageType s_MessageTypes[] = {veskGPMessageTypeError, veskGPMessageTypeError,   veskGPMessageTypeError,
                                      veskGPMessageTypeError, veskGPMessageTypeWarning, veskGPMessageTypeWarning};
UINT s_MessageIDs[] = {176, 177, 178, 227, 0, 0};

using OxGpUtils::SameText;
using OxGpUtils::ValueTextOf;

}  // namespace

CreateLinks::CreateLinks()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), CComBSTR(L"CreateLinks_ox.xml"), CLSID_GpOxFunctionFactory) {
  SetParameters(long(sizeof s_ParamRecords / sizeof s_ParamRecords[0]), s_ParamRecords);
  // The base's own copy of the table takes the made domain and data types.
  IGPDomainPtr ipDomain;
  IGPDataTypePtr ipMultiValue, ipComposite;
  OxGpUtils::MakeFeatureClassDomain(&ipDomain, veskFTSimple, veskGeometryPoint);
  OxGpUtils::MakeMultiValueFieldDataType(&ipMultiValue);
  OxGpUtils::MakeCompositeDataType(&ipComposite, &CLSID_DEWorkspaceType, &CLSID_DEFeatureDatasetType, nullptr);
  // The replacements below address rows by fixed number, so they are made only when the base holds
  // all nine.
  if (m_paramCount == 9) {
    ReplaceParamDomain(0, ipDomain);
    ReplaceParamDataType(5, ipMultiValue);
    ReplaceParamDataType(6, ipComposite);
    // Values of the made types, not of the plain classes the table names.
    for (long row : {5L, 6L}) {
      // The old default value was made for the type that has just been replaced. It is released
      // and cleared first, since CreateDefaultGPValue sets up the record anew and the old
      // reference would otherwise be lost.
      if (m_paramRecords[row].pGPValue) m_paramRecords[row].pGPValue->Release();
      m_paramRecords[row].pGPValue = nullptr;
      CreateDefaultGPValue(&m_paramRecords[row]);
    }
  }
  // The 6 must match the length of both message arrays.
  SetMessages(6, s_MessageTypes, s_MessageIDs);
}

// Runs the tool's own checks between the base's PreValidate and PostValidate, and only when
// bUpdateValues is true. Exceptions are turned into a message and an HRESULT here, because none
// may cross a COM call.
STDMETHODIMP CreateLinks::Validate(IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr,
                                   IGPMessages** ppMessages) {
  HRESULT hr = PreValidate(pParameters, pEnvMgr, ppMessages);
  if (FAILED(hr)) return hr;
  IGPMessages* pMessages = ppMessages ? *ppMessages : nullptr;
  try {
    if (bUpdateValues == VARIANT_TRUE) RunValidation(pParameters);
    return PostValidate(pParameters, bUpdateValues, pEnvMgr, ppMessages);
  } catch (_com_error& error) {
    if (pMessages) OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    if (pMessages) OxGpUtils::ReportValidationError(pMessages);
    return E_FAIL;
  }
}

// Returns S_OK on all its paths and Validate does not look at the result: findings are told
// through FlagMessage, and hard failures come as exceptions. The order matters, since the table's
// default must be in place before the join-field switch, the field lookups and the output
// description use it.
HRESULT CreateLinks::RunValidation(IArray* pParameters) {
  IGPValuePtr values[8];
  for (long i = 0; i < 8; ++i) values[i] = OxGpUtils::GetParamValue(i, pParameters);
  IGPParameterPtr ipAdditional = OxGpUtils::GetParam(5, pParameters);
  ClearParams();

  // The connectivity table defaults to the point features themselves.
  if (OxGpUtils::IsEmpty(values[2]) && !OxGpUtils::IsEmpty(values[0])) {
    IGPValuePtr ipCopy;
    OxGpUtils::CopyParamValue(pParameters, 0, &ipCopy);
    if (ipCopy) {
      // The local copy is replaced too, so the rest of this pass sees the default and not the
      // empty value read at the start.
      values[2] = ipCopy;
      OverrideParamValue(2, ipCopy);
    }
  }
  if (!OxGpUtils::IsEmpty(values[0]) && !OxGpUtils::IsEmpty(values[2])) {
    // When the points serve as their own table, the from field doubles as the key and the join
    // field is switched off. With points "wells" and no table given, the default above makes both
    // "wells", so parameter 1 is disabled. While either input is still empty the switch keeps its
    // last value.
    m_enableJoinField = !SameText(ValueTextOf(values[0]), ValueTextOf(values[2]));
    EnableParam(1, m_enableJoinField);
  }

  if (ipAdditional) {
    // Cleared before excluding again, or a field that was the from or to field in an earlier pass
    // would stay barred after the user picks another.
    OxGpUtils::ClearExcludedFields(ipAdditional);
    if (!OxGpUtils::IsEmpty(values[3])) OxGpUtils::ExcludeField(ipAdditional, values[3]);
    if (!OxGpUtils::IsEmpty(values[4])) OxGpUtils::ExcludeField(ipAdditional, values[4]);
  }
  m_cdePointFC.SetInputDE(values[0]);
  m_cdeConnectivityTable.SetInputDE(values[2]);
  if (IDEFeatureClassPtr ipTableFC =
          Query<IDEFeatureClassPtr>(m_cdeConnectivityTable.GetActualDE().GetInterfacePtr())) {
    CComBSTR shapeName;
    ipTableFC->get_ShapeFieldName(&shapeName);
    // A table that is itself a feature class has a shape field of its own; it is kept out of the
    // additional fields because the output gets its own line shape.
    if (ipAdditional && shapeName.Length() > 0) OxGpUtils::ExcludeField(ipAdditional, shapeName.m_str);
  }

  IFieldPtr ipFromField, ipToField, ipJoinField;
  // The from and to fields are looked up in the table, the join field in the points. Any of the
  // three may come back empty while the form is half filled, so the checks below test for that.
  OxGpUtils::GetField(values[2], values[3], &ipFromField);
  OxGpUtils::GetField(values[2], values[4], &ipToField);
  OxGpUtils::GetField(values[0], values[1], &ipJoinField);

  if (ipFromField && ipToField) {
    // One field for both ends would join a point to itself. The types are compared only when the
    // two fields differ, so a pair gets one of the two messages, shown on both parameters.
    if (SameText(ValueTextOf(values[3]), ValueTextOf(values[4]))) {
      FlagMessage(1, 3);
      FlagMessage(1, 4);
    } else if (OxGpUtils::GetFieldType(ipFromField) != OxGpUtils::GetFieldType(ipToField)) {
      FlagMessage(2, 3);
      FlagMessage(2, 4);
    }
  }
  if (m_enableJoinField && ipJoinField) {
    const veskFieldType joinType = OxGpUtils::GetFieldType(ipJoinField);
    // Both ends are compared with the join field, but it is flagged once: a text join field with
    // integer from and to fields gives a single message on parameter 1.
    if ((ipFromField && OxGpUtils::GetFieldType(ipFromField) != joinType) ||
        (ipToField && OxGpUtils::GetFieldType(ipToField) != joinType))
      FlagMessage(0, 1);
  }

  if (m_cdeOutputNew.CreateOutputDETable(values[6], values[7], true) == S_OK) {
    // The copy is looked up while m_cdeOutputNew stays the description of the class to be made, so
    // the two members keep the planned output and what already stands there apart.
    m_cdeOutputExisting = m_cdeOutputNew;
    m_cdeOutputExisting.LookupActualDE();
  }
  const bool outputEqualsPointFC = m_cdePointFC == m_cdeOutputExisting;
  const bool outputEqualsTable = m_cdeConnectivityTable == m_cdeOutputExisting;
  if (outputEqualsPointFC || outputEqualsTable) {
    FlagMessage(3, 7);
    // The conflict is shown on the output name and on the input it clashes with. When points and
    // table are both that input, the points are the one marked.
    FlagMessage(3, outputEqualsPointFC ? 0 : 2);
  }
  if (m_cdeOutputExisting.GetActualDE()) {
    CComBSTR existingPath = m_cdeOutputExisting.GetActualCatalogPath();
    CString warningMessage;
    warningMessage.FormatMessage(224, existingPath.m_str ? existingPath.m_str : L"");
    FlagMessage(4, 7, warningMessage);
  }
  // With an output that is also an input, no schema is worked out and parameter 8 is not set here.
  if (outputEqualsPointFC || outputEqualsTable) return S_OK;

  IDETablePtr ipTableDE = Query<IDETablePtr>(m_cdeConnectivityTable.GetActualDE().GetInterfacePtr());
  IDEFeatureClassPtr ipPointDE = Query<IDEFeatureClassPtr>(m_cdePointFC.GetActualDE().GetInterfacePtr());
  IDETablePtr ipOutTable = Query<IDETablePtr>(m_cdeOutputNew.GetActualDE().GetInterfacePtr());
  IDEFeatureClassPtr ipOutFC = Query<IDEFeatureClassPtr>(m_cdeOutputNew.GetActualDE().GetInterfacePtr());
  // Inputs that are not yet complete end the pass quietly, as there is nothing to derive a schema
  // from.
  if (!ipTableDE || !ipPointDE || !ipOutTable || !ipOutFC || !ipFromField || !ipToField) return S_OK;

  IGeometryDefPtr ipGeometryDef;
  // Works on a clone, so turning the geometry type into polyline does not touch the point class's
  // own description.
  OxGpUtils::CloneGeometryDef(ipPointDE, &ipGeometryDef);
  IGeometryDefEditPtr ipGeometryDefEdit = Query<IGeometryDefEditPtr>(ipGeometryDef.GetInterfacePtr());
  ipGeometryDefEdit->put_AvgNumPoints(2);
  ipGeometryDefEdit->put_GeometryType(veskGeometryPolyline);

  CComBSTR oidFieldName, shapeFieldName;
  // Attach takes ownership of the loaded string, so the CComBSTR frees it and no second copy is
  // made.
  oidFieldName.Attach(oxgp::LoadLimitedString(136, 512));
  shapeFieldName.Attach(oxgp::LoadLimitedString(137, 512));

  IFieldsPtr ipFields;
  ipFields.CreateInstance(CLSID_Fields);
  if (!ipFields) _com_issue_error(E_POINTER);
  if (oidFieldName) OxGpUtils::CreateField(ipFields, oidFieldName, veskFieldTypeOID);
  if (shapeFieldName) OxGpUtils::CreateShapeField(ipFields, shapeFieldName, ipGeometryDef);

  // Started afresh so that mappings from an earlier pass do not pile up. The from field must be
  // copied first and the to field second: TagOutput takes mappings 0 and 1 to be these two.
  m_fieldMap = OxGpUtils::OneToOneFieldMap();
  OxGpUtils::CopyField(ipFromField, ipFields, ipTableDE, &m_fieldMap);
  OxGpUtils::CopyField(ipToField, ipFields, ipTableDE, &m_fieldMap);
  if (IGPMultiValuePtr ipMulti = Query<IGPMultiValuePtr>(values[5].GetInterfacePtr())) {
    LONG count = 0;
    ipMulti->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
      IGPValuePtr ipFieldValue;
      ipMulti->get_Value(i, &ipFieldValue);
      IFieldPtr ipField;
      OxGpUtils::GetField(values[2], ipFieldValue, &ipField);
      OxGpUtils::CopyField(ipField, ipFields, ipTableDE, &m_fieldMap);
    }
  }

  ipOutFC->put_FeatureType(veskFTSimple);
  ipOutFC->put_ShapeFieldName(shapeFieldName);
  ipOutFC->put_ShapeType(veskGeometryPolyline);
  ipOutTable->put_Fields(ipFields);
  ipOutTable->put_HasOID(VARIANT_TRUE);
  ipOutTable->put_OIDFieldName(oidFieldName);

  CString nameChanges;
  // The checker gets the field map along with the new description, so mappings and field names are
  // handled together. Any changes it reports are shown as a warning on the output name.
  m_cdeOutputNew.RunFieldChecker(m_cdePointFC, &nameChanges, &m_fieldMap);
  if (!nameChanges.IsEmpty()) FlagMessage(5, 7, nameChanges);
  OverrideParamValue(8, m_cdeOutputNew.GetActualGP());
  return S_OK;
}

// Uses the descriptions and the switch that RunValidation left in the members. Until MainLoop
// takes over, an exception is handled here by dropping the output's transaction before reporting.
STDMETHODIMP CreateLinks::Execute(IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr,
                                  IGPMessages* pMessages) {
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages);
  if (FAILED(hr)) return hr;
  try {
    IFeatureClassPtr ipPointFC;
    m_cdePointFC.OpenFeatureClass(pParameters, 0, pMessages, &ipPointFC);
    IFieldPtr ipFromField, ipToField, ipJoinField;
    // The first number is the parameter naming the field, the second the one holding its table:
    // field 3 of table 2 here, and field 1 of the points, 0, for the join field.
    OxGpUtils::OpenField(pParameters, 3, 2, pMessages, &ipFromField);
    OxGpUtils::OpenField(pParameters, 4, 2, pMessages, &ipToField);
    ITablePtr ipConnectivityTable;
    if (m_enableJoinField) {
      m_cdeConnectivityTable.OpenTable(pParameters, 2, pMessages, &ipConnectivityTable);
      OxGpUtils::OpenField(pParameters, 1, 0, pMessages, &ipJoinField);
    } else {
      ipConnectivityTable = Query<ITablePtr>(ipPointFC.GetInterfacePtr());
      // With the switch off, both ends are looked up in the from field of the points: a row with
      // from 12 and to 15 links the point whose from field holds 12 with the one holding 15.
      ipJoinField = ipFromField;
    }
    // An input that does not open fails the run before the lines' class is
    // made: the same command then runs again without the setting.
    if (!ipPointFC || !ipConnectivityTable || !ipFromField || !ipToField || !ipJoinField) return E_INVALIDARG;
    // The lines' class is made in the same commit as their first group: a run
    // killed before it leaves no empty class behind.
    m_outputGroups = std::make_unique<CRowGroups>(m_cdeOutputNew.GetWorkspace());
    m_outputGroups->Begin();
    IFeatureClassPtr ipLineFC;
    m_cdeOutputNew.CreateOutputFeatureClass(pParameters, pEnvMgr, pMessages, &m_cdeOutputExisting, 8, &ipLineFC);
    if (!ipLineFC) {
      m_outputGroups.reset();  // the output, when it was made, stays
      return E_INVALIDARG;
    }
    return MainLoop(ipPointFC, ipJoinField, ipConnectivityTable, ipFromField, ipToField, ipLineFC, pTrackCancel,
                    pMessages);
  } catch (_com_error& error) {
    // Dropped before the error is reported. If the failure came before the transaction was made,
    // the pointer is empty and the reset does nothing.
    m_outputGroups.reset();
    OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    m_outputGroups.reset();
    OxGpUtils::ReportExecutionError(pMessages);
    return E_FAIL;
  }
}

// Reads the table once and stores a line for a row when both keys find a point; other rows are
// passed over without a message. Two things are open during the loop, a row bracket on the points
// and the transaction on the lines, and each way out must end both. bracketOpen and groups tell
// the handlers what there is to close.
HRESULT CreateLinks::MainLoop(IFeatureClassPtr ipPointFC, IFieldPtr ipJoinField, ITablePtr ipConnectivityTable,
                              IFieldPtr ipFromField, IFieldPtr ipToField, IFeatureClassPtr ipLineFC,
                              ITrackCancel* pTrackCancel, IGPMessages* pMessages) {
  IGPUtilities2Ptr ipUtility = OxGpUtils::GetUtility();
  bool bracketOpen = false;
  std::unique_ptr<CRowGroups> groups;
  try {
    IFieldsPtr ipOutputFields;
    ipLineFC->get_Fields(&ipOutputFields);
    // The map was built against the planned fields, so its output positions are looked up again in
    // the class as it was really made.
    m_fieldMap.UpdateOutputIndices(ipOutputFields);

    CComBSTR fromName, toName;
    ipFromField->get_Name(&fromName);
    ipToField->get_Name(&toName);
    LONG fromIndex = -1, toIndex = -1;
    ipConnectivityTable->FindField(fromName, &fromIndex);
    ipConnectivityTable->FindField(toName, &toIndex);
    // Checked against the point features and quoted, never pasted as given.
    const CString joinField = oxlinks::QuotedJoinField(ipPointFC, ipJoinField);

    IQueryFilterPtr ipQueryFilter;
    ipQueryFilter.CreateInstance(CLSID_QueryFilter);
    VARIANT_BOOL pointHasOID = VARIANT_FALSE;
    Query<IClassPtr>(ipPointFC.GetInterfacePtr())->get_HasOID(&pointHasOID);

    // The lines may lie in another workspace than the points: their own
    // transaction, committed a group at a time.
    groups = std::move(m_outputGroups);
    if (!groups) groups = std::make_unique<CRowGroups>(ipLineFC);
    groups->Begin();
    ipUtility->BeginRowLoop(ipPointFC);
    bracketOpen = true;

    LONG totalCount = 0;
    // Count and search both use a null filter, so the progress total is for the same rows the loop
    // reads.
    ipConnectivityTable->RowCount(nullptr, &totalCount);
    const long stepValue = 1;
    OxGpUtils::InitProgress(pTrackCancel, totalCount, stepValue, 175);
    long currentCount = 0;

    const std::vector<OxGpUtils::OneFieldMapping>& mappings = m_fieldMap.Mappings();
    ICursorPtr ipCursor;
    ipConnectivityTable->Search(nullptr, VARIANT_TRUE, &ipCursor);
    for (;;) {
      IRowPtr ipRow;
      if (ipCursor->NextRow(&ipRow) != S_OK || !ipRow) break;
      CComVariant fromValue, toValue;
      ipRow->get_Value(fromIndex, &fromValue);
      CString whereClause;
      IFeaturePtr ipFrom, ipTo;
      // A null key names no point: the row is skipped like a missing end.
      if (oxlinks::MakeJoinWhere(joinField, fromValue, whereClause)) {
        Logger::Debug(L"from WHERE %s", whereClause.GetString());
        ipFrom = oxlinks::FindPoint(ipPointFC, ipQueryFilter, whereClause, false);
      }
      // The second lookup is skipped when the first found nothing, which saves a query for a row
      // that cannot give a line.
      if (ipFrom) {
        ipRow->get_Value(toIndex, &toValue);
        if (oxlinks::MakeJoinWhere(joinField, toValue, whereClause)) {
          Logger::Debug(L"to WHERE %s", whereClause.GetString());
          ipTo = oxlinks::FindPoint(ipPointFC, ipQueryFilter, whereClause, true);
        }
      }
      if (ipFrom && ipTo) {
        IGeometryPtr ipFromShape, ipToShape;
        ipFrom->get_ShapeCopy(&ipFromShape);
        ipTo->get_ShapeCopy(&ipToShape);
        IPointPtr ipFromPoint = Query<IPointPtr>(ipFromShape.GetInterfacePtr());
        IPointPtr ipToPoint = Query<IPointPtr>(ipToShape.GetInterfacePtr());
        IPolylinePtr ipLine;
        ipLine.CreateInstance(CLSID_Polyline);
        if (!ipLine) _com_issue_error(E_POINTER);
        // The order of the two ends gives the line its direction, from the from point to the to
        // point.
        ipLine->put_FromPoint(ipFromPoint);
        ipLine->put_ToPoint(ipToPoint);

        IFeaturePtr ipLink;
        ipLineFC->CreateFeature(&ipLink);
        ipLink->putref_Shape(Query<IGeometryPtr>(ipLine.GetInterfacePtr()));
        for (const OxGpUtils::OneFieldMapping& mapping : mappings) {
          // Declared inside the loop so that it starts empty and is freed for each field;
          // get_Value would otherwise overwrite a string still held from the field before.
          CComVariant value;
          ipRow->get_Value(mapping.inputFieldIndex, &value);
          ipLink->put_Value(mapping.outputFieldIndex, value);
        }
        if (pointHasOID == VARIANT_TRUE) {
          LONG fromOID = -1, toOID = -1;
          ipFrom->get_OID(&fromOID);
          ipTo->get_OID(&toOID);
          Logger::Debug(L"storing line from %d to %d", int(fromOID), int(toOID));
        }
        HRESULT hr = ipLink->Store();
        // Raised as an exception so that a failed store takes the same cleanup as any other error.
        // Stored() comes after this test and so counts only rows that were really stored.
        if (FAILED(hr)) CRowGroups::Raise(hr);
        groups->Stored();
      }
      // Ticked for skipped rows too, so progress follows the table and not the lines. True means
      // the user cancelled: the lines stored so far are committed and S_OK is returned, but the
      // output is not tagged.
      if (OxGpUtils::TickProgress(pTrackCancel, currentCount, stepValue)) {
        // Cleared before the call and not after it: if EndRowLoop fails, the exception must not
        // make the handler end the bracket a second time.
        bracketOpen = false;
        const HRESULT hrEnd = ipUtility->EndRowLoop(VARIANT_TRUE);
        if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
        const HRESULT hrCommit = groups->Commit();
        if (FAILED(hrCommit)) CRowGroups::Raise(hrCommit);
        return S_OK;
      }
    }
    // Done before the last commit, so an exception while tagging still reaches the handlers with
    // the bracket and transaction open.
    TagOutput(ipPointFC, ipJoinField, ipConnectivityTable, ipLineFC);
    bracketOpen = false;
    const HRESULT hrEnd = ipUtility->EndRowLoop(VARIANT_FALSE);
    if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
    const HRESULT hrCommit = groups->Commit();
    if (FAILED(hrCommit)) CRowGroups::Raise(hrCommit);
    return S_OK;
  } catch (_com_error& error) {
    // The bracket holds the points' workspace: the lines' rows are counted by their own commit.
    if (bracketOpen) CRowGroups::EndBracket(ipUtility, nullptr);
    // groups is empty when the failure came before the transaction was taken over. Otherwise it is
    // abandoned first, and what was kept is told after the error itself.
    if (groups) groups->Abandon();
    OxGpUtils::ReportComError(pMessages, error);
    if (groups) groups->ReportKept(pMessages);
    return error.Error();
  } catch (...) {
    // The bracket holds the points' workspace: the lines' rows are counted by their own commit.
    if (bracketOpen) CRowGroups::EndBracket(ipUtility, nullptr);
    if (groups) groups->Abandon();
    OxGpUtils::ReportExecutionError(pMessages);
    if (groups) groups->ReportKept(pMessages);
    return E_FAIL;
  }
}

// Fills the keyword values in a fixed order: 0 table name, 1 from field, 2 to field, 3 point class
// name, 4 join field. The order must match c_themeKeyPrefixes, and c_themeKeyCount must be at
// least 5.
void CreateLinks::TagOutput(IFeatureClass* pPointFC, IField* pJoinField, ITable* pConnectivityTable,
                            IFeatureClass* pLineFC) {
  CComBSTR values[oxlinks::c_themeKeyCount];
  Query<IDatasetPtr>(pConnectivityTable)->get_Name(&values[0]);
  Query<IDatasetPtr>(pPointFC)->get_Name(&values[3]);
  pJoinField->get_Name(&values[4]);
  IFieldsPtr ipOutputFields;
  pLineFC->get_Fields(&ipOutputFields);
  const std::vector<OxGpUtils::OneFieldMapping>& mappings = m_fieldMap.Mappings();
  // The from and to names are read from the output class through the first two mappings, so they
  // are the names the fields have there, even when they differ from the table's.
  for (size_t i = 0; i < 2 && i < mappings.size(); ++i) {
    IFieldPtr ipField;
    ipOutputFields->get_Field(mappings[i].outputFieldIndex, &ipField);
    if (ipField) ipField->get_Name(&values[i + 1]);
  }

  IDatasetPtr ipOutput = Query<IDatasetPtr>(pLineFC);
  INamePtr ipName;
  ipOutput->get_FullName(&ipName);
  IMetadataPtr ipMetadata = Query<IMetadataPtr>(ipName.GetInterfacePtr());
  // An output without metadata is left untagged and the run still succeeds.
  if (!ipMetadata) return;
  IPropertySetPtr ipProperties;
  ipMetadata->get_Metadata(&ipProperties);
  if (!ipProperties) return;
  for (int i = 0; i < oxlinks::c_themeKeyCount; ++i) {
    CString key, text;
    key.Format(oxlinks::c_themeKeyFormat, i);
    // A name that could not be read is written as an empty text after its prefix, so the key is
    // set all the same.
    text.Format(L"%s%s", oxlinks::c_themeKeyPrefixes[i], values[i].m_str ? values[i].m_str : L"");
    ipProperties->SetProperty(CComBSTR(key.GetString()), CComVariant(text.GetString()));
    Logger::Debug(L"set property:  %s", text.GetString());
  }
  // The keywords were set on the property set that was read; handing it back is what stores them
  // with the output.
  ipMetadata->put_Metadata(ipProperties);
}
