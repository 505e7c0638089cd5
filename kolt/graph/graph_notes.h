#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace kolt {

class CodeBuffer;
class SignalNode;

// What the compiler knows of nodes that the nodes themselves do not keep, gathered while a
// program is compiled for a picture of its graph: the names the program gave values, the files,
// tables and devices that nodes read or write, and the voice block each node was made in.
class GraphNotes {
 public:
  static constexpr int kNoGroup = -1;

  struct Note {
    std::vector<std::string> names;
    std::vector<std::string> sources;
    int group = kNoGroup;
  };

  void Name(const SignalNode* node, const std::string& name);
  // A file, table or device, as the picture shows it (e.g. "\"piano.wav\"", "device 1").
  void Source(const SignalNode* node, std::string text);
  // The nodes that `code` makes from OpenGroup to CloseGroup form one group, labelled `label`;
  // groups do not nest.
  void OpenGroup(std::string label, const CodeBuffer& code);
  void CloseGroup(const CodeBuffer& code);

  // The note of a node; an empty one for a node without notes.
  const Note& Of(const SignalNode* node) const;
  const std::vector<std::string>& GroupLabels() const { return groupLabels_; }

 private:
  std::unordered_map<const SignalNode*, Note> notes_;
  std::vector<std::string> groupLabels_;
  std::string openLabel_;
  // The node before the open group's first one, and the count of nodes then.
  const SignalNode* groupAfter_ = nullptr;
  std::size_t groupStartCount_ = 0;
};

}  // namespace kolt
