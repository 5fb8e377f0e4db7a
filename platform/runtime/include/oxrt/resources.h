// The resource table every module carries: generated at build time by oxrc
// from the module's .rc script and read by the runtime's resource functions.
#pragma once

#include <cstdint>

// One resource. A type or a name is either an integer (the *Name pointer is
// null) or a text (upper-case, as the resource functions compare them).
struct OxResourceEntry {
  const wchar_t* typeName;
  uint32_t typeId;
  const wchar_t* name;
  uint32_t id;
  // Strings (type 6, one entry per string id) are wide text with a
  // terminating zero that size does not count; REGISTRY scripts are the
  // script's bytes; bitmaps are the whole .bmp file, file header included.
  const unsigned char* data;
  uint32_t size;
};

struct OxResourceTable {
  uint32_t count;
  const OxResourceEntry* entries;
};

#define OX_RESOURCE_TABLE_SYMBOL "OxGetResourceTable"
typedef const OxResourceTable* (*OxGetResourceTableFn)();
