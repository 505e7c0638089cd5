/*
 * Exercises the macro table through its own calls: define, undefine, lookup by name and access by
 * index. Every test fills a fresh table and then reads it back, either by walking At from 0 to
 * Count or by asking Find and IsDefined. The order that At shows is the byte order of the names,
 * whatever the order of the definitions, and a name occupies one entry however often it is
 * defined. Small cases pin the exact order, and the large ones check that lookup still works among
 * many names.
 */
#include "kolt/preprocessor/define_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using kolt::DefineTable;
using kolt::Macro;

// Walks the table by index, so comparing the result checks the order and the number of entries at
// once.
std::vector<std::string> Names(const DefineTable& table) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < table.Count(); ++i) names.push_back(table.At(i).name);
  return names;
}

// Body and parameters keep the defaults of Macro, which makes this a plain text macro without
// arguments.
Macro Simple(const std::string& name, const std::string& value) {
  Macro macro;
  macro.name = name;
  macro.value = value;
  return macro;
}

// In byte order '@' (0x40) comes before the capitals, '_' (0x5F) between 'Z' and 'a', and "a"
// before "a1" because a prefix sorts first.
TEST(DefineTable, HoldsNamesInByteOrderCaseIncluded) {
  DefineTable table;
  for (const char* name : {"b", "B", "a", "_", "@", "a1", "Z"}) table.Define(Simple(name, "v"));
  EXPECT_EQ(Names(table), (std::vector<std::string>{"@", "B", "Z", "_", "a", "a1", "b"}));
  EXPECT_TRUE(table.IsDefined("B"));
  EXPECT_FALSE(table.IsDefined("A"));
  // "a12" extends the stored "a1", so a lookup that compared only a prefix would wrongly find it.
  EXPECT_FALSE(table.IsDefined("a12"));
  EXPECT_EQ(table.Find("a1")->value, "v");
}

TEST(DefineTable, RedefiningReplacesTheEntryInPlace) {
  DefineTable table;
  table.Define(Simple("a", "1"));
  table.Define(Simple("m", "1"));
  table.Define(Simple("z", "1"));
  // The block macro sets no value, so the empty value found below shows that the old "1" went with
  // the rest of the entry instead of being merged.
  Macro block;
  block.name = "m";
  block.body = std::make_shared<const kolt::Block>(kolt::Block{"line"});
  block.parameters = {"p"};
  table.Define(block);
  ASSERT_EQ(table.Count(), 3u);
  const std::shared_ptr<const Macro> found = table.Find("m");
  ASSERT_NE(found, nullptr);
  // Same address, not just equal contents: Find hands out the stored object itself, still at index
  // 1 between "a" and "z".
  EXPECT_EQ(found.get(), &table.At(1));
  EXPECT_EQ(found->value, "");
  ASSERT_NE(found->body, nullptr);
  EXPECT_EQ(*found->body, kolt::Block{"line"});
  EXPECT_EQ(found->parameters, std::vector<std::string>{"p"});
}

TEST(DefineTable, UndefineClosesTheGapAndIgnoresUnknownNames) {
  DefineTable table;
  for (const char* name : {"a", "b", "c"}) table.Define(Simple(name, name));
  table.Undefine("b");
  // An unknown name must leave the table as it is, without an error.
  table.Undefine("x");
  EXPECT_EQ(Names(table), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(table.Find("c")->value, "c");
  table.Undefine("a");
  table.Undefine("c");
  EXPECT_EQ(table.Count(), 0u);
  EXPECT_EQ(table.Find("a"), nullptr);
}

TEST(DefineTable, LaterCommandLineDefinitionOfANameWins) {
  DefineTable table;
  table.DefineFromCommandLine("DEBUG", "");
  table.DefineFromCommandLine("LEVEL", "1");
  table.DefineFromCommandLine("LEVEL", "2");
  EXPECT_EQ(Names(table), (std::vector<std::string>{"DEBUG", "LEVEL"}));
  EXPECT_EQ(table.Find("LEVEL")->value, "2");
  EXPECT_EQ(table.Find("DEBUG")->value, "");
  EXPECT_TRUE(table.Find("LEVEL")->parameters.empty());
  EXPECT_EQ(table.Find("LEVEL")->body, nullptr);
}

std::string NumberedName(int i) {
  std::string name = "n";
  name += std::to_string(i);
  return name;
}

TEST(DefineTable, ManyNamesStayFindable) {
  DefineTable table;
  // Falling numbers make many insertions land before existing names. The order is textual, not
  // numeric: "n10" comes before "n2".
  for (int i = 999; i >= 0; --i) table.Define(Simple(NumberedName(i), std::to_string(i)));
  ASSERT_EQ(table.Count(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    const std::shared_ptr<const Macro> found = table.Find(NumberedName(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->value, std::to_string(i));
  }
  // Strictly less, so a duplicate name would fail here as well as a misplaced one.
  for (std::size_t i = 1; i < table.Count(); ++i) EXPECT_LT(table.At(i - 1).name, table.At(i).name);
}

// Steps "+name=value" define, "-name" undefine; the table is then listed as "name=value".
struct StepsCase {
  const char* what;
  std::vector<std::string> steps;
  std::vector<std::string> listing;
};

const StepsCase kStepsCases[] = {
    {"names in reverse order", {"+c=1", "+b=2", "+a=3"}, {"a=3", "b=2", "c=1"}},
    {"names in order", {"+a=1", "+b=2", "+c=3"}, {"a=1", "b=2", "c=3"}},
    {"the last definition of a name wins", {"+m=1", "+a=2", "+m=3", "+m=4"}, {"a=2", "m=4"}},
    {"case makes other names", {"+x=1", "+X=2", "+x=3"}, {"X=2", "x=3"}},
    {"a prefix sorts first", {"+ab=1", "+a=2", "+abc=3"}, {"a=2", "ab=1", "abc=3"}},
    {"undefined in the middle, defined again",
     {"+a=1", "+b=2", "+c=3", "-b", "-B", "+b=5"},
     {"a=1", "b=5", "c=3"}},
};

TEST(DefineTable, StepsGiveTheListingInNameOrder) {
  for (const StepsCase& c : kStepsCases) {
    SCOPED_TRACE(c.what);
    DefineTable table;
    for (const std::string& step : c.steps) {
      // For "+m=3" this is 2, giving the name "m" and the value "3". An undefine step has no '=',
      // and its branch does not use the position.
      const std::size_t equals = step.find('=');
      if (step[0] == '+') {
        table.Define(Simple(step.substr(1, equals - 1), step.substr(equals + 1)));
      } else {
        table.Undefine(step.substr(1));
      }
    }
    std::vector<std::string> listing;
    for (std::size_t i = 0; i < table.Count(); ++i) {
      listing.push_back(table.At(i).name + "=" + table.At(i).value);
      EXPECT_EQ(table.Find(table.At(i).name).get(), &table.At(i));
    }
    EXPECT_EQ(listing, c.listing);
  }
}

TEST(DefineTable, AHundredThousandNamesInReverseOrderStayFindable) {
  DefineTable table;
  constexpr int kNames = 100000;
  for (int i = kNames - 1; i >= 0; --i) table.Define(Simple(NumberedName(i), std::to_string(i)));
  ASSERT_EQ(table.Count(), static_cast<std::size_t>(kNames));
  // A stride of 991 samples 101 names, from n0 to n99100, instead of looking up all of them.
  for (int i = 0; i < kNames; i += 991) {
    ASSERT_TRUE(table.IsDefined(NumberedName(i))) << i;
    EXPECT_EQ(table.Find(NumberedName(i))->value, std::to_string(i));
  }
  EXPECT_EQ(table.At(0).name, "n0");
  // Also the last name as text, since no other name here has a larger digit at any position.
  EXPECT_EQ(table.At(kNames - 1).name, "n99999");
}

}  // namespace
