// Resources: string tables, registry scripts and bitmaps from a module's
// resource table (see oxrt/resources.h and the oxrc tool).
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "rt_internal.h"

namespace {

// Matches an integer id, "#123", or a name regardless of case.
bool Matches(LPCWSTR want, const wchar_t* entryName, uint32_t entryId) {
  // An integer id carries its value in the pointer itself, so it has to be recognised before want
  // is dereferenced. An entry that has a name never matches an id.
  if (IS_INTRESOURCE(want)) return !entryName && entryId == uint32_t(reinterpret_cast<ULONG_PTR>(want));
  if (want[0] == L'#') {
    uint32_t v = 0;
    const wchar_t* p = want + 1;
    if (!*p) return false;
    for (; *p; ++p) {
      // The range test runs before the multiplication, so v is at most 65535 * 10 + 9 = 655359 and
      // cannot wrap round to a small id.
      if (*p < L'0' || *p > L'9' || v > 0xFFFF) return false;
      v = v * 10 + uint32_t(*p - L'0');
    }
    return !entryName && entryId == v;
  }
  return entryName && oxrt::rt::EqualNoCase(want, entryName);
}

// The object behind a bitmap handle. info.bmp points into bytes, so bytes must not be resized and
// a Bitmap must not be copied once it is filled.
struct Bitmap {
  std::vector<unsigned char> bytes;
  OxBitmapInfo info;
};
// Guards the set of live bitmaps and their lifetime: OxGetBitmapInfo reads a bitmap under this
// lock, so DeleteObject cannot free it halfway through.
std::mutex g_bitmapLock;
std::set<Bitmap*>& Bitmaps() {
  // The set is never destroyed, so bitmap calls made while static objects are torn down at exit
  // still find it valid.
  static auto* live = new std::set<Bitmap*>();
  return *live;
}

// Reads little-endian bytes one at a time, so p needs no alignment: 10 27 00 00 (hex) gives
// 0x2710, which is 10000.
uint32_t ReadU32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t ReadU16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads the size from a .bmp file: the file header, then a core (12-byte) or info (40+) header.
bool ParseBmp(const unsigned char* p, uint32_t size, OxBitmapInfo& info) {
  // These 26 bytes cover every read of the core header branch, whose last field ends at p + 25.
  // The info header branch tests the size again before it reads further.
  if (size < 14 + 12 || p[0] != 'B' || p[1] != 'M') return false;
  uint32_t header = ReadU32(p + 14);
  if (header == 12) {
    info.width = ReadU16(p + 18);
    info.height = ReadU16(p + 20);
    info.bitCount = ReadU16(p + 24);
  } else if (header >= 40 && size >= 14 + header) {
    info.width = int32_t(ReadU32(p + 18));
    info.height = int32_t(ReadU32(p + 22));
    info.bitCount = ReadU16(p + 28);
  } else {
    return false;
  }
  // A negative height passes, because an info header uses it for rows stored top-down. Readers of
  // info.height must expect either sign.
  if (info.width <= 0 || info.height == 0) return false;
  if (ReadU32(p + 10) > size) return false;  // pixel data must lie inside the file
  return true;
}

}  // namespace

namespace oxrt::rt {
const OxResourceEntry* FindResourceEntry(HMODULE h, LPCWSTR name, LPCWSTR type) {
  ModuleInfo info;
  if (!DescribeModule(h, info)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // MAKEINTRESOURCE(0) is a null pointer as well, so id 0 is refused in that form, while the text
  // "#0" still reaches Matches.
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Tells the two failures apart: no entry of this type at all, or the type exists but the name
  // does not.
  bool typeSeen = false;
  if (info.resources) {
    for (uint32_t i = 0; i < info.resources->count; ++i) {
      const OxResourceEntry& e = info.resources->entries[i];
      // An entry without data is passed over and does not count as having seen its type. Of
      // several matching entries the first in table order wins.
      if (!e.data || !Matches(type, e.typeName, e.typeId)) continue;
      typeSeen = true;
      if (Matches(name, e.name, e.id)) return &e;
    }
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}
}  // namespace oxrt::rt

namespace {
// An HRSRC is the address of its entry; accept only entries of the module's own table.
const OxResourceEntry* Entry(HMODULE h, HRSRC r) {
  oxrt::rt::ModuleInfo info;
  if (!r || !oxrt::rt::DescribeModule(h, info) || !info.resources) return nullptr;
  auto* e = reinterpret_cast<const OxResourceEntry*>(r);
  const OxResourceEntry* first = info.resources->entries;
  // The handle is compared by address and not dereferenced until it equals one of the entries, so
  // a stale or foreign HRSRC just fails to match.
  for (uint32_t i = 0; i < info.resources->count; ++i)
    if (first + i == e) return e;
  return nullptr;
}
}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  return reinterpret_cast<HRSRC>(const_cast<OxResourceEntry*>(oxrt::rt::FindResourceEntry(hModule, lpName, lpType)));
}

HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
  const OxResourceEntry* e = Entry(hModule, hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The handle is the address of the module's own data, with no copy made, which is why
  // LockResource can return it unchanged. The const is dropped only to fit the signature, so
  // callers must not write through it.
  return const_cast<unsigned char*>(e->data);
}

LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
  const OxResourceEntry* e = Entry(hModule, hResInfo);
  if (!e) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return e->size;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // MAKEINTRESOURCEW keeps only 16 bits, so without the range test id 0x10005 would find string 5.
  // Each string is an entry of its own, looked up directly by uID.
  const OxResourceEntry* e =
      uID <= 0xFFFF ? oxrt::rt::FindResourceEntry(hInstance, MAKEINTRESOURCEW(uID), RT_STRING) : nullptr;
  if (!e) {
    // FindResourceEntry was not called for an id this large, so the error is set here; otherwise
    // it has already been set.
    if (uID > 0xFFFF) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  auto* text = reinterpret_cast<const wchar_t*>(e->data);
  // The length is in characters and comes from the entry's size, not from a terminator.
  int len = int(e->size / sizeof(wchar_t));
  if (cchBufferMax == 0) {  // a read-only pointer to the text itself
    *reinterpret_cast<const wchar_t**>(lpBuffer) = text;
    return len;
  }
  // Leaves room for the terminator: a 12-character text in an 8-character buffer gives n = 7, with
  // the zero at index 7.
  int n = len < cchBufferMax ? len : cchBufferMax - 1;
  std::memcpy(lpBuffer, text, size_t(n) * sizeof(wchar_t));
  lpBuffer[n] = 0;
  return n;
}

// Bitmaps keep the file's own size; cx and cy do not scale them.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int /*cx*/, int /*cy*/, UINT /*fuLoad*/) {
  if (type != IMAGE_BITMAP) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const OxResourceEntry* e = oxrt::rt::FindResourceEntry(hInst, name, RT_BITMAP);
  // FindResourceEntry has already set the last error.
  if (!e) return nullptr;
  auto bmp = std::make_unique<Bitmap>();
  if (!ParseBmp(e->data, e->size, bmp->info)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // The bitmap gets its own copy of the file, so it does not depend on the module's data
  // afterwards. The pointer in info is taken after the copy because assign allocates the buffer.
  bmp->bytes.assign(e->data, e->data + e->size);
  bmp->info.bmp = bmp->bytes.data();
  bmp->info.size = e->size;
  std::lock_guard lock(g_bitmapLock);
  // The insertion comes before release, so if it throws, the unique_ptr still frees the bitmap.
  // From then on the handle owns it until DeleteObject.
  Bitmaps().insert(bmp.get());
  return bmp.release();
}

BOOL DeleteObject(HANDLE ho) {
  std::lock_guard lock(g_bitmapLock);
  auto* b = static_cast<Bitmap*>(ho);
  // Membership is decided by address before anything is dereferenced. Erasing and testing in one
  // step means only one of two racing calls goes on to delete.
  if (!ho || Bitmaps().erase(b) == 0) return FALSE;
  delete b;
  return TRUE;
}

extern "C" int OxGetBitmapInfo(void* hBitmap, OxBitmapInfo* info) {
  std::lock_guard lock(g_bitmapLock);
  auto* b = static_cast<Bitmap*>(hBitmap);
  // The info copied out still points at the bitmap's own bytes, so its bmp pointer is valid only
  // until DeleteObject.
  if (!hBitmap || !info || Bitmaps().count(b) == 0) return 0;
  *info = b->info;
  return 1;
}
