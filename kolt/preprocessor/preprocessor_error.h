#pragma once

#include <cstdint>
#include <string>

#include "common/fatal_error.h"

namespace kolt {

// A failure of the preprocessor: "Preprocessor error: ", the message, " in line " and the line
// counter of the innermost file being read. Ends the program with exit status 1 in main.
class PreprocessorError : public common::FatalError {
 public:
  PreprocessorError(const std::string& message, std::int32_t line)
      : common::FatalError("Preprocessor error: " + message + " in line " + std::to_string(line)),
        message_(message),
        line_(line) {}

  const std::string& Message() const { return message_; }
  std::int32_t Line() const { return line_; }

 private:
  std::string message_;
  std::int32_t line_;
};

}  // namespace kolt
