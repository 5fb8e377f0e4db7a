// A lock that keeps two processes from writing one file geodatabase folder or
// one dBASE table at once: each would copy or rewrite what the other is
// writing, and one run's rows would be lost while it reports them stored.
// Another process asking for the lock is refused at once, before it writes.
// A reader takes the same lock shared, so that it never reads a table another
// process is part way through changing, nor has it changed under its reads.
// Stores of one process share the lock of a path: their writes are the
// process's own to order. Programs that take no lock (GDAL's) are not kept out.
#pragma once

#include <memory>
#include <string>

namespace gdb {

class WriterLock {
 public:
  // The lock on the file or folder at path (canonical); null, with why, when
  // another process holds it. Where the file system keeps no locks, a lock
  // that holds nothing.
  // Shared, for reading: refused only where another process writes it. A
  // process that reads a path and then writes it asks again, not shared.
  static std::unique_ptr<WriterLock> Take(const std::string& path, std::string* why, bool shared = false);
  ~WriterLock();
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  // The folder at replacement, this process's own, is about to take the
  // locked folder's place in one exchange: it is locked first, so that no
  // other process can take the folder the path names once exchanged. False,
  // with why, when another process holds it.
  bool LockReplacement(const std::string& replacement, std::string* why);
  // After the exchange (done) the replacement's lock is the path's, and the
  // old folder's is let go; without one the replacement's is let go.
  void Exchanged(bool done);

 private:
  explicit WriterLock(std::string path) : m_path(std::move(path)) {}
  std::string m_path;
};

}  // namespace gdb
