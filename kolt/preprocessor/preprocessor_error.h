#pragma once

#include <cstdint>
#include <string>

#include "common/fatal_error.h"

namespace kolt {

// A failure of the preprocessor: "Preprocessor error: ", the message, " in line " and the line
// counter of the innermost file being read; when `location` is given, a line break and the
// location line that names the file and the line as an editor counts it. Ends the program with
// exit status 1 in main.
class PreprocessorError : public common::FatalError {
 public:
  PreprocessorError(const std::string& message, std::int32_t line, const std::string& location = {})
      : common::FatalError("Preprocessor error: " + message + " in line " + std::to_string(line) +
                           (location.empty() ? "" : "\n" + location)),
        message_(message),
        line_(line),
        location_(location) {}

  const std::string& Message() const { return message_; }
  std::int32_t Line() const { return line_; }
  const std::string& Location() const { return location_; }

 private:
  std::string message_;
  std::int32_t line_;
  std::string location_;
};

}  // namespace kolt
