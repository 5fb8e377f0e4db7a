// The six table tools: rows of a table to points, two-point lines, ellipses,
// geodesy lines, and grouped rows to polygons or polylines. Each is a class
// on the first tool base; Validate and Execute are one design shared by all
// six, told apart by a TableToolTraits record.
#pragma once

#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

#include <utility>
#include <vector>

#include "OxGpFunctionBase.h"

// What sets one table tool apart from the others.
struct TableToolTraits {
  // Only the pointer is kept, so the text has to outlive the record, as a string literal does.
  const wchar_t* name;  // for log lines
  long rowCount;
  std::vector<std::pair<long, long>> pairs;  // coordinate field pairs
  // BuildGroupedShapes receives no traits and reads its coordinates from parameters 3 and 4
  // directly, so changing the pairs here does not change what that builder reads.
  bool literalTooFew;                        // the too-few text is a literal, not resource 146
  UINT startMessage;                         // 0: the literal start message
  veskGeometryType geometryType;
  ToolGeometryType kind;
  // Has to agree with the build argument of TableToolRun::Execute, which is meant for grouped
  // tools only.
  bool grouped;  // built by the tool's own grouped-row builder
  long zoomPos, zoomUnionPos;
  // BuildGroupedShapes does not consult this flag: on success it posts 153 itself whenever
  // m_NumInvalidCoords is above zero, just before the closing message 145.
  bool countMessageOnSuccess;  // resource 153 also after a successful run
};

// The shared body of Validate and Execute.
class TableToolRun {
 public:
  // The class holds no data, so whatever one run needs comes in through the arguments. Here
  // message is an out pointer, while Execute writes into a message object the caller already has.
  static HRESULT Validate(OxGpFunctionBase& tool, GIUtilities& engine, IGPUtilities2* pUtility,
                          const TableToolTraits& traits, IArray* paramvalues, VARIANT_BOOL updateValues,
                          IGPEnvironmentManager* envMgr, IGPMessages** message);
  // build: the grouped-row builder (grouped tools only).
  using GroupedBuilder = HRESULT (*)(OxGpFunctionBase& tool, ITable* pTable, CString csOutputPath, IGPMessages* message,
                                     IArray* paramvalues, IGPEnvironmentManager* envMgr,
                                     ISpatialReference* pTargetSpatRef, veskGeometryType eGeometryType,
                                     IFeatureClass** pFC);
  // build is a plain function pointer, so a lambda with captures cannot be passed. The tool comes
  // as its first argument instead, which lets the function cast to the concrete class and reach a
  // member such as GetFeatureClassFromTable.
  static HRESULT Execute(OxGpFunctionBase& tool, GIUtilities& engine, IGPUtilities2* pUtility,
                         const TableToolTraits& traits, IArray* paramvalues, IGPEnvironmentManager* envMgr,
                         IGPMessages* message, GroupedBuilder build);
};

// The grouped-row builder of TableToPolygon (polygon) and TableToPolyline.
HRESULT BuildGroupedShapes(bool polygon, GIUtilities& engine, IGPUtilities2* pUtility, ITable* pTable,
                           CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                           IGPEnvironmentManager* envMgr, ISpatialReference* pTargetSpatRef,
                           veskGeometryType eGeometryType, IFeatureClass** pFC);

// Name is pasted into the interface name, so TableToLine with 103 needs an ITableToLine and a
// registry script under resource 103. c_FunctionName, the constructor and the destructor are only
// declared here and each class must define them. The body leaves access public, which is why the
// classes write private: again before their fields. Each line but the last must end in a
// backslash, and a // comment inside would swallow the rest.
#define OX_TABLE_TOOL_BODY(Name, RegistryId)                                                                          \
 public:                                                                                                              \
  static const wchar_t* const c_FunctionName;                                                                         \
  Name();                                                                                                             \
  ~Name() override;                                                                                                   \
  Name(const Name&) = delete;                                                                                         \
  Name& operator=(const Name&) = delete;                                                                              \
  DECLARE_REGISTRY_RESOURCEID(RegistryId)                                                                             \
  BEGIN_COM_MAP(Name)                                                                                                 \
  COM_INTERFACE_ENTRY(I##Name)                                                                                        \
  COM_INTERFACE_ENTRY(IGPFunction)                                                                                    \
  END_COM_MAP()                                                                                                       \
  STDMETHOD(Validate)                                                                                                 \
  (IArray * paramvalues, VARIANT_BOOL updateValues, IGPEnvironmentManager * envMgr, IGPMessages * *message) override; \
  STDMETHOD(Execute)                                                                                                  \
  (IArray * paramvalues, ITrackCancel * trackcancel, IGPEnvironmentManager * envMgr, IGPMessages * message) override;

// ATL_NO_VTABLE leaves the vtable pointer unset while this class's constructor runs, so no virtual
// call may be made there; the same goes for the other five tools. CComSingleThreadModel counts
// references without interlocking, so an object must stay in its own apartment.
class ATL_NO_VTABLE TableToEllipse : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<TableToEllipse, &CLSID_TableToEllipse>,
                                     public ITableToEllipse,
                                     public OxGpFunctionBase {
  OX_TABLE_TOOL_BODY(TableToEllipse, 106)
 private:
  // The smart pointers start out null and release their reference with the object, so no manual
  // Release belongs in the destructor.
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
  IGPCodedValueDomainPtr m_pAxisUnitsDomain;
  IGPCodedValueDomainPtr m_pAzimuthUnitsDomain;
  IGPCodedValueDomainPtr m_pAxesFullSemiDomain;
};

class ATL_NO_VTABLE TableToGeodesyLine : public CComObjectRootEx<CComSingleThreadModel>,
                                         public CComCoClass<TableToGeodesyLine, &CLSID_TableToGeodesyLine>,
                                         public ITableToGeodesyLine,
                                         public OxGpFunctionBase {
  OX_TABLE_TOOL_BODY(TableToGeodesyLine, 105)
 private:
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
  IGPCodedValueDomainPtr m_pDistanceUnitsDomain;
  IGPCodedValueDomainPtr m_pAzimuthUnitsDomain;
  IGPCodedValueDomainPtr m_pLineTypeDomain;
};

class ATL_NO_VTABLE TableToLine : public CComObjectRootEx<CComSingleThreadModel>,
                                  public CComCoClass<TableToLine, &CLSID_TableToLine>,
                                  public ITableToLine,
                                  public OxGpFunctionBase {
  OX_TABLE_TOOL_BODY(TableToLine, 103)
 private:
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
};

class ATL_NO_VTABLE TableToPoint : public CComObjectRootEx<CComSingleThreadModel>,
                                   public CComCoClass<TableToPoint, &CLSID_TableToPoint>,
                                   public ITableToPoint,
                                   public OxGpFunctionBase {
  // 205 lies outside the run of 103 to 107 that the other five tools use, so the number cannot be
  // worked out from its neighbours.
  OX_TABLE_TOOL_BODY(TableToPoint, 205)
 private:
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
};

// Shapes are stored in the order of each id's last row: ids A, B, A give B first, then A. Each
// ring is closed and simplified before it is stored. With an id field, a row without a usable
// point drops its whole group and the run goes on; without one, it ends the run with E_FAIL.
class ATL_NO_VTABLE TableToPolygon : public CComObjectRootEx<CComSingleThreadModel>,
                                     public CComCoClass<TableToPolygon, &CLSID_TableToPolygon>,
                                     public ITableToPolygon,
                                     public OxGpFunctionBase {
  // GetFeatureClassFromTable hands back an owned reference in pFC, set only once the last commit
  // has succeeded; until then it is null. A null pTargetSpatRef makes the builder use the engine's
  // own spatial reference for the output.
  OX_TABLE_TOOL_BODY(TableToPolygon, 107)
  HRESULT GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                                   IGPEnvironmentManager* envMgr, ISpatialReference* pTargetSpatRef,
                                   veskGeometryType eGeometryType, IFeatureClass** pFC);

 private:
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
};

// Vertices stay as read, neither closed nor simplified. Without an id field, a given sort field
// also filters: rows where it is null are left out. With an id field they are not filtered.
class ATL_NO_VTABLE TableToPolyline : public CComObjectRootEx<CComSingleThreadModel>,
                                      public CComCoClass<TableToPolyline, &CLSID_TableToPolyline>,
                                      public ITableToPolyline,
                                      public OxGpFunctionBase {
  OX_TABLE_TOOL_BODY(TableToPolyline, 104)
  HRESULT GetFeatureClassFromTable(ITable* pTable, CString csOutputPath, IGPMessages* message, IArray* paramvalues,
                                   IGPEnvironmentManager* envMgr, ISpatialReference* pTargetSpatRef,
                                   veskGeometryType eGeometryType, IFeatureClass** pFC);

 private:
  IGPCodedValueDomainPtr m_pCoordinateFormatTypeDomain;
};

#undef OX_TABLE_TOOL_BODY
