#include "blockfiles.h"

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <cpl_vsi_error.h>
#include <cpl_vsi_virtual.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace gdb {
namespace {

const char c_prefix[] = "/vsioxblocks";
const size_t c_prefixLength = sizeof c_prefix - 1;

std::string Real(const char* name) {
  if (!name) return "";
  if (std::strncmp(name, c_prefix, c_prefixLength) != 0) return name;
  std::string rest = name + c_prefixLength;
  return rest.empty() ? "/" : rest;
}

// The files of one shapefile (its .shp, .shx and .dbf) share the fate of a
// write the disk refused: GDAL writes a record to each and sees only some of
// the failures (a dBASE record that cannot be written goes unreported), so a
// refusal fails every later write of all of them, and none of their headers
// is written again. Any other file is a set of its own.
struct FileSet {
  std::atomic<int> error{0};
  std::string reason;  // the first refusal, naming its file
};

std::mutex g_setsMutex;
std::map<std::string, std::weak_ptr<FileSet>>& Sets() {
  static std::map<std::string, std::weak_ptr<FileSet>> sets;
  return sets;
}

std::string SetKey(const std::string& path) {
  const std::string real = std::filesystem::path(path).lexically_normal().string();
  const size_t dot = real.rfind('.'), slash = real.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return real;
  std::string extension = real.substr(dot + 1);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (extension != "shp" && extension != "shx" && extension != "dbf") return real;
  return real.substr(0, dot) + ".*";
}

// The set of the files of key, made when none of them is open.
std::shared_ptr<FileSet> SetOf(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_setsMutex);
  auto& sets = Sets();
  for (auto it = sets.begin(); it != sets.end();) it = it->second.expired() ? sets.erase(it) : std::next(it);
  std::shared_ptr<FileSet> set = sets[key].lock();
  if (!set) {
    set = std::make_shared<FileSet>();
    sets[key] = set;
  }
  return set;
}

// A file opened for update with a few blocks of it in memory. Every read and
// write of the handle goes through the blocks, so each part of the file has
// one copy here; dirty blocks are written when they make room for others, on
// Flush and on Close.
// A write that grows the file first takes the disk space for it, so a full
// disk or a size limit fails that write, as it would fail unbuffered. That
// refusal, or a block the disk refuses later all the same, is reported as a
// GDAL error (which a sync's caller collects) and kept for the file's set:
// every later write, flush and close of its files fails too, so the caller
// hears of it even when the data it lost came earlier or went to another file.
class BlockFile;

// The handles open for update, by the file (device and inode) they hold.
std::map<std::pair<dev_t, ino_t>, std::vector<BlockFile*>>& OpenFiles() {
  static std::map<std::pair<dev_t, ino_t>, std::vector<BlockFile*>> files;
  return files;
}

class BlockFile final : public VSIVirtualHandle {
 public:
  BlockFile(int fd, vsi_l_offset size, std::string path, std::pair<dev_t, ino_t> id)
      : m_fd(fd), m_size(size), m_disk(size), m_path(std::move(path)), m_set(SetOf(SetKey(m_path))), m_id(id) {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    OpenFiles()[m_id].push_back(this);
  }
  ~BlockFile() override {
    if (m_fd >= 0) Close();
  }

  // Bytes at offset, read or written as the handle's caller would, its
  // position kept.
  bool ReadAt(vsi_l_offset offset, void* data, size_t size) {
    const vsi_l_offset pos = m_pos;
    Seek(offset, SEEK_SET);
    const bool whole = Read(data, 1, size) == size;
    m_pos = pos;
    return whole;
  }
  bool WriteAt(vsi_l_offset offset, const void* data, size_t size) {
    const vsi_l_offset pos = m_pos;
    Seek(offset, SEEK_SET);
    bool whole = Write(data, 1, size) == size;
    m_pos = pos;
    // Bytes across two blocks would reach the file in two writes, as each
    // block makes room for others: a kill between them would leave half of
    // them. Where the file holds them already, they go to it at once too.
    struct stat st;
    if (whole && size > 0 && offset / c_blockSize != (offset + size - 1) / c_blockSize && ::fstat(m_fd, &st) == 0 &&
        offset + size <= vsi_l_offset(st.st_size))
      whole = ::pwrite(m_fd, data, size, off_t(offset)) == ssize_t(size);
    return whole;
  }
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  int Seek(vsi_l_offset offset, int whence) override {
    m_eof = false;
    if (whence == SEEK_SET)
      m_pos = offset;
    else if (whence == SEEK_CUR)
      m_pos += offset;
    else if (whence == SEEK_END)
      m_pos = m_size + offset;
    else {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  vsi_l_offset Tell() override { return m_pos; }

  size_t Read(void* buffer, size_t size, size_t count) override {
    if (size == 0 || count == 0) return 0;
    const size_t want = size * count;
    size_t done = 0;
    char* out = static_cast<char*>(buffer);
    while (done < want) {
      if (m_pos >= m_size) {
        m_eof = true;
        break;
      }
      Block* b = Get(m_pos);
      if (!b) break;
      const size_t off = size_t(m_pos - b->start);
      const size_t end = size_t(std::min<vsi_l_offset>(c_blockSize, m_size - b->start));
      // Past what the disk held when the block was read and nothing wrote
      // there since: a hole, which reads as zeros.
      if (b->valid < end) {
        std::memset(b->data.get() + b->valid, 0, end - b->valid);
        b->valid = end;
      }
      const size_t n = std::min(want - done, end - off);
      std::memcpy(out + done, b->data.get() + off, n);
      done += n;
      m_pos += n;
    }
    return done / size;
  }

  size_t Write(const void* buffer, size_t size, size_t count) override {
    if (size == 0 || count == 0) return 0;
    if (Refused()) return 0;
    const size_t want = size * count;
    size_t done = 0;
    const char* in = static_cast<const char*>(buffer);
    while (done < want) {
      Block* b = Get(m_pos);
      if (!b) break;
      const size_t off = size_t(m_pos - b->start);
      const size_t n = std::min(want - done, c_blockSize - off);
      if (m_pos + n > m_disk && !Reserve(m_pos + n)) {
        Refuse(errno ? errno : ENOSPC);
        break;
      }
      if (off > b->valid) std::memset(b->data.get() + b->valid, 0, off - b->valid);
      std::memcpy(b->data.get() + off, in + done, n);
      b->valid = std::max(b->valid, off + n);
      b->dirtyFrom = std::min(b->dirtyFrom, off);
      b->dirtyTo = std::max(b->dirtyTo, off + n);
      done += n;
      m_pos += n;
      m_size = std::max(m_size, m_pos);
    }
    return done / size;
  }

  int Eof() override { return m_eof ? 1 : 0; }

  // From the file's end to its start, each block tried even after one
  // failed. The file's first block, where the shape and dBASE formats keep
  // the header that counts the records, goes last and only when every other
  // block was written and the disk refused no write of the file's set: a run
  // stopped part way, or a disk that refused the records, never leaves a
  // header counting records that are not there.
  int Flush() override {
    std::array<Block*, c_blockCount> order;
    for (size_t i = 0; i < c_blockCount; ++i) order[i] = &m_blocks[i];
    std::sort(order.begin(), order.end(), [](const Block* x, const Block* y) { return x->start > y->start; });
    for (Block* b : order) {
      if (b->start == 0 && Refused()) {
        b->dirtyFrom = SIZE_MAX;  // dropped with the rest, never written later
        b->dirtyTo = 0;
        continue;
      }
      Save(*b);
    }
    if (Refused()) return -1;
    // Space taken ahead and not written is given back.
    if (m_disk > m_size) {
      if (::ftruncate(m_fd, off_t(m_size)) != 0) return -1;
      m_disk = m_size;
    }
    return 0;
  }

  int Close() override {
    if (m_fd < 0) return 0;
    {
      std::lock_guard<std::mutex> lock(g_setsMutex);
      auto& open = OpenFiles();
      auto& handles = open[m_id];
      handles.erase(std::remove(handles.begin(), handles.end(), this), handles.end());
      if (handles.empty()) open.erase(m_id);
    }
    int result = Flush();
    if (::close(m_fd) != 0) result = -1;
    m_fd = -1;
    return result;
  }

  int Truncate(vsi_l_offset size) override {
    if (Flush() != 0) return -1;
    if (size > vsi_l_offset(LLONG_MAX) || ::ftruncate(m_fd, off_t(size)) != 0) return -1;
    for (Block& b : m_blocks) {
      if (b.start == c_none) continue;
      if (b.start >= size)
        b.start = c_none;
      else
        b.valid = std::min<size_t>(b.valid, size_t(size - b.start));
    }
    m_size = m_disk = size;
    return 0;
  }

 private:
  static constexpr size_t c_blockSize = 64 * 1024;
  static constexpr size_t c_blockCount = 4;
  static constexpr vsi_l_offset c_none = ~vsi_l_offset(0);

  struct Block {
    vsi_l_offset start = c_none;
    size_t valid = 0;  // bytes that hold the file's data
    size_t dirtyFrom = SIZE_MAX, dirtyTo = 0;
    unsigned long long used = 0;
    std::unique_ptr<char[]> data;
  };

  // Disk space up to end, taken a block ahead so that a file written row by
  // row asks once a block; exactly up to end when that much is refused.
  bool Reserve(vsi_l_offset end) {
    const vsi_l_offset ahead = end + (c_blockSize - end % c_blockSize) % c_blockSize;
    for (vsi_l_offset target : {ahead, end}) {
      if (target > vsi_l_offset(LLONG_MAX)) continue;
      int result = ::fallocate(m_fd, 0, off_t(m_disk), off_t(target - m_disk));
      // A file system that cannot take space ahead still checks a size limit.
      if (result != 0 && (errno == EOPNOTSUPP || errno == ENOSYS)) result = ::ftruncate(m_fd, off_t(target));
      if (result == 0) {
        m_disk = target;
        return true;
      }
      if (errno != EFBIG && errno != ENOSPC) return false;
    }
    return false;
  }

  // The block holding offset, read in when it is not here (null on a failure).
  Block* Get(vsi_l_offset offset) {
    const vsi_l_offset start = offset - offset % c_blockSize;
    Block* victim = &m_blocks[0];
    for (Block& b : m_blocks) {
      if (b.start == start) {
        b.used = ++m_clock;
        return &b;
      }
      if (victim->start != c_none && (b.start == c_none || b.used < victim->used)) victim = &b;
    }
    // The file's first block makes room as a flush writes it: after the others.
    if (victim->start == 0 && victim->dirtyTo > victim->dirtyFrom && Flush() != 0) return nullptr;
    if (!Save(*victim)) return nullptr;
    if (!victim->data) victim->data = std::make_unique<char[]>(c_blockSize);
    victim->start = c_none;
    size_t got = 0;
    while (got < c_blockSize) {
      const ssize_t n = ::pread(m_fd, victim->data.get() + got, c_blockSize - got, off_t(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return nullptr;
      if (n == 0) break;
      got += size_t(n);
    }
    victim->start = start;
    victim->valid = got;
    victim->dirtyFrom = SIZE_MAX;
    victim->dirtyTo = 0;
    victim->used = ++m_clock;
    return victim;
  }

  bool Save(Block& b) {
    if (b.start == c_none || b.dirtyTo <= b.dirtyFrom) return true;
    size_t at = b.dirtyFrom;
    while (at < b.dirtyTo) {
      const ssize_t n = ::pwrite(m_fd, b.data.get() + at, b.dirtyTo - at, off_t(b.start + at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Refuse(n < 0 ? errno : ENOSPC);
        // Dropped: once the caller hears of the failure, it must not come back later.
        b.dirtyFrom = SIZE_MAX;
        b.dirtyTo = 0;
        return false;
      }
      at += size_t(n);
    }
    b.dirtyFrom = SIZE_MAX;
    b.dirtyTo = 0;
    return true;
  }

  bool Refused() const { return m_error != 0 || m_set->error != 0; }
  void Refuse(int error) {
    m_error = error;
    const std::string reason = m_path + ": " + std::strerror(error);
    {
      std::lock_guard<std::mutex> lock(g_setsMutex);
      if (m_set->error == 0) {
        m_set->reason = reason;
        m_set->error = error;
      }
    }
    CPLError(CE_Failure, CPLE_FileIO, "%s", reason.c_str());
    errno = error;
  }

  int m_fd;
  vsi_l_offset m_size;  // as the caller sees it
  vsi_l_offset m_disk;  // the disk space taken, at least the part of m_size written out
  std::string m_path;
  vsi_l_offset m_pos = 0;
  bool m_eof = false;
  int m_error = 0;
  std::shared_ptr<FileSet> m_set;
  unsigned long long m_clock = 0;
  std::pair<dev_t, ino_t> m_id;
  // A record moved within the file is read from one block and written to
  // another, and a shape file's header is written between records.
  std::array<Block, c_blockCount> m_blocks;
};

// Hands the files it opens for update to BlockFile; everything else goes to
// the local file system as the path without the prefix.
class BlockFiles final : public VSIFilesystemHandler {
 public:
  VSIVirtualHandle* Open(const char* name, const char* access, bool setError, CSLConstList options) override {
    const std::string real = Real(name);
    // A file geodatabase's list of free space, which GDAL tries for each row
    // it moves, is never used through the cache (the store keeps it unused).
    if (real.size() > 9 && real.compare(real.size() - 9, 9, ".freelist") == 0) {
      errno = EISDIR;
      if (setError) VSIError(VSIE_FileError, "%s: %s", real.c_str(), std::strerror(errno));
      return nullptr;
    }
    const std::string mode = access ? access : "r";
    // Only plain files: reading a named pipe or a device would wait, or take
    // what is not the folder's data. Such a file is no table of the folder.
    if (struct stat named; ::stat(real.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
      if (setError) VSIError(VSIE_FileError, "%s: not a plain file", real.c_str());
      errno = ENXIO;
      return nullptr;
    }
    const bool update = mode.find('+') != std::string::npos || mode[0] == 'w';
    if (!update || mode[0] == 'a') return Local(real)->Open(real.c_str(), access, setError, options);
    const int flags = O_RDWR | O_CLOEXEC | (mode[0] == 'w' ? O_CREAT | O_TRUNC : 0);
    const int fd = ::open(real.c_str(), flags, 0666);
    // A file that may be written but not read is written as GDAL writes it elsewhere.
    if (fd < 0 && errno == EACCES) return Local(real)->Open(real.c_str(), access, setError, options);
    if (fd < 0) {
      if (setError) VSIError(VSIE_FileError, "%s: %s", real.c_str(), std::strerror(errno));
      return nullptr;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      // Not a plain file: it is opened as GDAL opens it anywhere else.
      ::close(fd);
      return Local(real)->Open(real.c_str(), access, setError, options);
    }
    return new BlockFile(fd, vsi_l_offset(st.st_size), real, {st.st_dev, st.st_ino});
  }
  int Stat(const char* name, VSIStatBufL* buf, int flags) override {
    return VSIStatExL(Real(name).c_str(), buf, flags);
  }
  int Unlink(const char* name) override { return VSIUnlink(Real(name).c_str()); }
  int Rename(const char* from, const char* to) override { return VSIRename(Real(from).c_str(), Real(to).c_str()); }
  int Mkdir(const char* name, long mode) override { return VSIMkdir(Real(name).c_str(), mode); }
  int Rmdir(const char* name) override { return VSIRmdir(Real(name).c_str()); }
  char** ReadDirEx(const char* name, int max) override { return VSIReadDirEx(Real(name).c_str(), max); }
  GIntBig GetDiskFreeSpace(const char* name) override { return VSIGetDiskFreeSpace(Real(name).c_str()); }
  int SupportsSparseFiles(const char* name) override { return VSISupportsSparseFiles(Real(name).c_str()); }
  bool IsLocal(const char*) override { return true; }

 private:
  static VSIFilesystemHandler* Local(const std::string& real) { return VSIFileManager::GetHandler(real.c_str()); }
};

// The handles open for update on the file at path, and the file's own
// descriptor when none is (-1 when it cannot be opened).
std::vector<BlockFile*> HandlesOf(const std::string& path, int flags, int* fd) {
  *fd = -1;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    std::lock_guard<std::mutex> lock(g_setsMutex);
    const auto it = OpenFiles().find({st.st_dev, st.st_ino});
    if (it != OpenFiles().end()) return it->second;
  }
  *fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  return {};
}

}  // namespace

InPlaceFile::InPlaceFile(const std::string& path, int flags) {
  const std::vector<BlockFile*> handles = HandlesOf(path, flags, &m_fd);
  m_handles.assign(handles.begin(), handles.end());
  m_open = !m_handles.empty() || m_fd >= 0;
  if (!m_open) m_error = errno;
}

InPlaceFile::~InPlaceFile() { Close(); }

bool InPlaceFile::Read(uint64_t offset, void* data, size_t size) {
  if (!m_handles.empty()) return static_cast<BlockFile*>(m_handles.front())->ReadAt(offset, data, size);
  if (m_fd < 0) return Refused(m_error);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(m_fd, static_cast<char*>(data) + got, size - got, off_t(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  errno = got == size ? 0 : (errno ? errno : EIO);
  return got == size;
}

bool InPlaceFile::Write(uint64_t offset, const void* data, size_t size) {
  if (!m_handles.empty()) {
    bool whole = true;
    for (void* handle : m_handles) whole = static_cast<BlockFile*>(handle)->WriteAt(offset, data, size) && whole;
    return whole;
  }
  if (m_fd < 0) return Refused(m_error);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(m_fd, static_cast<const char*>(data) + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  errno = done == size ? 0 : (errno ? errno : ENOSPC);
  return done == size;
}

bool InPlaceFile::Close() {
  if (m_fd < 0) return m_open;
  const int fd = m_fd;
  m_fd = -1;
  return ::close(fd) == 0;
}

bool InPlaceFile::Refused(int error) {
  errno = error ? error : EIO;
  return false;
}

bool ReadInPlace(const std::string& path, uint64_t offset, void* data, size_t size) {
  InPlaceFile file(path, O_RDONLY);
  const bool read = file.Read(offset, data, size);
  const int error = errno;
  file.Close();
  errno = error;
  return read;
}

bool WriteInPlace(const std::string& path, uint64_t offset, const void* data, size_t size) {
  InPlaceFile file(path, O_WRONLY);
  const bool written = file.Write(offset, data, size);
  const int error = errno;
  if (!file.Close() && written) return false;
  errno = error;
  return written;
}

void InstallBlockFiles() {
  static std::once_flag once;
  std::call_once(once, [] { VSIFileManager::InstallHandler(std::string(c_prefix) + "/", new BlockFiles); });
}

std::string BlockFilePath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : std::string(c_prefix) + absolute.string();
}

std::string ShapefileRefusal(const std::string& base) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(base, ec);
  const std::string key = (ec ? std::filesystem::path(base) : absolute).lexically_normal().string() + ".*";
  std::lock_guard<std::mutex> lock(g_setsMutex);
  auto it = Sets().find(key);
  if (it == Sets().end()) return "";
  const std::shared_ptr<FileSet> set = it->second.lock();
  return set && set->error ? set->reason : "";
}

std::string SyncShapefileFiles(const std::string& base) {
  for (const char* extension : {".shp", ".shx", ".dbf", ".SHP", ".SHX", ".DBF"}) {
    const std::string path = base + extension;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    const bool synced = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) return path + ": " + std::strerror(error);
  }
  return "";
}

std::string WithoutBlockPrefix(std::string text) {
  for (size_t at = text.find(c_prefix); at != std::string::npos; at = text.find(c_prefix, at))
    text.erase(at, c_prefixLength);
  return text;
}

}  // namespace gdb
