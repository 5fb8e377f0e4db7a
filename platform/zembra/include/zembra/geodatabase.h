// veskGeoDatabase: workspaces and their factories, datasets, tables, feature
// classes, rows and cursors, fields, query and spatial filters, selection
// sets, name objects, catalog data elements, the field checker, schema locks,
// metadata and edit sessions.
//
// Conventions shared by every interface here:
// - Object identifiers, indexes and counts are 32-bit (LONG).
// - A missing field or dataset is reported with a failure HRESULT and COM
//   error information naming the object and the reason; FindField answers -1.
// - Enumerators answer S_FALSE and a null object at the end.
#pragma once

#include <windows.h>

#include <zembra/system.h>

#include <zembra/geometry.h>

// Identifier of the geodatabase type library.
OX_DEFINE_GUID(LIBID_veskGeoDatabase, "41301198-A139-4625-A13D-BC8CE1E25C63");

// ---------------------------------------------------------------------------
// Enumerations (32-bit).

enum veskFieldType : int32_t {
  // The values run from 0 to 13 without gaps, and 0 is a real type. A zeroed variable therefore
  // reads as a small integer, not as "type not set".
  veskFieldTypeSmallInteger = 0,
  veskFieldTypeInteger = 1,
  veskFieldTypeSingle = 2,
  veskFieldTypeDouble = 3,
  veskFieldTypeString = 4,
  veskFieldTypeDate = 5,
  veskFieldTypeOID = 6,
  veskFieldTypeGeometry = 7,
  veskFieldTypeBlob = 8,
  veskFieldTypeRaster = 9,
  veskFieldTypeGUID = 10,
  veskFieldTypeGlobalID = 11,
  veskFieldTypeXML = 12,
  veskFieldTypeBigInteger = 13,
};

// Here too 0 is a valid answer, so a caller has to check the HRESULT of get_Type rather than take
// a zero result for a failure.
enum veskWorkspaceType : int32_t {
  veskFileSystemWorkspace = 0,
  veskLocalDatabaseWorkspace = 1,
  veskRemoteDatabaseWorkspace = 2,
};

// The numbering has gaps (6 to 8, 14 and 15), so these values cannot serve as dense array indexes
// or loop bounds. The same enumeration is used in two directions: as the filter passed to
// IWorkspace::get_Datasets and as the kind reported by IDataset::get_Type.
enum veskDatasetType : int32_t {
  veskDTAny = 1,
  veskDTContainer = 2,
  veskDTGeo = 3,
  veskDTFeatureDataset = 4,
  veskDTFeatureClass = 5,
  veskDTText = 9,
  veskDTTable = 10,
  veskDTRelationshipClass = 11,
  veskDTRasterDataset = 12,
  veskDTRasterBand = 13,
  veskDTRasterCatalog = 16,
};

// Values jump from 1 to 7 and none is 0, so a zero-initialised variable matches no enumerator and
// must be set before it is passed to CreateFeatureClass.
enum veskFeatureType : int32_t {
  veskFTSimple = 1,
  veskFTSimpleJunction = 7,
  veskFTSimpleEdge = 8,
  veskFTComplexJunction = 9,
  veskFTComplexEdge = 10,
  veskFTAnnotation = 11,
  veskFTCoverageAnnotation = 12,
  veskFTDimension = 13,
  veskFTRasterCatalogItem = 14,
};

// Within and Contains are converses: if A is within B, then B contains A. Swapping the two
// operands of a test without also swapping the relation changes which rows are found.
enum veskSpatialRelEnum : int32_t {
  veskSpatialRelUndefined = 0,
  veskSpatialRelIntersects = 1,
  veskSpatialRelEnvelopeIntersects = 2,
  veskSpatialRelIndexIntersects = 3,
  veskSpatialRelTouches = 4,
  veskSpatialRelOverlaps = 5,
  veskSpatialRelCrosses = 6,
  veskSpatialRelWithin = 7,
  veskSpatialRelContains = 8,
};

// This names an order of evaluating conditions, not an order of rows; row order comes from an
// ORDER BY in the where clause.
enum veskSearchOrder : int32_t {
  veskSearchOrderSpatial = 0,
  veskSearchOrderAttribute = 1,
};

// There is no value for "no lock". Through ChangeSchemaLock an exclusive lock is therefore given
// up by asking for the shared one again.
enum veskSchemaLock : int32_t {
  veskSharedSchemaLock = 1,
  veskExclusiveSchemaLock = 2,
};

// A single choice, not a mask, although the third value happens to equal 1 | 2. Counting starts at
// 1, so a zeroed variable names no selection type.
enum veskSelectionType : int32_t {
  veskSelectionTypeIDSet = 1,
  veskSelectionTypeSnapshot = 2,
  veskSelectionTypeHybrid = 3,
};

// Passed to Select beside the selection type. The two enumerations overlap in their numbers, so a
// swapped pair of arguments forced through casts would not stand out by value.
enum veskSelectionOption : int32_t {
  veskSelectionOptionNormal = 1,
  veskSelectionOptionOnlyOne = 2,
  veskSelectionOptionEmpty = 3,
};

// For {1, 2, 3} combined with {3, 4}, union is {1, 2, 3, 4}, intersection {3}, difference {1, 2}
// and symmetric difference {1, 2, 4}. Difference is the one operation whose result depends on
// operand order: reversed, it gives {4}.
enum veskSetOperation : int32_t {
  veskSetUnion = 1,
  veskSetIntersect = 2,
  veskSetDifference = 3,
  veskSetSymDifference = 4,
};

// Used by IDEBrowseOptions to say how deep a browse goes; the outcome is read from the Children of
// the resulting data elements.
enum veskDEExpandType : int32_t {
  veskDEExpandNone = 0,
  veskDEExpandChildren = 1,
  veskDEExpandDescendants = 2,
};

// Why the field checker changed a field name.
enum veskFieldNameErrorType : int32_t {
  // These are plain values, one for each IFieldError, and must not be combined: 1 | 2 would read
  // as 3, an invalid character. The table name codes below work differently.
  veskNoFieldError = 0,
  veskSQLReservedWord = 1,
  veskDuplicatedFieldName = 2,
  veskInvalidCharacter = 3,
  veskInvalidFieldNameLength = 4,
};

// Why the field checker changed a table name (bit flags).
enum veskTableNameErrorType : int32_t {
  // Being zero, this value cannot be tested with &; compare the whole result with 0. The others
  // are separate bits, so a bad first character in a name of invalid length can be reported as 4 |
  // 8 = 12, which equals no single enumerator. That is also why ValidateTableName returns a LONG
  // and not this type.
  veskTNNoError = 0,
  veskTNSQLReservedWord = 1,
  veskTNInvalidCharacter = 2,
  veskTNInvalidStartingCharacter = 4,
  veskTNInvalidLength = 8,
  veskTNEmpty = 16,
};

// ---------------------------------------------------------------------------
// Failure codes of the geodatabase (besides the standard E_ codes).
#define VESK_E_GDB_HIGH_PRECISION_REQUIRED \
  _HRESULT_TYPEDEF_(0x8004030CL)  // workspace refuses a low-precision reference
// This code and the one before it are opposites that differ by one in the last digit, so take care
// to compare with the right one when deciding which kind of spatial reference to retry with.
#define VESK_E_GDB_LOW_PRECISION_REQUIRED \
  _HRESULT_TYPEDEF_(0x8004030DL)  // workspace refuses a high-precision reference
// Read as an HRESULT, 0x80040420 is the failure bit, facility 4 (FACILITY_ITF) and code 0x420.
// Codes of that facility have meaning only together with the interface that returned them, so the
// same number from another library may stand for something else. Staying above 0x1FF avoids the
// range COM reserves for itself.
#define VESK_E_GDB_SCHEMA_LOCK_CONFLICT _HRESULT_TYPEDEF_(0x80040420L)
#define VESK_E_GDB_DATASET_NOT_FOUND _HRESULT_TYPEDEF_(0x80040421L)
#define VESK_E_GDB_FIELD_NOT_FOUND _HRESULT_TYPEDEF_(0x80040422L)
#define VESK_E_GDB_INVALID_SQL _HRESULT_TYPEDEF_(0x80040423L)
#define VESK_E_GDB_DATASET_EXISTS _HRESULT_TYPEDEF_(0x80040424L)
#define VESK_E_GDB_READ_ONLY _HRESULT_TYPEDEF_(0x80040425L)
#define VESK_E_GDB_INVALID_NAME _HRESULT_TYPEDEF_(0x80040426L)
#define VESK_E_GDB_NOT_A_WORKSPACE _HRESULT_TYPEDEF_(0x80040427L)
#define VESK_E_GDB_INVALID_GEOMETRY _HRESULT_TYPEDEF_(0x80040428L)
#define VESK_E_GDB_STORE_FAILED _HRESULT_TYPEDEF_(0x80040429L)
#define VESK_E_GDB_NO_CURRENT_ROW _HRESULT_TYPEDEF_(0x8004042AL)
#define VESK_E_GDB_INVALID_FIELD _HRESULT_TYPEDEF_(0x8004042BL)
#define VESK_E_GDB_VALUE_TYPE_MISMATCH _HRESULT_TYPEDEF_(0x8004042CL)
// The codes from 0x420 to here are consecutive. A new one belongs after 0x42D, since renumbering
// would change what already compiled callers understand.
#define VESK_E_GDB_NOT_EDITING _HRESULT_TYPEDEF_(0x8004042DL)

// ---------------------------------------------------------------------------
// Forward declarations.
struct IWorkspace;
// Incomplete types are enough because the method signatures use them only through pointers. They
// are needed because the interfaces refer to each other in circles: a workspace hands out its
// factory, and a factory opens workspaces.
struct IWorkspaceFactory;
struct IWorkspaceName;
struct IName;
struct IDataset;
struct IDatasetName;
struct IEnumDataset;
struct IEnumDatasetName;
struct IFeatureDataset;
struct IClass;
struct IObjectClass;
struct ITable;
struct IFeatureClass;
struct IRelationshipClass;
struct IFields;
struct IField;
struct IIndex;
struct IIndexes;
struct IDomain;
struct IGeometryDef;
struct IRasterDef;
struct IRowBuffer;
struct IRow;
struct IFeatureBuffer;
struct IFeature;
struct ICursor;
struct IFeatureCursor;
struct IQueryFilter;
struct ISelectionSet;
struct IEnumIDs;
struct IEnumSchemaLockInfo;
struct IEnumFieldError;
struct IDataElement;

// ---------------------------------------------------------------------------
// Name objects: light descriptions of a workspace or dataset, opened late.
OX_DEFINE_IID(IName, "DAFD6980-F8EB-4CCF-976F-2AABCE8749E4");
// The specific name interfaces below do not derive from this one, so Open is reached by
// QueryInterface on the same object. The usual path is IDataset::get_FullName, later Open, then
// QueryInterface on the returned IUnknown for the interface that fits the object. Failures such as
// a missing dataset can thus surface at Open, long after the name was made.
struct IName : public IUnknown {
  STDMETHOD(get_NameString)(BSTR* NameString) PURE;
  STDMETHOD(put_NameString)(BSTR NameString) PURE;
  // The object named: a workspace (IWorkspace), table (ITable), feature class
  // (IFeatureClass) or feature dataset (IFeatureDataset).
  STDMETHOD(Open)(IUnknown** unknown) PURE;
};

OX_DEFINE_IID(IWorkspaceName, "0440C0BD-E8FC-4B08-B0A2-9162DB998A1C");
// Path, factory ProgID, browse name and connection properties can be set, while type, category and
// the factory object have getters only.
struct IWorkspaceName : public IUnknown {
  STDMETHOD(get_PathName)(BSTR* PathName) PURE;
  STDMETHOD(put_PathName)(BSTR PathName) PURE;
  // The factory is given as text, for example "veskDataSourcesFile.ShapefileWorkspaceFactory", so
  // that a name can be filled in without creating the factory first.
  STDMETHOD(get_WorkspaceFactoryProgID)(BSTR* ProgID) PURE;
  STDMETHOD(put_WorkspaceFactoryProgID)(BSTR ProgID) PURE;
  STDMETHOD(get_BrowseName)(BSTR* BrowseName) PURE;
  STDMETHOD(put_BrowseName)(BSTR BrowseName) PURE;
  STDMETHOD(get_WorkspaceFactory)(IWorkspaceFactory** factory) PURE;
  STDMETHOD(get_Type)(veskWorkspaceType* Type) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(get_ConnectionProperties)(IPropertySet** ConnectionProperties) PURE;
  STDMETHOD(put_ConnectionProperties)(IPropertySet* ConnectionProperties) PURE;
};

OX_DEFINE_IID(IDatasetName, "D1456F6A-367E-4FDE-90BA-B0B27D6347C2");
// A dataset name is meaningful only inside its workspace, hence the nested workspace name: "roads"
// in two workspaces is two datasets.
struct IDatasetName : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Type)(veskDatasetType* Type) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(get_WorkspaceName)(IWorkspaceName** WorkspaceName) PURE;
  // By COM convention the putref_ prefix assigns the object itself rather than its value, so later
  // changes to the passed object may be seen through this name. The same holds for the other
  // putref_ members in these interfaces.
  STDMETHOD(putref_WorkspaceName)(IWorkspaceName* WorkspaceName) PURE;
  // Names of the datasets inside (the feature classes of a feature dataset).
  STDMETHOD(get_SubsetNames)(IEnumDatasetName** SubsetNames) PURE;
};

OX_DEFINE_IID(IEnumDatasetName, "1AD61550-EF75-4595-8BC4-07D179283A1B");
struct IEnumDatasetName : public IUnknown {
  // S_FALSE counts as success for SUCCEEDED, so a loop must test for S_OK or for a null object.
  // With two names, the third call is the one that ends the loop; a SUCCEEDED test would go on and
  // use the null pointer.
  STDMETHOD(Next)(IDatasetName** DatasetName) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(IFeatureClassName, "CB852621-954B-4CA1-B961-75588D1CB639");
// Adds only what is particular to feature classes. The name and the workspace are reached through
// IDatasetName on the same object, by QueryInterface, because this interface derives directly from
// IUnknown.
struct IFeatureClassName : public IUnknown {
  STDMETHOD(get_FeatureType)(veskFeatureType* FeatureType) PURE;
  STDMETHOD(put_FeatureType)(veskFeatureType FeatureType) PURE;
  STDMETHOD(get_ShapeType)(veskGeometryType* ShapeType) PURE;
  STDMETHOD(put_ShapeType)(veskGeometryType ShapeType) PURE;
  STDMETHOD(get_ShapeFieldName)(BSTR* ShapeFieldName) PURE;
  STDMETHOD(put_ShapeFieldName)(BSTR ShapeFieldName) PURE;
  STDMETHOD(get_FeatureDatasetName)(IDatasetName** FeatureDatasetName) PURE;
  STDMETHOD(putref_FeatureDatasetName)(IDatasetName* FeatureDatasetName) PURE;
};

OX_DEFINE_IID(IFeatureDatasetName, "0F2A423C-2B28-4521-B027-FE2626C3F7EB");
struct IFeatureDatasetName : public IUnknown {
  // Hands out the same enumerator type as IDatasetName::get_SubsetNames, so one loop can serve
  // both.
  STDMETHOD(get_FeatureClassNames)(IEnumDatasetName** FeatureClassNames) PURE;
};

// ---------------------------------------------------------------------------
// Workspaces and their factories.

// Paths are opened as given: never run, never expanded by a shell.
OX_DEFINE_IID(IWorkspaceFactory, "29AD443B-0CFF-4B86-8B9B-1245E74C840F");
// Create returns a workspace name, not an open workspace. To use the new workspace, ask the name
// for IName and call Open, or pass its connection properties to the factory's own Open.
struct IWorkspaceFactory : public IUnknown {
  STDMETHOD(GetClassID)(IUID** classID) PURE;
  // Two results have to be read: the HRESULT says whether the question could be answered, the flag
  // what the answer is. VARIANT_TRUE is -1, so compare the flag with VARIANT_FALSE rather than
  // with 1 or TRUE.
  STDMETHOD(IsWorkspace)(BSTR fileName, VARIANT_BOOL* isWorkspace) PURE;
  STDMETHOD(GetWorkspaceName)(BSTR parentDirectory, BSTR fileName, IWorkspaceName** workspaceName) PURE;
  // Creates the workspace "name" in parentDirectory; connectionProperties may be null.
  STDMETHOD(Create)
  (BSTR parentDirectory, BSTR Name, IPropertySet* connectionProperties, HWND hWnd, IWorkspaceName** workspaceName) PURE;
  // Property "DATABASE" (a path) is understood by every file-based factory.
  STDMETHOD(Open)(IPropertySet* connectionProperties, HWND hWnd, IWorkspace** workspace) PURE;
  STDMETHOD(OpenFromFile)(BSTR fileName, HWND hWnd, IWorkspace** workspace) PURE;
  // Produces the kind of property set that Open takes, which lets a caller look at or change the
  // properties between the two calls. OpenFromFile goes straight from the file to the workspace.
  STDMETHOD(ReadConnectionPropertiesFromFile)(BSTR fileName, IPropertySet** connectionProperties) PURE;
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* type) PURE;
  STDMETHOD(get_WorkspaceDescription)(VARIANT_BOOL plural, BSTR* description) PURE;
};

OX_DEFINE_IID(IWorkspace, "959E6320-4D50-43AD-9CE3-1E2215A41606");
// get_Datasets hands out dataset objects, while get_DatasetNames hands out name objects that are
// opened later. For a listing, or where one broken dataset should not stop the walk, the names are
// the lighter choice.
struct IWorkspace : public IUnknown {
  STDMETHOD(get_ConnectionProperties)(IPropertySet** ConnectionProperties) PURE;
  STDMETHOD(get_WorkspaceFactory)(IWorkspaceFactory** WorkspaceFactory) PURE;
  STDMETHOD(get_Datasets)(veskDatasetType DatasetType, IEnumDataset** Datasets) PURE;
  STDMETHOD(get_DatasetNames)(veskDatasetType DatasetType, IEnumDatasetName** DatasetNames) PURE;
  STDMETHOD(get_PathName)(BSTR* PathName) PURE;
  STDMETHOD(get_Type)(veskWorkspaceType* Type) PURE;
  STDMETHOD(IsDirectory)(VARIANT_BOOL* isDir) PURE;
  STDMETHOD(Exists)(VARIANT_BOOL* exists) PURE;
};

OX_DEFINE_IID(IWorkspace2, "67D7E804-4620-450F-9D3A-3098F9FD240D");
struct IWorkspace2 : public IWorkspace {
  // Takes the dataset type along with the name, so a check covers only the type asked for. Another
  // user may create the dataset between this call and the create call, so
  // VESK_E_GDB_DATASET_EXISTS still has to be handled.
  STDMETHOD(get_NameExists)(veskDatasetType DatasetType, BSTR Name, VARIANT_BOOL* exists) PURE;
};

OX_DEFINE_IID(IFeatureWorkspace, "233457E6-12CE-48E9-B62B-D1B46DE27976");
// Not derived from IWorkspace: a caller holding an opened workspace reaches these methods by
// QueryInterface, which fails with E_NOINTERFACE on a workspace that does not offer them.
struct IFeatureWorkspace : public IUnknown {
  STDMETHOD(OpenTable)(BSTR Name, ITable** table) PURE;
  // CLSID and EXTCLSID may be null (plain rows, no class extension).
  STDMETHOD(CreateTable)
  (BSTR Name, IFields* Fields, IUID* CLSID, IUID* EXTCLSID, BSTR ConfigKeyword, ITable** table) PURE;
  STDMETHOD(OpenFeatureClass)(BSTR Name, IFeatureClass** featureClass) PURE;
  // There is no spatial reference argument. Among the arguments, the place that can carry one is
  // the IGeometryDef of a geometry field inside Fields, so it has to be set up before the call.
  STDMETHOD(CreateFeatureClass)
  (BSTR Name, IFields* Fields, IUID* CLSID, IUID* EXTCLSID, veskFeatureType FeatureType, BSTR ShapeFieldName,
   BSTR ConfigKeyword, IFeatureClass** featureClass) PURE;
  STDMETHOD(OpenFeatureDataset)(BSTR Name, IFeatureDataset** featureDataset) PURE;
  // Here the spatial reference is an argument of its own, since a feature dataset has no fields to
  // carry it.
  STDMETHOD(CreateFeatureDataset)
  (BSTR Name, ISpatialReference* SpatialReference, IFeatureDataset** featureDataset) PURE;
  STDMETHOD(OpenRelationshipClass)(BSTR Name, IRelationshipClass** relClass) PURE;
};

// Edit sessions. Workspaces without transactions (shapefile folders) accept
// the calls and keep every change as it is made.
OX_DEFINE_IID(IWorkspaceEdit, "3CF30B4A-C6B3-41CB-ADB4-5C84E230AF86");
// The calls nest: StartEditing, then for each unit of work StartEditOperation, the row changes,
// and StopEditOperation or AbortEditOperation, and finally StopEditing. On a workspace that keeps
// changes as they are made, neither an abort nor StopEditing with VARIANT_FALSE can be relied on
// to bring old values back.
struct IWorkspaceEdit : public IUnknown {
  STDMETHOD(StartEditing)(VARIANT_BOOL withUndoRedo) PURE;
  // saveEdits decides the fate of the whole session, so error paths should pass it deliberately:
  // VARIANT_FALSE asks to drop operations that were already stopped successfully as well.
  STDMETHOD(StopEditing)(VARIANT_BOOL saveEdits) PURE;
  STDMETHOD(IsBeingEdited)(VARIANT_BOOL* isBeingEdited) PURE;
  STDMETHOD(StartEditOperation)() PURE;
  STDMETHOD(StopEditOperation)() PURE;
  STDMETHOD(AbortEditOperation)() PURE;
  STDMETHOD(HasEdits)(VARIANT_BOOL* hasEdits) PURE;
};

// ---------------------------------------------------------------------------
// Datasets.
OX_DEFINE_IID(IDataset, "616F7F0B-BD96-4DB8-AA15-8559948BA7F7");
// The Can... methods only ask; Copy, Delete and Rename do the work and can still fail after a
// positive answer, for instance when a lock was taken in between. Their own HRESULT has to be
// checked.
struct IDataset : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_FullName)(IName** FullName) PURE;
  STDMETHOD(get_BrowseName)(BSTR* BrowseName) PURE;
  STDMETHOD(put_BrowseName)(BSTR BrowseName) PURE;
  STDMETHOD(get_Type)(veskDatasetType* Type) PURE;
  STDMETHOD(get_Category)(BSTR* Category) PURE;
  STDMETHOD(get_Subsets)(IEnumDataset** Subsets) PURE;
  STDMETHOD(get_Workspace)(IWorkspace** Workspace) PURE;
  STDMETHOD(get_PropertySet)(IPropertySet** PropertySet) PURE;
  STDMETHOD(CanCopy)(VARIANT_BOOL* canCopy) PURE;
  STDMETHOD(Copy)(BSTR copyName, IWorkspace* copyWorkspace, IDataset** copy) PURE;
  STDMETHOD(CanDelete)(VARIANT_BOOL* canDelete) PURE;
  // Removes the dataset, not the COM object. The caller's references stay counted and must still
  // be released, but the object no longer has a dataset behind it to work on.
  STDMETHOD(Delete)() PURE;
  STDMETHOD(CanRename)(VARIANT_BOOL* canRename) PURE;
  STDMETHOD(Rename)(BSTR Name) PURE;
};

OX_DEFINE_IID(IEnumDataset, "E466A961-96B9-4861-9B25-E6CBC7247DCE");
struct IEnumDataset : public IUnknown {
  STDMETHOD(Next)(IDataset** Dataset) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(IGeoDataset, "05B2D8D0-FDB7-46A3-AEC8-FB062F7FFFAB");
// A separate interface, because plain tables have neither extent nor spatial reference;
// QueryInterface for it tells whether a dataset is geographic.
struct IGeoDataset : public IUnknown {
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(get_Extent)(IEnvelope** Extent) PURE;
};

OX_DEFINE_IID(IFeatureDataset, "1D4CA465-4132-4A81-96AB-6EC78BA04C31");
// Has no listing method of its own: the classes inside are found through the inherited
// get_Subsets. Its CreateFeatureClass takes the same arguments as the one in IFeatureWorkspace;
// which object it is called on decides where the class is placed.
struct IFeatureDataset : public IDataset {
  STDMETHOD(CreateFeatureClass)
  (BSTR Name, IFields* Fields, IUID* CLSID, IUID* EXTCLSID, veskFeatureType FeatureType, BSTR ShapeFieldName,
   BSTR ConfigKeyword, IFeatureClass** featureClass) PURE;
};

// Relationship classes are named by the catalog but not stored here.
OX_DEFINE_IID(IRelationshipClass, "6DEF7EEA-D36A-4155-B549-9B013877643F");
// The empty definition completes the forward declaration, so pointers to it convert to IUnknown
// and can be released, even though nothing can be asked of the object beyond IUnknown.
struct IRelationshipClass : public IUnknown {};

// ---------------------------------------------------------------------------
// Fields.
OX_DEFINE_IID(IDomain, "4C2A46BB-EAB2-4468-83A3-17DB3D97881C");
struct IDomain : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
  STDMETHOD(get_FieldType)(veskFieldType* FieldType) PURE;
  STDMETHOD(put_FieldType)(veskFieldType FieldType) PURE;
};

OX_DEFINE_IID(IGeometryDef, "4985AAD0-0472-4687-997E-BA6C0E7CC6AE");
// Reading and writing are split: this interface has the getters, and the Edit interface derived
// from it adds setters. The same pattern is used for fields and field collections, so an Edit
// pointer can be passed wherever the read interface is expected.
struct IGeometryDef : public IUnknown {
  STDMETHOD(get_AvgNumPoints)(LONG* AvgNumPoints) PURE;
  STDMETHOD(get_GeometryType)(veskGeometryType* GeometryType) PURE;
  STDMETHOD(get_GridCount)(LONG* GridCount) PURE;
  // Index runs from 0 to the grid count less one, so read get_GridCount first.
  STDMETHOD(get_GridSize)(LONG Index, double* GridSize) PURE;
  STDMETHOD(get_HasM)(VARIANT_BOOL* HasM) PURE;
  STDMETHOD(get_HasZ)(VARIANT_BOOL* HasZ) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
};

OX_DEFINE_IID(IGeometryDefEdit, "D8438001-2678-465E-982E-4A2AA203E7E9");
struct IGeometryDefEdit : public IGeometryDef {
  STDMETHOD(put_AvgNumPoints)(LONG AvgNumPoints) PURE;
  STDMETHOD(put_GeometryType)(veskGeometryType GeometryType) PURE;
  // Grid sizes 0..2; setting the count drops the sizes beyond it.
  STDMETHOD(put_GridCount)(LONG GridCount) PURE;
  // With three sizes at indexes 0, 1 and 2, setting the count to 1 leaves only index 0. Set the
  // count first and then the sizes, or a later, smaller count discards them.
  STDMETHOD(put_GridSize)(LONG Index, double GridSize) PURE;
  STDMETHOD(put_HasM)(VARIANT_BOOL HasM) PURE;
  STDMETHOD(put_HasZ)(VARIANT_BOOL HasZ) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
};

// Description of the raster a raster field holds.
OX_DEFINE_IID(IRasterDef, "5A6DFE4D-71FB-45C4-A8D3-C787A2558AC7");
// Unlike the geometry definition, this one keeps getters and setters in one interface, so whoever
// receives it can also change it.
struct IRasterDef : public IUnknown {
  STDMETHOD(get_Description)(BSTR* Description) PURE;
  STDMETHOD(put_Description)(BSTR Description) PURE;
  STDMETHOD(get_IsManaged)(VARIANT_BOOL* IsManaged) PURE;
  STDMETHOD(put_IsManaged)(VARIANT_BOOL IsManaged) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
};

OX_DEFINE_IID(IField, "3EA9FC8C-4A3C-40AB-9437-AFB491B0CB21");
// The field type governs which other members matter: length concerns text, precision and scale
// concern numbers, and the geometry definition concerns a geometry field.
struct IField : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(get_AliasName)(BSTR* AliasName) PURE;
  STDMETHOD(get_Type)(veskFieldType* Type) PURE;
  STDMETHOD(get_Length)(LONG* Length) PURE;
  STDMETHOD(get_Precision)(LONG* Precision) PURE;
  STDMETHOD(get_Scale)(LONG* Scale) PURE;
  STDMETHOD(get_IsNullable)(VARIANT_BOOL* IsNullable) PURE;
  // The caller initialises the VARIANT before the call and clears it with VariantClear afterwards,
  // since it may hold a string or an object.
  STDMETHOD(get_DefaultValue)(VARIANT* DefaultValue) PURE;
  STDMETHOD(get_Editable)(VARIANT_BOOL* Editable) PURE;
  STDMETHOD(get_Required)(VARIANT_BOOL* Required) PURE;
  STDMETHOD(get_DomainFixed)(VARIANT_BOOL* DomainFixed) PURE;
  STDMETHOD(get_Domain)(IDomain** Domain) PURE;
  STDMETHOD(get_GeometryDef)(IGeometryDef** GeometryDef) PURE;
  // The VARIANT type the field's values come back as.
  STDMETHOD(get_VarType)(LONG* VarType) PURE;
  // Whether value can be stored in the field (type, length, nullability).
  STDMETHOD(CheckValue)(VARIANT Value, VARIANT_BOOL* isValid) PURE;
};

OX_DEFINE_IID(IFieldEdit, "D66812F5-6901-4D21-B872-08F5729CAB69");
// get_VarType is the one getter of IField without a setter here, because it follows from the field
// type. A new field is created as the Field class and described through this interface.
struct IFieldEdit : public IField {
  STDMETHOD(put_Name)(BSTR Name) PURE;
  STDMETHOD(put_AliasName)(BSTR AliasName) PURE;
  STDMETHOD(put_Type)(veskFieldType Type) PURE;
  STDMETHOD(put_Length)(LONG Length) PURE;
  STDMETHOD(put_Precision)(LONG Precision) PURE;
  STDMETHOD(put_Scale)(LONG Scale) PURE;
  STDMETHOD(put_IsNullable)(VARIANT_BOOL IsNullable) PURE;
  // The VARIANT is passed by value, but by COM rules its content still belongs to the caller, who
  // clears it after the call.
  STDMETHOD(put_DefaultValue)(VARIANT DefaultValue) PURE;
  STDMETHOD(put_Editable)(VARIANT_BOOL Editable) PURE;
  STDMETHOD(put_Required)(VARIANT_BOOL Required) PURE;
  STDMETHOD(put_DomainFixed)(VARIANT_BOOL DomainFixed) PURE;
  STDMETHOD(putref_Domain)(IDomain* Domain) PURE;
  STDMETHOD(putref_GeometryDef)(IGeometryDef* GeometryDef) PURE;
};

OX_DEFINE_IID(IFieldEdit2, "654CD012-C6E7-45A7-8D8B-872564779585");
// Both the getter and the setter of the raster definition are here, so even code that only reads
// it has to ask for this interface instead of IField.
struct IFieldEdit2 : public IFieldEdit {
  STDMETHOD(get_RasterDef)(IRasterDef** RasterDef) PURE;
  STDMETHOD(putref_RasterDef)(IRasterDef* RasterDef) PURE;
};

OX_DEFINE_IID(IFields, "0F8D4167-848C-4F16-8029-203D59EA6928");
// Indexes count from 0, which is what makes -1 free to mean "absent". Test the result of FindField
// before using it as an index for get_Field or a row's get_Value.
struct IFields : public IUnknown {
  STDMETHOD(get_FieldCount)(LONG* FieldCount) PURE;
  STDMETHOD(get_Field)(LONG Index, IField** Field) PURE;
  // Names compare without regard to case; -1 when absent.
  STDMETHOD(FindField)(BSTR Name, LONG* Index) PURE;
  // Aliases are display names set apart from the field name, so code that needs a particular
  // column should look it up by name instead.
  STDMETHOD(FindFieldByAliasName)(BSTR Name, LONG* Index) PURE;
};

OX_DEFINE_IID(IFieldsEdit, "D7275126-7CCB-477C-9CFD-66BEE65BF61D");
// There are two ways to fill a collection: set the count and then assign each slot, or start empty
// and append with AddField. Mixing them is a trap: after a count of 3, AddField adds to the three
// empty slots instead of filling them. Fill the slots before handing the collection to a create
// call.
struct IFieldsEdit : public IFields {
  // Grows (with empty slots) or shrinks the collection.
  STDMETHOD(put_FieldCount)(LONG FieldCount) PURE;
  STDMETHOD(putref_Field)(LONG Index, IField* Field) PURE;
  STDMETHOD(AddField)(IField* Field) PURE;
  // Takes the field object, not its position, so a caller with a name looks it up with FindField
  // and get_Field first. Fields after the removed one move down, which makes remembered indexes
  // stale.
  STDMETHOD(DeleteField)(IField* Field) PURE;
  STDMETHOD(DeleteAllFields)() PURE;
};

OX_DEFINE_IID(IIndex, "4C7354AB-3219-4B72-9E6F-AEFAE6E57BDA");
struct IIndex : public IUnknown {
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  // A whole field collection, since one index may cover several fields.
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
  STDMETHOD(get_IsUnique)(VARIANT_BOOL* IsUnique) PURE;
};

OX_DEFINE_IID(IIndexes, "56031D26-5E8E-4FC6-8E34-8BFFE041875A");
// Read-only: indexes are added and removed through AddIndex and DeleteIndex of IClass.
struct IIndexes : public IUnknown {
  STDMETHOD(get_IndexCount)(LONG* IndexCount) PURE;
  STDMETHOD(get_Index)(LONG Index, IIndex** value) PURE;
};

// ---------------------------------------------------------------------------
// Tables and feature classes. The object of a feature class answers ITable,
// IFeatureClass, IDataset, IGeoDataset, ISchemaLock and IClassSchemaEdit.
OX_DEFINE_IID(IClass, "F3576D23-9251-4C5A-B431-03C099D13C29");
struct IClass : public IUnknown {
  STDMETHOD(FindField)(BSTR Name, LONG* Index) PURE;
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
  STDMETHOD(get_Indexes)(IIndexes** Indexes) PURE;
  // Changes the class itself, unlike IFieldsEdit::AddField, which changes a collection. Field
  // positions may differ after this or DeleteField, so look them up again with FindField.
  STDMETHOD(AddField)(IField* Field) PURE;
  STDMETHOD(DeleteField)(IField* Field) PURE;
  STDMETHOD(AddIndex)(IIndex* Index) PURE;
  STDMETHOD(DeleteIndex)(IIndex* Index) PURE;
  // Ask this before get_OIDFieldName, GetRow or a selection set, which rest on the class having
  // object identifiers.
  STDMETHOD(get_HasOID)(VARIANT_BOOL* HasOID) PURE;
  STDMETHOD(get_OIDFieldName)(BSTR* OIDFieldName) PURE;
  STDMETHOD(get_CLSID)(IUID** CLSID) PURE;
  STDMETHOD(get_EXTCLSID)(IUID** EXTCLSID) PURE;
  // Typed as IUnknown because the extension's class is chosen by CLSID; the caller queries it for
  // the interface it expects.
  STDMETHOD(get_Extension)(IUnknown** Extension) PURE;
  STDMETHOD(get_ExtensionProperties)(IPropertySet** ExtensionProperties) PURE;
};

OX_DEFINE_IID(ITable, "EA9E7723-B3DA-4875-A1C9-96679DB75A56");
// ITable and IFeatureClass each derive from IClass on their own branch, so a pointer to one must
// be turned into the other by QueryInterface, never by a cast. Their Search, Update and Insert
// share names but hand out different cursor types.
struct ITable : public IClass {
  // A created row is written with its own Store. CreateRowBuffer gives an object without Store or
  // identifier, whose values reach the table through an insert cursor's InsertRow.
  STDMETHOD(CreateRow)(IRow** Row) PURE;
  STDMETHOD(GetRow)(LONG OID, IRow** Row) PURE;
  // oids: a VT_ARRAY of VT_I4 (or VT_VARIANT holding integers).
  STDMETHOD(GetRows)(VARIANT oids, VARIANT_BOOL Recycling, ICursor** Cursor) PURE;
  STDMETHOD(CreateRowBuffer)(IRowBuffer** Buffer) PURE;
  // Writes one set of values to the rows that match the filter. Where the new value depends on the
  // row, use an Update cursor instead.
  STDMETHOD(UpdateSearchedRows)(IQueryFilter* QueryFilter, IRowBuffer* Buffer) PURE;
  STDMETHOD(DeleteSearchedRows)(IQueryFilter* QueryFilter) PURE;
  STDMETHOD(RowCount)(IQueryFilter* QueryFilter, LONG* numRows) PURE;
  // Pass VARIANT_FALSE for Recycling when rows are kept beyond the next NextRow. With recycling, a
  // list collected from rows 1 and 2 holds the same pointer twice, and both entries show row 2.
  STDMETHOD(Search)(IQueryFilter* QueryFilter, VARIANT_BOOL Recycling, ICursor** Cursor) PURE;
  // The loop is NextRow, put_Value on the row, then UpdateRow with that row, or DeleteRow to
  // remove it.
  STDMETHOD(Update)(IQueryFilter* QueryFilter, VARIANT_BOOL Recycling, ICursor** Cursor) PURE;
  // Buffering delays writing, so an InsertRow that succeeds does not prove that the row is stored;
  // the later Flush does.
  STDMETHOD(Insert)(VARIANT_BOOL useBuffering, ICursor** Cursor) PURE;
  STDMETHOD(Select)
  (IQueryFilter* QueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* selectionContainer,
   ISelectionSet** SelectionSet) PURE;
};

OX_DEFINE_IID(IObjectClass, "33D9E4D0-FE15-460F-8230-9D465D02D8BA");
struct IObjectClass : public IClass {
  STDMETHOD(get_ObjectClassID)(LONG* ObjectClassID) PURE;
  STDMETHOD(get_AliasName)(BSTR* AliasName) PURE;
};

OX_DEFINE_IID(IFeatureClass, "2B3A9C3A-2E79-4FF2-8624-1AD8239DA60C");
// Mirrors ITable for features: the same operations, with feature and geometry types in place of
// plain rows.
struct IFeatureClass : public IObjectClass {
  STDMETHOD(get_ShapeType)(veskGeometryType* ShapeType) PURE;
  STDMETHOD(get_FeatureType)(veskFeatureType* FeatureType) PURE;
  STDMETHOD(get_ShapeFieldName)(BSTR* ShapeFieldName) PURE;
  STDMETHOD(get_AreaField)(IField** AreaField) PURE;
  STDMETHOD(get_LengthField)(IField** LengthField) PURE;
  // A class may also be created directly in a workspace, outside a feature dataset, so check the
  // returned pointer for null before using it.
  STDMETHOD(get_FeatureDataset)(IFeatureDataset** FeatureDataset) PURE;
  STDMETHOD(get_FeatureClassID)(LONG* ID) PURE;
  STDMETHOD(CreateFeature)(IFeature** Feature) PURE;
  STDMETHOD(GetFeature)(LONG ID, IFeature** Feature) PURE;
  STDMETHOD(GetFeatures)(VARIANT fids, VARIANT_BOOL Recycling, IFeatureCursor** Cursor) PURE;
  STDMETHOD(CreateFeatureBuffer)(IFeatureBuffer** Buffer) PURE;
  STDMETHOD(FeatureCount)(IQueryFilter* QueryFilter, LONG* Count) PURE;
  STDMETHOD(Search)(IQueryFilter* Filter, VARIANT_BOOL Recycling, IFeatureCursor** Cursor) PURE;
  STDMETHOD(Update)(IQueryFilter* Filter, VARIANT_BOOL Recycling, IFeatureCursor** Cursor) PURE;
  STDMETHOD(Insert)(VARIANT_BOOL useBuffering, IFeatureCursor** Cursor) PURE;
  STDMETHOD(Select)
  (IQueryFilter* QueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* selectionContainer,
   ISelectionSet** SelectionSet) PURE;
};

// Schema changes of an existing class.
OX_DEFINE_IID(IClassSchemaEdit, "F48141F5-44D8-41C0-80C3-77190F292EBD");
// Such changes call for the exclusive schema lock: query the class for ISchemaLock, take the lock,
// make the change, and return to the shared lock on the error path too.
struct IClassSchemaEdit : public IUnknown {
  STDMETHOD(AlterAliasName)(BSTR Name) PURE;
  STDMETHOD(AlterFieldAliasName)(BSTR FieldName, BSTR AliasName) PURE;
  // classExtensionCLSID null removes the extension.
  STDMETHOD(AlterClassExtensionCLSID)(IUID* classExtensionCLSID, IPropertySet* classExtensionProperties) PURE;
};

// A class extension is created by class identifier when its class opens.
OX_DEFINE_IID(IClassHelper, "8462415C-C009-43D7-88E5-BF808CCB82A7");
// The extension's way back to its class. Init receives this helper instead of the class itself.
struct IClassHelper : public IUnknown {
  STDMETHOD(get_Class)(IClass** Class) PURE;
};

OX_DEFINE_IID(IClassExtension, "1FBF8076-E51B-438D-AB89-A6A2A6B9A3E8");
// Init comes first and Shutdown last. If the class holds the extension and the extension keeps a
// counted reference to the class, neither count reaches zero by itself; Shutdown is the place to
// drop such a reference.
struct IClassExtension : public IUnknown {
  STDMETHOD(Init)(IClassHelper* pClassHelper, IPropertySet* pExtensionProperties) PURE;
  STDMETHOD(Shutdown)() PURE;
};

// ---------------------------------------------------------------------------
// Rows and features.
OX_DEFINE_IID(IRowBuffer, "EB368F8C-C038-4D48-A13C-3BA1878E53EC");
// Values are addressed by position in get_Fields. Look positions up once before a loop, not for
// each row.
struct IRowBuffer : public IUnknown {
  STDMETHOD(get_Value)(LONG Index, VARIANT* Value) PURE;
  STDMETHOD(put_Value)(LONG Index, VARIANT Value) PURE;
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
};

OX_DEFINE_IID(IRow, "22BBAAEB-C02F-401D-9276-7AE469E8B283");
// Setting a value and saving it are separate steps: put_Value changes the row object, and Store
// writes it. A row fetched by an update cursor is saved with the cursor's UpdateRow.
struct IRow : public IRowBuffer {
  STDMETHOD(get_HasOID)(VARIANT_BOOL* HasOID) PURE;
  STDMETHOD(get_OID)(LONG* OID) PURE;
  STDMETHOD(get_Table)(ITable** Table) PURE;
  STDMETHOD(Store)() PURE;
  STDMETHOD(Delete)() PURE;
};

OX_DEFINE_IID(IObject, "4C68A9EF-3D19-4E02-8A03-B329F7DCC136");
struct IObject : public IRow {
  STDMETHOD(get_Class)(IObjectClass** Class) PURE;
};

OX_DEFINE_IID(IFeatureBuffer, "514AE5A8-F945-485F-95AE-C4ACA0F792DD");
// IFeature has shape members too but does not derive from this interface, so passing a feature to
// InsertFeature needs a QueryInterface for it.
struct IFeatureBuffer : public IRowBuffer {
  STDMETHOD(get_Shape)(IGeometry** Shape) PURE;
  STDMETHOD(putref_Shape)(IGeometry* Shape) PURE;
};

OX_DEFINE_IID(IFeature, "87AB3F35-A098-4705-BDA4-BADB6A41E427");
struct IFeature : public IObject {
  // Use this getter when the geometry is going to be changed. get_Shape promises no copy, so an
  // edit to its result could alter the feature's own geometry.
  STDMETHOD(get_ShapeCopy)(IGeometry** Shape) PURE;
  STDMETHOD(get_Shape)(IGeometry** Shape) PURE;
  STDMETHOD(putref_Shape)(IGeometry* Shape) PURE;
  STDMETHOD(get_Extent)(IEnvelope** Extent) PURE;
  STDMETHOD(get_FeatureType)(veskFeatureType* FeatureType) PURE;
};

// ---------------------------------------------------------------------------
// Cursors. A recycling cursor hands out the same row object each time, refilled.
// An insert cursor with buffering keeps rows until Flush (or its release);
// a failed flush is returned, never hidden.
OX_DEFINE_IID(ICursor, "4DA7312A-005C-4831-AA78-D649887318E5");
// One interface serves search, update and insert cursors, so the call that created the cursor
// decides which methods make sense on it.
struct ICursor : public IUnknown {
  STDMETHOD(FindField)(BSTR Name, LONG* Index) PURE;
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
  STDMETHOD(NextRow)(IRow** Row) PURE;
  STDMETHOD(UpdateRow)(IRow* Row) PURE;
  // Takes no row: it acts on the row that NextRow gave last, so a NextRow must have succeeded
  // before it.
  STDMETHOD(DeleteRow)() PURE;
  // oid receives the new object identifier (VT_I4) when given.
  STDMETHOD(InsertRow)(IRowBuffer* buffer, VARIANT* oid) PURE;
  // Call this before releasing a buffering insert cursor. Release returns a reference count and
  // not an HRESULT, so a failure to write at that point has no way to reach the caller.
  STDMETHOD(Flush)() PURE;
};

OX_DEFINE_IID(IFeatureCursor, "F51F79E6-74A1-4378-8E4D-39D40E7BF38D");
// Not derived from ICursor, though it matches it method for method; code written for one cannot
// take the other without a QueryInterface.
struct IFeatureCursor : public IUnknown {
  STDMETHOD(FindField)(BSTR Name, LONG* Index) PURE;
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
  STDMETHOD(NextFeature)(IFeature** Feature) PURE;
  STDMETHOD(UpdateFeature)(IFeature* Feature) PURE;
  STDMETHOD(DeleteFeature)() PURE;
  STDMETHOD(InsertFeature)(IFeatureBuffer* buffer, VARIANT* oid) PURE;
  STDMETHOD(Flush)() PURE;
};

// ---------------------------------------------------------------------------
// Filters.
//
// WhereClause is handed to the store as SQL exactly as given; values taken
// from user data must be quoted by whoever builds the clause. A trailing
// "ORDER BY ..." is applied as the order of the rows. SubFields is "*", a
// list "A, B", or "DISTINCT ( A )" for the distinct values of one field.
OX_DEFINE_IID(IQueryFilter, "EF30FE27-4953-4C3E-94E3-23FDF0C81EA4");
struct IQueryFilter : public IUnknown {
  STDMETHOD(get_SubFields)(BSTR* SubFields) PURE;
  STDMETHOD(put_SubFields)(BSTR SubFields) PURE;
  // Extends the field list by one name, whereas put_SubFields sets the list as a whole.
  STDMETHOD(AddField)(BSTR SubField) PURE;
  STDMETHOD(get_WhereClause)(BSTR* WhereClause) PURE;
  STDMETHOD(put_WhereClause)(BSTR WhereClause) PURE;
  // Kept by field name, because a table can have several fields and the reference concerns one
  // geometry field.
  STDMETHOD(get_OutputSpatialReference)(BSTR FieldName, ISpatialReference** OutputSpatialReference) PURE;
  STDMETHOD(putref_OutputSpatialReference)(BSTR FieldName, ISpatialReference* OutputSpatialReference) PURE;
};

// The filter geometry is taken in its own spatial reference and carried into
// the class's before it is compared.
OX_DEFINE_IID(ISpatialFilter, "F6ECA5EA-4484-49E6-B368-FAC11EC49EF8");
// Being an IQueryFilter, it can be passed to any method here that takes one. The receiver finds
// out by QueryInterface that there is a geometry to compare, so a wrapper that forwards only
// IQueryFilter would lose the spatial condition.
struct ISpatialFilter : public IQueryFilter {
  STDMETHOD(get_Geometry)(IGeometry** Geometry) PURE;
  STDMETHOD(putref_Geometry)(IGeometry* Geometry) PURE;
  STDMETHOD(get_GeometryField)(BSTR* GeometryField) PURE;
  STDMETHOD(put_GeometryField)(BSTR GeometryField) PURE;
  STDMETHOD(get_SpatialRel)(veskSpatialRelEnum* SpatialRel) PURE;
  STDMETHOD(put_SpatialRel)(veskSpatialRelEnum SpatialRel) PURE;
  STDMETHOD(get_SearchOrder)(veskSearchOrder* SearchOrder) PURE;
  STDMETHOD(put_SearchOrder)(veskSearchOrder SearchOrder) PURE;
};

// ---------------------------------------------------------------------------
// Selection sets: object identifiers of a table.
OX_DEFINE_IID(IEnumIDs, "DF5CA7F2-0C36-4AE1-A970-A17AFFBEAC44");
// Needs a sentinel because a LONG has no null. As with the other enumerators, SUCCEEDED stays true
// at the end.
struct IEnumIDs : public IUnknown {
  // S_FALSE and -1 at the end.
  STDMETHOD(Next)(LONG* ID) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(ISelectionSet, "DD6A5FC6-6719-42BE-9D66-D6EF4D47F167");
// Works on identifiers rather than rows: get_IDs lists them, and Search turns them into rows by
// way of a cursor. Since only identifiers are held, a selected row can be deleted behind the set's
// back.
struct ISelectionSet : public IUnknown {
  STDMETHOD(get_Target)(ITable** Target) PURE;
  STDMETHOD(get_Count)(LONG* Count) PURE;
  STDMETHOD(get_IDs)(IEnumIDs** IDs) PURE;
  STDMETHOD(Add)(LONG OID) PURE;
  // Count must not exceed the length of the array, which the method cannot check from a bare
  // pointer. The array remains the caller's.
  STDMETHOD(AddList)(LONG Count, LONG* OIDList) PURE;
  STDMETHOD(RemoveList)(LONG Count, LONG* OIDList) PURE;
  STDMETHOD(Search)(IQueryFilter* QueryFilter, VARIANT_BOOL Recycling, ICursor** Cursor) PURE;
  STDMETHOD(Select)
  (IQueryFilter* QueryFilter, veskSelectionType selType, veskSelectionOption selOption, IWorkspace* selectionContainer,
   ISelectionSet** SelectionSet) PURE;
  // The result comes back as a set of its own. Combine only sets of the same table: identifier 5
  // in one table has nothing to do with identifier 5 in another, and the numbers alone do not show
  // the mistake.
  STDMETHOD(Combine)(ISelectionSet* otherSet, veskSetOperation setOp, ISelectionSet** resultSet) PURE;
  STDMETHOD(Refresh)() PURE;
};

OX_DEFINE_IID(ISelectionSet2, "2D33ED7D-2EE3-4F1D-A46D-C50E2B3C2EA8");
// Search gives a cursor for reading the selected rows; this addition gives one for changing them.
struct ISelectionSet2 : public ISelectionSet {
  STDMETHOD(Update)(IQueryFilter* QueryFilter, VARIANT_BOOL Recycling, ICursor** Cursor) PURE;
};

// ---------------------------------------------------------------------------
// Schema locks: shared while a class is open, exclusive to change its schema.
OX_DEFINE_IID(ISchemaLockInfo, "D6B6E32E-0787-4271-93C9-8FE0532BB1F4");
// One entry tells the kind of lock, the table and the user holding it.
struct ISchemaLockInfo : public IUnknown {
  STDMETHOD(get_SchemaLockType)(veskSchemaLock* SchemaLockType) PURE;
  STDMETHOD(get_TableName)(BSTR* TableName) PURE;
  STDMETHOD(get_UserName)(BSTR* UserName) PURE;
};

OX_DEFINE_IID(IEnumSchemaLockInfo, "48B930D8-D2A4-4092-9565-0AF55A807BAD");
struct IEnumSchemaLockInfo : public IUnknown {
  STDMETHOD(Next)(ISchemaLockInfo** SchemaLockInfo) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(ISchemaLock, "AEB90B53-C625-4099-899D-B03859C5FF92");
struct ISchemaLock : public IUnknown {
  // When this fails with VESK_E_GDB_SCHEMA_LOCK_CONFLICT, GetCurrentSchemaLocks can show who
  // stands in the way. An exclusive lock keeps others out, so hold it only for the schema change.
  STDMETHOD(ChangeSchemaLock)(veskSchemaLock schemaLock) PURE;
  STDMETHOD(GetCurrentSchemaLocks)(IEnumSchemaLockInfo** SchemaLockInfo) PURE;
};

// ---------------------------------------------------------------------------
// Metadata. The property set handed out also answers IXmlPropertySet; its
// property names are element paths such as "idinfo/keywords/theme/themekey[(2)]"
// (the index in "[( )]" counts from 0 among siblings of that name).
OX_DEFINE_IID(IXmlPropertySet, "921EB973-3A4B-4377-A6CA-5BEC7CD200C6");
struct IXmlPropertySet : public IUnknown {
  // Gives the bound for indexed paths: a count of 3 means that [(0)], [(1)] and [(2)] exist.
  STDMETHOD(CountX)(BSTR Name, LONG* Count) PURE;
  STDMETHOD(GetPropertyX)(BSTR Name, BSTR* Text) PURE;
  // Creates the elements of the path as needed.
  STDMETHOD(SetPropertyX)(BSTR Name, BSTR Text) PURE;
  // Siblings after the deleted element move up by one, so [(1)] becomes [(0)]. To delete several,
  // go from the highest index down, or elements are skipped.
  STDMETHOD(DeletePropertyX)(BSTR Name) PURE;
  STDMETHOD(GetXml)(BSTR Name, BSTR* Xml) PURE;
  // Takes no path, unlike GetXml, so it concerns the whole document and not one element of it.
  STDMETHOD(SetXml)(BSTR Xml) PURE;
};

OX_DEFINE_IID(IMetadata, "9F6EE963-6E5B-4749-91E4-E40DCF3B00EF");
struct IMetadata : public IUnknown {
  // To change metadata, get the set, edit it through IXmlPropertySet and hand it back with
  // put_Metadata; editing the set alone should not be counted on to store anything.
  STDMETHOD(get_Metadata)(IPropertySet** PropertySet) PURE;
  STDMETHOD(put_Metadata)(IPropertySet* PropertySet) PURE;
};

// ---------------------------------------------------------------------------
// Field checker: makes field and table names valid for a target workspace.
OX_DEFINE_IID(IFieldError, "0EAD3D1C-4149-46D4-9BF8-7A0C124E8B89");
struct IFieldError : public IUnknown {
  // A position and not a name, since the name may be the very thing that was wrong.
  STDMETHOD(get_FieldIndex)(LONG* FieldIndex) PURE;
  STDMETHOD(get_FieldError)(veskFieldNameErrorType* FieldError) PURE;
};

OX_DEFINE_IID(IEnumFieldError, "E04F0BF2-1ECB-48E8-9B92-E0F3F39E3619");
struct IEnumFieldError : public IUnknown {
  STDMETHOD(Next)(IFieldError** FieldError) PURE;
  STDMETHOD(Reset)() PURE;
};

OX_DEFINE_IID(IFieldChecker, "02D65F92-7AF5-4EB4-945A-02A2B38E20E0");
// Set the validate workspace before calling Validate, because it selects the naming rules. Then
// create the dataset with FixedFields rather than with the collection passed in, which may still
// hold the rejected names.
struct IFieldChecker : public IUnknown {
  STDMETHOD(get_InputWorkspace)(IWorkspace** InputWorkspace) PURE;
  STDMETHOD(putref_InputWorkspace)(IWorkspace* InputWorkspace) PURE;
  STDMETHOD(get_ValidateWorkspace)(IWorkspace** ValidateWorkspace) PURE;
  STDMETHOD(putref_ValidateWorkspace)(IWorkspace* ValidateWorkspace) PURE;
  // Without a validate workspace the most restrictive rules (shapefile) apply.
  STDMETHOD(Validate)(IFields* Fields, IEnumFieldError** Error, IFields** FixedFields) PURE;
  // errorType: veskTableNameErrorType flags.
  STDMETHOD(ValidateTableName)(BSTR TableName, BSTR* FixedName, LONG* errorType) PURE;
};

// ---------------------------------------------------------------------------
// Catalog data elements: descriptions of datasets by catalog path.
OX_DEFINE_IID(IDataElement, "CCCAB103-C038-4AAD-9B0A-C9BCC7326BC9");
// For the catalog path C:\data\roads.shp, the base name and file name are "roads", the extension
// is "shp" and the file path is C:\data. These parts have no setters.
struct IDataElement : public IUnknown {
  STDMETHOD(get_CatalogPath)(BSTR* CatalogPath) PURE;
  STDMETHOD(put_CatalogPath)(BSTR CatalogPath) PURE;
  STDMETHOD(get_Name)(BSTR* Name) PURE;
  STDMETHOD(put_Name)(BSTR Name) PURE;
  // The kind of element: "Table", "FeatureClass", "ShapeFile", "DbaseTable", "Folder",
  // "Workspace", "FeatureDataset", ...
  STDMETHOD(get_Type)(BSTR* Type) PURE;
  // The name without its file extension.
  STDMETHOD(get_BaseName)(BSTR* BaseName) PURE;
  // The file extension without its dot ("" when none).
  STDMETHOD(get_Extension)(BSTR* Extension) PURE;
  // The catalog path of the container (folder, geodatabase or feature dataset).
  STDMETHOD(get_FilePath)(BSTR* FilePath) PURE;
  // The base name, which names the dataset inside its container.
  STDMETHOD(get_FileName)(BSTR* FileName) PURE;
  STDMETHOD(get_Children)(IArray** Children) PURE;
  STDMETHOD(put_Children)(IArray* Children) PURE;
  // Distinguishes an element without children from one whose children were not looked up. The two
  // flags after it do the same for full properties and metadata, so check them before trusting an
  // empty value.
  STDMETHOD(get_ChildrenExpanded)(VARIANT_BOOL* ChildrenExpanded) PURE;
  STDMETHOD(get_FullPropsRetrieved)(VARIANT_BOOL* FullPropsRetrieved) PURE;
  STDMETHOD(get_MetadataRetrieved)(VARIANT_BOOL* MetadataRetrieved) PURE;
  STDMETHOD(get_Metadata)(IPropertySet** Metadata) PURE;
  STDMETHOD(put_Metadata)(IPropertySet* Metadata) PURE;
};

OX_DEFINE_IID(IDEDataset, "24F1F5B5-02C0-4411-B135-ECEA78E112DE");
// This and the following DE interfaces derive from IUnknown, not from IDataElement; one element
// object offers several of them, each reached by QueryInterface.
struct IDEDataset : public IUnknown {
  STDMETHOD(get_DatasetType)(veskDatasetType* DatasetType) PURE;
  STDMETHOD(put_DatasetType)(veskDatasetType DatasetType) PURE;
};

OX_DEFINE_IID(IDEGeoDataset, "E9860E43-281A-419E-82FF-1F580D7EB438");
struct IDEGeoDataset : public IUnknown {
  STDMETHOD(get_Extent)(IEnvelope** Extent) PURE;
  STDMETHOD(putref_Extent)(IEnvelope* Extent) PURE;
  STDMETHOD(get_SpatialReference)(ISpatialReference** SpatialReference) PURE;
  STDMETHOD(putref_SpatialReference)(ISpatialReference* SpatialReference) PURE;
};

OX_DEFINE_IID(IDETable, "BD56A0EB-4DCE-479F-8502-33375144CB99");
// Holds a table's schema as plain settable values, the descriptive part of what IClass reports.
// Setting one changes the description, not a table.
struct IDETable : public IUnknown {
  STDMETHOD(get_HasOID)(VARIANT_BOOL* HasOID) PURE;
  STDMETHOD(put_HasOID)(VARIANT_BOOL HasOID) PURE;
  STDMETHOD(get_OIDFieldName)(BSTR* OIDFieldName) PURE;
  STDMETHOD(put_OIDFieldName)(BSTR OIDFieldName) PURE;
  STDMETHOD(get_Fields)(IFields** Fields) PURE;
  STDMETHOD(put_Fields)(IFields* Fields) PURE;
  STDMETHOD(get_CLSID)(IUID** CLSID) PURE;
  STDMETHOD(put_CLSID)(IUID* CLSID) PURE;
  STDMETHOD(get_EXTCLSID)(IUID** EXTCLSID) PURE;
  STDMETHOD(put_EXTCLSID)(IUID* EXTCLSID) PURE;
};

OX_DEFINE_IID(IDEFeatureClass, "730496FB-D4C4-4CF8-91E4-5B86B96A90EB");
// Together with IDETable and IDEGeoDataset on the same object, this completes the description of a
// feature class.
struct IDEFeatureClass : public IUnknown {
  STDMETHOD(get_FeatureType)(veskFeatureType* FeatureType) PURE;
  STDMETHOD(put_FeatureType)(veskFeatureType FeatureType) PURE;
  STDMETHOD(get_ShapeType)(veskGeometryType* ShapeType) PURE;
  STDMETHOD(put_ShapeType)(veskGeometryType ShapeType) PURE;
  STDMETHOD(get_ShapeFieldName)(BSTR* ShapeFieldName) PURE;
  STDMETHOD(put_ShapeFieldName)(BSTR ShapeFieldName) PURE;
};

OX_DEFINE_IID(IDEFeatureDataset, "4CD26A4A-693D-4F96-889D-3ADD8F9670A7");
// A marker without methods: whether QueryInterface succeeds is the whole information. The other
// empty DE interfaces work the same way.
struct IDEFeatureDataset : public IUnknown {};

OX_DEFINE_IID(IDEWorkspace, "481A75E6-A553-4AA6-A066-04175F4D681C");
struct IDEWorkspace : public IUnknown {
  STDMETHOD(get_WorkspaceType)(veskWorkspaceType* WorkspaceType) PURE;
  STDMETHOD(put_WorkspaceType)(veskWorkspaceType WorkspaceType) PURE;
  // A ProgID, or a class identifier in braces; "" when the element names none.
  STDMETHOD(get_WorkspaceFactoryProgID)(BSTR* ProgID) PURE;
  STDMETHOD(put_WorkspaceFactoryProgID)(BSTR ProgID) PURE;
  STDMETHOD(get_ConnectionProperties)(IPropertySet** ConnectionProperties) PURE;
  STDMETHOD(put_ConnectionProperties)(IPropertySet* ConnectionProperties) PURE;
};

OX_DEFINE_IID(IDEFolder, "4F08BA52-6ED1-4E16-BE46-3902FEBDB64E");
struct IDEFolder : public IUnknown {};

OX_DEFINE_IID(IDEShapeFile, "9F3F6E72-8A7F-43D6-A728-F71760C9B90E");
// A shapefile element also answers the feature class interfaces, so code that treats shapefiles
// specially has to test for this marker before IDEFeatureClass.
struct IDEShapeFile : public IUnknown {};

OX_DEFINE_IID(IDEDbaseTable, "C205747E-0769-4CB0-BA82-577C8233964A");
struct IDEDbaseTable : public IUnknown {};

OX_DEFINE_IID(IDERasterDataset, "86E61F4C-C18D-451C-BCFA-4122FAB5FF0E");
struct IDERasterDataset : public IUnknown {};

OX_DEFINE_IID(IDERasterCatalog, "63A0A750-3F3A-401B-9BB4-BE8D9654C61B");
struct IDERasterCatalog : public IUnknown {};

OX_DEFINE_IID(IDERelationshipClassEx, "6600503E-8562-486A-AAC8-99D790E5512C");
struct IDERelationshipClassEx : public IUnknown {};

OX_DEFINE_IID(IDEBrowseOptions, "D2D2559B-3CF2-43DC-949E-B6AF04248A3C");
// Requests made here correspond to flags on the resulting IDataElement: full properties to
// FullPropsRetrieved, metadata to MetadataRetrieved.
struct IDEBrowseOptions : public IUnknown {
  STDMETHOD(get_ExpandType)(veskDEExpandType* ExpandType) PURE;
  STDMETHOD(put_ExpandType)(veskDEExpandType ExpandType) PURE;
  STDMETHOD(get_RetrieveFullProperties)(VARIANT_BOOL* RetrieveFullProperties) PURE;
  STDMETHOD(put_RetrieveFullProperties)(VARIANT_BOOL RetrieveFullProperties) PURE;
  STDMETHOD(get_RetrieveMetadata)(VARIANT_BOOL* RetrieveMetadata) PURE;
  STDMETHOD(put_RetrieveMetadata)(VARIANT_BOOL RetrieveMetadata) PURE;
};

// ---------------------------------------------------------------------------
// Classes of veskGeoDatabase.
//
// ProgIDs of the workspace factories:
//   veskDataSourcesFile.ShapefileWorkspaceFactory, veskDataSourcesGDB.FileGDBWorkspaceFactory,
//   veskDataSourcesGDB.AccessWorkspaceFactory, veskDataSourcesFile.TextFileWorkspaceFactory,
//   veskDataSourcesGDB.InMemoryWorkspaceFactory, veskDataSourcesRaster.RasterWorkspaceFactory,
//   veskDataSourcesFile.VpfWorkspaceFactory.
OX_DEFINE_CLSID(ShapefileWorkspaceFactory,
                "18596E4C-8FA0-4BB2-8BB6-AE5ED12D6764");  // IWorkspaceFactory: folders of shapefiles and dBASE tables
// Class identifiers, like the interface identifiers above, are part of the binary contract:
// clients are compiled with them, so a published value must not change.
OX_DEFINE_CLSID(FileGDBWorkspaceFactory, "C4A6F58A-CEA6-4928-B097-E0277F2F4323");  // IWorkspaceFactory: .gdb folders
OX_DEFINE_CLSID(AccessWorkspaceFactory,
                "6F473277-4246-45A5-B245-DE6E6D7BF8DC");  // IWorkspaceFactory: personal geodatabase, one file
OX_DEFINE_CLSID(TextFileWorkspaceFactory,
                "F8DC8634-3D18-480D-8573-D33A3231CE9D");  // IWorkspaceFactory: folders of CSV files, read only
OX_DEFINE_CLSID(InMemoryWorkspaceFactory,
                "EAC4DFFB-2B64-4549-80AC-13391AA51ED8");  // IWorkspaceFactory: scratch workspaces in memory
OX_DEFINE_CLSID(RasterWorkspaceFactory,
                "75426FB9-C20E-492A-B3B7-F489DEF3412C");  // IWorkspaceFactory: folders of raster files
OX_DEFINE_CLSID(VpfWorkspaceFactory, "74C6AA95-A8A8-4F28-A2DF-4407DAB45283");  // IWorkspaceFactory: VPF libraries

// Created empty and filled through the Edit interface before being passed on as IFields.
OX_DEFINE_CLSID(Fields, "2E65549B-FB5D-4F5A-90D5-E501E8B0F250");          // IFields, IFieldsEdit, IClone
OX_DEFINE_CLSID(Field, "BD445E3B-96CF-47A7-8D69-478C0726112E");           // IField, IFieldEdit, IFieldEdit2, IClone
OX_DEFINE_CLSID(GeometryDef, "AF180AED-86AA-48B6-B80A-64E32E9A49DC");     // IGeometryDef, IGeometryDefEdit, IClone
OX_DEFINE_CLSID(RasterDef, "A0BDB8DD-59EB-4852-A065-0FDEB1D9DED2");       // IRasterDef, IClone
OX_DEFINE_CLSID(QueryFilter, "A57D3689-858E-4610-9129-E69474814795");     // IQueryFilter, IClone
OX_DEFINE_CLSID(SpatialFilter, "EDD9A298-B0A2-4394-9D9A-93D49981B7EC");   // ISpatialFilter, IQueryFilter, IClone
OX_DEFINE_CLSID(FieldChecker, "968BCBD7-B314-4EE5-BCD5-88DECB0DF712");    // IFieldChecker
OX_DEFINE_CLSID(XmlPropertySet, "2497A536-CF22-4AD0-981F-9422FDF7E10D");  // IPropertySet, IXmlPropertySet

OX_DEFINE_CLSID(WorkspaceName, "D9101D4F-AC71-4050-87A4-88D2D441E12B");  // IName, IWorkspaceName
// A name object can be created and filled in for a dataset without opening its workspace;
// IName::Open does that work later.
OX_DEFINE_CLSID(TableName, "05919C5C-CFCA-408A-8F89-5336DE9819F9");      // IName, IDatasetName, IMetadata
OX_DEFINE_CLSID(FeatureClassName,
                "7E2DBB25-D628-446C-B629-EAD871640C23");  // IName, IDatasetName, IFeatureClassName, IMetadata
OX_DEFINE_CLSID(FeatureDatasetName,
                "EB8DEF17-E411-4240-AC2B-A6B284CB8BD8");  // IName, IDatasetName, IFeatureDatasetName

OX_DEFINE_CLSID(DETable, "77C29AB4-3A61-4A5C-9F19-01055FD8A35B");         // IDataElement, IDEDataset, IDETable, IClone
// The plus sign means in addition to the DETable list on the line above.
OX_DEFINE_CLSID(DEFeatureClass, "7373F557-710B-4835-B3F6-3991A12EA75D");  // + IDEGeoDataset, IDEFeatureClass
OX_DEFINE_CLSID(DEShapeFile, "828F760D-8205-46A1-878C-996FF2B6A0BA");     // as DEFeatureClass, + IDEShapeFile
OX_DEFINE_CLSID(DEDbaseTable, "8301F6E2-06F6-41CE-8105-0AA6ED9A456A");    // as DETable, + IDEDbaseTable
OX_DEFINE_CLSID(DEFolder, "46C5ED85-7BF1-4CB3-803C-85FCFA16606E");        // IDataElement, IDEFolder, IClone
OX_DEFINE_CLSID(DEWorkspace, "A993FCEB-E346-4128-8C9E-802F457202BF");  // IDataElement, IDEDataset, IDEWorkspace, IClone
OX_DEFINE_CLSID(
    DEFeatureDataset,
    "E65C646A-ACAD-40AC-8FB3-4A3A924CEDAD");  // IDataElement, IDEDataset, IDEGeoDataset, IDEFeatureDataset, IClone
OX_DEFINE_CLSID(DERasterDataset,
                "661D9EDD-5E0E-41B5-A3A2-7C9589ED9F8C");  // IDataElement, IDEDataset, IDEGeoDataset, IDERasterDataset
OX_DEFINE_CLSID(DERasterCatalog, "2ED3945D-72E7-4817-A9CA-E2BE97846770");  // as DEFeatureClass, + IDERasterCatalog
OX_DEFINE_CLSID(DEBrowseOptions, "0AE5665F-42BC-4E14-96F7-21729FCD6DE5");  // IDEBrowseOptions

// ---------------------------------------------------------------------------
// Generated smart pointers (IFeatureClassPtr, ...), where the runtime offers them.
#if __has_include(<comdef.h>)
#include <comdef.h>
// Passes the name twice, as type and as source of the IID, and yields IName plus "Ptr" for IName.
// A new interface needs its own line in this list to get a smart pointer, and the macro is
// undefined after the last one so that it does not leak to includers.
#define OX_GDB_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_GDB_PTR(IName);
OX_GDB_PTR(IWorkspaceName);
OX_GDB_PTR(IDatasetName);
OX_GDB_PTR(IEnumDatasetName);
OX_GDB_PTR(IFeatureClassName);
OX_GDB_PTR(IFeatureDatasetName);
OX_GDB_PTR(IWorkspaceFactory);
OX_GDB_PTR(IWorkspace);
OX_GDB_PTR(IWorkspace2);
OX_GDB_PTR(IFeatureWorkspace);
OX_GDB_PTR(IWorkspaceEdit);
OX_GDB_PTR(IDataset);
OX_GDB_PTR(IEnumDataset);
OX_GDB_PTR(IGeoDataset);
OX_GDB_PTR(IFeatureDataset);
OX_GDB_PTR(IRelationshipClass);
OX_GDB_PTR(IDomain);
OX_GDB_PTR(IGeometryDef);
OX_GDB_PTR(IGeometryDefEdit);
OX_GDB_PTR(IRasterDef);
OX_GDB_PTR(IField);
OX_GDB_PTR(IFieldEdit);
OX_GDB_PTR(IFieldEdit2);
OX_GDB_PTR(IFields);
OX_GDB_PTR(IFieldsEdit);
OX_GDB_PTR(IIndex);
OX_GDB_PTR(IIndexes);
OX_GDB_PTR(IClass);
// Assigning between these pointer types performs QueryInterface, so an ITablePtr can be
// initialised from an IFeatureClassPtr. If the interface is not offered the result is null, which
// has to be tested.
OX_GDB_PTR(ITable);
OX_GDB_PTR(IObjectClass);
OX_GDB_PTR(IFeatureClass);
OX_GDB_PTR(IClassSchemaEdit);
OX_GDB_PTR(IClassHelper);
OX_GDB_PTR(IClassExtension);
OX_GDB_PTR(IRowBuffer);
OX_GDB_PTR(IRow);
OX_GDB_PTR(IObject);
OX_GDB_PTR(IFeatureBuffer);
OX_GDB_PTR(IFeature);
OX_GDB_PTR(ICursor);
OX_GDB_PTR(IFeatureCursor);
OX_GDB_PTR(IQueryFilter);
OX_GDB_PTR(ISpatialFilter);
OX_GDB_PTR(IEnumIDs);
OX_GDB_PTR(ISelectionSet);
OX_GDB_PTR(ISelectionSet2);
OX_GDB_PTR(ISchemaLockInfo);
OX_GDB_PTR(IEnumSchemaLockInfo);
OX_GDB_PTR(ISchemaLock);
OX_GDB_PTR(IXmlPropertySet);
OX_GDB_PTR(IMetadata);
OX_GDB_PTR(IFieldError);
OX_GDB_PTR(IEnumFieldError);
OX_GDB_PTR(IFieldChecker);
OX_GDB_PTR(IDataElement);
OX_GDB_PTR(IDEDataset);
OX_GDB_PTR(IDEGeoDataset);
OX_GDB_PTR(IDETable);
OX_GDB_PTR(IDEFeatureClass);
OX_GDB_PTR(IDEFeatureDataset);
OX_GDB_PTR(IDEWorkspace);
OX_GDB_PTR(IDEFolder);
OX_GDB_PTR(IDEShapeFile);
OX_GDB_PTR(IDEDbaseTable);
OX_GDB_PTR(IDERasterDataset);
OX_GDB_PTR(IDERasterCatalog);
OX_GDB_PTR(IDERelationshipClassEx);
OX_GDB_PTR(IDEBrowseOptions);
#undef OX_GDB_PTR
#endif
