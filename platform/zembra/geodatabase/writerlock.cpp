#include "writerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace gdb {

namespace {

struct Held {
  int fd = -1;
  int next = -1;  // the replacement's, until the exchange
  int users = 0;
  bool exclusive = true;
};

// Who keeps this process from the lock: where a shared lock can be had,
// only readers hold it.
std::string Holder(const std::string& path, bool shared) {
  if (shared) return "another program is writing it";
  bool readers = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    readers = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
  }
  return readers ? "another program is reading it" : "another program is writing it";
}

int Flock(int fd, int operation) {
  int rc;
  while ((rc = ::flock(fd, operation | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc;
}

std::mutex g_mutex;
std::map<std::string, Held>& HeldLocks() {
  static std::map<std::string, Held> held;
  return held;
}

// A descriptor of path holding its lock, or -1: with why where another
// process holds it, without where the file system keeps no locks or the
// path cannot be opened to lock it (the write then goes on unguarded, as
// before, rather than be refused where it always worked). The lock is on
// what the path named when it was opened: where another process put a new
// folder in its place meanwhile, the new one is locked.
int LockPath(const std::string& path, std::string* why, bool shared = false) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (Flock(fd, shared ? LOCK_SH : LOCK_EX) != 0) {
      if (errno == EWOULDBLOCK) *why = Holder(path, shared);
      ::close(fd);
      return -1;
    }
    struct stat locked, named;
    if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino)
      return fd;
    ::close(fd);
  }
  *why = "another program keeps replacing it";
  return -1;
}

}  // namespace

std::unique_ptr<WriterLock> WriterLock::Take(const std::string& path, std::string* why, bool shared) {
  std::lock_guard<std::mutex> guard(g_mutex);
  why->clear();
  auto found = HeldLocks().find(path);
  // The file or folder this process holds under another name (renamed since,
  // or reached through a link): a second lock on it would be refused as
  // another program's, since the system locks each open of it apart.
  if (struct stat named; found == HeldLocks().end() && ::stat(path.c_str(), &named) == 0) {
    for (auto it = HeldLocks().begin(); it != HeldLocks().end(); ++it) {
      struct stat held;
      if (it->second.fd >= 0 && ::fstat(it->second.fd, &held) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino) {
        found = it;
        break;
      }
    }
  }
  if (found == HeldLocks().end()) {
    const int fd = LockPath(path, why, shared);
    if (!why->empty()) return nullptr;
    found = HeldLocks().emplace(path, Held{fd, -1, 0, !shared}).first;
  } else if (!shared && !found->second.exclusive) {
    // Linux lets the shared lock go before it takes the other: it is taken
    // again when the other cannot be had.
    const int fd = found->second.fd;
    if (fd >= 0 && Flock(fd, LOCK_EX) != 0) {
      *why = errno == EWOULDBLOCK ? Holder(path, false) : std::string(std::strerror(errno));
      Flock(fd, LOCK_SH);
      return nullptr;
    }
    found->second.exclusive = true;
  }
  ++found->second.users;
  return std::unique_ptr<WriterLock>(new WriterLock(found->first));
}

WriterLock::~WriterLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  const auto found = HeldLocks().find(m_path);
  if (found == HeldLocks().end() || --found->second.users > 0) return;
  if (found->second.fd >= 0) ::close(found->second.fd);
  if (found->second.next >= 0) ::close(found->second.next);
  HeldLocks().erase(found);
}

bool WriterLock::LockReplacement(const std::string& replacement, std::string* why) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Held& held = HeldLocks()[m_path];
  if (held.next >= 0) ::close(held.next);
  why->clear();
  held.next = LockPath(replacement, why);
  return why->empty();
}

void WriterLock::Exchanged(bool done) {
  std::lock_guard<std::mutex> guard(g_mutex);
  Held& held = HeldLocks()[m_path];
  if (done) std::swap(held.fd, held.next);
  if (held.next >= 0) ::close(held.next);
  held.next = -1;
}

}  // namespace gdb
