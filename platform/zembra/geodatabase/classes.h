// The creatable classes of the geodatabase server that other sources refer to.
#pragma once

#include "gdb.h"
#include "resource.h"

#include <vector>

namespace gdb {

// Object-map entries of each source file.
void AddFieldEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddWorkspaceEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddNameEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddElementEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddCheckerEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddWarningEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddMetadataEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);

}  // namespace gdb

#define OX_GDB_ENTRY(clsid, cls)                               \
  do {                                                         \
    static _ATL_OBJMAP_ENTRY e[] = {OBJECT_ENTRY(clsid, cls)}; \
    map.push_back(e[0]);                                       \
  } while (0)
