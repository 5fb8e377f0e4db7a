/*
 * Builds one process-wide table of drawing symbols from a style file and hands them out by
 * four-character key. The constructor loads in a fixed order: open the style, copy its symbols
 * into the table, correct the markers, take the file out of the gallery again, then prepare the
 * error symbols, which may themselves come from the table. A missing or unreadable style leaves
 * the table empty, and lookups then give whatever default the caller passed. Creation and deletion
 * of the instance share the lock of CGSRules; lookups take no lock here.
 */
#include "GSSymbolPalette.h"

#include <comdef.h>

#include <cstdio>
#include <filesystem>

#include <oxrt/input_file.h>
#include <oxrt/utf8.h>

#include "GSRules.h"
#include "Logger.h"
#include "OXGeoSymUtils.h"

CGSSymbolPalette* CGSSymbolPalette::s_palette = nullptr;

namespace {

constexpr wchar_t kStyleName[] = L"VPF.ServerStyle";
// The style gallery's own bound on a style file.
constexpr uint64_t kMaxStyleBytes = 64 * 1024 * 1024;

// Turns a failed call into a thrown _com_error; E_NOINTERFACE alone passes as if the call had
// worked.
void Check(HRESULT hr) {
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
}

template <class Q>
CComPtr<Q> Create(REFCLSID clsid) {
  CComPtr<Q> p;
  Check(p.CoCreateInstance(clsid, nullptr, CLSCTX_ALL));
  return p;
}

// Given -1 as length, the measuring call counts the terminator too: "ab" needs 3 bytes. The last
// byte is therefore cut off again, and a failed measurement of 0 ends as an empty string.
std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 1), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, s.data(), n, nullptr, nullptr);
  s.resize(s.size() - 1);
  return s;
}

// Without a setting the install folder is the one above the library's own folder.
std::wstring DefaultInstallDir() {
  wchar_t library[2048] = {};
  GetModuleFileNameW(GeoSymModuleInstance(), library, 2048);
  std::filesystem::path path(oxrt::ToUtf8(library));
  // Two parents up from the library file: /opt/x/bin/lib.so gives /opt/x.
  return oxrt::FromUtf8(path.parent_path().parent_path().string());
}

}  // namespace

CGSSymbolPalette* CGSSymbolPalette::getPalette() {
  std::lock_guard lock(CGSRules::Guard());
  // If the constructor throws, s_palette stays null and the next call tries again.
  if (s_palette == nullptr) s_palette = new CGSSymbolPalette;
  return s_palette;
}

void CGSSymbolPalette::Release() {
  std::lock_guard lock(CGSRules::Guard());
  delete s_palette;
  s_palette = nullptr;
}

CGSSymbolPalette::CGSSymbolPalette() : m_symbolHash(10009, hash_fun1) {
  try {
    m_red = Create<IRgbColor>(CLSID_RgbColor);
    Check(m_red->put_Red(255));
    Check(m_red->put_Green(0));
    Check(m_red->put_Blue(0));
    std::wstring folder = ReadVESKRegString(L"Velmaro", L"InstallDir");
    if (folder.empty()) folder = DefaultInstallDir();
    folder += L"/";
    folder += L"styles";
    folder += L"/";
    // The corrections change symbols already in the table, so they must follow the preload and
    // come before the error symbols are picked from it.
    if (CComPtr<IStyleGallery> gallery = loadStyle(kStyleName, folder)) {
      preloadSymbols(gallery);
      applyTweaks();
      CComQIPtr<IStyleGalleryStorage> storage(gallery);
      // The table has its own references by now, so the symbols outlast the file's stay in the
      // gallery.
      if (storage) storage->RemoveFile(CComBSTR((folder + kStyleName).c_str()));
    }
    buildErrorSymbols();
  } catch (...) {
    m_symbolHash.RemoveAllKey(false);
    throw;
  }
}

CGSSymbolPalette::~CGSSymbolPalette() {
  // The table holds one reference on every stored symbol.
  for (const std::wstring& key : static_cast<const std::list<std::wstring>&>(m_symbolHash))
    if (ISymbol* s = m_symbolHash.GetMember(key)) s->Release();
  m_symbolHash.RemoveAllKey(false);
}

// Returns null when the style cannot be used, which the constructor takes as "no symbols" and not
// as a failure. A missing file is just logged, while something unreadable under that name is also
// recorded as a problem.
CComPtr<IStyleGallery> CGSSymbolPalette::loadStyle(const std::wstring& styleName, const std::wstring& folder) {
  const std::wstring path = folder + styleName;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(Narrow(path), ec))) {
    Logger::Debug(L"style file '%s' not found", path.c_str());
    return nullptr;
  }
  // A folder, a pipe or a device in its place is reported with the rules' problems.
  const std::string why = oxrt::InputFileProblem(Narrow(path), kMaxStyleBytes);
  if (!why.empty()) {
    CGSRules::Instance()->AddProblem(L"cannot read the style file '" + path + L"': " + oxrt::FromUtf8(why) +
                                     L"; features are drawn with the error symbol");
    return nullptr;
  }
  CComPtr<IStyleGalleryStorage> storage;
  if (FAILED(storage.CoCreateInstance(CLSID_ServerStyleGallery, nullptr, CLSCTX_ALL))) return nullptr;
  LONG count = 0;
  storage->get_FileCount(&count);
  bool loaded = false;
  for (LONG i = 0; i < count && !loaded; ++i) {
    CComBSTR file;
    if (SUCCEEDED(storage->get_File(i, &file)) && file && ::wcscasecmp(file, styleName.c_str()) == 0) loaded = true;
  }
  if (!loaded) {
    storage->AddFile(CComBSTR(path.c_str()));
    Logger::Debug(L"loading style file '%s'", path.c_str());
  } else {
    Logger::Debug(L"style file '%s' already loaded", path.c_str());
  }
  // Gallery and storage are two interfaces of one object, so the file added above is visible
  // through the returned pointer.
  return CComQIPtr<IStyleGallery>(storage);
}

void CGSSymbolPalette::preloadSymbols(IStyleGallery* gallery) {
  for (const wchar_t* className : {L"Marker Symbols", L"Line Symbols", L"Fill Symbols"}) {
    CComPtr<IEnumStyleGalleryItem> items;
    gallery->get_Items(CComBSTR(className), nullptr, CComBSTR(L"CGM"), &items);
    if (!items) return;
    items->Reset();
    // Next writes through the address of the smart pointer, which must be null at that moment;
    // hence the release after each round.
    for (CComPtr<IStyleGalleryItem> item; items->Next(&item) == S_OK && item; item.Release()) {
      CComBSTR name;
      item->get_Name(&name);
      std::wstring key = name ? std::wstring(name.m_str) : std::wstring();
      // The number is the first four characters of the item name: "0501 buoy" is stored as "0501".
      if (key.size() > 4) key.resize(4);
      CComPtr<IUnknown> object;
      item->get_Item(&object);
      CComQIPtr<ISymbol> symbol(object);
      ISymbol* held = symbol.p;
      // The reference is taken just for a symbol the table accepted, which matches the one Release
      // per key in the destructor.
      if (m_symbolHash.AddKey(key, held) && held) held->AddRef();
    }
  }
}

// Walks a list closed by a null pointer. "501 = 1.5,-2|8" sets the marker under "0501" to offsets
// 1.5 and -2 and size 8; an entry that does not yield all four numbers is skipped, as is one whose
// symbol is absent or no marker.
void CGSSymbolPalette::applyTweaks() {
  for (const wchar_t* const* entry = g_szTweaks; *entry; ++entry) {
    int number = 0;
    float x = 0, y = 0, size = 0;
    if (std::swscanf(*entry, L"%d = %f,%f|%f", &number, &x, &y, &size) != 4) continue;
    wchar_t key[16];
    std::swprintf(key, 16, L"%04d", number);
    CComQIPtr<IMarkerSymbol> marker(m_symbolHash.GetMember(key));
    if (!marker) continue;
    marker->put_XOffset(double(x));
    marker->put_YOffset(double(y));
    marker->put_Size(double(size));
  }
}

// Takes symbols 5000 (point) and 5001 (line) from the style if they have the right kind, else
// makes a red X and a thin red line. Needs m_red and the filled table.
void CGSSymbolPalette::buildErrorSymbols() {
  CComPtr<ISymbol> found;
  getSymbol(L"5000", nullptr, &found);
  const bool pointInStyle = CComQIPtr<IMarkerSymbol>(found) != nullptr;
  if (pointInStyle) {
    m_ptErrSym = CComQIPtr<IMarkerSymbol>(found);
  } else {
    auto marker = Create<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
    Check(marker->put_Style(veskSMSX));
    Check(marker->put_Color(m_red));
    Check(marker->put_Outline(VARIANT_FALSE));
    Check(marker->put_Size(8));
    m_ptErrSym = CComQIPtr<IMarkerSymbol>(marker);
  }
  // Emptied before its address is passed again; otherwise the point symbol would still be held.
  found.Release();
  getSymbol(L"5001", nullptr, &found);
  const bool lineInStyle = CComQIPtr<ILineSymbol>(found) != nullptr;
  if (lineInStyle) {
    m_lnErrSym = CComQIPtr<ILineSymbol>(found);
  } else {
    auto line = Create<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
    Check(line->put_Color(m_red));
    Check(line->put_Width(1));
    Check(line->put_Style(veskSLSSolid));
    m_lnErrSym = CComQIPtr<ILineSymbol>(line);
  }
  auto fill = Create<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  // The area symbol borrows the line error symbol as its outline, so the line has to be settled
  // first.
  Check(fill->put_Outline(m_lnErrSym));
  if (pointInStyle && lineInStyle) {
    Check(fill->put_Style(veskSFSHollow));
  } else {
    Check(fill->put_Color(m_red));
    Check(fill->put_Style(veskSFSCross));
  }
  m_arErrSym = CComQIPtr<IFillSymbol>(fill);
}

// An empty id gives null and false, so a rule that names no symbol does not count as an error.
// Otherwise the caller receives a reference of its own, to the stored symbol or to the default.
bool CGSSymbolPalette::getSymbol(const wchar_t* id, ISymbol* defaultSymbol, ISymbol** out) {
  if (out == nullptr) return false;
  *out = nullptr;
  if (id == nullptr || *id == L'\0') return false;
  if (ISymbol* stored = m_symbolHash.GetMember(id)) {
    stored->QueryInterface(__uuidof(ISymbol), reinterpret_cast<void**>(out));
    return false;
  }
  if (defaultSymbol == nullptr) return false;
  *out = defaultSymbol;
  defaultSymbol->AddRef();
  return true;
}

void CGSSymbolPalette::getSymbol(const wchar_t* id, ISymbol** out) { getSymbol(id, nullptr, out); }

void CGSSymbolPalette::getSymbol(long number, ISymbol** out) {
  if (out == nullptr) return;
  *out = nullptr;
  // Keys have four digits, so numbers beyond 9999 cannot be in the table; 42 is looked up as
  // "0042".
  if (number < 1 || number > 9999) return;
  wchar_t key[16];
  std::swprintf(key, 16, L"%04ld", number);
  getSymbol(key, nullptr, out);
}
