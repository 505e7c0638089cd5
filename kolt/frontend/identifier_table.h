#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <ranges>
#include <string>
#include <string_view>

namespace kolt {

class CodeBuffer;
class SignalNode;

// A name of the program and the node bound to it (none while an assignment gave no value).
struct IdentifierRecord {
  std::string name;
  SignalNode* node = nullptr;
};

// The names the program defines, in name order, compared case-sensitively byte by byte. A
// ConstantNode bound here is referenced by this table alone: every use of the name and every
// value an assignment hands on is a copy, so that folding may dispose of those and
// CheckForwards of these. Binding, finding and removing a name take logarithmic time, whatever
// the order the names come in; a record stays where it is until its name is removed.
class IdentifierTable {
 public:
  // Binds `name` to `node`, replacing an earlier binding, and returns its record.
  IdentifierRecord& Bind(const std::string& name, SignalNode* node);
  // Removes the record of `name`, when there is one.
  void Remove(std::string_view name);
  // The record of `name`, or nullptr.
  IdentifierRecord* Find(std::string_view name);

  std::size_t Count() const { return records_.size(); }
  // The records in name order.
  auto begin() { return std::views::values(records_).begin(); }
  auto end() { return std::views::values(records_).end(); }
  auto begin() const { return std::views::values(records_).begin(); }
  auto end() const { return std::views::values(records_).end(); }

 private:
  std::map<std::string, IdentifierRecord, std::less<>> records_;
};

// At the start of execution: disposes of every ConstantNode bound to a name (each once), and
// reports a name bound to a ForwardNode that never got its target as compile error 24.
void CheckForwards(IdentifierTable& identifiers, CodeBuffer& code);

}  // namespace kolt
