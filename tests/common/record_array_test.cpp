/*
 * Tests two containers: RecordArray, whose storage grows and shrinks in steps of the delta given
 * to its constructor, and SortedNameArray, which keeps records ordered by name. The capacity
 * checks pin down when storage is taken and released. The search checks pin down the index, which
 * on a miss is the place where the name would be inserted.
 */
#include "common/record_array.h"

#include <gtest/gtest.h>

#include <string>

#include "common/sorted_name_array.h"

namespace {

struct NameRecord {
  std::string name;
  // Tells records of equal name apart when their order is checked.
  int value = 0;
};

using NameTable = common::SortedNameArray<NameRecord>;

// Puts order and values into one string, so a single comparison shows the whole table.
std::string Names(const NameTable& table) {
  std::string out;
  for (const auto& record : table) out += record.name + ":" + std::to_string(record.value) + " ";
  return out;
}

TEST(RecordArray, StartsWithoutStorageAndGrowsByDelta) {
  common::RecordArray<int> array(4);
  EXPECT_EQ(array.Capacity(), 0u);
  EXPECT_FALSE(array.HasStorage());
  // The first four records fit the first step; the fifth forces a second one, from 4 to 8.
  for (int i = 0; i < 5; ++i) array.Append(i);
  EXPECT_EQ(array.Count(), 5u);
  EXPECT_EQ(array.Capacity(), 8u);
}

TEST(RecordArray, DeletingTheOnlyRecordFreesStorage) {
  common::RecordArray<int> array(64);
  array.Append(7);
  array.AtDelete(0);
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 0u);
  EXPECT_FALSE(array.HasStorage());
}

TEST(RecordArray, ShrinksOnlyWhenMoreThanDeltaIsSpare) {
  common::RecordArray<int> array(64);
  for (int i = 0; i < 65; ++i) array.Append(i);
  ASSERT_EQ(array.Capacity(), 128u);
  array.AtDelete(0);  // 64 + 64 is not below 128
  EXPECT_EQ(array.Capacity(), 128u);
  array.AtDelete(0);  // 63 + 64 is below 128: shrink to fit
  EXPECT_EQ(array.Capacity(), 63u);
  // After two deletions at the front the remaining 63 values, 2 to 64, must have moved down
  // unharmed into the smaller storage.
  EXPECT_EQ(array.At(0), 2);
  EXPECT_EQ(array.At(62), 64);
}

TEST(RecordArray, InsertAndDeleteKeepOrder) {
  common::RecordArray<int> array(2);
  array.Append(1);
  array.Append(3);
  // The array goes from 1 3 to 1 2 3 and then 0 1 2 3; deleting index 2 removes the 2 and leaves 0
  // 1 3.
  array.AtInsert(1, 2);
  array.AtInsert(0, 0);
  array.AtDelete(2);
  ASSERT_EQ(array.Count(), 3u);
  EXPECT_EQ(array.Get(0), 0);
  EXPECT_EQ(array.Get(1), 1);
  EXPECT_EQ(array.Get(2), 3);
}

TEST(RecordArray, NextResetsItsCursorAfterTheLastRecord) {
  common::RecordArray<int> array(8);
  for (int i = 1; i <= 3; ++i) array.Append(i * 10);
  // The caller holds the cursor and starts it at 0. The call that returns false sets it back to 0,
  // so the same variable can begin another pass.
  std::size_t cursor = 0;
  int* record = nullptr;
  int sum = 0;
  while (array.Next(cursor, record)) sum += *record;
  EXPECT_EQ(sum, 60);
  EXPECT_EQ(cursor, 0u);
  ASSERT_TRUE(array.Next(cursor, record));
  EXPECT_EQ(*record, 10);
}

TEST(RecordArray, ClearFreesStorage) {
  common::RecordArray<int> array(8);
  array.Append(1);
  array.Clear();
  EXPECT_EQ(array.Count(), 0u);
  EXPECT_EQ(array.Capacity(), 0u);
}

TEST(SortedNameArray, SearchOnEmptyArray) {
  NameTable table(16);
  // The odd start value proves that a failed search sets the index too.
  std::size_t index = 99;
  EXPECT_FALSE(table.SearchName("a", index));
  EXPECT_EQ(index, 0u);
}

TEST(SortedNameArray, SearchAnswersAtOrAfterTheEndWithoutBisection) {
  NameTable table(16);
  for (const char* name : {"b", "d", "f"}) table.InsertSorted({name, 0});
  std::size_t index = 0;
  EXPECT_FALSE(table.SearchName("z", index));
  // Behind the last of three records the place to insert is 3, one past the last valid index.
  EXPECT_EQ(index, 3u);
  EXPECT_TRUE(table.SearchName("f", index));
  EXPECT_EQ(index, 2u);
}

TEST(SortedNameArray, SearchFindsPlacesBetweenRecords) {
  NameTable table(16);
  for (const char* name : {"b", "d", "f", "h"}) table.InsertSorted({name, 0});
  struct Case {
    const char* key;
    bool found;
    std::size_t index;
  };
  // Keys between records give the index of the next greater name: "c" lies between "b" at 0 and
  // "d" at 1, hence 1.
  for (const Case& c : {Case{"a", false, 0}, Case{"b", true, 0}, Case{"c", false, 1},
                        Case{"d", true, 1}, Case{"e", false, 2}, Case{"g", false, 3}}) {
    std::size_t index = 99;
    EXPECT_EQ(table.SearchName(c.key, index), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
}

TEST(SortedNameArray, ComparisonIsCaseSensitiveAndBytewise) {
  NameTable table(16);
  // 'B' (0x42) sorts before 'a' (0x61), and a name before its own extensions. Byte 0xE9 must come
  // last, which a comparison of signed chars would turn round.
  for (const char* name : {"b", "B", "ab", "a", "\xe9"}) table.InsertSorted({name, 0});
  EXPECT_EQ(Names(table), "B:0 a:0 ab:0 b:0 \xe9:0 ");
}

TEST(SortedNameArray, EqualNameGoesRightAfterTheOneFound) {
  NameTable table(16);
  table.InsertSorted({"x", 1});
  table.InsertSorted({"y", 1});
  // The returned index is where the new record landed, behind the "x" at 0 and before "y".
  EXPECT_EQ(table.InsertSorted({"x", 2}), 1u);
  EXPECT_EQ(Names(table), "x:1 x:2 y:1 ");
}

TEST(SortedNameArray, FindReturnsTheRecord) {
  NameTable table(16);
  table.InsertSorted({"gain", 5});
  ASSERT_NE(table.Find("gain"), nullptr);
  EXPECT_EQ(table.Find("gain")->value, 5);
  EXPECT_EQ(table.Find("Gain"), nullptr);
}

}  // namespace
