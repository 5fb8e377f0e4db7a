// A MeasurementTool that takes no kind of line: put_SpecialGeolineType
// answers S_FALSE, as the real tool does for a value that is no kind, and
// everything else is not implemented. Registered in a test's own registry in
// place of the geometry library's class, it shows what a host does with that
// answer.
#include <atlbase.h>
#include <atlcom.h>

#include <Halvorn.h>

OX_DEFINE_GUID(LIBID_OxStubGeometry, "5E0C51B4-7A2D-4F0B-9C51-2D0B6E4A7F31");

class ATL_NO_VTABLE CoStubMeasurementTool : public CComObjectRootEx<CComSingleThreadModel>,
                                            public CComCoClass<CoStubMeasurementTool, &CLSID_MeasurementTool>,
                                            public IMeasurementTool {
 public:
  DECLARE_REGISTRY_RESOURCEID(101)
  BEGIN_COM_MAP(CoStubMeasurementTool)
  COM_INTERFACE_ENTRY(IMeasurementTool)
  END_COM_MAP()

  STDMETHOD(put_SpecialGeolineType)(tovelSGType) override { return S_FALSE; }

  STDMETHOD(get_FromPoint)(IPoint**) override { return E_NOTIMPL; }
  STDMETHOD(put_FromPoint)(IPoint*) override { return E_NOTIMPL; }
  STDMETHOD(get_ToPoint)(IPoint**) override { return E_NOTIMPL; }
  STDMETHOD(put_ToPoint)(IPoint*) override { return E_NOTIMPL; }
  STDMETHOD(get_Distance)(double*) override { return E_NOTIMPL; }
  STDMETHOD(put_Distance)(double) override { return E_NOTIMPL; }
  STDMETHOD(get_Angle)(double*) override { return E_NOTIMPL; }
  STDMETHOD(put_Angle)(double) override { return E_NOTIMPL; }
  STDMETHOD(get_Polyline)(LONG, IPolyline**) override { return E_NOTIMPL; }
  STDMETHOD(get_Accuracy)(double*) override { return E_NOTIMPL; }
  STDMETHOD(put_Accuracy)(double) override { return E_NOTIMPL; }
  STDMETHOD(get_ReverseAngle)(double*) override { return E_NOTIMPL; }
  STDMETHOD(get_SpecialSpatialReference)(ISpatialReference**) override { return E_NOTIMPL; }
  STDMETHOD(putref_SpecialSpatialReference)(ISpatialReference*) override { return E_NOTIMPL; }
  STDMETHOD(get_SpecialGeolineType)(tovelSGType*) override { return E_NOTIMPL; }
  STDMETHOD(GetCoordinate)(double, IPoint**) override { return E_NOTIMPL; }
  STDMETHOD(ConstructByPoints)(IPoint*, IPoint*) override { return E_NOTIMPL; }
  STDMETHOD(ConstructByPointDistAngle)(IPoint*, double, double) override { return E_NOTIMPL; }
  STDMETHOD(PathDistance)(IGeometry*, double*) override { return E_NOTIMPL; }
};

CComModule _Module;

BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_MeasurementTool, CoStubMeasurementTool)
END_OBJECT_MAP()

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap, &LIBID_OxStubGeometry)
