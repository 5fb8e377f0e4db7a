// A user's input files (layer and element files, connection files, rules
// tables, style files, indexes), for the programs and servers that read them:
// opened only when they are regular files and read with a bound on their size,
// so a folder, a named pipe or a device put where a file was expected is
// refused at once, naming it, instead of aborting, blocking or reading for ever.
#pragma once

#include <cstdint>
#include <string>

namespace oxrt {

// Why path cannot be read as an input file of at most maxBytes bytes, "" when
// it can: "it is a folder", "it is not a regular file (a pipe, a device or a
// socket)", "it holds more than N bytes", or the system's reason. The callers
// name the file.
std::string InputFileProblem(const std::string& path, uint64_t maxBytes);

// The open descriptor of the regular file at path, never waiting in open();
// -1 with *error (when given) as InputFileProblem says. The caller closes it.
int OpenInputFile(const std::string& path, uint64_t maxBytes, std::string* error = nullptr);

// The whole file, read only when it is a regular file of at most maxBytes
// bytes (a file that grows past the bound while it is read is refused too).
bool ReadInputFile(const std::string& path, uint64_t maxBytes, std::string* bytes, std::string* error = nullptr);

}  // namespace oxrt
