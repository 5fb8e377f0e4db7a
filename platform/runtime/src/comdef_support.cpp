// The "missing optional argument" variant of the compiler COM support.
#include <comdef.h>

_variant_t vtMissing(LONG(DISP_E_PARAMNOTFOUND), VT_ERROR);
