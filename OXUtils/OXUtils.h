// Path toolkit shared by the core and renderer libraries: a path held as a
// wide string, a growable string array, the network-path translations and
// environment-variable expansion. Compiled into each library that uses it.
#pragma once

#include <atlbase.h>
#include <atlstr.h>

#include <windows.h>

// A path as a wide string. Texts handed to the constructors are made absolute;
// both '/' and '\' separate folders, and a path may begin with a drive.
class FileSystemPath : public CString {
 public:
  FileSystemPath();
  FileSystemPath(wchar_t* relPath);
  FileSystemPath(const CString& relPath);
  FileSystemPath(const CString& drive, const CString& dir, const CString& fname, const CString& ext);
  FileSystemPath(const FileSystemPath& other);
  explicit FileSystemPath(HINSTANCE hModule);
  FileSystemPath& operator=(const FileSystemPath&) = default;
  ~FileSystemPath();

  CString GetDrive() const;
  CString GetDirectory() const;
  CString GetBaseName() const;
  CString GetExtension() const;
  void SetDrive(const CString& drive);
  void SetDirectory(const CString& dir);
  void SetBaseName(const CString& fname);
  void SetExtension(const CString& ext);

  // Drive and directory; without the directory's trailing separator unless asked.
  CString GetPath(bool keepTrailingSlash) const;
  // Base name and extension: everything after the last separator.
  CString GetFile() const;
  // Appends a separator when the path does not end in one, then the name.
  void AppendFile(const CString& name);

  bool Exists() const;
  bool IsFile() const;
  bool IsDirectory() const;
  CString GetUNCPath() const;

 private:
  struct Parts {
    CString drive, dir, fname, ext;
  };
  Parts Split() const;
  void Join(const Parts& parts);
  void FullPath();
};

// A growable array of strings. Misuse throws a StringArray::Errors value.
class StringArray {
 public:
  enum Errors { ErrNegativeSize = 0, ErrBadIndex = 1, ErrRemovePastEnd = 2 };

  StringArray();
  StringArray(const StringArray& other);
  StringArray& operator=(const StringArray& other);
  ~StringArray();

  int GetSize() const { return m_size; }
  void SetSize(int newSize, int growBy = -1);
  CString Get(int idx) const;
  CString operator[](int idx) const;
  CString& operator[](int idx);
  void Set(int idx, const CString& s);
  void Set(int idx, const wchar_t* s);
  // idx -1 appends.
  void Insert(const CString& s, int idx = -1);
  void Insert(const wchar_t* s, int idx = -1);
  void Remove(int idx, int count = 1);
  void RemoveAll();

 private:
  void CheckIndex(int idx) const;

  CString** m_ppStrings = nullptr;
  int m_size = 0;
  int m_sizeAlloc = 0;
  int m_growBy = 10;
};

// Network shares and connections: this platform has none.
BOOL GetDiskShares(StringArray& shareNames, StringArray& localNames);
BOOL GetDiskConnections(StringArray& uncNames, StringArray& driveNames);
// Translates a drive-letter path through the network connections; false when none applies.
BOOL GetUniversalPathName(const CString& path, CString& uncPath, DWORD bufferSize);
HRESULT GetUNCName(const CString& path, CString& uncPath);
// Replaces each $NAME (letters and digits) by the variable's value; unset names stay.
CString ExpandEnvironmentVariables(const CString& path);
