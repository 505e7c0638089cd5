#pragma once

#include <ostream>
#include <string>

#include "tanvex/instrument_table.h"
#include "tanvex/run_settings.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {

inline constexpr std::size_t kDefinitionLineLength = 255;

// A fault in a module definition file, reported on two lines: "Definition file error: ",
// the message, " at line " and the line number; then the rest of the line not yet read.
class DefinitionFileError : public TanvexError {
 public:
  DefinitionFileError(const std::string& message, int line, const std::string& rest);

  const std::string& Message() const { return message_; }
  int Line() const { return line_; }
  const std::string& Rest() const { return rest_; }

 private:
  std::string message_;
  int line_;
  std::string rest_;
};

// Applies the definition text of one line (without its line end) to the table.
void ApplyDefinitionLine(const std::string& line, int lineNumber, int instrumentCount,
                         InstrumentTable& table);

// Cuts a definition text into lines (LF or CR LF ends, each line cut at 255 characters, lines
// counted from 1) as it arrives in pieces, and applies each line.
class DefinitionReader {
 public:
  DefinitionReader(int instrumentCount, InstrumentTable& table);

  void Feed(const char* data, std::size_t size);
  // Applies the last line when the text does not end with a line end.
  void Finish();

 private:
  void EndLine();

  int instrumentCount_;
  InstrumentTable& table_;
  std::string line_;
  bool lineStarted_ = false;
  int lineNumber_ = 1;
};

// Finds the module's definition file (its base name with ".MDF", then ".mdf", in the current
// directory and then in the module's directory), prints "Reading module definition file" to
// `out`, applies it and returns its path. Throws TanvexError when it is not found or cannot be
// read. The error texts show the file's line with its control characters made Printable.
std::string ReadDefinitionFile(const RunSettings& settings, int instrumentCount,
                               InstrumentTable& table, std::ostream& out);

}  // namespace tanvex
