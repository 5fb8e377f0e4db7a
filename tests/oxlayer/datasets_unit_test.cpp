// The dataset list's flags, query, dataset block and feature-dataset form.
#include "oxlayer_test.h"

#include "oxtest.h"
#include "test_helpers.h"

#include <cstring>

using namespace oxlayer_test;

namespace {

// Datasets set directly, as Initialize would leave them.
void Fill(TestDatasets& d, std::map<std::wstring, VARIANT_BOOL> flags) {
  // The column named here is what GetDefinitionQuery compares, so later tests expect "PRODUCT =
  // ..." in the query text.
  d.UseDatasetAttributes({L"PRODUCT"});
  d.m_Datasets = std::move(flags);
  d.m_OXDatasets.clear();
  // Names are copied in the map's sorted order, and that order gives each dataset its index: with
  // A, B, D and O'Neil, index 3 is O'Neil.
  for (const auto& entry : d.m_Datasets) d.m_OXDatasets.push_back(entry.first);
}

// Little-endian bytes of the dataset block, built by hand.
struct Block {
  std::vector<unsigned char> bytes;
  Block& I32(int32_t v) {
    // The value is made unsigned before shifting, so a negative count also comes out in two's
    // complement: -5 gives FB FF FF FF.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>((uint32_t(v) >> (8 * i)) & 0xFF));
    return *this;
  }
  Block& U16(uint16_t v) {
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
    return *this;
  }
  Block& Name(std::vector<uint16_t> units) {
    // The count is in bytes and takes in the closing zero: an empty name counts 2, "O'N" counts 2
    // * (3 + 1) = 8.
    I32(int32_t(2 * (units.size() + 1)));
    for (uint16_t u : units) U16(u);
    return U16(0);
  }
  CComPtr<IObjectStream> Stream() const {
    CComPtr<IStream> memory;
    CComPtr<IObjectStream> objects = NewObjectStream(&memory);
    ULONG written = 0;
    memory->Write(bytes.data(), ULONG(bytes.size()), &written);
    // The bytes went in through the memory stream beneath, so it goes back to its start or the
    // reader would begin at the end.
    Rewind(memory);
    return objects;
  }
};

class Datasets : public ::testing::Test {
 protected:
  void SetUp() override { RegisterAll(); }
  TestDatasets datasets;
};

}  // namespace

TEST_F(Datasets, IndexRulesOfTheInterface) {
  Fill(datasets, {{L"A", VARIANT_TRUE}, {L"B", VARIANT_TRUE}});
  CComBSTR name;
  VARIANT_BOOL use = 0;
  EXPECT_EQ(E_POINTER, datasets.get_DatasetCount(nullptr));
  // With two names the valid indexes are 0 and 1, so -1 and 2 are the nearest values outside on
  // either side.
  for (LONG bad : {-1, 2}) {
    EXPECT_EQ(E_POINTER, datasets.get_Dataset(bad, nullptr)) << "a null output is tested first";
    EXPECT_EQ(E_INVALIDARG, datasets.get_Dataset(bad, &name));
    EXPECT_EQ(E_INVALIDARG, datasets.get_UseDataset(bad, &use));
    EXPECT_EQ(E_INVALIDARG, datasets.put_UseDataset(bad, VARIANT_FALSE));
  }
  EXPECT_EQ(E_POINTER, datasets.get_UseDataset(0, nullptr));
  // A listed name the map does not hold.
  datasets.m_Datasets.erase(L"B");
  // Index 1 is still in range of m_OXDatasets; the refusal comes from "B" missing in m_Datasets,
  // so both containers have to agree.
  EXPECT_EQ(E_INVALIDARG, datasets.get_UseDataset(1, &use));
  EXPECT_EQ(E_INVALIDARG, datasets.put_UseDataset(1, VARIANT_TRUE));
}

// Only -1 counts as in use; other values are kept as given.
TEST_F(Datasets, QueryTestsOnlyTheDatasetsInUse) {
  Fill(datasets, {{L"A", VARIANT_TRUE}, {L"B", VARIANT_FALSE}, {L"D", VARIANT_TRUE}, {L"O'Neil", VARIANT_FALSE}});
  EXPECT_EQ(L"(PRODUCT = 'A' ) OR (PRODUCT = 'D' )", Text(datasets.GetDefinitionQuery()));
  // VARIANT_TRUE is -1. The value 1 is stored and read back as 1, yet A drops out of the next
  // query.
  ASSERT_EQ(S_OK, datasets.put_UseDataset(0, 1));
  VARIANT_BOOL use = 0;
  ASSERT_EQ(S_OK, datasets.get_UseDataset(0, &use));
  EXPECT_EQ(1, use);
  ASSERT_EQ(S_OK, datasets.put_UseDataset(3, VARIANT_TRUE));
  // The quote in the name is doubled, as an SQL literal needs; single, it would end the literal
  // after the O.
  EXPECT_EQ(L"(PRODUCT = 'D' ) OR (PRODUCT = 'O''Neil' )", Text(datasets.GetDefinitionQuery()));
  for (LONG i : {2, 3}) datasets.put_UseDataset(i, VARIANT_FALSE);
  // A still holds 1 here. With nothing in use the query is a condition none of the listed names
  // meets, since an empty expression would filter nothing.
  EXPECT_EQ(L"PRODUCT = 'No Datasets please'", Text(datasets.GetDefinitionQuery()));
}

TEST_F(Datasets, DatasetBlockIsWrittenByteForByte) {
  // An empty name, a quote, and a character beyond 16 bits (saved as its low 16 bits).
  Fill(datasets, {{L"", VARIANT_TRUE}, {L"CADRG$ONC", 1}, {L"O'N", VARIANT_FALSE}, {L"\U0001F600", VARIANT_TRUE}});
  CComPtr<IStream> memory;
  CComPtr<IObjectStream> out = NewObjectStream(&memory);
  ASSERT_EQ(S_OK, datasets.SaveDatasaets(out));
  Block expected;
  // Entries follow the map's order, so the empty name comes first. Its flag, VARIANT_TRUE, is the
  // 16-bit value 0xFFFF.
  expected.I32(4).Name({}).U16(0xFFFF);
  std::vector<uint16_t> cadrg;
  for (wchar_t c : std::wstring(L"CADRG$ONC")) cadrg.push_back(uint16_t(c));
  expected.Name(cadrg).U16(1);
  expected.Name({'O', '\'', 'N'}).U16(0);
  // 0x1F600 cut to 16 bits is 0xF600.
  expected.Name({0xF600}).U16(0xFFFF);
  EXPECT_EQ(expected.bytes, Bytes(memory));

  // Read back into a list whose catalog lost "O'N" and gained "NEW".
  TestDatasets loaded;
  // The flags start as VARIANT_TRUE, so the 1 expected for "CADRG$ONC" can come only from the
  // block, while "NEW" keeps what it had.
  Fill(loaded, {{L"", VARIANT_TRUE}, {L"CADRG$ONC", VARIANT_TRUE}, {L"NEW", VARIANT_TRUE}});
  Rewind(memory);
  ASSERT_EQ(S_OK, loaded.RemapDatasets(out));
  EXPECT_EQ((std::map<std::wstring, VARIANT_BOOL>{{L"", VARIANT_TRUE}, {L"CADRG$ONC", 1}, {L"NEW", VARIANT_TRUE}}),
            loaded.m_Datasets);
}

TEST_F(Datasets, DamagedBlocksAreRefused) {
  Fill(datasets, {{L"A", VARIANT_TRUE}, {L"B", VARIANT_TRUE}});
  struct Case {
    const char* what;
    Block block;
    HRESULT result;
    VARIANT_BOOL a, b;
  };
  Block huge, beyond, truncated, odd, empty, none;
  // The count claims 0x7FFFFFF0 bytes with four bytes behind the name count's end at most, so it
  // has to be checked against the stream first.
  huge.I32(1).I32(int32_t(0x7FFFFFF0)).U16(0);
  beyond.I32(1).I32(400).U16('A').U16(0).U16(0);
  // A's flag is read and applied before B's turns out to be missing. The expected result keeps A
  // switched off: entries applied before a failure are not undone.
  truncated.I32(2).Name({'A'}).U16(0).Name({'B'});
  // Three name bytes, 41 00 00, then a flag. The first unit spells "A", but A must keep its flag.
  // The chain ends at push_back, which returns nothing.
  odd.I32(1).I32(3).U16('A').bytes.push_back(0);
  odd.U16(0);
  empty.I32(0);
  none.I32(-5);
  const Case cases[] = {
      {"a byte count no stream can hold", huge, E_FAIL, VARIANT_TRUE, VARIANT_TRUE},
      {"a byte count past the stream's end", beyond, E_FAIL, VARIANT_TRUE, VARIANT_TRUE},
      {"a flag missing after one applied", truncated, E_FAIL, VARIANT_FALSE, VARIANT_TRUE},
      {"an odd byte count names nothing", odd, S_OK, VARIANT_TRUE, VARIANT_TRUE},
      {"no entries", empty, S_OK, VARIANT_TRUE, VARIANT_TRUE},
      {"a negative count", none, E_FAIL, VARIANT_TRUE, VARIANT_TRUE},
  };
  for (const Case& c : cases) {
    // The truncated case leaves A switched off, so the flags are reset before each case.
    for (auto& entry : datasets.m_Datasets) entry.second = VARIANT_TRUE;
    EXPECT_EQ(c.result, datasets.RemapDatasets(c.block.Stream())) << c.what;
    EXPECT_EQ(c.a, datasets.m_Datasets[L"A"]) << c.what;
    EXPECT_EQ(c.b, datasets.m_Datasets[L"B"]) << c.what;
  }
  // A count that cannot be read, and streams that are no object streams.
  Block nothing;
  EXPECT_EQ(E_FAIL, datasets.RemapDatasets(nothing.Stream()));
  CComPtr<IStream> plain;
  ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &plain));
  EXPECT_EQ(E_FAIL, datasets.SaveDatasaets(plain));
  EXPECT_EQ(E_FAIL, datasets.RemapDatasets(plain));
  EXPECT_EQ(E_FAIL, datasets.SaveDatasaets(nullptr));
  EXPECT_EQ(0u, Bytes(plain).size()) << "nothing written without an object stream";
}

TEST_F(Datasets, NullTablesRaiseEmptyPointer) {
  datasets.UseDatasetAttributes({L"PRODUCT"});
  // The cast picks the overload, as a bare nullptr fits both. The column is set first because
  // Initialize reads nothing without one.
  EXPECT_EQ(E_POINTER, Raised([&] { datasets.Initialize(static_cast<ITable*>(nullptr)); }));
  EXPECT_EQ(E_POINTER, Raised([&] { datasets.IsFileGDB(nullptr); }));
  EXPECT_EQ(E_POINTER, Raised([&] { datasets.GetAssociatedRasterTable(nullptr); }));
  EXPECT_EQ(E_POINTER, Raised([&] { datasets.Initialize(static_cast<IFeatureDataset*>(nullptr)); }));
}

// A geodatabase feature dataset gives one dataset named from its first class.
TEST_F(Datasets, FeatureDatasetNamesItsProductFromItsFirstClass) {
  ox::fixtures::TempDir dir("oxlayer");
  CComPtr<IWorkspace> ws = MakeWorkspace(WsKind::FileGdb, dir.path);
  CComQIPtr<IFeatureWorkspace> fws(ws);
  struct Case {
    const wchar_t* dataset;
    const wchar_t* firstClass;
    const wchar_t* name;
  };
  // The expected name joins a product and the class name up to its first underscore: "vmaplv0_x"
  // gives "vmaplv0". "H_DNC_A" shows that DNC inside the class name is enough, and "roads", with
  // neither DNC nor an underscore, becomes VMAP with its whole name.
  const Case cases[] = {{L"vmap0", L"vmaplv0_x", L"VMAP$vmaplv0"},
                        {L"dnc17", L"dnc17_coast", L"DNC$dnc17"},
                        {L"harbour", L"H_DNC_A", L"DNC$H"},
                        {L"plain", L"roads", L"VMAP$roads"}};
  for (const Case& c : cases) {
    IFeatureDatasetPtr fds;
    ASSERT_EQ(S_OK, fws->CreateFeatureDataset(CComBSTR(c.dataset), Wgs84(), &fds));
    MakePolygonClass(ws, fds, c.firstClass);
    TestDatasets d;
    d.UseDatasetAttributes({L"PRODUCT"});
    // A value already present has to survive, as Initialize adds to the set and does not replace
    // it.
    d.m_sRendererValues.insert(L"EARLIER");
    d.Initialize(fds.GetInterfacePtr());
    EXPECT_EQ((std::vector<std::wstring>{c.name}), Names(&d)) << Narrow(c.dataset);
    EXPECT_EQ(1, d.m_nRendererBuilds);
    EXPECT_EQ((std::set<std::wstring>{L"EARLIER", c.name}), d.m_sRendererValues);
  }
  IFeatureDatasetPtr empty;
  ASSERT_EQ(S_OK, fws->CreateFeatureDataset(CComBSTR(L"empty"), Wgs84(), &empty));
  TestDatasets d;
  d.UseDatasetAttributes({L"PRODUCT"});
  // With a column set, a feature dataset without a first class raises E_POINTER; the same one
  // passes quietly below, where no column is set.
  EXPECT_EQ(E_POINTER, Raised([&] { d.Initialize(empty.GetInterfacePtr()); }));
  TestDatasets noColumns;
  noColumns.Initialize(empty.GetInterfacePtr());
  EXPECT_EQ(0, noColumns.m_nRendererBuilds) << "without columns nothing is read";
}
