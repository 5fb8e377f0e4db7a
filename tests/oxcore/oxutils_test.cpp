// The path toolkit: FileSystemPath, StringArray and the network-path helpers.
#include "helpers.h"

#include "OXUtils.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace oxcore_test;

// Exercises path splitting, joining and disk queries, the network-path and environment helpers,
// and a growable string array. Each test builds its own objects and compares results with literal
// texts, often through a table of cases whose path is printed on failure. The first test changes
// the working folder of the whole process and sets it back at its end; the tests that need real
// files make them under a TempDir. The array tests cover ordinary edits first and then the value
// thrown for each kind of misuse.
TEST(FileSystemPath, TextsAreMadeAbsoluteFromTheCurrentFolder) {
  TempDir dir;
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  ASSERT_EQ(0, chdir(dir.path.c_str()));
  // The folder is read back rather than taken from dir.path, because getcwd gives the resolved
  // path, which differs when a symbolic link lies on the way.
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  FileSystemPath relative(CString(L"data/x"));
  EXPECT_EQ(Widen(std::string(here) + "/data/x"), relative.str());
  // The parent step removes one folder and the single dot disappears, so from /tmp/d this text
  // becomes /tmp/y/z.
  wchar_t text[] = L"../y/./z";
  FileSystemPath dotted(text);
  EXPECT_EQ(Widen(std::filesystem::path(here).parent_path().string() + "/y/z"), dotted.str());
  ASSERT_EQ(0, chdir(previous));
}

TEST(FileSystemPath, SplitsJoinsAndAppends) {
  struct Case {
    const wchar_t* path;
    const wchar_t* file;
    const wchar_t* folder;
    const wchar_t* folderWithSlash;
  };
  // The split falls at the last slash. "/a/b/" therefore has an empty file name, and "/top" has an
  // empty folder unless the slash is asked for.
  const Case cases[] = {
      {L"/a/b/frame.on1", L"frame.on1", L"/a/b", L"/a/b/"},
      {L"/a/b/", L"", L"/a/b", L"/a/b/"},
      {L"/a/b/c.txt", L"c.txt", L"/a/b", L"/a/b/"},
      {L"/top", L"top", L"", L"/"},
  };
  for (const Case& c : cases) {
    FileSystemPath p(CString(c.path));
    EXPECT_EQ(c.file, p.GetFile().str()) << Narrow(c.path);
    EXPECT_EQ(c.folder, p.GetPath(false).str()) << Narrow(c.path);
    EXPECT_EQ(c.folderWithSlash, p.GetPath(true).str()) << Narrow(c.path);
  }
  struct Append {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* result;
  };
  // A separator is added only when the path does not end in a slash or backslash already. An empty
  // name still gets one, so "/a" becomes "/a/".
  const Append appends[] = {{L"/a/b", L"x", L"/a/b/x"},
                            {L"/a/b/", L"x", L"/a/b/x"},
                            {L"C:\\dir\\", L"x", L"C:\\dir\\x"},
                            {L"", L"x", L"/x"},
                            {L"/a", L"", L"/a/"}};
  for (const Append& a : appends) {
    FileSystemPath p;
    // Assigning through the CString base sets the text without the path constructor, which the
    // first test shows completing relative texts from the current folder.
    static_cast<CString&>(p) = a.path;
    p.AppendFile(a.name);
    EXPECT_EQ(a.result, p.str()) << Narrow(a.path);
  }
  // The parts are joined as they stand: the folder brings its closing slash and the extension its
  // dot. The setters and getters below keep the same forms.
  FileSystemPath parts(L"", L"/data/rpf/", L"frame", L".on1");
  EXPECT_EQ(L"/data/rpf/frame.on1", parts.str());
  parts.SetExtension(L".ja2");
  parts.SetBaseName(L"other");
  EXPECT_EQ(L"/data/rpf/other.ja2", parts.str());
  EXPECT_EQ(L"other", parts.GetBaseName().str());
  EXPECT_EQ(L".ja2", parts.GetExtension().str());
  EXPECT_EQ(L"/data/rpf/", parts.GetDirectory().str());
}

TEST(FileSystemPath, LongFoldersSurviveSplitting) {
  // Each pass adds 51 characters to the first slash, so 12 passes give 613, well past a
  // 260-character MAX_PATH buffer, while every single folder name stays at 50.
  std::wstring folder = L"/";
  while (folder.size() < 600) folder += std::wstring(50, L'q') + L"/";
  FileSystemPath p(CString((folder + L"frame.on1").c_str()));
  EXPECT_EQ(folder, p.GetPath(true).str());
  EXPECT_EQ(L"frame.on1", p.GetFile().str());
}

TEST(FileSystemPath, TellsFilesFromFolders) {
  TempDir dir;
  std::ofstream(dir.path + "/f.txt") << "x";
  struct Case {
    std::string path;
    bool exists, file, folder;
  };
  const Case cases[] = {{dir.path, true, false, true},
                        {dir.path + "/f.txt", true, true, false},
                        {dir.path + "/missing", false, false, false}};
  for (const Case& c : cases) {
    FileSystemPath p(CString(Widen(c.path).c_str()));
    EXPECT_EQ(c.exists, p.Exists()) << c.path;
    EXPECT_EQ(c.file, p.IsFile()) << c.path;
    EXPECT_EQ(c.folder, p.IsDirectory()) << c.path;
  }
}

TEST(NetworkPaths, ThisPlatformHasNoConnections) {
  CString unc;
  // The call answers false but still hands back the path it was given.
  EXPECT_FALSE(GetUniversalPathName(L"X:\\data", unc, 0));
  EXPECT_EQ(L"X:\\data", unc.str());
  EXPECT_EQ(S_OK, GetUNCName(L"/data/x", unc));
  EXPECT_EQ(L"/data/x", unc.str());
  StringArray a, b;
  EXPECT_FALSE(GetDiskShares(a, b));
  EXPECT_FALSE(GetDiskConnections(a, b));
  EXPECT_EQ(0, a.GetSize());
}

TEST(NetworkPaths, EnvironmentVariablesAreExpanded) {
  setenv("OXCORETESTROOT", "/srv/maps", 1);
  unsetenv("OXCORETESTUNSET");
  EXPECT_EQ(L"/srv/maps/rpf", ExpandEnvironmentVariables(L"$OXCORETESTROOT/rpf").str());
  // An unset name stays in the text with its dollar sign, and so does a dollar with no name after
  // it.
  EXPECT_EQ(L"$OXCORETESTUNSET/rpf", ExpandEnvironmentVariables(L"$OXCORETESTUNSET/rpf").str());
  EXPECT_EQ(L"a$/b", ExpandEnvironmentVariables(L"a$/b").str());
}

TEST(StringArray, GrowsInsertsAndRemoves) {
  StringArray a;
  a.Insert(L"b");
  // An index of -1 appends, as leaving the index out does; index 0 puts the text in front. The
  // order grows from b to b, c to a, b, c.
  a.Insert(L"c", -1);
  a.Insert(CString(L"a"), 0);
  ASSERT_EQ(3, a.GetSize());
  EXPECT_EQ(L"a", a.Get(0).str());
  EXPECT_EQ(L"b", a[1].str());
  EXPECT_EQ(L"c", a.Get(2).str());
  a.Set(1, static_cast<const wchar_t*>(nullptr));
  EXPECT_EQ(L"", a.Get(1).str());
  a[1] = L"B";
  StringArray copy(a);
  a.Remove(0, 2);
  ASSERT_EQ(1, a.GetSize());
  EXPECT_EQ(L"c", a.Get(0).str());
  EXPECT_EQ(3, copy.GetSize()) << "a copy keeps its own strings";
  EXPECT_EQ(L"B", copy.Get(1).str());
  // Self-assignment must not clear the strings before they are copied.
  copy = copy;
  EXPECT_EQ(3, copy.GetSize());
  copy.SetSize(30, 5);
  EXPECT_EQ(30, copy.GetSize());
  EXPECT_EQ(L"", copy.Get(29).str());
  copy.SetSize(2);
  EXPECT_EQ(L"B", copy.Get(1).str());
  copy.RemoveAll();
  EXPECT_EQ(0, copy.GetSize());
}

TEST(StringArray, MisuseThrowsItsErrorValue) {
  StringArray a;
  a.Insert(L"x");
  auto thrown = [](auto&& f) {
    try {
      f();
    } catch (StringArray::Errors e) {
      return int(e);
    }
    // No enumerator checked below has the value -1, so a call that throws nothing cannot pass for
    // one that throws error 0.
    return -1;
  };
  EXPECT_EQ(0, thrown([&] { a.SetSize(-1); }));
  EXPECT_EQ(1, thrown([&] { a.Get(1); }));
  EXPECT_EQ(1, thrown([&] { a.Get(-1); }));
  EXPECT_EQ(1, thrown([&] { a.Insert(L"y", 1); })) << "inserting at the size throws";
  EXPECT_EQ(1, thrown([&] { a.Set(2, L"y"); }));
  EXPECT_EQ(1, thrown([&] { a.Remove(3, 1); }));
  // The index is valid here, but two strings are asked of an array of one, which gives error 2
  // instead of the index error 1.
  EXPECT_EQ(2, thrown([&] { a.Remove(0, 2); }));
  EXPECT_EQ(1, a.GetSize());
}
