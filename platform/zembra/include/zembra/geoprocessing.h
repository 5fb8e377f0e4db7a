// veskGeoprocessing: the geoprocessing framework's object model: functions and
// their factories, parameters, data types, values, domains, schemas, messages,
// the environment and the utility object.
#pragma once

#include <windows.h>

#include <zembra/geodatabase.h>
#include <zembra/system.h>

// Objects of the display library that the interfaces pass around (zembra/carto.h).
struct ILayer;
struct IMap;

OX_DEFINE_GUID(LIBID_veskGeoprocessing, "52400BCE-7241-4FD5-9F02-50E5BA57F0A8");

// Component category of geoprocessing function factories: a factory whose
// class is registered in it (its registry script adds the category under the
// class's "Implemented Categories" key) is found by every geoprocessor.
OX_DEFINE_GUID(CATID_GPFunctionFactories, "D68B4AC2-69B0-4857-A09A-5BD2C8DD0004");

// ---------------------------------------------------------------------------
// Enumerations (32-bit).
enum veskGPParameterDirection : int32_t { veskGPParameterDirectionInput = 0, veskGPParameterDirectionOutput = 1 };

enum veskGPParameterType : int32_t {
  veskGPParameterTypeRequired = 0,
  veskGPParameterTypeOptional = 1,
  veskGPParameterTypeDerived = 2
};

enum veskGPMessageType : int32_t {
  veskGPMessageTypeInformative = 0,
  veskGPMessageTypeProcessDefinition = 1,
  veskGPMessageTypeProcessStart = 2,
  veskGPMessageTypeProcessStop = 3,
  veskGPMessageTypeWarning = 50,
  veskGPMessageTypeError = 100,
  veskGPMessageTypeEmpty = 101,
  veskGPMessageTypeGDBError = 102,
  veskGPMessageTypeAbort = 200
};

struct IGPDataType;
struct IGPDomain;
struct IGPMessage;
struct IGPMessages;
struct IGPSchema;
struct IGPEnvironmentManager;
struct IGPFunction;
struct IGPFunctionFactory;
struct IGPName;

// ---------------------------------------------------------------------------
// Messages.
OX_DEFINE_IID(IGPMessage, "2067F9D3-CD0F-4F95-9742-2F80F51ADE3B");
struct IGPMessage : public IUnknown {
  STDMETHOD(get_Type)(veskGPMessageType* Type) PURE;
  STDMETHOD(put_Type)(veskGPMessageType Type) PURE;
  STDMETHOD(get_ErrorCode)(LONG* ErrorCode) PURE;
  STDMETHOD(put_ErrorCode)(LONG ErrorCode) PURE;
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
  STDMETHOD(IsError)(VARIANT_BOOL* isError) PURE;  // error, GDB error or abort
  STDMETHOD(IsWarning)(VARIANT_BOOL* isWarning) PURE;
  STDMETHOD(IsInformational)(VARIANT_BOOL* isInfo) PURE;  // types below 50
};

// An ordered list of messages. During validation message i belongs to parameter i.
OX_DEFINE_IID(IGPMessages, "CBAFBD68-CBE3-44B3-BD5F-8141BA129D28");
struct IGPMessages : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(GetMessage)(LONG index, IGPMessage** ppMessage) PURE;
  // The most severe type in the list (veskGPMessageTypeEmpty for none).
  STDMETHOD(get_MaxSeverity)(veskGPMessageType* Severity) PURE;
  STDMETHOD(AddMessage)(BSTR Message) PURE;
  STDMETHOD(AddWarning)(BSTR Message) PURE;
  STDMETHOD(AddError)(LONG ErrorCode, BSTR Message) PURE;
  STDMETHOD(AddAbort)(BSTR Message) PURE;
  STDMETHOD(Add)(IGPMessage* pMessage) PURE;
  STDMETHOD(AddMessages)(IGPMessages* pMessages) PURE;
  STDMETHOD(Replace)(LONG index, IGPMessage* pMessage) PURE;
  STDMETHOD(ReplaceMessage)(LONG index, BSTR Message) PURE;
  STDMETHOD(ReplaceWarning)(LONG index, BSTR Message) PURE;
  STDMETHOD(ReplaceError)(LONG index, LONG ErrorCode, BSTR Message) PURE;
  STDMETHOD(Remove)(LONG index) PURE;
  // Message index becomes an empty one (type veskGPMessageTypeEmpty, no text).
  STDMETHOD(ClearMessage)(LONG index) PURE;
  STDMETHOD(Clear)() PURE;
  // Empties the list and fills it with count empty messages, one per parameter.
  STDMETHOD(Init)(LONG count) PURE;
};

// ---------------------------------------------------------------------------
// Values.
OX_DEFINE_IID(IGPValue, "0F3CA77E-1EF5-4E96-8F4D-E0E2F15B201D");
struct IGPValue : public IUnknown {
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(get_IsEmpty)(VARIANT_BOOL* IsEmpty) PURE;
  STDMETHOD(Empty)() PURE;
  STDMETHOD(GetAsText)(BSTR* Text) PURE;
  // Parses Text into this value; a text that does not parse leaves the value
  // unchanged and comes back as an error message (null message on success).
  STDMETHOD(SetAsText)(BSTR Text, IGPMessage** ppMessage) PURE;
};

OX_DEFINE_IID(IGPString, "99AAA55E-4728-4E17-A8DF-42BF38690572");
struct IGPString : public IUnknown {
  STDMETHOD(get_Value)(BSTR* Value) PURE;
  STDMETHOD(put_Value)(BSTR Value) PURE;
};

OX_DEFINE_IID(IGPLong, "1A41FC39-A203-4978-A818-B138FBBB4B81");
struct IGPLong : public IUnknown {
  STDMETHOD(get_Value)(LONG* Value) PURE;
  STDMETHOD(put_Value)(LONG Value) PURE;
};

OX_DEFINE_IID(IGPDouble, "5CA94D94-BA0B-405F-81BD-ED320A1612AA");
struct IGPDouble : public IUnknown {
  STDMETHOD(get_Value)(double* Value) PURE;
  STDMETHOD(put_Value)(double Value) PURE;
};

OX_DEFINE_IID(IGPBoolean, "043A126B-9D45-4072-8406-9C887EB70399");
struct IGPBoolean : public IUnknown {
  STDMETHOD(get_Value)(VARIANT_BOOL* Value) PURE;
  STDMETHOD(put_Value)(VARIANT_BOOL Value) PURE;
};

OX_DEFINE_IID(IGPDate, "5C22B7CC-BCD5-4B64-A070-FA4410C68E32");
struct IGPDate : public IUnknown {
  STDMETHOD(get_Value)(DATE* Value) PURE;
  STDMETHOD(put_Value)(DATE Value) PURE;
};

// An ordered list of member values of one data type ("a;b;c" as text).
OX_DEFINE_IID(IGPMultiValue, "F52DDB2F-F15C-474F-A0E2-76224F38B4F5");
struct IGPMultiValue : public IUnknown {
  STDMETHOD(get_MemberDataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(putref_MemberDataType)(IGPDataType* pDataType) PURE;
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_Value)(LONG index, IGPValue** ppValue) PURE;
  STDMETHOD(AddValue)(IGPValue* pValue) PURE;
  STDMETHOD(Insert)(LONG index, IGPValue* pValue) PURE;
  STDMETHOD(Remove)(LONG index) PURE;
  STDMETHOD(RemoveAll)() PURE;
};

// A value that stands in for another (the outputs of one tool feeding the next).
OX_DEFINE_IID(IGPVariable, "00C32F9A-1483-4C1F-A3FD-CF14FC89C943");
struct IGPVariable : public IUnknown {
  STDMETHOD(get_Value)(IGPValue** ppValue) PURE;
  STDMETHOD(putref_Value)(IGPValue* pValue) PURE;
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(putref_DataType)(IGPDataType* pDataType) PURE;
  STDMETHOD(get_Derived)(VARIANT_BOOL* Derived) PURE;
  STDMETHOD(put_Derived)(VARIANT_BOOL Derived) PURE;
};

OX_DEFINE_IID(IGPCoordinateSystem, "71D11E9B-66FE-4808-A18F-A6BBB183B166");
struct IGPCoordinateSystem : public IUnknown {
  STDMETHOD(get_SpatialReference)(ISpatialReference** ppSpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* pSpatialReference) PURE;
};

OX_DEFINE_IID(IGPSpatialReference, "33738567-9038-4B82-9694-59E054B2E0B7");
struct IGPSpatialReference : public IUnknown {
  STDMETHOD(get_SpatialReference)(ISpatialReference** ppSpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* pSpatialReference) PURE;
};

// A field named by a field parameter; its text is the field name.
OX_DEFINE_IID(IGPFieldValue, "26A02187-B794-43F0-8435-A18A766E99CF");
struct IGPFieldValue : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  // -1 while unknown.
  STDMETHOD(get_Type)(veskFieldType* Type) PURE;
  STDMETHOD(put_Type)(veskFieldType Type) PURE;
};

// A layer value; its data element describes the layer's data.
OX_DEFINE_IID(IGPLayer, "35012991-846C-4E06-BB67-692649528612");
struct IGPLayer : public IUnknown {
  STDMETHOD(get_DataElement)(IDataElement** ppDataElement) PURE;
  STDMETHOD(putref_DataElement)(IDataElement* pDataElement) PURE;
};

// Raster statistics settings of the environment ("rasterStatistics").
OX_DEFINE_IID(IGPRasterGDBEnvStatistics, "D586548B-6353-4408-948A-34FE07640492");
struct IGPRasterGDBEnvStatistics : public IUnknown {
  STDMETHOD(get_BuildStatistics)(VARIANT_BOOL* Build) PURE;
  STDMETHOD(put_BuildStatistics)(VARIANT_BOOL Build) PURE;
  STDMETHOD(get_SkipFactorX)(LONG* Factor) PURE;
  STDMETHOD(put_SkipFactorX)(LONG Factor) PURE;
  STDMETHOD(get_SkipFactorY)(LONG* Factor) PURE;
  STDMETHOD(put_SkipFactorY)(LONG Factor) PURE;
  STDMETHOD(get_IgnoreValue)(BSTR* IgnoreValue) PURE;
  STDMETHOD(put_IgnoreValue)(BSTR IgnoreValue) PURE;
};

// ---------------------------------------------------------------------------
// Data types.
OX_DEFINE_IID(IGPDataType, "ED43BBE0-3E68-4350-A651-AFFB0745394B");
struct IGPDataType : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) PURE;
  STDMETHOD(get_FullName)(IName** ppName) PURE;
  STDMETHOD(get_ControlCLSID)(IUID** ppCLSID) PURE;
  // A new value of this type parsed from Text; an empty or null text gives an
  // empty value. A text that does not parse gives E_INVALIDARG and no value.
  STDMETHOD(CreateValue)(BSTR Text, IGPValue** ppValue) PURE;
  // Whether a value of pType is acceptable where this type is asked for
  // (null message when it is).
  STDMETHOD(ValidateDataType)(IGPDataType* pType, IGPMessage** ppMessage) PURE;
  // Whether pValue is a sound value of this type (null message when it is).
  STDMETHOD(ValidateValue)(IGPValue* pValue, IGPMessage** ppMessage) PURE;
};

// Interfaces that name each data type; only the multi-value and composite
// types have operations of their own.
OX_DEFINE_IID(IGPStringType, "8535DD97-8E23-4AF8-B1B5-70E8C0FA6556");
struct IGPStringType : public IUnknown {};
OX_DEFINE_IID(IGPLongType, "30AD089C-72CD-4332-ADFA-61A83F3E125E");
struct IGPLongType : public IUnknown {};
OX_DEFINE_IID(IGPDoubleType, "9C2015DB-4486-490E-8CB8-83FC3F8A797B");
struct IGPDoubleType : public IUnknown {};
OX_DEFINE_IID(IGPBooleanType, "7EF3F15E-15AD-456D-9008-5F702CE6FA69");
struct IGPBooleanType : public IUnknown {};
OX_DEFINE_IID(IGPDateType, "8A80BBF7-49BA-4576-88DC-DDB45D622FAD");
struct IGPDateType : public IUnknown {};
OX_DEFINE_IID(IFieldType, "D8046B2C-C0BE-4092-89E8-FB42782215DC");
struct IFieldType : public IUnknown {};
OX_DEFINE_IID(IGPTableViewType, "174F9883-0003-4170-B2FA-D04909E857B4");
struct IGPTableViewType : public IUnknown {};
OX_DEFINE_IID(IGPFeatureLayerType, "CDDE3890-48EA-4C86-8D72-FCD3E7B949BF");
struct IGPFeatureLayerType : public IUnknown {};
OX_DEFINE_IID(IGPSAGeoDataType, "5294F438-C7FF-457F-AB7A-7ED1A5CA89BC");
struct IGPSAGeoDataType : public IUnknown {};
OX_DEFINE_IID(IGPCoordinateSystemType, "438E2375-D1BB-4930-9CD2-A28383BA1C6C");
struct IGPCoordinateSystemType : public IUnknown {};
OX_DEFINE_IID(IGPSpatialReferenceType, "5B0BC113-F15A-4770-96FE-4D7172E490BA");
struct IGPSpatialReferenceType : public IUnknown {};
OX_DEFINE_IID(IDETableType, "C3E3ACFA-B429-4E44-BAC6-B22C7CFBE6B6");
struct IDETableType : public IUnknown {};
OX_DEFINE_IID(IDEFeatureClassType, "807363EC-0443-49F7-B26A-4E156713417D");
struct IDEFeatureClassType : public IUnknown {};
OX_DEFINE_IID(IDEShapeFileType, "81E31F7D-BE95-41D6-8B45-3FC57A5FB978");
struct IDEShapeFileType : public IUnknown {};
OX_DEFINE_IID(IDEDbaseTableType, "57722E09-A76C-4D50-A853-9C12A28AB432");
struct IDEDbaseTableType : public IUnknown {};
OX_DEFINE_IID(IDEWorkspaceType, "EFC7F8DC-1C7D-41C8-BB04-F727CCB894D0");
struct IDEWorkspaceType : public IUnknown {};
OX_DEFINE_IID(IDEFeatureDatasetType, "9BDC457A-964F-480A-984B-36BC0F86FC08");
struct IDEFeatureDatasetType : public IUnknown {};
OX_DEFINE_IID(IDEFolderType, "A0C8F6A4-211B-4390-A802-D0B9529D41D1");
struct IDEFolderType : public IUnknown {};

OX_DEFINE_IID(IGPMultiValueType, "D92AA1FF-ACD5-4D8D-9358-FCCC51EADD7F");
struct IGPMultiValueType : public IUnknown {
  STDMETHOD(get_MemberDataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(putref_MemberDataType)(IGPDataType* pDataType) PURE;
};

// A type that accepts a value of any of its member types (tried in order).
OX_DEFINE_IID(IGPCompositeDataType, "6ACDDF9F-2BDD-4300-8834-7ABC448CD8D7");
struct IGPCompositeDataType : public IUnknown {
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_DataType)(LONG index, IGPDataType** ppDataType) PURE;
  STDMETHOD(AddDataType)(IGPDataType* pDataType) PURE;
  STDMETHOD(RemoveAll)() PURE;
};

// ---------------------------------------------------------------------------
// Domains.
OX_DEFINE_IID(IGPDomain, "F8F24856-C6C0-4FC3-8166-DCE5565D3C0E");
struct IGPDomain : public IUnknown {
  // Null message when the domain accepts pValue, else an error message.
  STDMETHOD(FindValue)(IGPValue* pValue, IGPMessage** ppMessage) PURE;
};

// Codes (values) with names. Values match a code by text.
OX_DEFINE_IID(IGPCodedValueDomain, "AB907895-49D9-4AAE-BE60-4054D8D73369");
struct IGPCodedValueDomain : public IUnknown {
  STDMETHOD(get_CodeCount)(LONG* Count) PURE;
  STDMETHOD(get_Value)(LONG index, IGPValue** ppValue) PURE;
  STDMETHOD(get_Name)(LONG index, BSTR* Name) PURE;
  STDMETHOD(AddCode)(IGPValue* pValue, BSTR Name) PURE;
  STDMETHOD(AddStringCode)(BSTR Value, BSTR Name) PURE;
  // Fills the domain from two comma-separated lists of equal length: codes
  // made from texts through pDataType (a string code without it) and names.
  STDMETHOD(Populate)(BSTR Codes, BSTR Names, IGPDataType* pDataType) PURE;
  // The code named Name (exact match); S_FALSE and null when there is none.
  STDMETHOD(FindName)(BSTR Name, IGPValue** ppValue) PURE;
  // The name of the code whose text is Text; S_FALSE and null when there is none.
  STDMETHOD(FindCode)(BSTR Text, BSTR* Name) PURE;
  STDMETHOD(DeleteCode)(BSTR Text) PURE;
  STDMETHOD(Empty)() PURE;
};

// Which fields of the parameter's table a field parameter may name.
OX_DEFINE_IID(IGPFieldDomain, "FDDF16B5-861C-47D6-B8DE-22FB556A8A70");
struct IGPFieldDomain : public IUnknown {
  // No type added: every field type accepted.
  STDMETHOD(get_TypeCount)(LONG* Count) PURE;
  STDMETHOD(get_Type)(LONG index, veskFieldType* FieldType) PURE;
  STDMETHOD(AddType)(veskFieldType FieldType) PURE;
  STDMETHOD(RemoveType)(veskFieldType FieldType) PURE;
  STDMETHOD(get_ExcludedFieldCount)(LONG* Count) PURE;
  STDMETHOD(get_ExcludedField)(LONG index, BSTR* Name) PURE;
  STDMETHOD(AddExcludedField)(BSTR Name) PURE;
  STDMETHOD(RemoveExcludedField)(LONG index) PURE;
};

// Which feature classes a parameter accepts.
OX_DEFINE_IID(IGPFeatureClassDomain, "F72BD6D2-F12C-4562-BFB2-7274197F0428");
struct IGPFeatureClassDomain : public IUnknown {
  // None added: every feature type accepted.
  STDMETHOD(get_FeatureTypeCount)(LONG* Count) PURE;
  STDMETHOD(get_FeatureType)(LONG index, veskFeatureType* FeatureType) PURE;
  STDMETHOD(AddFeatureType)(veskFeatureType FeatureType) PURE;
  // None added: every geometry type accepted.
  STDMETHOD(get_GeometryTypeCount)(LONG* Count) PURE;
  STDMETHOD(get_GeometryType)(LONG index, veskGeometryType* GeometryType) PURE;
  STDMETHOD(AddType)(veskGeometryType GeometryType) PURE;
  // With the filter on, only classes whose flag equals include are accepted.
  STDMETHOD(SetMFilter)(VARIANT_BOOL filterHasMs, VARIANT_BOOL includeHasMs) PURE;
  STDMETHOD(GetMFilter)(VARIANT_BOOL* filterHasMs, VARIANT_BOOL* includeHasMs) PURE;
  STDMETHOD(SetZFilter)(VARIANT_BOOL filterHasZs, VARIANT_BOOL includeHasZs) PURE;
  STDMETHOD(GetZFilter)(VARIANT_BOOL* filterHasZs, VARIANT_BOOL* includeHasZs) PURE;
  STDMETHOD(SetIndexFilter)(VARIANT_BOOL filterIndex, VARIANT_BOOL typeIndex) PURE;
  STDMETHOD(GetIndexFilter)(VARIANT_BOOL* filterIndex, VARIANT_BOOL* typeIndex) PURE;
};

// Tables and table views: a table parameter accepts any table-like value.
OX_DEFINE_IID(IGPTablesDomain, "5484DEAC-C90C-4C2F-9601-73D04CC15BDA");
struct IGPTablesDomain : public IUnknown {
  // Whether feature classes count as tables (default true).
  STDMETHOD(get_AcceptFeatureClasses)(VARIANT_BOOL* Accept) PURE;
  STDMETHOD(put_AcceptFeatureClasses)(VARIANT_BOOL Accept) PURE;
};

// Data elements of the named kinds ("DETable", "DEFeatureClass", ...).
OX_DEFINE_IID(IDataElementDomain, "79EB9D68-2AEC-4050-97CF-98623B302779");
struct IDataElementDomain : public IUnknown {
  STDMETHOD(get_TypeCount)(LONG* Count) PURE;
  STDMETHOD(get_Type)(LONG index, BSTR* TypeName) PURE;
  STDMETHOD(AddType)(BSTR TypeName) PURE;
};

// ---------------------------------------------------------------------------
// Schemas of derived outputs.
enum veskGPSchemaFieldsType : int32_t {
  veskGPSchemaFieldsNone = 0,
  veskGPSchemaFieldsFirstDependency = 1,
  veskGPSchemaFieldsAll = 2
};

OX_DEFINE_IID(IGPSchema, "840C1CB3-B3F0-409D-8AF5-916770BBEBFC");
struct IGPSchema : public IUnknown {
  // Whether the output starts as a copy of the first dependency's description.
  STDMETHOD(get_CloneDependency)(VARIANT_BOOL* Clone) PURE;
  STDMETHOD(put_CloneDependency)(VARIANT_BOOL Clone) PURE;
};

OX_DEFINE_IID(IGPTableSchema, "D93D4654-DC4F-442D-B6CC-912EFFE1B626");
struct IGPTableSchema : public IUnknown {
  STDMETHOD(get_AdditionalFields)(IFields** ppFields) PURE;
  STDMETHOD(putref_AdditionalFields)(IFields* pFields) PURE;
  STDMETHOD(get_FieldsRule)(veskGPSchemaFieldsType* Rule) PURE;
  STDMETHOD(put_FieldsRule)(veskGPSchemaFieldsType Rule) PURE;
};

OX_DEFINE_IID(IGPFeatureSchema, "C334338F-1CDE-4B29-A1F1-80F223FE80C5");
struct IGPFeatureSchema : public IUnknown {
  STDMETHOD(get_AdditionalFields)(IFields** ppFields) PURE;
  STDMETHOD(putref_AdditionalFields)(IFields* pFields) PURE;
  STDMETHOD(get_FieldsRule)(veskGPSchemaFieldsType* Rule) PURE;
  STDMETHOD(put_FieldsRule)(veskGPSchemaFieldsType Rule) PURE;
  // veskGeometryNull: the first dependency's own geometry type.
  STDMETHOD(get_GeometryType)(veskGeometryType* GeometryType) PURE;
  STDMETHOD(put_GeometryType)(veskGeometryType GeometryType) PURE;
};

// ---------------------------------------------------------------------------
// Parameters.
OX_DEFINE_IID(IGPParameter, "84B315DD-DA62-4FE2-9DEB-2468DF6186B9");
struct IGPParameter : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(get_Direction)(veskGPParameterDirection* Direction) PURE;
  STDMETHOD(get_ParameterType)(veskGPParameterType* Type) PURE;
  STDMETHOD(get_Enabled)(VARIANT_BOOL* Enabled) PURE;
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(get_Value)(IGPValue** ppValue) PURE;
  STDMETHOD(get_Domain)(IGPDomain** ppDomain) PURE;
  // Names of the parameters this one depends on; null when there are none.
  STDMETHOD(get_Dependencies)(IEnumBSTR** ppDependencies) PURE;
  STDMETHOD(get_DisplayOrder)(LONG* DisplayOrder) PURE;
};

OX_DEFINE_IID(IGPParameter2, "4796F8AD-A65E-40FF-A131-96CFA1EC7B10");
struct IGPParameter2 : public IGPParameter {
  STDMETHOD(get_ControlCLSID)(IUID** ppCLSID) PURE;
};

OX_DEFINE_IID(IGPParameter3, "0365DE85-54E8-48A7-9C11-DEDD6253DC12");
struct IGPParameter3 : public IGPParameter2 {
  STDMETHOD(get_Schema)(IGPSchema** ppSchema) PURE;
};

OX_DEFINE_IID(IGPParameterEdit, "4D4FAFA3-6AC4-462C-896C-F40E48A2B8E0");
struct IGPParameterEdit : public IUnknown {
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(put_DisplayName)(BSTR DisplayName) PURE;
  STDMETHOD(put_Category)(BSTR Category) PURE;
  STDMETHOD(put_Direction)(veskGPParameterDirection Direction) PURE;
  STDMETHOD(put_ParameterType)(veskGPParameterType Type) PURE;
  // Kept as given; only VARIANT_FALSE (0) counts as disabled.
  STDMETHOD(put_Enabled)(VARIANT_BOOL Enabled) PURE;
  STDMETHOD(putref_DataType)(IGPDataType* pDataType) PURE;
  STDMETHOD(putref_Value)(IGPValue* pValue) PURE;
  STDMETHOD(putref_Domain)(IGPDomain* pDomain) PURE;
  STDMETHOD(putref_Dependencies)(IEnumBSTR* pDependencies) PURE;
  STDMETHOD(put_DisplayOrder)(LONG DisplayOrder) PURE;
};

OX_DEFINE_IID(IGPParameterEdit3, "601E4892-D348-45C9-8757-25991A5B27C0");
struct IGPParameterEdit3 : public IGPParameterEdit {
  STDMETHOD(putref_ControlCLSID)(IUID* pCLSID) PURE;
  STDMETHOD(putref_Schema)(IGPSchema* pSchema) PURE;
  STDMETHOD(AddDependency)(BSTR Name) PURE;
};

// ---------------------------------------------------------------------------
// Environment.
OX_DEFINE_IID(IGPEnvironment, "37DA7455-BEF8-4FCE-870B-B06267391223");
struct IGPEnvironment : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) PURE;
  STDMETHOD(put_DisplayName)(BSTR DisplayName) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(put_Category)(BSTR Category) PURE;
  STDMETHOD(get_DataType)(IGPDataType** ppDataType) PURE;
  STDMETHOD(putref_DataType)(IGPDataType* pDataType) PURE;
  STDMETHOD(get_Value)(IGPValue** ppValue) PURE;
  STDMETHOD(putref_Value)(IGPValue* pValue) PURE;
  STDMETHOD(get_Domain)(IGPDomain** ppDomain) PURE;
  STDMETHOD(putref_Domain)(IGPDomain* pDomain) PURE;
};

OX_DEFINE_IID(IEnumGPEnvironment, "37615C96-1D4E-40AE-BA0E-50AC8CE23BCA");
struct IEnumGPEnvironment : public IUnknown {
  STDMETHOD(Next)(IGPEnvironment** ppEnvironment) PURE;
  STDMETHOD(Reset)() PURE;
};

// Settings named by the environment manager (see GPEnvironmentManager):
// "workspace", "scratchWorkspace", "overwriteOutput", "outputMFlag",
// "outputZFlag", "spatialGrid1" to "spatialGrid3", "configKeyword",
// "rasterStatistics".
OX_DEFINE_IID(IGPEnvironmentManager, "35944C4D-8F3C-4BB5-8143-AB689755F6B7");
struct IGPEnvironmentManager : public IUnknown {
  STDMETHOD(GetEnvironments)(IArray** ppEnvironments) PURE;
  // S_FALSE and null when there is no setting of that name (names compare
  // without regard to case).
  STDMETHOD(FindEnvironment)(BSTR Name, IGPEnvironment** ppEnvironment) PURE;
  STDMETHOD(AddEnvironment)(IGPEnvironment* pEnvironment) PURE;
  STDMETHOD(RemoveEnvironment)(BSTR Name) PURE;
  // A new manager holding copies of every setting.
  STDMETHOD(Copy)(IGPEnvironmentManager** ppCopy) PURE;
};

// The geoprocessor's switches, read through the environment manager.
OX_DEFINE_IID(IGeoProcessorSettings, "58E337C9-9F58-47F5-AE02-A42A0DA1506E");
struct IGeoProcessorSettings : public IUnknown {
  STDMETHOD(get_OverwriteOutput)(VARIANT_BOOL* Overwrite) PURE;
  STDMETHOD(put_OverwriteOutput)(VARIANT_BOOL Overwrite) PURE;
  STDMETHOD(get_AddOutputsToMap)(VARIANT_BOOL* Add) PURE;
  STDMETHOD(put_AddOutputsToMap)(VARIANT_BOOL Add) PURE;
};

// ---------------------------------------------------------------------------
// Functions, their names and factories.
OX_DEFINE_IID(IGPName, "BFB05006-2FC3-4D53-88CD-C6E39F62D3A4");
struct IGPName : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) PURE;
  STDMETHOD(put_DisplayName)(BSTR DisplayName) PURE;
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(put_Category)(BSTR Category) PURE;
  STDMETHOD(get_Factory)(IGPFunctionFactory** ppFactory) PURE;
  STDMETHOD(putref_Factory)(IGPFunctionFactory* pFactory) PURE;
};

OX_DEFINE_IID(IGPFunctionName, "0A2FB326-79B4-4666-A3E5-00253D768B9F");
struct IGPFunctionName : public IUnknown {
  STDMETHOD(get_HelpFile)(BSTR* HelpFile) PURE;
  STDMETHOD(put_HelpFile)(BSTR HelpFile) PURE;
  STDMETHOD(get_HelpContext)(LONG* HelpContext) PURE;
  STDMETHOD(put_HelpContext)(LONG HelpContext) PURE;
};

OX_DEFINE_IID(IEnumGPName, "4DD3FFCA-7E05-4B84-96F5-099EFC47EF45");
struct IEnumGPName : public IUnknown {
  STDMETHOD(Next)(IGPName** ppName) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(IGPFunction, "C68B6365-D88C-41E0-BD74-904301641E7E");
struct IGPFunction : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_DisplayName)(BSTR* DisplayName) PURE;
  STDMETHOD(get_ParameterInfo)(IArray** ppParameters) PURE;
  STDMETHOD(get_DialogCLSID)(IUID** ppCLSID) PURE;
  STDMETHOD(get_FullName)(IName** ppName) PURE;
  STDMETHOD(get_HelpFile)(BSTR* HelpFile) PURE;
  STDMETHOD(get_HelpContext)(LONG* HelpContext) PURE;
  STDMETHOD(get_MetadataFile)(BSTR* MetadataFile) PURE;
  STDMETHOD(GetRenderer)(IGPParameter* pParam, VARIANT* pRenderer) PURE;
  STDMETHOD(Validate)
  (IArray* paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager* envMgr, IGPMessages** ppMessages) PURE;
  STDMETHOD(Execute)
  (IArray* paramvalues, ITrackCancel* trackcancel, IGPEnvironmentManager* envMgr, IGPMessages* messages) PURE;
};

OX_DEFINE_IID(IGPFunction2, "E58C6AC1-A089-4954-B390-4D473D40CD8E");
struct IGPFunction2 : public IGPFunction {
  STDMETHOD(UpdateParameters)(IArray* paramvalues, IGPEnvironmentManager* pEnvMgr) PURE;
  STDMETHOD(UpdateMessages)(IArray* paramvalues, IGPEnvironmentManager* pEnvMgr, IGPMessages* messages) PURE;
};

OX_DEFINE_IID(IGPFunctionFactory, "C525B67D-943D-44DD-B4E6-C655B4735642");
struct IGPFunctionFactory : public IUnknown {
  STDMETHOD(get_CLSID)(IUID** ppCLSID) PURE;
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_Alias)(BSTR* Alias) PURE;
  STDMETHOD(GetFunction)(BSTR Name, IGPFunction** ppFunction) PURE;
  STDMETHOD(GetFunctionName)(BSTR Name, IGPName** ppName) PURE;
  STDMETHOD(GetFunctionNames)(IEnumGPName** ppNames) PURE;
  STDMETHOD(GetFunctionEnvironments)(IEnumGPEnvironment** ppEnvironments) PURE;
};

// ---------------------------------------------------------------------------
// The utility object.
OX_DEFINE_IID(IGPUtilities, "7C9C18C0-528B-49C0-93D2-ADA23A18AEF6");
struct IGPUtilities : public IUnknown {
  // The value a parameter, variable or plain value holds (a plain value is its own).
  STDMETHOD(UnpackGPValue)(IUnknown* pParamOrValue, IGPValue** ppValue) PURE;
  // Makes pValue the value of a parameter or variable (into the innermost variable).
  STDMETHOD(PackGPValue)(IGPValue* pValue, IUnknown* pParamOrVariable) PURE;
  // A new value of pDataType parsed from Text (an empty value for an empty
  // text). Whether a dataset it names exists is left to InternalValidate.
  STDMETHOD(CreateParameterValue)
  (BSTR Text, IGPDataType* pDataType, veskGPParameterDirection Direction, IGPValue** ppValue) PURE;
  // The catalog path (or plain text) a value names.
  STDMETHOD(GetPathName)(IGPValue* pValue, BSTR* Path) PURE;
  STDMETHOD(DecodeDETable)(IGPValue* pValue, IDETable** ppDETable) PURE;
  STDMETHOD(DecodeLayer)(IGPValue* pValue, ILayer** ppLayer) PURE;
  // The dataset (or layer) a value names, opened.
  STDMETHOD(OpenDataset)(IGPValue* pValue, IUnknown** ppDataset) PURE;
  // The workspace or dataset at a catalog path, opened.
  STDMETHOD(OpenDatasetFromLocation)(BSTR CatalogPath, IUnknown** ppDataset) PURE;
  STDMETHOD(OpenTableFromString)(BSTR CatalogPath, ITable** ppTable) PURE;
  STDMETHOD(OpenFeatureClassFromString)(BSTR CatalogPath, IFeatureClass** ppFeatureClass) PURE;
  // The name object of the element that contains CatalogPath.
  STDMETHOD(CreateParentFromCatalogPath)(BSTR CatalogPath, IName** ppName) PURE;
  STDMETHOD(MakeDataElementFromNameObject)(IName* pName, IDataElement** ppDataElement) PURE;
  // The field named FieldName of the table a value names; S_FALSE and null when absent.
  STDMETHOD(FindField)(IGPValue* pTableValue, BSTR FieldName, IField** ppField) PURE;
  // Checks every value against its parameter definition: required values
  // present, data type, domain, dependencies; derived outputs are filled when
  // honorDerived is set. Message i of *ppMessages belongs to parameter i.
  STDMETHOD(InternalValidate)
  (IArray* pParameterInfo, IArray* pValues, VARIANT_BOOL updateValues, VARIANT_BOOL honorDerived,
   IGPEnvironmentManager* pEnvMgr, IGPMessages** ppMessages) PURE;
};

OX_DEFINE_IID(IGPUtilities2, "A8CEA736-C7EF-476F-B76C-EAD20F36AA13");
struct IGPUtilities2 : public IGPUtilities {
  // Completes a data element's description (fields, spatial reference, ...).
  STDMETHOD(RetrieveProperties)(IDataElement* pDataElement, IDEBrowseOptions* pBrowseOptions) PURE;
  // The host application's map; S_FALSE and null without one.
  STDMETHOD(GetMap)(IMap** ppMap) PURE;
  // Row-loop bracket around a tool's walk over the rows of one dataset. The
  // numbers are the slots these hold in the platform's own method table.
  STDMETHOD(BeginRowLoop)(IUnknown* pDataset) PURE;     // slot 118: before the first row
  STDMETHOD(EndRowLoop)(VARIANT_BOOL bAbandoned) PURE;  // slot 119: once after the loop
  STDMETHOD(CommitRowLoop)() PURE;                      // slot 78: after a loop that ran to its end
};

// The row-loop calls of every utility object of the process, in order, as
// text: "begin;", "commit;", "end(0);" or "end(1);" (the abandon flag).
OX_DEFINE_IID(IGPRowLoopRecord, "5D0F2C61-8B1E-4A7C-9E35-2B6A4D7C8E19");
struct IGPRowLoopRecord : public IUnknown {
  STDMETHOD(get_Calls)(BSTR* Calls) PURE;
  STDMETHOD(Clear)() PURE;
};

// ---------------------------------------------------------------------------
// Running tools by name. Parameters are given as texts (or values) in a
// property set keyed by parameter name.
OX_DEFINE_IID(IGeoProcessor, "CCD97406-9EC6-43D4-98F3-854B3C5FA927");
struct IGeoProcessor : public IUnknown {
  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** ppEnvMgr) PURE;
  STDMETHOD(putref_EnvironmentManager)(IGPEnvironmentManager* pEnvMgr) PURE;
  // Validates and runs the tool; E_INVALIDARG when validation finds errors,
  // E_FAIL for an unknown tool. The messages of the run come back in ppMessages.
  STDMETHOD(Execute)
  (BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel, IGPMessages** ppMessages) PURE;
};

OX_DEFINE_IID(IGPComHelper, "15F1A05B-A652-4A37-916F-02B92B7E6AC2");
struct IGPComHelper : public IUnknown {
  STDMETHOD(get_EnvironmentManager)(IGPEnvironmentManager** ppEnvMgr) PURE;
  STDMETHOD(Execute)
  (BSTR ToolName, IPropertySet* pParameters, ITrackCancel* pTrackCancel, IGPMessages** ppMessages) PURE;
};

// A tool of a toolbox (identified only).
OX_DEFINE_IID(IGPTool, "DEEB8E26-0A4D-49B8-97F8-0C2B328DF6C4");
struct IGPTool : public IUnknown {};

// ---------------------------------------------------------------------------
// Classes of veskGeoprocessing.
OX_DEFINE_CLSID(GeoProcessor, "E850814E-F532-4D8C-A576-12243025B465");  // IGeoProcessor
OX_DEFINE_CLSID(GpDispatch, "390312A8-EDA6-46F1-B544-0DACDAD0E3BE");    // IGPComHelper
OX_DEFINE_CLSID(GPUtilities, "88D6987E-CC6F-405E-962F-F3669762E7BD");   // IGPUtilities, IGPUtilities2, IGPRowLoopRecord
OX_DEFINE_CLSID(GPFunctionName, "F2C6B625-0F99-4FCA-B107-2AF23A6ADC39");     // IGPName, IGPFunctionName, IName
OX_DEFINE_CLSID(EnumGPName, "D553D7FB-9FD4-4210-9E0E-6159ACCA5CA0");         // IEnumGPName, IArray
OX_DEFINE_CLSID(EnumGPEnvironment, "6BE622CC-7CE6-496F-B39F-49E6A26B2814");  // IEnumGPEnvironment, IArray
OX_DEFINE_CLSID(GPParameter, "EF569782-E805-4720-9271-AC6CA69C0F33");        // IGPParameter3, IGPParameterEdit3
OX_DEFINE_CLSID(GPMessages, "F53DAC8A-E7E9-451D-BC0C-AEB7958DC5D7");         // IGPMessages
OX_DEFINE_CLSID(GPMessage, "ECE59968-1F45-4E45-93D1-477F7CA97B51");          // IGPMessage
OX_DEFINE_CLSID(GPEnvironment, "579F6295-1F87-4DFB-B5CB-62C04A9FB3C2");      // IGPEnvironment
OX_DEFINE_CLSID(GPEnvironmentManager,
                "419A4811-CCD4-4CB0-9377-BEF895359AC4");  // IGPEnvironmentManager, IGeoProcessorSettings
// Data types (IGPDataType and the type's own interface).
OX_DEFINE_CLSID(GPStringType, "61FD070F-6FDA-4F66-991B-812ADA2068F5");
OX_DEFINE_CLSID(GPLongType, "FDE6C24A-9FF2-4E0D-A03F-BC801897F4B5");
OX_DEFINE_CLSID(GPDoubleType, "4D6F71AC-17EA-4472-85AD-C0B58E6F2B3A");
OX_DEFINE_CLSID(GPBooleanType, "1139E3B6-3B15-4615-A81A-7EECF35CE275");
OX_DEFINE_CLSID(GPDateType, "345204F3-00CB-4589-81D9-002C07C440CF");
OX_DEFINE_CLSID(FieldType, "E71DCBEC-6744-48C9-B48C-ACFA886E924F");
OX_DEFINE_CLSID(GPMultiValueType, "214831F9-49B1-4758-9BBC-0F191583A515");
OX_DEFINE_CLSID(GPCompositeDataType, "62E873D0-1AF9-4A43-88E8-D4F480F5F5F0");
OX_DEFINE_CLSID(GPTableViewType, "7BEA25E8-5916-4526-8DDA-AEF0D3E82DAE");
OX_DEFINE_CLSID(GPFeatureLayerType, "6C627064-A915-4F60-892C-FAC6DB3D8439");
OX_DEFINE_CLSID(GPSAGeoDataType, "AF83E044-8DB6-407B-B789-AF369379DD16");
OX_DEFINE_CLSID(GPCoordinateSystemType, "C71E49D0-B88C-4B4C-B23E-5CCE8122E2D6");
OX_DEFINE_CLSID(GPSpatialReferenceType, "186519DF-BAEA-4F5A-8AE5-78EA88D13B53");
OX_DEFINE_CLSID(DETableType, "22E36AB7-1717-4A4C-BF96-57D182D6D2DB");
OX_DEFINE_CLSID(DEFeatureClassType, "1AB5C898-BD59-4C6F-9EB1-2D2CE328C724");
OX_DEFINE_CLSID(DEShapeFileType, "2A59400E-2AB4-49F9-A3E7-FB78475B44D3");
OX_DEFINE_CLSID(DEDbaseTableType, "2D08C7C7-4A82-435C-9BF5-F87D192BF74F");
OX_DEFINE_CLSID(DEWorkspaceType, "00739395-0D12-4D77-981D-1ABE862366B2");
OX_DEFINE_CLSID(DEFeatureDatasetType, "15AACD9B-1784-4F57-9E34-E9AB323DCDF1");
OX_DEFINE_CLSID(DEFolderType, "D7D10638-876E-462A-9286-D2BE6D7FD487");
// Values (IGPValue and the value's own interface).
OX_DEFINE_CLSID(GPString, "7EEB3235-5B01-43C2-A0AB-EE77809D7352");
OX_DEFINE_CLSID(GPLong, "A58161AB-E1CC-450A-AA57-A80BA43BEA85");
OX_DEFINE_CLSID(GPDouble, "2410F330-7D67-412A-9FFF-E3ADD259BB64");
OX_DEFINE_CLSID(GPBoolean, "28703A04-57F3-4D16-8277-30A43B3E06E6");
OX_DEFINE_CLSID(GPDate, "25B2C2F7-F7D6-41FB-BA75-F7FA258CC5E7");
OX_DEFINE_CLSID(GPMultiValue, "4552E501-E60D-487D-BAEA-0BD0AD0CBBF7");
OX_DEFINE_CLSID(GPVariable, "6E6D1210-D3F3-4CD8-9173-F5F4360B263C");
OX_DEFINE_CLSID(GPCoordinateSystem, "7426ADF2-72FC-480C-8EB6-0C2C86E605D7");
OX_DEFINE_CLSID(GPSpatialReference, "B7D94A13-C652-4B4F-BD96-516D29D2BD02");
OX_DEFINE_CLSID(GPFieldValue, "80E115BD-33AD-4211-8BDD-F5FEFEFFFC78");
OX_DEFINE_CLSID(GPRasterGDBEnvStatistics, "50B4FF97-D1DF-4216-89CE-A4A09B5DB8D8");
// Domains (IGPDomain and the domain's own interface).
OX_DEFINE_CLSID(GPCodedValueDomain, "CD6364D7-1F8E-4917-9CCE-C556A92D0579");
OX_DEFINE_CLSID(GPFieldDomain, "C0F866B1-2B28-4626-96A7-6EDAFF2ACD70");
OX_DEFINE_CLSID(GPFeatureClassDomain, "B0C73C70-BA58-4814-A9BB-BFB5E971F3F6");
OX_DEFINE_CLSID(GPTablesDomain, "4A841986-0FC7-4C42-8DCF-54DDC790C084");
OX_DEFINE_CLSID(DataElementDomain, "0DA0AF14-4583-4FA5-B2B2-CDE3CDB1C0BB");
// Schemas (IGPSchema and the schema's own interface).
OX_DEFINE_CLSID(GPTableSchema, "F9D488DF-6982-4AEE-9233-870ABDA380CE");
OX_DEFINE_CLSID(GPFeatureSchema, "0AEB4C4B-033A-44EF-A226-98FF75033C66");
// The field-list control of the parameter dialog (identifier only).
OX_DEFINE_CLSID(MdFieldListCtrl, "CBA934BE-FF27-46CA-B27C-1D483AC8DF1E");

// ---------------------------------------------------------------------------
// Raster analysis settings.

// Process-wide defaults of the raster objects.
OX_DEFINE_IID(IRasterDefaultsEnv, "F78743F3-D0EF-41B2-8A36-051BC74CA415");
struct IRasterDefaultsEnv : public IUnknown {
  // Whether raster operations check that their inputs' extents overlap (on at start).
  STDMETHOD(get_UseExtChecking)(VARIANT_BOOL* Use) PURE;
  STDMETHOD(put_UseExtChecking)(VARIANT_BOOL Use) PURE;
};

// Where a raster operator writes its outputs. A new operator starts with the
// process's default environment.
OX_DEFINE_IID(IGeoAnalysisEnvironment, "9BFA641E-0D44-4C88-8143-6C75068718F5");
struct IGeoAnalysisEnvironment : public IUnknown {
  STDMETHOD(get_OutWorkspace)(IWorkspace** Workspace) PURE;
  STDMETHOD(putref_OutWorkspace)(IWorkspace* Workspace) PURE;
  STDMETHOD(get_OutSpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_OutSpatialReference)(ISpatialReference* SpatialReference) PURE;
  // Back to the process's default environment.
  STDMETHOD(Reset)() PURE;
  // This environment becomes the default of operators created from now on.
  STDMETHOD(SetAsNewDefaultEnvironment)() PURE;
};

OX_DEFINE_CLSID(RasterDefaultsEnv, "9EF46030-FFD3-47C2-8290-A0579840DE14");  // IRasterDefaultsEnv
OX_DEFINE_CLSID(RasterLocalOp, "00EA5468-06C2-492B-9473-4AB0A682418D");      // IGeoAnalysisEnvironment
// The platform's data management tools ("CreateFeatureclass"), alias "management".
OX_DEFINE_CLSID(GPManagementFunctionFactory, "6CE99DA2-550E-46A2-AEAC-FCC1DF241D04");  // IGPFunctionFactory

// Generated smart pointers (one IXxxPtr per interface), where the runtime offers them.
#if __has_include(<comdef.h>)
#include <comdef.h>
_COM_SMARTPTR_TYPEDEF(IGPMessage, __uuidof(IGPMessage));
_COM_SMARTPTR_TYPEDEF(IGPMessages, __uuidof(IGPMessages));
_COM_SMARTPTR_TYPEDEF(IGPValue, __uuidof(IGPValue));
_COM_SMARTPTR_TYPEDEF(IGPString, __uuidof(IGPString));
_COM_SMARTPTR_TYPEDEF(IGPLong, __uuidof(IGPLong));
_COM_SMARTPTR_TYPEDEF(IGPDouble, __uuidof(IGPDouble));
_COM_SMARTPTR_TYPEDEF(IGPBoolean, __uuidof(IGPBoolean));
_COM_SMARTPTR_TYPEDEF(IGPDate, __uuidof(IGPDate));
_COM_SMARTPTR_TYPEDEF(IGPMultiValue, __uuidof(IGPMultiValue));
_COM_SMARTPTR_TYPEDEF(IGPVariable, __uuidof(IGPVariable));
_COM_SMARTPTR_TYPEDEF(IGPCoordinateSystem, __uuidof(IGPCoordinateSystem));
_COM_SMARTPTR_TYPEDEF(IGPSpatialReference, __uuidof(IGPSpatialReference));
_COM_SMARTPTR_TYPEDEF(IGPFieldValue, __uuidof(IGPFieldValue));
_COM_SMARTPTR_TYPEDEF(IGPLayer, __uuidof(IGPLayer));
_COM_SMARTPTR_TYPEDEF(IGPRasterGDBEnvStatistics, __uuidof(IGPRasterGDBEnvStatistics));
_COM_SMARTPTR_TYPEDEF(IGPDataType, __uuidof(IGPDataType));
_COM_SMARTPTR_TYPEDEF(IGPStringType, __uuidof(IGPStringType));
_COM_SMARTPTR_TYPEDEF(IGPLongType, __uuidof(IGPLongType));
_COM_SMARTPTR_TYPEDEF(IGPDoubleType, __uuidof(IGPDoubleType));
_COM_SMARTPTR_TYPEDEF(IGPBooleanType, __uuidof(IGPBooleanType));
_COM_SMARTPTR_TYPEDEF(IGPDateType, __uuidof(IGPDateType));
_COM_SMARTPTR_TYPEDEF(IFieldType, __uuidof(IFieldType));
_COM_SMARTPTR_TYPEDEF(IGPTableViewType, __uuidof(IGPTableViewType));
_COM_SMARTPTR_TYPEDEF(IGPFeatureLayerType, __uuidof(IGPFeatureLayerType));
_COM_SMARTPTR_TYPEDEF(IGPSAGeoDataType, __uuidof(IGPSAGeoDataType));
_COM_SMARTPTR_TYPEDEF(IGPCoordinateSystemType, __uuidof(IGPCoordinateSystemType));
_COM_SMARTPTR_TYPEDEF(IGPSpatialReferenceType, __uuidof(IGPSpatialReferenceType));
_COM_SMARTPTR_TYPEDEF(IDETableType, __uuidof(IDETableType));
_COM_SMARTPTR_TYPEDEF(IDEFeatureClassType, __uuidof(IDEFeatureClassType));
_COM_SMARTPTR_TYPEDEF(IDEShapeFileType, __uuidof(IDEShapeFileType));
_COM_SMARTPTR_TYPEDEF(IDEDbaseTableType, __uuidof(IDEDbaseTableType));
_COM_SMARTPTR_TYPEDEF(IDEWorkspaceType, __uuidof(IDEWorkspaceType));
_COM_SMARTPTR_TYPEDEF(IDEFeatureDatasetType, __uuidof(IDEFeatureDatasetType));
_COM_SMARTPTR_TYPEDEF(IDEFolderType, __uuidof(IDEFolderType));
_COM_SMARTPTR_TYPEDEF(IGPMultiValueType, __uuidof(IGPMultiValueType));
_COM_SMARTPTR_TYPEDEF(IGPCompositeDataType, __uuidof(IGPCompositeDataType));
_COM_SMARTPTR_TYPEDEF(IGPDomain, __uuidof(IGPDomain));
_COM_SMARTPTR_TYPEDEF(IGPCodedValueDomain, __uuidof(IGPCodedValueDomain));
_COM_SMARTPTR_TYPEDEF(IGPFieldDomain, __uuidof(IGPFieldDomain));
_COM_SMARTPTR_TYPEDEF(IGPFeatureClassDomain, __uuidof(IGPFeatureClassDomain));
_COM_SMARTPTR_TYPEDEF(IGPTablesDomain, __uuidof(IGPTablesDomain));
_COM_SMARTPTR_TYPEDEF(IDataElementDomain, __uuidof(IDataElementDomain));
_COM_SMARTPTR_TYPEDEF(IGPSchema, __uuidof(IGPSchema));
_COM_SMARTPTR_TYPEDEF(IGPTableSchema, __uuidof(IGPTableSchema));
_COM_SMARTPTR_TYPEDEF(IGPFeatureSchema, __uuidof(IGPFeatureSchema));
_COM_SMARTPTR_TYPEDEF(IGPParameter, __uuidof(IGPParameter));
_COM_SMARTPTR_TYPEDEF(IGPParameter2, __uuidof(IGPParameter2));
_COM_SMARTPTR_TYPEDEF(IGPParameter3, __uuidof(IGPParameter3));
_COM_SMARTPTR_TYPEDEF(IGPParameterEdit, __uuidof(IGPParameterEdit));
_COM_SMARTPTR_TYPEDEF(IGPParameterEdit3, __uuidof(IGPParameterEdit3));
_COM_SMARTPTR_TYPEDEF(IGPEnvironment, __uuidof(IGPEnvironment));
_COM_SMARTPTR_TYPEDEF(IEnumGPEnvironment, __uuidof(IEnumGPEnvironment));
_COM_SMARTPTR_TYPEDEF(IGPEnvironmentManager, __uuidof(IGPEnvironmentManager));
_COM_SMARTPTR_TYPEDEF(IGeoProcessorSettings, __uuidof(IGeoProcessorSettings));
_COM_SMARTPTR_TYPEDEF(IGPName, __uuidof(IGPName));
_COM_SMARTPTR_TYPEDEF(IGPFunctionName, __uuidof(IGPFunctionName));
_COM_SMARTPTR_TYPEDEF(IEnumGPName, __uuidof(IEnumGPName));
_COM_SMARTPTR_TYPEDEF(IGPFunction, __uuidof(IGPFunction));
_COM_SMARTPTR_TYPEDEF(IGPFunction2, __uuidof(IGPFunction2));
_COM_SMARTPTR_TYPEDEF(IGPFunctionFactory, __uuidof(IGPFunctionFactory));
_COM_SMARTPTR_TYPEDEF(IGPUtilities, __uuidof(IGPUtilities));
_COM_SMARTPTR_TYPEDEF(IGPUtilities2, __uuidof(IGPUtilities2));
_COM_SMARTPTR_TYPEDEF(IGPRowLoopRecord, __uuidof(IGPRowLoopRecord));
_COM_SMARTPTR_TYPEDEF(IGeoProcessor, __uuidof(IGeoProcessor));
_COM_SMARTPTR_TYPEDEF(IGPComHelper, __uuidof(IGPComHelper));
_COM_SMARTPTR_TYPEDEF(IGPTool, __uuidof(IGPTool));
_COM_SMARTPTR_TYPEDEF(IRasterDefaultsEnv, __uuidof(IRasterDefaultsEnv));
_COM_SMARTPTR_TYPEDEF(IGeoAnalysisEnvironment, __uuidof(IGeoAnalysisEnvironment));
#endif
