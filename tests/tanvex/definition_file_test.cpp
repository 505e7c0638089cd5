/*
 * Feeds instrument definition text through DefinitionReader into an InstrumentTable, then checks
 * the table's fields or the exact error thrown. PreparedTable builds the table the tests start
 * from, and Apply runs one text through a fresh reader, Feed first and Finish last. The
 * parameterized cases cover rejected text; the tests after them cover accepted text, tracks given
 * out at line ends, and the limits on line length, instruments and tracks. What earlier lines
 * stored stays in the table when a later line throws.
 */
#include "tanvex/definition_file.h"

#include <gtest/gtest.h>

#include <string>

namespace tanvex {
namespace {

InstrumentTable PreparedTable(int instrumentCount) {
  Module module;
  module.instrumentCount = instrumentCount;
  for (int i = 1; i <= instrumentCount; ++i) module.instruments[i].volume = 64;
  InstrumentTable table;
  PrepareInstruments(table, module);
  return table;
}

// instrumentCount has to match the one given to PreparedTable. Finish is needed because many of
// the texts end without a newline.
void Apply(const std::string& text, InstrumentTable& table, int instrumentCount = 31) {
  DefinitionReader reader(instrumentCount, table);
  reader.Feed(text.data(), text.size());
  reader.Finish();
}

// line counts from 1, and rest is the text after the token that failed: in "inst 3 chnl 16 note 5"
// the 16 fails, which leaves "note 5".
struct ErrorCase {
  std::string text;
  std::string message;
  int line;
  std::string rest;
};

class DefinitionErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DefinitionErrors, NameTheLineAndTheRestOfIt) {
  const ErrorCase& c = GetParam();
  InstrumentTable table = PreparedTable(31);
  try {
    Apply(c.text, table);
    FAIL() << "accepted: " << c.text;
  } catch (const DefinitionFileError& error) {
    EXPECT_EQ(error.Message(), c.message);
    EXPECT_EQ(error.Line(), c.line);
    EXPECT_EQ(error.Rest(), c.rest);
    // The newline stays even when rest is empty, so what() then ends in one.
    EXPECT_EQ(std::string(error.what()), "Definition file error: " + c.message + " at line " +
                                             std::to_string(c.line) + "\n" + c.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionErrors,
    testing::Values(ErrorCase{"INST 3 chnl 2", "Need instrument number", 1, "3 chnl 2"},
                    ErrorCase{"inst 3 CHNL 2", "Unrecognized token \"CHNL\"", 1, "2"},
                    ErrorCase{"inst\t3 chnl 2", "Need instrument number", 1, "chnl 2"},
                    ErrorCase{"inst 4\tchnl 2", "Integer expected", 1, "2"},
                    ErrorCase{"inst 0 chnl 2", "Need instrument number", 1, "2"},
                    ErrorCase{"chnl 2", "Need instrument number", 1, "2"},
                    ErrorCase{"inst 3 pan 1.5", "Invalid pan value", 1, ""},
                    ErrorCase{"inst 3 pan -1.0001 chnl 1", "Invalid pan value", 1, "chnl 1"},
                    ErrorCase{"inst 3 pan left", "Real expected", 1, ""},
                    ErrorCase{"inst 3 pan", "Real expected", 1, ""},
                    ErrorCase{"inst 3 pan nan", "Real expected", 1, ""},
                    ErrorCase{"inst 3 pan 1e", "Real expected", 1, ""},
                    ErrorCase{"inst x", "Integer expected", 1, ""},
                    ErrorCase{"inst", "Integer expected", 1, ""},
                    ErrorCase{"inst 3.0", "Integer expected", 1, ""},
                    ErrorCase{"inst 99999999999", "Integer expected", 1, ""},
                    ErrorCase{"inst 32", "Range error", 1, ""},
                    ErrorCase{"inst -1 chnl 2", "Range error", 1, "chnl 2"},
                    ErrorCase{"inst 3 chnl 16 note 5", "Range error", 1, "note 5"},
                    ErrorCase{"inst 3 chnl $10", "Range error", 1, ""},
                    ErrorCase{"inst 3 note 128", "Range error", 1, ""},
                    ErrorCase{"inst 3 prog -1", "Range error", 1, ""},
                    ErrorCase{"inst 3 transpose 128", "Range error", 1, ""},
                    ErrorCase{"inst 3 transpose -129", "Range error", 1, ""},
                    ErrorCase{"inst 3 voices 256", "Range error", 1, ""},
                    ErrorCase{"inst 3 voices two", "Integer expected", 1, ""},
                    ErrorCase{"inst 3 transposeXYZ 3", "Unrecognized token \"transposeX\"", 1, "3"},
                    ErrorCase{"// a comment\n\ninst 3\ninst 40", "Range error", 4, ""},
                    ErrorCase{"inst 1\r\ninst 2 chnl 1\r\ninst 3 chnl 1x\r\n", "Integer expected",
                              3, ""},
                    ErrorCase{"inst 2 chnl 3 // chnl 99\ninst 2 bogus // more",
                              "Unrecognized token \"bogus\"", 2, ""}));

TEST(DefinitionFile, LineSetsTheEntryAndTheTrack) {
  InstrumentTable table = PreparedTable(31);
  // The first line opens track 1, sametrk on the second joins it, and the third opens track 2.
  Apply(
      "inst 1 prog 12 transpose -12 voices 3 persist pan -0.5\n"
      "inst 3 chnl 9 note 36 sametrk\n"
      "  \t inst 4 chnl 2 // blanks in front\n",
      table);
  const InstrumentSetup& first = table.entries[1];
  EXPECT_EQ(first.program, 12);
  EXPECT_TRUE(table.usedPrograms.test(12));
  EXPECT_EQ(first.transpose, -12);
  EXPECT_EQ(first.voices, 3);
  EXPECT_TRUE(first.persist);
  EXPECT_DOUBLE_EQ(first.pan, -0.5);
  EXPECT_EQ(first.track, 1);
  EXPECT_EQ(first.channel, kAutomatic);

  const InstrumentSetup& third = table.entries[3];
  EXPECT_EQ(third.channel, 9);
  EXPECT_EQ(third.note, 36);
  EXPECT_EQ(third.track, 1);

  EXPECT_EQ(table.entries[4].channel, 2);
  EXPECT_EQ(table.entries[4].track, 2);
  EXPECT_EQ(table.highestTrack, 2);
  EXPECT_TRUE(table.usedChannels.test(9));
  EXPECT_TRUE(table.usedChannels.test(2));
}

TEST(DefinitionFile, TabLinesAndSecondInstWork) {
  InstrumentTable table = PreparedTable(31);
  Apply("inst\t5\tchnl\t7\ninst 6 chnl 1 inst 7 chnl 11\ninst $1F transpose $7F\n", table);
  EXPECT_EQ(table.entries[5].channel, 7);
  EXPECT_EQ(table.entries[5].track, 1);
  // The second "inst" switches the instrument; the line's end applies to the last one.
  EXPECT_EQ(table.entries[6].channel, 1);
  // The track number and the used-channel mark are given at the end of the line, to the instrument
  // selected then. That is 7, so instrument 6 keeps its channel 1 but gets no track, and channel 1
  // stays unmarked below.
  EXPECT_EQ(table.entries[6].track, 0);
  EXPECT_EQ(table.entries[7].channel, 11);
  EXPECT_EQ(table.entries[7].track, 2);
  EXPECT_EQ(table.entries[31].transpose, 127);
  EXPECT_EQ(table.entries[31].track, 3);
  EXPECT_EQ(table.highestTrack, 3);
  EXPECT_TRUE(table.usedChannels.test(7));
  EXPECT_TRUE(table.usedChannels.test(11));
  EXPECT_FALSE(table.usedChannels.test(1));
}

TEST(DefinitionFile, LastValueWinsAndPanAcceptsItsLimits) {
  InstrumentTable table = PreparedTable(31);
  Apply("inst 2 chnl 3 chnl 4 pan -1\ninst 8 pan 1 pan .25\ninst 9 pan +1.0e0\n", table);
  EXPECT_EQ(table.entries[2].channel, 4);
  EXPECT_TRUE(table.usedChannels.test(4));
  // Marking waits for the end of the line, so the overwritten 3 leaves no mark.
  EXPECT_FALSE(table.usedChannels.test(3));
  EXPECT_DOUBLE_EQ(table.entries[2].pan, -1.0);
  EXPECT_DOUBLE_EQ(table.entries[8].pan, 0.25);
  EXPECT_DOUBLE_EQ(table.entries[9].pan, 1.0);
}

TEST(DefinitionFile, OnlyTheFirst255CharactersOfALineCount) {
  InstrumentTable table = PreparedTable(31);
  std::string line = "inst 1 chnl 12";
  // The 14 characters grow to 256, so the cut after 255 turns channel 12 into 1. The dropped
  // character must not start a line of its own, which the entry for instrument 2 shows.
  line.insert(7, std::string(242, ' '));  // the "2" becomes character 256
  ASSERT_EQ(line.size(), 256u);
  Apply(line + "\ninst 2 chnl 5", table);
  EXPECT_EQ(table.entries[1].channel, 1);
  EXPECT_EQ(table.entries[2].channel, 5);

  InstrumentTable other = PreparedTable(31);
  try {
    Apply(std::string(300, 'x') + "\n", other);
    FAIL();
  } catch (const DefinitionFileError& error) {
    EXPECT_EQ(error.Message(), "Need instrument number");
    EXPECT_EQ(error.Rest(), "");
  }
}

TEST(DefinitionFile, InstrumentRangeFollowsTheModule) {
  InstrumentTable table = PreparedTable(15);
  EXPECT_NO_THROW(Apply("inst 15\n", table, 15));
  EXPECT_THROW(Apply("inst 16\n", table, 15), DefinitionFileError);
}

TEST(DefinitionFile, TooManyTracksFailAtTheLine) {
  InstrumentTable table = PreparedTable(31);
  std::string text;
  for (int i = 0; i < 32; ++i) text += "inst 1\n";
  text += "inst 2 sametrk\ninst 3 chnl 1\n";
  try {
    Apply(text, table);
    FAIL();
  } catch (const DefinitionFileError& error) {
    EXPECT_EQ(error.Message(), "Too many tracks");
    EXPECT_EQ(error.Line(), 34);
  }
  EXPECT_EQ(table.highestTrack, 32);
  EXPECT_EQ(table.entries[2].track, 32);
}

}  // namespace
}  // namespace tanvex
