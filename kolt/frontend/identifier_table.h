#pragma once

#include <cstddef>
#include <functional>
#include <map>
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

 private:
  using Records = std::map<std::string, IdentifierRecord, std::less<>>;

  // Steps through the map and gives its records (std::views::values does the same, but clang 14
  // cannot compile it with this standard library).
  template <typename MapIterator, typename Record>
  class RecordIterator {
   public:
    explicit RecordIterator(MapIterator at) : at_(at) {}
    Record& operator*() const { return at_->second; }
    Record* operator->() const { return &at_->second; }
    RecordIterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const RecordIterator& other) const { return at_ == other.at_; }
    bool operator!=(const RecordIterator& other) const { return at_ != other.at_; }

   private:
    MapIterator at_;
  };

 public:
  using iterator = RecordIterator<Records::iterator, IdentifierRecord>;
  using const_iterator = RecordIterator<Records::const_iterator, const IdentifierRecord>;

  // The records in name order.
  iterator begin() { return iterator(records_.begin()); }
  iterator end() { return iterator(records_.end()); }
  const_iterator begin() const { return const_iterator(records_.begin()); }
  const_iterator end() const { return const_iterator(records_.end()); }

 private:
  Records records_;
};

// At the start of execution: disposes of every ConstantNode bound to a name (each once), and
// reports a name bound to a ForwardNode that never got its target as compile error 24.
void CheckForwards(IdentifierTable& identifiers, CodeBuffer& code);

}  // namespace kolt
