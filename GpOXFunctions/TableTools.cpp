/*
 * Turns an input table into a feature class of points, lines, ellipses, geodesic lines, polygons
 * or polylines. Each tool is a parameter table plus a traits record, and its macro-generated
 * Validate and Execute pass the traits to the shared TableToolRun functions. Execute then goes one
 * of two ways: the engine converts the table itself, or, for polygons and polylines, a builder
 * calls back into the tool and on to BuildGroupedShapes. Traits hold positions in the parameter
 * table, so the two have to be changed together. The engine's m_NumInvalidCoords carries the
 * number of unreadable coordinates back to Execute.
 */
#include "TableTools.h"

#include <memory>

#include "GIUtilitiesImpl.h"
#include "Logger.h"
#include "OxFunctionConstants.h"
#include "OxGpBoundary.h"
#include "OxGpUtils.h"
#include "ResourceText.h"

namespace {

// Selects the data type and domain that Row gives a parameter, so the tables need not repeat class
// ids.
enum class Kind { Table, OutputFC, Keyword, Field, Flag, FieldList };

const veskGPParameterType Req = veskGPParameterTypeRequired;
const veskGPParameterType Opt = veskGPParameterTypeOptional;
const UINT Dep = 1;  // depends on input_table

// Builds one parameter record from the few things that vary between rows. It starts as an input
// with no type or domain, and the switch fills in what the kind needs. The default is kept by
// address, so the variant behind it has to outlive the table.
OxParamRecord Row(Kind kind, const OLECHAR* name, UINT label, veskGPParameterType type, VARIANT_BOOL enabled,
                  const CComVariant* def, UINT dependency, LONG order) {
  OxParamRecord r{name,    label,      veskGPParameterDirectionInput,
                  type,    enabled,    nullptr,
                  nullptr, nullptr,    nullptr,
                  def,     nullptr,    nullptr,
                  nullptr, dependency, 0,
                  order};
  switch (kind) {
    case Kind::Table:
      r.datatypeCLSID = &CLSID_GPTableViewType;
      r.datatypeIID = &IID_IGPTableViewType;
      r.domainCLSID = &CLSID_GPTablesDomain;
      r.domainIID = &IID_IGPTablesDomain;
      break;
    case Kind::OutputFC:
      r.direction = veskGPParameterDirectionOutput;
      r.datatypeCLSID = &CLSID_DEFeatureClassType;
      r.datatypeIID = &IID_IDEFeatureClass;
      r.domainCLSID = &CLSID_GPFeatureClassDomain;
      r.domainIID = &IID_IGPFeatureClassDomain;
      break;
    case Kind::Keyword:
      r.datatypeCLSID = &CLSID_GPStringType;
      r.datatypeIID = &IID_IGPStringType;
      r.domainCLSID = &CLSID_GPCodedValueDomain;
      r.domainIID = &IID_IGPCodedValueDomain;
      break;
    case Kind::Field:
      r.datatypeCLSID = &CLSID_FieldType;
      r.datatypeIID = &IID_IFieldType;
      r.domainCLSID = &CLSID_GPFieldDomain;
      r.domainIID = &IID_IGPFieldDomain;
      break;
    // A flag gets no domain, and neither does a field list; those pointers stay null from the
    // initializer.
    case Kind::Flag:
      r.datatypeCLSID = &CLSID_GPBooleanType;
      r.datatypeIID = &IID_IGPBooleanType;
      break;
    case Kind::FieldList:
      r.datatypeCLSID = &CLSID_GPMultiValueType;
      r.datatypeIID = &IID_IGPMultiValueType;
      break;
  }
  return r;
}

const VARIANT_BOOL On = VARIANT_TRUE, Off = VARIANT_FALSE;

// The three rows that open every table.
#define OX_OPENING_ROWS                                                       \
  Row(Kind::Table, c_InputTable, 116, Req, On, nullptr, 0, 0),                \
      Row(Kind::OutputFC, c_OutputFeatureClass, 117, Req, On, nullptr, 0, 1), \
      Row(Kind::Keyword, c_CoordFormatType, 212, Req, On, &c_VAR_DecimalDegrees, 0, 2)

// Array index and last argument agree, row for row. c_pointTraits refers to this table with 3 and
// 4 for the coordinates and 5 and 6 for the zoom flags, so an inserted row shifts those numbers as
// well. The field list has to stay last, because Execute takes its position as the row count less
// one, here 8 - 1 = 7.
OxParamRecord s_TableToPointRecords[] = {
    OX_OPENING_ROWS,
    Row(Kind::Field, c_InputPointField1, 157, Req, On, nullptr, Dep, 3),
    Row(Kind::Field, c_InputPointField2, 158, Req, On, nullptr, Dep, 4),
    Row(Kind::Flag, c_InputZoomToExtent, 161, Opt, On, nullptr, 0, 5),
    Row(Kind::Flag, c_InputZoomToExtentUnion, 162, Opt, On, nullptr, 0, 6),
    Row(Kind::FieldList, c_InputOmitFields, 160, Opt, On, nullptr, Dep, 7),
};
// Taken from the array, so it follows added rows. It stands before the traits that copy it.
long s_TableToPointCount = long(std::size(s_TableToPointRecords));

// Two coordinate pairs: 3 and 4 for the start, 5 and 6 for the end. The second field of each
// starts disabled, and Validate enables it when the notation needs two fields.
OxParamRecord s_TableToLineRecords[] = {
    OX_OPENING_ROWS,
    Row(Kind::Field, c_InputStartField1, 119, Req, On, nullptr, Dep, 3),
    Row(Kind::Field, c_InputStartField2, 120, Req, Off, nullptr, Dep, 4),
    Row(Kind::Field, c_InputEndField1, 128, Req, On, nullptr, Dep, 5),
    Row(Kind::Field, c_InputEndField2, 129, Req, Off, nullptr, Dep, 6),
    Row(Kind::Flag, c_InputZoomToExtent, 161, Opt, On, nullptr, 0, 7),
    Row(Kind::Flag, c_InputZoomToExtentUnion, 162, Opt, On, nullptr, 0, 8),
    Row(Kind::FieldList, c_InputOmitFields, 160, Opt, On, nullptr, Dep, 9),
};
long s_TableToLineCount = long(std::size(s_TableToLineRecords));

// The four keyword rows, counting the coordinate format, have defaults, so units and axis meaning
// are set before the user picks any. The omit list sits at 13, the last of 14 rows.
OxParamRecord s_TableToEllipseRecords[] = {
    OX_OPENING_ROWS,
    Row(Kind::Field, c_InputStartField1, 119, Req, On, nullptr, Dep, 3),
    Row(Kind::Field, c_InputStartField2, 120, Req, Off, nullptr, Dep, 4),
    Row(Kind::Field, c_InputXAxisField, 121, Req, On, nullptr, Dep, 5),
    Row(Kind::Field, c_InputYAxisField, 122, Req, On, nullptr, Dep, 6),
    Row(Kind::Keyword, c_InputAxisUnits, 126, Req, On, &c_VAR_Meters, 0, 7),
    Row(Kind::Keyword, c_InputAxisFullOrSemi, 123, Req, On, &c_VAR_Full, 0, 8),
    Row(Kind::Field, c_InputRotationField, 124, Opt, On, nullptr, Dep, 9),
    Row(Kind::Keyword, c_InputRotationUnits, 125, Opt, On, &c_VAR_Degrees, 0, 10),
    Row(Kind::Flag, c_InputZoomToExtent, 161, Opt, On, nullptr, 0, 11),
    Row(Kind::Flag, c_InputZoomToExtentUnion, 162, Opt, On, nullptr, 0, 12),
    Row(Kind::FieldList, c_InputOmitFields, 160, Opt, On, nullptr, Dep, 13),
};
long s_TableToEllipseCount = long(std::size(s_TableToEllipseRecords));

// One start point with a distance and an azimuth, each a field followed by its unit keyword. There
// are 13 rows, which puts the omit list at 12.
OxParamRecord s_TableToGeodesyLineRecords[] = {
    OX_OPENING_ROWS,
    Row(Kind::Field, c_InputStartField1, 119, Req, On, nullptr, Dep, 3),
    Row(Kind::Field, c_InputStartField2, 120, Req, Off, nullptr, Dep, 4),
    Row(Kind::Field, c_InputDistanceField, 131, Req, On, nullptr, Dep, 5),
    Row(Kind::Keyword, c_InputDistanceUnits, 132, Req, On, &c_VAR_Meters, 0, 6),
    Row(Kind::Field, c_InputAzimuthField, 133, Req, On, nullptr, Dep, 7),
    Row(Kind::Keyword, c_InputAzimuthUnits, 134, Req, On, &c_VAR_Degrees, 0, 8),
    Row(Kind::Keyword, c_InputLineType, 135, Req, On, &c_VAR_Geodesic, 0, 9),
    Row(Kind::Flag, c_InputZoomToExtent, 161, Opt, On, nullptr, 0, 10),
    Row(Kind::Flag, c_InputZoomToExtentUnion, 162, Opt, On, nullptr, 0, 11),
    Row(Kind::FieldList, c_InputOmitFields, 160, Opt, On, nullptr, Dep, 12),
};
long s_TableToGeodesyLineCount = long(std::size(s_TableToGeodesyLineRecords));

// TableToPolygon and TableToPolyline have the same rows.
#define OX_GROUPED_ROWS                                                                 \
  OX_OPENING_ROWS, Row(Kind::Field, c_InputStartField1, 119, Req, On, nullptr, Dep, 3), \
      Row(Kind::Field, c_InputStartField2, 120, Req, Off, nullptr, Dep, 4),             \
      Row(Kind::Field, c_InputIdField, 130, Opt, On, nullptr, Dep, 5),                  \
      Row(Kind::Field, c_InputSortField, 156, Opt, On, nullptr, Dep, 6),                \
      Row(Kind::Flag, c_InputZoomToExtent, 161, Opt, On, nullptr, 0, 7),                \
      Row(Kind::Flag, c_InputZoomToExtentUnion, 162, Opt, On, nullptr, 0, 8)

// Nine rows without an omit list, so the last row is a zoom flag. That is why Execute calls
// SetFieldList, which relies on the last row, only for tools that are not grouped.
OxParamRecord s_TableToPolygonRecords[] = {OX_GROUPED_ROWS};
long s_TableToPolygonCount = long(std::size(s_TableToPolygonRecords));
OxParamRecord s_TableToPolylineRecords[] = {OX_GROUPED_ROWS};
long s_TableToPolylineCount = long(std::size(s_TableToPolylineRecords));

#undef OX_GROUPED_ROWS
#undef OX_OPENING_ROWS

// The small numbers are positions in the tool's table: the coordinate pair, then the two zoom
// flags. 144 is the resource id of the start message, and the last value tells whether unreadable
// coordinates are also reported when the run succeeds.
const TableToolTraits c_pointTraits{
    L"TableToPoint", s_TableToPointCount, {{3, 4}}, false, 144, veskGeometryPoint, TGPoint, false, 5, 6, false};
const TableToolTraits c_lineTraits{
    L"TableToLine", s_TableToLineCount, {{3, 4}, {5, 6}}, false, 144, veskGeometryPolyline, TGLine, false, 7, 8, false};
// A start message of 0 makes Execute use its built-in English text. The true at the end has the
// number of unreadable coordinates posted after a successful run too.
const TableToolTraits c_ellipseTraits{
    L"TableToEllipse", s_TableToEllipseCount, {{3, 4}}, false, 0, veskGeometryPolygon, TGEllipse, false, 11, 12, true};
const TableToolTraits c_geodesyTraits{L"TableToGeodesyLine",
                                      s_TableToGeodesyLineCount,
                                      {{3, 4}},
                                      false,
                                      144,
                                      veskGeometryPolyline,
                                      TGGeodesyline,
                                      false,
                                      10,
                                      11,
                                      true};
// The first true selects the literal wording for too few parameters, the second sends Execute to
// the builder. The kind is TGPoint although the geometry is a polygon; for a grouped tool, Execute
// uses the kind only to decide whether the paths are logged.
const TableToolTraits c_polygonTraits{
    L"TableToPolygon", s_TableToPolygonCount, {{3, 4}}, true, 144, veskGeometryPolygon, TGPoint, true, 7, 8, false};
const TableToolTraits c_polylineTraits{
    L"TableToPolyline", s_TableToPolylineCount, {{3, 4}}, false, 144, veskGeometryPolyline, TGPoint, true, 7, 8, false};

// For instance, TableToPoint gives TableToPoint_ox.xml.
CComBSTR MetadataFile(const wchar_t* name) { return CComBSTR((CString(name) + L"_ox.xml").GetString()); }

// The tools' constructors: the base, the domain members, the parameter table.
template <class Tool>
void Construct(Tool& tool, std::initializer_list<IGPCodedValueDomainPtr*> domains, long count, OxParamRecord* rows) {
  // The list holds addresses of the tool's own members, so the domains created here end up in the
  // tool, before SetParameters runs.
  for (IGPCodedValueDomainPtr* domain : domains) domain->CreateInstance(CLSID_GPCodedValueDomain);
  tool.SetParameters(count, rows);
}

// Releases the domains in the reverse of the order Construct made them. Each list element is a
// pointer to a smart pointer, hence the double dereference; assigning null drops the reference.
// Tool cannot be deduced from the arguments, so callers name it.
template <class Tool>
void Destruct(std::initializer_list<IGPCodedValueDomainPtr*> domains) {
  for (auto it = std::rbegin(domains); it != std::rend(domains); ++it) **it = nullptr;
}

void Message(IGPMessages* pMessages, const CString& text) {
  if (pMessages) pMessages->AddMessage(CComBSTR(text));
}

void Error(IGPMessages* pMessages, const CString& text) {
  if (pMessages) pMessages->AddError(0, CComBSTR(text));
}

// Resource 153 with the count of unreadable coordinates, as an error and a warning line.
void PostInvalidCount(IGPMessages* pMessages, long count) {
  CString text;
  // FormatMessage inserts are strings by default, so the count is passed as text; the temporary
  // lives until the call returns.
  text.FormatMessage(153, std::to_wstring(count).c_str());
  Error(pMessages, text);
  Logger::Warning(L"%ls", text.GetString());
}

}  // namespace

// ---------------------------------------------------------------------------
// Validate and Execute.

HRESULT TableToolRun::Validate(OxGpFunctionBase& tool, GIUtilities& engine, IGPUtilities2* pUtility,
                               const TableToolTraits& traits, IArray* paramvalues, VARIANT_BOOL updateValues,
                               IGPEnvironmentManager* envMgr, IGPMessages** message) {
  // Validates against the tool's own parameter info first, then enables or disables the coordinate
  // fields to suit the notation. A one-field notation also copies values, which calls for a second
  // validation.
  Logger::Debug(L"Entering %ls::Validate method...", traits.name);
  if (message == nullptr) return E_POINTER;
  *message = nullptr;
  if (paramvalues == nullptr || pUtility == nullptr) return E_POINTER;
  LONG count = 0;
  paramvalues->get_Count(&count);
  // The positions read below exist only when the array has an entry for each row, at least 8 for
  // TableToPoint. InternalValidate has not run yet, so the message object is created here.
  if (count < traits.rowCount) {
    CString text;
    if (traits.literalTooFew)
      text.Format(L"Expected at least %d Parameters - can't continue", int(traits.rowCount));
    else
      text.FormatMessage(146, std::to_wstring(traits.rowCount).c_str(), std::to_wstring(count).c_str());
    IGPMessagesPtr ipMessages;
    ipMessages.CreateInstance(CLSID_GPMessages);
    if (ipMessages) {
      ipMessages->AddError(0, CComBSTR(text));
      *message = ipMessages.Detach();
    }
    return E_FAIL;
  }
  try {
    IArrayPtr ipInfo;
    HRESULT hr = tool.get_ParameterInfo(&ipInfo);
    if (FAILED(hr)) return hr;
    hr = pUtility->InternalValidate(ipInfo, paramvalues, updateValues, VARIANT_TRUE, envMgr, message);
    if (FAILED(hr)) return hr;

    IUnknownPtr ipFormatElement;
    if (FAILED(hr = paramvalues->get_Element(2, &ipFormatElement))) return hr;
    IGPValuePtr ipFormat;
    // Position 2 is the coordinate format in each tool, fixed by the shared opening rows. An
    // element that is not a parameter leaves ipFormat null, and the field switching is skipped
    // without an error.
    if (IGPParameterPtr ipParam = ipFormatElement) engine.UnpackGPValue(ipFormatElement, &ipFormat);
    if (ipFormat) {
      const CoordinateFormatType notation = engine.GetCoordinateFormatType(giutil::TextOf(ipFormat));
      // 0x1a is 11010 in binary, so bits 1, 3 and 4 mark the notations that fit in one field.
      // Notation 3 shifts it to 11, low bit 1: one field. Notation 2 shifts it to 110, low bit 0:
      // two fields.
      const bool oneField = ((0x1a >> notation) & 1) != 0;
      for (const auto& [first, second] : traits.pairs) {
        IUnknownPtr ipFirst, ipSecond;
        if (FAILED(hr = paramvalues->get_Element(LONG(first), &ipFirst))) return hr;
        if (FAILED(hr = paramvalues->get_Element(LONG(second), &ipSecond))) return hr;
        IGPParameterEditPtr ipFirstEdit(ipFirst), ipSecondEdit(ipSecond);
        if (ipFirstEdit) ipFirstEdit->put_Enabled(VARIANT_TRUE);
        if (ipSecondEdit) ipSecondEdit->put_Enabled(oneField ? VARIANT_FALSE : VARIANT_TRUE);
        // The second field is a required parameter even while disabled. Giving it the first
        // field's value keeps it from being empty.
        if (oneField) {
          IGPValuePtr ipValue;
          engine.UnpackGPValue(ipFirst, &ipValue);
          if (ipValue) engine.PackGPValue(ipValue, paramvalues, second);
        }
      }
      // The first messages were made before the copy and may still concern an empty second field,
      // so a new set replaces them. The old object is released first, or its reference would be
      // lost; without a new set the first one stays.
      if (oneField) {
        IGPMessagesPtr ipAgain;
        pUtility->InternalValidate(ipInfo, paramvalues, updateValues, VARIANT_TRUE, envMgr, &ipAgain);
        if (ipAgain) {
          if (*message) (*message)->Release();
          *message = ipAgain.Detach();
        }
      }
    }
    Logger::Debug(L"Exiting %ls::Validate method...", traits.name);
    return S_OK;
  } catch (_com_error& e) {
    if (*message) OxGpUtils::ReportComError(*message, e);
    return e.Error();
  } catch (...) {
    if (*message) OxGpUtils::ReportValidationError(*message);
    return E_FAIL;
  }
}

HRESULT TableToolRun::Execute(OxGpFunctionBase& tool, GIUtilities& engine, IGPUtilities2* pUtility,
                              const TableToolTraits& traits, IArray* paramvalues, IGPEnvironmentManager* envMgr,
                              IGPMessages* message, GroupedBuilder build) {
  // Opens the input, announces the run, builds the feature class by one of two ways and zooms to
  // it. The early returns inside the try skip the final count and the exit log.
  Logger::Debug(L"Entering %ls::Execute method...", traits.name);
  HRESULT result = S_OK;
  try {
    IGPValuePtr ipInput, ipOutput, ipFormat;
    HRESULT hr = engine.UnpackGPValue(paramvalues, 0, &ipInput);
    if (SUCCEEDED(hr)) hr = engine.UnpackGPValue(paramvalues, 1, &ipOutput);
    if (SUCCEEDED(hr)) hr = engine.UnpackGPValue(paramvalues, 2, &ipFormat);
    if (FAILED(hr)) return hr;
    if (pUtility == nullptr) _com_issue_error(E_POINTER);
    CComBSTR inputPath, outputPath;
    pUtility->GetPathName(ipInput, &inputPath);
    pUtility->GetPathName(ipOutput, &outputPath);

    IUnknownPtr ipDataset;
    pUtility->OpenDataset(ipInput, &ipDataset);
    ITablePtr ipTable(ipDataset);
    if (!ipTable) {
      // Nothing can be made from an input that does not open: say so.
      Error(message, L"The input table " + giutil::Text(inputPath) + L" cannot be opened.");
      return E_FAIL;
    }
    Message(message, traits.startMessage ? oxgp::LoadWholeString(traits.startMessage)
                                         : CString(L"Creating Feature Class from input table."));
    ISpatialReferencePtr ipSpatRef;
    engine.GetSpatialReference(nullptr, &ipSpatRef);
    // The polygon and polyline tools pass this test as well, since their kind is TGPoint.
    if (traits.kind == TGPoint || traits.kind == TGLine) {
      CComBSTR srName;
      if (ipSpatRef) ipSpatRef->get_Name(&srName);
      Logger::Debug(L"Input Path : %ls\nOutput Path : %ls\nTarget Spatial Reference : %ls",
                    giutil::Text(inputPath).GetString(), giutil::Text(outputPath).GetString(),
                    giutil::Text(srName).GetString());
    }

    IFeatureClassPtr ipFC;
    if (!traits.grouped) {
      // The omit list is the last row of each tool that comes this way, for TableToLine 10 - 1 =
      // 9. It is handed over before the conversion starts.
      engine.SetFieldList(traits.rowCount - 1, paramvalues);
      hr = engine.GetFeatureClassFromTable(ipTable, giutil::Text(outputPath), message, paramvalues, ipSpatRef,
                                           traits.geometryType, traits.kind, envMgr, &ipFC);
      if (FAILED(hr)) {
        CString code;
        code.Format(L"Error code, %d", int(hr));
        Error(message, code);
        // Posted here because this path returns before the count at the end, so the number is not
        // reported twice.
        if (engine.m_NumInvalidCoords > 0) PostInvalidCount(message, engine.m_NumInvalidCoords);
        Error(message, L"Failed to update shape geometry.");
        return E_FAIL;
      }
    } else {
      // build must not be null for grouped traits. The two grouped tools pass Grouped; the other
      // four pass nullptr and take the branch above.
      hr = build(tool, ipTable, giutil::Text(outputPath), message, paramvalues, envMgr, ipSpatRef, traits.geometryType,
                 &ipFC);
      // The builder reports its own failures; the run fails with them.
      if (FAILED(hr)) result = E_FAIL;
    }
    if (SUCCEEDED(result)) tool.ZoomToExtent(paramvalues, traits.zoomPos, traits.zoomUnionPos, ipFC);
  } catch (_com_error& e) {
    if (message) OxGpUtils::ReportComError(message, e);
    // A _com_error can carry a success code, which must not turn a caught failure into success.
    result = FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    if (message) OxGpUtils::ReportExecutionError(message);
    result = E_FAIL;
  }
  // Also reached after a caught exception, so coordinates counted before it are still reported by
  // the tools whose traits ask for it.
  if (traits.countMessageOnSuccess && engine.m_NumInvalidCoords > 0)
    PostInvalidCount(message, engine.m_NumInvalidCoords);
  Logger::Debug(L"Exiting %ls::Execute method...", traits.name);
  return result;
}

// ---------------------------------------------------------------------------
// The six classes.

#define OX_TABLE_TOOL_METHODS(Name, traits, builder)                                                                   \
  STDMETHODIMP Name::Validate(IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr,           \
                              IGPMessages** message) {                                                                 \
    return TableToolRun::Validate(*this, m_GIUtilities, m_pGPUtilities, traits, paramvalues, updateValues, envMgr,     \
                                  message);                                                                            \
  }                                                                                                                    \
  STDMETHODIMP Name::Execute(IArray* paramvalues, ITrackCancel* /*trackcancel*/, IGPEnvironmentManager* envMgr,        \
                             IGPMessages* message) {                                                                   \
    return TableToolRun::Execute(*this, m_GIUtilities, m_pGPUtilities, traits, paramvalues, envMgr, message, builder); \
  }

const wchar_t* const TableToEllipse::c_FunctionName = L"TableToEllipse";
TableToEllipse::TableToEllipse()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  // One domain for each of the four keyword rows. std::addressof is needed because the smart
  // pointer's own & operator yields the address of the interface pointer inside, not that of the
  // wrapper.
  Construct(*this,
            {std::addressof(m_pCoordinateFormatTypeDomain), std::addressof(m_pAxisUnitsDomain),
             std::addressof(m_pAzimuthUnitsDomain), std::addressof(m_pAxesFullSemiDomain)},
            s_TableToEllipseCount, s_TableToEllipseRecords);
}
TableToEllipse::~TableToEllipse() {
  Destruct<TableToEllipse>({std::addressof(m_pCoordinateFormatTypeDomain), std::addressof(m_pAxisUnitsDomain),
                            std::addressof(m_pAzimuthUnitsDomain), std::addressof(m_pAxesFullSemiDomain)});
}
// nullptr serves as the builder because c_ellipseTraits is not grouped.
OX_TABLE_TOOL_METHODS(TableToEllipse, c_ellipseTraits, nullptr)

const wchar_t* const TableToGeodesyLine::c_FunctionName = L"TableToGeodesyLine";
TableToGeodesyLine::TableToGeodesyLine()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  // Again as many domains as keyword rows: coordinate format, distance unit, azimuth unit and line
  // type.
  Construct(*this,
            {std::addressof(m_pCoordinateFormatTypeDomain), std::addressof(m_pDistanceUnitsDomain),
             std::addressof(m_pAzimuthUnitsDomain), std::addressof(m_pLineTypeDomain)},
            s_TableToGeodesyLineCount, s_TableToGeodesyLineRecords);
}
TableToGeodesyLine::~TableToGeodesyLine() {
  Destruct<TableToGeodesyLine>({std::addressof(m_pCoordinateFormatTypeDomain), std::addressof(m_pDistanceUnitsDomain),
                                std::addressof(m_pAzimuthUnitsDomain), std::addressof(m_pLineTypeDomain)});
}
OX_TABLE_TOOL_METHODS(TableToGeodesyLine, c_geodesyTraits, nullptr)

const wchar_t* const TableToLine::c_FunctionName = L"TableToLine";
TableToLine::TableToLine()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  // The coordinate format is this tool's only keyword row, so one domain is enough.
  Construct(*this, {std::addressof(m_pCoordinateFormatTypeDomain)}, s_TableToLineCount, s_TableToLineRecords);
}
TableToLine::~TableToLine() { Destruct<TableToLine>({std::addressof(m_pCoordinateFormatTypeDomain)}); }
OX_TABLE_TOOL_METHODS(TableToLine, c_lineTraits, nullptr)

const wchar_t* const TableToPoint::c_FunctionName = L"TableToPoint";
TableToPoint::TableToPoint()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  Construct(*this, {std::addressof(m_pCoordinateFormatTypeDomain)}, s_TableToPointCount, s_TableToPointRecords);
}
TableToPoint::~TableToPoint() { Destruct<TableToPoint>({std::addressof(m_pCoordinateFormatTypeDomain)}); }
OX_TABLE_TOOL_METHODS(TableToPoint, c_pointTraits, nullptr)

namespace {

// Adapts a tool's member function to the plain function pointer that Execute calls. The
// static_cast is not checked at run time, so the Tool named in a macro line must be the class that
// line defines.
template <class Tool>
HRESULT Grouped(OxGpFunctionBase& tool, ITable* pTable, CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                IGPEnvironmentManager* envMgr, ISpatialReference* pTargetSpatRef, veskGeometryType eGeometryType,
                IFeatureClass** pFC) {
  return static_cast<Tool&>(tool).GetFeatureClassFromTable(pTable, csOutputPath, message, paramvalues, envMgr,
                                                           pTargetSpatRef, eGeometryType, pFC);
}

}  // namespace

const wchar_t* const TableToPolygon::c_FunctionName = L"TableToPolygon";
TableToPolygon::TableToPolygon()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  Construct(*this, {std::addressof(m_pCoordinateFormatTypeDomain)}, s_TableToPolygonCount, s_TableToPolygonRecords);
}
TableToPolygon::~TableToPolygon() { Destruct<TableToPolygon>({std::addressof(m_pCoordinateFormatTypeDomain)}); }
// Execute calls Grouped, which leads back to GetFeatureClassFromTable of the same object, defined
// next.
OX_TABLE_TOOL_METHODS(TableToPolygon, c_polygonTraits, &Grouped<TableToPolygon>)
HRESULT TableToPolygon::GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message,
                                                 IArray* paramvalues, IGPEnvironmentManager* envMgr,
                                                 ISpatialReference* pTargetSpatRef, veskGeometryType eGeometryType,
                                                 IFeatureClass** pFC) {
  // The leading true marks the polygon case; TableToPolyline makes the same call with false.
  return BuildGroupedShapes(true, m_GIUtilities, m_pGPUtilities, pTable, csOutputPath, message, paramvalues, envMgr,
                            pTargetSpatRef, eGeometryType, pFC);
}

const wchar_t* const TableToPolyline::c_FunctionName = L"TableToPolyline";
TableToPolyline::TableToPolyline()
    : OxGpFunctionBase(CComBSTR(c_FunctionName), MetadataFile(c_FunctionName), CLSID_GpOxFunctionFactory) {
  Construct(*this, {std::addressof(m_pCoordinateFormatTypeDomain)}, s_TableToPolylineCount, s_TableToPolylineRecords);
}
TableToPolyline::~TableToPolyline() { Destruct<TableToPolyline>({std::addressof(m_pCoordinateFormatTypeDomain)}); }
OX_TABLE_TOOL_METHODS(TableToPolyline, c_polylineTraits, &Grouped<TableToPolyline>)
HRESULT TableToPolyline::GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message,
                                                  IArray* paramvalues, IGPEnvironmentManager* envMgr,
                                                  ISpatialReference* pTargetSpatRef, veskGeometryType eGeometryType,
                                                  IFeatureClass** pFC) {
  // Shares the grouping code with TableToPolygon; besides the flag, the geometry type from the
  // traits differs.
  return BuildGroupedShapes(false, m_GIUtilities, m_pGPUtilities, pTable, csOutputPath, message, paramvalues, envMgr,
                            pTargetSpatRef, eGeometryType, pFC);
}
