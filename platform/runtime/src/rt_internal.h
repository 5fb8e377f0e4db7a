// Internal helpers shared by the runtime's module, resource, registry,
// registrar and activation sources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "oxrt/resources.h"

namespace oxrt::rt {

// wchar_t holds whole code points here, so these are plain UTF-8 <-> UTF-32.
std::string Narrow(std::wstring_view s);
std::wstring Widen(std::string_view s);
// Case folding for names the runtime compares without regard to case.
wchar_t Fold(wchar_t c);
std::wstring Fold(std::wstring_view s);
bool EqualNoCase(std::wstring_view a, std::wstring_view b);

// Modules: the runtime's record behind an HMODULE.
struct ModuleInfo {
  std::string path;
  const OxResourceTable* resources = nullptr;
};
// Fills info for a live module (null = the executable); false for an unknown handle.
bool DescribeModule(HMODULE h, ModuleInfo& info);
void SetLoaderMessage(std::string text);

// Resources.
const OxResourceEntry* FindResourceEntry(HMODULE h, LPCWSTR name, LPCWSTR type);

// Registry transactions: every change between Begin and Commit is written to
// the file once, under the file lock; Rollback forgets them.
LONG RegistryBegin();
LONG RegistryCommit();
void RegistryRollback();
// Deletes a key and everything below it.
LONG RegistryDeleteTree(HKEY hKey, LPCWSTR lpSubKey);
// Changes whenever the registry does, in this process or through its file
// (one look at the file, or none when `recentWillDo` and the file was looked
// at a moment ago); never 0 for a readable registry, 0 for a refused one.
uint64_t RegistryVersion(bool recentWillDo = false);

// The calling thread joins a single-threaded apartment of its own, or leaves it
// (calls still waiting to enter are refused).
void JoinApartment();
void LeaveApartment();
// The context of the calling thread's apartment (the multithreaded one outside any).
HRESULT NewObjectContext(REFIID riid, void** ppv);

}  // namespace oxrt::rt
