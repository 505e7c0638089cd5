#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kolt/preprocessor/define_table.h"
#include "kolt/preprocessor/preprocessed_output.h"
#include "kolt/preprocessor/preprocessor_host.h"

namespace kolt {

// Writes ordinary text with its macro uses replaced.
class MacroExpander {
 public:
  // Uses nested deeper than this (a macro that reaches its own name again) fail with
  // "Macro nesting too deep".
  static constexpr int kMaximumNesting = 64;

  MacroExpander(DefineTable& defines, PreprocessedOutput& output, PreprocessorHost& host);

  // Writes `text` with every use of a macro replaced by its expansion; text in double quotes is
  // never expanded. Line ends are not written here.
  void ExpandText(std::string_view text);

  // Binds the arguments of a use, the first starting at `position` (behind the "("), to the
  // parameters in order: each becomes a simple macro named after its parameter, which stays in
  // the table after the use. Returns the position behind the character that ended the last.
  std::size_t BindArguments(std::string_view text, std::size_t position,
                            const std::vector<std::string>& parameters);

 private:
  // Expands the use of `macro` whose name ends at `position`; returns where the use ends.
  std::size_t ExpandUse(const Macro& macro, std::string_view text, std::size_t position);

  DefineTable& defines_;
  PreprocessedOutput& output_;
  PreprocessorHost& host_;
  int nesting_ = 0;
};

}  // namespace kolt
