/*
 * Splits the line of a macro definition into name, parameters and value. The parameter list is cut
 * out first, so that splitting what is left at the first space or tab gives the name and the
 * value. For "MAX(a, b) a+b" the list yields "a" and "b", the line shrinks to "MAX a+b", and the
 * value is "a+b".
 */
#include "kolt/preprocessor/macro_header.h"

#include "kolt/preprocessor/identifier_characters.h"

namespace kolt {

namespace {

std::size_t SkipSpacesAndTabs(std::string_view text, std::size_t position) {
  while (position < text.size() && IsSpaceOrTab(text[position])) ++position;
  return position;
}

// Reads the list that opens at text[open] into `parameters`; returns the position behind its ")".
std::size_t ParseParameterList(std::string_view text, std::size_t open,
                               std::vector<std::string>& parameters, PreprocessorHost& host) {
  std::size_t position = open + 1;
  for (;;) {
    position = SkipSpacesAndTabs(text, position);
    if (position >= text.size()) host.Fail("\")\" expected");
    // Reached at once for "()", which gives no parameters, and also behind a comma, so "(a,)"
    // gives one.
    if (text[position] == ')') return position + 1;
    if (!IsIdentifierStart(text[position])) host.Fail("Identifier expected");
    const std::size_t start = position;
    while (position < text.size() && IsIdentifierPart(text[position])) ++position;
    parameters.emplace_back(text.substr(start, position - start));
    position = SkipSpacesAndTabs(text, position);
    if (position >= text.size()) host.Fail("\")\" expected");
    if (text[position] == ')') return position + 1;
    if (text[position] != ',') host.Fail("Error");
    ++position;
  }
}

}  // namespace

MacroHeader ParseMacroHeader(std::string_view rest, PreprocessorHost& host) {
  MacroHeader header;
  std::string line(rest);
  const std::size_t open = line.find('(');
  if (open != std::string::npos) {
    const std::size_t behind = ParseParameterList(line, open, header.parameters, host);
    line.erase(open, behind - open);
  }
  std::size_t nameEnd = 0;
  while (nameEnd < line.size() && !IsSpaceOrTab(line[nameEnd])) ++nameEnd;
  // Zero when nothing is left or the line begins with a blank.
  if (nameEnd == 0) host.Fail("Identifier expected");
  header.name = line.substr(0, nameEnd);
  // The value keeps its trailing blanks; it is empty when only blanks follow the name.
  if (nameEnd < line.size()) header.value = line.substr(SkipSpacesAndTabs(line, nameEnd + 1));
  return header;
}

}  // namespace kolt
