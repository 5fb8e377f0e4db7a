// The chained hash table and its hash function.
#include <gtest/gtest.h>

#include "HashTable.h"

namespace {

TEST(HashFunction, PublishedValues) {
  EXPECT_EQ(2043, hash_fun1(L"abc", 10009));
  EXPECT_EQ(2503, hash_fun1(L"AL015", 10009));
}

TEST(HashTable, BucketCountFromThePrimeTable) {
  const struct { long requested, buckets; } cases[] = {{10009, 10009}, {10010, 20011}, {1, 1009}, {600000, 500009}};
  for (const auto& c : cases) EXPECT_EQ(c.buckets, CHashTable<int>(c.requested, hash_fun1).BucketCount());
}

TEST(HashTable, AddFindAndRefuse) {
  CHashTable<int> table(10009, hash_fun1);
  int first = 1, second = 2, third = 3;
  EXPECT_TRUE(table.AddKey(L"AL015", &first));
  EXPECT_FALSE(table.AddKey(L"AL015", &second));  // the first value stays
  EXPECT_EQ(&first, table.GetMember(L"AL015"));
  EXPECT_EQ(1u, table.size());
  EXPECT_TRUE(table.AddKey(L"al015", &third));  // case makes another key
  EXPECT_EQ(&third, table.GetMember(L"al015"));
  EXPECT_FALSE(table.AddKey(L"", &first));
  EXPECT_EQ(nullptr, table.GetMember(L""));
  EXPECT_EQ(nullptr, table.GetMember(L"BA040"));
}

TEST(HashTable, CollidingKeysAndRemoval) {
  // With a hash that sends everything to one bucket, both keys are still found.
  CHashTable<int> table(1, [](const std::wstring&, long) { return 0L; });
  int a = 1, b = 2;
  ASSERT_TRUE(table.AddKey(L"one", &a));
  ASSERT_TRUE(table.AddKey(L"two", &b));
  EXPECT_EQ(&a, table.GetMember(L"one"));
  EXPECT_EQ(&b, table.GetMember(L"two"));
  EXPECT_TRUE(table.RemoveAllKey(false));  // values stay alive
  EXPECT_EQ(1, a);
  EXPECT_EQ(nullptr, table.GetMember(L"one"));
  EXPECT_FALSE(table.RemoveAllKey(false));
  CHashTable<int> empty(10, hash_fun1);
  EXPECT_FALSE(empty.RemoveAllKey(true));
}

TEST(HashTable, RemovalDeletesOwnedValuesAndNestedTables) {
  CHashTable<CHashTable<wchar_t>> outer(10009, hash_fun1);
  auto* inner = new CHashTable<wchar_t>(10009, hash_fun1);
  inner->AddKey(L"Street", new wchar_t(L'S'));
  ASSERT_TRUE(outer.AddKey(L"streets", inner));
  inner->RemoveAllKey(true);              // the owner clears each inner table first, then the outer one
  EXPECT_TRUE(outer.RemoveAllKey(true));  // run under the sanitizers: nothing leaks
}

TEST(HashTable, MostNegativeSumIsRefused) {
  // A key whose running sum ends at INT32_MIN gives a negative index.
  const std::wstring key(1, static_cast<wchar_t>(INT32_MIN));
  EXPECT_LT(hash_fun1(key, 10009), 0);
  CHashTable<int> table(10009, hash_fun1);
  int v = 0;
  EXPECT_FALSE(table.AddKey(key, &v));
  EXPECT_EQ(nullptr, table.GetMember(key));
}

}  // namespace
