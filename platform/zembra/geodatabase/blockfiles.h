// Files that a folder of shapefiles, or a file geodatabase's staged changes,
// opens for update, through a small cache of
// blocks: GDAL's dBASE and shape writers read and write one record at a time
// and seek before each, which costs several system calls a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gdb {

// Registers the file system (once; EnsureGdal does it).
void InstallBlockFiles();
// The name under which GDAL opens a local path through the cache.
std::string BlockFilePath(const std::string& path);
// The first write the disk refused to a file of the shapefile whose files
// are base.shp, .shx and .dbf, as "path: reason", while one of them is open
// through the cache; "" when none was refused.
std::string ShapefileRefusal(const std::string& base);
// Bytes of the file at path read or written in place: through the cache
// while GDAL holds the file open for update here (so that it and this
// caller see the same bytes), else straight from or to the file. False,
// with errno, when not all of them could be.
bool ReadInPlace(const std::string& path, uint64_t offset, void* data, size_t size);
bool WriteInPlace(const std::string& path, uint64_t offset, const void* data, size_t size);
// The same for several reads and writes of one file, whose open handles are
// looked up once (a stat a call costs more than the bytes of a record).
// Close says whether the file's own descriptor, when one was used, closed.
class InPlaceFile {
 public:
  InPlaceFile(const std::string& path, int flags);
  ~InPlaceFile();
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;
  bool Read(uint64_t offset, void* data, size_t size);
  bool Write(uint64_t offset, const void* data, size_t size);
  bool Close();

 private:
  static bool Refused(int error);
  std::vector<void*> m_handles;  // the cache's handles open for update
  int m_fd = -1;
  int m_error = 0;
  bool m_open = false;
};
// Syncs the files of the shapefile or dBASE table whose files are base.shp,
// .shx and .dbf (either case) to the disk; "path: reason" of the first that
// cannot be, "" when each one that is there was.
std::string SyncShapefileFiles(const std::string& base);
// A message of GDAL's with the cache's prefix taken out of the paths it names.
std::string WithoutBlockPrefix(std::string text);

}  // namespace gdb
