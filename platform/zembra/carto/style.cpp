// The style gallery: style files read when added, items handed out as fresh symbols.
#include "style.h"

#include <oxrt/input_file.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "json.h"

namespace {

// A style file holds a few thousand symbols, each on a line of its own.
constexpr uint64_t kMaxStyleBytes = 64 * 1024 * 1024;

// ClassOf picks entries by position, and get_ClassName exposes the same positions to callers, so
// the order must stay in step with both.
const wchar_t* const kClasses[] = {L"Marker Symbols", L"Line Symbols", L"Fill Symbols", L"Text Symbols"};

// The gallery class a symbol belongs to.
const wchar_t* ClassOf(IUnknown* symbol) {
  // The first interface the symbol answers to decides its class. A null pointer answers to none
  // and ends at the null return, as does a symbol of a foreign kind; both callers test for that.
  if (CComQIPtr<ITextSymbol>(symbol)) return kClasses[3];
  if (CComQIPtr<IMarkerSymbol>(symbol)) return kClasses[0];
  if (CComQIPtr<ILineSymbol>(symbol)) return kClasses[1];
  if (CComQIPtr<IFillSymbol>(symbol)) return kClasses[2];
  return nullptr;
}

// Case is ignored, so "marker symbols" finds "Marker Symbols".
bool SameText(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

// Both kinds of slash count as separators. "a/b.txt" gives "b.txt", and a path without a separator
// comes back whole.
std::wstring FileName(const std::wstring& path) {
  size_t cut = path.find_last_of(L"/\\");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// The symbol is already JSON text and goes in as it is, while the three other values are plain
// text and pass through JsonString. The keys must match those Read looks up.
std::string JsonLine(const std::string& cls, const std::string& category, const std::string& name,
                     const std::string& symbol) {
  return "{\"class\":" + vcarto::JsonString(cls) + ",\"category\":" + vcarto::JsonString(category) +
         ",\"name\":" + vcarto::JsonString(name) + ",\"symbol\":" + symbol + "}";
}

}  // namespace

STDMETHODIMP CoEnumStyleGalleryItem::Next(IStyleGalleryItem** Item) {
  if (Item == nullptr) return E_POINTER;
  *Item = nullptr;
  // The end of the list is S_FALSE with a null item, which is a success code, so a caller's loop
  // has to compare with S_OK. Reset starts again over the same item objects.
  if (m_next >= m_items.size()) return S_FALSE;
  return vcarto::CopyOut(m_items[m_next++].p, Item);
}

// Parses a whole style file and appends its items to the list. The first bad line ends the read
// and may leave earlier items in the list, so the caller must drop the list on failure, as AddFile
// does.
HRESULT CoServerStyleGallery::Read(const std::wstring& path, std::vector<Entry>* items) {
  std::string text, problem;
  // Only a regular file of a bounded size: a pipe there would hold the reader for ever.
  if (!oxrt::ReadInputFile(vcarto::Utf8(path), kMaxStyleBytes, &text, &problem))
    return vcarto::ReportError(CLSID_ServerStyleGallery,
                               L"Cannot open the style file " + path + L": " + vcarto::Wide(problem), E_INVALIDARG);
  std::istringstream in(text);
  // Builds the message as path, line number and reason, and returns the failure code so that a
  // check can report and leave in one statement.
  auto damaged = [&](size_t line, const std::string& why) {
    return vcarto::ReportError(CLSID_ServerStyleGallery,
                               path + L":" + std::to_wstring(line) + L": " + vcarto::Wide(why), E_INVALIDARG);
  };
  std::string line;
  size_t number = 0;
  bool header = false;
  LONG id = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so the number in a message is the one a text editor
    // shows.
    ++number;
    // getline removes only the line feed; the carriage return of a Windows line ending would
    // otherwise stay and make a blank line look filled.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    vcarto::Json j;
    std::string error;
    if (!vcarto::ParseJson(line, &j, &error)) return damaged(number, error);
    if (j.kind != vcarto::Json::Kind::Object) return damaged(number, "a line must hold an object");
    // The first line that is neither blank nor a comment must be the header. It is consumed here
    // and never becomes an item.
    if (!header) {
      const vcarto::Json* v = j.Get("oxstyle");
      if (!v || v->kind != vcarto::Json::Kind::Number)
        return damaged(number, "not a style file (no {\"oxstyle\":1} header)");
      if (v->number != 1)
        return damaged(number, "style file version " + vcarto::JsonNumber(v->number) + " is not known");
      header = true;
      continue;
    }
    Entry item;
    // This loop proves that all three keys exist and hold text, which is why the lookups after it
    // use the result of Get without a null test.
    for (const char* key : {"class", "category", "name"}) {
      const vcarto::Json* v = j.Get(key);
      if (!v || v->kind != vcarto::Json::Kind::String)
        return damaged(number, std::string("the item has no \"") + key + "\" text");
    }
    item.cls = j.Get("class")->text;
    item.category = j.Get("category")->text;
    item.name = j.Get("name")->text;
    const vcarto::Json* sym = j.Get("symbol");
    if (!sym) return damaged(number, "the item has no symbol");
    // The symbol must read back now, so a damaged file is refused whole.
    CComPtr<IUnknown> probe;
    if (FAILED(vcarto::LoadSymbolJson(*sym, &probe, &error))) return damaged(number, error);
    const wchar_t* kind = ClassOf(probe);
    // The listed class must agree with what the symbol really is, since get_Items filters by the
    // listed name alone.
    if (!kind || !SameText(kind, vcarto::Wide(item.cls))) {
      return damaged(number,
                     "a " + vcarto::Utf8(kind ? kind : L"foreign symbol") + " item listed under \"" + item.cls + "\"");
    }
    std::string dummy;
    // The text kept is written anew from the loaded symbol, not copied from the file, so settings
    // the line left out are stored with their default values.
    item.symbol = vcarto::SaveSymbolText(probe, &dummy);
    // Numbers start at 1 in file order and are unique only within one file.
    item.id = ++id;
    items->push_back(std::move(item));
  }
  if (!header) return damaged(number ? number : 1, "not a style file (no {\"oxstyle\":1} header)");
  return S_OK;
}

STDMETHODIMP CoServerStyleGallery::get_File(LONG index, BSTR* Path) {
  if (Path == nullptr) return E_POINTER;
  *Path = nullptr;
  // The sign is tested before the cast, because a negative index would turn into a huge unsigned
  // one.
  if (index < 0 || size_t(index) >= m_files.size()) return E_INVALIDARG;
  return vcarto::CopyOut(m_files[size_t(index)].path, Path);
}

STDMETHODIMP CoServerStyleGallery::AddFile(BSTR Path) {
  std::wstring path = vcarto::FromBSTR(Path);
  if (path.empty()) return E_INVALIDARG;
  for (const auto& f : m_files) {
    // The path is compared exactly, including case. A repeated path is not read again, so later
    // changes on disk are picked up only after RemoveFile and a new AddFile.
    if (f.path == path) return S_FALSE;  // already there
  }
  File f;
  f.path = path;
  // Items are gathered in a local File that joins the gallery only after a full read, so a refused
  // file leaves the gallery as it was.
  HRESULT hr = Read(path, &f.items);
  if (FAILED(hr)) return hr;
  m_files.push_back(std::move(f));
  return S_OK;
}

STDMETHODIMP CoServerStyleGallery::RemoveFile(BSTR Path) {
  std::wstring path = vcarto::FromBSTR(Path);
  for (auto it = m_files.begin(); it != m_files.end(); ++it) {
    if (it->path == path) {
      // Erasing invalidates the iterator, so the loop must end here. AddFile keeps paths unique,
      // so there is no second match to look for.
      m_files.erase(it);
      return S_OK;
    }
  }
  return vcarto::ReportError(CLSID_ServerStyleGallery, L"The style file " + path + L" is not in the gallery.",
                             E_INVALIDARG);
}

STDMETHODIMP CoServerStyleGallery::get_Items(BSTR ClassName, BSTR styleSet, BSTR Category,
                                             IEnumStyleGalleryItem** Items) {
  if (Items == nullptr) return E_POINTER;
  *Items = nullptr;
  // An empty style set or category means no filter. The class has no such wildcard: an empty class
  // name matches nothing, because Read accepts only items listed under a gallery class.
  std::wstring cls = vcarto::FromBSTR(ClassName), set = vcarto::FromBSTR(styleSet), cat = vcarto::FromBSTR(Category);
  CComObject<CoEnumStyleGalleryItem>* e = nullptr;
  HRESULT hr = CComObject<CoEnumStyleGalleryItem>::CreateInstance(&e);
  if (FAILED(hr)) return hr;
  // CreateInstance returns an object with a reference count of zero. This pointer takes the first
  // reference, so each early return below frees the enumerator and the items gathered so far.
  CComPtr<IEnumStyleGalleryItem> hold(e);
  for (const auto& f : m_files) {
    // A style set may be named by its full path or by the bare file name. Two files with the same
    // name in different folders both match the bare name.
    if (!set.empty() && !SameText(set, f.path) && !SameText(set, FileName(f.path))) continue;
    for (const auto& item : f.items) {
      if (!SameText(cls, vcarto::Wide(item.cls))) continue;
      if (!cat.empty() && !SameText(cat, vcarto::Wide(item.category))) continue;
      CComObject<CoStyleGalleryItem>* gi = nullptr;
      hr = CComObject<CoStyleGalleryItem>::CreateInstance(&gi);
      if (FAILED(hr)) return hr;
      CComPtr<IStyleGalleryItem> itemHold(gi);
      gi->m_name = vcarto::Wide(item.name);
      gi->m_category = vcarto::Wide(item.category);
      gi->m_id = item.id;
      std::string error;
      // The symbol is rebuilt from its text on each call, so a caller may change what it receives
      // without altering the gallery.
      hr = vcarto::LoadSymbolText(item.symbol, &gi->m_item, &error);
      if (FAILED(hr)) return vcarto::ReportError(CLSID_ServerStyleGallery, vcarto::Wide(error), hr);
      e->m_items.push_back(itemHold);
    }
  }
  *Items = hold.Detach();
  return S_OK;
}

STDMETHODIMP CoServerStyleGallery::AddItem(IStyleGalleryItem* Item) {
  if (Item == nullptr) return E_POINTER;
  if (m_target.empty()) {
    return vcarto::ReportError(CLSID_ServerStyleGallery, L"No target style file to add the item to.", E_FAIL);
  }
  CComPtr<IUnknown> symbol;
  Item->get_Item(&symbol);
  const wchar_t* cls = ClassOf(symbol);
  std::string error;
  // A symbol of no known class skips the save and leaves the error empty; the message below then
  // carries no reason.
  std::string text = cls ? vcarto::SaveSymbolText(symbol, &error) : std::string();
  if (text.empty()) {
    return vcarto::ReportError(CLSID_ServerStyleGallery,
                               L"The item holds no symbol this gallery can write" +
                                   (error.empty() ? std::wstring() : L": " + vcarto::Wide(error)),
                               E_INVALIDARG);
  }
  CComBSTR name, category;
  Item->get_Name(&name);
  Item->get_Category(&category);
  std::string path = vcarto::Utf8(m_target);
  bool fresh = false;
  {
    // A missing or empty target counts as fresh and gets the header first. The inner block closes
    // this stream before the file is opened for appending.
    std::ifstream probe(path, std::ios::binary);
    fresh = !probe || probe.peek() == std::ifstream::traits_type::eof();
  }
  FILE* f = std::fopen(path.c_str(), "ab");
  if (!f) return vcarto::ReportError(CLSID_ServerStyleGallery, L"Cannot write the style file " + m_target, E_FAIL);
  std::string line =
      JsonLine(vcarto::Utf8(cls), vcarto::Utf8(vcarto::FromBSTR(category)), vcarto::Utf8(vcarto::FromBSTR(name)), text);
  std::string out = (fresh ? std::string("{\"oxstyle\":1}\n") : std::string()) + line + "\n";
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // The close comes first in the expression so that it runs even after a failed write. Buffered
  // data may reach the disk only at this point, so its result decides success too.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return vcarto::ReportError(CLSID_ServerStyleGallery, L"Cannot write the style file " + m_target, E_FAIL);
  // A target file the gallery reads shows the new item at once.
  for (auto& file : m_files) {
    // Only a gallery file whose path equals the target exactly is updated. A target that was never
    // added is written but not listed.
    if (file.path == m_target) {
      Entry copy;
      copy.cls = vcarto::Utf8(cls);
      copy.category = vcarto::Utf8(vcarto::FromBSTR(category));
      copy.name = vcarto::Utf8(vcarto::FromBSTR(name));
      copy.symbol = text;
      // Items are only ever appended, so the size plus one continues the numbering of Read: after
      // three items the new one gets 4, the same number a fresh read would give it.
      copy.id = LONG(file.items.size()) + 1;
      file.items.push_back(std::move(copy));
    }
  }
  return S_OK;
}

STDMETHODIMP CoServerStyleGallery::get_ClassCount(LONG* Count) {
  return vcarto::ValueOut(LONG(std::size(kClasses)), Count);
}

STDMETHODIMP CoServerStyleGallery::get_ClassName(LONG index, BSTR* Name) {
  if (Name == nullptr) return E_POINTER;
  *Name = nullptr;
  if (index < 0 || size_t(index) >= std::size(kClasses)) return E_INVALIDARG;
  return vcarto::CopyOut(std::wstring(kClasses[index]), Name);
}
