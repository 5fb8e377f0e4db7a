// The style gallery: writing style files, reading them back, refusing damaged ones.
#include <cstdio>
#include <fstream>

#include "carto_test.h"

using namespace carto_test;

namespace {

// Writes symbols to a style file through one gallery and checks what another reads back, then
// feeds hand-made files, good and damaged, to the reader. The fixture gives every test a path of
// its own, which put_TargetFile makes the destination of AddItem and AddFile makes a source for
// get_Items. Text passed to WriteFile has to be on disk before AddFile is called, as the file is
// checked at that moment. Failures are read from the thread's COM error object through ErrorText,
// which must follow the failing call directly.
class StyleTest : public CartoTest {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id keeps test programs running side by side apart, and the counter does the same
    // for tests within one process.
    m_path =
        ::testing::TempDir() + "carto_style_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".style";
    // A leftover file could add old items to the results. A missing file makes remove fail, which
    // does no harm here.
    std::remove(m_path.c_str());
  }
  void TearDown() override { std::remove(m_path.c_str()); }

  // Widens byte by byte, which is right for plain ASCII only; a UTF-8 path with other characters
  // would come out wrong.
  static std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

  static std::string ErrorText() {
    CComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so a second call returns an
    // empty text. Keep the result in a variable if it is needed twice.
    if (GetErrorInfo(0, &info) != S_OK || !info) return {};
    CComBSTR d;
    info->GetDescription(&d);
    return Text(d);
  }

  static void Add(IStyleGallery* g, IUnknown* symbol, const wchar_t* name, const wchar_t* category) {
    auto item = Make<IStyleGalleryItem>(CLSID_ServerStyleGalleryItem);
    item->put_Name(CComBSTR(name));
    item->put_Category(CComBSTR(category));
    item->putref_Item(symbol);
    // The text after << is evaluated only when the check fails, so a successful call leaves the
    // error object alone. A failure returns from this helper but does not stop the calling test.
    ASSERT_EQ(S_OK, g->AddItem(item)) << ErrorText();
  }

  static std::vector<CComPtr<IStyleGalleryItem>> Items(IStyleGallery* g, const wchar_t* cls, const wchar_t* set,
                                                       const wchar_t* category) {
    CComPtr<IEnumStyleGalleryItem> e;
    // An empty set or category places no limit on the search, as the cases below rely on; the
    // class name is given in every call.
    EXPECT_EQ(S_OK, g->get_Items(CComBSTR(cls), CComBSTR(set), CComBSTR(category), &e));
    std::vector<CComPtr<IStyleGalleryItem>> out;
    // The check above does not stop the function, so a failed call arrives here without an
    // enumerator and yields an empty list.
    if (!e) return out;
    e->Reset();
    CComPtr<IStyleGalleryItem> it;
    while (e->Next(&it) == S_OK && it) {
      out.push_back(it);
      // Emptied before the next round, because Next writes its result over whatever the pointer
      // holds.
      it.Release();
    }
    return out;
  }

  static std::string Name(IStyleGalleryItem* it) {
    CComBSTR n;
    it->get_Name(&n);
    return Text(n);
  }

  void WriteFile(const std::string& text) {
    // Opening replaces any earlier contents, and binary mode keeps line ends as written. The
    // stream is flushed and closed on return, so the gallery can read the file at once.
    std::ofstream out(m_path, std::ios::binary);
    out << text;
  }

  std::string m_path;
};

TEST_F(StyleTest, ItemsWrittenAreReadBackAsEqualSymbols) {
  auto writer = Make<IStyleGallery>(CLSID_ServerStyleGallery);
  CComQIPtr<IStyleGalleryStorage> ws(writer);
  // The target comes first: AddItem has nowhere to write without one and fails.
  ASSERT_EQ(S_OK, ws->put_TargetFile(CComBSTR(Wide(m_path).c_str())));

  auto marker = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  marker->put_Style(veskSMSX);
  // A size with a fraction, so that a loss of precision on the way through the text file would
  // show.
  marker->put_Size(8.3);
  marker->put_XOffset(0.2);
  marker->put_Color(Rgb(255, 0, 0));
  auto light = Make<IMultiLayerMarkerSymbol>(CLSID_MultiLayerMarkerSymbol);
  auto ring = Make<ISimpleMarkerSymbol>(CLSID_SimpleMarkerSymbol);
  ring->put_Outline(VARIANT_TRUE);
  ring->put_OutlineColor(Rgb(0, 0, 0));
  // Layers are drawn in the order they are added, so the ring lies under the cross, and the file
  // has to keep that order.
  light->AddLayer(CComQIPtr<IMarkerSymbol>(ring));
  light->AddLayer(CComQIPtr<IMarkerSymbol>(marker));
  // The whole marker's offset travels beside its layers' own.
  CComQIPtr<IMarkerSymbol>(light)->put_YOffset(-3);
  auto line = Make<ISimpleLineSymbol>(CLSID_SimpleLineSymbol);
  line->put_Style(veskSLSDash);
  line->put_Width(1.5);
  auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  fill->put_Style(veskSFSCross);
  fill->put_Outline(CComQIPtr<ILineSymbol>(line));
  auto noOutline = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
  // An outline taken away must stay distinct from one never mentioned, because settings omitted
  // from a file fall back to the defaults of the class.
  noOutline->put_Outline(nullptr);
  auto text = Make<ISimpleTextSymbol>(CLSID_TextSymbol);
  CComPtr<IFontDisp> fd;
  text->get_Font(&fd);
  // The font belongs to the symbol, so changes made through its IFont interface change the symbol
  // itself and have to reach the file.
  CComQIPtr<IFont>(fd)->put_Name(CComBSTR(L"ms serif"));
  CComQIPtr<IFont>(fd)->put_Italic(TRUE);
  text->put_Size(11);
  text->put_YOffset(7);

  Add(writer, marker, L"0001", L"CGM");
  Add(writer, light, L"0500 light", L"CGM");
  Add(writer, line, L"1001", L"CGM");
  // The quotes in this name test that the writer escapes text and the reader undoes it.
  Add(writer, fill, L"2001 \"marsh\"", L"CGM");
  Add(writer, noOutline, L"2002", L"Other");
  Add(writer, text, L"label", L"Text");

  // A second gallery that knows nothing but the file, so what it returns cannot come from objects
  // the writer still holds.
  auto reader = Make<IStyleGallery>(CLSID_ServerStyleGallery);
  CComQIPtr<IStyleGalleryStorage> rs(reader);
  ASSERT_EQ(S_OK, rs->AddFile(CComBSTR(Wide(m_path).c_str()))) << ErrorText();
  // The originals are plain pointers without a reference of their own; the smart pointers above
  // keep the symbols alive while the table is in use.
  struct Case {
    const wchar_t* cls;
    const wchar_t* category;
    std::vector<std::string> names;
    std::vector<IUnknown*> originals;
  } cases[] = {
      {L"Marker Symbols", L"CGM", {"0001", "0500 light"}, {marker, light}},
      {L"Line Symbols", L"CGM", {"1001"}, {line}},
      {L"Fill Symbols", L"CGM", {"2001 \"marsh\""}, {fill}},
      {L"Fill Symbols", L"", {"2001 \"marsh\"", "2002"}, {fill, noOutline}},
      {L"Text Symbols", L"", {"label"}, {text}},
      {L"Marker Symbols", L"Nothing", {}, {}},
  };
  for (const auto& c : cases) {
    auto items = Items(reader, c.cls, L"", c.category);
    ASSERT_EQ(c.names.size(), items.size()) << Text(CComBSTR(c.cls));
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(c.names[i], Name(items[i]));
      CComPtr<IUnknown> sym;
      ASSERT_EQ(S_OK, items[i]->get_Item(&sym));
      // The symbols read back are new objects, so they are compared by their settings with IsEqual
      // and not by identity.
      CComQIPtr<IClone> got(sym), want(c.originals[i]);
      VARIANT_BOOL eq = VARIANT_FALSE;
      ASSERT_TRUE(got);
      got->IsEqual(want, &eq);
      EXPECT_EQ(VARIANT_TRUE, eq) << c.names[i];
    }
  }
  // Every call hands out new symbols: changing one leaves the file's alone.
  auto a = Items(reader, L"Marker Symbols", L"", L"CGM");
  CComPtr<IUnknown> s1;
  a[0]->get_Item(&s1);
  // The change to 30 is made on a symbol from the first query. The second query must still give
  // the 8.3 that was written.
  CComQIPtr<IMarkerSymbol>(s1)->put_Size(30);
  auto b = Items(reader, L"Marker Symbols", L"", L"CGM");
  CComPtr<IUnknown> s2;
  b[0]->get_Item(&s2);
  double size = 0;
  CComQIPtr<IMarkerSymbol>(s2)->get_Size(&size);
  EXPECT_DOUBLE_EQ(8.3, size);
  LONG id = 0;
  b[1]->get_ID(&id);
  // "0500 light" was the second item added to the file and has the id 2.
  EXPECT_EQ(2, id);
}

TEST_F(StyleTest, StorageListsAddsAndRemovesFiles) {
  // The version header stands first. The comment and the empty line after it are skipped, which
  // leaves one item, and its symbol sets nothing but the style.
  WriteFile(
      "{\"oxstyle\":1}\n# a comment\n\n"
      "{\"class\":\"Marker "
      "Symbols\",\"category\":\"CGM\",\"name\":\"5000\",\"symbol\":{\"class\":\"SimpleMarkerSymbol\",\"style\":3}}\n");
  auto g = Make<IStyleGallery>(CLSID_ServerStyleGallery);
  CComQIPtr<IStyleGalleryStorage> s(g);
  LONG n = -1;
  s->get_FileCount(&n);
  EXPECT_EQ(0, n);
  CComBSTR path(Wide(m_path).c_str());
  ASSERT_EQ(S_OK, s->AddFile(path));
  // A second AddFile with the same path is not an error, but it adds nothing: the count stays at 1
  // and items are not listed twice.
  EXPECT_EQ(S_FALSE, s->AddFile(path));
  s->get_FileCount(&n);
  EXPECT_EQ(1, n);
  CComBSTR f;
  ASSERT_EQ(S_OK, s->get_File(0, &f));
  EXPECT_EQ(m_path, Text(f));
  // A style set names a file by path or by file name.
  std::string fileName = m_path.substr(m_path.find_last_of('/') + 1);
  EXPECT_EQ(1u, Items(g, L"Marker Symbols", Wide(fileName).c_str(), L"CGM").size());
  EXPECT_EQ(0u, Items(g, L"Marker Symbols", L"other.style", L"CGM").size());
  // Omitted settings keep the class's defaults.
  auto items = Items(g, L"marker symbols", L"", L"cgm");
  ASSERT_EQ(1u, items.size());
  CComPtr<IUnknown> sym;
  items[0]->get_Item(&sym);
  double size = 0;
  CComQIPtr<IMarkerSymbol>(sym)->get_Size(&size);
  EXPECT_EQ(8, size);
  ASSERT_EQ(S_OK, s->RemoveFile(path));
  EXPECT_EQ(E_INVALIDARG, s->RemoveFile(path));
  s->get_FileCount(&n);
  EXPECT_EQ(0, n);
  // Removing the file takes its items out of later queries too.
  EXPECT_EQ(0u, Items(g, L"Marker Symbols", L"", L"CGM").size());
  EXPECT_EQ(E_INVALIDARG, s->AddFile(CComBSTR(L"/nonexistent/VPF.ServerStyle")));
  EXPECT_NE(std::string::npos, ErrorText().find("/nonexistent/VPF.ServerStyle"));
  LONG classes = 0;
  g->get_ClassCount(&classes);
  EXPECT_EQ(4, classes);
  CComBSTR cls;
  g->get_ClassName(2, &cls);
  EXPECT_EQ("Fill Symbols", Text(cls));
}

TEST_F(StyleTest, DamagedFilesAreRefusedWithFileAndLine) {
  const std::string header = "{\"oxstyle\":1}\n";
  // A valid line, placed before the damaged one in some cases to move the expected line number
  // down.
  const std::string item =
      "{\"class\":\"Line Symbols\",\"category\":\"CGM\",\"name\":\"1\",\"symbol\":{\"class\":\"SimpleLineSymbol\"}}\n";
  struct Case {
    std::string text;
    int line;
    const char* reason;
  } cases[] = {
      {"", 1, "no {\"oxstyle\":1} header"},
      {"{\"oxstyle\":2}\n", 1, "version 2"},
      {"name,symbol\n", 1, "not a value"},
      {header + item + "{\"class\":\"Line Symbols\",\"category\":\"CGM\",\"name\":\"2\"\n", 3, "missing"},
      {header + "{\"class\":\"Line Symbols\",\"category\":\"CGM\",\"name\":\"1\",\"symbol\":{\"class\":\"Bezier\"}}\n",
       2, "unknown symbol class \"Bezier\""},
      {header + "{\"class\":\"Fill "
                "Symbols\",\"category\":\"CGM\",\"name\":\"1\",\"symbol\":{\"class\":\"SimpleLineSymbol\"}}\n",
       2, "listed under \"Fill Symbols\""},
      {header + item + item +
           "{\"class\":\"Line "
           "Symbols\",\"category\":\"CGM\",\"name\":\"3\",\"symbol\":{\"class\":\"SimpleLineSymbol\",\"color\":\"red\"}"
           "}\n",
       4, "\"color\" must be a colour"},
      {header + "{\"class\":\"Line Symbols\",\"category\":\"CGM\",\"symbol\":{\"class\":\"SimpleLineSymbol\"}}\n", 2,
       "no \"name\""},
      {header +
           "{\"class\":\"Line "
           "Symbols\",\"category\":\"CGM\",\"name\":\"1\",\"symbol\":{\"class\":\"SimpleLineSymbol\",\"width\":-2}}\n",
       2, "out of range"},
      {header +
           "{\"class\":\"Marker "
           "Symbols\",\"category\":\"CGM\",\"name\":\"1\",\"symbol\":{\"class\":\"SimpleMarkerSymbol\",\"style\":9}}\n",
       2, "\"style\" is out of range"},
  };
  for (const auto& c : cases) {
    WriteFile(c.text);
    auto g = Make<IStyleGallery>(CLSID_ServerStyleGallery);
    CComQIPtr<IStyleGalleryStorage> s(g);
    EXPECT_EQ(E_INVALIDARG, s->AddFile(CComBSTR(Wide(m_path).c_str()))) << c.text;
    // Fetched once and kept, since reading the error clears it and two checks need the text.
    std::string err = ErrorText();
    EXPECT_NE(std::string::npos, err.find(m_path + ":" + std::to_string(c.line) + ":")) << err;
    EXPECT_NE(std::string::npos, err.find(c.reason)) << err;
    LONG n = -1;
    s->get_FileCount(&n);
    // A file is taken whole or not at all: good lines before the damaged one do not leave it in
    // the list.
    EXPECT_EQ(0, n);
  }
}

TEST_F(StyleTest, AddItemNeedsATargetAndASymbolOfThisLibrary) {
  auto g = Make<IStyleGallery>(CLSID_ServerStyleGallery);
  auto item = Make<IStyleGalleryItem>(CLSID_ServerStyleGalleryItem);
  item->putref_Item(Make<IUnknown>(CLSID_SimpleLineSymbol));
  // No target file is set yet. The same item is accepted further down once there is one, so the
  // item itself is not the cause.
  EXPECT_EQ(E_FAIL, g->AddItem(item));
  CComQIPtr<IStyleGalleryStorage> s(g);
  s->put_TargetFile(CComBSTR(Wide(m_path).c_str()));
  auto notSymbol = Make<IStyleGalleryItem>(CLSID_ServerStyleGalleryItem);
  // A colour is a valid object but not a symbol, so the gallery has no way to write it as one.
  notSymbol->putref_Item(Make<IUnknown>(CLSID_RgbColor));
  EXPECT_EQ(E_INVALIDARG, g->AddItem(notSymbol));
  EXPECT_EQ(E_POINTER, g->AddItem(nullptr));
  // A target the gallery reads shows a new item at once.
  ASSERT_EQ(S_OK, g->AddItem(item));
  ASSERT_EQ(S_OK, s->AddFile(CComBSTR(Wide(m_path).c_str())));
  EXPECT_EQ(1u, Items(g, L"Line Symbols", L"", L"").size());
  // The same item goes in a second time and gives a second entry instead of replacing the first.
  // The gallery shows it without another AddFile.
  ASSERT_EQ(S_OK, g->AddItem(item));
  EXPECT_EQ(2u, Items(g, L"Line Symbols", L"", L"").size());
  std::ifstream in(m_path);
  std::string first;
  std::getline(in, first);
  // The gallery wrote the header itself when the first item created the file; the reader refuses a
  // file without it.
  EXPECT_EQ("{\"oxstyle\":1}", first);
}

}  // namespace
