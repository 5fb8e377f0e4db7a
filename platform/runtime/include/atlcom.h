// ATL subset: object framework, class factories, dispatch, connection points.
#pragma once
#include <atlbase.h>
#include "oxrt/atl_object.h"
