// Text in any script reaches a shapefile as the user had it (UTF-8, with a
// .cpg saying so), a text cut to its field never loses half a character, and
// the warnings for cut texts stay few whatever the row count.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "enginetest.h"

namespace {

using enginetest::EngineTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The values of one field, in row order, as ogrinfo prints them.
std::vector<std::string> Column(const std::string& info, const std::string& field) {
  std::vector<std::string> values;
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("  " + field + " (", 0) != 0) continue;
    const size_t eq = line.find(" = ");
    values.push_back(eq == std::string::npos ? std::string() : line.substr(eq + 3));
  }
  return values;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

class TextTest : public EngineTest {
 protected:
  std::vector<std::string> ToPoints(const std::string& csv, const std::string& output) {
    return {"TableToPoint",
            "input_table=" + csv,
            "output_fc=" + output,
            "coord_format_type=Decimal Degrees",
            "input_point_field_1=LAT",
            "input_point_field_2=LON"};
  }
  std::string Folder(const std::string& name) {
    const std::string folder = m_dir.path + "/" + name;
    EXPECT_EQ(0, ::mkdir(folder.c_str(), 0755));
    return folder;
  }
  static std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
};

// Greek, Cyrillic, Japanese and Polish names read back from the shapefile
// by GDAL in another process as they were in the table.
TEST_F(TextTest, NamesInEveryScriptReachAShapefileUnchanged) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  const std::vector<std::string> names{"Αθήνα", "Москва", "東京", "Łódź", "Zürich", "plain"};
  std::vector<std::string> lines{"NAME,NOTE,LAT,LON"};
  for (size_t i = 0; i < names.size(); ++i)
    lines.push_back(names[i] + "," + names[(i + 1) % names.size()] + " – " + names[i] + "," + std::to_string(10 + i) +
                    ".5," + std::to_string(20 + i) + ".25");
  const std::string csv = WriteCsv("scripts", lines);
  const std::string folder = Folder("scripts");
  const ox::test::ProgramResult r = Oxgp(ToPoints(csv, folder + "/pts.shp"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(Has(r.err, "warning")) << r.err;
  EXPECT_EQ("UTF-8", FileText(folder + "/pts.cpg"));
  // The dBASE header names no code page of its own beside the .cpg.
  EXPECT_EQ('\0', FileText(folder + "/pts.dbf").at(29));
  const std::string info = OgrInfo(folder, "pts");
  EXPECT_EQ(names, Column(info, "NAME")) << info;
  const std::vector<std::string> notes = Column(info, "NOTE");
  ASSERT_EQ(names.size(), notes.size()) << info;
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[(i + 1) % names.size()] + " – " + names[i], notes[i]);
}

// A shapefile's field holds 254 bytes: a longer text is cut between
// characters of one, two, three and four bytes, with a warning naming the
// field, the row and the limit.
TEST_F(TextTest, ATextLongerThanAShapefileFieldIsCutBetweenCharacters) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  struct Case {
    std::string text, kept;
  } cases[] = {{std::string(300, 'x'), std::string(254, 'x')},
               {Repeat("ü", 300), Repeat("ü", 127)},
               {Repeat("東", 100), Repeat("東", 84)},
               {Repeat("𝄞", 70), Repeat("𝄞", 63)},
               {"x" + Repeat("ü", 200), "x" + Repeat("ü", 126)},
               {"Αθήνα", "Αθήνα"}};
  std::vector<std::string> lines{"NAME,LAT,LON"};
  for (const Case& c : cases) lines.push_back(c.text + ",1,2");
  const std::string csv = WriteCsv("long", lines);
  const std::string folder = Folder("long");
  const ox::test::ProgramResult r = Oxgp(ToPoints(csv, folder + "/pts.shp"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  for (int row = 1; row <= 5; ++row)
    EXPECT_TRUE(Has(r.err, "warning: Row " + std::to_string(row) +
                               ": the value of field NAME is longer than the 254 bytes the field holds; it was cut "
                               "to fit."))
        << row << r.err;
  EXPECT_FALSE(Has(r.err, "Row 6: ")) << r.err;
  std::vector<std::string> kept;
  for (const Case& c : cases) kept.push_back(c.kept);
  EXPECT_EQ(kept, Column(OgrInfo(folder, "pts"), "NAME"));
}

// The cut of the same field is named for its first five rows and then
// counted once: a table whose every text is cut prints and holds no more
// than one whose texts fit.
TEST_F(TextTest, RepeatedCutsAreNamedForTheFirstRowsAndThenCounted) {
  OX_REQUIRE_PROGRAM("ogrinfo");
  std::vector<std::string> lines{"NAME,LAT,LON"};
  for (int i = 0; i < 12; ++i) lines.push_back(std::string(i == 3 ? 10 : 300, char('a' + i)) + ",1,2");
  const std::string csv = WriteCsv("repeated", lines);
  const std::string folder = Folder("repeated");
  const ox::test::ProgramResult r = Oxgp(ToPoints(csv, folder + "/pts.shp"));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_EQ(5u, Occurrences(r.err, "the value of field NAME is longer than")) << r.err;
  for (int row : {1, 2, 3, 5, 6}) EXPECT_TRUE(Has(r.err, "Row " + std::to_string(row) + ": ")) << row << r.err;
  EXPECT_TRUE(Has(r.err,
                  "warning: The value of field NAME was cut to the 254 bytes the field holds in 11 rows, the "
                  "first 5 named above.\n"))
      << r.err;
  EXPECT_EQ(12u, Column(OgrInfo(folder, "pts"), "NAME").size());
}

// Peak memory of a run of 20,000 rows whose every text is cut stays within
// 1.5 MB and half a percent of the same run with texts that fit, and what it
// prints is a few lines. The two runs' peaks differ by half a megabyte at
// most; a warning or a cut text kept for each row takes 165 bytes or more
// (3.3 MB here, 5 MB under the sanitizers). A text one byte over the field is
// cut all the same, and costs the sanitizers' build the least to read.
TEST_F(TextTest, AWholeTableOfCutTextsHoldsNoMoreThanOneOfShortTexts) {
  const int rows = 20000;
  std::vector<ox::test::EnvSetting> env;
#if defined(__SANITIZE_ADDRESS__)
  // What the sanitizer holds back after a free grows with the bytes freed,
  // more in the cut run: the children hold nothing back.
  const char* given = std::getenv("ASAN_OPTIONS");
  env.push_back(
      {"ASAN_OPTIONS", std::string(given ? given : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
#endif
  auto run = [&](const std::string& name, size_t length) {
    const std::string csv = m_dir.path + "/" + name + ".csv";
    {
      std::ofstream out(csv, std::ios::binary);
      out << "NAME,LAT,LON\n";
      const std::string text(length, 'n');
      for (int i = 0; i < rows; ++i) out << text << "," << (i % 160 - 80) << ".5," << (i % 358 - 179) << ".5\n";
    }
    std::vector<std::string> all = ToPoints(csv, Folder(name) + "/pts.shp");
    all.insert(all.begin(), ox::test::BinDir() + "/oxgp");
    return all;
  };
  const std::vector<std::string> fitsRun = run("fits", 10), cutRun = run("cut", 255);
  // The two runs go side by side: each child's peak is its own.
  ox::test::ProgramResult fits;
  std::thread other([&] { fits = ox::test::RunProgramMeasured(fitsRun, {}, env); });
  const ox::test::ProgramResult cut = ox::test::RunProgramMeasured(cutRun, {}, env);
  other.join();
  ASSERT_EQ(0, fits.status) << fits.err;
  ASSERT_EQ(0, cut.status) << cut.err;
  EXPECT_EQ(6u, Occurrences(cut.err, "warning: ")) << cut.err.substr(0, 2000);
  EXPECT_TRUE(Has(cut.err, "holds in " + std::to_string(rows) + " rows, the first 5 named above."))
      << cut.err.substr(0, 2000);
  EXPECT_LE(cut.peakKb, fits.peakKb + fits.peakKb / 200 + 1536) << "fits " << fits.peakKb << " KB";
}

}  // namespace
