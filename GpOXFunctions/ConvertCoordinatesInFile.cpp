/*
 * Reads a coordinate from each row of a table, as point geometry or as text in one or two fields,
 * moves it to another geographic coordinate system where needed, and writes it back in a chosen
 * notation to fields added to the same table. Validation and execution share member state:
 * UpdateRules works out the formats, coordinate systems, transformation and checked field names,
 * and Execute and MainLoop then use them, so a validation pass has to come first. Execute adds the
 * fields under a schema lock and resolves field indexes, and MainLoop converts the rows inside one
 * BeginRowLoop/EndRowLoop bracket. The parameter records and the WGS 1984 system are shared by all
 * instances.
 */
#include "ConvertCoordinatesInFile.h"

#include <OxvaraProduct.h>

#include <zembra/carto.h>

#include <cmath>
#include <cwctype>
#include <memory>

#include "GpOxFunctionFactory.h"
#include "Logger.h"
#include "RowGroups.h"
#include "OxGpUtils.h"
#include "TransformationUtil.h"

_COM_SMARTPTR_TYPEDEF(ICoordinate, __uuidof(ICoordinate));

const wchar_t* const ConvertCoordinatesInFile::c_FunctionName = L"ConvertCoordinatesInFile";

// Rows are in the order of the CoordinateFormat enum, because LookupCoordFormat casts a row index
// to that type and other code indexes the table by format. FieldCount drives which field
// parameters are enabled. A Format template is given for the text formats that fill two fields; it
// puts latitude first and !!! between the halves, which SplitString relies on.
const CoordFormatSpec ConvertCoordinatesInFile::s_CoordFormatSpecs[c_CoordinateFormatCount] = {
    {L"NONE", nullptr, 0, nullptr},
    {L"SHAPE", nullptr, 1, nullptr},
    {L"DD_BINARY", nullptr, 2, nullptr},
    {L"DD1", &CLSID_DDCoordinate, 1, nullptr},
    {L"DD2", &CLSID_DDCoordinate, 2, L"%|1$02d|.%|2$d|%|3$s|!!!%|4$03d|.%|5$d|%|6$s|"},
    {L"DMS1", &CLSID_DMSCoordinate, 1, nullptr},
    {L"DMS2", &CLSID_DMSCoordinate, 2, L"%|1$02| %|2$02| %|3$02|.%|4$|%|5$|!!!%|6$03| %|7$02| %|8$02|.%|9$|%|10$|"},
    {L"UTM", &CLSID_UTMCoordinate, 1, nullptr},
    {L"MGRS", &CLSID_MGRSCoordinate, 1, nullptr},
    {L"USNG", &CLSID_USNGCoordinate, 1, nullptr},
};

namespace {

// The position of a record is the parameter index used throughout the class, so inserting or
// moving one means changing the numbers in the constructor, UpdateRules and Execute. Data types,
// domains and the schema start out null here because they are COM objects; the constructor creates
// them.
ParamRecord s_ParamRecords[] = {
    {L"in_table", 116, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr, nullptr,
     nullptr, nullptr, nullptr, 0},
    {L"in_input_coord_format", 118, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_x_field", 191, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr, nullptr,
     nullptr, nullptr, nullptr, 1},
    {L"in_y_field", 192, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr, nullptr,
     nullptr, nullptr, nullptr, 1},
    {L"in_input_coordinate_system", 199, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_output_coordinate_system", 200, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_geo_transformation", 201, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_output_coordinate_format", 210, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE,
     nullptr, nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_gen_field_1", 217, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0},
    {L"in_gen_field_2", 219, 0, veskGPParameterDirectionInput, veskGPParameterTypeRequired, VARIANT_TRUE, nullptr,
     nullptr, nullptr, nullptr, nullptr, 0},
    {L"out_table", 204, 0, veskGPParameterDirectionOutput, veskGPParameterTypeDerived, VARIANT_TRUE, nullptr, nullptr,
     nullptr, nullptr, nullptr, 1},
};
constexpr unsigned long c_paramCount = sizeof s_ParamRecords / sizeof s_ParamRecords[0];

// The first number of a record is the index passed to FlagMessage. Records 0 to 3 are raised
// without text, while 4 to 7 carry 0 in the last column and their callers build the text
// themselves, since it contains a field or datum name.
const MessageRecord s_MessageRecords[] = {
    {0, 0, veskGPMessageTypeError, 234},     {1, 0, veskGPMessageTypeError, 198},
    {2, 0, veskGPMessageTypeError, 202},     {3, 0, veskGPMessageTypeError, 203},
    {4, 0, veskGPMessageTypeWarning, 0},     {5, 0, veskGPMessageTypeWarning, 0},
    {6, 0, veskGPMessageTypeInformative, 0}, {7, 0, veskGPMessageTypeInformative, 0},
};
constexpr unsigned long c_messageCount = sizeof s_MessageRecords / sizeof s_MessageRecords[0];

// Guards the one-time creation of the COM objects in s_ParamRecords, which belongs to the module
// and not to an instance.
bool DoneOnce = false;
IGeographicCoordinateSystemPtr s_WGS84;

// Creates a COM object, puts it in the running state with OleRun and asks it for the wanted
// interface. A class that cannot be created gives an empty pointer instead of an error, so callers
// test the result where they depend on it.
template <class Ptr>
Ptr Made(const CLSID& clsid) {
  IUnknownPtr ipUnknown;
  if (SUCCEEDED(ipUnknown.CreateInstance(clsid))) OleRun(ipUnknown);
  return Query<Ptr>(ipUnknown.GetInterfacePtr());
}

using OxGpUtils::SameText;
using OxGpUtils::ValueTextOf;

CString Trimmed(const CString& text) {
  CString out(text);
  out.Trim();
  return out;
}

// Numeric fields are written as text without the user's locale.
CComBSTR CellText(const CComVariant& value) {
  CComVariant text;
  // Fifteen significant digits hide binary rounding: a double holding 0.1 becomes 0.1 and not
  // 0.10000000000000001. A float is widened first, so 0.1 stored as a float comes out as
  // 0.100000001490116.
  if (value.vt == VT_R8 || value.vt == VT_R4) {
    wchar_t buffer[64];
    swprintf(buffer, 64, L"%.15g", value.vt == VT_R8 ? value.dblVal : double(value.fltVal));
    return CComBSTR(buffer);
  }
  // The stored length is passed on, so text with an embedded null character is not cut short.
  if (value.vt == VT_BSTR && SysStringLen(value.bstrVal) > 0)
    return CComBSTR(int(SysStringLen(value.bstrVal)), value.bstrVal);
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) return CComBSTR(L"");
  // Integers and other types are converted under the fixed locale 1033, so separators do not
  // follow the user's settings. A value that cannot become text is treated as an empty cell.
  if (FAILED(VariantChangeTypeEx(&text, &value, 1033, 0, VT_BSTR)) || text.vt != VT_BSTR) return CComBSTR(L"");
  return CComBSTR(text.bstrVal);
}

}  // namespace

ConvertCoordinatesInFile::ConvertCoordinatesInFile()
    : OxGpFunctionBase2(c_FunctionName, CLSID_GpOxFunctionFactory, c_paramCount, s_ParamRecords, c_messageCount,
                        s_MessageRecords) {
  if (!DoneOnce) {
    s_ParamRecords[0].ipDataType = Made<IGPDataTypePtr>(CLSID_GPTableViewType);
    s_ParamRecords[1].ipDataType = Made<IGPDataTypePtr>(CLSID_GPStringType);
    s_ParamRecords[1].ipDomain = Made<IGPDomainPtr>(CLSID_GPCodedValueDomain);
    // Both coordinate fields get a field domain, which further down admits string fields. Numeric
    // types are added and removed later by EnlargeFieldDomain and ReduceFieldDomain as the input
    // format changes.
    for (long i : {2L, 3L}) {
      s_ParamRecords[i].ipDataType = Made<IGPDataTypePtr>(CLSID_FieldType);
      s_ParamRecords[i].ipDomain = Made<IGPDomainPtr>(CLSID_GPFieldDomain);
    }
    for (long i : {6L, 7L}) {
      s_ParamRecords[i].ipDataType = Made<IGPDataTypePtr>(CLSID_GPStringType);
      s_ParamRecords[i].ipDomain = Made<IGPDomainPtr>(CLSID_GPCodedValueDomain);
    }
    for (long i : {8L, 9L}) s_ParamRecords[i].ipDataType = Made<IGPDataTypePtr>(CLSID_GPStringType);
    s_ParamRecords[10].ipDataType = Made<IGPDataTypePtr>(CLSID_DETableType);
    s_ParamRecords[10].ipSchema = Made<IGPSchemaPtr>(CLSID_GPTableSchema);
    DoneOnce = true;
  }
  IGPCodedValueDomainPtr ipInputCodes = Query<IGPCodedValueDomainPtr>(s_ParamRecords[1].ipDomain.GetInterfacePtr());
  IGPCodedValueDomainPtr ipOutputCodes = Query<IGPCodedValueDomainPtr>(s_ParamRecords[7].ipDomain.GetInterfacePtr());
  OxGpUtils::AddFieldTypesToDomain(s_ParamRecords[2].ipDomain, veskFieldTypeString, -1);
  OxGpUtils::AddFieldTypesToDomain(s_ParamRecords[3].ipDomain, veskFieldTypeString, -1);
  // Starting at 1 keeps NONE out of both lists, as it stands for no recognised format. DD_BINARY
  // is offered for output but not for input, and SHAPE for input but not for output.
  for (int i = 1; i < c_CoordinateFormatCount; ++i) {
    CComBSTR code(s_CoordFormatSpecs[i].Code);
    if (i != c_cfDD_BINARY && ipInputCodes) ipInputCodes->AddStringCode(code, code);
    if (i != c_cfSHAPE && ipOutputCodes) ipOutputCodes->AddStringCode(code, code);
  }
  // The coordinate system parameters accept either of two value types, so each gets a composite
  // data type built from both.
  for (long i : {4L, 5L}) {
    IGPDataTypePtr ipComposite;
    OxGpUtils::MakeCompositeDataType(&ipComposite, &CLSID_GPCoordinateSystemType, &CLSID_GPSpatialReferenceType,
                                     nullptr);
    s_ParamRecords[i].ipDataType = ipComposite;
  }
  SetPriority(3, true);
  // The shared system is created by the first instance that succeeds. E_NOINTERFACE is tolerated
  // and leaves it empty, in which case the next construction tries again; other failures raise.
  if (!s_WGS84) {
    ISpatialReferenceFactoryPtr ipFactory;
    HRESULT hr = ipFactory.CreateInstance(CLSID_SpatialReferenceEnvironment);
    if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
    if (ipFactory) ipFactory->CreateGeographicCoordinateSystem(veskSRGeoCS_WGS1984, &s_WGS84);
  }
  if (s_ParamRecords[10].ipSchema) s_ParamRecords[10].ipSchema->put_CloneDependency(VARIANT_TRUE);
}

// Matches the code exactly, including case, so dd1 does not match DD1. On no match or no text the
// format is NONE and the result E_FAIL. UpdateRules ignores the result and relies on NONE, whose
// table row has no fields and no coordinate class.
HRESULT ConvertCoordinatesInFile::LookupCoordFormat(IGPValue* pValueCoordFormat, CoordinateFormat& formatType) {
  formatType = c_cfNONE;
  const CComBSTR text = ValueTextOf(pValueCoordFormat);
  for (int i = 0; i < c_CoordinateFormatCount; ++i) {
    if (text && wcscmp(text, s_CoordFormatSpecs[i].Code) == 0) {
      formatType = CoordinateFormat(i);
      return S_OK;
    }
  }
  return E_FAIL;
}

// Splits template output at the !!! mark: 34.5N!!!117.2W gives latitude 34.5N and longitude
// 117.2W. Note the order, since latitude comes first in the text but longitude first in the
// arguments. Without the mark both values stay empty; with nothing after it the latitude is set
// and the longitude stays empty. Both cases return E_FAIL.
HRESULT ConvertCoordinatesInFile::SplitString(const CComBSTR& output, CComVariant& lonValue, CComVariant& latValue) {
  lonValue.Clear();
  latValue.Clear();
  const CString text(output);
  const int at = text.Find(L"!!!");
  if (at < 0) return E_FAIL;
  latValue = Trimmed(text.Left(at)).GetString();
  if (at + 3 >= text.GetLength()) return E_FAIL;
  lonValue = Trimmed(text.Mid(at + 3)).GetString();
  return S_OK;
}

// A failure in the preparatory step is returned to the caller. Errors raised by the rules are
// turned into a validation message instead, and the method still returns S_OK.
STDMETHODIMP ConvertCoordinatesInFile::UpdateParameters(IArray* pParameters, IGPEnvironmentManager* pEnvMgr) {
  HRESULT hr = PreUpdateParameters(pParameters, pEnvMgr);
  if (FAILED(hr)) return hr;
  try {
    UpdateRules(pParameters);
    PostUpdateParameters(pParameters, pEnvMgr);
  } catch (_com_error& error) {
    FlagValidationError(&error);
  } catch (...) {
    FlagValidationError(nullptr);
  }
  return S_OK;
}

// Recomputes the cached state from the current parameter values. The order matters: the input
// format decides which fields and coordinate systems apply, the output format decides the
// generated fields, and both coordinate systems must be known before transformations can be
// listed.
void ConvertCoordinatesInFile::UpdateRules(IArray* pParameters) {
  IGPValuePtr values[10];
  // Indexes 0 to 9 are the inputs. Parameter 10 is the derived output table and is handled through
  // its parameter object, because its schema is what gets changed.
  for (long i = 0; i < 10; ++i) values[i] = OxGpUtils::GetParamValue(i, pParameters);
  IGPParameterPtr ipParam6 = OxGpUtils::GetParam(6, pParameters);
  IGPParameterPtr ipParam10 = OxGpUtils::GetParam(10, pParameters);
  ClearParams();

  m_cdeInput.SetInputDE(values[0]);
  IDEFeatureClassPtr ipInputFC = Query<IDEFeatureClassPtr>(m_cdeInput.GetActualDE().GetInterfacePtr());
  IDETablePtr ipInputTable = Query<IDETablePtr>(m_cdeInput.GetActualDE().GetInterfacePtr());

  CoordinateFormat inputFormat = c_cfNONE;
  LookupCoordFormat(values[1], inputFormat);
  // SHAPE needs a point feature class. For a plain table the shape type stays 0 and fails the same
  // test. Falling back to NONE after the message keeps the X field parameter enabled.
  if (inputFormat == c_cfSHAPE) {
    veskGeometryType shapeType = veskGeometryType(0);
    if (ipInputFC) ipInputFC->get_ShapeType(&shapeType);
    if (shapeType != veskGeometryPoint) {
      FlagMessage(0, 1);
      inputFormat = c_cfNONE;
    }
  }

  EnableParam(2, inputFormat != c_cfSHAPE);
  if (!IsParamEnabled(2)) OverrideParamValue(2, values[2], nullptr);
  // The second field is wanted for formats spread over two fields. With DD2 both fields are
  // enabled, with MGRS just the first, and with SHAPE neither.
  EnableParam(3, IsParamEnabled(2) && s_CoordFormatSpecs[inputFormat].FieldCount > 1);
  if (!IsParamEnabled(3)) OverrideParamValue(3, values[3], nullptr);

  // The domains are touched only when the format changes to or from DD2, the one format whose
  // fields may be numeric. Going from DD2 to DMS2 removes the numeric types; going from DD1 to DD2
  // adds them. m_cfInput is updated afterwards because it still holds the previous format here.
  if (inputFormat != m_cfInput) {
    if (m_cfInput == c_cfDD2) {
      ReduceFieldDomain(2, pParameters);
      ReduceFieldDomain(3, pParameters);
    } else if (inputFormat == c_cfDD2) {
      EnlargeFieldDomain(2, pParameters);
      EnlargeFieldDomain(3, pParameters);
    }
    m_cfInput = inputFormat;
  }

  const CComBSTR xText = ValueTextOf(values[2]), yText = ValueTextOf(values[3]);
  // The same field chosen twice is flagged on both parameters. The emptiness test keeps two blank
  // parameters from counting as a duplicate.
  if (SameText(xText, yText) && !OxGpUtils::IsEmpty(values[2])) {
    FlagMessage(1, 2);
    FlagMessage(1, 3);
  }

  LookupCoordFormat(values[7], m_cfOutput);
  // An unrecognised output format has a field count of 0, which disables both generated field
  // names.
  EnableParam(8, s_CoordFormatSpecs[m_cfOutput].FieldCount != 0);
  EnableParam(9, s_CoordFormatSpecs[m_cfOutput].FieldCount > 1);

  // A table the catalog has not described yet has no fields to add to.
  IFieldsPtr ipInputFields;
  if (ipInputTable) ipInputTable->get_Fields(&ipInputFields);
  if (ipInputTable && ipInputFields) {
    // The output is modelled on a clone, so adding generated fields does not alter the description
    // held by the input parameter.
    IClonePtr ipSource = Query<IClonePtr>(ipInputTable.GetInterfacePtr());
    IClonePtr ipClone;
    if (!ipSource) _com_issue_error(E_POINTER);
    ipSource->Clone(&ipClone);
    m_cdeOutput.SetInputDE(Query<IGPValuePtr>(ipClone.GetInterfacePtr()));
    // Its location is resolved before the fields change: resolving describes
    // the element from its dataset again, which would drop the generated fields.
    m_cdeOutput.GetFullLocationPath();
    // The element the output object stands for takes the generated fields.
    IDETablePtr ipOutputTable = Query<IDETablePtr>(m_cdeOutput.GetActualDE().GetInterfacePtr());
    if (!ipOutputTable) _com_issue_error(E_POINTER);
    IFieldsPtr ipFields;
    ipOutputTable->get_Fields(&ipFields);
    // The field collection is copied, extended and put back through put_Fields. If it cannot be
    // cloned, the collection itself is extended.
    IFieldsPtr ipCopy;
    if (IClonePtr ipFieldsClone = Query<IClonePtr>(ipFields.GetInterfacePtr())) {
      IClonePtr ipCopied;
      ipFieldsClone->Clone(&ipCopied);
      ipCopy = Query<IFieldsPtr>(ipCopied.GetInterfacePtr());
    }
    if (!ipCopy) ipCopy = ipFields;
    // The first field must be created before the second, since each index is the field count
    // before the addition. A table with 5 fields gives 5 and 6; a field that is not created gives
    // -1.
    const long index1 = CreateGeneratedField(8, values[8], ipCopy, m_cfOutput);
    const long index2 = CreateGeneratedField(9, values[9], ipCopy, m_cfOutput);
    ipOutputTable->put_Fields(ipCopy);
    // The checker may rename the generated fields, so names are read back by index from here on.
    // The checked names are kept because Execute looks up the fields by them.
    m_cdeOutput.RunFieldChecker(m_cdeInput, nullptr, nullptr);
    CheckFieldNameChange(8, index1, 4, values[8]);
    CheckFieldNameChange(9, index2, 5, values[9]);
    m_validatedGenField1 = m_cdeOutput.GetFieldName(index1);
    m_validatedGenField2 = m_cdeOutput.GetFieldName(index2);
    // The new fields go into the schema of the derived output, so that it describes the table as
    // it will be after the run.
    if (IFieldPtr ipField = m_cdeOutput.GetField(index1)) OxGpUtils::AddFieldToSchema(ipParam10, ipField);
    if (IFieldPtr ipField = m_cdeOutput.GetField(index2)) OxGpUtils::AddFieldToSchema(ipParam10, ipField);
  }

  ISpatialReferencePtr ipSource;
  // SHAPE takes its system from the dataset and USNG is tied to WGS 1984, so neither lets the user
  // choose. The system used instead is written back into the disabled parameter.
  EnableParam(4, m_cfInput != c_cfSHAPE && m_cfInput != c_cfUSNG);
  if (IsParamEnabled(4)) {
    if (!OxGpUtils::IsEmpty(values[4])) OxGpUtils::GetGPSpatialReference(values[4], &ipSource);
  } else {
    if (m_cfInput == c_cfSHAPE)
      OxGpUtils::GetDESpatialReference(ipInputFC, &ipSource);
    else
      ipSource = s_WGS84;
    if (values[4]) {
      OxGpUtils::SetGPSpatialReference(values[4], ipSource);
      OverrideParamValue(4, values[4]);
    }
  }
  IGeographicCoordinateSystemPtr ipSourceGCS;
  m_ipInputPCS = nullptr;
  // Separates the system into its geographic and projected parts. A geographic system has no
  // projected part, and MainLoop takes a remaining m_ipInputPCS as a sign that shape points need
  // unprojecting.
  TransformationUtil::GetCoordinateSystems(ipSource, &ipSourceGCS, &m_ipInputPCS);

  ISpatialReferencePtr ipTarget;
  EnableParam(5, m_cfOutput != c_cfUSNG);
  if (IsParamEnabled(5)) {
    if (!OxGpUtils::IsEmpty(values[5])) OxGpUtils::GetGPSpatialReference(values[5], &ipTarget);
  } else {
    ipTarget = s_WGS84;
    if (values[5]) {
      OxGpUtils::SetGPSpatialReference(values[5], ipTarget);
      OverrideParamValue(5, values[5]);
    }
  }
  IGeographicCoordinateSystemPtr ipTargetGCS;
  m_ipOutputPCS = nullptr;
  TransformationUtil::GetCoordinateSystems(ipTarget, &ipTargetGCS, &m_ipOutputPCS);

  // A transformation is needed only when both geographic systems are known and differ by name. Two
  // projections on the same geographic system need none.
  m_enableTransformationParameter =
      ipSourceGCS && ipTargetGCS && !TransformationUtil::NameEqual(ipSourceGCS, ipTargetGCS);
  EnableParam(6, m_enableTransformationParameter);

  IGPDomainPtr ipDomain6;
  if (ipParam6) ipParam6->get_Domain(&ipDomain6);
  IGPCodedValueDomainPtr ipCodes = Query<IGPCodedValueDomainPtr>(ipDomain6.GetInterfacePtr());
  m_ipTransformation = nullptr;
  if (m_enableTransformationParameter) {
    // The candidate list is rebuilt only when a geographic system differs from the one stored by
    // the previous pass. Otherwise the existing codes are kept.
    if (!TransformationUtil::NameEqual(ipSourceGCS, m_ipInputGCS) ||
        !TransformationUtil::NameEqual(ipTargetGCS, m_ipOutputGCS)) {
      if (ipCodes) ipCodes->Empty();
      IMapPtr ipMap;
      if (m_ipUtility) m_ipUtility->GetMap(&ipMap);
      AOArray<IGeoTransformationPtr> transformations;
      std::vector<veskTransformDirection> directions;
      TransformationUtil::FindGeoTrans(ipSourceGCS, ipTargetGCS, transformations, directions, ipMap);
      for (long i = 0; i < transformations.Count(); ++i) {
        CComBSTR name;
        if (IGeoTransformationPtr ipTransformation = transformations[i]) ipTransformation->get_Name(&name);
        if (ipCodes && name) ipCodes->AddStringCode(name, name);
      }
    }
    // An empty choice is an error here only if the list has no codes, meaning that no
    // transformation was found between the two systems.
    if (OxGpUtils::IsEmpty(values[6])) {
      LONG codeCount = 0;
      if (ipCodes) ipCodes->get_CodeCount(&codeCount);
      if (codeCount == 0) FlagMessage(3, 6);
    } else {
      const CComBSTR name = ValueTextOf(values[6]);
      // Finds the object for the chosen name, and also the direction in which it must be applied
      // for this source system. MainLoop passes both to Transform.
      TransformationUtil::LookupByName(std::wstring(name.m_str ? name.m_str : L""), &m_ipTransformation, &m_direction,
                                       ipSourceGCS);
      if (!m_ipTransformation) FlagMessage(2, 6);
    }
  } else {
    // Nothing is left to choose, so the old list and value are dropped. Once the two systems
    // differ again, at least one no longer matches the stored pair and the list is rebuilt.
    if (ipCodes) ipCodes->Empty();
    OverrideParamValue(6, values[6], nullptr);
  }

  // The platform validates against the table's domain: it takes the list too.
  if (ipDomain6) s_ParamRecords[6].ipDomain = ipDomain6;

  NoteDatum(6, 4, ipSourceGCS);
  NoteDatum(7, 5, ipTargetGCS);
  // Stored last, because the comparison above needs the systems of the previous pass.
  m_ipInputGCS = ipSourceGCS;
  m_ipOutputGCS = ipTargetGCS;
}

// Appends a field and returns its index, which is the count taken before the addition. A disabled
// or unnamed parameter, a missing collection or a failed creation gives -1. DD_BINARY stores
// numbers, so it gets a double field; the other formats get a string field.
long ConvertCoordinatesInFile::CreateGeneratedField(long paramIndex, IGPValue* pParamValue, IFields* pFields,
                                                    CoordinateFormat format) {
  if (!IsParamEnabled(static_cast<unsigned long>(paramIndex)) || OxGpUtils::IsEmpty(pParamValue) || !pFields) return -1;
  LONG count = 0;
  pFields->get_FieldCount(&count);
  const CComBSTR name = ValueTextOf(pParamValue);
  const HRESULT hr = format == c_cfDD_BINARY ? OxGpUtils::CreateField(pFields, name, veskFieldTypeDouble)
                                             : OxGpUtils::CreateStringField(pFields, name, 50);
  return FAILED(hr) ? -1 : long(count);
}

// Compares the name after field checking with the one the user typed and warns with the new name
// if they differ. It must therefore run after RunFieldChecker. Disabled or empty parameters are
// skipped.
HRESULT ConvertCoordinatesInFile::CheckFieldNameChange(long paramIndex, long fieldIndex, long msgIndex,
                                                       IGPValue* pParamValue) {
  if (!IsParamEnabled(static_cast<unsigned long>(paramIndex)) || OxGpUtils::IsEmpty(pParamValue)) return S_OK;
  const CComBSTR validated = m_cdeOutput.GetFieldName(fieldIndex);
  if (SameText(validated, ValueTextOf(pParamValue))) return S_OK;
  CString text;
  text.FormatMessage(220, validated.m_str ? validated.m_str : L"");
  return FlagMessage(static_cast<unsigned long>(msgIndex), static_cast<unsigned long>(paramIndex), text);
}

// Takes the numeric types out of the domain held by the parameter itself and stores that domain in
// the shared record too, so both refer to the same object. The type list ends with -1. A missing
// parameter raises E_POINTER, which UpdateParameters turns into a validation error.
HRESULT ConvertCoordinatesInFile::ReduceFieldDomain(long paramIndex, IArray* pParameters) {
  IGPParameterPtr ipParam = OxGpUtils::GetParam(paramIndex, pParameters);
  if (!ipParam) _com_issue_error(E_POINTER);
  IGPDomainPtr ipDomain;
  ipParam->get_Domain(&ipDomain);
  const HRESULT hr =
      OxGpUtils::RemoveFieldTypesFromDomain(ipDomain, veskFieldTypeSmallInteger, veskFieldTypeInteger,
                                            veskFieldTypeBigInteger, veskFieldTypeSingle, veskFieldTypeDouble, -1);
  s_ParamRecords[paramIndex].ipDomain = ipDomain;
  return hr;
}

// The counterpart of ReduceFieldDomain: it admits the numeric types, for coordinates given as two
// separate decimal degree fields, and updates the shared record in the same way.
HRESULT ConvertCoordinatesInFile::EnlargeFieldDomain(long paramIndex, IArray* pParameters) {
  IGPParameterPtr ipParam = OxGpUtils::GetParam(paramIndex, pParameters);
  if (!ipParam) _com_issue_error(E_POINTER);
  IGPDomainPtr ipDomain;
  ipParam->get_Domain(&ipDomain);
  const HRESULT hr =
      OxGpUtils::AddFieldTypesToDomain(ipDomain, veskFieldTypeSmallInteger, veskFieldTypeInteger,
                                       veskFieldTypeBigInteger, veskFieldTypeSingle, veskFieldTypeDouble, -1);
  s_ParamRecords[paramIndex].ipDomain = ipDomain;
  return hr;
}

// Adds an informative message naming the datum of a coordinate system. Returns S_FALSE, with no
// message, when the system, its datum or the datum's name is missing.
HRESULT ConvertCoordinatesInFile::NoteDatum(long messageIndex, long paramIndex, IGeographicCoordinateSystemPtr ipGCS) {
  if (!ipGCS) return S_FALSE;
  IDatumPtr ipDatum;
  ipGCS->get_Datum(&ipDatum);
  CComBSTR name;
  if (ipDatum) ipDatum->get_Name(&name);
  if (name.Length() == 0) return S_FALSE;
  CString text;
  text.FormatMessage(143, name.m_str);
  FlagMessage(static_cast<unsigned long>(messageIndex), static_cast<unsigned long>(paramIndex), text);
  return S_OK;
}

// Works in a fixed order: refuse text files, open the table, take the schema lock, add the fields,
// relax the lock, look up the indexes, convert the rows. Exceptions are reported as messages and
// come back as a failure code.
STDMETHODIMP ConvertCoordinatesInFile::Execute(IArray* pParameters, ITrackCancel* pTrackCancel,
                                               IGPEnvironmentManager* pEnvMgr, IGPMessages* pMessages) {
  HRESULT hr = PreExecute(pParameters, pEnvMgr, pMessages);
  if (FAILED(hr)) return hr;
  try {
    const CComBSTR xName = ValueTextOf(OxGpUtils::GetParamValue(2, pParameters));
    const CComBSTR yName = ValueTextOf(OxGpUtils::GetParamValue(3, pParameters));
    // FindField takes a non-const reference, so it is given copies and the stored names remain
    // unchanged for the lookups below.
    CComBSTR gen1(m_validatedGenField1), gen2(m_validatedGenField2);
    // These are positions in the output description, used to fetch the field definitions to add.
    // Positions in the real table are looked up separately once the fields exist.
    const long outIndex1 = m_cdeOutput.FindField(gen1);
    const long outIndex2 = m_cdeOutput.FindField(gen2);

    // The results go into the input table itself, which a text file cannot take.
    const CString path(m_cdeInput.GetActualCatalogPath());
    CString extension = path.Mid(path.ReverseFind(L'.') + 1);
    extension.MakeLower();
    // The dot must come after the last slash to count as an extension. For /data/pts.csv it is at
    // 9 and the slash at 5, so the file is refused; for /data.csv/points the dot is at 5 and the
    // slash at 9, so the folder name is ignored.
    if (path.ReverseFind(L'.') > path.ReverseFind(L'/') && (extension == L"csv" || extension == L"txt")) {
      if (pMessages) {
        CString text;
        text.FormatMessage(239, path.GetString());
        pMessages->AddError(0, CComBSTR(text.GetString()));
      }
      return E_FAIL;
    }
    ITablePtr ipTable;
    hr = m_cdeInput.OpenTable(pParameters, 0, pMessages, &ipTable);
    // A missing table ends the run even if the call reported success.
    if (!ipTable) return FAILED(hr) ? hr : E_FAIL;
    IClassPtr ipClass = Query<IClassPtr>(ipTable.GetInterfacePtr());
    hr = OxGpUtils::GetSchemaLock(ipClass, pMessages);
    if (FAILED(hr)) return hr;

    // The result is held back and not returned at once, so that the lock is lowered to shared
    // whether or not the fields could be added.
    HRESULT hrAdd = S_OK;
    if (IsParamEnabled(8)) {
      IFieldPtr ipField = m_cdeOutput.GetField(outIndex1);
      hrAdd = ipField ? ipClass->AddField(ipField) : E_FAIL;
      if (FAILED(hrAdd)) {
        OxGpUtils::ParameterError(pMessages, pParameters, 8, 174);
      } else if (IsParamEnabled(9)) {
        ipField = m_cdeOutput.GetField(outIndex2);
        hrAdd = ipField ? ipClass->AddField(ipField) : E_FAIL;
        if (FAILED(hrAdd)) OxGpUtils::ParameterError(pMessages, pParameters, 9, 174);
      }
    }
    if (ISchemaLockPtr ipLock = Query<ISchemaLockPtr>(ipTable.GetInterfacePtr()))
      ipLock->ChangeSchemaLock(veskSharedSchemaLock);
    if (FAILED(hrAdd)) return hrAdd;

    // Gives -1 for a disabled parameter, a missing name or a field that is not found. MainLoop
    // takes a negative index as a field to skip.
    auto indexOf = [&](unsigned long param, const CComBSTR& name) {
      LONG index = -1;
      if (IsParamEnabled(param) && name) ipClass->FindField(name, &index);
      return long(index);
    };
    const long idxX = indexOf(2, xName), idxY = indexOf(3, yName);
    const long idxGen1 = indexOf(8, m_validatedGenField1), idxGen2 = indexOf(9, m_validatedGenField2);
    return MainLoop(ipTable, idxX, idxY, idxGen1, idxGen2, pTrackCancel, pMessages);
  } catch (_com_error& error) {
    OxGpUtils::ReportComError(pMessages, error);
    return error.Error();
  } catch (...) {
    OxGpUtils::ReportExecutionError(pMessages);
    return E_FAIL;
  }
}

// Converts the rows one at a time: get a point, transform it if needed, format it, store the row.
// A row with an invalid coordinate is left unchanged, warned about and counted, and the run goes
// on; a failed store raises and ends it.
HRESULT ConvertCoordinatesInFile::MainLoop(ITablePtr ipTable, long idxXField, long idxYField, long idxGenField1,
                                           long idxGenField2, ITrackCancel* pTrackCancel, IGPMessages* pMessages) {
  // True while BeginRowLoop has no matching EndRowLoop. Like the row groups, it is declared
  // outside the try block so that the handlers can see what still has to be closed.
  bool bracketOpen = false;
  std::unique_ptr<CRowGroups> groups;
  try {
    IFeatureClassPtr ipFeatureClass = Query<IFeatureClassPtr>(ipTable.GetInterfacePtr());
    const CoordFormatSpec& inputSpec = s_CoordFormatSpecs[m_cfInput];
    const CoordFormatSpec& outputSpec = s_CoordFormatSpecs[m_cfOutput];

    ICoordinatePtr ipInput, ipOutput;
    // SHAPE input and DD_BINARY output have no coordinate class, so these pointers stay empty and
    // the loop handles points and numbers directly.
    if (inputSpec.CoClass) {
      ipInput = Made<ICoordinatePtr>(*inputSpec.CoClass);
      if (!ipInput) _com_issue_error(E_POINTER);
      ipInput->putref_GeographicCoordinateSystem(m_ipInputGCS);
      ipInput->putref_PointCoordinateSystem(m_ipInputGCS);
    }
    if (outputSpec.CoClass) {
      ipOutput = Made<ICoordinatePtr>(*outputSpec.CoClass);
      if (!ipOutput) _com_issue_error(E_POINTER);
      if (outputSpec.Format) ipOutput->put_Template(CComBSTR(outputSpec.Format));
      ipOutput->putref_GeographicCoordinateSystem(m_ipOutputGCS);
      ipOutput->putref_PointCoordinateSystem(m_ipOutputGCS);
    }

    if (!m_ipUtility) _com_issue_error(E_POINTER);
    m_ipUtility->BeginRowLoop(ipTable);
    // Set before the row groups are created, so a failure there still closes the bracket.
    bracketOpen = true;
    groups = std::make_unique<CRowGroups>(ipTable);

    LONG totalCount = 0;
    ipTable->RowCount(nullptr, &totalCount);
    OxGpUtils::InitProgress(pTrackCancel, totalCount, 1, 194);
    long processed = 0;
    long invalidCount = 0;

    // Coordinates read from text go into one point: nothing a row hands it to keeps it.
    IPointPtr ipParsedPoint;
    IFeatureCursorPtr ipFeatureCursor;
    ICursorPtr ipRowCursor;
    IRowPtr ipRow;
    IFeaturePtr ipFeature;
    // Shape input goes through a feature cursor. ipFeature and ipRow are then two interfaces of
    // one object: values are put through the row and the update is made through the feature.
    if (m_cfInput == c_cfSHAPE) {
      if (!ipFeatureClass) _com_issue_error(E_POINTER);
      ipFeatureClass->Update(nullptr, VARIANT_FALSE, &ipFeatureCursor);
      ipFeatureCursor->NextFeature(&ipFeature);
      ipRow = Query<IRowPtr>(ipFeature.GetInterfacePtr());
    } else {
      // Parsed text yields decimal degrees, so there is nothing to unproject even if the user
      // chose a projected system. Leaving this set would send degrees through the projection.
      m_ipInputPCS = nullptr;
      ipTable->Update(nullptr, VARIANT_FALSE, &ipRowCursor);
      ipRowCursor->NextRow(&ipRow);
    }

    while (ipRow) {
      LONG oid = -1;
      ipRow->get_OID(&oid);
      Logger::Trace(L"processing record ID %d", int(oid));
      Logger::Indent();

      IPointPtr ipPoint;
      if (m_cfInput == c_cfSHAPE) {
        IGeometryPtr ipShape;
        // A copy of the geometry is taken because the transformation changes the point in place,
        // and the stored shape must keep its coordinates.
        ipFeature->get_ShapeCopy(&ipShape);
        ipPoint = Query<IPointPtr>(ipShape.GetInterfacePtr());
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (ipPoint) ipPoint->get_IsEmpty(&empty);
        if (!ipPoint || empty == VARIANT_TRUE) {
          ipPoint = nullptr;
          ++invalidCount;
          Logger::Trace(L"the feature geometry is null");
          if (pMessages) {
            CString text;
            text.FormatMessage(163, std::to_wstring(oid).c_str());
            pMessages->AddWarning(CComBSTR(text.GetString()));
          }
        }
      } else {
        CComVariant xValue, yValue;
        if (idxXField >= 0) ipRow->get_Value(LONG(idxXField), &xValue);
        CComBSTR coordinate = CellText(xValue);
        // The two cells are joined as Y, a space, then X, so that latitude comes first. X = -117.2
        // and Y = 34.5 give the text 34.5 -117.2.
        if (inputSpec.FieldCount > 1) {
          if (idxYField >= 0) ipRow->get_Value(LONG(idxYField), &yValue);
          CComBSTR both = CellText(yValue);
          both.Append(L" ");
          both.Append(coordinate);
          coordinate = both;
        }
        Logger::Trace(L"input coordinate string:  '%s'", coordinate.m_str ? coordinate.m_str : L"");
        // An empty MGRS cell names no place: it is an invalid row, not 0N 0E.
        bool parsed = false;
        double x = 0, y = 0;
        if (ipInput && coordinate.Length() > 0 && !(m_cfInput == c_cfMGRS && coordinate == L" ")) {
          // Both steps must succeed: the text has to be accepted, and it has to yield decimal
          // degrees.
          parsed = SUCCEEDED(ipInput->put_Text(coordinate)) && SUCCEEDED(ipInput->GetDecimalDegrees(&x, &y));
        }
        if (parsed) {
          if (!ipParsedPoint) ipParsedPoint.CreateInstance(CLSID_Point);
          if (!ipParsedPoint) _com_issue_error(E_POINTER);
          ipPoint = ipParsedPoint;
          ipPoint->PutCoords(x, y);
        } else {
          ++invalidCount;
          Logger::Trace(L"coordinate string was not valid");
          if (pMessages) {
            CString text;
            text.FormatMessage(193, std::to_wstring(oid).c_str(), coordinate.m_str ? coordinate.m_str : L"");
            pMessages->AddWarning(CComBSTR(text.GetString()));
          }
        }
      }

      // Either condition is enough. A projected shape whose geographic system matches the target
      // has no transformation to apply but still has to be unprojected.
      if (ipPoint && (m_enableTransformationParameter || m_ipInputPCS)) {
        double x = 0, y = 0;
        ipPoint->QueryCoords(&x, &y);
        Logger::Trace(L"untransformed (projected) decimal coordinates = (%f, %f)", x, y);
        const HRESULT hrTransform =
            TransformationUtil::Transform(ipPoint, m_ipTransformation, m_direction, m_ipInputPCS, nullptr);
        // A transformation that cannot be applied at all (its grid is not
        // installed) fails the run with the platform's reason.
        if (hrTransform == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) _com_issue_error(hrTransform);
        ipPoint->QueryCoords(&x, &y);
        // A point that could not be moved is not written as if it had been.
        if (FAILED(hrTransform) || !std::isfinite(x) || !std::isfinite(y)) {
          Logger::Trace(L"the point could not be transformed");
          ++invalidCount;
          if (pMessages) {
            CString text;
            text.FormatMessage(237, std::to_wstring(oid).c_str());
            pMessages->AddWarning(CComBSTR(text.GetString()));
          }
          ipPoint = nullptr;
        } else {
          Logger::Trace(L"transformed (unprojected) decimal coordinates = (%f, %f)", x, y);
        }
      } else if (ipPoint) {
        double x = 0, y = 0;
        ipPoint->QueryCoords(&x, &y);
        Logger::Trace(L"input decimal coordinates = (%f, %f)", x, y);
      }

      if (ipPoint) {
        // By now the coordinates are in the output geographic system, so the point is labelled
        // with it before the formatter reads it.
        ipPoint->putref_SpatialReference(m_ipOutputGCS);
        CComVariant first, second;
        if (ipOutput) {
          CComBSTR text;
          if (SUCCEEDED(ipOutput->putref_Point(ipPoint))) ipOutput->get_Text(&text);
          if (text.Length() > 0) {
            Logger::Trace(L"%s = %s", outputSpec.Code, text.m_str);
            if (outputSpec.FieldCount > 1) {
              // The first generated field receives longitude and the second latitude, the same
              // order as x and y in the DD_BINARY branch.
              SplitString(text, first, second);
              Logger::Trace(L"formatted components = '%s' and '%s'", first.vt == VT_BSTR ? first.bstrVal : L"",
                            second.vt == VT_BSTR ? second.bstrVal : L"");
            } else {
              first = text;
            }
          } else {
            Logger::Trace(L"error formatting %s", outputSpec.Code);
          }
        } else if (m_cfOutput == c_cfDD_BINARY) {
          double x = 0, y = 0;
          ipPoint->QueryCoords(&x, &y);
          first = x;
          second = y;
        }
        if (outputSpec.FieldCount != 0 && idxGenField1 >= 0) ipRow->put_Value(LONG(idxGenField1), first);
        if (outputSpec.FieldCount > 1 && idxGenField2 >= 0) ipRow->put_Value(LONG(idxGenField2), second);
        // The update goes through the cursor that supplied the row; exactly one of the two cursors
        // is open.
        HRESULT hrStore = ipFeatureCursor ? ipFeatureCursor->UpdateFeature(ipFeature) : ipRowCursor->UpdateRow(ipRow);
        if (FAILED(hrStore)) CRowGroups::Raise(hrStore);
        groups->Stored();
      }

      Logger::Unindent();
      // A true result stops the run early and still returns S_OK. The flag is cleared before
      // EndRowLoop, so that a failure there does not make the handler end the bracket a second
      // time.
      if (OxGpUtils::TickProgress(pTrackCancel, processed, 1)) {
        bracketOpen = false;
        // The rows converted so far stay: a commit that fails fails the run.
        const HRESULT hrEnd = m_ipUtility->EndRowLoop(VARIANT_TRUE);
        if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
        groups->Committed();
        return S_OK;
      }
      // The current row is released before the next is fetched. At the end of the data the pointer
      // stays empty, which ends the loop.
      ipRow = nullptr;
      if (ipFeatureCursor) {
        ipFeature = nullptr;
        ipFeatureCursor->NextFeature(&ipFeature);
        ipRow = Query<IRowPtr>(ipFeature.GetInterfacePtr());
      } else {
        ipRowCursor->NextRow(&ipRow);
      }
    }

    // Each bad row has had its own warning; this adds the total. Invalid rows do not make the run
    // fail.
    if (invalidCount > 0) {
      Logger::Trace(L"invalid coordinate count = %d", int(invalidCount));
      if (pMessages) {
        CString text;
        text.FormatMessage(153, std::to_wstring(invalidCount).c_str());
        pMessages->AddWarning(CComBSTR(text.GetString()));
      }
    }
    // Flushing comes before the bracket is ended, so an error from pending updates is raised while
    // the handler can still close the bracket.
    const HRESULT hrFlush = ipFeatureCursor ? ipFeatureCursor->Flush() : ipRowCursor->Flush();
    if (FAILED(hrFlush)) CRowGroups::Raise(hrFlush);
    bracketOpen = false;
    const HRESULT hrEnd = m_ipUtility->EndRowLoop(VARIANT_FALSE);
    if (FAILED(hrEnd)) CRowGroups::Raise(hrEnd);
    return S_OK;
  } catch (_com_error& error) {
    // The bracket is closed first, then the error is reported, and then the row groups report what
    // was kept. The groups may not exist yet if the failure came early, hence the test.
    if (bracketOpen) CRowGroups::EndBracket(m_ipUtility, groups.get());
    OxGpUtils::ReportComError(pMessages, error);
    if (groups) groups->ReportKept(pMessages);
    return error.Error();
  } catch (...) {
    if (bracketOpen) CRowGroups::EndBracket(m_ipUtility, groups.get());
    OxGpUtils::ReportExecutionError(pMessages);
    if (groups) groups->ReportKept(pMessages);
    return E_FAIL;
  }
}
