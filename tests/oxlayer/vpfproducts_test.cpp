// The VPF product scale table.
#include "oxlayer_test.h"

#include "VpfProducts.h"

// Looks keys of the form "family$product" up with and without regard to case and compares both
// scale limits. The minimum scale is the larger number, and the VMAP levels meet without overlap:
// Level 1 ends at 75001 and Level 2 starts at 75000.
TEST(VpfProductScales, RowsInTableOrderAndEachCallersRule) {
  struct Case {
    const wchar_t* key;
    bool ignoreCase;
    // Zero can't mark a missing row, since "WVS$WVS" has a row whose limits are both 0.
    double min, max;  // -1: no row
  };
  const Case cases[] = {
      {L"VMAP$VMAP Level 0", false, 10000000, 400001},
      {L"VMAP$VMAP Level 1", false, 400000, 75001},
      {L"VMAP$VMAP Level 2", false, 75000, 20001},
      {L"VMAP$UVMAP", false, 25000, 0},
      {L"DNC$DNC General", false, 10000000, 500001},
      {L"DNC$DNC Coastal", false, 500000, 75001},
      {L"DNC$DNC Approach", false, 100000, 25001},
      {L"DNC$DNC Harbor", false, 50000, 0},
      {L"FFD$FFD", false, 50000, 0},
      {L"VITD$VITD", false, 400000, 100001},
      {L"WVS$WVS", false, 0, 0},
      {L"dnc$dnc harbor", false, -1, -1},
      {L"dnc$dnc harbor", true, 50000, 0},
      {L"VMAP$VMAP Level 3", true, -1, -1},
      {L"VMAP", false, -1, -1},
      {L"", false, -1, -1},
  };
  for (const Case& c : cases) {
    const PRODUCT* row = FindVpfProduct(c.key, c.ignoreCase);
    if (c.min < 0) {
      EXPECT_EQ(nullptr, row) << oxlayer_test::Narrow(c.key);
      // A missing row has no limits to compare, so the pointer must not be read further.
      continue;
    }
    ASSERT_NE(nullptr, row) << oxlayer_test::Narrow(c.key);
    EXPECT_EQ(c.min, row->dProdMinScale) << oxlayer_test::Narrow(c.key);
    EXPECT_EQ(c.max, row->dProdMaxScale) << oxlayer_test::Narrow(c.key);
  }
  EXPECT_EQ(nullptr, FindVpfProduct(nullptr, true));
  // ASSERT, because the last index read below is valid only with this many rows.
  ASSERT_EQ(11, c_nVpfProducts);
  EXPECT_EQ(L"VMAP$VMAP Level 0", oxlayer_test::Text(VPFProducts[0].bsName));
  EXPECT_EQ(L"WVS$WVS", oxlayer_test::Text(VPFProducts[10].bsName));
}
