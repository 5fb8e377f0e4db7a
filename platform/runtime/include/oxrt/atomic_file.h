// Output files written whole or not at all, for the programs and servers that
// write a user's files: the bytes go to a temporary file beside the target,
// which replaces the target only once every byte is on disk. A target that is
// not a regular file (a device, a pipe) is written in place and never
// replaced or removed; a named pipe that no program reads is refused rather
// than waited on. On failure the target is left as it was.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace oxrt {

// write gets the open file and answers whether it wrote everything. On
// failure error (when given) says why, naming the path.
bool WriteFileWhole(const std::string& path, const std::function<bool(std::FILE*)>& write,
                    std::string* error = nullptr);
bool WriteFileWhole(const std::string& path, const void* data, size_t size, std::string* error = nullptr);

}  // namespace oxrt
