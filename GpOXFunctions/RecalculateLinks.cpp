/*
 * Moves both ends of polylines to the point features whose join field holds the line's from and to
 * values, and writes the result into the line class itself. Validate fills empty parameters from
 * metadata and flags fields that cannot be matched; Execute opens the classes and fields and
 * passes them to MainLoop. MainLoop writes inside a row-loop bracket that must be ended once
 * opened, while a CRowGroups object counts what was stored. Parameters are addressed by position,
 * so the indexes used here must agree with the table's order.
 */
#include "RecalculateLinks.h"

#include <memory>

#include "CatalogDE.h"
#include "GpOxFunctionFactory.h"
#include "LinkSupport.h"
#include "Logger.h"
#include "RowGroups.h"
#include "OxFunctionConstants.h"
#include "OxGpUtils.h"

const wchar_t* const RecalculateLinks::c_FunctionName = L"RecalculateLinks";

namespace {

// The last number of a row is its position, the index used by the methods below. Two places before
// it stands a dependency bit mask: 0x1 is bit 0, the line class, and 0x8 is bit 3, the point class
// that holds the join field. Moving a row affects both.
OxParamRecord s_ParamRecords[] = {
    {c_InputLineFeatureClass, 183, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPFeatureLayerType, &IID_IGPFeatureLayerType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     0},
    {c_InputFromField, 165, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x1, 0, 1},
    {c_InputToField, 166, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x1, 0, 2},
    {c_InputPointFeatureClass, 164, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     &CLSID_GPFeatureLayerType, &IID_IGPFeatureLayerType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
     3},
    {c_InputJoinField, 169, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, &CLSID_FieldType,
     &IID_IFieldType, &CLSID_GPFieldDomain, &IID_IGPFieldDomain, nullptr, nullptr, nullptr, nullptr, 0x8, 0, 4},
    {c_DerivedFeatureClass, 186, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE,
     &CLSID_GPFeatureLayerType, &IID_IGPFeatureLayerType, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0x1, 0,
     5},
};

// In the order Validate numbers them: 0 for a join field of another type, 1 for the same field
// given twice, 2 for from and to fields of different types. The two arrays run in parallel.
veskGPMessageType s_MessageTypes[] = {veskGPMessageTypeError, veskGPMessageTypeError, veskGPMessageTypeError};
UINT s_MessageIDs[] = {176, 177, 178};

using OxGpUtils::SameText;
using OxGpUtils::ValueTextOf;

}  // namespace

RecalculateLinks::RecalculateLinks()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), CComBSTR(L"RecalculateLinks_ox.xml"), CLSID_GpOxFunctionFactory) {
  SetParameters(long(sizeof s_ParamRecords / sizeof s_ParamRecords[0]), s_ParamRecords);
  // The base's own copy of the table takes the feature-class domains.
  if (m_paramCount == 6) {
    // The table names no domain for these rows, since a class id alone carries no geometry type.
    // Rows 0 and 5, input lines and derived output, take polylines; row 3 takes points.
    const struct {
      long row;
      veskGeometryType geometry;
    } domains[] = {{0, veskGeometryPolyline}, {5, veskGeometryPolyline}, {3, veskGeometryPoint}};
    for (const auto& d : domains) {
      IGPDomainPtr ipDomain;
      OxGpUtils::MakeFeatureClassDomain(&ipDomain, veskFTSimple, d.geometry);
      ReplaceParamDomain(d.row, ipDomain);
    }
  }
  SetMessages(3, s_MessageTypes, s_MessageIDs);
}

STDMETHODIMP RecalculateLinks::Validate(IArray* pParameters, VARIANT_BOOL bUpdateValues, IGPEnvironmentManager* pEnvMgr,
                                        IGPMessages** ppMessages) {
  HRESULT hr = PreValidate(pParameters, pEnvMgr, ppMessages);
  if (FAILED(hr)) return hr;
  IGPMessages* pMessages = ppMessages ? *ppMessages : nullptr;
  try {
    // When values may not be updated, neither the defaults nor the field checks below run;
    // PostValidate alone finishes the call.
    if (bUpdateValues != VARIANT_TRUE) {
      PostValidate(pParameters, bUpdateValues, pEnvMgr, ppMessages);
      return S_OK;
    }
    IGPValuePtr ipValueLineFC = OxGpUtils::GetParamValue(0, pParameters);
    IGPValuePtr ipValueFromField = OxGpUtils::GetParamValue(1, pParameters);
    IGPValuePtr ipValueToField = OxGpUtils::GetParamValue(2, pParameters);
    IGPValuePtr ipValuePointFC = OxGpUtils::GetParamValue(3, pParameters);
    IGPValuePtr ipValueJoinField = OxGpUtils::GetParamValue(4, pParameters);
    ClearParams();

    const CComBSTR valueLineFC = ValueTextOf(ipValueLineFC);
    // The tool edits in place, so the derived output takes the text of the input line class.
    if (valueLineFC.Length() > 0) {
      MetadataDefaults(pParameters, ipValueLineFC);
      OxGpUtils::CreateOutputValue(pParameters, 5, valueLineFC);
    }

    IFieldPtr ipFieldFrom, ipFieldTo, ipFieldJoin;
    OxGpUtils::GetField(ipValueLineFC, ipValueFromField, &ipFieldFrom);
    OxGpUtils::GetField(ipValueLineFC, ipValueToField, &ipFieldTo);
    OxGpUtils::GetField(ipValuePointFC, ipValueJoinField, &ipFieldJoin);
    if (ipFieldFrom && ipFieldTo) {
      if (SameText(ValueTextOf(ipValueFromField), ValueTextOf(ipValueToField))) {
        FlagMessage(1, 1);
        FlagMessage(1, 2);
      }
      // Both values are searched in the one join field, so the two types have to agree.
      if (OxGpUtils::GetFieldType(ipFieldFrom) != OxGpUtils::GetFieldType(ipFieldTo)) {
        FlagMessage(2, 1);
        FlagMessage(2, 2);
      }
    }
    // The join field is compared with whichever of the two fields resolved; one mismatch is enough
    // to flag parameter 4.
    if (m_enableJoinField && ipFieldJoin) {
      const veskFieldType joinType = OxGpUtils::GetFieldType(ipFieldJoin);
      if ((ipFieldFrom && OxGpUtils::GetFieldType(ipFieldFrom) != joinType) ||
          (ipFieldTo && OxGpUtils::GetFieldType(ipFieldTo) != joinType))
        FlagMessage(0, 4);
    }
    PostValidate(pParameters, bUpdateValues, pEnvMgr, ppMessages);
    return S_OK;
  } catch (_com_error& error) {
    if (pMessages) OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    if (pMessages) OxGpUtils::ReportValidationError(pMessages);
    return E_FAIL;
  }
}

// Theme keyword i supplies the default for parameter i. A missing data element or XML property set
// raises E_POINTER, which Validate's handler reports and returns.
void RecalculateLinks::MetadataDefaults(IArray* pParameters, IGPValue* pLineValue) {
  IDataElementPtr ipElement;
  OxGpUtils::GetDataElement(pLineValue, &ipElement);
  IDEBrowseOptionsPtr ipOptions;
  OxGpUtils::CreateDEBrowseOptions(veskDEExpandNone, VARIANT_FALSE, VARIANT_TRUE, &ipOptions);
  if (!ipElement) _com_issue_error(E_POINTER);
  OxGpUtils::GetUtility()->RetrieveProperties(ipElement, ipOptions);
  IMetadataPtr ipMetadata = Query<IMetadataPtr>(ipElement.GetInterfacePtr());
  IPropertySetPtr ipProperties;
  if (ipMetadata) {
    ipMetadata->get_Metadata(&ipProperties);
  } else {
    ipElement->get_Metadata(&ipProperties);
  }
  IXmlPropertySetPtr ipXml = Query<IXmlPropertySetPtr>(ipProperties.GetInterfacePtr());
  if (!ipXml) _com_issue_error(E_POINTER);

  LONG count = 0;
  if (FAILED(ipXml->CountX(CComBSTR(L"idinfo/keywords/theme/themekey"), &count))) count = 0;
  // The highest index used below is 4 and counting starts at 0, so five keywords are needed. With
  // four, nothing is filled in at all.
  if (count <= 4) return;

  CComBSTR values[oxlinks::c_themeKeyCount];
  for (int i = 0; i < oxlinks::c_themeKeyCount; ++i) {
    CString name;
    name.Format(oxlinks::c_themeKeyFormat, i);
    CComBSTR text;
    if (SUCCEEDED(ipXml->GetPropertyX(CComBSTR(name.GetString()), &text))) {
      // The prefix is cut by its length; the text is not compared with it.
      const UINT prefixLength = UINT(wcslen(oxlinks::c_themeKeyPrefixes[i]));
      // With a prefix of 6 characters, a text of 10 leaves its last 4; a text of 6 or fewer leaves
      // an empty string.
      values[i] = text.Length() > prefixLength ? CComBSTR(text.m_str + prefixLength) : CComBSTR(L"");
    }
    Logger::Debug(L"property %d:  %s", i, values[i].m_str ? values[i].m_str : L"");
  }
  // Parameter 0 is the line class the keywords came from, so filling starts at 1. A parameter that
  // already has a value keeps it.
  for (long parameter = 1; parameter <= 4; ++parameter) {
    IGPValuePtr ipValue = OxGpUtils::GetParamValue(parameter, pParameters);
    if (ipValue && OxGpUtils::IsEmpty(ipValue)) OverrideParamValue(parameter, ipValue, values[parameter]);
  }
}

STDMETHODIMP RecalculateLinks::Execute(IArray* pParameters, ITrackCancel* pTrackCancel, IGPEnvironmentManager* pEnvMgr,
                                       IGPMessages* pMessages) {
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages);
  if (FAILED(hr)) return hr;
  try {
    CatalogDE cdeLineFC(OxGpUtils::GetParamValue(0, pParameters));
    CatalogDE cdePointFC(OxGpUtils::GetParamValue(3, pParameters));
    IFeatureClassPtr ipLineFC, ipPointFC;
    IFieldPtr ipFromField, ipToField, ipJoinField;
    cdeLineFC.OpenFeatureClass(pParameters, 0, pMessages, &ipLineFC);
    OxGpUtils::OpenField(pParameters, 1, 0, pMessages, &ipFromField);
    OxGpUtils::OpenField(pParameters, 2, 0, pMessages, &ipToField);
    cdePointFC.OpenFeatureClass(pParameters, 3, pMessages, &ipPointFC);
    OxGpUtils::OpenField(pParameters, 4, 3, pMessages, &ipJoinField);
    // Returns before MainLoop opens its bracket, so a class or field that did not open leaves the
    // lines untouched.
    if (!ipLineFC || !ipFromField || !ipToField || !ipPointFC || !ipJoinField) return E_INVALIDARG;
    return MainLoop(ipLineFC, ipFromField, ipToField, ipPointFC, ipJoinField, pTrackCancel, pMessages);
  } catch (_com_error& error) {
    OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    OxGpUtils::ReportExecutionError(pMessages);
    return E_FAIL;
  }
}

// Looks up the from point and then the to point of one line at a time, and rewrites the line only
// when both exist; a single match does not move one end alone. Cancelling returns S_OK.
HRESULT RecalculateLinks::MainLoop(IFeatureClassPtr ipLineFC, IFieldPtr ipFromField, IFieldPtr ipToField,
                                   IFeatureClassPtr ipPointFC, IFieldPtr ipJoinField, ITrackCancel* pTrackCancel,
                                   IGPMessages* pMessages) {
  IGPUtilities2Ptr ipUtility = OxGpUtils::GetUtility();
  // True while an EndRowLoop is still owed. It is cleared before each EndRowLoop call here, so if
  // that call fails, the handlers do not end the bracket a second time.
  bool bracketOpen = false;
  std::unique_ptr<CRowGroups> groups;
  try {
    IFieldsPtr ipFields;
    ipLineFC->get_Fields(&ipFields);
    CComBSTR fromName, toName;
    ipFromField->get_Name(&fromName);
    ipToField->get_Name(&toName);
    LONG idxFromField = -1, idxToField = -1;
    ipFields->FindField(fromName, &idxFromField);
    ipFields->FindField(toName, &idxToField);
    // Checked against the point features and quoted, never pasted as given.
    const CString joinField = oxlinks::QuotedJoinField(ipPointFC, ipJoinField);
    IQueryFilterPtr ipQueryFilter;
    ipQueryFilter.CreateInstance(CLSID_QueryFilter);
    VARIANT_BOOL lineHasOID = VARIANT_FALSE;
    Query<IClassPtr>(ipLineFC.GetInterfacePtr())->get_HasOID(&lineHasOID);

    ipUtility->BeginRowLoop(ipLineFC);
    bracketOpen = true;
    groups = std::make_unique<CRowGroups>(ipLineFC);

    LONG totalCount = 0;
    ipLineFC->FeatureCount(nullptr, &totalCount);
    const long stepValue = 1;
    OxGpUtils::InitProgress(pTrackCancel, totalCount, stepValue, 185);
    long currentCount = 0;

    IFeatureCursorPtr ipCursorLine;
    ipLineFC->Update(nullptr, VARIANT_FALSE, &ipCursorLine);
    for (;;) {
      IFeaturePtr ipFeatureLine;
      if (ipCursorLine->NextFeature(&ipFeatureLine) != S_OK || !ipFeatureLine) break;
      CComVariant fromValue, toValue;
      CString whereClause;
      IFeaturePtr ipFeaturePointFrom, ipFeaturePointTo;
      ipFeatureLine->get_Value(idxFromField, &fromValue);
      // A null key names no point: the line stays as it is.
      if (oxlinks::MakeJoinWhere(joinField, fromValue, whereClause)) {
        Logger::Debug(L"from WHERE %s", whereClause.GetString());
        ipFeaturePointFrom = oxlinks::FindPoint(ipPointFC, ipQueryFilter, whereClause, false);
      }
      if (ipFeaturePointFrom) {
        ipFeatureLine->get_Value(idxToField, &toValue);
        if (oxlinks::MakeJoinWhere(joinField, toValue, whereClause)) {
          Logger::Debug(L"to WHERE %s", whereClause.GetString());
          ipFeaturePointTo = oxlinks::FindPoint(ipPointFC, ipQueryFilter, whereClause, false);
        }
      }
      if (ipFeaturePointFrom && ipFeaturePointTo) {
        IGeometryPtr ipFromShape, ipToShape, ipGeometry;
        ipFeaturePointFrom->get_ShapeCopy(&ipFromShape);
        ipFeaturePointTo->get_ShapeCopy(&ipToShape);
        ipFeatureLine->get_ShapeCopy(&ipGeometry);
        IPointPtr ipPointFrom = Query<IPointPtr>(ipFromShape.GetInterfacePtr());
        IPointPtr ipPointTo = Query<IPointPtr>(ipToShape.GetInterfacePtr());
        // ipPolyline and ipGeometry are two interfaces of one shape copy, so ends set through the
        // first are present when the second is given back to the line.
        IPolylinePtr ipPolyline = Query<IPolylinePtr>(ipGeometry.GetInterfacePtr());
        ipPolyline->put_FromPoint(ipPointFrom);
        ipPolyline->put_ToPoint(ipPointTo);
        ipFeatureLine->putref_Shape(ipGeometry);
        if (lineHasOID == VARIANT_TRUE) {
          LONG oid = -1;
          ipFeatureLine->get_OID(&oid);
          Logger::Debug(L"updating %d", int(oid));
        }
        const HRESULT hrStore = ipCursorLine->UpdateFeature(ipFeatureLine);
        if (FAILED(hrStore)) CRowGroups::Raise(hrStore);
        groups->Stored();
      }
      // Called for unmatched lines too, because the total counts them. On cancel the bracket is
      // ended early, and the rows written so far are then counted as committed.
      if (OxGpUtils::TickProgress(pTrackCancel, currentCount, stepValue)) {
        bracketOpen = false;
        const HRESULT hrEnd = ipUtility->EndRowLoop(VARIANT_TRUE);
        if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
        groups->Committed();
        return S_OK;
      }
    }
    // Buffered updates have to reach the store before the commit, and a failed write may show only
    // here.
    const HRESULT hrFlush = ipCursorLine->Flush();
    if (FAILED(hrFlush)) CRowGroups::Raise(hrFlush);
    ipUtility->CommitRowLoop();
    bracketOpen = false;
    const HRESULT hrEnd = ipUtility->EndRowLoop(VARIANT_FALSE);
    if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
    return S_OK;
  } catch (_com_error& error) {
    // EndBracket comes first: its commit can raise the number that ReportKept gives, and it puts
    // the thread's error information back afterwards.
    if (bracketOpen) CRowGroups::EndBracket(ipUtility, groups.get());
    OxGpUtils::ReportComError(pMessages, error);
    if (groups) groups->ReportKept(pMessages);
    return error.Error();
  } catch (...) {
    if (bracketOpen) CRowGroups::EndBracket(ipUtility, groups.get());
    OxGpUtils::ReportExecutionError(pMessages);
    if (groups) groups->ReportKept(pMessages);
    return E_FAIL;
  }
}
