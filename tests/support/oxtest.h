// Test support: every test process gets its own registry file (OXRT_REGISTRY,
// removed at exit) and COM initialised on the main thread before the tests run.
#pragma once

#include <windows.h>

#include <string>

namespace ox::test {

// Loads $OX_BIN_DIR/<name>.so through the runtime and runs its DllRegisterServer.
// The library stays loaded and registered. On failure the reason is printed.
HRESULT RegisterServer(const char* name);

// The folder holding the build's servers and programs.
std::string BinDir();

}  // namespace ox::test
