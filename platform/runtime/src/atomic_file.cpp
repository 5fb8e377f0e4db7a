// Output files written whole or not at all (see oxrt/atomic_file.h).
#include "oxrt/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace oxrt {

namespace {

void Say(std::string* error, const std::string& path, int err) {
  if (error) *error = "cannot write " + path + ": " + std::strerror(err);
}

// A device or pipe takes the bytes where it is: a rename would put a plain
// file in its place.
bool WriteInPlace(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string* error) {
  // Not waiting in open(): a named pipe that nobody reads would hold the writer for ever.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENXIO) {
      if (error) *error = "cannot write " + path + ": no program reads that pipe";
    } else {
      Say(error, path, errno);
    }
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    Say(error, path, errno);
    ::close(fd);
    return false;
  }
  errno = 0;
  bool ok = write(f);
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) Say(error, path, err ? err : EIO);
  return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const std::function<bool(std::FILE*)>& write, std::string* error) {
  if (path.empty()) {
    if (error) *error = "no file to write";
    return false;
  }
  // A link is followed, so the link stays and the file it names is replaced.
  std::string target = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return WriteInPlace(path, write, error);
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }
  const size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temporary = folder + "." + name + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    Say(error, path, errno);
    return false;
  }
  // The new file keeps the old one's permissions, or gets those of any new file.
  mode_t mode = 0;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd, mode);
  std::FILE* f = ::fdopen(fd, "wb");
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    Say(error, path, err);
    return false;
  }
  errno = 0;
  bool ok = write(f);
  ok = std::fflush(f) == 0 && ok;
  int err = errno;
  if (ok && ::fsync(::fileno(f)) != 0) {
    ok = false;
    err = errno;
  }
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temporary.c_str());
    Say(error, path, err ? err : EIO);
  }
  return ok;
}

bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error) {
  return WriteFileWhole(
      path, [&](std::FILE* f) { return size == 0 || std::fwrite(data, 1, size, f) == size; }, error);
}

}  // namespace oxrt
