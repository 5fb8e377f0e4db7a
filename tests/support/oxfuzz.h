// Fuzz drivers: the main program (fuzz_main.cpp) gives each driver a private
// scratch folder, removed at exit, holding its registry file (OXRT_REGISTRY).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
// Optional: seeds the driver makes itself (saved objects, say), run after
// LLVMFuzzerInitialize and mutated like the seed files.
extern "C" void OxFuzzSeeds(std::vector<std::vector<uint8_t>>& seeds);

namespace ox::fuzz {

// Makes the driver's private folder and points OXRT_REGISTRY into it, before
// anything reads the registry; the process that made it removes it at exit.
void MakeScratch();

// The driver's own folder for files it needs (no trailing slash).
const std::string& ScratchDir();

// Loads $OX_BIN_DIR/<name>.so and runs its DllRegisterServer; `library`
// receives the path its classes are registered with.
HRESULT RegisterServer(const char* name, std::wstring* library = nullptr);

// The classes registered with one of these libraries as their server.
std::vector<CLSID> RegisteredClasses(const std::vector<std::wstring>& libraries);

// Registers these servers and returns their classes that persist through
// IPersistStream (at most 128, so a byte can pick one); aborts otherwise.
std::vector<CLSID> PersistingClasses(const std::vector<const char*>& servers);

// A stream's whole content.
std::vector<uint8_t> Bytes(IStream* s);

}  // namespace ox::fuzz
