// The forwarders are header classes; this unit compiles them once with the
// library so a fault in a table shows when the library builds.
#include "RasterHelper.h"
#include "TableHelper.h"
