// Files, folders, path helpers and times.
#include <windows.h>
#include <gtest/gtest.h>

#include <oxrt/atomic_file.h>
#include <oxrt/input_file.h>
#include <oxrt/write_section.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <tuple>

namespace {
// Runs the Windows file, path and time functions and the runtime's own file helpers against a real
// file system. The fixture gives each test a fresh folder under /tmp and removes it afterwards;
// Touch fills it, W turns a name in it into a full wide path, and FindAll collects what a pattern
// matches. Calls that might block on a named pipe run on a second thread with a time limit, so a
// mistake shows as a failure and not as a hang. The write section test runs in child processes,
// because ending the sections cannot be undone.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char tmpl[] = "/tmp/oxfilesXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    // Widens char by char, which is right for ASCII alone; W does the same, so names in these
    // tests have to stay ASCII.
    m_wroot = std::wstring(m_root.begin(), m_root.end());
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw on file system errors, so a failed cleanup
    // does not end the test run.
    std::filesystem::remove_all(m_root, ec);
  }
  // The temporary stream closes at the end of the statement, so the content is on file when Touch
  // returns.
  void Touch(const std::string& rel, const std::string& content = "x") { std::ofstream(m_root + "/" + rel) << content; }
  std::wstring W(const std::string& rel) { return m_wroot + L"/" + std::wstring(rel.begin(), rel.end()); }

  // Returns a set because folders list their entries in no fixed order. A pattern without a match
  // gives an empty set.
  std::set<std::wstring> FindAll(const std::wstring& pattern) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.insert(fd.cFileName);
    while (FindNextFileW(h, &fd));
    // Read before FindClose, which could change the last error. It tells a finished listing from
    // one that broke off.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    FindClose(h);
    return names;
  }

  std::string m_root;
  std::wstring m_wroot;
};

TEST_F(Folder, FindWithWildcards) {
  Touch("a.shp");
  Touch("B.SHP");
  Touch("a.shx");
  Touch("ab.dbf");
  Touch("readme");
  ASSERT_TRUE(CreateDirectoryW(W("sub").c_str(), nullptr));
  struct Case {
    const char* pattern;
    std::set<std::wstring> names;
  };
  // The pattern *.* matches everything, even names without a dot such as readme, and the entries
  // for the folder and its parent.
  const Case cases[] = {
      {"*.shp", {L"a.shp", L"B.SHP"}},  // without regard to case
      {"a.sh?", {L"a.shp", L"a.shx"}},
      {"?b.*", {L"ab.dbf"}},
      {"*.*", {L".", L"..", L"a.shp", L"B.SHP", L"a.shx", L"ab.dbf", L"readme", L"sub"}},
      {"readme", {L"readme"}},
      {"*.none", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FindAll(W(c.pattern)), c.names) << c.pattern;
  // Backslashes separate folders too.
  std::wstring back = m_wroot + L"\\*.shx";
  EXPECT_EQ(FindAll(back), std::set<std::wstring>{L"a.shx"});

  WIN32_FIND_DATAW fd;
  // Without a wildcard the name itself is looked up, which gives the folder's own entry and not
  // its contents.
  HANDLE h = FindFirstFileW(W("sub").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  EXPECT_EQ(FindFirstFileW(W("*.none").c_str(), &fd), INVALID_HANDLE_VALUE);
  // A folder that exists but holds no match gives ERROR_FILE_NOT_FOUND; a folder that is itself
  // missing gives ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(FindFirstFileW(W("missing/*").c_str(), &fd), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  _finddata_t cd;
  intptr_t ch = _findfirst((m_root + "/*.dbf").c_str(), &cd);
  ASSERT_NE(ch, -1);
  EXPECT_STREQ(cd.name, "ab.dbf");
  EXPECT_EQ(cd.size, 1u);
  EXPECT_EQ(_findnext(ch, &cd), -1);
  EXPECT_EQ(_findclose(ch), 0);
  _wfinddata_t wd;
  intptr_t wh = _wfindfirst(W("s*").c_str(), &wd);
  ASSERT_NE(wh, -1);
  EXPECT_STREQ(wd.name, L"sub");
  EXPECT_TRUE(wd.attrib & _A_SUBDIR);
  _findclose(wh);
  EXPECT_EQ(_findfirst((m_root + "/*.zzz").c_str(), &cd), -1);
}

TEST_F(Folder, CreateCopyMoveDelete) {
  Touch("src.txt", "hello");
  // FILE_ATTRIBUTE_NORMAL stands alone: it is reported when no other attribute applies.
  EXPECT_EQ(GetFileAttributesW(W("src.txt").c_str()), DWORD(FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(W("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetFileAttributesW(W("no/thing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  ASSERT_TRUE(CreateDirectoryW(W("d").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(W("d").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(CreateDirectoryW(W("x/y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

  // The last argument TRUE means fail if the target exists, so the same call succeeds once and
  // then fails; FALSE replaces the target.
  ASSERT_TRUE(CopyFileW(W("src.txt").c_str(), W("d/copy.txt").c_str(), TRUE));
  EXPECT_FALSE(CopyFileW(W("src.txt").c_str(), W("d/copy.txt").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  EXPECT_TRUE(CopyFileW(W("src.txt").c_str(), W("d/copy.txt").c_str(), FALSE));
  std::ifstream in(m_root + "/d/copy.txt");
  std::string content;
  in >> content;
  EXPECT_EQ(content, "hello");

  EXPECT_FALSE(MoveFileW(W("src.txt").c_str(), W("d/copy.txt").c_str()));  // never replaces
  ASSERT_TRUE(MoveFileW(W("src.txt").c_str(), W("d/moved.txt").c_str()));
  EXPECT_EQ(_waccess(W("src.txt").c_str(), 0), -1);
  // Mode 0 asks whether the file exists, mode 6 whether it can be read and written.
  EXPECT_EQ(_waccess(W("d/moved.txt").c_str(), 6), 0);

  EXPECT_FALSE(RemoveDirectoryW(W("d").c_str()));  // not empty
  EXPECT_FALSE(DeleteFileW(W("d").c_str()));
  ASSERT_TRUE(DeleteFileW(W("d/moved.txt").c_str()));
  ASSERT_EQ(_wremove(W("d/copy.txt").c_str()), 0);
  EXPECT_FALSE(DeleteFileW(W("d/copy.txt").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  ASSERT_TRUE(RemoveDirectoryW(W("d").c_str()));
  Touch("fixed.txt");
  // Taking away the write bits makes the file read-only. It can still be removed at the end, since
  // that depends on the rights of the folder.
  ASSERT_EQ(chmod((m_root + "/fixed.txt").c_str(), 0444), 0);
  EXPECT_EQ(GetFileAttributesW(W("fixed.txt").c_str()), DWORD(FILE_ATTRIBUTE_READONLY));
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(W("fix*").c_str(), &fd);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(fd.dwFileAttributes, DWORD(FILE_ATTRIBUTE_READONLY));
  FindClose(h);
  Touch(".hidden");
  // A leading dot in the name is what makes a file hidden here.
  EXPECT_EQ(GetFileAttributesW(W(".hidden").c_str()), DWORD(FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(_wmkdir(W("m").c_str()), 0);
  EXPECT_EQ(GetFileAttributesW(W("m").c_str()), DWORD(FILE_ATTRIBUTE_DIRECTORY));
}

// A user's input file is read only when it is a regular file within its bound:
// a folder, a named pipe (no writer: open must not wait), a link to a device
// that never ends and a file one byte too large are refused, saying why.
TEST_F(Folder, InputFilesAreRegularFilesWithinTheirBound) {
  // Ten bytes, so a bound of 10 is just enough and 9 is one too few.
  Touch("small", "0123456789");
  std::filesystem::create_directory(m_root + "/folder");
  ASSERT_EQ(0, mkfifo((m_root + "/pipe").c_str(), 0600));
  std::filesystem::create_symlink("/dev/zero", m_root + "/zero");
  std::filesystem::create_symlink(m_root + "/small", m_root + "/link");
  struct Case {
    const char* name;
    uint64_t bound;
    const char* why;  // "" when read
  };
  const Case cases[] = {
      {"small", 10, ""},
      {"link", 10, ""},  // a link to a regular file is that file
      {"small", 9, "it holds more than 9 bytes"},
      {"folder", 1 << 20, "it is a folder"},
      {"pipe", 1 << 20, "it is not a regular file (a pipe, a device or a socket)"},
      {"zero", 1 << 20, "it is not a regular file (a pipe, a device or a socket)"},
      {"missing", 1 << 20, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_root + "/" + c.name;
    // Refusals come at once; a reader that waited would hold this test.
    auto read = std::async(std::launch::async, [&] {
      // Starts with old content to show that a refused read empties the output.
      std::string bytes = "old", why;
      const bool ok = oxrt::ReadInputFile(path, c.bound, &bytes, &why);
      return std::make_tuple(ok, bytes, why);
    });
    // The limit catches a read stuck in open. It has to be freed before leaving the loop body,
    // because the future of std::async waits for its thread when it is destroyed.
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Opening a pipe for writing without blocking works while a reader is waiting in open and
      // fails otherwise, so writer may be -1.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open go on
      read.wait();
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the read waited";
      continue;
    }
    const auto [ok, bytes, why] = read.get();
    EXPECT_EQ(*c.why == '\0', ok);
    EXPECT_EQ(c.why, why);
    EXPECT_EQ(ok ? "0123456789" : "", bytes);
    // The check without reading has to give the same reason as the read did, or an empty text for
    // a file that can be read.
    EXPECT_EQ(c.why, oxrt::InputFileProblem(path, c.bound));
  }
}

// Output to a named pipe goes through it while a program reads it; one that
// no program reads is refused at once, naming the pipe, and stays a pipe.
TEST_F(Folder, OutputToAPipeNeedsAReader) {
  const std::string pipe = m_root + "/pipe";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  auto write = std::async(std::launch::async, [&] {
    std::string error;
    const bool ok = oxrt::WriteFileWhole(pipe, "bytes", 5, &error);
    return std::make_pair(ok, error);
  });
  if (write.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // lets a waiting open go on
    write.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "the write waited for a reader";
  }
  const auto [ok, error] = write.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ("cannot write " + pipe + ": no program reads that pipe", error);
  struct stat st {};
  ASSERT_EQ(0, ::lstat(pipe.c_str(), &st));
  // Writing a file whole by putting a new one in its place would have turned the pipe into a
  // regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Opening the reading end without blocking succeeds with no writer present. It stays open during
  // the write, and the five bytes fit in the pipe's buffer, so one thread can write first and read
  // after.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_LE(0, reader);
  std::string error2;
  EXPECT_TRUE(oxrt::WriteFileWhole(pipe, "bytes", 5, &error2)) << error2;
  char got[16] = {};
  EXPECT_EQ(5, ::read(reader, got, sizeof got));
  EXPECT_STREQ("bytes", got);
  ::close(reader);
}

// A library path naming a pipe or a folder is refused by the loader, which
// would otherwise wait in dlopen for a writer.
TEST_F(Folder, LibrariesAreRegularFiles) {
  ASSERT_EQ(0, mkfifo((m_root + "/pipe.so").c_str(), 0600));
  std::filesystem::create_directory(m_root + "/folder.so");
  const std::pair<const char*, const char*> cases[] = {{"pipe.so", "it is not a regular file"},
                                                       {"folder.so", "it is a folder"}};
  for (const auto& [name, why] : cases) {
    SCOPED_TRACE(name);
    const std::string path = m_root + "/" + name;
    auto load = std::async(std::launch::async, [&] {
      HMODULE module = LoadLibraryW(W(name).c_str());
      // Fetched on the loading thread straight after the call, so it speaks of this load.
      return std::make_pair(module, std::string(OxGetLoaderMessage()));
    });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      load.wait();
      ADD_FAILURE() << "the loader waited";
      continue;
    }
    const auto [module, message] = load.get();
    EXPECT_EQ(nullptr, module);
    if (module) FreeLibrary(module);
    // Looks for the reason inside the message, which may hold more, such as the path.
    EXPECT_NE(std::string::npos, message.find(why)) << message;
  }
}

TEST(Paths, FullPathTempAndCurrent) {
  wchar_t cwd[4096];
  DWORD n = GetCurrentDirectoryW(4096, cwd);
  ASSERT_GT(n, 0u);
  // A buffer that is too small gets the size needed with the terminator, one more than the length
  // returned on success.
  EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), n + 1);
  wchar_t full[4096];
  // The dots are resolved in the text of the path; the test creates none of these folders.
  ASSERT_NE(_wfullpath(full, L"a/./b/../c.txt", 4096), nullptr);
  EXPECT_EQ(std::wstring(full), std::wstring(cwd) + L"/a/c.txt");
  ASSERT_NE(_wfullpath(full, L"/x\\y\\..\\z", 4096), nullptr);
  EXPECT_STREQ(full, L"/x/z");
  // The result does not fit in five characters, so null comes back and not a shortened path.
  EXPECT_EQ(_wfullpath(full, L"/long/enough", 5), nullptr);
  // With a null buffer the function allocates the result, and the caller frees it.
  wchar_t* alloc = _wfullpath(nullptr, L"/q/../r", 0);
  ASSERT_NE(alloc, nullptr);
  EXPECT_STREQ(alloc, L"/r");
  free(alloc);

  const char* old = getenv("TMPDIR");
  // Copied at once, because the setenv below can make the pointer from getenv invalid.
  std::string saved = old ? old : "";
  setenv("TMPDIR", "/var/tmp", 1);
  wchar_t tmp[64];
  // The folder has 8 characters and a slash is added, giving 9 without the terminator. With too
  // little room the result is 10, which counts it.
  EXPECT_EQ(GetTempPathW(64, tmp), 9u);
  EXPECT_STREQ(tmp, L"/var/tmp/");
  EXPECT_EQ(GetTempPathW(5, tmp), 10u);
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(Paths, SplitAndMake) {
  struct Case {
    const char* path;
    const char *drive, *dir, *fname, *ext;
  };
  // The extension starts at the last dot of the file name, so lib.tar.gz splits into lib.tar and
  // .gz, and the dot in dir.d starts none.
  const Case cases[] = {
      {"/data/vmap/lib.tar.gz", "", "/data/vmap/", "lib.tar", ".gz"},
      {"C:\\dir\\file.txt", "C:", "\\dir\\", "file", ".txt"},
      {"noext", "", "", "noext", ""},
      {"/dir.d/file", "", "/dir.d/", "file", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, c.drive) << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  wchar_t wdir[_MAX_DIR], wname[_MAX_FNAME];
  // Parts passed as null are not wanted and are skipped.
  _wsplitpath(L"/a/b\\c.d", nullptr, wdir, wname, nullptr);
  EXPECT_STREQ(wdir, L"/a/b\\");
  EXPECT_STREQ(wname, L"c");
  char out[_MAX_PATH];
  _makepath(out, nullptr, "/data/dir", "file", "txt");
  EXPECT_STREQ(out, "/data/dir/file.txt");
  // The slash and the dot are put in where they are missing and not doubled where the caller gave
  // them.
  _makepath(out, "", "/data/", "file", ".txt");
  EXPECT_STREQ(out, "/data/file.txt");
  wchar_t wout[_MAX_PATH];
  _wmakepath(wout, nullptr, nullptr, L"name", nullptr);
  EXPECT_STREQ(wout, L"name");
}

TEST(Times, VariantTimeBothWays) {
  struct Case {
    SYSTEMTIME st;
    double date;
  };
  // 36526 is 1 January 2000 (a Saturday); dates before 1899-12-30 count the day negative.
  const Case cases[] = {
      {{2000, 1, 6, 1, 0, 0, 0, 0}, 36526.0}, {{2000, 1, 6, 1, 18, 0, 0, 0}, 36526.75},
      {{1899, 12, 6, 30, 0, 0, 0, 0}, 0.0},   {{1899, 12, 5, 29, 6, 0, 0, 0}, -1.25},
      {{1900, 3, 4, 1, 12, 0, 0, 0}, 61.5},   {{9999, 12, 5, 31, 0, 0, 0, 0}, 2958465.0},
  };
  // The time of day is added to the size of the day number even before day 0: -1.25 is day -1, 29
  // December 1899, plus a quarter day, 6 o'clock. 1 March 1900 is 61, since 1 January is 2 and 59
  // days follow in a year without a leap day.
  for (const Case& c : cases) {
    SYSTEMTIME st = c.st;
    double d = -9;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
    EXPECT_DOUBLE_EQ(d, c.date);
    SYSTEMTIME back{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wDayOfWeek, c.st.wDayOfWeek);
    EXPECT_EQ(back.wHour, c.st.wHour);
  }
  // 2001 has no 29 February; the date is refused, not moved to 1 March.
  SYSTEMTIME bad = {2001, 2, 0, 29, 0, 0, 0, 0};
  double d;
  EXPECT_FALSE(SystemTimeToVariantTime(&bad, &d));
  SYSTEMTIME st;
  // Beyond 2958465, the last day of the year 9999.
  EXPECT_FALSE(VariantTimeToSystemTime(3e6, &st));
  // Half a second rounds to the nearest second.
  ASSERT_TRUE(VariantTimeToSystemTime(36526.0 + 59.6 / 86400.0, &st));
  // 59.6 seconds round up to 60, which has to carry into the minute and leave 0 seconds.
  EXPECT_EQ(st.wMinute, 1);
  EXPECT_EQ(st.wSecond, 0);
}

TEST(Times, ClocksMove) {
  SYSTEMTIME a;
  GetSystemTime(&a);
  EXPECT_GE(a.wYear, 2024);
  DWORD t0 = GetTickCount();
  usleep(20000);
  // The unsigned difference stays right when the tick count wraps. The bound is below the 20 ms
  // slept because the clock may move in coarse steps.
  EXPECT_GE(GetTickCount() - t0, 15u);
  SYSTEMTIME l;
  GetLocalTime(&l);
  EXPECT_GE(l.wYear, 2024);
}
// A program quitting at once lets a write section under way (nested on its
// thread) end first, and keeps every later one from starting; a section that
// does not end within the limit is not waited for longer. Each case runs in a
// child: the sections stay closed to its end.
TEST(WriteSections, AQuitWaitsForTheSectionUnderWayAndKeepsLaterOnesOut) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds held;  // how long the section under way lasts
    bool ended;                      // whether the quit saw it end
  };
  for (const Case& c : {Case{"a short section", 300ms, true}, Case{"one past the limit", 3000ms, false}}) {
    SCOPED_TRACE(c.name);
    // The child reports through its exit code, since a failed expectation in it would not reach
    // the parent's test results.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<bool> inside{false}, done{false}, later{false};
      std::thread writer([&] {
        oxrt::WriteSection outer;
        // The quit has to count nesting: leaving the inner section does not end the outer one.
        oxrt::WriteSection inner;
        // Set once both sections are held. The main thread waits for it, so the quit cannot come
        // before the section has begun.
        inside = true;
        std::this_thread::sleep_for(c.held);
        done = true;
      });
      while (!inside) std::this_thread::sleep_for(1ms);
      const auto start = std::chrono::steady_clock::now();
      // A limit of 1000 ms lies between the two cases: 300 ms ends in time, 3000 ms does not.
      const bool ended = oxrt::EndWriteSections(1000ms);
      const auto waited = std::chrono::steady_clock::now() - start;
      if (ended != c.ended) _exit(10);
      if (c.ended && !done) _exit(11);
      // 2500 ms leaves a slow machine room above the limit of 1000 ms, yet stays below the 3000 ms
      // the section lasts, so waiting for its end is still noticed.
      if (!c.ended && (done || waited > 2500ms)) _exit(12);
      if (c.ended) {
        std::thread next([&] {
          oxrt::WriteSection section;
          later = true;
        });
        // This thread is expected to stay blocked at its section for good, so joining it would
        // hang the child.
        next.detach();
        // Time enough for the thread to start and set later if the section were let through.
        std::this_thread::sleep_for(200ms);
        if (later) _exit(13);
      }
      // Leaves without running destructors. A normal return would destroy writer while it is still
      // joinable, which ends the process with std::terminate.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child killed by a signal has no exit code to read, so that is ruled out first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10 the quit's answer, 11 it did not wait, 12 it waited past the limit, "
                                         "13 a later section started";
  }
}

}  // namespace
