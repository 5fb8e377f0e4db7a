// Fields of parameters and tables, field maps, SQL literals and geometry definitions.
#include <charconv>
#include <cmath>
#include <string>
#include <cstdio>
#include <cwchar>

#include "Logger.h"
#include "OxGpUtils.h"
#include "TransformationUtil.h"

namespace OxGpUtils {

namespace {

// Null arguments, a failed lookup and an unknown name all give -1, the mark for "no such field"
// that the field map stores and CloneGeometryDef tests for.
LONG FindByName(IFields* pFields, BSTR name) {
  LONG index = -1;
  if (pFields == nullptr || name == nullptr) return -1;
  if (FAILED(pFields->FindField(name, &index))) return -1;
  return index;
}

// The editing interface is taken from the caller's own collection, so the field is appended in
// place and becomes its last one. CopyField depends on that position.
HRESULT AddNewField(IFields* pFields, IField* pField) {
  IFieldsEditPtr ipEdit(pFields);
  return ipEdit->AddField(pField);
}

}  // namespace

// Records one input-to-output pair by both name and index, so that either can later be rebuilt
// from the other. Without an input field only the output side is filled in. Without an output
// collection nothing is recorded.
void OneToOneFieldMap::Add(IFields* pInputFields, IField* pInputField, IFields* pOutputFields, IField* pOutputField) {
  if (pOutputFields == nullptr) return;
  OneFieldMapping mapping;
  if (pInputFields != nullptr && pInputField != nullptr) {
    pInputField->get_Name(&mapping.inputFieldName);
    mapping.inputFieldIndex = FindByName(pInputFields, mapping.inputFieldName);
  }
  if (pOutputField != nullptr) {
    pOutputField->get_Name(&mapping.outputFieldName);
    mapping.outputFieldIndex = FindByName(pOutputFields, mapping.outputFieldName);
  } else {
    // No output field means the one appended last, so the call must directly follow the append.
    // With 5 output fields the mapping gets index 4; with none it gets -1 and no name.
    LONG count = 0;
    pOutputFields->get_FieldCount(&count);
    mapping.outputFieldIndex = count - 1;
    IFieldPtr ipLast;
    if (count > 0) pOutputFields->get_Field(count - 1, &ipLast);
    if (ipLast) ipLast->get_Name(&mapping.outputFieldName);
  }
  m_mappings.push_back(mapping);
}

// Trusts the stored indices and refreshes the names, which suits fields renamed in place.
// UpdateOutputIndices does the reverse and suits fields that have moved.
void OneToOneFieldMap::UpdateOutputNames(IFields* pOutputFields) {
  if (pOutputFields == nullptr) return;
  for (OneFieldMapping& mapping : m_mappings) {
    if (mapping.outputFieldIndex < 0) continue;
    IFieldPtr ipField;
    pOutputFields->get_Field(mapping.outputFieldIndex, &ipField);
    if (!ipField) continue;
    // The old string has to be freed first, because get_Name overwrites the pointer and would leak
    // it.
    mapping.outputFieldName.Empty();
    ipField->get_Name(&mapping.outputFieldName);
  }
}

// A name that is no longer found sets its index to -1, and UpdateOutputNames then skips that
// mapping. Mappings without a name keep the index they had.
void OneToOneFieldMap::UpdateOutputIndices(IFields* pOutputFields) {
  if (pOutputFields == nullptr) return;
  for (OneFieldMapping& mapping : m_mappings)
    if (mapping.outputFieldName.Length() > 0)
      mapping.outputFieldIndex = FindByName(pOutputFields, mapping.outputFieldName);
}

void OneToOneFieldMap::DumpToLogger() const {
  Logger::Debug(L"field map");
  Logger::Indent();
  for (const OneFieldMapping& m : m_mappings)
    Logger::Debug(L"%2d to %2d:  '%s' to '%s'", int(m.inputFieldIndex), int(m.outputFieldIndex),
                  m.inputFieldName.m_str ? m.inputFieldName.m_str : L"",
                  m.outputFieldName.m_str ? m.outputFieldName.m_str : L"");
  Logger::Unindent();
}

// Resolves the field by the text of its parameter value against the table value. An empty field
// value fails with E_FAIL before any lookup is made.
HRESULT GetField(IGPValue* pTableValue, IGPValue* pFieldValue, IField** ppField) {
  if (ppField == nullptr) return E_POINTER;
  *ppField = nullptr;
  if (pTableValue == nullptr || pFieldValue == nullptr) return E_POINTER;
  if (IsEmpty(pFieldValue)) return E_FAIL;
  CComBSTR name;
  name.Attach(GetValueAsText(pFieldValue));
  return GetUtility()->FindField(pTableValue, name, ppField);
}

// The value -1 stands for "no type" when the field is null, so ConvertResolution can test a field
// it failed to fetch without a separate null check.
veskFieldType GetFieldType(IField* pField) {
  if (pField == nullptr) return veskFieldType(-1);
  veskFieldType type = veskFieldType(-1);
  pField->get_Type(&type);
  return type;
}

HRESULT OpenField(IArray* pParameters, long fieldIndex, long tableIndex, IGPMessages* pMessages, IField** ppField) {
  if (ppField == nullptr || pParameters == nullptr) return E_POINTER;
  *ppField = nullptr;
  IGPValuePtr ipField = GetParamValue(fieldIndex, pParameters);
  IGPValuePtr ipTable = GetParamValue(tableIndex, pParameters);
  const HRESULT hr = GetField(ipTable, ipField, ppField);
  // The message depends on the missing field and not on the result code. It is filed against the
  // field parameter, even when the table is what could not be resolved.
  if (*ppField == nullptr && pMessages != nullptr) ParameterError(pMessages, pParameters, fieldIndex, 172);
  return hr;
}

HRESULT CreateField(IFields* pFields, CComBSTR name, veskFieldType type) {
  if (pFields == nullptr) return E_POINTER;
  // A blank name adds nothing and still succeeds, so a caller can leave out an optional field
  // without a test of its own. CreateStringField and CreateShapeField follow the same rule.
  if (name.Length() == 0) return S_OK;
  IFieldEditPtr ipField(CLSID_Field);
  ipField->put_Name(name);
  ipField->put_Type(type);
  return AddNewField(pFields, ipField);
}

HRESULT CreateStringField(IFields* pFields, CComBSTR name, long length) {
  if (pFields == nullptr) return E_POINTER;
  if (name.Length() == 0) return S_OK;
  IFieldEditPtr ipField(CLSID_Field);
  ipField->put_Name(name);
  ipField->put_Type(veskFieldTypeString);
  ipField->put_Length(LONG(length));
  return AddNewField(pFields, ipField);
}

HRESULT CreateShapeField(IFields* pFields, CComBSTR name, IGeometryDef* pGeometryDef) {
  // The geometry definition is checked before the name, so a null definition is an error even when
  // the name is blank.
  if (pFields == nullptr || pGeometryDef == nullptr) return E_POINTER;
  if (name.Length() == 0) return S_OK;
  IFieldEditPtr ipField(CLSID_Field);
  ipField->put_Name(name);
  ipField->put_Type(veskFieldTypeGeometry);
  ipField->putref_GeometryDef(pGeometryDef);
  return AddNewField(pFields, ipField);
}

// Builds a new field from the input's properties instead of adding the input field itself. The
// copy is always editable, nullable and not required, whatever the input was. Domain, default
// value and sizes are carried over.
HRESULT CopyField(IField* pInputField, IFields* pOutputFields, IDETable* pInputTable, OneToOneFieldMap* pFieldMap) {
  if (pInputField == nullptr || pOutputFields == nullptr) return E_POINTER;
  CComBSTR name, alias;
  veskFieldType type = veskFieldTypeString;
  IDomainPtr ipDomain;
  CComVariant defaultValue;
  LONG length = 0, precision = 0, scale = 0;
  pInputField->get_Name(&name);
  pInputField->get_AliasName(&alias);
  pInputField->get_Type(&type);
  pInputField->get_Domain(&ipDomain);
  pInputField->get_DefaultValue(&defaultValue);
  pInputField->get_Length(&length);
  pInputField->get_Precision(&precision);
  pInputField->get_Scale(&scale);
  // An object ID becomes a plain integer, so its numbers can be stored as ordinary data in a table
  // that has an ID column of its own.
  if (type == veskFieldTypeOID) type = veskFieldTypeInteger;
  // Geometry fields are refused before the output is touched; they need a geometry definition,
  // which CreateShapeField takes.
  if (type == veskFieldTypeGeometry) return E_INVALIDARG;

  IFieldEditPtr ipField(CLSID_Field);
  ipField->put_AliasName(alias);
  ipField->put_DefaultValue(defaultValue);
  ipField->put_DomainFixed(VARIANT_FALSE);
  ipField->put_Editable(VARIANT_TRUE);
  ipField->put_IsNullable(VARIANT_TRUE);
  ipField->put_Length(length);
  ipField->put_Name(name);
  ipField->put_Precision(precision);
  ipField->put_Required(VARIANT_FALSE);
  ipField->put_Scale(scale);
  ipField->put_Type(type);
  if (ipDomain) ipField->putref_Domain(ipDomain);
  HRESULT hr = AddNewField(pOutputFields, ipField);
  if (FAILED(hr)) return hr;
  if (pInputTable != nullptr && pFieldMap != nullptr) {
    IFieldsPtr ipInputFields;
    hr = pInputTable->get_Fields(&ipInputFields);
    // The null output field tells Add to use the last output field, which is the one just
    // appended. Adding another field between the two steps would map the input to the wrong
    // column.
    pFieldMap->Add(ipInputFields, pInputField, pOutputFields, nullptr);
  }
  return hr;
}

// The delimiter follows the type of the original variant, not the converted text: quotes for
// strings, # for dates, nothing for the rest. O'Brien becomes 'O''Brien' and the number 2.5 stays
// 2.5. A value that cannot be converted leaves an empty text between its delimiters.
CString MakeSQLTextLiteral(CComVariant value) {
  CString converted;
  // Numbers are written as SQL reads them, with '.' whatever the user's locale.
  if (value.vt == VT_R4 || value.vt == VT_R8) {
    // Widening keeps the exact single-precision value, so a float 0.1 is written as
    // 0.10000000149011612.
    const double number = value.vt == VT_R4 ? double(value.fltVal) : value.dblVal;
    char buffer[64];
    // The output is the shortest text that reads back as the same double, which fits easily in 64
    // characters. It has no terminator, so the end comes from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    converted = CString(std::string(buffer, result.ptr).c_str());
  } else {
    CComVariant text;
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)) && text.vt == VT_BSTR) converted = text.bstrVal;
  }
  const wchar_t* delimiter = value.vt == VT_BSTR ? L"'" : value.vt == VT_DATE ? L"#" : L"";
  converted.Replace(L"'", L"''");
  return CString(delimiter) + converted + delimiter;
}

// Embedded double quotes are doubled so that they cannot end the name early: a"b becomes "a""b".
CString MakeSQLName(const CString& name) {
  CString quoted(name);
  quoted.Replace(L"\"", L"\"\"");
  return L"\"" + quoted + L"\"";
}

bool IsXYDomainEmpty(ISpatialReference* pSpatialReference) {
  if (pSpatialReference == nullptr) return true;
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  if (FAILED(pSpatialReference->GetDomain(&xMin, &xMax, &yMin, &yMax))) return true;
  // NaN needs its own test because every ordered comparison with it is false, so the size check
  // below would take such a domain for a filled one.
  if (std::isnan(xMin) || std::isnan(xMax) || std::isnan(yMin) || std::isnan(yMax)) return true;
  return xMax - xMin <= 0 || yMax - yMin <= 0;
}

// Carries the domain of one reference over to another by converting its lower-left and upper-right
// corners. When the source is null or has no usable domain, the whole globe in degrees, -180 to
// 180 by -90 to 90, is converted instead.
HRESULT SetXYDomain(ISpatialReference* pToSet, ISpatialReference* pToCopy, IGeoTransformation* pGeoTrans,
                    veskTransformDirection direction) {
  if (pToSet == nullptr) return E_POINTER;
  double xMin = -180, xMax = 180, yMin = -90, yMax = 90;
  if (!IsXYDomainEmpty(pToCopy)) pToCopy->GetDomain(&xMin, &xMax, &yMin, &yMax);
  // A reference that is not a projected coordinate system leaves its pointer null here, and
  // Transform is called with that null.
  IProjectedCoordinateSystemPtr ipFrom(pToCopy), ipTo(pToSet);
  // A corner that cannot be converted leaves the domain as it was.
  HRESULT hr = TransformationUtil::Transform(xMin, yMin, pGeoTrans, direction, ipFrom, ipTo);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = TransformationUtil::Transform(xMax, yMax, pGeoTrans, direction, ipFrom, ipTo))) return hr;
  Logger::Debug(L"set domain to [%f, %f] x [%f, %f]", xMin, xMax, yMin, yMax);
  return pToSet->SetDomain(xMin, xMax, yMin, yMax);
}

// Replaces the spatial reference of the first geometry field only and returns at once. A
// collection without a geometry field gives E_FAIL.
HRESULT ConvertResolution(IFields* pFields, bool convertHighToLow) {
  if (pFields == nullptr) return E_POINTER;
  LONG count = 0;
  pFields->get_FieldCount(&count);
  for (LONG i = 0; i < count; ++i) {
    IFieldPtr ipOld;
    pFields->get_Field(i, &ipOld);
    if (GetFieldType(ipOld) != veskFieldTypeGeometry) continue;
    CComBSTR name;
    ipOld->get_Name(&name);
    // The replacement takes over the name, the type and the geometry definition; its other
    // properties are those of a newly created field.
    IFieldEditPtr ipNew(CLSID_Field);
    ipNew->put_Name(name);
    ipNew->put_Type(veskFieldTypeGeometry);
    IGeometryDefPtr ipOldDef;
    ipOld->get_GeometryDef(&ipOldDef);
    ISpatialReferencePtr ipOldReference;
    ipOldDef->get_SpatialReference(&ipOldReference);
    ISpatialReferenceFactory3Ptr ipFactory(CLSID_SpatialReferenceEnvironment);
    ISpatialReferencePtr ipNewReference;
    if (convertHighToLow) {
      IEnvelopePtr ipEnvelope(CLSID_Envelope);
      ipFactory->ConstructLowPrecisionSpatialReference(VARIANT_FALSE, ipOldReference, ipEnvelope, &ipNewReference);
    } else {
      ipFactory->ConstructHighPrecisionSpatialReference(ipOldReference, -1, -1, -1, &ipNewReference);
    }
    IClonePtr ipClone;
    // The definition is cloned so that the new reference is set on a copy and the old field's
    // definition stays as it was.
    IClonePtr(ipOldDef)->Clone(&ipClone);
    IGeometryDefEditPtr ipNewDef(ipClone);
    ipNewDef->putref_SpatialReference(ipNewReference);
    ipNew->putref_GeometryDef(ipNewDef);
    IFieldsEditPtr ipEdit(pFields);
    // Replacing at the same index keeps the order of the fields, so indices held elsewhere, as in
    // a field map, still point to the same columns.
    return ipEdit->putref_Field(i, ipNew);
  }
  return E_FAIL;
}

// Finds the shape field by the name the feature class reports and returns a copy of its
// definition, which the caller owns and may edit. An unknown shape field gives E_INVALIDARG, a
// field without a definition E_POINTER, and a failed copy E_NOINTERFACE.
HRESULT CloneGeometryDef(IDEFeatureClass* pDEFeatureClass, IGeometryDef** ppGeometryDef) {
  if (ppGeometryDef == nullptr) return E_POINTER;
  *ppGeometryDef = nullptr;
  if (pDEFeatureClass == nullptr) return E_POINTER;
  CComBSTR shapeName;
  pDEFeatureClass->get_ShapeFieldName(&shapeName);
  IDETablePtr ipTable(pDEFeatureClass);
  IFieldsPtr ipFields;
  ipTable->get_Fields(&ipFields);
  const LONG index = FindByName(ipFields, shapeName);
  if (index < 0) return E_INVALIDARG;
  IFieldPtr ipShape;
  ipFields->get_Field(index, &ipShape);
  IGeometryDefPtr ipDef;
  if (ipShape) ipShape->get_GeometryDef(&ipDef);
  if (!ipDef) return E_POINTER;
  IClonePtr ipSource(ipDef);
  if (!ipSource) return E_NOINTERFACE;
  IClonePtr ipClone;
  HRESULT hr = ipSource->Clone(&ipClone);
  if (FAILED(hr) || !ipClone) return E_NOINTERFACE;
  hr = ipClone.QueryInterface(IID_IGeometryDef, ppGeometryDef);
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// Writes the M and Z flags and the spatial grids from the environment into the caller's
// definition. The input may be null; "Same As Input" then counts as off.
HRESULT GetGPEnvGeometryDef(IGPEnvironmentManager* pEnvMgr, IDEFeatureClass* pInput, IGeometryDef* pGeometryDef) {
  IGeometryDefEditPtr ipEdit(pGeometryDef);
  if (!ipEdit) return E_POINTER;
  // "Same As Input" takes the input's own flag, read from its shape field.
  auto flag = [&](const wchar_t* setting, bool m) -> VARIANT_BOOL {
    CComBSTR text;
    text.Attach(GetGPEnvString(pEnvMgr, setting));
    const CString value(text);
    // The comparison is exact, including case. A missing setting arrives as empty text and ends as
    // false.
    if (value == L"Enabled") return VARIANT_TRUE;
    if (value != L"Same As Input" || pInput == nullptr) return VARIANT_FALSE;
    IGeometryDefPtr ipInputDef;
    CloneGeometryDef(pInput, &ipInputDef);
    VARIANT_BOOL has = VARIANT_FALSE;
    if (ipInputDef) m ? ipInputDef->get_HasM(&has) : ipInputDef->get_HasZ(&has);
    return has == VARIANT_TRUE ? VARIANT_TRUE : VARIANT_FALSE;
  };
  const VARIANT_BOOL hasM = flag(L"outputMFlag", true);
  const VARIANT_BOOL hasZ = flag(L"outputZFlag", false);
  double sizes[3];
  const wchar_t* const names[3] = {L"spatialGrid1", L"spatialGrid2", L"spatialGrid3"};
  LONG gridCount = 0;
  for (int i = 0; i < 3; ++i) {
    sizes[i] = GetGPEnvDouble(pEnvMgr, names[i]);
    // Written as a negated test so that NaN also becomes 0, as negative sizes do.
    if (!(sizes[i] > 0)) sizes[i] = 0;
    // The count reaches up to the last positive size, so gaps are kept as 0: sizes 0, 50, 0 give a
    // count of 2 with grids 0 and 50.
    if (sizes[i] > 0) gridCount = i + 1;
  }
  // With no positive size the definition keeps the grids it already has. Otherwise the count is
  // set first, so that each index written afterwards lies within it.
  if (gridCount > 0) {
    ipEdit->put_GridCount(gridCount);
    for (LONG i = 0; i < gridCount; ++i) ipEdit->put_GridSize(i, sizes[i]);
  }
  ipEdit->put_HasM(hasM);
  ipEdit->put_HasZ(hasZ);
  return S_OK;
}

}  // namespace OxGpUtils
