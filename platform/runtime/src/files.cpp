// Files and folders on POSIX paths; '\\' is accepted as a separator.
#include <windows.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "text.h"

namespace {
// Carries Win32 and C runtime file calls over to POSIX: a path becomes UTF-8 with forward slashes,
// the system call runs, and a failure is reported as a last-error code by the Win32 functions or
// through errno by the runtime ones. A search is a snapshot: Find gathers the matches up front in
// a heap FindState whose address serves as the handle, the first and next calls walk it with a
// cursor, and the close call frees it. Both search families share that state and differ only in
// the record they fill. Splitting and joining paths is pure text work and never touches the disk.
std::string ToPath(const wchar_t* w) {
  std::string s = oxrt::WideToUtf8(w);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Several errno values share one code, so detail is lost here. Callers that can tell more from the
// context test errno themselves first: CreateDirectoryW, for instance, turns ENOENT into
// ERROR_PATH_NOT_FOUND. Values not listed end up as ERROR_INVALID_PARAMETER.
DWORD Win32FromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST:
    case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_WRITE_FAULT;
    case EINVAL:
    case ENAMETOOLONG: return ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_PARAMETER;
  }
}

// Must come straight after the failed call, because another library call in between may change
// errno.
BOOL Fail() {
  SetLastError(Win32FromErrno(errno));
  return FALSE;
}

// A missing parent folder is a missing path, not a missing file.
DWORD MissingError(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // Without a slash the parent is the working folder, and with the only slash at index 0 it is the
  // root. Both are taken to exist, so just the file can be missing.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  // For "a/b/c.txt" this looks at "a/b": if that is there the file is missing, otherwise the path
  // is.
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// Windows name matching: '*' and '?', without regard to case; "*.*" matches every name.
bool Match(const char* pat, const char* name) {
  if (std::strcmp(pat, "*.*") == 0) return true;
  // star is the last '*' seen and resume is the place in the name where the text after that '*' is
  // currently being tried.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    char p = *pat, n = *name;
    if (p == '*') {
      // A '*' starts out matching nothing: the pattern moves on while the name stays put.
      star = pat++;
      resume = name;
      continue;
    }
    // Folds ASCII letters only; other bytes of a UTF-8 name have to be equal.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
    if (p == '?' || (p && lower(p) == lower(n))) {
      ++pat;
      ++name;
    } else if (star) {
      // On a mismatch the last '*' swallows one more character and the rest is tried again. With
      // "*b" and "abb", the first 'b' matches too early, the leftover 'b' leads back here, and the
      // second try ends exactly at the end of the name. Going back to an earlier '*' is not
      // needed.
      pat = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pat == '*') ++pat;
  // The name is used up, so what remains of the pattern may only be stars: "a*" matches "a", "a?"
  // does not.
  return *pat == 0;
}

// 11644473600 is the number of seconds from 1601 to 1970, so the Unix epoch itself gives
// 116444736000000000. The sum is done signed so that times before 1970 come out right, and a rest
// below 100 ns is dropped.
uint64_t FileTimeOf(const struct timespec& ts) {
  // 100-ns intervals since 1601-01-01.
  return uint64_t(int64_t(ts.tv_sec) + 11644473600LL) * 10000000ull + uint64_t(ts.tv_nsec / 100);
}

// One match, with its stat data as it was when the search began; later changes to the file do not
// show in it.
struct Entry {
  std::string name;
  std::string full;
  struct stat st;
};

// next is the index of the first entry not yet handed out. Find returns a state only with at least
// one entry in it, so the first call may index without a check.
struct FindState {
  std::vector<Entry> entries;
  size_t next = 0;
};

DWORD AttributesOf(const std::string& name, const struct stat& st, const std::string& full) {
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  (void)full;
  // Read-only is a property of the file (no write permission for anyone), not of the caller.
  if (!S_ISDIR(st.st_mode) && !(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) a |= FILE_ATTRIBUTE_READONLY;
  // A leading dot is the POSIX sign for a hidden name; "." and ".." are folder links and are left
  // out.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") a |= FILE_ATTRIBUTE_HIDDEN;
  // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it appears just when no other bit is set.
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

// Lists the entries of pattern's folder that match its last component.
FindState* Find(const std::string& pattern, DWORD& error) {
  size_t slash = pattern.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  auto* state = new FindState();
  // A pattern that ends in a slash names no entry, so there is nothing to match.
  if (last.empty()) {
    delete state;
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  // A plain name needs no folder listing: one stat decides. The entry then carries the name as the
  // caller wrote it, and the file system decides whether case matters.
  if (last.find_first_of("*?") == std::string::npos) {
    struct stat st;
    if (::stat(pattern.c_str(), &st) != 0) {
      delete state;
      error = MissingError(pattern);
      return nullptr;
    }
    state->entries.push_back({last, pattern, st});
    return state;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    delete state;
    error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  // Entries keep the order readdir gives, which is not sorted. "." and ".." pass through Match
  // like other names, so "*" reports them if the folder lists them.
  while (struct dirent* e = readdir(d)) {
    if (!Match(last.c_str(), e->d_name)) continue;
    struct stat st;
    std::string full = dir + "/" + e->d_name;
    // stat follows a link and describes its target. For a dangling link it fails, and lstat then
    // describes the link itself so that it is still listed. An entry that fails both, such as one
    // deleted meanwhile, is skipped.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    state->entries.push_back({e->d_name, full, st});
  }
  closedir(d);
  // The folder did open, so an empty result is a missing file and not a missing path.
  if (state->entries.empty()) {
    delete state;
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  return state;
}

template <class Char>
void CopyName(Char* dst, const std::wstring& w);
template <>
void CopyName<wchar_t>(wchar_t* dst, const std::wstring& w) {
  // dst must hold MAX_PATH characters; a longer name is cut to leave room for the terminator.
  size_t n = std::min<size_t>(w.size(), MAX_PATH - 1);
  std::wmemcpy(dst, w.data(), n);
  dst[n] = 0;
}

void FillFindData(const Entry& e, WIN32_FIND_DATAW* fd) {
  // Fields not set below read as zero.
  std::memset(fd, 0, sizeof *fd);
  fd->dwFileAttributes = AttributesOf(e.name, e.st, e.full);
  // The creation time is taken from st_ctim, which is the last change of the inode, so a chmod
  // moves it too.
  uint64_t wt = FileTimeOf(e.st.st_mtim), at = FileTimeOf(e.st.st_atim), ct = FileTimeOf(e.st.st_ctim);
  // A FILETIME holds the low half first, then the high half.
  fd->ftLastWriteTime = {DWORD(wt), DWORD(wt >> 32)};
  fd->ftLastAccessTime = {DWORD(at), DWORD(at >> 32)};
  fd->ftCreationTime = {DWORD(ct), DWORD(ct >> 32)};
  uint64_t size = S_ISDIR(e.st.st_mode) ? 0 : uint64_t(e.st.st_size);
  // The size is split over two 32-bit fields: 5 GiB is 0x140000000, which gives high 1 and low
  // 0x40000000.
  fd->nFileSizeHigh = DWORD(size >> 32);
  fd->nFileSizeLow = DWORD(size);
  CopyName(fd->cFileName, oxrt::Utf8ToWide(e.name));
}

// Fills what the narrow and wide records have in common. The name differs in type, so the FillCrt
// overloads add it.
template <class Data>
void FillCrtData(const Entry& e, Data* fd) {
  unsigned a = 0;
  if (S_ISDIR(e.st.st_mode)) a |= _A_SUBDIR;
  if (!S_ISDIR(e.st.st_mode) && !(e.st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH))) a |= _A_RDONLY;
  if (!e.name.empty() && e.name[0] == '.' && e.name != "." && e.name != "..") a |= _A_HIDDEN;
  fd->attrib = a;
  fd->time_create = int64_t(e.st.st_ctim.tv_sec);
  fd->time_access = int64_t(e.st.st_atim.tv_sec);
  fd->time_write = int64_t(e.st.st_mtim.tv_sec);
  // The field has 32 bits. The cap makes a 5 GiB file report 4294967295, where a plain cast would
  // wrap to 1 GiB.
  fd->size = S_ISDIR(e.st.st_mode) ? 0 : uint32_t(std::min<uint64_t>(uint64_t(e.st.st_size), UINT32_MAX));
}
// The narrow record gets the name as its UTF-8 bytes, unconverted.
void FillCrt(const Entry& e, _finddata_t* fd) {
  FillCrtData(e, fd);
  size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
  std::memcpy(fd->name, e.name.data(), n);
  fd->name[n] = 0;
}
void FillCrt(const Entry& e, _wfinddata_t* fd) {
  FillCrtData(e, fd);
  CopyName(fd->name, oxrt::Utf8ToWide(e.name));
}

// Reports a path length the Win32 way: the length on success, the size needed otherwise.
DWORD PutPath(const std::wstring& w, DWORD nBufferLength, LPWSTR lpBuffer) {
  // "/tmp/" has 5 characters: a buffer of 5 gets nothing and the result is 6, a buffer of 6 is
  // filled and the result is 5. A result below the buffer length therefore means success.
  if (lpBuffer == nullptr || nBufferLength <= w.size()) return DWORD(w.size() + 1);
  std::wmemcpy(lpBuffer, w.c_str(), w.size() + 1);
  return DWORD(w.size());
}

// On false the reason is in errno, which CopyFileW and MoveFileW read right afterwards.
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  fstat(in, &st);
  // Opening a folder for reading succeeds, so it has to be turned away here; EACCES reaches the
  // caller as ERROR_ACCESS_DENIED.
  if (S_ISDIR(st.st_mode)) {
    close(in);
    errno = EACCES;
    return false;
  }
  // O_EXCL lets the system test and create in one step, so no file can appear in between. A taken
  // name then fails with EEXIST.
  int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
  // A new file gets the permission bits of the source, less the umask; a target that already
  // exists keeps its own.
  int out = open(to.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    // close may overwrite errno, so the cause is saved around it.
    int e = errno;
    close(in);
    errno = e;
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero is the end of the file and counts as success; a negative count is a read error.
      ok = n == 0;
      break;
    }
    // write may accept fewer bytes than asked, so the rest is offered again until the block is
    // gone.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  int e = errno;
  close(in);
  if (close(out) != 0) ok = false;
  errno = e;
  return ok;
}

// Works on the text alone, so links are not resolved, and expects a path that starts with '/'.
// "/a/./b/../c/" collects a and b, drops b at "..", adds c and gives "/a/c/".
std::string Normalize(const std::string& abs) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string part = abs.substr(i, j - i);
    if (part == "..") {
      // ".." at the root has nothing to remove and is ignored.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  if (out.empty()) out.push_back('/');  // not = "/": g++ 12 -O2 warns falsely (-Wrestrict)
  // A trailing slash is kept, except that the root stays a single "/".
  if (abs.size() > 1 && abs.back() == '/' && out != "/") out += '/';
  return out;
}
}  // namespace

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  FindState* s = Find(ToPath(lpFileName), error);
  if (s == nullptr) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  // Hands out entry 0 and leaves the cursor on 1. The caller now owns the handle and has to give
  // it to FindClose.
  FillFindData(s->entries[s->next++], lpFindFileData);
  return s;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* s = static_cast<FindState*>(hFindFile);
  // The state stays alive at the end, so further calls keep giving this error until the handle is
  // closed.
  if (s->next >= s->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  FillFindData(s->entries[s->next++], lpFindFileData);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  if (hFindFile == nullptr || hFindFile == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is the object's own address, so it must not be used or closed again after this.
  delete static_cast<FindState*>(hFindFile);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p = ToPath(lpFileName);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    SetLastError(errno == ENOENT ? MissingError(p) : Win32FromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  size_t slash = p.find_last_of('/');
  // Only the last component decides the hidden bit: "/home/.cache/x" is not hidden.
  return AttributesOf(slash == std::string::npos ? p : p.substr(slash + 1), st, p);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also guarantees that back() below has a character to
  // read.
  std::string dir = (t && *t) ? t : "/tmp";
  // The result ends in a separator so that callers can append a file name directly.
  if (dir.back() != '/') dir += '/';
  return PutPath(oxrt::Utf8ToWide(dir), nBufferLength, lpBuffer);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) {
    SetLastError(Win32FromErrno(errno));
    // Zero is the failure value; PutPath never returns it for a path that is not empty.
    return 0;
  }
  return PutPath(oxrt::Utf8ToWide(buf), nBufferLength, lpBuffer);
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, void* /*lpSecurityAttributes*/) {
  if (lpPathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (mkdir(ToPath(lpPathName).c_str(), 0777) != 0) {
    // mkdir creates only the last level, so ENOENT here means that a parent is missing.
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32FromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string p = ToPath(lpFileName);
  struct stat st;
  // Folders are refused up front because unlink reports them with different errno values on
  // different systems. lstat does not follow links, so a link to a folder is itself deleted.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (unlink(p.c_str()) != 0) {
    SetLastError(errno == ENOENT ? MissingError(p) : Win32FromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (lpPathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (rmdir(ToPath(lpPathName).c_str()) != 0) {
    // POSIX allows either value for a folder that is not empty. Both are caught before Fail, which
    // would report ERROR_ALREADY_EXISTS.
    if (errno == ENOTEMPTY || errno == EEXIST) {
      SetLastError(145);  // ERROR_DIR_NOT_EMPTY
      return FALSE;
    }
    return Fail();
  }
  return TRUE;
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = ToPath(lpExistingFileName), to = ToPath(lpNewFileName);
  if (!CopyContents(from, to, bFailIfExists != FALSE)) {
    // The shared table would give ERROR_ALREADY_EXISTS; a copy reports a taken target as
    // ERROR_FILE_EXISTS.
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    return Fail();
  }
  return TRUE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string from = ToPath(lpExistingFileName), to = ToPath(lpNewFileName);
  struct stat st;
  // rename would silently replace the target, so this check has to come first. With lstat even a
  // dangling link counts as taken.
  if (::lstat(to.c_str(), &st) == 0) {  // never replaces an existing file
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return TRUE;
  // EXDEV means the two paths lie on different file systems, where rename cannot work; the file is
  // copied and then deleted instead. A folder does not get across this way, because CopyContents
  // refuses it.
  if (errno != EXDEV) return Fail();
  if (!CopyContents(from, to, true)) return Fail();
  // The source goes only after a complete copy. If this fails, both files remain.
  if (unlink(from.c_str()) != 0) return Fail();
  return TRUE;
}

wchar_t* _wfullpath(wchar_t* absPath, const wchar_t* relPath, size_t maxLength) {
  // A null path is treated like an empty one and resolves to the current folder.
  std::string rel = relPath ? ToPath(relPath) : std::string();
  std::string abs;
  if (!rel.empty() && rel[0] == '/') {
    abs = rel;
  } else {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf) == nullptr) return nullptr;
    abs = std::string(buf) + "/" + rel;
  }
  std::wstring w = oxrt::Utf8ToWide(Normalize(abs));
  // Without a buffer the result is allocated with malloc, belongs to the caller and maxLength is
  // ignored. With one, maxLength counts the terminator as well.
  if (absPath == nullptr) {
    absPath = static_cast<wchar_t*>(std::malloc((w.size() + 1) * sizeof(wchar_t)));
    if (absPath == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
  } else if (w.size() + 1 > maxLength) {
    errno = ERANGE;
    return nullptr;
  }
  std::wmemcpy(absPath, w.c_str(), w.size() + 1);
  return absPath;
}

int _waccess(const wchar_t* path, int mode) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // F_OK is 0, so mode 0 asks only whether the path exists; 2 adds writing, 4 adds reading and 6
  // both.
  int m = F_OK;
  if (mode & 2) m |= W_OK;
  if (mode & 4) m |= R_OK;
  return access(ToPath(path).c_str(), m) == 0 ? 0 : -1;
}

int _wmkdir(const wchar_t* dirname) {
  if (dirname == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return mkdir(ToPath(dirname).c_str(), 0777) == 0 ? 0 : -1;
}

int _wremove(const wchar_t* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // On POSIX, remove also deletes an empty folder, unlike DeleteFileW.
  return std::remove(ToPath(path).c_str()) == 0 ? 0 : -1;
}

namespace {
template <class Data>
intptr_t FindFirstCrt(const std::string& pattern, Data* fileinfo) {
  if (fileinfo == nullptr) {
    errno = EINVAL;
    return -1;
  }
  DWORD error = 0;
  FindState* s = Find(pattern, error);
  if (s == nullptr) {
    // The finer code from Find is dropped: a missing folder and a pattern without matches both
    // give ENOENT.
    errno = ENOENT;
    return -1;
  }
  FillCrt(s->entries[s->next++], fileinfo);
  // The address of a live object is neither 0 nor -1, so the next and close calls can reject those
  // two values.
  return reinterpret_cast<intptr_t>(s);
}
template <class Data>
int FindNextCrt(intptr_t handle, Data* fileinfo) {
  if (handle == -1 || handle == 0 || fileinfo == nullptr) {
    errno = EINVAL;
    return -1;
  }
  auto* s = reinterpret_cast<FindState*>(handle);
  if (s->next >= s->entries.size()) {
    // ENOENT is the normal sign that the list is used up.
    errno = ENOENT;
    return -1;
  }
  FillCrt(s->entries[s->next++], fileinfo);
  return 0;
}
}  // namespace

intptr_t _findfirst(const char* filespec, struct _finddata_t* fileinfo) {
  if (filespec == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // A narrow pattern is used as the file system's own bytes, so only the separators change.
  std::string p = filespec;
  for (char& c : p)
    if (c == '\\') c = '/';
  return FindFirstCrt(p, fileinfo);
}
int _findnext(intptr_t handle, struct _finddata_t* fileinfo) { return FindNextCrt(handle, fileinfo); }
intptr_t _wfindfirst(const wchar_t* filespec, struct _wfinddata_t* fileinfo) {
  if (filespec == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return FindFirstCrt(ToPath(filespec), fileinfo);
}
int _wfindnext(intptr_t handle, struct _wfinddata_t* fileinfo) { return FindNextCrt(handle, fileinfo); }
int _findclose(intptr_t handle) {
  if (handle == -1 || handle == 0) {
    errno = EINVAL;
    return -1;
  }
  delete reinterpret_cast<FindState*>(handle);
  return 0;
}

// ---------------------------------------------------------------------------
// Splitting and joining paths.
namespace {
// A null dst means the caller does not want this part. cap includes the terminator and must be at
// least 1, because cap - 1 would wrap at 0.
template <class Char>
void Put(Char* dst, size_t cap, const Char* from, size_t n) {
  if (dst == nullptr) return;
  n = std::min(n, cap - 1);
  for (size_t i = 0; i < n; ++i) dst[i] = from[i];
  dst[n] = 0;
}

template <class Char>
size_t Len(const Char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Cuts the path into four pieces that, joined again, give the input, unless a piece is too long
// for its buffer. "C:\a.b\file.tar.gz" gives "C:", "\a.b\", "file.tar" and ".gz".
template <class Char>
void Split(const Char* path, Char* drive, Char* dir, Char* fname, Char* ext, size_t driveCap = _MAX_DRIVE,
           size_t dirCap = _MAX_DIR, size_t fnameCap = _MAX_FNAME, size_t extCap = _MAX_EXT) {
  static const Char kEmpty[1] = {0};
  if (path == nullptr) path = kEmpty;
  size_t n = Len(path);
  size_t start = 0;
  if (n >= 2 && path[1] == Char(':') &&
      ((path[0] >= Char('A') && path[0] <= Char('Z')) || (path[0] >= Char('a') && path[0] <= Char('z')))) {
    Put(drive, driveCap, path, 2);
    start = 2;
  } else {
    Put(drive, driveCap, path, 0);
  }
  size_t lastSep = std::string::npos;
  for (size_t i = start; i < n; ++i)
    if (path[i] == Char('/') || path[i] == Char('\\')) lastSep = i;
  // The folder part keeps its last separator; without a separator it is empty and the name starts
  // right after the drive.
  size_t nameStart = lastSep == std::string::npos ? start : lastSep + 1;
  Put(dir, dirCap, path + start, nameStart - start);
  size_t dot = std::string::npos;
  // The scan starts at the name, so a dot in a folder name does not count, and the last dot wins.
  // ".profile" gives an empty name and the extension ".profile".
  for (size_t i = nameStart; i < n; ++i)
    if (path[i] == Char('.')) dot = i;
  if (dot == std::string::npos) dot = n;
  Put(fname, fnameCap, path + nameStart, dot - nameStart);
  Put(ext, extCap, path + dot, n - dot);
}

// Adds the punctuation that the parts lack: "C", "dir", "f" and "txt" give "C:dir/f.txt". Null or
// empty parts are left out, and a result too long for pathCap is cut.
template <class Char>
void Make(Char* path, const Char* drive, const Char* dir, const Char* fname, const Char* ext,
          size_t pathCap = _MAX_PATH) {
  if (path == nullptr) return;
  std::basic_string<Char> out;
  if (drive && *drive) {
    // Only the first character counts, so "C" and "C:" give the same drive.
    out += drive[0];
    out += Char(':');
  }
  if (dir && *dir) {
    out += dir;
    Char last = out.back();
    if (last != Char('/') && last != Char('\\')) out += Char('/');
  }
  if (fname) out += fname;
  if (ext && *ext) {
    if (*ext != Char('.')) out += Char('.');
    out += ext;
  }
  size_t n = std::min<size_t>(out.size(), pathCap - 1);
  for (size_t i = 0; i < n; ++i) path[i] = out[i];
  path[n] = 0;
}
}  // namespace

// This form gets no sizes, so each buffer given must hold the matching _MAX_ constant.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  Split(path, drive, dir, fname, ext);
}
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext) {
  Make(path, drive, dir, fname, ext);
}
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext) {
  Split(path, drive, dir, fname, ext);
}
void _wmakepath(wchar_t* path, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext) {
  Make(path, drive, dir, fname, ext);
}
int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveCount, wchar_t* dir, size_t dirCount, wchar_t* fname,
                  size_t fnameCount, wchar_t* ext, size_t extCount) {
  // A size of 0 is refused only for buffers that are given, since Put cannot handle it. A null
  // path is an error here, while Split itself would take it as empty.
  if (path == nullptr || (drive && driveCount == 0) || (dir && dirCount == 0) || (fname && fnameCount == 0) ||
      (ext && extCount == 0))
    return EINVAL;
  Split(path, drive, dir, fname, ext, driveCount, dirCount, fnameCount, extCount);
  return 0;
}
int _wmakepath_s(wchar_t* path, size_t count, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext) {
  if (path == nullptr || count == 0) return EINVAL;
  Make(path, drive, dir, fname, ext, count);
  return 0;
}
