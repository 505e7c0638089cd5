/*
 * Covers the two ways of handling awkward text: escaping it for display, and refusing names that
 * cannot stand in the generated source file. PrintableText and QuotedName turn unsuitable bytes
 * into \xNN. SourceNameProblem describes what is wrong with a name, and CheckNamesForSource
 * applies such checks to the MIDI and sample names of a run, throwing a TanvexError whose own text
 * is escaped.
 */
#include "common/printable_text.h"

#include <gtest/gtest.h>

#include <string>

#include "tanvex/source_writer.h"
#include "tanvex/tanvex_error.h"

namespace tanvex {
namespace {

TEST(Printable, EscapesEveryControlByteAndKeepsText) {
  // Valid UTF-8 passes unchanged, while cut, overlong and surrogate sequences are escaped byte by
  // byte. The NUL case gives its length, 5, because the literal would otherwise end at the NUL.
  // The U+009B literal is split since the "2" would be read as another hex digit.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain text, /x/y.mod", "plain text, /x/y.mod"},
      {"\x1b[31mred\x07", "\\x1B[31mred\\x07"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
      {"del\x7f", "del\\x7F"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x8e\xb5",
       "M\xc3\xbcller \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      // U+009B is the one-character escape sequence of terminals that read C1 controls.
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B2J"},
      {"\xc2\xa0", "\xc2\xa0"},
      {"latin-1 \xe9t\xe9", "latin-1 \\xE9t\\xE9"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"overlong \xc0\xaf \xe0\x80\xaf", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"\xff\xfe", "\\xFF\\xFE"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(common::PrintableText(c.text), c.shown) << c.shown;
    // Without the cast, a signed char would make UTF-8 bytes negative and thus less than 0x20.
    for (const char byte : common::PrintableText(c.text)) {
      EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) << c.shown;
    }
  }
  EXPECT_EQ(common::QuotedName("a\nb"), "\"a\\x0Ab\"");
}

TEST(SourceNameProblem, NamesWhatTheSourceCannotHold) {
  // An empty problem means the name is usable. A lone '*' is harmless; only the pairs that start
  // or end a comment are refused.
  const struct {
    std::string name;
    std::string problem;
  } cases[] = {
      {"/home/me/tune.MID", ""},
      {"/home/m\xc3\xa9/*tune",
       "\"/*\", which the source file would take for the start of a comment"},
      {"/x/tune*/y", "\"*/\", which the source file would take for the end of a comment"},
      {"a//b", "\"//\", which the source file would take for the start of a comment"},
      {"say \"hi\"", "the character '\"', which would end its quoted text"},
      {"new\nline", "the control character 0x0A, which the source file cannot hold"},
      {"del\x7f", "the control character 0x7F, which the source file cannot hold"},
      {"tab\t", "the control character 0x09, which the source file cannot hold"},
      {"star*.mid", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceNameProblem(c.name), c.problem) << c.name;
}

TEST(CheckNamesForSource, RefusesTheMidiFileAndTheSampleNames) {
  // An empty error means that no exception is expected. With no sample folder, the sample name is
  // built from the source name alone, so a newline in the module's name shows up in "a\x0Ab.1".
  // The folder is a plain prefix and brings its own trailing slash.
  const struct {
    std::string source;
    std::string midi;
    std::string samples;
    std::string error;
  } cases[] = {
      {"/m/tune.mod", "/m/tune.MID", "", ""},
      {"/m/tune.mod", "/m/tune.MID", "/m/raw/", ""},
      {"/m/tune.mod", "/m/we\"ird.MID", "",
       "Could not create source file \"tune.QNO\"\nThe MIDI file name \"/m/we\"ird.MID\" holds "
       "the character '\"', which would end its quoted text"},
      {"/m/a\nb.mod", "/m/out.mid", "",
       "Could not create source file \"a\\x0Ab.QNO\"\nThe sample file name \"a\\x0Ab.1\" holds "
       "the control character 0x0A, which the source file cannot hold"},
      {"/m/tune.mod", "/m/tune.MID", "/m/*raw/",
       "Could not create source file \"tune.QNO\"\nThe sample file name \"/m/*raw/tune.1\" holds "
       "\"/*\", which the source file would take for the start of a comment"},
  };
  for (const auto& c : cases) {
    RunSettings settings;
    settings.sourcePath = c.source;
    settings.midiPath = c.midi;
    settings.sampleDirectory = c.samples;
    try {
      CheckNamesForSource(settings);
      // Reached only without an exception, so a case that expects a message fails here.
      EXPECT_EQ(c.error, "") << c.midi;
    } catch (const TanvexError& error) {
      EXPECT_EQ(error.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace tanvex
