// veskGeoDatabase: the platform's geodatabase server, backed by GDAL/OGR.
#include "classes.h"
#include "raster.h"

CComModule _Module;

namespace {
// The object map lives as long as the process: cached class factories stay
// reachable from it until the module terminates.
_ATL_OBJMAP_ENTRY g_objectMap[64];

_ATL_OBJMAP_ENTRY* ObjectMap() {
  static bool filled = [] {
    std::vector<_ATL_OBJMAP_ENTRY> m;
    gdb::AddFieldEntries(m);
    gdb::AddWorkspaceEntries(m);
    gdb::AddNameEntries(m);
    gdb::AddElementEntries(m);
    gdb::AddCheckerEntries(m);
    gdb::AddWarningEntries(m);
    gdb::AddMetadataEntries(m);
    gdb::AddRasterEntries(m);
    gdb::AddRasterOpEntries(m);
    gdb::AddPostgresEntries(m);
    for (size_t i = 0; i < m.size() && i + 1 < std::size(g_objectMap); ++i) g_objectMap[i] = m[i];
    return true;
  }();
  (void)filled;
  return g_objectMap;
}
}  // namespace

OX_DEFINE_SERVER_ENTRY_POINTS(ObjectMap(), &LIBID_veskGeoDatabase)
