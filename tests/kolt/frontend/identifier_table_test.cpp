/*
 * Checks the table that maps program names to nodes: exact lookup, rebinding, removal, ordering by
 * name, and the search for unresolved forwards. Most tests bind made-up node addresses that encode
 * a step number, so a listing shows which binding won. The last one uses real nodes from a code
 * buffer, because CheckForwards has to examine them.
 */
#include "kolt/frontend/identifier_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kolt/audio/sample_memory.h"
#include "kolt/base/compile_error.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"
#include "kolt/graph/value_nodes.h"

namespace {

using kolt::IdentifierRecord;
using kolt::IdentifierTable;

// Steps on a table: "+name" binds the name to the node of that step's number, "-name" removes
// it; the table is then listed as "name:step" in its order ("name:-" for no node).
struct TableCase {
  const char* what;
  std::vector<std::string> steps;
  std::vector<std::string> listing;
};

// Stand-ins for nodes: only their addresses are bound.
kolt::SignalNode* NodeOfStep(std::size_t step) {
  // These pointers must not be dereferenced. Step 2 gives 0x1020, and step 0 gives 0x1000, which
  // stays distinct from a null node.
  return reinterpret_cast<kolt::SignalNode*>(0x1000 + 0x10 * step);
}

// Built by appending, which g++ 12 does not take for an overlapping copy (-Wrestrict).
std::string Numbered(const char* prefix, int i) {
  std::string name = prefix;
  name += std::to_string(i);
  return name;
}

std::vector<std::string> Listing(const IdentifierTable& table) {
  std::vector<std::string> listing;
  for (const IdentifierRecord& record : table) {
    std::string step = "-";
    if (record.node != nullptr) {
      // Reverses NodeOfStep: (0x1020 - 0x1000) / 0x10 = 2.
      step = std::to_string((reinterpret_cast<std::uintptr_t>(record.node) - 0x1000) / 0x10);
    }
    listing.push_back(record.name + ":" + step);
  }
  return listing;
}

// Step numbers count removals too, so a name bound, removed and bound again ends at step 2. Order
// follows byte values: Z (0x5A) comes before the underscore (0x5F), which comes before a (0x61).
const TableCase kTableCases[] = {
    {"names in order", {"+a", "+b", "+c"}, {"a:0", "b:1", "c:2"}},
    {"names in reverse order", {"+c", "+b", "+a"}, {"a:2", "b:1", "c:0"}},
    {"byte order, upper case first",
     {"+b", "+B", "+a", "+_", "+Z", "+a1"},
     {"B:1", "Z:4", "_:3", "a:2", "a1:5", "b:0"}},
    {"names that differ in case are two names",
     {"+Tone", "+tone", "+TONE"},
     {"TONE:2", "Tone:0", "tone:1"}},
    {"binding again replaces the node", {"+x", "+y", "+x"}, {"x:2", "y:1"}},
    {"a prefix sorts first", {"+ab", "+a", "+abc"}, {"a:1", "ab:0", "abc:2"}},
    {"removing closes the gap", {"+a", "+b", "+c", "-b"}, {"a:0", "c:2"}},
    {"removing an unknown name does nothing", {"+a", "-b", "-A"}, {"a:0"}},
    {"a removed name can be bound again", {"+a", "-a", "+a"}, {"a:2"}},
    {"removing every name", {"+b", "+a", "-a", "-b"}, {}},
};

TEST(IdentifierTable, BindsRemovesAndListsInNameOrder) {
  for (const TableCase& c : kTableCases) {
    SCOPED_TRACE(c.what);
    IdentifierTable table;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string name = c.steps[i].substr(1);
      if (c.steps[i][0] == '+') {
        IdentifierRecord& record = table.Bind(name, NodeOfStep(i));
        EXPECT_EQ(record.name, name);
        EXPECT_EQ(record.node, NodeOfStep(i));
      } else {
        table.Remove(name);
      }
    }
    EXPECT_EQ(Listing(table), c.listing);
    EXPECT_EQ(table.Count(), c.listing.size());
    for (const std::string& line : c.listing) {
      const std::string name = line.substr(0, line.find(':'));
      // Looks the names up again after the last step, since a removal could leave the listing
      // right and the lookup wrong.
      ASSERT_NE(table.Find(name), nullptr) << name;
      EXPECT_EQ(table.Find(name)->name, name);
    }
  }
}

// References returned by Bind must stay valid while the table grows, so callers can hold on to a
// record.
TEST(IdentifierTable, FindsExactlyTheNameAndKeepsRecordsInPlace) {
  IdentifierTable table;
  IdentifierRecord& tone = table.Bind("tone", NodeOfStep(1));
  // These names sort before tone and arrive in falling order, so a table that moved its records to
  // make room would break the reference.
  for (int i = 0; i < 1000; ++i) table.Bind(Numbered("n", 999 - i), NodeOfStep(2));
  EXPECT_EQ(table.Find("tone"), &tone);
  // Binding a known name again updates its record in place and does not make a new one.
  EXPECT_EQ(&table.Bind("tone", NodeOfStep(3)), &tone);
  EXPECT_EQ(tone.node, NodeOfStep(3));
  // Near misses in case, length and prefix, the empty name, and n1000, one past the highest number
  // bound.
  for (const char* missing : {"Tone", "ton", "tones", "", "n1000", "n"}) {
    EXPECT_EQ(table.Find(missing), nullptr) << missing;
  }
  // A name bound to no node still counts as present, so callers must test the record and its node
  // separately.
  table.Bind("unset", nullptr);
  ASSERT_NE(table.Find("unset"), nullptr);
  EXPECT_EQ(table.Find("unset")->node, nullptr);
}

// Name order is not number order here: v10 sorts before v2.
TEST(IdentifierTable, ManyNamesInReverseOrderStayFindableAndSorted) {
  IdentifierTable table;
  constexpr int kNames = 100000;
  for (int i = kNames - 1; i >= 0; --i) table.Bind(Numbered("v", i), NodeOfStep(i));
  ASSERT_EQ(table.Count(), static_cast<std::size_t>(kNames));
  // A stride of 997 samples 101 of the names, from 0 to 99700.
  for (int i = 0; i < kNames; i += 997) {
    const IdentifierRecord* record = table.Find(Numbered("v", i));
    ASSERT_NE(record, nullptr) << i;
    EXPECT_EQ(record->node, NodeOfStep(i));
  }
  const std::string* previous = nullptr;
  for (const IdentifierRecord& record : table) {
    if (previous != nullptr) {
      // The comparison is strict, so it rules out duplicates as well as disorder.
      ASSERT_LT(*previous, record.name);
    }
    previous = &record.name;
  }
}

// The first unresolved forward name in name order is the one reported, whatever the order in
// which the names were bound.
TEST(IdentifierTable, CheckForwardsReportsTheFirstUnresolvedNameInNameOrder) {
  // The sample memory is declared first because the code buffer is built on it and must go before
  // it does.
  kolt::SampleMemory memory;
  kolt::CodeBuffer code(memory);
  IdentifierTable table;
  // Beta is neither bound first nor first when case is ignored; it wins because B (0x42) sorts
  // before a (0x61).
  for (const char* name : {"zeta", "Beta", "alpha"}) {
    table.Bind(name, code.Make<kolt::ForwardNode>());
  }
  // An ordinary node among the forwards, which the check has to tell apart from them.
  table.Bind("constant", code.Make<kolt::ConstantNode>(7));
  try {
    kolt::CheckForwards(table, code);
    FAIL() << "no error";
  } catch (const kolt::CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), kolt::kErrorUnresolvedForward);
    EXPECT_NE(std::string(failure.what()).find("\"Beta\""), std::string::npos) << failure.what();
  }
}

}  // namespace
