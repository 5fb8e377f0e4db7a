// ATL subset: object framework, class factories, dispatch, connection points.
#pragma once
#include <atlbase.h>
#include "oxrt/atl_object.h"
#include "oxrt/atl_dispatch.h"
#include "oxrt/atl_connpt.h"
