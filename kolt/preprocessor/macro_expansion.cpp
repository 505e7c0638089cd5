/*
 * Copies text to the output and replaces the macro uses in it. Arguments are not substituted into
 * a body: they are entered in the define table under the parameter names, and expanding the body
 * then finds them there like other macros. A simple value is expanded by recursion, while a block
 * goes back through the host, whose line processing calls ExpandText again; both routes share one
 * nesting count.
 */
#include "kolt/preprocessor/macro_expansion.h"

#include "kolt/preprocessor/identifier_characters.h"

namespace kolt {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The start of the next identifier at or behind `position`, passing quoted text; kNone when
// there is none or a double quote has no partner.
std::size_t FindIdentifier(std::string_view text, std::size_t position) {
  while (position < text.size()) {
    const char c = text[position];
    if (c == '"') {
      const std::size_t partner = text.find('"', position + 1);
      // The caller then stops looking for macros and writes the remaining text as it stands.
      if (partner == kNone) return kNone;
      position = partner + 1;
    } else if (IsIdentifierStart(c)) {
      return position;
    } else {
      ++position;
    }
  }
  return kNone;
}

std::size_t IdentifierEnd(std::string_view text, std::size_t position) {
  while (position < text.size() && IsIdentifierPart(text[position])) ++position;
  return position;
}

// Counts one open use; the destructor also takes it back when an error is thrown during the
// expansion.
class NestingGuard {
 public:
  explicit NestingGuard(int& nesting) : nesting_(nesting) { ++nesting_; }
  ~NestingGuard() { --nesting_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int& nesting_;
};

}  // namespace

MacroExpander::MacroExpander(DefineTable& defines, PreprocessedOutput& output,
                             PreprocessorHost& host)
    : defines_(defines), output_(output), host_(host) {}

void MacroExpander::ExpandText(std::string_view text) {
  // Text from `unwritten` on still has to be written; `scan` may run ahead of it past names that
  // are no macros. With N defined as 1, "a N b" is written as "a ", "1" and " b".
  std::size_t unwritten = 0;
  std::size_t scan = 0;
  for (;;) {
    const std::size_t start = FindIdentifier(text, scan);
    if (start == kNone) break;
    const std::size_t end = IdentifierEnd(text, start);
    // Held for the whole use: binding the arguments may replace the table entry meanwhile.
    const std::shared_ptr<const Macro> macro = defines_.Find(text.substr(start, end - start));
    if (macro == nullptr) {
      scan = end;
      continue;
    }
    // The expansion writes straight to the output, so the text in front of the use must go first.
    output_.Write(text.substr(unwritten, start - unwritten));
    unwritten = scan = ExpandUse(*macro, text, end);
  }
  output_.Write(text.substr(unwritten));
}

std::size_t MacroExpander::ExpandUse(const Macro& macro, std::string_view text,
                                     std::size_t position) {
  if (!macro.parameters.empty()) {
    // The "(" must follow the name directly, without a blank.
    if (position >= text.size() || text[position] != '(') {
      host_.Fail("\"(\" expected for macro arguments");
    }
    position = BindArguments(text, position + 1, macro.parameters);
  }
  host_.ChargeWork(1);
  // With 64 uses open, the next one fails.
  if (nesting_ >= kMaximumNesting) host_.Fail("Macro nesting too deep");
  NestingGuard guard(nesting_);
  if (macro.body) {
    host_.ReplayBlock(macro.body);
  } else if (!macro.value.empty()) {
    ExpandText(macro.value);
  }
  return position;
}

std::size_t MacroExpander::BindArguments(std::string_view text, std::size_t position,
                                         const std::vector<std::string>& parameters) {
  for (const std::string& parameter : parameters) {
    while (position < text.size() && IsSpaceOrTab(text[position])) ++position;
    const std::size_t start = position;
    // The "(" in front of the first argument is already passed and counts as level 1. In
    // "a[1,2],b)" the first comma stands at level 2, so the arguments are "a[1,2]" and "b".
    int depth = 1;
    for (;; ++position) {
      // The read below relies on Fail not returning.
      if (position >= text.size()) host_.Fail("No closing quote");
      const char c = text[position];
      if (c == '(' || c == '[') {
        ++depth;
      } else if (c == ')' || c == ']') {
        if (--depth == 0) break;
      } else if (c == ',' && depth == 1) {
        break;
      }
    }
    Macro argument;
    argument.name = parameter;
    argument.value = std::string(text.substr(start, position - start));
    defines_.Define(std::move(argument));
    // Passes the comma or bracket that ended the argument.
    ++position;
  }
  return position;
}

}  // namespace kolt
