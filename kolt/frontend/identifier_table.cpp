/*
 * Binds names to graph nodes in an ordered map and, before execution, clears the constants out of
 * it. Constants have been folded into the graph as copies by then, so the bound originals can go.
 */
#include "kolt/frontend/identifier_table.h"

#include <unordered_set>

#include "kolt/base/compile_error.h"
#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/forward_node.h"

namespace kolt {

IdentifierRecord& IdentifierTable::Bind(const std::string& name, SignalNode* node) {
  // One search serves both cases: it gives the existing record or the place where the new one
  // belongs, which then serves as the insertion hint.
  const auto found = records_.lower_bound(name);
  if (found != records_.end() && found->first == name) {
    found->second.node = node;
    return found->second;
  }
  return records_.emplace_hint(found, name, IdentifierRecord{name, node})->second;
}

void IdentifierTable::Remove(std::string_view name) {
  const auto found = records_.find(name);
  if (found != records_.end()) records_.erase(found);
}

IdentifierRecord* IdentifierTable::Find(std::string_view name) {
  const auto found = records_.find(name);
  return found == records_.end() ? nullptr : &found->second;
}

void CheckForwards(IdentifierTable& identifiers, CodeBuffer& code) {
  std::unordered_set<SignalNode*> disposed;
  for (IdentifierRecord& record : identifiers) {
    SignalNode* node = record.node;
    if (node == nullptr) continue;
    // This test must precede node->Kind(), since a node disposed of under an earlier name may no
    // longer be read.
    if (disposed.count(node) != 0) {
      record.node = nullptr;
      continue;
    }
    // A name may stand for a forward name that has been bound since; only a placeholder that
    // never got its value is unresolved.
    if (node->Kind() == NodeKind::Forward && static_cast<ForwardNode*>(node)->target == nullptr) {
      CompileError(kErrorUnresolvedForward, ErrorArgument::Text(record.name));
    }
    if (IsConstantNode(node)) {
      disposed.insert(node);
      code.DisposeNode(node);
      // The record outlives the node, so its pointer is cleared.
      record.node = nullptr;
    }
  }
}

}  // namespace kolt
