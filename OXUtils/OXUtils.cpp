/*
 * Splits, joins and queries file paths, keeps a growable array of owned strings, and expands
 * environment variables in texts. A FileSystemPath is itself the path string: its getters split
 * that string anew on each call, and its setters split it, replace one part and join the parts
 * again. StringArray owns one heap string for each allocated slot, used or spare, and its growing,
 * copying and clearing rest on that. The network functions report no connections, so paths come
 * back from them untranslated.
 */
#include "OXUtils.h"

#include <cwctype>
#include <vector>

namespace {

constexpr size_t c_driveChars = 3;
constexpr size_t c_dirChars = 4096;
constexpr size_t c_nameChars = 256;
// The sum of the four part buffers, 3 + 4096 + 256 + 256 = 4611, so whatever Split returns fits
// when joined again.
constexpr size_t c_joinedChars = 4611;
constexpr DWORD c_longPathChars = 4096;

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

// ---------------------------------------------------------------------------
// FileSystemPath

FileSystemPath::FileSystemPath() = default;

FileSystemPath::FileSystemPath(wchar_t* relPath) : CString(relPath) { FullPath(); }

FileSystemPath::FileSystemPath(const CString& relPath) : CString(relPath) { FullPath(); }

// The joined text is taken as it is and not made absolute, so a path built from relative parts
// stays relative.
FileSystemPath::FileSystemPath(const CString& drive, const CString& dir, const CString& fname, const CString& ext) {
  Join(Parts{drive, dir, fname, ext});
}

// Copying runs FullPath again, so the copy of a relative path becomes absolute. The defaulted
// assignment copies the text unchanged.
FileSystemPath::FileSystemPath(const FileSystemPath& other) : CString(other) { FullPath(); }

FileSystemPath::FileSystemPath(HINSTANCE hModule) {
  std::vector<wchar_t> buffer(c_longPathChars, L'\0');
  const DWORD n = GetModuleFileNameW(hModule, buffer.data(), c_longPathChars);
  // A length equal to the buffer size means the name was cut off. The path then stays empty, as it
  // does when the call fails.
  if (n > 0 && n < c_longPathChars) CString::operator=(buffer.data());
}

FileSystemPath::~FileSystemPath() = default;

// "C:\data\map.txt" splits into "C:", "\data\", "map" and ".txt": the directory keeps its
// separators and the extension its dot.
FileSystemPath::Parts FileSystemPath::Split() const {
  std::vector<wchar_t> drive(c_driveChars), dir(c_dirChars), fname(c_nameChars), ext(c_nameChars);
  _wsplitpath_s(GetString(), drive.data(), drive.size(), dir.data(), dir.size(), fname.data(), fname.size(), ext.data(),
                ext.size());
  return Parts{drive.data(), dir.data(), fname.data(), ext.data()};
}

void FileSystemPath::Join(const Parts& parts) {
  std::vector<wchar_t> joined(c_joinedChars, L'\0');
  _wmakepath_s(joined.data(), joined.size(), parts.drive, parts.dir, parts.fname, parts.ext);
  CString::operator=(joined.data());
}

void FileSystemPath::FullPath() {
  std::vector<wchar_t> absolute(c_longPathChars, L'\0');
  // When the path can't be resolved, the text stays as it was given.
  if (_wfullpath(absolute.data(), GetString(), absolute.size()) != nullptr) CString::operator=(absolute.data());
}

CString FileSystemPath::GetDrive() const { return Split().drive; }
CString FileSystemPath::GetDirectory() const { return Split().dir; }
CString FileSystemPath::GetBaseName() const { return Split().fname; }
CString FileSystemPath::GetExtension() const { return Split().ext; }

// Like the other three setters, this rebuilds the whole string from its parts and does not make it
// absolute again.
void FileSystemPath::SetDrive(const CString& drive) {
  Parts p = Split();
  p.drive = drive;
  Join(p);
}
void FileSystemPath::SetDirectory(const CString& dir) {
  Parts p = Split();
  p.dir = dir;
  Join(p);
}
void FileSystemPath::SetBaseName(const CString& fname) {
  Parts p = Split();
  p.fname = fname;
  Join(p);
}
void FileSystemPath::SetExtension(const CString& ext) {
  Parts p = Split();
  p.ext = ext;
  Join(p);
}

// "C:\data\map.txt" gives "C:\data", or "C:\data\" when the slash is kept. For "C:\" without the
// slash only "C:" is left.
CString FileSystemPath::GetPath(bool keepTrailingSlash) const {
  Parts p = Split();
  CString dir = p.dir;
  if (!keepTrailingSlash && !dir.IsEmpty() && IsSeparator(dir[dir.GetLength() - 1]))
    dir = dir.Left(dir.GetLength() - 1);
  return p.drive + dir;
}

CString FileSystemPath::GetFile() const {
  Parts p = Split();
  return p.fname + p.ext;
}

void FileSystemPath::AppendFile(const CString& name) {
  if (IsEmpty() || !IsSeparator(GetAt(GetLength() - 1))) *this += L"/";
  *this += name;
}

bool FileSystemPath::Exists() const { return GetFileAttributesW(GetString()) != INVALID_FILE_ATTRIBUTES; }

bool FileSystemPath::IsFile() const {
  const DWORD a = GetFileAttributesW(GetString());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool FileSystemPath::IsDirectory() const {
  const DWORD a = GetFileAttributesW(GetString());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so it must be ruled
  // out before the bit is tested.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

CString FileSystemPath::GetUNCPath() const {
  CString unc;
  GetUNCName(*this, unc);
  return unc;
}

// ---------------------------------------------------------------------------
// StringArray

StringArray::StringArray() = default;

// The member initializers have already made this an empty array, which the assignment needs
// because it clears the old content first.
StringArray::StringArray(const StringArray& other) { *this = other; }

StringArray& StringArray::operator=(const StringArray& other) {
  // Without this check, RemoveAll would delete the very strings about to be copied.
  if (this == &other) return *this;
  RemoveAll();
  m_growBy = other.m_growBy;
  SetSize(other.m_size);
  for (int i = 0; i < other.m_size; ++i) *m_ppStrings[i] = *other.m_ppStrings[i];
  return *this;
}

StringArray::~StringArray() { RemoveAll(); }

// Slots below m_sizeAlloc each own a string, while m_size only tells how many are in use.
// Shrinking therefore frees nothing, and a slot that comes back into use still holds its former
// text until it is assigned.
void StringArray::SetSize(int newSize, int growBy) {
  if (growBy > 0) m_growBy = growBy;
  if (newSize < 0) throw ErrNegativeSize;
  if (newSize > m_sizeAlloc) {
    // Grows by at least m_growBy to spare reallocations: with 10 slots and a step of 10, size 11
    // allocates 20 and size 50 allocates 50.
    const int alloc = newSize > m_sizeAlloc + m_growBy ? newSize : m_sizeAlloc + m_growBy;
    CString** slots = new CString*[size_t(alloc)];
    for (int i = 0; i < m_sizeAlloc; ++i) slots[i] = m_ppStrings[i];
    for (int i = m_sizeAlloc; i < alloc; ++i) slots[i] = new CString();
    delete[] m_ppStrings;
    m_ppStrings = slots;
    m_sizeAlloc = alloc;
  }
  m_size = newSize;
}

void StringArray::CheckIndex(int idx) const {
  if (idx < 0 || idx >= m_size) throw ErrBadIndex;
}

CString StringArray::Get(int idx) const {
  CheckIndex(idx);
  return *m_ppStrings[idx];
}

CString StringArray::operator[](int idx) const { return Get(idx); }

// Growing moves the pointers and not the strings, so the reference survives SetSize. RemoveAll and
// assignment to the array end it.
CString& StringArray::operator[](int idx) {
  CheckIndex(idx);
  return *m_ppStrings[idx];
}

void StringArray::Set(int idx, const CString& s) {
  CheckIndex(idx);
  *m_ppStrings[idx] = s;
}

void StringArray::Set(int idx, const wchar_t* s) { Set(idx, CString(s ? s : L"")); }

// Appending goes through -1; an idx equal to the size is refused like any other index outside the
// array.
void StringArray::Insert(const CString& s, int idx) {
  if (idx == -1)
    idx = m_size;
  else if (idx >= m_size || idx < 0)
    throw ErrBadIndex;
  SetSize(m_size + 1);
  // Runs from the end down, so each text is moved on before its slot is overwritten.
  for (int i = m_size - 1; i > idx; --i) *m_ppStrings[i] = *m_ppStrings[i - 1];
  *m_ppStrings[idx] = s;
}

void StringArray::Insert(const wchar_t* s, int idx) { Insert(CString(s ? s : L""), idx); }

void StringArray::Remove(int idx, int count) {
  CheckIndex(idx);
  if (count < 0 || idx + count > m_size) throw ErrRemovePastEnd;
  // Closes the gap by copying texts down: removing 2 at index 1 of 5 moves items 3 and 4 to 1 and
  // 2. The slots left over stay allocated.
  for (int i = idx; i + count < m_size; ++i) *m_ppStrings[i] = *m_ppStrings[i + count];
  m_size -= count;
}

void StringArray::RemoveAll() {
  // Goes up to m_sizeAlloc because the spare slots own strings too.
  for (int i = 0; i < m_sizeAlloc; ++i) delete m_ppStrings[i];
  delete[] m_ppStrings;
  m_ppStrings = nullptr;
  m_size = m_sizeAlloc = 0;
}

// ---------------------------------------------------------------------------
// Network paths and environment variables.

BOOL GetDiskShares(StringArray& /*shareNames*/, StringArray& /*localNames*/) { return FALSE; }

BOOL GetDiskConnections(StringArray& /*uncNames*/, StringArray& /*driveNames*/) { return FALSE; }

// uncPath receives the path itself first, so it is filled even when FALSE is returned.
// GetDiskConnections reports FALSE here, which ends the search before the loop.
BOOL GetUniversalPathName(const CString& path, CString& uncPath, DWORD /*bufferSize*/) {
  uncPath = path;
  if (path.GetLength() < 2 || path[1] != L':' || !std::iswalpha(wint_t(path[0]))) return FALSE;
  StringArray uncNames, driveNames;
  if (!GetDiskConnections(uncNames, driveNames)) return FALSE;
  const wchar_t letter = wchar_t(std::towupper(wint_t(path[0])));
  for (int i = 0; i < driveNames.GetSize() && i < uncNames.GetSize(); ++i) {
    const CString drive = driveNames.Get(i);
    if (!drive.IsEmpty() && wchar_t(std::towupper(wint_t(drive[0]))) == letter) {
      // Mid(2) drops the letter and colon, so the rest of the path follows the network name
      // directly.
      uncPath = uncNames.Get(i) + path.Mid(2);
      return TRUE;
    }
  }
  return FALSE;
}

HRESULT GetUNCName(const CString& path, CString& uncPath) {
  uncPath = path;
  return S_OK;
}

// Goes through the text once; values put in are not searched for further names. An underscore ends
// a name, so "$MY_DIR" looks up "MY" and keeps "_DIR" as text.
CString ExpandEnvironmentVariables(const CString& path) {
  CString out;
  const int n = path.GetLength();
  for (int i = 0; i < n;) {
    if (path[i] != L'$') {
      out += path[i++];
      continue;
    }
    int end = i + 1;
    while (end < n && std::iswalnum(wint_t(path[end]))) ++end;
    const CString name = path.Mid(i + 1, end - i - 1);
    std::vector<wchar_t> value(c_longPathChars, L'\0');
    const DWORD got = name.IsEmpty() ? 0 : GetEnvironmentVariableW(name, value.data(), c_longPathChars);
    // An unset variable, an empty value, a value too long for the buffer and a lone "$" all leave
    // the original characters in place.
    if (got > 0 && got < c_longPathChars)
      out += value.data();
    else
      out += path.Mid(i, end - i);
    i = end;
  }
  return out;
}
