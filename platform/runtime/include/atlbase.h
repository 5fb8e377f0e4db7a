// ATL subset: module, smart pointers, BSTR and VARIANT wrappers.
#pragma once
#include <windows.h>
#include "oxrt/atl_ptr.h"
#include "oxrt/atl_module.h"
#include "oxrt/atl_bstr.h"
#include "oxrt/atl_variant.h"
