#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kolt {

class SignalNode;

// A node that another one reads, as a picture of the graph draws it: an arrow from `node` to the
// reader, labelled with the input's role where the reader has several kinds of input. A
// feedback input reads the value of the previous sample.
struct NodeInput {
  const SignalNode* node = nullptr;
  std::string role;
  bool feedback = false;
};

// What a node tells of itself for a picture of the graph, besides its kind: the nodes it reads
// and the arguments it was made with, as the program wrote them.
struct NodeDescription {
  std::vector<NodeInput> inputs;
  std::vector<std::string> arguments;

  // An input that exists; none is left out.
  void Input(const SignalNode* node, std::string role = {}, bool feedback = false);
  void Argument(std::string text) { arguments.push_back(std::move(text)); }
};

// A value in signal units as a number of the source (32768 is 1), e.g. "0.5", "-1", "440".
std::string SignalValueText(std::int32_t value);
// A number as the source would write it, shortest form: "0.25", "22050". The source's numbers
// are fixed-point (1/32768 steps), so the shortest decimal that reads back as the same step is
// given: 0.01, held as 0.0100098, shows as 0.01.
std::string NumberText(double number);

}  // namespace kolt
