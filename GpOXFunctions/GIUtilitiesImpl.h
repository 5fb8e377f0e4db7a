// Helpers the coordinate engine's sources share.
#pragma once

#include <atlstr.h>

#include <memory>

#include <Halvorn.h>

#include "OxGpPtrs.h"
#include "OxGpUtils.h"

_COM_SMARTPTR_TYPEDEF(IPolygon, __uuidof(IPolygon));
_COM_SMARTPTR_TYPEDEF(IPolyline, __uuidof(IPolyline));
_COM_SMARTPTR_TYPEDEF(IGeometry, __uuidof(IGeometry));

namespace giutil {

// A new object of the class, run, as the smart pointer's interface; a
// failure raises the COM error.
template <class Ptr>
Ptr Create(const CLSID& clsid) {
  IUnknownPtr ipUnknown;
  HRESULT hr = ipUnknown.CreateInstance(clsid, nullptr, CLSCTX_ALL);
  if (FAILED(hr)) _com_issue_error(hr);
  if (FAILED(hr = OleRun(ipUnknown))) _com_issue_error(hr);
  Ptr out;
  hr = ipUnknown->QueryInterface(Ptr::GetIID(), reinterpret_cast<void**>(&out.GetInterfacePtr()));
  if (FAILED(hr)) _com_issue_error(hr);
  return out;
}

inline CString Text(BSTR text) { return text ? CString(text, int(SysStringLen(text))) : CString(); }

// A parameter value's own text, as the library's other tools read it.
inline CString TextOf(IGPValue* pValue) { return Text(OxGpUtils::ValueTextOf(pValue)); }

}  // namespace giutil

class GIUtilities;

namespace giutil {

// An error message with code 0, also written as a warning line.
void Error(IGPMessages* pMessages, const CString& text);
IFieldPtr NewField(const CString& name, veskFieldType type, IGeometryDef* pGeometryDef = nullptr);
IWorkspacePtr WorkspaceOf(IUnknown* pDataset);
// A row value as text: decimals in the C locale with every digit and no
// exponent, as the tools and SQL read them back whatever the user's locale;
// other values as the platform converts them. False when there is none.
bool ValueText(const VARIANT& value, CString* pText);

// Where the output goes: its container and name from the data element of
// parameter 1, the container opened, its workspace, or an existing feature
// class at the output path.
struct Output {
  CString directory, filename;
  IUnknownPtr container;
  IWorkspacePtr workspace;
  IFeatureClassPtr existing;
};
// A failure to unpack parameter 1 is returned as it is; no workspace posts resource 138.
HRESULT FindOutput(GIUtilities& engine, IGPUtilities* pUtility, IArray* paramvalues, const CString& csOutputPath,
                   veskGeometryType eGeometryType, IGPMessages* message, Output* pOutput);
// The shape field's definition: the reference's XY domain set to the world,
// the environment's grids and M and Z flags.
IGeometryDefEditPtr OutputGeometryDef(GIUtilities& engine, IGPEnvironmentManager* envMgr, ISpatialReference* pSpatRef,
                                      veskGeometryType eGeometryType);
// Creates the output feature class with the fields, in the container's
// feature dataset when there is one, else in the workspace, each with its
// low-precision retry; an existing one of that name is replaced only when
// it may be (GIUtilities::CheckReplaceable). Posts 140, or 141 and E_FAIL.
HRESULT CreateOutput(GIUtilities& engine, const Output& output, IFields* pFields, veskGeometryType eGeometryType,
                     ITable* pInput, IGPEnvironmentManager* envMgr, IGPMessages* message, IFeatureClassPtr* pCreated);

}  // namespace giutil
