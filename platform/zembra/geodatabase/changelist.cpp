// A file geodatabase's change list: how the changes a store makes reach the
// geodatabase's folder, and what a kill, a crash, a power cut and a failed
// write leave at each step.
//
// GDAL writes a table's rows, its index of row offsets and its headers at
// moments of its own, so a process killed while it writes leaves a table no
// reader can open. The changes therefore go into copies of the files they
// write (the system tables among them); each changed file then replaces its
// own by one rename. The folder itself, and every entry the changes leave
// alone (a table's spatial index among them), stay as they are.
//
//  1. Staging (Store::Shadow). The folder `.ox-changes.gdb` is made inside
//     the geodatabase, its `stamp` first, naming the process that makes it
//     (its id, its start and the boot): a folder of that name without one
//     may be a user's, and one whose maker still runs is that run's alone,
//     even where the file system keeps no locks. Each of the geodatabase's
//     own files is noted as it is (device, inode, size, time of its last
//     change) and copied, into memory for a folder of up to 64 MiB, else
//     into the staging folder (files the change leaves alone hard-linked).
//     GDAL then writes only the copy. Another user's file that the run
//     could not give back its owner is refused here, before any row
//     changes, where its owner would be shut out (an access control list,
//     or a group that may not do what the owner may).
//     A kill, a crash or a power cut: the folder as it was, and the staging
//     folder, which the next store to open the geodatabase removes once its
//     maker is gone. A failed write: the run fails, the staging folder is
//     removed.
//  2. The list (Store::Publish). At a commit point a table whose moved rows
//     left much space is written again without it (GDAL drops the table's
//     spatial index as it does: the index is put back where no shape
//     changed, and a table whose shapes changed is not written again), the
//     copy in memory is written into the staging folder, and each changed
//     file takes the owner, group, permissions and extended attributes of
//     the file it replaces and is synced. The list (`ready`: "put FILE" with
//     the staged file's identity and the replaced one's, "-" for none,
//     "drop FILE" with the removed one's, then "end") is written as
//     `ready.new`, synced, renamed to `ready`, and the staging folder synced.
//     Before `ready` is on the disk a kill, a crash or a power cut leaves
//     the folder as the last commit left it. A failed write, sync or rename
//     fails the run with its reason and the file and stops the store, so
//     that no row is written after it; the staging folder is removed and
//     the change lost.
//  3. Publishing (FinishStaging). The list is first checked against the
//     folder: each file it replaces must still be the one copied (or
//     already the one staged), each file it adds missing, each file it
//     removes the one noted or gone. Otherwise nothing is put in, the list
//     is dropped and another program's changes since stay. Each file to be
//     replaced is linked into `was` in the staging folder; then each listed
//     file replaces its own by one rename (the catalog last), each dropped
//     one is moved into `was`, and the folder is synced.
//     A kill, a crash or a power cut here leaves some files new and some
//     old: GDAL may not read the folder until a store of ours opens it
//     (`oxgp open`) and puts the rest in. A failed rename or sync takes back
//     what was put in (from `was`, the added files removed), removes the
//     list and fails the run: the folder is as the last commit left it.
//     Where even that fails, or a kill comes while it takes back, the list
//     stays, and the next opener puts the change in whole.
//  4. Settling (SettleStoppedChanges). A store opening the geodatabase,
//     reading or writing, takes the writer lock. Where no other process
//     holds it and the staging folder's maker is gone, a complete list is
//     put in place (step 3) or dropped with a warning naming the
//     geodatabase, and a staging folder without one removed. Where another
//     process holds it or the maker still runs, a listed change going in is
//     waited for and one not yet listed left alone.

#include "blockfiles.h"
#include "gdb.h"
#include "storefiles.h"
#include "writerlock.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <oxrt/write_section.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace gdb {

namespace {

// The number of a table's file ("a0000000b.gdbtable" gives 11), 0 for files
// that are no table's (the folder's "gdb" and "timestamps").
unsigned NumberOfFile(const std::string& file) {
  if (file.size() < 10 || file[0] != 'a' || file[9] != '.') return 0;
  unsigned number = 0;
  for (size_t i = 1; i < 9; ++i) {
    const char c = char(std::tolower(static_cast<unsigned char>(file[i])));
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
    number = number * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
  }
  return number;
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::error_code error;
  return std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
}

bool SyncPath(const std::string& path, bool directory) {
  const int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// A folder up to this size is changed in a copy in memory, where GDAL's
// writer seeks, reads and writes each row without a system call.
constexpr uintmax_t kCopyInMemory = uintmax_t(64) << 20;

// The bytes of a file on the disk or in memory; false when it cannot be read.
bool ReadWhole(const std::string& path, std::string* bytes) {
  VSILFILE* f = VSIFOpenL(path.c_str(), "rb");
  if (!f) return false;
  bytes->clear();
  char block[65536];
  for (size_t n; (n = VSIFReadL(block, 1, sizeof block, f)) > 0;) bytes->append(block, n);
  VSIFCloseL(f);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  VSILFILE* f = VSIFOpenL(path.c_str(), "wb");
  if (!f) return false;
  const bool written = VSIFWriteL(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return VSIFCloseL(f) == 0 && written;
}

// Writes a file held in memory to the disk; false with errno set when it cannot.
bool WriteOut(const std::string& from, const std::string& to) {
  vsi_l_offset size = 0;
  const GByte* data = VSIGetMemFileBuffer(from.c_str(), &size, FALSE);
  if (!data && size > 0) {
    errno = EIO;
    return false;
  }
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = true;
  for (vsi_l_offset at = 0; written && at < size;) {
    const ssize_t n = ::write(fd, data + at, size_t(size - at));
    if (n > 0) {
      at += vsi_l_offset(n);
    } else if (n == 0 || errno != EINTR) {
      if (n == 0) errno = EIO;
      written = false;
    }
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return written;
}

// Whether two files hold the same bytes.
bool SameContents(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  x.seekg(0, std::ios::end);
  y.seekg(0, std::ios::end);
  if (x.tellg() != y.tellg()) return false;
  x.seekg(0);
  y.seekg(0);
  std::vector<char> p(1 << 16), q(1 << 16);
  while (x && y) {
    x.read(p.data(), std::streamsize(p.size()));
    y.read(q.data(), std::streamsize(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), size_t(x.gcount())) != 0) return false;
  }
  return true;
}

// The folder inside a file geodatabase where a store stages its changes.
constexpr char kStaging[] = ".ox-changes.gdb";  // GDAL opens a folder of that extension
// In the staging folder: made first (a folder of that name without it is
// not the store's), and the list of the changes once they are complete.
constexpr char kStamp[] = "stamp";
constexpr char kReady[] = "ready";
// In the staging folder while a list goes in: the files it replaces.
constexpr char kWas[] = "was";

// The file geodatabases of this process whose changes a store is staging:
// an opener must leave their staging folders alone.
std::mutex g_stagingMutex;
std::set<std::string>& LiveStaging() {
  static std::set<std::string> live;
  return live;
}
bool StagedHere(const std::string& real) {
  std::lock_guard<std::mutex> guard(g_stagingMutex);
  return LiveStaging().count(real) > 0;
}
void SetStagedHere(const std::string& real, bool staged) {
  std::lock_guard<std::mutex> guard(g_stagingMutex);
  if (staged)
    LiveStaging().insert(real);
  else
    LiveStaging().erase(real);
}

bool IsTableFile(const std::string& file) { return NumberOfFile(file) > 0 || file == "gdb" || file == "timestamps"; }

bool EndsWith(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// A process as a stamp names it: its id, when it started (clock ticks after
// the boot) and the boot; "" when there is none.
std::string ProcessStamp(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return "";
  // The fields after the name: the state is the third, the start the 22nd.
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return "";
  std::ifstream bootFile("/proc/sys/kernel/random/boot_id");
  std::string boot;
  bootFile >> boot;
  return std::to_string(pid) + " " + field + " " + boot;
}

// Whether the process that made a staging folder is another one still
// running (*maker its id): its changes are its own until it ends. A stamp
// that names none (an older run's) is a stopped run's.
bool MakerAlive(const std::string& staging, pid_t* maker) {
  std::ifstream in(staging + "/" + kStamp);
  std::string stamp;
  std::getline(in, stamp);
  long pid = 0;
  if (!(std::istringstream(stamp) >> pid) || pid <= 0 || pid == long(::getpid())) return false;
  *maker = pid_t(pid);
  const std::string now = ProcessStamp(pid_t(pid));
  return !now.empty() && now == stamp;
}

// Whether path is a staging folder a store made (one without its stamp
// may be a user's).
bool OwnStaging(const std::string& staging) {
  struct stat st;
  if (::lstat(staging.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (::lstat((staging + "/" + kStamp).c_str(), &st) == 0) return true;
  // Made, and stopped before the stamp went in.
  std::error_code error;
  return std::filesystem::is_empty(staging, error) && !error;
}

// Whether a file's access control list names more than its owner, group and others.
bool ExtendedAcl(const std::string& path) {
  // A version, then eight bytes for each entry: the three of the mode alone.
  return ::getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 4 + 3 * 8;
}

// Gives the file open as fd the owner, group, permissions and extended
// attributes of the file at from, as far as this user may: a new file of
// the folder takes those of its catalog. "" or why a user's attribute
// cannot be carried over.
std::string CarryAttributes(const std::string& from, int fd) {
  struct stat st, mine;
  if (::stat(from.c_str(), &st) != 0 || ::fstat(fd, &mine) != 0) return "";
  // Only root may give a file to another owner; a member of the group keeps it the group's.
  if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) && ::fchown(fd, st.st_uid, st.st_gid) != 0 &&
      mine.st_gid != st.st_gid && ::fchown(fd, uid_t(-1), st.st_gid) != 0) {
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return std::string("its permissions cannot be set: ") + strerror(errno);
  const ssize_t size = ::listxattr(from.c_str(), nullptr, 0);
  if (size <= 0) return "";
  std::string names(size_t(size), '\0');
  const ssize_t got = ::listxattr(from.c_str(), names.data(), names.size());
  for (size_t at = 0; got > 0 && at < size_t(got); at = names.find('\0', at) + 1) {
    const std::string name = names.c_str() + at;
    const ssize_t length = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(size_t(length), '\0');
    const ssize_t read = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    // Attributes of the system's own namespaces are its to keep.
    if (read >= 0 && ::fsetxattr(fd, name.c_str(), value.data(), size_t(read), 0) != 0 && name.rfind("user.", 0) == 0)
      return "its attribute '" + name + "' cannot be kept: " + strerror(errno);
  }
  return "";
}

// A file as the file system knows it now; size -1 where there is none.
FileId IdOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {uint64_t(st.st_dev), uint64_t(st.st_ino), static_cast<long long>(st.st_size),
          static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

bool Same(const FileId& a, const FileId& b) {
  return a.size == b.size && (a.size < 0 || (a.dev == b.dev && a.ino == b.ino && a.mtime == b.mtime));
}

std::string IdText(const FileId& id) {
  if (id.size < 0) return "-";
  return std::to_string(id.dev) + " " + std::to_string(id.ino) + " " + std::to_string(id.size) + " " +
         std::to_string(id.mtime);
}

bool ReadId(std::istream& in, FileId* id) {
  std::string first;
  if (!(in >> first)) return false;
  if (first == "-") {
    *id = {};
    return true;
  }
  try {
    id->dev = std::stoull(first);
  } catch (...) {
    return false;
  }
  return bool(in >> id->ino >> id->size >> id->mtime) && id->size >= 0;
}

// One line of a change list: a file put in place ("put", the staged file's
// identity and that of the file it replaces, none for a new one) or removed
// ("drop", the identity of the file removed).
struct Step {
  bool put = false;
  std::string file;
  FileId staged, original;
};

// The steps of a complete list; false for a list cut short or one that
// names no identities (which cannot be checked against the folder).
bool ReadList(const std::string& path, std::vector<Step>* steps) {
  std::ifstream in(path);
  for (std::string line; in && std::getline(in, line);) {
    if (line == "end") return true;
    std::istringstream words(line);
    Step step;
    std::string kind;
    words >> kind >> step.file;
    step.put = kind == "put";
    if ((!step.put && kind != "drop") || step.file.empty()) return false;
    if (step.put && !ReadId(words, &step.staged)) return false;
    if (!ReadId(words, &step.original)) return false;
    steps->push_back(step);
  }
  return false;
}

// How a staging folder's list was settled.
struct Settled {
  std::string why;      // why it could not be, "" when it was
  std::string changed;  // a file the list no longer matches: the list was dropped
};

// The listed steps already taken undone, from the last: each replaced or
// removed file back from where it was kept, each added one removed. "" or
// why not.
std::string TakeBack(const std::string& real, const std::vector<Step>& steps) {
  const std::string was = real + "/" + kStaging + "/" + kWas;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    const std::string to = real + "/" + step->file, kept = was + "/" + step->file;
    const FileId now = IdOf(to);
    bool undo = false;
    if (step->put)
      undo = now.size >= 0 && Same(now, step->staged);
    else
      undo = now.size < 0 && IdOf(kept).size >= 0;
    if (!undo) continue;
    if (step->put && step->original.size < 0 ? ::unlink(to.c_str()) != 0 : ::rename(kept.c_str(), to.c_str()) != 0)
      return "'" + step->file + "': " + strerror(errno);
  }
  return SyncPath(real, true) ? "" : "'" + real + "' cannot be synced: " + std::string(strerror(errno));
}

// The changes a complete staging folder lists, put into the folder each by
// one rename, and the staging folder removed. A list cut short is no
// change: the staging folder is only removed. A list is put in only where
// it was made: each file it replaces must still be the file it copied
// (already replaced by the one it staged), each file it adds must be
// missing, else it is dropped whole and the folder left as it is.
Settled FinishStaging(const std::string& real) {
  const std::string staging = real + "/" + kStaging;
  std::vector<Step> steps;
  const bool complete = ReadList(staging + "/" + kReady, &steps);
  Settled settled;
  if (complete) {
    for (Step& step : steps) {
      // Each name only of a table file, which no list could make leave the folder.
      if (!IsTableFile(step.file) && !EndsWith(step.file, ".freelist")) {
        settled.changed = step.file;
        break;
      }
      const FileId now = IdOf(real + "/" + step.file);
      const bool pending = step.put ? IdOf(staging + "/" + step.file).size >= 0 : now.size >= 0;
      if (pending ? !Same(now, step.original) : step.put && !Same(now, step.staged)) {
        settled.changed = step.file;
        break;
      }
    }
  } else {
    // Neither written whole nor checked: no change.
    steps.clear();
  }
  if (settled.changed.empty() && !steps.empty()) {
    // Each file replaced or removed stays reachable until the change is
    // whole and on the disk, so that a failure part way takes it back.
    const std::string was = staging + "/" + kWas;
    if (::mkdir(was.c_str(), 0700) != 0 && errno != EEXIST) {
      settled.why = "'" + was + "' cannot be made: " + strerror(errno);
      return settled;
    }
    for (const Step& step : steps) {
      const std::string to = real + "/" + step.file, kept = was + "/" + step.file;
      if (!step.put || step.original.size < 0 || IdOf(staging + "/" + step.file).size < 0) continue;
      ::unlink(kept.c_str());
      if (::link(to.c_str(), kept.c_str()) != 0) {
        settled.why = "'" + step.file + "' cannot be kept until the change is made: " + strerror(errno);
        break;
      }
    }
    for (const Step& step : settled.why.empty() ? steps : std::vector<Step>{}) {
      const std::string to = real + "/" + step.file, staged = staging + "/" + step.file;
      if (step.put ? IdOf(staged).size >= 0 && ::rename(staged.c_str(), to.c_str()) != 0
                   : IdOf(to).size >= 0 && ::rename(to.c_str(), (was + "/" + step.file).c_str()) != 0) {
        settled.why =
            "'" + step.file + "' cannot " + (step.put ? "take its place" : "be removed") + ": " + strerror(errno);
        break;
      }
    }
    if (settled.why.empty() && !SyncPath(real, true))
      settled.why = "'" + real + "' cannot be synced: " + strerror(errno);
    if (!settled.why.empty()) {
      // The folder as it was before the list, or, where that cannot be, the
      // list kept for the next opener to finish.
      if (const std::string back = TakeBack(real, steps); !back.empty()) {
        settled.why += ", and the files already in place cannot be taken back (" + back +
                       "): the next run that opens it puts in the rest";
        return settled;
      }
    }
  }
  std::error_code error;
  std::filesystem::remove_all(staging, error);
  // Left behind, it is only removed by the next opener: its list matches
  // the folder as the change left it, and puts nothing in.
  (void)error;
  return settled;
}

// An interrupted change that was not put in: its opener says so.
void WarnDropped(const std::string& path, const std::string& file) {
  Warn("An interrupted change to '" + path + "' was dropped: the geodatabase changed since ('" + file +
       "' is no longer the file the change was made from).");
}

}  // namespace

FileId Store::Original(const std::string& file) const {
  const auto found = m_original.find(file);
  return found == m_original.end() ? FileId{} : found->second;
}

HRESULT SettleStoppedChanges(const std::string& path) {
  const std::string real = Canonical(path);
  const std::string staging = real + "/" + kStaging;
  if (!OwnStaging(staging) || StagedHere(real)) return S_OK;
  // Another process stages changes there: its folder is as its last
  // commit left it, except while the listed changes go in (a moment).
  for (int waited = 0;; ++waited) {
    std::string why;
    const std::unique_ptr<WriterLock> lock = WriterLock::Take(real, &why);
    const bool ready = IsFile(staging + "/" + kReady);
    // Where the file system keeps no locks, every run takes one: the stamp
    // tells whether the folder's maker is still at work on it.
    pid_t maker = 0;
    if (lock && !MakerAlive(staging, &maker)) {
      if (!OwnStaging(staging)) return S_OK;
      if (::access(real.c_str(), W_OK) != 0)
        return ready ? Fail(VESK_E_GDB_STORE_FAILED,
                            "'" + path +
                                "' was stopped while an update went into it, which only a user who may "
                                "write it can finish by opening it")
                     : S_OK;
      const Settled settled = FinishStaging(real);
      if (!settled.changed.empty()) WarnDropped(path, settled.changed);
      if (settled.why.empty()) return S_OK;
      return Fail(VESK_E_GDB_STORE_FAILED,
                  "'" + path + "' was stopped during an update that cannot be finished: " + settled.why);
    }
    if (!ready) return S_OK;
    if (waited == 100)
      return Fail(VESK_E_GDB_SCHEMA_LOCK_CONFLICT,
                  "'" + path + "' is being changed by another program: " +
                      (why.empty() ? "process " + std::to_string(maker) + " is putting its changes in" : why));
    ::usleep(100000);
  }
}

HRESULT Store::BeginChanges(const std::string& table) {
  if (m_kind != WsKind::FileGDB || m_readOnly) return S_OK;
  if (stopped()) return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + m_stopReason);
  if (!m_ds) return S_OK;
  if (HRESULT hr = LockForWriting(table); FAILED(hr)) return hr;
  return Shadow(table);
}

HRESULT Store::Shadow(const std::string& table) {
  // An edit session keeps its own copy of the files until it ends.
  if (m_emulated) return S_OK;
  if (!m_shadow.empty() && m_shadowTables.count(Lower(table))) return S_OK;
  // Another table joins the changes with its files copied: those staged go in first.
  if (!m_shadow.empty())
    if (HRESULT hr = Publish(); FAILED(hr)) return hr;
  oxrt::WriteSection section;
  QuietGdal quiet;
  const std::string real = Canonical(m_path);
  const std::string staging = real + "/" + kStaging;
  bool made = false;
  const auto fail = [&](const std::string& why) {
    std::error_code ignored;
    if (made) std::filesystem::remove_all(staging, ignored);
    SetStagedHere(real, false);
    DropMemoryCopy();
    m_ds = OpenDs(m_kind, m_path, true);
    return Fail(VESK_E_GDB_STORE_FAILED, "'" + m_path + "' cannot be written safely: " + why);
  };
  std::vector<std::string> tables(m_shadowTables.begin(), m_shadowTables.end());
  tables.push_back(table);
  tables.push_back(ItemsTable());
  const std::map<std::string, unsigned> numbers = TableNumbers(m_kind, m_path, tables);
  std::set<unsigned> copied;
  for (const auto& [name, number] : numbers) copied.insert(number);
  // What GDAL holds goes to the files before they are copied.
  std::string closing;
  CPLPushErrorHandlerEx(KeepFirstError, &closing);
  m_ds.reset();
  CPLPopErrorHandler();
  if (!closing.empty()) return fail(closing);
  // Changes a stopped run staged (the lock is this store's now, unless the
  // file system keeps no locks: then the stamp tells a run still at work).
  if (pid_t maker = 0; OwnStaging(staging) && MakerAlive(staging, &maker))
    return fail("'" + std::string(kStaging) + "' in it holds the changes of another program still at work (process " +
                std::to_string(maker) + ")");
  if (OwnStaging(staging)) {
    const Settled settled = FinishStaging(real);
    if (!settled.changed.empty()) WarnDropped(m_path, settled.changed);
    if (!settled.why.empty()) return fail(settled.why);
  }
  struct stat folder;
  if (::stat(real.c_str(), &folder) != 0) return fail(strerror(errno));
  if (::mkdir(staging.c_str(), 0700) != 0)
    return fail(errno == EEXIST ? "'" + std::string(kStaging) + "' in it is not the changes of a run"
                                : "a folder for its changes cannot be made in it: " + std::string(strerror(errno)));
  made = true;
  SetStagedHere(real, true);
  // Another member of a shared folder's group may finish or remove it.
  const int stamp = ::chmod(staging.c_str(), folder.st_mode & 03777) == 0
                        ? ::open((staging + "/" + kStamp).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666)
                        : -1;
  const std::string maker = ProcessStamp(::getpid()) + "\n";
  const bool stamped = stamp >= 0 && WriteAt(stamp, maker.data(), maker.size(), 0);
  const int saved = errno;
  if (stamp >= 0) ::close(stamp);
  if (!stamped) return fail("a folder for its changes cannot be made in it: " + std::string(strerror(saved)));
  std::error_code error;
  std::vector<std::string> files;
  uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(real, error)) {
    // Only the geodatabase's own files: a user's entries stay as they are.
    const std::string file = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.is_symlink() || !IsTableFile(file)) continue;
    // Each file as copied: the list goes in only over these same files.
    m_original[file] = IdOf(entry.path().string());
    if (EndsWith(file, ".freelist")) continue;
    files.push_back(file);
    bytes += entry.file_size(error);
  }
  if (error) return fail(error.message());
  // The copy in memory goes to the disk when it is published.
  static std::atomic<unsigned> copies{0};
  const std::string root = "/vsimem/oxgdb" + std::to_string(::getpid()) + "_" + std::to_string(++copies);
  const size_t slash = real.rfind('/');
  m_memory = bytes > kCopyInMemory ? "" : root + real.substr(slash);
  m_linked.clear();
  m_staged.clear();
  m_memoryBytes = 0;
  const std::string copy = m_memory.empty() ? staging : m_memory;
  if (!m_memory.empty() && (VSIMkdir(root.c_str(), 0755) != 0 || VSIMkdir(copy.c_str(), 0755) != 0))
    return fail("a copy cannot be made in memory");
  for (const std::string& file : files) {
    const unsigned number = NumberOfFile(file);
    const std::string from = real + "/" + file, to = copy + "/" + file;
    // The system tables (the catalog, GDB_Items among them) change with any table.
    const bool own = number <= 8 || copied.count(number);
    // A changed file replaces the folder's in one rename: in a folder that
    // lets only their owners replace files, another user's files are refused now.
    struct stat st;
    if (own && (folder.st_mode & S_ISVTX) && ::geteuid() != 0 && ::stat(from.c_str(), &st) == 0 &&
        st.st_uid != ::geteuid() && folder.st_uid != ::geteuid())
      return fail("'" + file + "' belongs to another user, and its folder lets only the owner replace it");
    // Another user's file replaced by this run becomes this user's: its
    // owner keeps reading and writing it only through its group, and an
    // access list written for its owner would be this user's. Where that
    // would shut a user out, the run is refused now.
    if (own && ::geteuid() != 0 && ::stat(from.c_str(), &st) == 0 && st.st_uid != ::geteuid()) {
      const bool listed = ExtendedAcl(from);
      if (listed || (((st.st_mode >> 6) & 06) & ~((st.st_mode >> 3) & 06)) != 0)
        return fail("'" + file + "' could not keep its owner and group: " + strerror(EPERM) +
                    (listed ? " (it is shared through an access control list)" : ""));
    }
    m_staged.insert(file);
    if (!own) m_linked.insert(file);
    if (!m_memory.empty()) {
      if (CPLCopyFile(to.c_str(), from.c_str()) != 0)
        return fail("'" + file + "' cannot be copied: " + strerror(errno ? errno : EIO));
      if (own) m_memoryBytes += uint64_t(std::max(0LL, FileSize(to)));
    } else if (own ? !CopyFile(from, to) : ::link(from.c_str(), to.c_str()) != 0 && !CopyFile(from, to)) {
      return fail("'" + file + "' cannot be copied: " + strerror(errno ? errno : EIO));
    }
  }
  // On the disk, GDAL's reads and writes go through a few blocks in memory.
  const char* drivers[] = {GdalDriverOf(m_kind), nullptr};
  const std::string open = m_memory.empty() ? BlockFilePath(copy) : copy;
  m_ds.reset(GDALOpenEx(open.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr));
  if (!m_ds) return fail("the copy cannot be opened: " + GdalError());
  m_shadow = staging;
  for (const std::string& name : tables) m_shadowTables.insert(Lower(name));
  m_tableFiles.clear();
  m_freeListFolders.clear();
  m_roomBudget = 0;
  return S_OK;
}

// The changes staged go into the folder as one: each changed file takes the
// attributes of the one it replaces and reaches the disk, then their list
// does, and from then on the change is made, by this store or, after a
// kill or a crash, by the next one to open the geodatabase; each file
// replaces its own by one rename.
HRESULT Store::Publish() {
  if (m_shadow.empty()) return S_OK;
  oxrt::WriteSection section;
  QuietGdal quiet;
  // No row moves any more: GDAL may keep a list of free space again.
  for (const std::string& folder : m_freeListFolders) VSIRmdir(folder.c_str());
  std::string first;
  CPLPushErrorHandlerEx(KeepFirstError, &first);
  // A table whose rows moved holds their old space: once it is half again
  // its size when copied, it is written again without that space. GDAL
  // 3.6 drops the table's spatial index as it does: where no shape of the
  // table changed, the index as it was still finds every row (by its
  // identifier, which stays) and is put back; a table whose shapes changed
  // keeps the index GDAL keeps and is not written again.
  std::map<std::string, std::string> indexes;
  for (const auto& [name, size] : m_shadowSize) {
    const auto file = m_tableFiles.find(name);
    if (file == m_tableFiles.end() || FileSize(file->second) * 2 <= size * 3) continue;
    const std::string index = file->second.substr(0, file->second.rfind('.')) + ".spx";
    const bool indexed = FileSize(index) >= 0;
    if (indexed && m_shapesChanged.count(name)) continue;
    OGRLayerH l = Layer(name);
    if (!l) continue;
    std::string kept;
    if (indexed && !ReadWhole(index, &kept)) continue;
    const std::string sql = std::string("REPACK ") + OGR_L_GetName(l);
    if (OGRLayerH result = GDALDatasetExecuteSQL(m_ds.get(), sql.c_str(), nullptr, nullptr))
      GDALDatasetReleaseResultSet(m_ds.get(), result);
    if (indexed) indexes[index] = std::move(kept);
  }
  m_ds.reset();
  CPLPopErrorHandler();
  for (const auto& [index, bytes] : indexes)
    if (FileSize(index) < 0 && first.empty() && !WriteWhole(index, bytes))
      first = "'" + index.substr(index.rfind('/') + 1) + "' cannot be written: " + strerror(errno ? errno : EIO);
  const std::string staging = m_shadow;
  const std::string real = Canonical(m_path);
  std::string why = WithoutBlockPrefix(first);
  if (why.empty() && !m_memory.empty()) why = WriteMemoryCopy(real);
  std::string list;
  std::error_code error;
  if (why.empty()) {
    std::set<std::string> present;
    std::vector<std::string> puts;
    for (const auto& entry : std::filesystem::directory_iterator(staging, error)) {
      const std::string file = entry.path().filename().string();
      if (!entry.is_regular_file() || !IsTableFile(file)) continue;
      present.insert(file);
      // A file the changes left as it was stays the folder's own.
      if (!why.empty() || m_linked.count(file) || SameContents(entry.path().string(), real + "/" + file)) continue;
      const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
      const std::string kept = real + "/" + file;
      const std::string like = IsFile(kept) ? kept : real + "/a00000001.gdbtable";
      if (fd < 0) {
        why = "'" + file + "' cannot be written: " + strerror(errno);
        continue;
      }
      if (std::string carried = CarryAttributes(like, fd); !carried.empty())
        why = "'" + file + "' " + carried;
      else if (::fsync(fd) != 0)
        why = "'" + file + "' cannot be written: " + strerror(errno);
      ::close(fd);
      puts.push_back(file);
      // The folder's list of free space counts space of the table it replaces.
      const std::string freeList = file.substr(0, file.rfind('.')) + ".freelist";
      if (EndsWith(file, ".gdbtable") && IsFile(real + "/" + freeList))
        list += "drop " + freeList + " " + IdText(Original(freeList)) + "\n";
    }
    if (error && why.empty()) why = error.message();
    // The catalog last: a new table's files are in place before it names them.
    std::sort(puts.begin(), puts.end(), [](const std::string& x, const std::string& y) {
      return std::make_pair(NumberOfFile(x), x) > std::make_pair(NumberOfFile(y), y);
    });
    for (const std::string& file : puts)
      list += "put " + file + " " + IdText(IdOf(staging + "/" + file)) + " " + IdText(Original(file)) + "\n";
    // Files GDAL removed (a class deleted).
    for (const std::string& file : m_staged)
      if (!present.count(file) && !m_linked.count(file)) list += "drop " + file + " " + IdText(Original(file)) + "\n";
  }
  if (why.empty()) {
    const std::string ready = staging + "/" + kReady;
    const std::string text = list + "end\n";
    const int fd = ::open((ready + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || !WriteAt(fd, text.data(), text.size(), 0) || ::fsync(fd) != 0)
      why = "its list of changes '" + ready + ".new' cannot be written: " + strerror(errno);
    if (fd >= 0) ::close(fd);
    if (why.empty() && ::rename((ready + ".new").c_str(), ready.c_str()) != 0)
      why = "its list of changes cannot be named '" + ready + "': " + strerror(errno);
    if (why.empty() && !SyncPath(staging, true)) why = "'" + staging + "' cannot be synced: " + strerror(errno);
  }
  // From here the change is made; before, the folder is as it was.
  if (why.empty()) {
    const Settled settled = FinishStaging(real);
    why = settled.changed.empty() ? settled.why
                                  : "'" + settled.changed +
                                        "' was changed by another program after this run copied it, so the changes "
                                        "since the last commit were dropped";
  } else {
    std::filesystem::remove_all(staging, error);
  }
  SetStagedHere(real, false);
  DropMemoryCopy();
  m_shadow.clear();
  m_shadowTables.clear();
  m_shadowSize.clear();
  m_tableFiles.clear();
  m_freeListFolders.clear();
  m_staged.clear();
  m_original.clear();
  m_shapesChanged.clear();
  m_roomBudget = 0;
  // A change that failed ends the store's writing: nothing after it may
  // reach the folder, nor be counted as stored.
  m_ds = OpenDs(m_kind, m_path, why.empty());
  if (why.empty()) return S_OK;
  StopWriting(why);
  return Fail(VESK_E_GDB_STORE_FAILED, "Cannot write changes to '" + m_path + "': " + why);
}

std::string Store::WriteMemoryCopy(const std::string&) {
  const StringListPtr files(VSIReadDir(m_memory.c_str()));
  for (char** file = files.get(); file && *file; ++file) {
    const std::string name = *file, from = m_memory + "/" + name, to = m_shadow + "/" + name;
    VSIStatBufL st;
    if (VSIStatL(from.c_str(), &st) != 0 || !VSI_ISREG(st.st_mode) || !IsTableFile(name)) continue;
    // A table the changes left alone stays the folder's own file.
    if (m_linked.count(name)) continue;
    if (!WriteOut(from, to)) return "'" + name + "' cannot be written: " + strerror(errno);
  }
  return "";
}

void Store::DropMemoryCopy() {
  if (m_memory.empty()) return;
  VSIRmdirRecursive(m_memory.substr(0, m_memory.rfind('/')).c_str());
  m_memory.clear();
  m_linked.clear();
}

}  // namespace gdb
