#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kolt/preprocessor/block.h"

namespace kolt {

// What the parts of the preprocessor (line reader, output, macro expansion) call back into.
class PreprocessorHost {
 public:
  virtual ~PreprocessorHost() = default;

  // Ends preprocessing with `message` at the line of the innermost file being read.
  [[noreturn]] virtual void Fail(const std::string& message) = 0;

  // Counts work done (lines read, blocks replayed, macro uses). Work that writes nothing is
  // bounded, so that no input keeps the preprocessor busy without end.
  virtual void ChargeWork(std::uint64_t units) = 0;

  // Processes the lines of `block` one by one, with the block as the current line source.
  virtual void ReplayBlock(const std::shared_ptr<const Block>& block) = 0;
};

}  // namespace kolt
