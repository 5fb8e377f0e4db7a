// A user's input files (see oxrt/input_file.h).
#include "oxrt/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace oxrt {

namespace {

// Opens and reads files named by the user, turning each refusal into a short reason. OpenInputFile
// makes the checks on the opened descriptor and the other functions go through it:
// InputFileProblem closes the descriptor at once and keeps just the reason, while ReadInputFile
// reads to the end and applies the limit again to the bytes that arrive.
std::string MoreThan(uint64_t maxBytes) { return "it holds more than " + std::to_string(maxBytes) + " bytes"; }

}  // namespace

int OpenInputFile(const std::string& path, uint64_t maxBytes, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return -1;
  };
  if (path.empty()) return fail("no file named");
  // Not waiting in open(): a named pipe with no writer would hold the caller for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  std::string why;
  // fstat looks at the open descriptor, so the file checked is the file returned even if the path
  // is replaced meanwhile.
  if (::fstat(fd, &st) != 0)
    why = std::strerror(errno);
  else if (S_ISDIR(st.st_mode))
    why = "it is a folder";
  else if (!S_ISREG(st.st_mode))
    why = "it is not a regular file (a pipe, a device or a socket)";
  else if (uint64_t(st.st_size) > maxBytes)
    why = MoreThan(maxBytes);
  if (!why.empty()) {
    ::close(fd);
    return fail(why);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::string InputFileProblem(const std::string& path, uint64_t maxBytes) {
  std::string why;
  const int fd = OpenInputFile(path, maxBytes, &why);
  if (fd >= 0) ::close(fd);
  return why;
}

bool ReadInputFile(const std::string& path, uint64_t maxBytes, std::string* bytes, std::string* error) {
  bytes->clear();
  const int fd = OpenInputFile(path, maxBytes, error);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) == 0) bytes->reserve(size_t(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may change errno, so it is saved first.
      const int err = errno;
      ::close(fd);
      bytes->clear();
      if (error) *error = std::strerror(err);
      return false;
    }
    if (n == 0) break;
    // The file can grow after the size check. With maxBytes 10 and 8 bytes held, a read of 3 is
    // refused and the partial content dropped.
    if (bytes->size() + size_t(n) > maxBytes) {
      ::close(fd);
      bytes->clear();
      if (error) *error = MoreThan(maxBytes);
      return false;
    }
    bytes->append(buffer, size_t(n));
  }
  ::close(fd);
  return true;
}

}  // namespace oxrt
