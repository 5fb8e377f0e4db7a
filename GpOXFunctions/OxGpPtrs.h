// Generated smart pointers (IGPValuePtr, ...) of the platform interfaces the
// tools library uses. A failing access through a null one raises _com_error
// carrying E_POINTER.
#pragma once

#include <comdef.h>

#include <zembra/geodatabase.h>
#include <zembra/geometry.h>
#include <zembra/geoprocessing.h>
#include <zembra/system.h>

#define OX_GP_PTR(I) _COM_SMARTPTR_TYPEDEF(I, __uuidof(I))
OX_GP_PTR(IArray);
OX_GP_PTR(IArray2);
OX_GP_PTR(IUID);
OX_GP_PTR(IEnumBSTR);
OX_GP_PTR(IBStringArray);
OX_GP_PTR(ITrackCancel);
OX_GP_PTR(IErrorCollection);
OX_GP_PTR(IGPMessage);
OX_GP_PTR(IGPMessages);
OX_GP_PTR(IGPValue);
OX_GP_PTR(IGPString);
OX_GP_PTR(IGPBoolean);
OX_GP_PTR(IGPMultiValue);
OX_GP_PTR(IGPDataType);
OX_GP_PTR(IGPMultiValueType);
OX_GP_PTR(IGPDomain);
OX_GP_PTR(IGPCodedValueDomain);
OX_GP_PTR(IGPSchema);
OX_GP_PTR(IGPParameter);
OX_GP_PTR(IGPParameterEdit);
OX_GP_PTR(IGPParameterEdit3);
OX_GP_PTR(IGPEnvironmentManager);
OX_GP_PTR(IGPName);
OX_GP_PTR(IGPFunctionName);
OX_GP_PTR(IEnumGPName);
OX_GP_PTR(IGPFunction);
OX_GP_PTR(IGPFunctionFactory);
OX_GP_PTR(IGPUtilities);
OX_GP_PTR(IGPUtilities2);
OX_GP_PTR(IGeoProcessor);
OX_GP_PTR(IClone);
OX_GP_PTR(IGPCompositeDataType);
OX_GP_PTR(IGPFieldDomain);
OX_GP_PTR(IGPFeatureClassDomain);
OX_GP_PTR(IDataElementDomain);
OX_GP_PTR(IGPParameter3);
OX_GP_PTR(IGPTableSchema);
OX_GP_PTR(IGPFeatureSchema);
OX_GP_PTR(IGPEnvironment);
OX_GP_PTR(IGPDouble);
OX_GP_PTR(IGPCoordinateSystem);
OX_GP_PTR(IGPSpatialReference);
OX_GP_PTR(IGPLayer);
OX_GP_PTR(IProgressor);
OX_GP_PTR(IStepProgressor);
OX_GP_PTR(IPropertySet);
OX_GP_PTR(ISpatialReference);
OX_GP_PTR(IGeographicCoordinateSystem);
OX_GP_PTR(IProjectedCoordinateSystem);
OX_GP_PTR(ISpatialReferenceFactory2);
OX_GP_PTR(ISpatialReferenceFactory3);
OX_GP_PTR(IGeoTransformation);
OX_GP_PTR(IPoint);
OX_GP_PTR(IEnvelope);
OX_GP_PTR(IErrorInfo);
OX_GP_PTR(IGeometryDefEdit);
#undef OX_GP_PTR

// The interface a smart pointer names, or a null one when the object lacks it;
// any other failure of the query raises _com_error.
template <class Ptr, class Source>
Ptr Query(Source* pSource) {
  Ptr out;
  if (pSource == nullptr) return out;
  HRESULT hr = pSource->QueryInterface(Ptr::GetIID(), reinterpret_cast<void**>(&out.GetInterfacePtr()));
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  return out;
}
