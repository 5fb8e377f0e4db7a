// What the store (store.cpp) and a file geodatabase's change list
// (changelist.cpp) share: opening GDAL's dataset and reading the folder.
#pragma once

#include "gdb.h"

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace gdb {

bool IsFile(const std::string& p);
// GDAL's dataset of a store of that kind, for reading or for update; null when it cannot be opened.
DatasetPtr OpenDs(WsKind k, const std::string& path, bool update);
// Writes all of data at offset; false with errno set when it cannot.
bool WriteAt(int fd, const char* data, size_t size, off_t offset);
// A GDAL error handler keeping the first failure's words in the std::string its user data points to.
void CPL_STDCALL KeepFirstError(CPLErr kind, CPLErrorNum, const char* message);
// The path with its links resolved, or as given where it cannot be.
std::string Canonical(const std::string& path);
// The numbers a file geodatabase's catalog gives the named tables (the files
// a%08x.*), by lower-case name, read afresh.
std::map<std::string, unsigned> TableNumbers(WsKind kind, const std::string& folder,
                                             const std::vector<std::string>& names);
// The size of a file on the disk or in memory, -1 when there is none.
long long FileSize(const std::string& path);

}  // namespace gdb
