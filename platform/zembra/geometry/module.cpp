// veskGeometry module: object map, entry points, creation of the server's
// own geometries.
#include "CEnumerators.h"
#include "coclasses.h"

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
  OBJECT_ENTRY(CLSID_Point, CoPoint)
  OBJECT_ENTRY(CLSID_Multipoint, CoMultipoint)
  OBJECT_ENTRY(CLSID_Line, CoLine)
  OBJECT_ENTRY(CLSID_Path, CoPath)
  OBJECT_ENTRY(CLSID_Ring, CoRing)
  OBJECT_ENTRY(CLSID_Polyline, CoPolyline)
  OBJECT_ENTRY(CLSID_Polygon, CoPolygon)
  OBJECT_ENTRY(CLSID_Envelope, CoEnvelope)
  OBJECT_ENTRY(CLSID_GeometryEnvironment, CoGeometryEnvironment)
  OBJECT_ENTRY(CLSID_SpatialReferenceEnvironment, CSpatialReferenceEnvironment)
  OBJECT_ENTRY(CLSID_GeographicCoordinateSystem, CGeographicCS)
  OBJECT_ENTRY(CLSID_ProjectedCoordinateSystem, CProjectedCS)
  OBJECT_ENTRY(CLSID_UnknownCoordinateSystem, CUnknownCS)
  OBJECT_ENTRY(CLSID_EnumVertex, CEnumVertex)
  OBJECT_ENTRY(CLSID_EnumSegment, CEnumSegment)
  OBJECT_ENTRY(CLSID_EnumCurve, CEnumCurve)
  OBJECT_ENTRY(CLSID_AffineTransformation2D, CoAffineTransformation2D)
END_OBJECT_MAP()

OX_DLLEXPORT BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*lpReserved*/) {
  if (dwReason == DLL_PROCESS_ATTACH) {
    _Module.Init(ObjectMap, hInstance, &LIBID_veskGeometry);
    DisableThreadLibraryCalls(hInstance);
  } else if (dwReason == DLL_PROCESS_DETACH) {
    _Module.Term();
  }
  return TRUE;
}

OX_DLLEXPORT HRESULT DllCanUnloadNow() { return _Module.GetLockCount() == 0 ? S_OK : S_FALSE; }

OX_DLLEXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return _Module.GetClassObject(rclsid, riid, ppv);
}

OX_DLLEXPORT HRESULT DllRegisterServer() { return _Module.RegisterServer(FALSE); }

OX_DLLEXPORT HRESULT DllUnregisterServer() { return _Module.UnregisterServer(FALSE); }
