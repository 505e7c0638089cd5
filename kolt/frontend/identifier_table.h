#pragma once

#include <string>

#include "common/sorted_name_array.h"

namespace kolt {

class CodeBuffer;
class SignalNode;

// A name of the program and the node bound to it (none while an assignment gave no value).
struct IdentifierRecord {
  std::string name;
  SignalNode* node = nullptr;
};

// The names the program defines, in name order, compared case-sensitively. A ConstantNode bound
// here is referenced by this table alone: every use of the name and every value an assignment
// hands on is a copy, so that folding may dispose of those and CheckForwards of these.
class IdentifierTable : public common::SortedNameArray<IdentifierRecord> {
 public:
  static constexpr std::size_t kGrowthStep = 64;

  IdentifierTable() : common::SortedNameArray<IdentifierRecord>(kGrowthStep) {}

  // Binds `name` to `node`, replacing an earlier binding, and returns its record.
  IdentifierRecord& Bind(const std::string& name, SignalNode* node);
  // Removes the record of `name`, when there is one.
  void Remove(const std::string& name);
};

// At the start of execution: disposes of every ConstantNode bound to a name (each once), and
// reports a name bound to a ForwardNode that never got its target as compile error 24.
void CheckForwards(IdentifierTable& identifiers, CodeBuffer& code);

}  // namespace kolt
