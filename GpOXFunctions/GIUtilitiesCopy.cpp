// GIUtilities: table rows to a new feature class, one feature per row, with
// the row's attributes and a point, line, ellipse or geodesy line built from
// its coordinate fields.
#include <charconv>
#include <cmath>
#include <string>

#include <oxrt/utf8.h>

#include "GIUtilities.h"
#include "GIUtilitiesImpl.h"
#include "Logger.h"
#include "OxGpUtils.h"
#include "ResourceText.h"
#include "RowGroups.h"

_COM_SMARTPTR_TYPEDEF(IGeoEllipse, __uuidof(IGeoEllipse));

namespace {

using giutil::Create;
using giutil::Error;
using giutil::NewField;
using giutil::Text;
using giutil::TextOf;
using giutil::WorkspaceOf;

// In metres. The same constant, divided by the unit's factor, is written back to the distance
// attribute.
constexpr double c_defaultGeodesyDistance = 2500000.0;
// Beyond this a distance wraps the globe over and over: no shape to draw.
constexpr double c_maxDistance = 1e9;  // metres
// Point counts handed to the geometry objects: more points follow the curve more closely but make
// each stored shape larger.
constexpr LONG c_ellipsePointCount = 40;
constexpr LONG c_geodesyPointCount = 20;

// A number from a row value; text in the C locale. False when it is none,
// and for "nan" and "inf", which no measure is.
bool ParseNumber(const VARIANT& value, double* pNumber);

// std::from_chars reads "nan" and "inf" as valid numbers, so the finite test has to follow the
// parse.
bool Number(const VARIANT& value, double* pNumber) { return ParseNumber(value, pNumber) && std::isfinite(*pNumber); }

bool ParseNumber(const VARIANT& value, double* pNumber) {
  if (value.vt == VT_BSTR) {
    const std::string text = oxrt::ToUtf8(value.bstrVal ? value.bstrVal : L"");
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t last = text.find_last_not_of(" \t");
    // The plus sign is stepped over because std::from_chars doesn't take one. The end lies just
    // past the last character that is not blank, so padding around the number is harmless.
    const char* begin = text.c_str() + first + (text[first] == '+' ? 1 : 0);
    const char* end = text.c_str() + last + 1;
    const auto result = std::from_chars(begin, end, *pNumber);
    return result.ec == std::errc() && result.ptr == end;
  }
  // COM converts an empty variant to 0 but refuses a null. Callers therefore test Missing first,
  // where a null has to be told apart from bad text.
  CComVariant converted;
  if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) return false;
  *pNumber = converted.dblVal;
  return true;
}

// A number for an output field: into a text field as the tools read text
// back (the C locale, every digit kept), whatever the user's locale.
CComVariant NumberValue(IFields* pFields, LONG index, double number) {
  IFieldPtr ipField;
  pFields->get_Field(index, &ipField);
  veskFieldType type = veskFieldTypeDouble;
  if (ipField) ipField->get_Type(&type);
  // Field types other than text take the double as it is, and the store converts it.
  if (type != veskFieldTypeString) return CComVariant(number);
  char text[64];
  // Without a precision argument std::to_chars writes the shortest text that reads back as the
  // same double, so 2500 becomes "2500". That is at most 24 characters, well within the buffer.
  const auto result = std::to_chars(text, text + sizeof text, number);
  return CComVariant(CComBSTR(oxrt::FromUtf8(std::string(text, result.ptr)).c_str()));
}

// A database null, or a blank text (how a CSV cell holds no value).
bool Missing(const VARIANT& value) {
  // An empty variant is not missing. The ellipse case depends on this: a rotation whose field
  // doesn't exist stays empty and must not skip the row.
  if (value.vt == VT_NULL) return true;
  if (value.vt != VT_BSTR) return false;
  for (UINT i = 0; value.bstrVal && i < SysStringLen(value.bstrVal); ++i)
    if (value.bstrVal[i] != L' ' && value.bstrVal[i] != L'\t') return false;
  return true;
}

// A text longer than the characters its field holds, cut to fit (as GDAL's
// own tools do). True when the value was cut. (A dBASE field's bytes are the
// store's to fit.)
bool CutToField(CComVariant& value, LONG limit) {
  // Lengths count UTF-16 units. With a limit of 10, a text of 12 keeps its first 10 and one of
  // exactly 10 is untouched. The limit must be above 0, which the caller checks.
  if (value.vt != VT_BSTR || !value.bstrVal || SysStringLen(value.bstrVal) <= UINT(limit)) return false;
  value = CComBSTR(int(limit), value.bstrVal);
  return true;
}

// Rows whose cut is named one by one; the rest of a field's are counted.
constexpr long c_namedCuts = 5;

// A text field the engine may write a number into (the default distance)
// holds the longest number text, whatever the input's widest value was.
constexpr LONG c_numberTextWidth = 24;

}  // namespace

// Finds the field by the name held in the parameter and changes its definition in the list itself.
// It must run before the list is validated and the class created, because the store fixes the
// width from that definition. If the parameter or the field can't be found, the list stays as it
// was.
void GIUtilities::FitForDefaultDistance(IFields* pFields, IArray* paramvalues, long lparam) {
  IGPValuePtr ipName;
  if (FAILED(UnpackGPValue(paramvalues, lparam, &ipName)) || !ipName) return;
  LONG index = -1;
  pFields->FindField(CComBSTR(TextOf(ipName)), &index);
  IFieldPtr ipField;
  if (index >= 0) pFields->get_Field(index, &ipField);
  if (!ipField) return;
  veskFieldType type = veskFieldTypeDouble;
  LONG length = 0, precision = 0, scale = 0;
  ipField->get_Type(&type);
  ipField->get_Length(&length);
  ipField->get_Precision(&precision);
  ipField->get_Scale(&scale);
  IFieldEditPtr ipEdit = ipField;
  if (!ipEdit) return;
  if (type == veskFieldTypeString) {
    // A width of 8 is raised to 24 and a width of 50 is kept; a length of 0 is left alone.
    if (length > 0 && length < c_numberTextWidth) ipEdit->put_Length(c_numberTextWidth);
    return;
  }
  // The default in nautical miles (1349.89...) keeps its fraction: an
  // integer field, or a fixed number of digits without decimals (dBASE's),
  // becomes a double of the store's own width.
  const bool integer =
      type == veskFieldTypeSmallInteger || type == veskFieldTypeInteger || type == veskFieldTypeBigInteger;
  // A double with precision 10 and scale 0 is converted, while one with scale 2 already has
  // decimals and is kept.
  if (!integer && !(type == veskFieldTypeDouble && precision > 0 && scale == 0)) return;
  // Precision, scale and length are cleared along with the type, so the old digit limits don't
  // carry over to the new double.
  ipEdit->put_Type(veskFieldTypeDouble);
  ipEdit->put_Precision(0);
  ipEdit->put_Scale(0);
  ipEdit->put_Length(0);
}

// Replaces m_field_list with the texts of a multi-value parameter. The list belongs to the object
// and outlives the call, so it is cleared before the new names go in; otherwise names from an
// earlier call would stay.
HRESULT GIUtilities::SetFieldList(long lparam, IArray* paramvalues) {
  IGPValuePtr ipValue;
  HRESULT hr = UnpackGPValue(paramvalues, lparam, &ipValue);
  if (FAILED(hr)) return hr;
  m_field_list.clear();
  if (!ipValue) return hr;
  IGPMultiValuePtr ipMulti;
  hr = ipValue->QueryInterface(IID_IGPMultiValue, reinterpret_cast<void**>(&ipMulti.GetInterfacePtr()));
  // A value that is not a multi-value leaves the list empty and hands E_NOINTERFACE to the caller.
  if (hr == E_NOINTERFACE) return hr;
  if (FAILED(hr)) _com_issue_error(hr);
  LONG count = 0;
  hr = ipMulti->get_Count(&count);
  for (LONG i = 0; i < count; ++i) {
    IGPValuePtr ipMember;
    hr = ipMulti->get_Value(i, &ipMember);
    if (ipMember) m_field_list.push_back(TextOf(ipMember));
  }
  return hr;
}

// The order is part of the contract: object id at 0, shape at 1, copied fields from 2 on.
// CopiedFieldNames builds the same list again and finds its names by those positions.
IFieldsPtr GIUtilities::OutputFieldList(IFields* pTableFields, IGeometryDef* pGeometryDef) {
  IFieldsEditPtr ipFields = Create<IFieldsEditPtr>(CLSID_Fields);
  ipFields->AddField(NewField(oxgp::LoadWholeString(136), veskFieldTypeOID));
  ipFields->AddField(NewField(oxgp::LoadWholeString(137), veskFieldTypeGeometry, pGeometryDef));
  PopulateFieldsEdit(pTableFields, ipFields);
  return IFieldsPtr(ipFields);
}

// Pairs the index of each copied input field with the name it has in the output. The checker may
// rename fields to suit the store, so the output can't be searched by input name. Running the same
// validation again on the same kind of list gives the names to look for.
std::vector<std::pair<long, CString>> GIUtilities::CopiedFieldNames(ITable* pTable, IWorkspace* pOutputWorkspace) {
  std::vector<std::pair<long, CString>> copied;
  IFieldsPtr ipTableFields;
  pTable->get_Fields(&ipTableFields);
  if (!ipTableFields) _com_issue_error(E_POINTER);
  // The input fields that the output list took, in its order.
  LONG count = 0;
  ipTableFields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    IFieldPtr ipField;
    ipTableFields->get_Field(i, &ipField);
    if (!ipField) continue;
    bool omitted = false;
    FindFieldName(ipField, &omitted);
    veskFieldType type = veskFieldTypeString;
    ipField->get_Type(&type);
    // This choice has to pick the same fields in the same order as the list built by
    // OutputFieldList. One field more or less would shift the names after it, and values would
    // land in the wrong columns.
    if (!omitted && type != veskFieldTypeOID && type != veskFieldTypeGeometry) copied.emplace_back(i, CString());
  }
  // Their names as the field checker made them when the output was created.
  IGeometryDefEditPtr ipGeometryDef = Create<IGeometryDefEditPtr>(CLSID_GeometryDef);
  // The geometry definition can stay blank, since names are all that is read from this validated
  // list.
  IFieldsPtr ipList = OutputFieldList(ipTableFields, ipGeometryDef);
  IFieldCheckerPtr ipChecker = Create<IFieldCheckerPtr>(CLSID_FieldChecker);
  // The workspaces must be the pair used when the class was created, because the checker's
  // renaming depends on the target store.
  ipChecker->putref_InputWorkspace(WorkspaceOf(pTable));
  ipChecker->putref_ValidateWorkspace(pOutputWorkspace);
  IEnumFieldErrorPtr ipErrors;
  IFieldsPtr ipValidated;
  ipChecker->Validate(ipList, &ipErrors, &ipValidated);
  if (!ipValidated) _com_issue_error(E_POINTER);
  for (size_t k = 0; k < copied.size(); ++k) {
    IFieldPtr ipField;
    // Skips the object id and the shape: copied[0] is found at position 2 and copied[3] at
    // position 5.
    ipValidated->get_Field(LONG(k + 2), &ipField);
    CComBSTR name;
    if (ipField) ipField->get_Name(&name);
    copied[k].second = Text(name);
  }
  return copied;
}

// Runs in a fixed order: find the output place, build and validate the field list, create the
// class, then copy the rows. *pFC is set only after the copy has succeeded, so on failure the
// caller gets null even if some rows were kept. Raised errors are reported to message and returned
// as a failed HRESULT.
HRESULT GIUtilities::GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message,
                                              IArray* paramvalues, ISpatialReference* pTargetSpatRef,
                                              veskGeometryType eGeometryType, ToolGeometryType eTGType,
                                              IGPEnvironmentManager* envMgr, IFeatureClass** pFC) {
  if (pFC == nullptr) return E_POINTER;
  *pFC = nullptr;
  Logger::Debug(L"Entering GIUtilities::GetFeatureClassFromTable...");
  try {
    if (pTable == nullptr) _com_issue_error(E_POINTER);
    giutil::Output output;
    HRESULT hr = giutil::FindOutput(*this, m_pGPUtilities, paramvalues, csOutputPath, eGeometryType, message, &output);
    if (FAILED(hr)) return hr;
    // Only an existing feature class was found: there is no workspace to create in.
    if (!IFeatureWorkspacePtr(output.workspace)) _com_issue_error(E_POINTER);

    IFieldsPtr ipTableFields;
    pTable->get_Fields(&ipTableFields);
    ISpatialReferencePtr ipSpatRef(pTargetSpatRef);
    // With no target given, a null value asks GetSpatialReference for its fallback. The copy below
    // refuses to run without a reference.
    if (!ipSpatRef) GetSpatialReference(nullptr, &ipSpatRef);
    IGeometryDefEditPtr ipGeometryDef = giutil::OutputGeometryDef(*this, envMgr, ipSpatRef, eGeometryType);

    IFieldsPtr ipList = OutputFieldList(ipTableFields, ipGeometryDef);
    // Parameter 5 names the distance field for this geometry. The line kind is the one that writes
    // a default distance into a row, so the other kinds keep their field definitions.
    if (eTGType == TGGeodesyline) FitForDefaultDistance(ipList, paramvalues, 5);
    IFieldCheckerPtr ipChecker = Create<IFieldCheckerPtr>(CLSID_FieldChecker);
    ipChecker->putref_InputWorkspace(WorkspaceOf(pTable));
    ipChecker->putref_ValidateWorkspace(output.workspace);
    IEnumFieldErrorPtr ipErrors;
    IFieldsPtr ipValidated;
    ipChecker->Validate(ipList, &ipErrors, &ipValidated);
    if (!ipValidated) _com_issue_error(E_POINTER);

    // The class is made in the same commit as its first group of rows: a
    // run killed before it leaves no empty class behind.
    CRowGroups groups(output.workspace);
    groups.Begin();
    IFeatureClassPtr ipFC;
    // The smart pointer's own operator& would release it and yield a raw interface pointer;
    // std::addressof passes the smart pointer itself.
    hr = giutil::CreateOutput(*this, output, ipValidated, eGeometryType, pTable, envMgr, message, std::addressof(ipFC));
    if (FAILED(hr)) return hr;

    // The member points at a local object. It has to be null again on each way out, including both
    // handlers, or a later call would use a destroyed object.
    m_pRowGroups = &groups;
    hr = CopyTableFieldDataToFeatureClass(pTable, paramvalues, message, ipSpatRef, eTGType, ipFC);
    m_pRowGroups = nullptr;
    if (FAILED(hr)) return hr;
    *pFC = ipFC.Detach();
    Logger::Debug(L"Exiting GIUtilities::GetFeatureClassFromTable...");
    return S_OK;
  } catch (_com_error& e) {
    m_pRowGroups = nullptr;
    Logger::Warning(L"*** Exception in GIUtilities::GetFeatureClassFromTable method");
    Logger::Debug(L"Exiting GIUtilities::GetFeatureClassFromTable...");
    if (message) OxGpUtils::ReportComError(message, e);
    // The caller must see a failure even if the raised error carries a success code.
    return FAILED(e.Error()) ? e.Error() : E_FAIL;
  } catch (...) {
    m_pRowGroups = nullptr;
    Logger::Warning(L"*** Exception in GIUtilities::GetFeatureClassFromTable method");
    Logger::Debug(L"Exiting GIUtilities::GetFeatureClassFromTable...");
    if (message) OxGpUtils::ReportExecutionError(message);
    return E_FAIL;
  }
}

// Works row by row: copy the attributes into a shared buffer, build the geometry, insert the
// feature. A row whose geometry can't be built is reported by number and skipped, while a missing
// field or a store error ends the loop. Either way the code after the loop runs, so rows already
// inserted are flushed and accounted for. Null arguments raise an error, which
// GetFeatureClassFromTable catches.
HRESULT GIUtilities::CopyTableFieldDataToFeatureClass(ITable* pTable, IArray* paramvalues, IGPMessages* message,
                                                      ISpatialReference* pSpatRef, ToolGeometryType eTGType,
                                                      IFeatureClass* pTempFC) {
  Logger::Debug(L"Entering GIUtilities::CopyTableFieldDataToFeatureClass...");
  if (pTable == nullptr || pTempFC == nullptr || pSpatRef == nullptr) _com_issue_error(E_POINTER);
  ICursorPtr ipCursor;
  bool usingTableWindow = false;
  GetCursorFromTable(pTable, nullptr, &usingTableWindow, &ipCursor);
  if (!ipCursor) _com_issue_error(E_POINTER);
  IFeatureCursorPtr ipInsert;
  pTempFC->Insert(VARIANT_TRUE, &ipInsert);
  if (!ipInsert) _com_issue_error(E_POINTER);
  // One buffer serves the whole table, so it still holds the previous row's values. The loop over
  // the copied fields must therefore write each of them again for each row.
  IFeatureBufferPtr ipBuffer;
  pTempFC->CreateFeatureBuffer(&ipBuffer);
  if (!ipBuffer) _com_issue_error(E_POINTER);
  IFieldsPtr ipTableFields, ipBufferFields;
  pTable->get_Fields(&ipTableFields);
  ipBuffer->get_Fields(&ipBufferFields);
  if (!ipTableFields || !ipBufferFields) _com_issue_error(E_POINTER);

  IWorkspacePtr ipOutputWorkspace = WorkspaceOf(pTempFC);
  if (!ipOutputWorkspace) _com_issue_error(E_POINTER);
  veskWorkspaceType workspaceType = veskFileSystemWorkspace;
  ipOutputWorkspace->get_Type(&workspaceType);

  // Input field index -> buffer index, by the names the output was created with.
  struct Copied {
    long input;
    LONG output;
    CString name;
    LONG limit;  // what a text field holds (0: no limit)
    long cuts;   // rows whose value was cut
  };
  // A shapefile's dBASE table fits a text to its bytes itself.
  const bool bytes = workspaceType == veskFileSystemWorkspace;
  std::vector<Copied> copied;
  for (const auto& [input, name] : CopiedFieldNames(pTable, ipOutputWorkspace)) {
    LONG output = -1;
    ipBufferFields->FindField(CComBSTR(name), &output);
    // A field that the output doesn't have is left out, and outputIndexOf later answers -1 for it.
    if (output < 0) continue;
    LONG limit = 0;
    IFieldPtr ipField;
    ipBufferFields->get_Field(output, &ipField);
    // Starts as a type other than text, so a field that can't be read gets no limit.
    veskFieldType type = veskFieldTypeInteger;
    if (ipField) ipField->get_Type(&type);
    if (ipField && type == veskFieldTypeString && !bytes) ipField->get_Length(&limit);
    copied.push_back({input, output, name, limit > 0 ? limit : 0, 0});
  }
  // Translates an index in the input table to one in the buffer; -1 means that the field isn't
  // copied, and the caller must not write to it.
  auto outputIndexOf = [&](LONG input) {
    for (const Copied& c : copied)
      if (c.input == input) return c.output;
    return LONG(-1);
  };

  HRESULT result = S_OK;
  IRowPtr ipRow;
  ipCursor->NextRow(&ipRow);
  long rowNumber = 0;
  while (ipRow) {
    // Counted from 1 in cursor order and raised for skipped rows too, so the numbers in messages
    // are positions in the table, not object ids.
    ++rowNumber;
    for (Copied& c : copied) {
      CComVariant value;
      ipRow->get_Value(LONG(c.input), &value);
      // A file-based store is given an empty value in place of a database null.
      if (value.vt == VT_NULL && workspaceType == veskFileSystemWorkspace) value.Clear();
      // The order of the tests matters: the count goes up when a text was really cut, and message
      // is tested last so that cuts are counted even with nobody to report to.
      if (c.limit > 0 && CutToField(value, c.limit) && ++c.cuts <= c_namedCuts && message) {
        CString text;
        text.Format(
            L"Row %ld: the value of field %s is longer than the %ld characters the field holds; it was cut to fit.",
            rowNumber, c.name.GetString(), long(c.limit));
        message->AddWarning(CComBSTR(text.GetString()));
      }
      ipBuffer->put_Value(c.output, value);
    }
    pSpatRef->SetDomain(-180, 180, -90, 90);

    // Two results leave the switch. A null geometry with hr still good skips this row; a failed hr
    // ends the whole copy. The early breaks in the cases below rely on this.
    IGeometryPtr ipGeometry;
    HRESULT hr = S_OK;
    switch (eTGType) {
      case TGPoint: {
        IPointPtr ipPoint;
        // Parameters 3 and 4 name the fields of the point.
        if (SUCCEEDED(GetPoint(ipRow, paramvalues, 3, 4, &ipPoint)) && ipPoint) {
          ipGeometry = ipPoint;
          ipGeometry->putref_SpatialReference(pSpatRef);
        }
        break;
      }
      case TGLine: {
        IPointPtr ipStart, ipEnd;
        if (FAILED(GetPoint(ipRow, paramvalues, 3, 4, &ipStart)) || !ipStart) break;
        // The end point uses parameters 5 and 6 but shares the notation in parameter 2, which
        // GetPoint reads itself. A line needs both ends, so one bad end skips the row.
        if (FAILED(GetPoint(ipRow, paramvalues, 5, 6, &ipEnd)) || !ipEnd) break;
        IPolylinePtr ipLine = Create<IPolylinePtr>(CLSID_Polyline);
        ipLine->putref_SpatialReference(pSpatRef);
        ipLine->put_FromPoint(ipStart);
        ipLine->put_ToPoint(ipEnd);
        ipGeometry = ipLine;
        break;
      }
      case TGEllipse: {
        IPointPtr ipCentre;
        if (FAILED(GetPoint(ipRow, paramvalues, 3, 4, &ipCentre)) || !ipCentre) break;
        IGPValuePtr values[6];
        // Parameters 5 to 10 are, in order, the minor axis field, major axis field, axis unit,
        // full or semi, rotation field and rotation unit. The loop stops at the first failure,
        // which then ends the copy.
        for (long p = 0; p < 6 && SUCCEEDED(hr); ++p) hr = UnpackGPValue(paramvalues, 5 + p, &values[p]);
        if (FAILED(hr)) break;
        const CString minorName = TextOf(values[0]), majorName = TextOf(values[1]);
        const DistanceUnitType axisUnit = GetDistanceUnitType(TextOf(values[2]));
        const AxesFullSemiType fullOrSemi = GetAxesFullSemiType(TextOf(values[3]));
        const CString rotationName = TextOf(values[4]);
        const AzimuthUnitType rotationUnit = GetAzimuthUnitType(TextOf(values[5]));
        IFieldsPtr ipRowFields;
        ipRow->get_Fields(&ipRowFields);
        LONG minorIndex = -1, majorIndex = -1, rotationIndex = -1;
        ipRowFields->FindField(CComBSTR(minorName), &minorIndex);
        ipRowFields->FindField(CComBSTR(majorName), &majorIndex);
        ipRowFields->FindField(CComBSTR(rotationName), &rotationIndex);
        // A missing axis field would fail in each row alike, so it ends the copy with one error.
        // The rotation field may be absent, and the azimuth then stays 0.
        if (minorIndex < 0 || majorIndex < 0) {
          Error(message, L"The table has no field named " + (minorIndex < 0 ? minorName : majorName) + L".");
          hr = E_INVALIDARG;
          break;
        }
        CComVariant minor, major, rotation;
        ipRow->get_Value(minorIndex, &minor);
        ipRow->get_Value(majorIndex, &major);
        if (rotationIndex >= 0) ipRow->get_Value(rotationIndex, &rotation);
        // Without a rotation field the variant is empty, which Missing does not count as missing;
        // a null or blank cell in an existing field does skip the row.
        if (Missing(minor) || Missing(major) || Missing(rotation)) break;
        double minorValue = 0, majorValue = 0, azimuth = 0;
        if (!Number(minor, &minorValue) || !Number(major, &majorValue)) break;
        if (rotationIndex >= 0) {
          if (!Number(rotation, &azimuth)) break;
          azimuth *= GetToDegreesConversionFactor(rotationUnit);
        }
        const double factor = GetToMetersConversionFactor(axisUnit);
        double axisX = factor * minorValue, axisY = factor * majorValue;
        // Written as a negated "within limits" so that a NaN would be rejected as well. The test
        // comes before the halving, so full axes are measured at full length.
        if (!(std::fabs(axisX) <= c_maxDistance && std::fabs(axisY) <= c_maxDistance)) break;
        // The ellipse takes semi axes: a full axis of 10 kilometres is 10000 m here and becomes
        // 5000.
        if (fullOrSemi == FullAxesType) {
          axisX *= 0.5;
          axisY *= 0.5;
        }
        // The axis angle is the azimuth less a quarter turn, kept from going negative: 120 gives
        // 30, 90 gives 0, and 45 gives 315. Azimuths from 0 to 360 stay within that range.
        const double ellipseRotation = azimuth >= 90 ? azimuth - 90 : azimuth + 270;
        IGeoEllipsePtr ipEllipse = Create<IGeoEllipsePtr>(CLSID_GeoEllipse);
        ipEllipse->putref_BaseSpatialReference(pSpatRef);
        ipEllipse->put_Origin(ipCentre);
        ipEllipse->put_AxisX(axisX);
        ipEllipse->put_AxisY(axisY);
        ipEllipse->put_Rotation(ellipseRotation);
        ipEllipse->put_GeoEllipsePointCount(c_ellipsePointCount);
        IPolygonPtr ipPolygon;
        ipEllipse->get_Polygon(&ipPolygon);
        ipGeometry = ipPolygon;
        // An empty polygon stands in when the ellipse yields none. The row is then still inserted
        // with its attributes instead of being skipped as bad geometry.
        if (!ipGeometry) ipGeometry = Create<IGeometryPtr>(CLSID_Polygon);
        break;
      }
      case TGGeodesyline: {
        IPointPtr ipStart;
        if (FAILED(GetPoint(ipRow, paramvalues, 3, 4, &ipStart)) || !ipStart) break;
        IGPValuePtr values[5];
        // Parameters 5 to 9 are, in order, the distance field, distance unit, azimuth field,
        // azimuth unit and line type.
        for (long p = 0; p < 5 && SUCCEEDED(hr); ++p) hr = UnpackGPValue(paramvalues, 5 + p, &values[p]);
        if (FAILED(hr)) break;
        const CString distanceName = TextOf(values[0]);
        const DistanceUnitType distanceUnit = GetDistanceUnitType(TextOf(values[1]));
        const CString azimuthName = TextOf(values[2]);
        const AzimuthUnitType azimuthUnit = GetAzimuthUnitType(TextOf(values[3]));
        const LineType lineType = GetLineType(TextOf(values[4]));
        IFieldsPtr ipRowFields;
        ipRow->get_Fields(&ipRowFields);
        LONG distanceIndex = -1, azimuthIndex = -1;
        ipRowFields->FindField(CComBSTR(distanceName), &distanceIndex);
        ipRowFields->FindField(CComBSTR(azimuthName), &azimuthIndex);
        // Both fields must exist, even though a blank distance in a row is allowed: the default
        // replaces a missing value, not a missing column.
        if (distanceIndex < 0 || azimuthIndex < 0) {
          Error(message, L"The table has no field named " + (distanceIndex < 0 ? distanceName : azimuthName) + L".");
          hr = E_INVALIDARG;
          break;
        }
        CComVariant distance, azimuth;
        ipRow->get_Value(distanceIndex, &distance);
        ipRow->get_Value(azimuthIndex, &azimuth);
        // There is no default direction, so a row without an azimuth gets no line.
        if (Missing(azimuth)) break;
        const double f = GetToMetersConversionFactor(distanceUnit);
        const double g = GetToDegreesConversionFactor(azimuthUnit);
        double distanceValue = 0, azimuthValue = 0;
        if (!Number(azimuth, &azimuthValue)) break;
        const bool noDistance = Missing(distance);
        // A blank distance takes the default below, but a text such as "abc" is an error in the
        // data and skips the row.
        if (!noDistance && !Number(distance, &distanceValue)) break;
        double d = f * distanceValue;
        const double a = g * azimuthValue;
        // A negative distance passes, because the next test replaces it. The converted azimuth is
        // tested again since the multiplication could overflow.
        if (!(d <= c_maxDistance) || !std::isfinite(a)) break;
        // Missing, zero and negative distances are drawn with the default length. The attribute is
        // changed to match, in the row's own unit: in nautical miles 2500000 / 1852 is about
        // 1349.89. This must follow the attribute copy above, which would otherwise overwrite it.
        if (d <= 0 || noDistance) {
          d = c_defaultGeodesyDistance;
          const LONG output = outputIndexOf(distanceIndex);
          if (output >= 0)
            ipBuffer->put_Value(output, NumberValue(ipBufferFields, output, c_defaultGeodesyDistance / f));
        }
        if (!m_pMeasurementTool) _com_issue_error(E_POINTER);
        // The tool is one object shared by all rows and keeps its settings, so the reference and
        // line type are set before the line is constructed.
        m_pMeasurementTool->putref_SpecialSpatialReference(pSpatRef);
        m_pMeasurementTool->put_SpecialGeolineType(tovelSGType(lineType));
        // A line the tool cannot make (a rhumb line would pass a pole) gives
        // the row no shape: it is skipped with its number.
        if (FAILED(m_pMeasurementTool->ConstructByPointDistAngle(ipStart, d, a))) break;
        IPolylinePtr ipLine;
        if (FAILED(m_pMeasurementTool->get_Polyline(c_geodesyPointCount, &ipLine)) || !ipLine) break;
        VARIANT_BOOL empty = VARIANT_TRUE;
        // The tool can succeed and still return a line without points; that counts as no shape.
        if (FAILED(IGeometryPtr(ipLine)->get_IsEmpty(&empty)) || empty) break;
        ipGeometry = ipLine;
        break;
      }
    }
    // Leaves the loop before the insert, so this row is not stored but the earlier ones go on to
    // the flush below.
    if (FAILED(hr)) {
      result = hr;
      break;
    }
    if (!ipGeometry) {
      // A row without a shape is reported and passed over; result stays good, so such rows don't
      // make the tool fail.
      PostBadGeometryMessage(message, rowNumber);
    } else {
      ipBuffer->putref_Shape(ipGeometry);
      hr = ipInsert->InsertFeature(ipBuffer, nullptr);
      if (SUCCEEDED(hr) && m_pRowGroups) {
        try {
          // Counts the inserted row towards its group. An error raised here is caught on the spot,
          // because letting it leave the method would skip the flush and the report on kept rows.
          m_pRowGroups->Stored();
        } catch (_com_error& e) {
          if (message) OxGpUtils::ReportComError(message, e);
          result = FAILED(e.Error()) ? e.Error() : E_FAIL;
          break;
        }
      }
      if (FAILED(hr)) {
        // The store's reason follows the code.
        IErrorInfo* pInfo = nullptr;
        // Must come right after the failed call, since a later COM call could replace the thread's
        // error object. _com_error takes over the reference and releases it; pInfo stays null when
        // the store gave no details.
        GetErrorInfo(0, &pInfo);
        _com_error error(hr, pInfo);
        CString text;
        // The code is shown as a signed decimal, so E_FAIL appears as -2147467259.
        text.Format(L"%d", int(hr));
        if (message) message->AddError(0, CComBSTR(text));
        if (message) OxGpUtils::ReportComError(message, error);
        result = hr;
        break;
      }
    }
    // The row is released before the next is fetched, and the pointer is null if the cursor has no
    // more. That null, not the HRESULT, ends the loop.
    ipRow = nullptr;
    ipCursor->NextRow(&ipRow);
  }

  for (const Copied& c : copied) {
    // Up to five cuts have each been named already. With seven, five were named and this summary
    // gives the total of seven.
    if (c.cuts <= c_namedCuts || !message) continue;
    CString text;
    text.Format(
        L"The value of field %s was cut to the %ld characters the field holds in %ld rows, the first %ld named above.",
        c.name.GetString(), long(c.limit), c.cuts, c_namedCuts);
    message->AddWarning(CComBSTR(text.GetString()));
  }

  // Rows already inserted are kept, whatever ended the loop.
  const bool failedBefore = FAILED(result);
  // Runs after a failure too, so that rows still held by the insert cursor reach the store.
  HRESULT committed = ipInsert->Flush();
  // The last group is committed when both the loop and the flush went well. Without row groups,
  // committed simply keeps the flush result.
  if (SUCCEEDED(committed) && m_pRowGroups && !failedBefore) committed = m_pRowGroups->Commit();
  if (failedBefore) {
    // What the failure left stored; a commit failing after it only repeats it.
    if (m_pRowGroups) {
      // The open group is given up first, so that the report which follows describes what really
      // stays in the output.
      m_pRowGroups->Abandon();
      m_pRowGroups->ReportKept(message);
    }
  } else if (FAILED(committed)) {
    // Read before any other COM call, as for a failed insert, so that the reason belongs to the
    // failed flush or commit.
    IErrorInfo* pInfo = nullptr;
    GetErrorInfo(0, &pInfo);
    _com_error error(committed, pInfo);
    if (message) OxGpUtils::ReportComError(message, error);
    if (m_pRowGroups) m_pRowGroups->ReportKept(message);
    result = committed;
  }
  // Sent after the commit, so the message never announces rows that the store then refused.
  if (SUCCEEDED(result) && message) message->AddMessage(CComBSTR(oxgp::LoadWholeString(145)));
  Logger::Debug(L"Exiting GIUtilities::CopyTableFieldDataToFeatureClass...");
  return result;
}
