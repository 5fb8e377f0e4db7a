// oxelement writes a geodesic element as a host saves one; oxmap draws it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "geoelement_support.h"

using namespace geoelement_test;

namespace {

class GeoElementHosts : public GeoElementTest {
 protected:
  static void SetUpTestSuite() {
    GeoElementTest::SetUpTestSuite();
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoDatabase"));
    ASSERT_EQ(S_OK, ox::test::RegisterServer("veskGeoprocessing"));
  }
  void SetUp() override {
    m_dir = ::testing::TempDir() + "oxelement_" + std::to_string(getpid());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }
  static ox::test::ProgramResult Run(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), ox::test::BinDir() + "/" + program);
    return ox::test::RunProgram(args);
  }
  std::string m_dir;
};

TEST_F(GeoElementHosts, OxmapDrawsTheSavedElementsOfOxelement) {
  const std::string ellipse = m_dir + "/ellipse.element", polygon = m_dir + "/polygon.element";
  auto r = Run("oxelement", {"ellipse", "--srs", "3857", "--rgb", "230", "120", "40", "-o", ellipse, "-157.86", "21.31",
                             "300000", "150000", "30"});
  ASSERT_EQ(0, r.status) << r.err;
  r = Run("oxelement", {"polygon", "-o", polygon, "-171.75", "-13.83", "-157.86", "21.31", "-150", "-10"});
  ASSERT_EQ(0, r.status) << r.err;

  // The file is the element's class identifier and stream, read back whole.
  std::ifstream in(ellipse, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  CComPtr<IElement> loaded;
  ASSERT_EQ(S_OK, OleLoadFromStream(StreamOf(bytes), IID_IElement, reinterpret_cast<void**>(&loaded)));
  CComPtr<IGeometry> geodesic;
  ASSERT_EQ(S_OK, loaded->get_Geometry(&geodesic));
  double axis = 0;
  ASSERT_EQ(S_OK, CComQIPtr<IGeoEllipse>(geodesic)->get_AxisX(&axis));
  EXPECT_EQ(300000, axis);

  const std::string records = m_dir + "/map.jsonl";
  r = Run("oxmap",
          {"--srs", "3857", "--record", records, "-o", m_dir + "/map.png", "--element", ellipse, "--element", polygon});
  ASSERT_EQ(0, r.status) << r.err;
  std::ifstream rec(records);
  std::string line;
  std::vector<int> drawn;
  while (std::getline(rec, line)) {
    if (carto_test::JsonField(line, "op") == "\"polygon\"")
      drawn.push_back(std::atoi(carto_test::JsonField(carto_test::JsonField(line, "geometry"), "points").c_str()));
  }
  ASSERT_EQ(2u, drawn.size());
  EXPECT_EQ(181, drawn[0]);  // the generated ellipse, closed
  EXPECT_GT(drawn[1], 4);    // the densified triangle

  // Bad input is refused as such.
  EXPECT_EQ(2, Run("oxelement", {"ellipse", "-o", ellipse, "1", "2", "3"}).status);
  EXPECT_EQ(2, Run("oxelement", {"polygon", "-o", polygon, "0", "0", "1", "1"}).status);
  EXPECT_EQ(2, Run("oxelement", {"polyline", "-o", polygon, "0", "95", "1", "1"}).status);
  EXPECT_EQ(2, Run("oxelement", {"circle", "-o", polygon}).status);
}

}  // namespace
