// The folder search every catalog loader uses.
#include "helpers.h"

#include "Utility.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace oxcore_test;
namespace fs = std::filesystem;

namespace {

class FolderSearch : public ::testing::Test {
 protected:
  void File(const std::string& rel) {
    fs::create_directories(fs::path(root() + "/" + rel).parent_path());
    std::ofstream(root() + "/" + rel) << "x";
  }
  void Folder(const std::string& rel) { fs::create_directories(root() + "/" + rel); }
  std::string root() const { return dir.path; }
  std::vector<std::string> Search(const std::string& folder, const char* pattern, unsigned int flags,
                                  ITrackCancel* tracker = nullptr, std::vector<std::string> start = {}) {
    std::string path = folder;
    std::string pat = pattern;
    LocalFileSearch(start, path.data(), pat.data(), flags, tracker);
    return start;
  }
  std::vector<std::string> Relative(std::vector<std::string> paths) {
    for (std::string& p : paths)
      if (p.rfind(root() + "/", 0) == 0) p = p.substr(root().size() + 1);
    return paths;
  }
  static std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  TempDir dir;
};

}  // namespace

TEST_F(FolderSearch, FindsFilesOrFoldersOfOneFolderByPattern) {
  File("n45.dt1");
  File("N46.DT2");
  File("s01.dt0");
  File("readme.txt");
  Folder("n47.dt1");
  File(".n48.dt1");
  struct Case {
    const char* pattern;
    unsigned int flags;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"n??.dt*", _OX_S_GET_FILE, {"N46.DT2", "n45.dt1"}},
      {"N??.DT?", _OX_S_GET_FILE, {"N46.DT2", "n45.dt1"}},
      {"n??.dt*", _OX_S_GET_FOLDER, {"n47.dt1"}},
      {"n??.dt*", _OX_S_GET_FILE | _OX_S_GET_FOLDER, {"N46.DT2", "n45.dt1", "n47.dt1"}},
      {"*", _OX_S_GET_FILE, {".n48.dt1", "N46.DT2", "n45.dt1", "readme.txt", "s01.dt0"}},
      {"readme.txt", _OX_S_GET_FILE, {"readme.txt"}},
      {"README.TXT", _OX_S_GET_FILE, {"readme.txt"}},
      {"x*", _OX_S_GET_FILE, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found = Relative(Search(root(), c.pattern, c.flags));
    EXPECT_EQ(c.found, Sorted(found)) << c.pattern;
  }
}

TEST_F(FolderSearch, MissingFoldersAndPatternsLeaveTheListAsItWas) {
  File("a.txt");
  const std::vector<std::string> start = {"kept"};
  EXPECT_EQ(start, Search(root(), "b*", _OX_S_GET_FILE | _OX_S_RECURSIVE, nullptr, start));
  EXPECT_EQ(start, Search(root() + "/none", "*", _OX_S_GET_FILE | _OX_S_RECURSIVE, nullptr, start));
  EXPECT_EQ(start, Search(root() + "/a.txt", "*", _OX_S_GET_FILE, nullptr, start)) << "a file is no folder";
}

TEST_F(FolderSearch, DescendsDepthFirstAfterEachFoldersOwnMatches) {
  Folder("x/y/e001");
  Folder("e002/e003");
  Folder("w123");
  Folder(".hidden/e009");
  Folder("x/.e004");
  File("e005");
  std::vector<std::string> found = Relative(Search(root(), "e???", _OX_S_GET_FOLDER | _OX_S_RECURSIVE));
  EXPECT_EQ(Sorted(found), (std::vector<std::string>{"e002", "e002/e003", "x/y/e001"}));
  const auto at = [&](const char* p) { return std::find(found.begin(), found.end(), p) - found.begin(); };
  EXPECT_LT(at("e002"), at("e002/e003")) << "a folder's own matches come before its sub-folders'";
}

TEST_F(FolderSearch, HiddenFoldersAreSkippedButHiddenFilesReported) {
  File(".hidden/inside.dht");
  File("lib/.dht");
  File("lib/dht");
  std::vector<std::string> found = Relative(Search(root(), "*dht", _OX_S_GET_FILE | _OX_S_RECURSIVE));
  EXPECT_EQ((std::vector<std::string>{"lib/.dht", "lib/dht"}), Sorted(found));
  found = Relative(Search(root(), "*", _OX_S_GET_FOLDER | _OX_S_RECURSIVE));
  EXPECT_EQ((std::vector<std::string>{"lib"}), found);
}

// Links to folders are followed; a folder reached again through a link (one
// that leads back up, or a second link to the same folder) is neither reported
// nor searched a second time, so a loop ends.
TEST_F(FolderSearch, LinksToFoldersAreFollowedAndEachFolderFoundOnce) {
  TempDir elsewhere;
  fs::create_directories(elsewhere.path + "/w010");
  std::ofstream(elsewhere.path + "/w010/n45.dt1") << "x";
  File("data/dht");
  fs::create_directory_symlink(elsewhere.path, root() + "/data/cells");
  fs::create_directory_symlink(root(), root() + "/data/loop");
  fs::create_directory_symlink(root() + "/data", elsewhere.path + "/back");

  EXPECT_EQ((std::vector<std::string>{"data/cells/w010"}),
            Relative(Search(root(), "w???", _OX_S_GET_FOLDER | _OX_S_RECURSIVE)));
  EXPECT_EQ((std::vector<std::string>{"data/cells/w010/n45.dt1"}),
            Relative(Search(root(), "n??.dt*", _OX_S_GET_FILE | _OX_S_RECURSIVE)));
  EXPECT_EQ((std::vector<std::string>{"data", "data/cells", "data/cells/w010", "data/cells/w010/n45.dt1", "data/dht"}),
            Sorted(Relative(Search(root(), "*", _OX_S_GET_FILE | _OX_S_GET_FOLDER | _OX_S_RECURSIVE))));

  // Two names for one folder: it is found under one of them, with its files once.
  Folder("x/e001");
  File("x/e001/n46.dt1");
  fs::create_directory_symlink(root() + "/x/e001", root() + "/x/e002");
  const std::vector<std::string> folders = Relative(Search(root() + "/x", "e???", _OX_S_GET_FOLDER | _OX_S_RECURSIVE));
  ASSERT_EQ(1u, folders.size());
  EXPECT_EQ(1u, Search(root() + "/x", "n??.dt*", _OX_S_GET_FILE | _OX_S_RECURSIVE).size());
}

TEST_F(FolderSearch, SecondSearchAppendsToTheFirst) {
  File("n10.dt1");
  File("s10.dt1");
  std::vector<std::string> list = Search(root(), "n??.dt*", _OX_S_GET_FILE);
  list = Search(root(), "s??.dt*", _OX_S_GET_FILE, nullptr, list);
  EXPECT_EQ((std::vector<std::string>{"n10.dt1", "s10.dt1"}), Relative(list));
}

TEST_F(FolderSearch, TheTrackerIsAskedOncePerFolderAndStopsTheSearch) {
  Folder("a/b");
  Folder("c");
  File("a/f1");
  File("a/b/f2");
  File("c/f3");
  StopAfter* raw = nullptr;
  CComPtr<ITrackCancel> all = StopAfter::Make(1000, &raw);
  EXPECT_EQ(3u, Search(root(), "f*", _OX_S_GET_FILE | _OX_S_RECURSIVE, all).size());
  EXPECT_EQ(4, raw->asked) << "the root and its three folders";

  CComPtr<ITrackCancel> none = StopAfter::Make(0, &raw);
  EXPECT_TRUE(Search(root(), "f*", _OX_S_GET_FILE | _OX_S_RECURSIVE, none).empty());
  EXPECT_EQ(1, raw->asked);

  // Stopping part way keeps what was found; a folder that hears stop is not
  // entered, and every later visit asks again and adds nothing.
  TempDir chain;
  fs::create_directories(chain.path + "/a/b/c");
  for (const char* f : {"/f0", "/a/f1", "/a/b/f2", "/a/b/c/f3"}) std::ofstream(chain.path + f) << "x";
  CComPtr<ITrackCancel> two = StopAfter::Make(2, &raw);
  std::vector<std::string> found = Search(chain.path, "f*", _OX_S_GET_FILE | _OX_S_RECURSIVE, two);
  EXPECT_EQ((std::vector<std::string>{chain.path + "/f0", chain.path + "/a/f1"}), found);
  EXPECT_EQ(3, raw->asked) << "the root, a, then a/b says stop";
  found = Search(chain.path, "f*", _OX_S_GET_FILE | _OX_S_RECURSIVE, two, found);
  EXPECT_EQ(2u, found.size());
  EXPECT_EQ(4, raw->asked);
}

TEST_F(FolderSearch, LongSearchPathsAndResultsAreCut) {
  // A folder path of 250 characters with a pattern of 10: the search path keeps 4 of them.
  std::string folder = root();
  while (folder.size() < 250) folder += "/" + std::string(std::min<size_t>(40, 249 - folder.size()), 'd');
  ASSERT_EQ(250u, folder.size());
  fs::create_directories(folder);
  std::ofstream(folder + "/abcd") << "x";
  std::ofstream(folder + "/abcdefghij") << "x";
  EXPECT_EQ((std::vector<std::string>{folder + "/abcd"}), Search(folder, "abcdefghij", _OX_S_GET_FILE));

  // A match whose full path passes 510 characters is reported cut to 510. The
  // search path is cut to 255 characters, so the search itself starts higher up.
  std::string deep = folder;
  while (deep.size() < 500) deep += "/" + std::string(std::min<size_t>(40, 499 - deep.size()), 'e');
  fs::create_directories(deep);
  const std::string name = std::string(30, 'f');
  std::ofstream(deep + "/" + name) << "x";
  const std::string longPath = deep + "/" + name;
  ASSERT_GT(longPath.size(), 510u);
  // Searching the deep folder directly: the search path is cut, so nothing is listed.
  EXPECT_TRUE(Search(deep, "f*", _OX_S_GET_FILE).empty());
  // The result cut applies to entries whose folder path itself is short enough to list.
  std::string shortFolder = root() + "/s";
  fs::create_directories(shortFolder);
  const std::string longName(250, 'g');
  std::ofstream(shortFolder + "/" + longName) << "x";
  std::vector<std::string> found = Search(shortFolder, "g*", _OX_S_GET_FILE);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(shortFolder + "/" + longName, found[0]) << "short enough: not cut";

  // The longest entry a search here can list: a folder of 253 characters (with
  // the pattern "*" its search path fills 255) and a name of 255, 509 in all.
  std::string widest = root();
  while (253 - widest.size() > 50) widest += "/" + std::string(40, 'w');
  widest += "/" + std::string(252 - widest.size(), 'w');
  ASSERT_EQ(253u, widest.size());
  fs::create_directories(widest);
  const std::string longestName(255, 'g');
  std::ofstream(widest + "/" + longestName) << "x";
  found = Search(widest, "*", _OX_S_GET_FILE);
  ASSERT_EQ(1u, found.size());
  EXPECT_EQ(509u, found[0].size());
  EXPECT_EQ(SearchResultEntry(widest, longestName.c_str()), found[0]);

  // Entries past 510 characters are cut to 510, the folder as given kept in front.
  struct Case {
    size_t folder, name, length;
  };
  for (const Case& c : {Case{253, 255, 509}, Case{254, 255, 510}, Case{255, 255, 510}, Case{300, 300, 510},
                        Case{509, 1, 510}, Case{600, 0, 510}}) {
    const std::string base(c.folder, 'd'), leaf(c.name, 'n');
    const std::string entry = SearchResultEntry(base, leaf.c_str());
    EXPECT_EQ(c.length, entry.size()) << c.folder << " + " << c.name;
    EXPECT_EQ((base + "/" + leaf).substr(0, c.length), entry) << c.folder << " + " << c.name;
  }
}

TEST_F(FolderSearch, FoldersWhosePathsAreCutAreNamedAndNeverEnteredAgain) {
  // A folder whose path is exactly 255 characters: its cut search path named
  // the folder itself, listed inside its parent, for ever.
  std::string folder = root();
  while (folder.size() < 255) {
    const size_t room = 255 - folder.size() - 1;
    folder += "/" + std::string(room - std::min<size_t>(40, room) == 1 ? 39 : std::min<size_t>(40, room), 'd');
  }
  ASSERT_EQ(255u, folder.size());
  fs::create_directories(folder);
  Folder("e001");
  std::vector<std::string> found, unsearched;
  std::string path = root(), pattern = "e???";
  LocalFileSearch(found, path.data(), pattern.data(), _OX_S_GET_FOLDER | _OX_S_RECURSIVE, nullptr, &unsearched);
  EXPECT_EQ((std::vector<std::string>{root() + "/e001"}), found);
  EXPECT_NE(unsearched.end(), std::find(unsearched.begin(), unsearched.end(), folder));
  for (const std::string& f : found) EXPECT_EQ(0u, f.rfind(root(), 0)) << f;

  // Each search names the folders whose pattern or listing was cut, and only those.
  const std::vector<std::pair<size_t, bool>> cases = {{247, false}, {248, true}, {250, true}};
  for (const auto& [length, cut] : cases) {
    std::string f = root() + "/c";
    while (f.size() < length) f += std::string(1, 'c');
    fs::create_directories(f);
    std::vector<std::string> results, named;
    std::string pat = "n??.dt*";
    LocalFileSearch(results, f.data(), pat.data(), _OX_S_GET_FILE, nullptr, &named);
    EXPECT_EQ(cut ? std::vector<std::string>{f} : std::vector<std::string>{}, named) << length;
  }
}

TEST_F(FolderSearch, OnlyFilesAndFoldersAreListed) {
  File("e001/n45.dt1");
  ASSERT_EQ(0, mkfifo((root() + "/e001/n46.dt1").c_str(), 0600));
  ASSERT_EQ(0, symlink((root() + "/e001/n45.dt1").c_str(), (root() + "/e001/n47.dt1").c_str()));
  EXPECT_EQ((std::vector<std::string>{"e001/n45.dt1", "e001/n47.dt1"}),
            Sorted(Relative(Search(root(), "n*", _OX_S_GET_FILE | _OX_S_RECURSIVE))));
}
