#include "kolt/graph/graph_notes.h"

#include <algorithm>

#include "kolt/graph/code_buffer.h"

namespace kolt {

void GraphNotes::Name(const SignalNode* node, const std::string& name) {
  if (node == nullptr) return;
  std::vector<std::string>& names = notes_[node].names;
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

void GraphNotes::Source(const SignalNode* node, std::string text) {
  if (node != nullptr) notes_[node].sources.push_back(std::move(text));
}

void GraphNotes::OpenGroup(std::string label, const CodeBuffer& code) {
  openLabel_ = std::move(label);
  const auto& nodes = code.Nodes();
  groupStartCount_ = nodes.size();
  groupAfter_ = nodes.empty() ? nullptr : nodes.back().get();
}

// The group starts behind the node that was last when it opened; where folding has disposed of
// that node since, the count of nodes then stands in for it.
void GraphNotes::CloseGroup(const CodeBuffer& code) {
  const auto& nodes = code.Nodes();
  std::size_t first = std::min(groupStartCount_, nodes.size());
  if (groupAfter_ == nullptr) first = 0;
  for (std::size_t i = nodes.size(); i-- > 0;) {
    if (nodes[i].get() == groupAfter_) {
      first = i + 1;
      break;
    }
  }
  const int group = static_cast<int>(groupLabels_.size());
  groupLabels_.push_back(openLabel_);
  for (std::size_t i = first; i < nodes.size(); ++i) notes_[nodes[i].get()].group = group;
}

const GraphNotes::Note& GraphNotes::Of(const SignalNode* node) const {
  static const Note kNone;
  const auto found = notes_.find(node);
  return found == notes_.end() ? kNone : found->second;
}

}  // namespace kolt
