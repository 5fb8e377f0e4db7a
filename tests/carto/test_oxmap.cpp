// oxmap: drawing layers and elements into a PNG from the command line.
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "carto_test.h"

using namespace carto_test;

namespace {

class OxmapTest : public CartoTest {
 protected:
  static void SetUpTestSuite() {
    CartoTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  }
  void SetUp() override {
    m_dir = ::testing::TempDir() + "oxmap_" + std::to_string(getpid());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Exit status of oxmap with the arguments (stderr kept in err.txt).
  int Run(const std::string& args) {
    std::string cmd = ox::test::BinDir() + "/oxmap " + args + " >" + m_dir + "/out.txt 2>" + m_dir + "/err.txt";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  // Two squares a, b in a new workspace of the factory (folder name under the test folder).
  void MakeData(REFCLSID factory, const wchar_t* container) {
    std::wstring wdir(m_dir.begin(), m_dir.end());
    auto ws = NewWorkspace(factory, wdir, container);
    ASSERT_TRUE(ws);
    auto fc = MakeSquares(ws, L"squares", {{L"a", 1}, {L"b", 2}});
    ASSERT_TRUE(fc);
  }

  // Colours of a PNG at pixels, 0xRRGGBB.
  static std::vector<uint32_t> Pixels(const std::string& png, const std::vector<std::pair<int, int>>& at) {
    std::vector<uint32_t> out;
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(s)) << png;
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
      for (auto [x, y] : at) {
        const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        uint32_t v = 0;
        std::memcpy(&v, row + x * 4, 4);
        out.push_back(v & 0xFFFFFF);
      }
    }
    cairo_surface_destroy(s);
    return out;
  }

  // Records of one op in a record file.
  static int Count(const std::string& records, const std::string& op) {
    std::ifstream in(records);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += JsonField(line, "op") == "\"" + op + "\"" ? 1 : 0;
    return n;
  }

  std::string Err() {
    std::ifstream in(m_dir + "/err.txt");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string m_dir;
};

// Inside the first square, the gap, inside the second square (330 by 110 pixels, 10 a metre).
const std::vector<std::pair<int, int>> kProbes = {{65, 55}, {165, 55}, {265, 55}};

TEST_F(OxmapTest, DrawsAShapefileIntoAPngAndWritesTheRecords) {
  std::wstring wdir(m_dir.begin(), m_dir.end());
  auto ws = NewWorkspace(CLSID_ShapefileWorkspaceFactory, wdir, L"shapes");
  ASSERT_TRUE(ws);
  auto fc = MakeSquares(ws, L"squares", {{L"a", 1}, {L"b", 2}});
  ASSERT_TRUE(fc);
  fc.Release();
  ws.Release();
  std::string png = m_dir + "/map.png", rec = m_dir + "/map.jsonl";
  ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " " + m_dir + "/shapes/squares.shp"));
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(CAIRO_STATUS_SUCCESS, cairo_surface_status(s));
  EXPECT_EQ(330, cairo_image_surface_get_width(s));
  auto px = [&](int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    uint32_t v = 0;
    std::memcpy(&v, row + x * 4, 4);
    return v & 0xFFFFFF;
  };
  // The extent is the squares' with a 5 % margin: 10 pixels a metre.
  EXPECT_EQ(0x808080u, px(65, 55));   // inside the first square: the default grey fill
  EXPECT_EQ(0xFFFFFFu, px(165, 55));  // the gap between the squares
  cairo_surface_destroy(s);
  std::ifstream in(rec);
  std::string line;
  int polygons = 0;
  while (std::getline(in, line)) {
    if (JsonField(line, "op") == "\"polygon\"") {
      ++polygons;
      EXPECT_EQ("\"squares\"", JsonField(line, "group"));
    }
  }
  EXPECT_EQ(2, polygons);
}

TEST_F(OxmapTest, BadArgumentsAndMissingDataGiveTheirStatus) {
  struct Case {
    std::string args;
    int status;
  } cases[] = {
      {"", 2},
      {"-o " + m_dir + "/x.png", 2},
      {"--size 0 10 -o x.png a.shp", 2},
      {"--extent 1 1 0 0 -o x.png a.shp", 2},
      {"--bogus -o x.png a.shp", 2},
      {"-o x.png " + m_dir + "/notes.txt", 2},
      {"-o " + m_dir + "/x.png " + m_dir + "/missing/none.shp", 1},
      {"-o x.png --renderer veskCarto.SimpleRenderer", 2},
      {"-o x.png --renderer no.SuchRenderer a.shp", 2},
      {"-o x.png no.SuchLayer=a.shp", 2},
      {"-o x.png --renderer veskCarto.SimpleRenderer --element e.bin", 2},
      {"-o x.png --scale -5 a.shp", 2},
      {"--save-layer", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.status, Run(c.args)) << c.args;
}

TEST_F(OxmapTest, DrawsFeatureClassesOfEveryContainerKind) {
  struct Case {
    const CLSID* factory;
    const wchar_t* container;
    std::string arg;  // under the test folder
  } cases[] = {
      {&CLSID_ShapefileWorkspaceFactory, L"shapes", "shapes/squares.shp"},
      {&CLSID_AccessWorkspaceFactory, L"data.gpkg", "data.gpkg/squares"},
      {&CLSID_AccessWorkspaceFactory, L"one.gpkg", "one.gpkg"},  // its only feature class
      {&CLSID_FileGDBWorkspaceFactory, L"data.gdb", "data.gdb/squares"},
  };
  for (const auto& c : cases) {
    MakeData(*c.factory, c.container);
    const std::string png = m_dir + "/map.png";
    ASSERT_EQ(0, Run("--size 330 110 -o " + png + " " + m_dir + "/" + c.arg)) << c.arg << Err();
    EXPECT_EQ((std::vector<uint32_t>{0x808080, 0xFFFFFF, 0x808080}), Pixels(png, kProbes)) << c.arg;
  }
  // A container of several classes asks for a name.
  MakeData(CLSID_AccessWorkspaceFactory, L"two.gpkg");
  std::wstring wdir(m_dir.begin(), m_dir.end());
  CComPtr<IWorkspaceFactory> f = Make<IWorkspaceFactory>(CLSID_AccessWorkspaceFactory);
  CComPtr<IWorkspace> ws;
  ASSERT_EQ(S_OK, f->OpenFromFile(CComBSTR((wdir + L"/two.gpkg").c_str()), nullptr, &ws));
  ASSERT_TRUE(MakeSquares(CComQIPtr<IFeatureWorkspace>(ws), L"more", {{L"c", 3}}, 100));
  ws.Release();
  EXPECT_EQ(2, Run("-o " + m_dir + "/x.png " + m_dir + "/two.gpkg"));
  EXPECT_NE(std::string::npos, Err().find("two.gpkg/NAME")) << Err();
  EXPECT_EQ(1, Run("-o " + m_dir + "/x.png " + m_dir + "/two.gpkg/none"));
}

// An output replaces its file whole, so one naming a file the map reads (a
// shapefile or one of its files, the GeoPackage of a class, through a link
// too) or a file another output names is refused before anything is written,
// and every file is left as it was. A device takes any number of outputs, and
// a layer file may be saved over itself. Each kind of file is a case of its own.
class OxmapOutputs : public OxmapTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OxmapOutputs, AnOutputNamingAFileTheMapReadsOrAnotherOutputIsRefused) {
  MakeData(CLSID_ShapefileWorkspaceFactory, L"shapes");
  MakeData(CLSID_AccessWorkspaceFactory, L"data.gpkg");
  const std::string shp = m_dir + "/shapes/squares.shp", gpkg = m_dir + "/data.gpkg";
  const std::string lyr = m_dir + "/squares.lyr";
  ASSERT_EQ(0, Run("--save-layer " + lyr + " " + shp)) << Err();
  std::filesystem::create_symlink(gpkg, m_dir + "/link.png");
  const std::vector<std::string> kept = {shp, m_dir + "/shapes/squares.dbf", m_dir + "/shapes/squares.shx", gpkg, lyr};
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  std::vector<std::string> before;
  for (const std::string& f : kept) before.push_back(bytes(f));
  struct Case {
    std::string kind;
    std::string args;
    int status;
    std::string said;
  };
  const std::string shapefile = "AShapefile", geopackage = "AGeoPackage", outputs = "AnotherOutput",
                    layerFile = "ALayerFile", device = "ADevice";
  const std::vector<Case> cases = {
      {shapefile, "-o " + shp + " " + shp, 2, "-o " + shp + " would replace a file the map reads"},
      {shapefile, "-o " + m_dir + "/shapes/squares.dbf " + shp, 2, "would replace a file the map reads (" + shp + ")"},
      {shapefile, "-o " + m_dir + "/m.png --record " + m_dir + "/shapes/squares.shx " + shp, 2, "--record"},
      {geopackage, "-o " + gpkg + " " + gpkg + "/squares", 2,
       "would replace a file the map reads (" + gpkg + "/squares)"},
      {geopackage, "-o " + m_dir + "/m.png veskCarto.FeatureLayer=" + gpkg + "/squares --save-layer " + gpkg, 2,
       "--save-layer"},
      {geopackage, "-o " + m_dir + "/link.png " + gpkg + "/squares", 2, "would replace a file the map reads"},
      {outputs, "-o " + m_dir + "/m.png --record " + m_dir + "/./m.png " + shp, 2,
       "-o and --record name the same file"},
      {outputs, "-o " + m_dir + "/m.png --save-layer " + m_dir + "/m.png " + shp, 2,
       "-o and --save-layer name the same file"},
      {layerFile, "-o " + lyr + " " + lyr, 2, "-o " + lyr + " would replace a file the map reads (" + lyr + ")"},
      {device, "-o /dev/null --record /dev/null " + shp, 0, ""},
  };
  size_t ran = 0;
  for (const auto& c : cases) {
    if (c.kind != GetParam()) continue;
    ++ran;
    SCOPED_TRACE(c.args);
    EXPECT_EQ(c.status, Run(c.args)) << Err();
    EXPECT_NE(std::string::npos, Err().find(c.said)) << Err();
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_TRUE(bytes(kept[i]) == before[i]) << kept[i] << " changed";
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/m.png"));
  }
  EXPECT_GT(ran, 0u);
  if (GetParam() != layerFile) return;
  ASSERT_EQ(0, Run("--save-layer " + lyr + " " + lyr)) << Err();
  EXPECT_EQ(0, Run("-o " + m_dir + "/m.png " + lyr)) << Err();
}

INSTANTIATE_TEST_SUITE_P(Files, OxmapOutputs,
                         ::testing::Values("AShapefile", "AGeoPackage", "AnotherOutput", "ALayerFile", "ADevice"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

// A row whose shape cannot be read leaves the others to draw: the picture is
// written with them, and the run fails naming the row.
TEST_F(OxmapTest, ADamagedShapeLeavesTheOthersDrawnAndFailsTheRun) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  MakeData(CLSID_AccessWorkspaceFactory, L"data.gpkg");
  const std::string gpkg = m_dir + "/data.gpkg", png = m_dir + "/map.png", rec = m_dir + "/map.jsonl";
  const auto damaged =
      ox::test::RunProgram({"ogrinfo", "-q", gpkg, "-sql", "UPDATE squares SET SHAPE = X'4750' WHERE KIND = 'b'"});
  ASSERT_EQ(0, damaged.status) << damaged.err;
  EXPECT_EQ(
      1, Run("--size 330 110 --extent -1.5 -0.5 31.5 10.5 --record " + rec + " -o " + png + " " + gpkg + "/squares"));
  EXPECT_NE(std::string::npos, Err().find("shape of row 2 cannot be read")) << Err();
  EXPECT_EQ(1, Count(rec, "polygon"));
  EXPECT_EQ((std::vector<uint32_t>{0x808080, 0xFFFFFF, 0xFFFFFF}), Pixels(png, kProbes));
}

class OxmapItems : public OxmapTest, public ::testing::WithParamInterface<const char*> {};

// Layer classes, renderers, elements and saved layers given on the command
// line, each a case of its own over the same squares.
TEST_P(OxmapItems, LayerClassesRenderersElementsAndSavedLayers) {
  const std::string item = GetParam();
  ASSERT_EQ(
      1u, (std::set<std::string>{"LayerClasses", "Renderers", "Elements", "SavedLayers", "DamagedFiles"}.count(item)));
  MakeData(CLSID_ShapefileWorkspaceFactory, L"shapes");
  const std::string data = m_dir + "/shapes/squares.shp", png = m_dir + "/map.png", rec = m_dir + "/map.jsonl";
  if (item == "LayerClasses") {
    // PROGID=PATH: a layer of that class over the data.
    ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " veskCarto.FeatureLayer=" + data)) << Err();
    EXPECT_EQ(2, Count(rec, "polygon"));
  }
  if (item == "Renderers") {
    // A renderer named before the data replaces the default one: a simple renderer without a symbol draws nothing.
    ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " --renderer veskCarto.SimpleRenderer " + data))
        << Err();
    EXPECT_EQ(0, Count(rec, "polygon"));
    EXPECT_EQ((std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF}), Pixels(png, kProbes));
  }

  if (item == "Elements") {
    // A saved element, drawn over the layer in the order given: a red square in the gap.
    auto e = Make<IElement>(CLSID_PolygonElement);
    auto square = MakePolygon({{12, 2}, {12, 8}, {18, 8}, {18, 2}, {12, 2}});
    square->putref_SpatialReference(SystemByCode(32632));
    ASSERT_EQ(S_OK, e->put_Geometry(square));
    auto fill = Make<ISimpleFillSymbol>(CLSID_SimpleFillSymbol);
    fill->put_Color(Rgb(200, 0, 0));
    ASSERT_EQ(S_OK, CComQIPtr<IFillShapeElement>(e)->put_Symbol(fill));
    CComPtr<IStream> s;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &s));
    ASSERT_EQ(S_OK, OleSaveToStream(CComQIPtr<IPersistStream>(e), s));
    STATSTG st{};
    s->Stat(&st, STATFLAG_NONAME);
    std::string bytes(size_t(st.cbSize.QuadPart), '\0');
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    s->Read(bytes.data(), ULONG(bytes.size()), nullptr);
    const std::string element = m_dir + "/square.element";
    std::ofstream(element, std::ios::binary) << bytes;
    ASSERT_EQ(0, Run("--size 330 110 -o " + png + " " + data + " --element " + element)) << Err();
    EXPECT_EQ((std::vector<uint32_t>{0x808080, 0xC80000, 0x808080}), Pixels(png, kProbes));
  }

  if (item == "SavedLayers") {
    // A layer file saved with its renderer and scale range, read back as an item; two layers save as a group.
    const std::string lyr = m_dir + "/squares.lyr", group = m_dir + "/both.lyr";
    ASSERT_EQ(0, Run("--save-layer " + lyr + " " + data)) << Err();
    ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " " + lyr)) << Err();
    EXPECT_EQ(2, Count(rec, "polygon"));
    EXPECT_EQ((std::vector<uint32_t>{0x808080, 0xFFFFFF, 0x808080}), Pixels(png, kProbes));
    ASSERT_EQ(0, Run("--save-layer " + group + " " + data + " " + lyr)) << Err();
    ASSERT_EQ(0, Run("--size 330 110 --record " + rec + " -o " + png + " " + group)) << Err();
    EXPECT_EQ(4, Count(rec, "polygon"));
  }
  if (item == "DamagedFiles") {
    // A damaged layer or element file is a failure inside the server that reads it.
    std::ofstream(m_dir + "/bad.lyr", std::ios::binary) << "not a layer";
    EXPECT_EQ(1, Run("-o " + png + " " + m_dir + "/bad.lyr"));
    EXPECT_EQ(1, Run("-o " + png + " " + data + " --element " + m_dir + "/bad.lyr"));
    // --element of a missing file is a bad argument.
    EXPECT_EQ(2, Run("-o " + png + " " + data + " --element " + m_dir + "/none.element"));
  }
}

INSTANTIATE_TEST_SUITE_P(Items, OxmapItems,
                         ::testing::Values("LayerClasses", "Renderers", "Elements", "SavedLayers", "DamagedFiles"),
                         [](const ::testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

// A layer file whose connection property's name claims 2^28 characters (a
// 512 MB text in a file of a few hundred bytes) is refused at once, naming the
// file, the record and the count, instead of reading for that much memory.
TEST_F(OxmapTest, ALayerFileWithACountPastItsEndIsRefusedNamingIt) {
  MakeData(CLSID_ShapefileWorkspaceFactory, L"shapes");
  const std::string data = m_dir + "/shapes/squares.shp", lyr = m_dir + "/squares.lyr";
  ASSERT_EQ(0, Run("--save-layer " + lyr + " " + data)) << Err();
  std::string bytes;
  {
    std::ifstream in(lyr, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The property's name as the property set writes it: its count of 16-bit units, then the units.
  const std::string name("\x08\0\0\0D\0A\0T\0A\0B\0A\0S\0E\0", 20);
  const size_t at = bytes.find(name);
  ASSERT_NE(std::string::npos, at);
  bytes.replace(at, 4, std::string("\0\0\0\x10", 4));
  const std::string damaged = m_dir + "/damaged.lyr";
  std::ofstream(damaged, std::ios::binary) << bytes;
  EXPECT_EQ(1, Run("-o " + m_dir + "/map.png " + damaged));
  const std::string err = Err();
  EXPECT_NE(std::string::npos, err.find("reading the layer in " + damaged)) << err;
  EXPECT_NE(std::string::npos,
            err.find("property set: the name length of property 1 of 1 (268435456) runs past the end of the stream"))
      << err;
}

TEST_F(OxmapTest, ScaleKeepsTheCentre) {
  MakeData(CLSID_ShapefileWorkspaceFactory, L"shapes");
  const std::string png = m_dir + "/map.png";
  // 330 pixels at 96 dpi are 87.3 mm: at 1:100 the frame shows 8.73 m around x = 15, the gap.
  ASSERT_EQ(0, Run("--size 330 110 --scale 100 -o " + png + " " + m_dir + "/shapes/squares.shp")) << Err();
  EXPECT_EQ((std::vector<uint32_t>{0xFFFFFF, 0xFFFFFF, 0xFFFFFF}), Pixels(png, {{5, 55}, {165, 55}, {325, 55}}));
  ASSERT_EQ(0, Run("--size 330 110 --scale 200 -o " + png + " " + m_dir + "/shapes/squares.shp")) << Err();
  // At 1:200 it shows 17.5 m: from 6.3 to 23.7, both squares at its edges.
  EXPECT_EQ((std::vector<uint32_t>{0x808080, 0xFFFFFF, 0x808080}), Pixels(png, {{5, 55}, {165, 55}, {325, 55}}));
}

}  // namespace
