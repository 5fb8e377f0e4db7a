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

// What a bitmap handle from LoadImageW holds: the .bmp file's bytes (owned by
// the handle until DeleteObject) and the size read from its header.
struct OxBitmapInfo {
  int32_t width;
  int32_t height;  // negative for a top-down bitmap, as in the file
  uint16_t bitCount;
  const unsigned char* bmp;
  uint32_t size;
};
// Nonzero when hBitmap is a live bitmap handle.
extern "C" int OxGetBitmapInfo(void* hBitmap, OxBitmapInfo* info);
