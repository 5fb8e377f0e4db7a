// The Win32 subset the libraries call: modules, resources, registry,
// environment, strings, files, synchronisation, time.
#pragma once

#include "oxrt/com.h"

// ---------------------------------------------------------------------------
// Modules. LoadLibrary runs DllMain(attach) after dlopen; bare names are
// searched in the runtime's folder, then OXRT_LIBRARY_PATH, then the loader's path.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001

// void(*)() so that casts to the entry point's real type compile cleanly under -Wextra.
typedef void (*FARPROC)();
// LoadServer calls this while it holds the servers' lock and turns a null result into
// CO_E_DLLNOTFOUND; the reason is then taken from OxGetLoaderMessage.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// CoFreeUnusedLibraries drops a server from its tables before it calls this, because
// DllMain(detach) may call back into the runtime.
BOOL FreeLibrary(HMODULE hLibModule);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
// Null when the name is not exported. Activation refuses a server without DllGetClassObject, but
// one without DllCanUnloadNow is accepted and stays loaded.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The loader's last message (dlerror text) for the calling thread, or empty.
const char* OxGetLoaderMessage();
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleFileName GetModuleFileNameW
#define GetModuleHandle GetModuleHandleW

// ---------------------------------------------------------------------------
// Resources.
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
// Tests that no bit above the low 16 is set, so MAKEINTRESOURCEW(6) passes and a null pointer
// counts as the integer 0. Make this test before reading a type or name as text.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_BITMAP MAKEINTRESOURCEW(2)
// An integer dressed as a pointer, never to be dereferenced; 6 is the typeId that string entries
// carry in OxResourceTable.
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define IMAGE_BITMAP 0
#define LR_DEFAULTCOLOR 0x0000
#define LR_CREATEDIBSECTION 0x2000

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
#define LoadString LoadStringW
// The name comes before the type here, while OxResourceEntry lists the type first. The result goes
// to LoadResource and then LockResource for the bytes, and to SizeofResource for their count.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
#define FindResource FindResourceW
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
#define LoadImage LoadImageW
// Ends a bitmap handle from LoadImageW together with the .bmp bytes it owns, so the bmp pointer in
// an OxBitmapInfo must not be used afterwards.
BOOL DeleteObject(HANDLE ho);

// Message boxes: no window here; the caption and text go to stderr as one line.
#define MB_OK 0x00000000L
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
#define MessageBox MessageBoxW

// ---------------------------------------------------------------------------
// Language. The user's language comes from the POSIX locale; tests override it.
#define LANG_NEUTRAL 0x00
#define LANG_ARABIC 0x01
#define LANG_ENGLISH 0x09
#define LANG_FRENCH 0x0c
#define LANG_GERMAN 0x07
#define LANG_HEBREW 0x0d
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_NEUTRAL 0x00
// The low 10 bits are the language and the 6 above them the sublanguage: 0x0409 gives 0x09
// (LANG_ENGLISH) here and 1 (SUBLANG_DEFAULT) from SUBLANGID.
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
// The reverse of the two macros above: MAKELANGID(LANG_GERMAN, SUBLANG_DEFAULT) is 1 << 10 | 7,
// which is 0x0407.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
// Keeps the low 16 bits, which drops the sort id that MAKELCID puts above them: 0x00010407 gives
// 0x0407.
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))
LANGID GetUserDefaultLangID();
LCID GetUserDefaultLCID();
LCID GetThreadLocale();
// Test hook: 0 restores the locale-derived value.
void OxSetUserDefaultLangID(LANGID langid);

// ---------------------------------------------------------------------------
// Environment, errors.
DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
BOOL SetEnvironmentVariableW(LPCWSTR lpName, LPCWSTR lpValue);
#define GetEnvironmentVariable GetEnvironmentVariableW
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
// With this flag FormatMessageW takes lpBuffer as the address of a pointer, cast to LPWSTR, and
// stores there a buffer that the caller releases with LocalFree.
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, void* Arguments);
HANDLE LocalFree(HANDLE hMem);

// ---------------------------------------------------------------------------
// Strings. CP_ACP is UTF-8 here.
#define CP_ACP 0
#define CP_UTF8 65001
// FromUtf8 calls this twice: with no buffer to learn the count, then with a buffer of that size.
// An explicit cbMultiByte yields a count without a terminator; -1 reads up to the terminator and
// counts it too.
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
LPWSTR CharLowerW(LPWSTR lpsz);
LPWSTR CharUpperW(LPWSTR lpsz);
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
int _stricmp(const char* a, const char* b);
int _strnicmp(const char* a, const char* b, size_t n);
int lstrlenW(LPCWSTR s);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

// ---------------------------------------------------------------------------
// Synchronisation.
struct CRITICAL_SECTION {
  void* impl;  // a recursive mutex, owned by the runtime
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
// Comes before the first Enter, with DeleteCriticalSection after the last Leave. The struct holds
// just a pointer, so copying it does not make a second lock.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
// Returns zero at once when another thread holds the section; LeaveCriticalSection is owed only
// after a nonzero answer.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
LONG InterlockedIncrement(LONG volatile* p);
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG v);
// The new value comes before the expected one. The old value is returned either way: with *p at 5,
// exchange 9 and comparand 5, *p becomes 9 and the result is 5; with comparand 4, *p stays 5 and
// the result is still 5.
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand);
DWORD GetCurrentThreadId();

// ---------------------------------------------------------------------------
// Time.
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // Sits between month and day, so a positional initialiser must include it: 29 February 2024, a
  // Thursday, starts {2024, 2, 4, 29}.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;
typedef struct _FILETIME {
  // The low half comes first; the whole is high << 32 | low, so high 1 and low 2 make 4294967298.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetLocalTime(SYSTEMTIME* lpSystemTime);
// The milliseconds wrap after about 49.7 days. Subtract two readings as unsigned numbers and the
// span survives the wrap: 0x10 - 0xFFFFFFF0 is 0x20, or 32 ms.
DWORD GetTickCount();
// Nonzero means success, the opposite of an HRESULT. The result counts days from 30 December 1899,
// with the time as the fraction: 2.5 is noon on 1 January 1900.
INT SystemTimeToVariantTime(SYSTEMTIME* lpSystemTime, DOUBLE* pvtime);
INT VariantTimeToSystemTime(DOUBLE vtime, SYSTEMTIME* lpSystemTime);

// ---------------------------------------------------------------------------
// Files and folders. Paths are POSIX paths; '\\' is accepted as a separator.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
// All bits are set, so compare with this before testing a flag; otherwise a failed lookup looks
// like a folder, as 0xFFFFFFFF & 0x10 is not zero.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  // The high half comes first here, unlike in FILETIME: a 5 GiB file has 1 here and 0x40000000 in
  // nFileSizeLow.
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;
// Failure is INVALID_HANDLE_VALUE, not null, so a plain null test misses it. A handle that was
// obtained is released with FindClose.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
DWORD GetFileAttributesW(LPCWSTR lpFileName);
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
BOOL CreateDirectoryW(LPCWSTR lpPathName, void* lpSecurityAttributes);
BOOL DeleteFileW(LPCWSTR lpFileName);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
#define FindFirstFile FindFirstFileW
#define FindNextFile FindNextFileW
#define WIN32_FIND_DATA WIN32_FIND_DATAW
#define GetFileAttributes GetFileAttributesW
#define GetTempPath GetTempPathW

wchar_t* _wfullpath(wchar_t* absPath, const wchar_t* relPath, size_t maxLength);
// Returns 0 when the access is allowed and -1 when not, so the answer reads the other way round
// from the BOOL functions above.
int _waccess(const wchar_t* path, int mode);
int _wmkdir(const wchar_t* dirname);
int _wremove(const wchar_t* path);

struct _finddata_t {
  unsigned attrib;
  int64_t time_create;
  int64_t time_access;
  int64_t time_write;
  uint32_t size;
  char name[MAX_PATH];
};
struct _wfinddata_t {
  unsigned attrib;
  int64_t time_create;
  int64_t time_access;
  int64_t time_write;
  uint32_t size;
  wchar_t name[MAX_PATH];
};
// Zero, unlike FILE_ATTRIBUTE_NORMAL (0x80), so it cannot be tested with &; the read-only, hidden,
// folder and archive bits have the same values in both sets.
#define _A_NORMAL 0x00
#define _A_RDONLY 0x01
#define _A_HIDDEN 0x02
#define _A_SYSTEM 0x04
#define _A_SUBDIR 0x10
#define _A_ARCH 0x20
// Returns -1 on failure. The handle belongs to _findnext and _findclose, not to FindNextFileW and
// FindClose.
intptr_t _findfirst(const char* filespec, struct _finddata_t* fileinfo);
int _findnext(intptr_t handle, struct _finddata_t* fileinfo);
intptr_t _wfindfirst(const wchar_t* filespec, struct _wfinddata_t* fileinfo);
int _wfindnext(intptr_t handle, struct _wfinddata_t* fileinfo);
int _findclose(intptr_t handle);

#define _MAX_PATH 260
// Room for a letter, a colon and the terminator.
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256
// Takes no buffer sizes, so each part that is asked for needs a buffer of the matching _MAX_ size
// above.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
void _makepath(char* path, const char* drive, const char* dir, const char* fname, const char* ext);
void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext);
void _wmakepath(wchar_t* path, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname, const wchar_t* ext);
// The same with the caller's buffer sizes (characters with the terminator); parts are cut to fit.
int _wsplitpath_s(const wchar_t* path, wchar_t* drive, size_t driveCount, wchar_t* dir, size_t dirCount, wchar_t* fname,
                  size_t fnameCount, wchar_t* ext, size_t extCount);
int _wmakepath_s(wchar_t* path, size_t count, const wchar_t* drive, const wchar_t* dir, const wchar_t* fname,
                 const wchar_t* ext);

// ---------------------------------------------------------------------------
// Registry. One text file (OXRT_REGISTRY, else ~/.oxvara/registry.reg),
// replaced atomically under an advisory lock.
#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
// The value is negative as a 32-bit LONG, so widening it to a 64-bit pointer extends the sign:
// 0xFFFFFFFF80000001. Code that builds such a key by hand must cast the same way to compare equal.
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))
#define HKEY_USERS ((HKEY)(ULONG_PTR)((LONG)0x80000003))
#define REG_NONE 0
#define REG_SZ 1
// The text may hold %VAR% parts that the reader expands; ReadString in activation.cpp does so
// after the read and leaves unknown variables as written.
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11
#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2
#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
// Includes KEY_QUERY_VALUE (1) and KEY_ENUMERATE_SUB_KEYS (8); KEY_WRITE includes KEY_SET_VALUE
// (2) and KEY_CREATE_SUB_KEY (4).
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
typedef DWORD REGSAM;
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     void* lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);
// The error code is the return value itself. Activation reports ERROR_BADDB as an unreadable
// registry, apart from a key that is merely absent.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
// cbData counts bytes, not characters, and for text takes in the terminator: "ab" is 3 *
// sizeof(wchar_t).
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
// A null lpData asks for the size in bytes, and a null value name means the key's default value.
// ReadString makes room for one more character and then strips trailing zeros, so it works whether
// or not the terminator was stored.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
// lpcchName is the buffer's room in characters going in and the name's length coming out, so set
// it again before each call.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegCloseKey(HKEY hKey);
#define RegCreateKeyEx RegCreateKeyExW
#define RegOpenKeyEx RegOpenKeyExW
#define RegSetValueEx RegSetValueExW
#define RegQueryValueEx RegQueryValueExW
#define RegDeleteKey RegDeleteKeyW
#define RegDeleteValue RegDeleteValueW
#define RegEnumKeyEx RegEnumKeyExW
#define RegEnumValue RegEnumValueW
// Path of the registry file in use; the last load failure (file and line), or empty.
const char* OxRegistryPath();
// LoadServer copies this into the loader's message on ERROR_BADDB, which is how the file and line
// reach the recorded class failure.
const char* OxRegistryLastError();
// Makes the changes between the two one change of the registry file: it is
// locked and read at the first and written once at the second, when `keep`;
// otherwise it stays as it was. Pairs nest.
LONG OxRegistryBeginChanges();
// Each OxRegistryBeginChanges needs this call on every path, error returns included, with keep
// false to give the changes up.
LONG OxRegistryEndChanges(BOOL keep);
