// Environment settings of the geoprocessor, spatial-reference values and the
// product's own settings.
#include <locale.h>

#include <cstdlib>
#include <string>

#include <OxvaraProduct.h>

#include "OxGpUtils.h"

// Reads named geoprocessing environment settings as text or as a number, moves spatial references
// in and out of geoprocessing values, and reaches the product's settings object. Both environment
// readers share one lookup that answers null for a missing setting, which the numeric reader turns
// into 0. The settings object is fetched first and then handed to the output-folder and logging
// functions, which also accept null and then use their own defaults. Returned BSTRs belong to the
// caller, and output pointers are cleared before any work so that a failure leaves them null.
_COM_SMARTPTR_TYPEDEF(IGeneralSettings, __uuidof(IGeneralSettings));
_COM_SMARTPTR_TYPEDEF(IOXSettings, __uuidof(IOXSettings));

namespace OxGpUtils {

namespace {

// A null manager, a blank name and a name the manager does not find all end as a null value, so
// callers have one case to test.
IGPValuePtr EnvironmentValue(IGPEnvironmentManager* pManager, const wchar_t* name) {
  if (pManager == nullptr || name == nullptr || *name == L'\0') return nullptr;
  IGPEnvironmentPtr ipEnvironment;
  pManager->FindEnvironment(CComBSTR(name), &ipEnvironment);
  IGPValuePtr ipValue;
  if (ipEnvironment) ipEnvironment->get_Value(&ipValue);
  return ipValue;
}

// The leading number of a text as atof reads it, with '.' as the decimal
// point whatever the process's locale; when the C rules find no number, the
// current locale's are asked.
double ReadNumber(const std::string& text) {
  static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (s_cLocale != nullptr) {
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, s_cLocale);
    // An end pointer that has not moved means no number was read. "12,5" gives 12 here, because
    // reading stops at the comma; ",5" gives nothing and goes on to atof, which reads 0.5 under a
    // decimal-comma locale.
    if (end != text.c_str()) return value;
  }
  return std::atof(text.c_str());
}

// The path of a workspace, or empty.
CString WorkspacePath(IWorkspace* pWorkspace) {
  CComBSTR path;
  if (pWorkspace) pWorkspace->get_PathName(&path);
  return CString(path);
}

// The output folder of the platform's raster analysis environment, or empty;
// any failure on the way only skips this source.
CString RasterAnalysisFolder() {
  CComPtr<IGeoAnalysisEnvironment> ipEnvironment;
  if (FAILED(ipEnvironment.CoCreateInstance(CLSID_RasterLocalOp, nullptr, CLSCTX_ALL))) return CString();
  IWorkspacePtr ipWorkspace;
  if (FAILED(ipEnvironment->get_OutWorkspace(&ipWorkspace))) return CString();
  return WorkspacePath(ipWorkspace);
}

}  // namespace

BSTR GetGPEnvString(IGPEnvironmentManager* pGPEnvironmentManager, const wchar_t* variableName) {
  IGPValuePtr ipValue = EnvironmentValue(pGPEnvironmentManager, variableName);
  return GetValueAsText(ipValue);
}

double GetGPEnvDouble(IGPEnvironmentManager* pGPEnvironmentManager, const wchar_t* variableName) {
  IGPValuePtr ipValue = EnvironmentValue(pGPEnvironmentManager, variableName);
  if (!ipValue) return 0;
  // A value that is already a double is read directly, which avoids a trip through text and its
  // decimal point.
  if (IGPDoublePtr ipDouble = Query<IGPDoublePtr>(ipValue.GetInterfacePtr())) {
    double value = 0;
    ipDouble->get_Value(&value);
    return value;
  }
  CComBSTR text;
  text.Attach(GetValueAsText(ipValue));
  if (text.m_str == nullptr) return 0;
  // The first call only measures. The length is passed explicitly, so no terminator is counted,
  // and an empty text yields 0 bytes and finally the number 0.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, text, int(text.Length()), nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0) WideCharToMultiByte(CP_ACP, 0, text, int(text.Length()), narrow.data(), bytes, nullptr, nullptr);
  return ReadNumber(narrow);
}

HRESULT GetGPSpatialReference(IGPValue* pValue, ISpatialReference** ppSpatialReference) {
  if (ppSpatialReference == nullptr) return E_POINTER;
  *ppSpatialReference = nullptr;
  if (pValue == nullptr) return E_POINTER;
  IGPCoordinateSystemPtr ipCoordinateSystem = Query<IGPCoordinateSystemPtr>(pValue);
  IGPSpatialReferencePtr ipSpatialReference = Query<IGPSpatialReferencePtr>(pValue);
  // A value offering both interfaces is read through the coordinate system; SetGPSpatialReference
  // keeps the same order, so a write and a later read meet the same interface.
  if (ipCoordinateSystem) return ipCoordinateSystem->get_SpatialReference(ppSpatialReference);
  if (ipSpatialReference) return ipSpatialReference->get_SpatialReference(ppSpatialReference);
  return E_NOINTERFACE;
}

HRESULT SetGPSpatialReference(IGPValue* pValue, ISpatialReference* pSpatialReference) {
  if (pValue == nullptr || pSpatialReference == nullptr) return E_POINTER;
  IGPCoordinateSystemPtr ipCoordinateSystem = Query<IGPCoordinateSystemPtr>(pValue);
  IGPSpatialReferencePtr ipSpatialReference = Query<IGPSpatialReferencePtr>(pValue);
  if (ipCoordinateSystem) return ipCoordinateSystem->putref_SpatialReference(pSpatialReference);
  if (ipSpatialReference) return ipSpatialReference->putref_SpatialReference(pSpatialReference);
  return E_NOINTERFACE;
}

HRESULT GetExtension(const CLSID& /*extensionCLSID*/, IExtension** ppExtension) {
  if (ppExtension == nullptr) return E_POINTER;
  *ppExtension = nullptr;
  return E_NOTIMPL;
}

HRESULT GetOXSettings(IOXSettings** ppOXSettings) {
  if (ppOXSettings == nullptr) return E_POINTER;
  *ppOXSettings = nullptr;
  IExtension* pExtension = nullptr;
  GetExtension(CLSID_OXExtension, &pExtension);
  if (pExtension) pExtension->Release();
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(CLSID_OxvaraEnvironment, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return hr;
  // The object must be in the running state before its settings interface is asked for.
  hr = OleRun(ipUnknown);
  if (FAILED(hr)) return hr;
  return ipUnknown.QueryInterface(IID_IOXSettings, ppOXSettings);
}

// Tries the settings' output workspace, then the raster analysis workspace, then the temporary
// folder, moving on only while the result is empty. The caller frees the returned string.
BSTR GetOXOutputFolder(IOXSettings* pOXSettings) {
  CString folder;
  if (pOXSettings != nullptr) {
    if (IGeneralSettingsPtr ipGeneral = Query<IGeneralSettingsPtr>(pOXSettings)) {
      IWorkspacePtr ipWorkspace;
      ipGeneral->get_OutputWorkspace(&ipWorkspace);
      folder = WorkspacePath(ipWorkspace);
    }
  }
  if (folder.IsEmpty()) folder = RasterAnalysisFolder();
  if (folder.IsEmpty()) {
    wchar_t buffer[501] = {};
    const DWORD n = GetTempPathW(500, buffer);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small, so a
    // result above 500 means the buffer holds no usable path.
    if (n > 0 && n <= 500) folder = CString(buffer, int(n));
  }
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'/') folder += L"/";
  return folder.AllocSysString();
}

// Without a settings object logging is on; with one, the stored flag decides.
bool DoLogging(IOXSettings* pOXSettings) {
  if (pOXSettings == nullptr) return true;
  IGeneralSettingsPtr ipGeneral = Query<IGeneralSettingsPtr>(pOXSettings);
  VARIANT_BOOL logging = VARIANT_FALSE;
  ipGeneral->get_Logging(&logging);
  return logging == VARIANT_TRUE;
}

}  // namespace OxGpUtils
