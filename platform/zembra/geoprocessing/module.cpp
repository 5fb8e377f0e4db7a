// veskGeoprocessing module: object map, entry points, shared helpers.
#include "domains.h"
#include "env.h"
#include "geoprocessor.h"
#include "management.h"
#include "raster_env.h"
#include "messages.h"
#include "names.h"
#include "parameter.h"
#include "types.h"
#include "utilities.h"
#include "values.h"

// Ties the component classes of this module to their class identifiers and supplies helpers that
// other code calls through veskgp. Outside callers reach a class through the object map and the
// entry points built on it, while code inside the module can call NewValue, which constructs the
// known value classes directly. LoadText reads strings from the module's resources, and Format
// builds on it to fill numbered placeholders. The global _Module must therefore be initialized
// before text is loaded.
CComModule _Module;

// Each entry pairs a class identifier with the class that implements it. A new creatable class
// needs an entry here, and a new value class also needs a branch in NewValue if it is to be made
// without going through Create.
BEGIN_OBJECT_MAP(ObjectMap)
OBJECT_ENTRY(CLSID_GPUtilities, CoGPUtilities)
OBJECT_ENTRY(CLSID_GPFunctionName, CoGPFunctionName)
OBJECT_ENTRY(CLSID_EnumGPName, CoEnumGPName)
OBJECT_ENTRY(CLSID_EnumGPEnvironment, CoEnumGPEnvironment)
OBJECT_ENTRY(CLSID_GPParameter, CoGPParameter)
OBJECT_ENTRY(CLSID_GPMessages, CoGPMessages)
OBJECT_ENTRY(CLSID_GPMessage, CoGPMessage)
OBJECT_ENTRY(CLSID_GPEnvironment, CoGPEnvironment)
OBJECT_ENTRY(CLSID_GPEnvironmentManager, CoGPEnvironmentManager)
OBJECT_ENTRY(CLSID_GPStringType, CoGPStringType)
OBJECT_ENTRY(CLSID_GPLongType, CoGPLongType)
OBJECT_ENTRY(CLSID_GPDoubleType, CoGPDoubleType)
OBJECT_ENTRY(CLSID_GPBooleanType, CoGPBooleanType)
OBJECT_ENTRY(CLSID_GPDateType, CoGPDateType)
OBJECT_ENTRY(CLSID_FieldType, CoFieldType)
OBJECT_ENTRY(CLSID_GPMultiValueType, CoGPMultiValueType)
OBJECT_ENTRY(CLSID_GPCompositeDataType, CoGPCompositeDataType)
OBJECT_ENTRY(CLSID_GPTableViewType, CoGPTableViewType)
OBJECT_ENTRY(CLSID_GPFeatureLayerType, CoGPFeatureLayerType)
OBJECT_ENTRY(CLSID_GPSAGeoDataType, CoGPSAGeoDataType)
OBJECT_ENTRY(CLSID_GPCoordinateSystemType, CoGPCoordinateSystemType)
OBJECT_ENTRY(CLSID_GPSpatialReferenceType, CoGPSpatialReferenceType)
OBJECT_ENTRY(CLSID_DETableType, CoDETableType)
OBJECT_ENTRY(CLSID_DEFeatureClassType, CoDEFeatureClassType)
OBJECT_ENTRY(CLSID_DEShapeFileType, CoDEShapeFileType)
OBJECT_ENTRY(CLSID_DEDbaseTableType, CoDEDbaseTableType)
OBJECT_ENTRY(CLSID_DEWorkspaceType, CoDEWorkspaceType)
OBJECT_ENTRY(CLSID_DEFeatureDatasetType, CoDEFeatureDatasetType)
OBJECT_ENTRY(CLSID_DEFolderType, CoDEFolderType)
OBJECT_ENTRY(CLSID_GPString, CoGPString)
OBJECT_ENTRY(CLSID_GPLong, CoGPLong)
OBJECT_ENTRY(CLSID_GPDouble, CoGPDouble)
OBJECT_ENTRY(CLSID_GPBoolean, CoGPBoolean)
OBJECT_ENTRY(CLSID_GPDate, CoGPDate)
OBJECT_ENTRY(CLSID_GPMultiValue, CoGPMultiValue)
OBJECT_ENTRY(CLSID_GPVariable, CoGPVariable)
OBJECT_ENTRY(CLSID_GPCoordinateSystem, CoGPCoordinateSystem)
OBJECT_ENTRY(CLSID_GPSpatialReference, CoGPSpatialReference)
OBJECT_ENTRY(CLSID_GPFieldValue, CoGPFieldValue)
OBJECT_ENTRY(CLSID_GPRasterGDBEnvStatistics, CoGPRasterGDBEnvStatistics)
OBJECT_ENTRY(CLSID_GPCodedValueDomain, CoGPCodedValueDomain)
OBJECT_ENTRY(CLSID_GPFieldDomain, CoGPFieldDomain)
OBJECT_ENTRY(CLSID_GPFeatureClassDomain, CoGPFeatureClassDomain)
OBJECT_ENTRY(CLSID_GPTablesDomain, CoGPTablesDomain)
OBJECT_ENTRY(CLSID_DataElementDomain, CoDataElementDomain)
OBJECT_ENTRY(CLSID_GPTableSchema, CoGPTableSchema)
OBJECT_ENTRY(CLSID_GPFeatureSchema, CoGPFeatureSchema)
OBJECT_ENTRY(CLSID_GeoProcessor, CoGeoProcessor)
OBJECT_ENTRY(CLSID_GpDispatch, CoGpDispatch)
OBJECT_ENTRY(CLSID_RasterDefaultsEnv, CoRasterDefaultsEnv)
OBJECT_ENTRY(CLSID_RasterLocalOp, CoRasterLocalOp)
OBJECT_ENTRY(CLSID_GPManagementFunctionFactory, CoGPManagementFunctionFactory)
END_OBJECT_MAP()

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap, &LIBID_veskGeoprocessing)

namespace veskgp {

namespace {
// CreateInstance returns an object whose reference count is still zero; the QueryInterface call
// takes the first reference, which then belongs to the caller.
template <class C>
HRESULT Make(IGPValue** pp) {
  CComObject<C>* p = nullptr;
  HRESULT hr = CComObject<C>::CreateInstance(&p);
  if (FAILED(hr)) return hr;
  return p->QueryInterface(IID_IGPValue, reinterpret_cast<void**>(pp));
}
}  // namespace

HRESULT NewValue(REFCLSID c, IGPValue** pp) {
  // The result is cleared right after this test, so a caller finds null there if creation fails
  // before an object is made.
  if (pp == nullptr) return E_POINTER;
  *pp = nullptr;
  if (c == CLSID_GPString) return Make<CoGPString>(pp);
  if (c == CLSID_GPLong) return Make<CoGPLong>(pp);
  if (c == CLSID_GPDouble) return Make<CoGPDouble>(pp);
  if (c == CLSID_GPBoolean) return Make<CoGPBoolean>(pp);
  if (c == CLSID_GPDate) return Make<CoGPDate>(pp);
  if (c == CLSID_GPMultiValue) return Make<CoGPMultiValue>(pp);
  if (c == CLSID_GPVariable) return Make<CoGPVariable>(pp);
  if (c == CLSID_GPCoordinateSystem) return Make<CoGPCoordinateSystem>(pp);
  if (c == CLSID_GPSpatialReference) return Make<CoGPSpatialReference>(pp);
  if (c == CLSID_GPFieldValue) return Make<CoGPFieldValue>(pp);
  if (c == CLSID_GPRasterGDBEnvStatistics) return Make<CoGPRasterGDBEnvStatistics>(pp);
  // A class that is not in the list above goes to the general creation helper, so the list is a
  // shortcut and not a limit.
  return Create(c, pp);
}

std::wstring LoadText(UINT id) {
  wchar_t buf[1024];
  // LoadStringW cuts longer text to fit the buffer, leaving at most 1023 characters and the
  // terminator. The count it returns excludes the terminator, and 0 means that nothing was loaded,
  // which gives an empty string here.
  int n = LoadStringW(_Module.GetResourceInstance(), id, buf, 1024);
  return n > 0 ? std::wstring(buf, size_t(n)) : std::wstring();
}

// Inserts %1 to %9; "%%" is a percent sign.
std::wstring Format(UINT id, const std::vector<std::wstring>& args) {
  const std::wstring pattern = LoadText(id);
  std::wstring out;
  // One pass over the pattern: "%1 of %2" with the arguments "3" and "7" gives "3 of 7". Inserted
  // text is not scanned again, so an argument that itself contains "%1" appears as it is.
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A percent sign at the very end has no following character and is copied as ordinary text.
    if (pattern[i] == L'%' && i + 1 < pattern.size()) {
      wchar_t c = pattern[i + 1];
      if (c >= L'1' && c <= L'9') {
        // Only one digit is read, so "%1" selects args[0], and "%12" means args[0] followed by a
        // literal "2".
        size_t k = size_t(c - L'1');
        // A placeholder without a matching argument disappears from the result instead of causing
        // an error.
        if (k < args.size()) out += args[k];
        ++i;
        continue;
      }
      if (c == L'%') {
        out.push_back(L'%');
        ++i;
        continue;
      }
    }
    // Also reached by a percent sign before any other character, so "%x" stays "%x".
    out.push_back(pattern[i]);
  }
  return out;
}

}  // namespace veskgp
