// Internal side of the raster classes: one open raster file shared by the
// dataset, band and statistics objects made from it, and the hooks through
// which a raster catalog keeps the statistics of its rasters.
#pragma once

#include "gdb.h"

#include <functional>
#include <mutex>

namespace gdb {

struct BandStats {
  bool valid = false;
  double min = 0, max = 0, mean = 0, stddev = 0;
};

struct RasterFile {
  RasterFile() = default;
  ~RasterFile();
  RasterFile(const RasterFile&) = delete;
  RasterFile& operator=(const RasterFile&) = delete;

  std::string path;     // full path of the file
  std::string memPath;  // in-memory copy of a managed raster, removed with the file
  GDALDatasetH ds = nullptr;
  std::mutex mutex;
  std::map<int, BandStats> stats;  // by band index, from 0
  // Called after a band's statistics changed; where they are kept.
  std::function<void(RasterFile&)> keepStats;
};

// Opens a raster file read-only through GDAL; a clear error naming the file
// when GDAL cannot read it as a raster. A caller that has the names of the
// file's folder passes them (GDAL looks among them for the file's side files
// instead of reading the folder), and says whether the folder part of the
// path is resolved already (no links, "." or ".." in it).
HRESULT OpenRasterFile(const std::string& path, std::shared_ptr<RasterFile>* out,
                       const char* const* folderNames = nullptr, bool resolvedFolder = false);
HRESULT MakeRasterDataset(const std::shared_ptr<RasterFile>& file, IRasterDataset** out);
// Where GDAL reads the file's data (the in-memory copy of a managed raster).
inline std::string ReadPathOf(const RasterFile& file) { return file.memPath.empty() ? file.path : file.memPath; }
// A raster over the whole file (rasterops.cpp).
HRESULT MakeRaster(const std::shared_ptr<RasterFile>& file, IRaster** out);
void AddRasterOpEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
// The file behind a raster dataset of this server (null for anything else).
std::shared_ptr<RasterFile> RasterFileOf(IUnknown* dataset);
// Extent of the raster in its own reference (from the geotransform); srs is
// the raster's reference or null (the caller releases it).
bool RasterExtent(RasterFile& file, OGREnvelope* env, OGRSpatialReferenceH* srs);
// Statistics as text for the catalog's records, and back.
std::string StatsToText(const std::map<int, BandStats>& stats);
std::map<int, BandStats> StatsFromText(const std::string& text);

void AddRasterEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);
void AddPostgresEntries(std::vector<_ATL_OBJMAP_ENTRY>& map);

}  // namespace gdb

OX_DEFINE_IID(IGdbRasterPrivate, "62F49EB9-93E4-4FB8-BA62-54EEF1747FC4");
struct IGdbRasterPrivate : public IUnknown {
  virtual std::shared_ptr<gdb::RasterFile> File() = 0;
  virtual int BandIndex() = 0;  // -1 for a dataset
};
