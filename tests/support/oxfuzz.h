// Fuzz drivers: the main program (fuzz_main.cpp) gives each driver a private
// scratch folder, removed at exit, holding its registry file (OXRT_REGISTRY).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace ox::fuzz {

// The driver's own folder for files it needs (no trailing slash).
const std::string& ScratchDir();

}  // namespace ox::fuzz
