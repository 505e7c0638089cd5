#pragma once

#include <gtest/gtest.h>

#include "tests/kolt/graph/graph_harness.h"

namespace graph_harness {

// Runs the graph on the machine code and on the interpreter and expects the same bytes
// written, the same event tables and the same StateMemory; answers the machine code's outcome.
// The machine code runs last, so that nodes the builder remembers belong to the graph the
// outcome keeps.
inline Outcome RunBoth(const GraphBuilder& build, const RunSettings& settings = RunSettings()) {
  const Outcome interpreted = Run(kolt::BackendKind::Interpreter, build, settings);
  Outcome machine = Run(kolt::BackendKind::MachineCode, build, settings);
  EXPECT_EQ(machine.prepareStatus, interpreted.prepareStatus);
  EXPECT_EQ(machine.buildStatus, interpreted.buildStatus);
  EXPECT_EQ(machine.written, interpreted.written) << "the backends differ in what they wrote";
  EXPECT_EQ(machine.tables, interpreted.tables);
  EXPECT_EQ(machine.listings, interpreted.listings);
  EXPECT_EQ(machine.state, interpreted.state) << "the backends differ in StateMemory";
  return machine;
}

// The first output's 16-bit samples.
inline std::vector<std::int16_t> Output16(const Outcome& outcome, std::size_t output = 0) {
  return output < outcome.written.size() ? Samples16(outcome.written[output])
                                         : std::vector<std::int16_t>();
}

inline int CountOps(const std::vector<std::string>& listing, const std::string& prefix) {
  int count = 0;
  for (const std::string& line : listing) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

}  // namespace graph_harness
