// OxGpUtils: static helpers of the tools library around the platform's
// geoprocessing objects. Functions that need the process-wide utility object
// raise _com_error(E_POINTER) while there is none; the tools catch it.
#pragma once

#include "OxGpPtrs.h"

namespace OxGpUtils {

// (Re)creates the process-wide utility object; the first failing step's result.
HRESULT GetGPUtility();
// Forgets and releases the process-wide utility object.
void ClearGPUtility();
// A new reference to the process-wide utility object, or null.
IGPUtilities2Ptr GetUtility();

// Element index of the parameter array as a parameter, or null.
IGPParameterPtr GetParam(long index, IArray* pParameters);
// The current value of element index (through the utility object), or null.
IGPValuePtr GetParamValue(long index, IArray* pParameters);
// The value's own text (a new BSTR), null for a null value.
BSTR GetValueAsText(IGPValue* pValue);

}  // namespace OxGpUtils
