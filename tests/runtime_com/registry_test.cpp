// The registry file: values survive the trip through the file, concurrent
// processes lose nothing, a damaged file is refused with its file and line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scratch.h"

using ox::test::KeyExists;
using ox::test::ScratchRegistry;

namespace {

// Drives the Win32 registry calls against a registry kept in a text file, and checks the returned
// codes, the text of the file and what a fresh load gives back. Each test makes a ScratchRegistry
// before its first registry call, because that object creates the empty file and points
// OXRT_REGISTRY at it. Its Text and Write go straight to the file, so a test can inspect or damage
// it behind the registry's back. To show that data reached the file, some tests copy the text into
// a second ScratchRegistry, which takes over OXRT_REGISTRY until it is destroyed.
struct StoredValue {
  const char* what;
  // Null stands for the key's default value, which the file writes as @ instead of a quoted name.
  const wchar_t* name;
  DWORD type;
  std::vector<BYTE> data;
  const char* lineInFile;  // how the file shows it, or null when not checked
};

// Gives the raw bytes a caller would hand to RegSetValueExW. The terminator is part of the data by
// default, so Bytes(L"") holds one zero character and is not empty. Copying one character past
// size() is allowed because c_str() ends in a zero.
std::vector<BYTE> Bytes(const std::wstring& s, bool terminated = true) {
  std::vector<BYTE> b((s.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
  std::memcpy(b.data(), s.c_str(), b.size());
  return b;
}

// Builds the REG_MULTI_SZ layout: each item ends in a zero and one more zero ends the list.
// {"one", "two, three"} takes 4 + 11 + 1 = 16 characters, and an empty list is a single zero.
// Bytes is told to add no terminator, since the last one is already in the string.
std::vector<BYTE> Multi(std::initializer_list<std::wstring> items) {
  std::wstring all;
  for (const auto& i : items) all += i + L'\0';
  all += L'\0';
  return Bytes(all, false);
}

// Sets each row through the API, looks for its line in the file, then loads the same text from a
// second file and compares type and bytes exactly. Rows with no expected line still have to
// survive the round trip.
TEST(Registry, ValuesRoundTripThroughTheFile) {
  ScratchRegistry scratch;
  // The value's bytes are taken in memory order, while the file shows the number itself, so the
  // expected text is deadbeef whatever the byte order of the machine.
  const uint32_t dword = 0xDEADBEEF;
  const uint64_t qword = 0x0123456789ABCDEFull;
  // Row order matters: the enumeration check below expects the second row at index 1. Data that
  // does not fit its type falls back to hex with the type number in brackets, so a two-byte
  // REG_DWORD becomes hex(4):01,02 and REG_NONE becomes hex(0).
  const std::vector<StoredValue> cases = {
      {"default value", nullptr, REG_SZ, Bytes(L"Default"), "@=\"Default\""},
      {"plain text", L"ThreadingModel", REG_SZ, Bytes(L"Apartment"), "\"ThreadingModel\"=\"Apartment\""},
      {"escapes", L"Quote\"Back\\slash", REG_SZ, Bytes(L"a\"b\\c\nd\te\x01"),
       "\"Quote\\\"Back\\\\slash\"=\"a\\\"b\\\\c\\nd\\te\\x01\""},
      {"non-ASCII", L"Grüße", REG_SZ, Bytes(L"Ωmega \U0001F30D"), "\"Grüße\"=\"Ωmega \xF0\x9F\x8C\x8D\""},
      {"empty text", L"Empty", REG_SZ, Bytes(L""), "\"Empty\"=\"\""},
      {"text without terminator", L"Raw", REG_SZ, Bytes(L"ab", false), nullptr},
      {"text with an embedded zero", L"Zero", REG_SZ, Bytes(std::wstring(L"a\0b", 3)), nullptr},
      {"expandable text", L"Path", REG_EXPAND_SZ, Bytes(L"%HOME%/x"), "\"Path\"=expand:\"%HOME%/x\""},
      {"multi text", L"List", REG_MULTI_SZ, Multi({L"one", L"two, three"}), "\"List\"=multi:\"one\",\"two, three\""},
      {"empty multi text", L"NoItems", REG_MULTI_SZ, Multi({}), nullptr},
      {"dword", L"Flags", REG_DWORD,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(&dword), reinterpret_cast<const BYTE*>(&dword) + 4),
       "\"Flags\"=dword:deadbeef"},
      {"qword", L"Big", REG_QWORD,
       std::vector<BYTE>(reinterpret_cast<const BYTE*>(&qword), reinterpret_cast<const BYTE*>(&qword) + 8),
       "\"Big\"=qword:0123456789abcdef"},
      {"binary", L"Blob", REG_BINARY, {0x00, 0xFF, 0x10}, "\"Blob\"=hex:00,ff,10"},
      {"empty binary", L"NoBytes", REG_BINARY, {}, "\"NoBytes\"=hex:"},
      {"dword of the wrong size", L"Short", REG_DWORD, {1, 2}, "\"Short\"=hex(4):01,02"},
      {"no type", L"None", REG_NONE, {7}, "\"None\"=hex(0):07"},
  };
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Oxvara Test\\Values", 0, nullptr, 0,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  for (const auto& c : cases)
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, c.name, 0, c.type, c.data.data(), DWORD(c.data.size()))) << c.what;
  RegCloseKey(key);

  std::string text = scratch.Text();
  for (const auto& c : cases) {
    if (c.lineInFile) {
      // The newlines on both sides force a match of the whole line, so a longer line that merely
      // contains the expected text does not count.
      EXPECT_NE(std::string::npos, text.find(std::string("\n") + c.lineInFile + "\n")) << c.what << "\n" << text;
    }
  }

  // A second registry file with the same text must read back every value exactly.
  ScratchRegistry copy;
  // The copy's constructor has already switched OXRT_REGISTRY, so from here on the calls read the
  // copy. The two objects are destroyed in reverse order, which puts back first the scratch path
  // and then the original setting.
  copy.Write(text);
  // The path is spelled in a different case than when it was created, so this also checks that
  // lookup ignores case after a load from the file.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"software\\OXVARA TEST\\values", 0, KEY_READ, &key));
  for (const auto& c : cases) {
    // No row uses type 99, so a query that left the type unset would fail the comparison below.
    // The first query passes no buffer and only learns the size; the second fills a buffer of
    // exactly that size.
    DWORD type = 99, size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size)) << c.what;
    std::vector<BYTE> data(size);
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, c.name, nullptr, &type, data.data(), &size)) << c.what;
    EXPECT_EQ(c.type, type) << c.what;
    EXPECT_EQ(c.data, data) << c.what;
  }
  // Values keep the order they were set in.
  wchar_t name[64];
  DWORD cch = 64;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumValueW(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(L"ThreadingModel", name);
  RegCloseKey(key);
  EXPECT_EQ(text, copy.Text());  // reading changed nothing
}

// One key and one value are addressed in several spellings. Each must reach the same entry, and
// enumeration must return the key's first spelling.
TEST(Registry, KeysIgnoreCaseAndKeepTheirSpelling) {
  ScratchRegistry scratch;
  HKEY key;
  DWORD disposition = 0;
  // The trailing backslash is accepted and adds no level: the next call leaves it out and still
  // finds the existing key.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\MixedCase\\", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, &disposition));
  EXPECT_EQ(DWORD(REG_CREATED_NEW_KEY), disposition);
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\mixedcase", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, &disposition));
  EXPECT_EQ(DWORD(REG_OPENED_EXISTING_KEY), disposition);
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, L"Name", L"first"));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, L"NAME", L"second"));  // the same value
  RegCloseKey(key);
  EXPECT_EQ(L"second", ox::test::GetString(HKEY_LOCAL_MACHINE, L"software\\MIXEDCASE", L"name"));

  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"software", 0, KEY_READ, &key));
  wchar_t name[64];
  DWORD cch = 64;
  ASSERT_EQ(ERROR_SUCCESS, RegEnumKeyExW(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ(L"MixedCase", name);
  // The returned length leaves out the terminator: MixedCase has 9 characters.
  EXPECT_EQ(9u, cch);
  // The call above overwrote cch with 9, so the buffer size has to be set again. Finding nothing
  // at index 1 shows that the second spelling did not create a sibling key.
  cch = 64;
  EXPECT_EQ(ERROR_NO_MORE_ITEMS, RegEnumKeyExW(key, 1, name, &cch, nullptr, nullptr, nullptr, nullptr));
  RegCloseKey(key);
}

TEST(Registry, BuffersHandlesAndErrorsFollowWin32) {
  ScratchRegistry scratch;
  HKEY key, child;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CLASSES_ROOT, L"Parent\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                           &child, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(child, L"Text", L"abcdef"));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Parent", 0, KEY_ALL_ACCESS, &key));

  DWORD size = 0, type = 0;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(child, L"Text", nullptr, &type, nullptr, &size));
  // Sizes are in bytes and count the terminator: six letters plus one zero make 7 characters.
  EXPECT_EQ(7 * sizeof(wchar_t), size);
  wchar_t small[3];
  // The size is both input and output, so it is set to the real buffer size before the call. On
  // ERROR_MORE_DATA it must come back as the size needed, which lets a caller allocate and try
  // again.
  size = sizeof small;
  EXPECT_EQ(ERROR_MORE_DATA, RegQueryValueExW(child, L"Text", nullptr, &type, reinterpret_cast<BYTE*>(small), &size));
  EXPECT_EQ(7 * sizeof(wchar_t), size);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(child, L"Missing", nullptr, nullptr, nullptr, &size));
  // A null name asks for the default value, which was not set on this key, so it is reported as
  // missing and not as empty text.
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(child, nullptr, nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(child, L"Missing"));

  // Name lengths count characters, and the buffer needs room for the terminator: "Text" does not
  // fit in 4 but fits in 5.
  wchar_t name[4];
  DWORD cch = 4;
  EXPECT_EQ(ERROR_MORE_DATA, RegEnumValueW(child, 0, name, &cch, nullptr, nullptr, nullptr, nullptr));
  cch = 5;
  wchar_t name5[5];
  EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(child, 0, name5, &cch, nullptr, nullptr, nullptr, nullptr));

  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Parent"));  // subkeys go first
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Parent\\Nothing"));
  // The key is deleted through its parent while the child handle is still open. That handle stays
  // valid but answers ERROR_KEY_DELETED to reads and writes; it can be closed once, and a second
  // close finds an invalid handle.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(key, L"child"));
  EXPECT_EQ(ERROR_KEY_DELETED, RegQueryValueExW(child, L"Text", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(ERROR_KEY_DELETED, ox::test::SetString(child, L"Text", L"again"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"Parent\\Child"));
  EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(child));
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(child));
  // The address of a local variable is a non-null pointer that no registry call returned, so it
  // must be rejected as a handle.
  EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(reinterpret_cast<HKEY>(&size), L"x", 0, KEY_READ, &child));

  // Names the file cannot hold are refused, not mangled.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(key, L"bad\nname", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  // An empty name in the middle of a path is refused, unlike the single trailing backslash
  // accepted in the test above.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(key, L"a\\\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr));
  // Win32 allows 255 characters in a key name; 256 is the first length over that limit.
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key, std::wstring(256, L'k').c_str(), 0, nullptr, 0,
                                                     KEY_ALL_ACCESS, nullptr, &child, nullptr));
  RegCloseKey(key);
}

// Children write their own keys at the same time; the parent then finds all of them.
TEST(Registry, ConcurrentProcessesLoseNothing) {
  // The children inherit OXRT_REGISTRY through fork, so all of them write to this one file.
  ScratchRegistry scratch;
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, L"Concurrent", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  ASSERT_EQ(ERROR_SUCCESS, ox::test::SetString(key, L"Before", L"parent"));
  RegCloseKey(key);

  constexpr int kChildren = 4, kKeys = 40;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child counts its failures and reports them through its exit code, because a gtest
      // assertion made here would only be recorded in the child's own memory.
      int failures = 0;
      for (int k = 0; k < kKeys; ++k) {
        std::wstring sub = L"Concurrent\\P" + std::to_wstring(c) + L"K" + std::to_wstring(k);
        HKEY h;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        // The number identifies both child and key, as long as kKeys stays at 1000 or below: child
        // 3 with key 39 stores 3039.
        if (ox::test::SetString(h, nullptr, std::to_wstring(c * 1000 + k)) != ERROR_SUCCESS) ++failures;
        RegCloseKey(h);
      }
      // _exit ends the child without running destructors. A normal return would destroy the
      // child's copy of scratch and delete the file the others still use, and without any exit the
      // child would go on with the fork loop.
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // A child killed by a signal has no exit code, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // GetString returns "<missing>" when it cannot read a value, which never equals a number, so
  // lost and wrong values are both counted among the 160 keys.
  int missing = 0;
  for (int c = 0; c < kChildren; ++c)
    for (int k = 0; k < kKeys; ++k)
      if (ox::test::GetString(HKEY_CURRENT_USER, L"Concurrent\\P" + std::to_wstring(c) + L"K" + std::to_wstring(k)) !=
          std::to_wstring(c * 1000 + k))
        ++missing;
  EXPECT_EQ(0, missing);
  // Set before the fork, so it also shows that the children's writes kept what was already in the
  // file.
  EXPECT_EQ(L"parent", ox::test::GetString(HKEY_CURRENT_USER, L"Concurrent", L"Before"));
}

// A complete file text, the line number, counted from 1, that the error must name, and a fragment
// of the expected message.
struct Damage {
  const char* what;
  const char* text;
  int line;
  const char* message;
};

TEST(Registry, DamagedFileIsRefusedWithFileAndLine) {
  const Damage cases[] = {
      {"not a registry file", "hello\n", 1, "not a registry file"},
      {"value outside a key", "OXRT-REGISTRY 1\n\"x\"=\"y\"\n", 2, "outside of any key"},
      {"short dword", "OXRT-REGISTRY 1\n[HKEY_CLASSES_ROOT\\a]\n\"x\"=dword:12\n", 3, "hexadecimal"},
      {"unknown root", "OXRT-REGISTRY 1\n; comment\n[HKEY_NOWHERE\\a]\n", 3, "unknown root"},
      {"unterminated text", "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a]\n@=\"open\n", 3, "unterminated"},
      {"value set twice", "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a]\n\"v\"=\"1\"\n\"V\"=\"2\"\n", 4, "set twice"},
      {"key line not closed", "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a\n", 2, "']'"},
      {"bad byte list", "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a]\n\"b\"=hex:0g\n", 3, "hexadecimal"},
      {"malformed UTF-8", "OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a]\n\"b\"=\"\xC3\"\n", 3, "UTF-8"},
  };
  for (const auto& c : cases) {
    ScratchRegistry scratch;
    scratch.Write(c.text);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_CURRENT_USER, L"a", 0, KEY_READ, &key)) << c.what;
    // Creating an unrelated key must fail as well: one bad line makes the whole file unusable, and
    // a write must not replace what could not be read.
    EXPECT_EQ(ERROR_BADDB,
              RegCreateKeyExW(HKEY_CURRENT_USER, L"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << c.what;
    std::string error = OxRegistryLastError();
    EXPECT_NE(std::string::npos, error.find(scratch.Path() + ":" + std::to_string(c.line) + ":"))
        << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << ": " << error;
    EXPECT_EQ(c.text, scratch.Text()) << c.what << ": the damaged file must stay as it is";

    // Same process and same path, so the earlier failure must not be remembered. The successful
    // open also has to clear the last error.
    scratch.Write("OXRT-REGISTRY 1\n[HKEY_CURRENT_USER\\a]\n");  // once mended, it works again
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"a", 0, KEY_READ, &key)) << c.what;
    RegCloseKey(key);
    EXPECT_STREQ("", OxRegistryLastError());
  }
}

// The scratch file starts with zero bytes, so the first lookup tests the empty file and the one
// after the removal tests the missing file. Neither counts as an error, and the first write
// creates the file.
TEST(Registry, MissingOrEmptyFileIsAnEmptyRegistry) {
  ScratchRegistry scratch;
  EXPECT_STREQ(scratch.Path().c_str(), OxRegistryPath());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  std::remove(scratch.Path().c_str());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
  EXPECT_STREQ("", OxRegistryLastError());
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CLASSES_ROOT, L"CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  // This fixes the exact layout: the header line, a blank line, then the key line ending in one
  // newline.
  EXPECT_EQ("OXRT-REGISTRY 1\n\n[HKEY_CLASSES_ROOT\\CLSID]\n", scratch.Text());
}

}  // namespace

namespace {

TEST(Registry, DefaultFileIsPerUser) {
  // The scratch file itself is not used. The object is here for its destructor, which puts
  // OXRT_REGISTRY back after the test has changed it.
  ScratchRegistry restoreAfterwards;
  std::string home = "/tmp/oxrt-home-" + std::to_string(getpid());
  const char* oldHome = std::getenv("HOME");
  // The text is copied because the pointer from getenv may no longer be valid once setenv changes
  // HOME.
  std::string savedHome = oldHome ? oldHome : "";
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("OXRT_REGISTRY", "", 1);  // empty asks for the user's own file
  EXPECT_EQ(home + "/.oxvara/registry.reg", std::string(OxRegistryPath()));
  HKEY key;
  EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\PerUser", 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr));
  RegCloseKey(key);
  struct stat st;
  EXPECT_EQ(0, stat((home + "/.oxvara/registry.reg").c_str(), &st));
  EXPECT_EQ(0, stat((home + "/.oxvara").c_str(), &st));
  // The mask removes the file type bits that st_mode also carries, leaving only the permissions.
  EXPECT_EQ(0700u, st.st_mode & 0777);  // the folder is the user's own
  // HOME is put back by ordinary code at the end, not by a destructor, so an ASSERT that returned
  // early above would leave it changed for later tests.
  setenv("HOME", savedHome.c_str(), 1);
  std::filesystem::remove_all(home);
}

}  // namespace

namespace {

// The same check as with processes, but inside one process, where the threads also share the
// runtime's own state.
TEST(Registry, ConcurrentThreadsLoseNothing) {
  ScratchRegistry scratch;
  constexpr int kThreads = 4, kKeys = 30;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. failures is shared by
    // reference, which requires the join below before it goes out of scope.
    threads.emplace_back([t, &failures] {
      for (int k = 0; k < kKeys; ++k) {
        HKEY h;
        std::wstring sub = L"Threads\\T" + std::to_wstring(t) + L"K" + std::to_wstring(k);
        if (RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
            ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        if (ox::test::SetString(h, L"v", sub) != ERROR_SUCCESS) ++failures;
        RegCloseKey(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
  ScratchRegistry reread;  // the file itself holds every key
  // Text reads by the object's own path, so it still returns the first file although OXRT_REGISTRY
  // now names the second. Each value holds its own key path, so a value stored under the wrong key
  // would count as missing.
  reread.Write(scratch.Text());
  int missing = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k) {
      std::wstring sub = L"Threads\\T" + std::to_wstring(t) + L"K" + std::to_wstring(k);
      if (ox::test::GetString(HKEY_CURRENT_USER, sub, L"v") != sub) ++missing;
    }
  EXPECT_EQ(0, missing);
}

TEST(Registry, UnreadableFileIsRefused) {
  ScratchRegistry scratch;
  std::string dir = scratch.Path() + ".dir";
  // A directory stands in for an unreadable file: it cannot be read as one even by root, whom
  // permission bits would not stop.
  std::filesystem::create_directories(dir);
  setenv("OXRT_REGISTRY", dir.c_str(), 1);
  HKEY key;
  EXPECT_EQ(ERROR_BADDB, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key));
  EXPECT_NE(std::string::npos, std::string(OxRegistryLastError()).find(dir + ": cannot read")) << OxRegistryLastError();
  setenv("OXRT_REGISTRY", scratch.Path().c_str(), 1);
  // ScratchRegistry removes only its own file and the matching .lock file, so the directory has to
  // be removed here.
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Joins the given number of copies without a separator: three times "\k" gives "\k\k\k", a key
// path three levels deep.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The text is a std::string because it is built at run time and one row contains a zero character,
// where a C string would end. No line number is kept, so the test checks only the path and the
// message.
struct Limit {
  const char* what;
  std::string text;
  const char* message;
};

TEST(Registry, FilesBeyondTheLimitsAreRefusedWithFileAndLine) {
  const std::string head = "OXRT-REGISTRY 1\n";
  // The rows sit just past the limits: 513 levels against 512, and 1048576 repeated bytes plus a
  // final one, which makes 1048577. In the UTF-8 row, E9 announces a longer sequence but is
  // followed by the closing bracket.
  const Limit cases[] = {
      {"key 513 levels deep", head + "[HKEY_CURRENT_USER" + Repeat("\\k", 513) + "]\n", "deeper than 512 levels"},
      {"key 30000 levels deep", head + "[HKEY_CURRENT_USER" + Repeat("\\k", 30000) + "]\n", "deeper than 512 levels"},
      {"value over 1 MB", head + "[HKEY_CURRENT_USER\\a]\n\"big\"=hex:" + Repeat("00,", (1 << 20)) + "00\n",
       "larger than 1048576 bytes"},
      {"value on a root", head + "[HKEY_CURRENT_USER]\n\"lost\"=\"x\"\n", "root key holds no values"},
      {"key name not UTF-8", head + "[HKEY_CURRENT_USER\\caf\xE9]\n", "not valid UTF-8"},
      {"NUL in a key name", head + "[HKEY_CURRENT_USER\\a" + std::string(1, '\0') + "b]\n", "bad key name \"a\\x00b\""},
  };
  for (const auto& c : cases) {
    ScratchRegistry scratch;
    scratch.Write(c.text);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_BADDB,
              RegCreateKeyExW(HKEY_CURRENT_USER, L"new", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr))
        << c.what;
    std::string error = OxRegistryLastError();
    EXPECT_NE(std::string::npos, error.find(scratch.Path() + ":")) << c.what << ": " << error;
    EXPECT_NE(std::string::npos, error.find(c.message)) << c.what << ": " << error;
    // Comparing inside EXPECT_TRUE keeps a failure from printing both texts, of which the largest
    // is over 3 MB.
    EXPECT_TRUE(c.text == scratch.Text()) << c.what << ": the file must stay as it is";
  }
}

TEST(Registry, ChangesBeyondTheLimitsAreRefused) {
  ScratchRegistry scratch;
  HKEY key;
  std::wstring deepest = L"D";
  // Starts from one level and adds 511, giving exactly 512 below the root.
  for (int i = 1; i < 512; ++i) deepest += L"\\D";
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, deepest.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  HKEY tooDeep = nullptr;
  // Depth counts from the root and not from the handle, so a single name below the deepest key is
  // level 513. The output handle must stay null on failure.
  EXPECT_EQ(ERROR_INVALID_PARAMETER,
            RegCreateKeyExW(key, L"one more", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &tooDeep, nullptr));
  EXPECT_EQ(nullptr, tooDeep);
  EXPECT_NE(std::string::npos, std::string(OxRegistryLastError()).find("deeper than 512 levels"));

  // Exactly 1048576 bytes are still accepted; the single byte added afterwards makes the next call
  // fail. The query for "over" at the end confirms that the refused value left nothing behind.
  std::vector<BYTE> data(1 << 20, 0xAB);
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"max", 0, REG_BINARY, data.data(), DWORD(data.size())));
  data.push_back(0);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, RegSetValueExW(key, L"over", 0, REG_BINARY, data.data(), DWORD(data.size())));
  EXPECT_NE(std::string::npos, std::string(OxRegistryLastError()).find("larger than 1048576 bytes"));
  RegCloseKey(key);

  // What was accepted reads back from the file in a fresh load.
  std::string text = scratch.Text();
  ScratchRegistry reread;
  reread.Write(text);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, deepest));
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, deepest.c_str(), 0, KEY_READ, &key));
  DWORD size = 0;
  EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key, L"max", nullptr, nullptr, nullptr, &size));
  EXPECT_EQ(DWORD(1 << 20), size);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, L"over", nullptr, nullptr, nullptr, &size));
  RegCloseKey(key);
}

TEST(Registry, ReadOnlyFileIsNeverReplaced) {
  ScratchRegistry scratch;
  const std::string text = "OXRT-REGISTRY 1\n\n[HKEY_CURRENT_USER\\kept]\n";
  scratch.Write(text);
  // The text must be written before this, because Write does not report a failed open. On POSIX,
  // the mode alone does not keep another file from being renamed over this one, as that depends on
  // the directory, so the registry has to refuse the change itself.
  ASSERT_EQ(0, chmod(scratch.Path().c_str(), 0444));
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_ACCESS_DENIED,
            RegCreateKeyExW(HKEY_CURRENT_USER, L"added", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  EXPECT_NE(std::string::npos, std::string(OxRegistryLastError()).find("read-only")) << OxRegistryLastError();
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"kept", 0, KEY_READ, &key));  // reading still works
  EXPECT_EQ(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CURRENT_USER, L"kept"));
  RegCloseKey(key);
  EXPECT_EQ(text, scratch.Text());
  struct stat st;
  ASSERT_EQ(0, stat(scratch.Path().c_str(), &st));
  // A replacement file could carry the same text with a fresh mode, so the permissions are checked
  // along with the contents.
  EXPECT_EQ(0444u, st.st_mode & 0777);
}

TEST(Registry, WritersRemoveTemporaryFilesOfKilledWriters) {
  ScratchRegistry scratch;
  // Only names with digits after .tmp count as leftovers; a suffix such as not-ours must survive
  // the cleanup. One successful key creation is enough to trigger it.
  const std::string stale[] = {scratch.Path() + ".tmp12345", scratch.Path() + ".tmp1"};
  const std::string other = scratch.Path() + ".tmpnot-ours";
  for (const auto& f : stale) std::ofstream(f) << "half a registry";
  std::ofstream(other) << "someone else's";
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, L"after", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
  for (const auto& f : stale) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  EXPECT_TRUE(std::filesystem::exists(other));
  // The registry left this file alone and ScratchRegistry does not know of it, so the test deletes
  // it.
  std::remove(other.c_str());
}

// Enumeration keeps its place between calls; any change must start it afresh.
TEST(Registry, EnumerationFollowsChangesBetweenCalls) {
  ScratchRegistry scratch;
  HKEY parent;
  ASSERT_EQ(ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, L"Enum", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &parent, nullptr));
  for (const wchar_t* n : {L"b", L"d", L"f"}) {
    HKEY k;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, n, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
    RegCloseKey(k);
  }
  // Reads one subkey name, with the buffer size set afresh for each call. An error comes back as
  // its code in angle brackets, so a failed comparison shows which error it was.
  auto nameAt = [&](DWORD i) -> std::wstring {
    wchar_t name[64];
    DWORD n = 64;
    LONG r = RegEnumKeyExW(parent, i, name, &n, nullptr, nullptr, nullptr, nullptr);
    return r == ERROR_SUCCESS ? std::wstring(name) : L"<" + std::to_wstring(r) + L">";
  };
  EXPECT_EQ(L"b", nameAt(0));
  EXPECT_EQ(L"d", nameAt(1));
  HKEY k;
  // The key is added between two calls. The order was b, d, f and becomes b, c, d, f, so index 2
  // must now give d; a position remembered from before would give f.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(parent, L"c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr));
  RegCloseKey(k);
  EXPECT_EQ(L"d", nameAt(2));
  EXPECT_EQ(L"c", nameAt(1));  // backwards too
  // Removing b moves the rest down: c, d, f, with nothing at index 3.
  EXPECT_EQ(ERROR_SUCCESS, RegDeleteKeyW(parent, L"b"));
  EXPECT_EQ(L"d", nameAt(1));
  EXPECT_EQ(L"f", nameAt(2));
  EXPECT_EQ(L"<" + std::to_wstring(ERROR_NO_MORE_ITEMS) + L">", nameAt(3));
  // Another process replaces the file: the walk reads the new tree.
  std::string text = scratch.Text();
  // Drops everything from the line of key c onwards and adds a key a in its place.
  std::string replaced = text.substr(0, text.find("[HKEY_CURRENT_USER\\Enum\\c]")) + "[HKEY_CURRENT_USER\\Enum\\a]\n";
  // The write goes around the registry calls while parent is still open, so the old handle has to
  // find its key in the newly loaded tree.
  scratch.Write(replaced);
  EXPECT_EQ(L"a", nameAt(0));
  RegCloseKey(parent);
}

}  // namespace
