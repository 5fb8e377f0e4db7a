// Dialog windows in memory, _wfopen, _wsetlocale and the declarations the
// tools compile against.
#include <windows.h>
#include <atlwin.h>
#include <atltypes.h>
#include <comdef.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <OxvaraProduct.h>
#include <zembra/carto.h>
#include <zembra/geoprocessing.h>

namespace {

// Runs the window, file, locale and declaration shims and compares what they return with fixed
// expectations. The Dialog tests share a window with two child items, built before the test and
// destroyed after it. Window calls such as FlashWindow, Sleep and SetFocus go into a log that
// OxTakeWindowCalls hands over and empties, so the fixture drains it once the windows exist and
// again at the end. Focus is also state outside the fixture, hence its reset to null. The locale
// tests call _wsetlocale on a thread of their own, so the runner's own locale stays as it was.
struct Dialog : ::testing::Test {
  HWND dlg = nullptr;
  void SetUp() override {
    dlg = OxCreateWindow(nullptr, 0, L"Settings");
    ASSERT_NE(dlg, nullptr);
    ASSERT_NE(OxCreateWindow(dlg, 101, L"12.5"), nullptr);
    ASSERT_NE(OxCreateWindow(dlg, 102, L""), nullptr);
    OxTakeWindowCalls();
  }
  void TearDown() override {
    // After the test that destroys the dialog itself this call just returns FALSE, and the result
    // is ignored.
    DestroyWindow(dlg);
    SetFocus(nullptr);
    OxTakeWindowCalls();
  }
};

TEST_F(Dialog, ItemsAnswerTheirTextsAndLengths) {
  struct Case {
    int id;
    bool exists;
    const wchar_t* text;
  } cases[] = {{101, true, L"12.5"}, {102, true, L""}, {103, false, L""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    HWND item = GetDlgItem(dlg, c.id);
    EXPECT_EQ(IsWindow(item) != FALSE, c.exists);
    EXPECT_EQ(GetWindowTextLengthW(item), static_cast<int>(wcslen(c.text)));
    // The junk shows whether the buffer is written: for the missing id 103 the call must still
    // leave an empty string.
    wchar_t buf[16] = L"junk";
    EXPECT_EQ(GetWindowTextW(item, buf, 16), static_cast<int>(wcslen(c.text)));
    EXPECT_STREQ(buf, c.text);
    if (c.exists) {
      EXPECT_EQ(GetDlgCtrlID(item), c.id);
    }
  }
  EXPECT_EQ(GetDlgItem(nullptr, 101), nullptr);
  EXPECT_FALSE(IsWindow(nullptr));
}

TEST_F(Dialog, TextIsCutToTheBufferAndSetByItemId) {
  wchar_t small[3];
  // Three characters hold two of "12.5" and the terminator; the returned count leaves the
  // terminator out.
  EXPECT_EQ(GetWindowTextW(GetDlgItem(dlg, 101), small, 3), 2);
  EXPECT_STREQ(small, L"12");
  EXPECT_TRUE(SetDlgItemTextW(dlg, 102, L"0,25"));
  wchar_t buf[8];
  EXPECT_EQ(GetDlgItemTextW(dlg, 102, buf, 8), 4u);
  EXPECT_STREQ(buf, L"0,25");
  EXPECT_FALSE(SetDlgItemTextW(dlg, 999, L"x"));

  CWindow w(dlg);
  EXPECT_TRUE(w.SetDlgItemText(101, L"\u00B0N"));
  CComBSTR text;
  // The call puts a new string into m_str, which CComBSTR then owns and frees; text is still empty
  // here, so no earlier string is lost.
  EXPECT_TRUE(CWindow(w.GetDlgItem(101)).GetWindowText(text.m_str));
  EXPECT_STREQ(text, L"\u00B0N");
}

TEST_F(Dialog, SignallingABadEntryIsRecordedWithoutWaiting) {
  HWND item = GetDlgItem(dlg, 102);
  auto start = std::chrono::steady_clock::now();
  // What a dialog helper does to signal a bad entry.
  FlashWindow(item, TRUE);
  // Must be logged and not carried out: a real wait of 500 ms would break the 400 ms limit checked
  // below.
  Sleep(500);
  FlashWindow(item, TRUE);
  MessageBeep(MB_ICONEXCLAMATION);
  // SetFocus returns the window that had the focus before, and there was none.
  EXPECT_EQ(SetFocus(item), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(GetFocus(), item);

  auto calls = OxTakeWindowCalls();
  // Fatal on a mismatch, because the loop below indexes the five expected entries by calls.size().
  ASSERT_EQ(calls.size(), 5u);
  const struct {
    const char* function;
    HWND window;
    LONG_PTR argument;
  } expected[] = {{"FlashWindow", item, TRUE},
                  {"Sleep", nullptr, 500},
                  {"FlashWindow", item, TRUE},
                  {"MessageBeep", nullptr, 0x30},
                  {"SetFocus", item, 0}};
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(calls[i].function, expected[i].function);
    EXPECT_EQ(calls[i].window, expected[i].window);
    EXPECT_EQ(calls[i].argument, expected[i].argument);
  }
  // The first take emptied the log.
  EXPECT_TRUE(OxTakeWindowCalls().empty());
}

TEST_F(Dialog, DestroyingADialogRemovesItsItemsAndFocus) {
  HWND item = GetDlgItem(dlg, 101);
  // Gives the destruction a focused child, so that clearing the focus can be observed.
  SetFocus(item);
  EXPECT_TRUE(DestroyWindow(dlg));
  EXPECT_FALSE(IsWindow(item));
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_EQ(SetFocus(item), nullptr);  // no longer a window: focus unchanged
  EXPECT_EQ(GetFocus(), nullptr);
  EXPECT_FALSE(DestroyWindow(dlg));
  EXPECT_EQ(OxCreateWindow(dlg, 5, L"orphan"), nullptr);
}

TEST(WideFileOpen, Utf8NamesBackslashesAndTextMode) {
  namespace fs = std::filesystem;
  // The process id keeps test runs going on at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("oxrt_wfopen_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::wstring wdir = dir.wstring();
  // The backslash has to act as a separator here; otherwise the file would not land inside dir,
  // where the exists check looks for it.
  std::wstring name = wdir + L"\\caf\u00E9 \u5730\u56F3.txt";

  FILE* f = _wfopen(name.c_str(), L"wt, ccs=UTF-8");
  ASSERT_NE(f, nullptr);
  std::fputs("12.5\n", f);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(dir / "caf\xC3\xA9 \xE5\x9C\xB0\xE5\x9B\xB3.txt"));

  f = _wfopen(name.c_str(), L"rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  // Five bytes mean that text mode wrote neither a byte order mark nor a carriage return.
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_STREQ(buf, "12.5\n");

  EXPECT_EQ(_wfopen((wdir + L"/missing.txt").c_str(), L"r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(_wfopen(nullptr, L"r"), nullptr);
  EXPECT_EQ(_wfopen(name.c_str(), nullptr), nullptr);
  fs::remove_all(dir);
}

TEST(ThreadLocale, SettingItChangesOnlyTheCallingThread) {
  // Copied into a string, because a later setlocale call may overwrite the buffer behind the
  // returned pointer.
  std::string mainBefore = std::setlocale(LC_ALL, nullptr);
  size_t mainMax = MB_CUR_MAX;
  std::wstring inThread, afterQuery;
  size_t threadMax = 0;
  double parsed = 0;
  std::thread t([&] {
    const wchar_t* n = _wsetlocale(LC_ALL, L"C.UTF-8");
    // A null result is replaced by text, since building a wstring from a null pointer is
    // undefined.
    inThread = n ? n : L"(null)";
    threadMax = MB_CUR_MAX;
    parsed = std::atof("2.5");
    // A null name asks for the current locale without changing it.
    const wchar_t* q = _wsetlocale(LC_CTYPE, nullptr);
    afterQuery = q ? q : L"(null)";
  });
  t.join();
  EXPECT_EQ(inThread, L"C.UTF-8");
  EXPECT_EQ(afterQuery, L"C.UTF-8");
  EXPECT_GT(threadMax, 1u);
  EXPECT_EQ(parsed, 2.5);
  // The process locale and this thread are untouched.
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), mainBefore);
  EXPECT_EQ(MB_CUR_MAX, mainMax);
  EXPECT_EQ(std::atof("2.5"), 2.5);
}

TEST(ThreadLocale, UnknownNamesAndCategoriesAreRefused) {
  std::thread t([] {
    // A failing ASSERT here leaves just the lambda; the join below still runs.
    ASSERT_NE(_wsetlocale(LC_ALL, L"C"), nullptr);
    EXPECT_EQ(_wsetlocale(LC_ALL, L"xx_NOWHERE.42"), nullptr);
    EXPECT_STREQ(_wsetlocale(LC_NUMERIC, nullptr), L"C");  // unchanged by the refusal
    EXPECT_EQ(_wsetlocale(12345, L""), nullptr);
    // The user's default (empty name) always exists.
    EXPECT_NE(_wsetlocale(LC_ALL, L""), nullptr);
  });
  t.join();
}

TEST(Declarations, IdentifiersAndSmartPointersTheToolsUse) {
  // The feature layer's identifier is looked up by value in a UID.
  wchar_t text[40];
  // The text of a GUID takes 38 characters and a terminator, so 40 are enough.
  ASSERT_GT(StringFromGUID2(IID_IFeatureLayer, text, 40), 0);
  EXPECT_STREQ(text, L"{40A9E885-5533-11D0-98BE-00805F7CED21}");
  EXPECT_NE(CLSID_OXExtension, GUID_NULL);
  EXPECT_EQ(_MwGetOleMiscStatus(), 0u);
  EXPECT_EQ(_MwGetOleMiscStatus(CLSID_OXExtension), 0u);

  // A feature layer is a layer: its slots continue those of ILayer.
  static_assert(std::is_base_of_v<ILayer, IFeatureLayer>);
  // Declaring these pointers is most of the test: it fails to compile if an interface or its smart
  // pointer type is missing.
  IGPValuePtr value;
  IGeoTransformationPtr transformation;
  IGeoTransformationOperationSetPtr operations;
  IMapPtr map;
  ILayerPtr layer;
  IFeatureLayerPtr featureLayer;
  ITableSelectionPtr tableSelection;
  IFeatureSelectionPtr featureSelection;
  IDisplayTablePtr displayTable;
  ITableDefinitionPtr definition;
  IMapGeographicTransformationsPtr mapTransformations;
  IErrorCollectionPtr errors;
  IGPUtilities2Ptr utilities;
  ISpatialReferenceFactory2Ptr factory;
  ITrackCancelPtr tracker;
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(featureLayer, nullptr);
}

TEST(Declarations, PointDistanceTypes) {
  CPoint a(0, 0), b(3, 4);
  EXPECT_EQ(b.x - a.x, 3);
  EXPECT_NE(a, b);
  b.Offset(-3, -4);
  EXPECT_EQ(a, b);
}

}  // namespace
