/*
 * Checks what ParseCommandLine returns, what it writes to the error stream and what it stores in
 * RunSettings, and that PrintUsage prints its text to the letter. Two parameterised suites run
 * tables of argument lists: one compares result and message, the other the option fields after a
 * successful parse. The plain tests cover paths, whose expected values depend on the current
 * folder and on which files exist. Each parse gets fresh settings and a fresh stream, so no row
 * sees what an earlier one left.
 */
#include "tanvex/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "scratch_dir.h"

namespace tanvex {
namespace {

// Relative arguments are resolved against the folder the test process runs in, so expected paths
// are built from it at run time.
std::string Cwd() {
  return std::filesystem::current_path().string();
}

struct OptionCase {
  std::vector<std::string> arguments;
  CommandLineResult result;
  std::string errors;
};

class CommandLineOptions : public testing::TestWithParam<OptionCase> {};

// The whole error text is compared, so an unwanted message fails a row just as a wrong result
// does.
TEST_P(CommandLineOptions, GiveResultAndMessage) {
  const OptionCase& c = GetParam();
  RunSettings settings;
  std::ostringstream errors;
  EXPECT_EQ(ParseCommandLine(c.arguments, settings, errors), c.result);
  EXPECT_EQ(errors.str(), c.errors);
}

// A list without a file name is unusable but writes no message, as the first two rows show. A bad
// option is quoted whole: i and s are good letters in "-isq", yet the message names the full
// argument. The counts 0 and 32 lie just outside the accepted range, whose ends 1 and 31 appear in
// the settings table below. "--help" wins over a file name, and "--version" needs none.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineOptions,
    testing::Values(OptionCase{{}, CommandLineResult::kUnusable, ""},
                    OptionCase{{"-i", "-s"}, CommandLineResult::kUnusable, ""},
                    OptionCase{{"-X", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid command line option \"-X\"\n"},
                    OptionCase{{"tune", "-isq"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid command line option \"-isq\"\n"},
                    OptionCase{{"--bogus", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid command line option \"--bogus\"\n"},
                    OptionCase{{"-f0", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-f0\"\n"},
                    OptionCase{{"-f32", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-f32\"\n"},
                    OptionCase{{"-fx", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-fx\"\n"},
                    OptionCase{{"-f", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-f\"\n"},
                    OptionCase{{"-f15 ", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-f15 \"\n"},
                    OptionCase{{"-F-3", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-F-3\"\n"},
                    OptionCase{{"-sfx", "tune"},
                               CommandLineResult::kUnusable,
                               "Error: Invalid instrument range \"-sfx\"\n"},
                    OptionCase{{"--help", "tune"}, CommandLineResult::kHelp, ""},
                    OptionCase{{"--version"}, CommandLineResult::kVersion, ""},
                    OptionCase{{"tune"}, CommandLineResult::kRun, ""}));

struct SettingsCase {
  std::vector<std::string> arguments;
  bool listOnly, writeSource, useDefinitionFile, voicesFromChannels;
  int forcedInstruments;
};

class CommandLineSettings : public testing::TestWithParam<SettingsCase> {};

TEST_P(CommandLineSettings, AreSetByLetters) {
  const SettingsCase& c = GetParam();
  RunSettings settings;
  std::ostringstream errors;
  ASSERT_EQ(ParseCommandLine(c.arguments, settings, errors), CommandLineResult::kRun)
      << errors.str();
  EXPECT_EQ(settings.listOnly, c.listOnly);
  EXPECT_EQ(settings.writeSource, c.writeSource);
  EXPECT_EQ(settings.useDefinitionFile, c.useDefinitionFile);
  EXPECT_EQ(settings.voicesFromChannels, c.voicesFromChannels);
  EXPECT_EQ(settings.forcedInstruments, c.forcedInstruments);
}

// The first row holds the defaults: voicesFromChannels on, the other flags off, and 0 for no
// forced count. The letter o clears voicesFromChannels. Letters may share one dash, be in either
// case and follow the file name, and a lone dash changes nothing. Spaces and a plus sign before
// the number are accepted, while a trailing space was refused above.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineSettings,
    testing::Values(SettingsCase{{"tune"}, false, false, false, true, 0},
                    SettingsCase{{"-is", "tune"}, true, true, false, true, 0},
                    SettingsCase{{"tune", "-IsDo"}, true, true, true, false, 0},
                    SettingsCase{{"-", "tune"}, false, false, false, true, 0},
                    SettingsCase{{"-f15", "tune"}, false, false, false, true, 15},
                    SettingsCase{{"-f  +31", "tune"}, false, false, false, true, 31},
                    SettingsCase{{"-sF1", "tune"}, false, true, false, true, 1}),
    [](const testing::TestParamInfo<SettingsCase>& info) {
      // GoogleTest needs unique names without dashes or spaces, which the arguments contain, so
      // the index names the case.
      return "Case" + std::to_string(info.index);
    });

// "-df7s": F takes the rest of the argument, and "7s" is no number.
TEST(CommandLine, ForcedCountUsesUpTheArgument) {
  RunSettings settings;
  std::ostringstream errors;
  EXPECT_EQ(ParseCommandLine({"-df7s", "tune"}, settings, errors), CommandLineResult::kUnusable);
  EXPECT_EQ(errors.str(), "Error: Invalid instrument range \"-df7s\"\n");
}

// N takes the rest of its argument as the folder, case kept, so other letters must come before it,
// as in "-isnSub/Dir". A separator is added unless the name already ends in one, and an empty name
// means the current folder.
TEST(CommandLine, SampleDirectoryIsAbsoluteAndEndsInSeparator) {
  const struct {
    std::string argument;
    std::string directory;
  } cases[] = {
      {"-n/tmp/samples", "/tmp/samples/"},
      {"-n/tmp/samples/", "/tmp/samples/"},
      {"-N/", "/"},
      {"-nsub", Cwd() + "/sub/"},
      {"-n", Cwd() + "/"},
      {"-isnSub/Dir", Cwd() + "/Sub/Dir/"},
  };
  for (const auto& c : cases) {
    RunSettings settings;
    std::ostringstream errors;
    ASSERT_EQ(ParseCommandLine({c.argument, "tune"}, settings, errors), CommandLineResult::kRun);
    EXPECT_EQ(settings.sampleDirectory, c.directory) << c.argument;
  }
}

TEST(CommandLine, FileNamesAreAbsoluteAndKeepTheirCase) {
  testing_support::ScratchDir scratch;
  const std::string dir = scratch.Path().string();
  // These files must exist before the parse, which looks for them to choose an extension: lower
  // finds lower.mod, Both prefers Both.MOD to Both.mod, and TUNE, with neither present, gets .MOD.
  scratch.Write("lower.mod", "x");
  scratch.Write("Both.MOD", "x");
  scratch.Write("Both.mod", "x");
  // A name that has an extension keeps it, and the dot in the folder dir.v2 does not count as one.
  // The default MIDI file goes to the current folder, not beside the source. A second name is
  // taken without adding .MID, and a third is ignored. A "./" step is dropped from a path while
  // "up/.." stays as written.
  const struct {
    std::vector<std::string> arguments;
    std::string source;
    std::string midi;
  } cases[] = {
      {{dir + "/TUNE"}, dir + "/TUNE.MOD", Cwd() + "/TUNE.MID"},
      {{dir + "/lower"}, dir + "/lower.mod", Cwd() + "/lower.MID"},
      {{dir + "/Both"}, dir + "/Both.MOD", Cwd() + "/Both.MID"},
      {{dir + "/song.Mod"}, dir + "/song.Mod", Cwd() + "/song.MID"},
      {{dir + "/dir.v2/Tune"}, dir + "/dir.v2/Tune.MOD", Cwd() + "/Tune.MID"},
      {{"Rel/./x.mod"}, Cwd() + "/Rel/x.mod", Cwd() + "/x.MID"},
      {{"up/../x.mod"}, Cwd() + "/up/../x.mod", Cwd() + "/x.MID"},
      {{dir + "/a.mod", "out"}, dir + "/a.mod", Cwd() + "/out"},
      {{dir + "/a.mod", dir + "/Out.mid", "third.mod"}, dir + "/a.mod", dir + "/Out.mid"},
  };
  for (const auto& c : cases) {
    RunSettings settings;
    std::ostringstream errors;
    ASSERT_EQ(ParseCommandLine(c.arguments, settings, errors), CommandLineResult::kRun);
    EXPECT_EQ(settings.sourcePath, c.source) << c.arguments[0];
    EXPECT_EQ(settings.midiPath, c.midi) << c.arguments[0];
  }
}

TEST(CommandLine, UsageTextIsExact) {
  std::ostringstream out;
  PrintUsage(out);
  EXPECT_EQ(out.str(),
            "\n"
            "Usage:  TANVEX [options] srcfile[.MOD] <destfile[.MID]> [options]\n"
            "\n"
            "-i            show module information only\n"
            "-d            use module .MDF file\n"
            "-f<n>         force n instruments in .MOD file\n"
            "-s            create Quenoro language file\n"
            "-n<dirname>   set directory for sample files to <dirname>\n"
            "-o            one voice for each instrument\n");
}

}  // namespace
}  // namespace tanvex
