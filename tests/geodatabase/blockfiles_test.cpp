// The block cache under folders of shapefiles opened for update: every read,
// write, seek and truncation answers as the plain file does, what GDAL writes
// through it is byte for byte what GDAL writes alone, and a write that fails
// is never reported as done.
#include <gtest/gtest.h>

#include <cpl_error.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal.h>
#include <ogr_api.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "blockfiles.h"
#include "oxtest.h"
#include "test_helpers.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

class BlockFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    GDALAllRegister();
    gdb::InstallBlockFiles();
  }
  ox::fixtures::TempDir m_dir{"blockfiles"};
};

// ---------------------------------------------------------------------------
// One handle through the cache, one plain, given the same calls.
struct Pattern {
  const char* name;
  size_t initialSize;
  // Seeks land within this many bytes; reads and writes are up to maxSpan long.
  size_t reach, maxSpan;
  int truncateEvery;  // 0: never
  bool recordMoves;   // records read and written further on, last first
};

void PrintTo(const Pattern& p, std::ostream* os) { *os << p.name; }

class BlockFilesAgree : public BlockFilesTest, public ::testing::WithParamInterface<Pattern> {};

TEST_P(BlockFilesAgree, EveryCallAnswersAsThePlainFileDoes) {
  const Pattern& p = GetParam();
  std::mt19937 random(20261215);
  std::string initial(p.initialSize, '\0');
  for (char& c : initial) c = char('a' + random() % 26);
  const std::string plainPath = m_dir.path + "/plain.bin", cachedPath = m_dir.path + "/cached.bin";
  WriteBytes(plainPath, initial);
  WriteBytes(cachedPath, initial);
  VSILFILE* plain = VSIFOpenL(plainPath.c_str(), "r+b");
  VSILFILE* cached = VSIFOpenL(gdb::BlockFilePath(cachedPath).c_str(), "r+b");
  ASSERT_TRUE(plain && cached);

  std::vector<char> a, b;
  auto pick = [&](size_t n) { return n ? size_t(random() % n) : 0; };
  if (p.recordMoves) {
    // A field added to a table: each record moves to where the wider one goes.
    const size_t oldLength = 161, newLength = 211, header = 97, records = (p.initialSize - header) / oldLength;
    a.resize(newLength);
    for (size_t i = records; i-- > 0;) {
      for (VSILFILE* f : {plain, cached}) {
        ASSERT_EQ(0, VSIFSeekL(f, header + i * oldLength, SEEK_SET));
        ASSERT_EQ(1u, VSIFReadL(a.data(), oldLength, 1, f));
        std::fill(a.begin() + oldLength, a.end(), ' ');
        ASSERT_EQ(0, VSIFSeekL(f, header + 32 + i * newLength, SEEK_SET));
        ASSERT_EQ(1u, VSIFWriteL(a.data(), newLength, 1, f));
      }
    }
  }
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const int what = int(random() % 4);
    if (what == 0) {
      // Past the end as often as within it: a write there leaves a hole.
      const bool fromEnd = random() % 4 == 0;
      const vsi_l_offset offset = fromEnd ? pick(p.maxSpan / 4) : pick(p.reach);
      ASSERT_EQ(0, VSIFSeekL(plain, offset, fromEnd ? SEEK_END : SEEK_SET));
      ASSERT_EQ(0, VSIFSeekL(cached, offset, fromEnd ? SEEK_END : SEEK_SET));
    } else if (what == 1) {
      const size_t n = 1 + pick(p.maxSpan);
      a.assign(n, 'x');
      b.assign(n, 'y');
      const size_t gotA = VSIFReadL(a.data(), 1, n, plain), gotB = VSIFReadL(b.data(), 1, n, cached);
      ASSERT_EQ(gotA, gotB);
      ASSERT_EQ(0, std::memcmp(a.data(), b.data(), gotA));
      ASSERT_EQ(VSIFEofL(plain) != 0, VSIFEofL(cached) != 0);
    } else if (what == 2) {
      const size_t n = 1 + pick(p.maxSpan);
      a.resize(n);
      for (char& c : a) c = char('A' + random() % 26);
      ASSERT_EQ(VSIFWriteL(a.data(), 1, n, plain), VSIFWriteL(a.data(), 1, n, cached));
    } else if (p.truncateEvery && step % p.truncateEvery == 0) {
      const vsi_l_offset size = pick(p.reach);
      ASSERT_EQ(VSIFTruncateL(plain, size), VSIFTruncateL(cached, size));
    }
    ASSERT_EQ(VSIFTellL(plain), VSIFTellL(cached));
  }
  ASSERT_EQ(0, VSIFCloseL(plain));
  ASSERT_EQ(0, VSIFCloseL(cached));
  const std::string x = Bytes(plainPath), y = Bytes(cachedPath);
  ASSERT_EQ(x.size(), y.size());
  EXPECT_TRUE(x == y) << "the files differ";
}

INSTANTIATE_TEST_SUITE_P(Patterns, BlockFilesAgree,
                         ::testing::Values(Pattern{"SmallCallsInOneBlock", 5000, 6000, 300, 0, false},
                                           Pattern{"CallsAcrossBlocks", 300000, 400000, 150000, 0, false},
                                           Pattern{"GrowingFromNothing", 0, 500000, 70000, 0, false},
                                           Pattern{"TruncatedWhileCached", 200000, 300000, 40000, 7, false},
                                           Pattern{"RecordsMovedLastFirst", 97 + 161 * 5000, 900000, 500, 0, true}),
                         [](const ::testing::TestParamInfo<Pattern>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// GDAL's driver for files of this extension, found by its metadata.
GDALDriverH DriverForExtension(const char* extension) {
  for (int i = 0, n = GDALGetDriverCount(); i < n; ++i) {
    GDALDriverH drv = GDALGetDriver(i);
    const char* exts = GDALGetMetadataItem(drv, GDAL_DMD_EXTENSIONS, nullptr);
    if (exts && GDALGetMetadataItem(drv, GDAL_DCAP_VECTOR, nullptr) &&
        (std::string(" ") + exts + " ").find(std::string(" ") + extension + " ") != std::string::npos)
      return drv;
  }
  return nullptr;
}

// GDAL's shapefile writer through the cache and alone, on the same edits.
void EditShapefiles(const std::string& folder, long rows) {
  const char* drivers[] = {GDALGetDriverShortName(DriverForExtension("shp")), nullptr};
  GDALDatasetH ds = GDALOpenEx(folder.c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers, nullptr, nullptr);
  ASSERT_TRUE(ds);
  OGRLayerH l = GDALDatasetGetLayerByName(ds, "sites");
  ASSERT_TRUE(l);
  // A field added (every record moved), each row changed, a few deleted, more added.
  OGRFieldDefnH f = OGR_Fld_Create("MGRS", OFTString);
  OGR_Fld_SetWidth(f, 50);
  ASSERT_EQ(OGRERR_NONE, OGR_L_CreateField(l, f, FALSE));
  OGR_Fld_Destroy(f);
  OGR_L_ResetReading(l);
  while (OGRFeatureH feature = OGR_L_GetNextFeature(l)) {
    const GIntBig id = OGR_F_GetFID(feature);
    OGR_F_SetFieldString(feature, OGR_F_GetFieldIndex(feature, "MGRS"), ("grid " + std::to_string(id * 7)).c_str());
    OGR_G_SetPoint_2D(OGR_F_GetGeometryRef(feature), 0, double(id % 360) - 179.5, 1.5);
    ASSERT_EQ(OGRERR_NONE, OGR_L_SetFeature(l, feature));
    OGR_F_Destroy(feature);
  }
  for (GIntBig id = 3; id < rows; id += 997) ASSERT_EQ(OGRERR_NONE, OGR_L_DeleteFeature(l, id));
  for (long i = 0; i < 500; ++i) {
    OGRFeatureH feature = OGR_F_Create(OGR_L_GetLayerDefn(l));
    OGR_F_SetFieldString(feature, OGR_F_GetFieldIndex(feature, "NAME"), ("new " + std::to_string(i)).c_str());
    OGRGeometryH g = OGR_G_CreateGeometry(wkbPoint);
    OGR_G_SetPoint_2D(g, 0, double(i) / 10, -double(i) / 20);
    OGR_F_SetGeometryDirectly(feature, g);
    ASSERT_EQ(OGRERR_NONE, OGR_L_CreateFeature(l, feature));
    OGR_F_Destroy(feature);
  }
  ASSERT_EQ(OGRERR_NONE, OGR_L_SyncToDisk(l));
  GDALClose(ds);
}

TEST_F(BlockFilesTest, GdalWritesTheSameShapefileThroughTheCacheAsAlone) {
  const long rows = 20000;
  const std::string csv = m_dir.path + "/sites.csv";
  {
    std::ofstream out(csv);
    out << "WKT,NAME,VALUE\n";
    for (long i = 0; i < rows; ++i)
      out << "\"POINT (" << double(i % 3600) / 10 - 179.9 << " " << double(i % 1700) / 10 - 84.9 << ")\",site " << i
          << "," << i * 3 << "\n";
  }
  for (const char* side : {"alone", "cached"}) {
    const std::string folder = m_dir.path + "/" + side;
    fs::create_directory(folder);
    const char* drivers[] = {"CSV", nullptr};
    GDALDatasetH in = GDALOpenEx(csv.c_str(), GDAL_OF_VECTOR, drivers, nullptr, nullptr);
    ASSERT_TRUE(in);
    GDALDriverH shp = DriverForExtension("shp");
    GDALDatasetH out = GDALCreate(shp, folder.c_str(), 0, 0, 0, GDT_Unknown, nullptr);
    ASSERT_TRUE(out);
    char** options = CSLSetNameValue(nullptr, "SHPT", "POINT");
    OGRLayerH copy = GDALDatasetCopyLayer(out, GDALDatasetGetLayer(in, 0), "sites", options);
    CSLDestroy(options);
    ASSERT_TRUE(copy);
    GDALClose(out);
    GDALClose(in);
  }
  EditShapefiles(m_dir.path + "/alone", rows);
  EditShapefiles(gdb::BlockFilePath(m_dir.path + "/cached"), rows);
  for (const char* ext : {".shp", ".shx", ".dbf"}) {
    const std::string x = Bytes(m_dir.path + "/alone/sites" + ext), y = Bytes(m_dir.path + "/cached/sites" + ext);
    ASSERT_GT(x.size(), 0u) << ext;
    EXPECT_TRUE(x == y) << ext << " differs: " << x.size() << " bytes against " << y.size();
  }
}

// ---------------------------------------------------------------------------
// A size limit: the write that would pass it fails at once, as an unbuffered
// one does, and so does every later write, flush and close. The blocks after
// the first reach the disk; the first (where a header counts the records)
// keeps what the disk held.
TEST_F(BlockFilesTest, AWritePastASizeLimitFailsAtOnceAndEveryCallAfter) {
  const std::string path = m_dir.path + "/limited.bin";
  WriteBytes(path, "old");
  const int status = ox::test::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    VSILFILE* f = VSIFOpenL(gdb::BlockFilePath(path).c_str(), "r+b");
    if (!f) return 10;
    const std::string piece(1000, 'z');
    for (int i = 0; i < 100; ++i)
      if (VSIFWriteL(piece.data(), 1, piece.size(), f) != piece.size()) return 11;
    CPLErrorReset();
    if (VSIFWriteL(piece.data(), 1, piece.size(), f) != 0) return 12;
    if (std::string(CPLGetLastErrorMsg()).find("limited.bin: File too large") == std::string::npos) return 13;
    if (VSIFSeekL(f, 0, SEEK_SET) != 0 || VSIFWriteL("x", 1, 1, f) != 0) return 14;
    if (VSIFFlushL(f) == 0) return 15;
    if (VSIFCloseL(f) == 0) return 16;
    return 0;
  });
  EXPECT_EQ(0, status) << "10 no file, 11 a write within the limit failed, 12 the write past it answered done, "
                          "13 no error names the file and the reason, 14 a later write answered done, 15 the flush "
                          "answered done, 16 the close";
  const std::string kept = Bytes(path);
  ASSERT_EQ(100000u, kept.size());
  EXPECT_EQ("old", kept.substr(0, 3));
  EXPECT_EQ(std::string::npos, kept.find_first_not_of('z', 64 * 1024));
}

// The .shp, .shx and .dbf of one shapefile share a refusal: once the disk
// refused a write to one, the writes to the others fail too and none of
// their headers is written again (GDAL goes on writing shapes after a dBASE
// record it could not write). Other files are not touched by it, and the
// files opened again after all were closed are written as before.
TEST_F(BlockFilesTest, ARefusalFailsEveryFileOfItsShapefile) {
  const std::string base = m_dir.path + "/pts";
  const int status = ox::test::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const std::string piece(1000, 'z');
    VSILFILE* shp = VSIFOpenL(gdb::BlockFilePath(base + ".shp").c_str(), "w+b");
    VSILFILE* dbf = VSIFOpenL(gdb::BlockFilePath(base + ".DBF").c_str(), "w+b");
    VSILFILE* other = VSIFOpenL(gdb::BlockFilePath(m_dir.path + "/other.dbf").c_str(), "w+b");
    if (!shp || !dbf || !other) return 10;
    if (VSIFWriteL("HEAD", 1, 4, shp) != 4 || VSIFWriteL(piece.data(), 1, piece.size(), shp) != piece.size() ||
        VSIFFlushL(shp) != 0)
      return 11;
    // A header counting records still to come, then the records.
    if (VSIFSeekL(shp, 0, SEEK_SET) != 0 || VSIFWriteL("NEXT", 1, 4, shp) != 4) return 11;
    const rlimit limit{200000, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
    if (!gdb::ShapefileRefusal(base).empty()) return 13;
    int written = 0;
    while (written < 300 && VSIFWriteL(piece.data(), 1, piece.size(), dbf) == piece.size()) ++written;
    if (written != 200) return 14;
    if (gdb::ShapefileRefusal(base) != base + ".DBF: File too large") return 15;
    if (VSIFSeekL(shp, 0, SEEK_END) != 0 || VSIFWriteL(piece.data(), 1, piece.size(), shp) != 0) return 16;
    if (VSIFFlushL(shp) == 0 || VSIFCloseL(shp) == 0) return 17;
    if (VSIFWriteL(piece.data(), 1, piece.size(), other) != piece.size() || VSIFCloseL(other) != 0) return 18;
    VSIFCloseL(dbf);
    if (!gdb::ShapefileRefusal(base).empty()) return 19;
    VSILFILE* again = VSIFOpenL(gdb::BlockFilePath(base + ".shx").c_str(), "w+b");
    if (!again || VSIFWriteL("SHX", 1, 3, again) != 3 || VSIFCloseL(again) != 0) return 20;
    return 0;
  });
  EXPECT_EQ(0, status) << "10 no file, 11 a write failed early, 12 no limit, 13 a refusal before any, 14 the "
                          "dBASE file took the wrong amount, 15 its refusal is not named, 16 a shape write answered "
                          "done after it, 17 the shape file's flush or close, 18 another file's write failed, 19 the "
                          "refusal outlived the files, 20 a file opened again failed";
  EXPECT_EQ("HEAD", Bytes(base + ".shp").substr(0, 4)) << "a header was written after the refusal";
  EXPECT_EQ(1000u, Bytes(m_dir.path + "/other.dbf").size());
  EXPECT_EQ("SHX", Bytes(base + ".shx"));
}

// The disk refuses a block after its writes were answered: the flush that
// meets the refusal fails naming the file, and so does every later write, the
// next flush and the close.
TEST_F(BlockFilesTest, ABlockTheDiskRefusesLaterFailsEveryLaterCall) {
  const std::string path = m_dir.path + "/refused.bin";
  const int status = ox::test::InChild([&] {
    const int next = ::dup(0);  // the number the cache's file will take
    ::close(next);
    VSILFILE* f = VSIFOpenL(gdb::BlockFilePath(path).c_str(), "w+b");
    if (!f) return 10;
    const std::string piece(1000, 'z');
    for (int i = 0; i < 20; ++i)
      if (VSIFWriteL(piece.data(), 1, piece.size(), f) != piece.size()) return 11;
    // The file now refuses writes: its descriptor is one opened for reading.
    const int readOnly = ::open(path.c_str(), O_RDONLY);
    if (readOnly < 0 || ::dup2(readOnly, next) != next) return 10;
    CPLErrorReset();
    if (VSIFFlushL(f) == 0) return 12;
    if (std::string(CPLGetLastErrorMsg()).find("refused.bin") == std::string::npos) return 13;
    if (VSIFWriteL(piece.data(), 1, piece.size(), f) != 0) return 14;
    if (VSIFFlushL(f) == 0) return 15;
    if (VSIFCloseL(f) == 0) return 16;
    return 0;
  });
  EXPECT_EQ(0, status) << "10 no file, 11 a write failed early, 12 the flush answered done, 13 no error names the "
                          "file, 14 a later write answered done, 15 a later flush, 16 the close";
}

// A header is written after what it counts: when the disk refuses the blocks
// after the file's first one, that first block (where the shape and dBASE
// formats count their records) keeps what it held, on a flush and when it
// makes room for another block alike.
TEST_F(BlockFilesTest, TheFirstBlockIsWrittenOnlyAfterEveryOther) {
  constexpr size_t kBlock = 64 * 1024;
  struct Case {
    const char* name;
    bool byEviction;  // the first block leaves to make room, else a flush writes it
  };
  for (const Case& c : {Case{"flush", false}, Case{"room for another block", true}}) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.path + "/counted.bin";
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << std::string(5 * kBlock, 'a');
    }
    const int status = ox::test::InChild([&] {
      std::signal(SIGXFSZ, SIG_IGN);
      VSILFILE* f = VSIFOpenL(gdb::BlockFilePath(path).c_str(), "r+b");
      if (!f) return 10;
      // Records changed in three blocks, then the header in the first.
      const std::string record(100, 'r');
      for (size_t block : {size_t(3), size_t(2), size_t(1)}) {
        if (VSIFSeekL(f, block * kBlock + 10, SEEK_SET) != 0) return 11;
        if (VSIFWriteL(record.data(), 1, record.size(), f) != record.size()) return 11;
      }
      if (VSIFSeekL(f, 0, SEEK_SET) != 0 || VSIFWriteL("HEAD", 1, 4, f) != 4) return 11;
      // From now on the disk takes nothing past the first block and a half.
      const rlimit limit{kBlock + kBlock / 2, RLIM_INFINITY};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 12;
      if (c.byEviction) {
        // Touching the three changed blocks, then a fifth, sends the first out
        // (the oldest); the read that needs its room meets the refusal.
        char byte = 0;
        for (size_t block : {size_t(3), size_t(2), size_t(1)})
          if (VSIFSeekL(f, block * kBlock, SEEK_SET) != 0 || VSIFReadL(&byte, 1, 1, f) != 1) return 13;
        if (VSIFSeekL(f, 4 * kBlock, SEEK_SET) != 0 || VSIFReadL(&byte, 1, 1, f) != 0) return 13;
      } else if (VSIFFlushL(f) == 0) {
        return 14;
      }
      VSIFCloseL(f);
      return 0;
    });
    EXPECT_EQ(0, status) << "10 no file, 11 a write failed, 12 no limit, 13 a read failed early or making room "
                            "answered done, 14 the flush answered done";
    const std::string kept = Bytes(path);
    ASSERT_EQ(5 * kBlock, kept.size());
    EXPECT_EQ("aaaa", kept.substr(0, 4)) << "the header reached the disk before the records it counts";
  }
}

}  // namespace
