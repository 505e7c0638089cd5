/*
 * Checks how the argument list turns into an action, an error text and changed settings. A table
 * holds one command line per row, together with a function that turns default settings into the
 * expected ones. Short options start with "-" or "/" and are read letter by letter, apart from a
 * few whole words, while long options start with "--" and must match exactly. The tests after the
 * table cover settings that already have values, and absolute paths, whose leading "/" also starts
 * an option.
 */
#include "kolt/driver/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "scratch_dir.h"
#include "settings_description.h"

namespace {

using kolt::ClipEnabled;
using kolt::CommandLineAction;
using kolt::HighQuality;
using kolt::ParseCommandLine;
using kolt::RunSettings;
using testing_support::Describe;

// The arguments do not include the program name. The error is empty both for success and for
// command lines that are refused without a text of their own.
struct CommandLineCase {
  const char* what;
  std::vector<std::string> arguments;
  CommandLineAction action;
  const char* error;
  // Turns the default settings into the expected ones.
  std::function<void(RunSettings&)> expect;
};

// GoogleTest finds this function through the namespace of its parameter type and prints the row's
// description with it. Without it a failure would show the raw bytes of the row.
void PrintTo(const CommandLineCase& c, std::ostream* out) {
  *out << c.what;
}

void Source(RunSettings& s, const char* name) {
  s.SourceFileName = name;
}

// Several rows share this text. The rows try 1 and 134217719 as accepted values, and 0 and
// 134217720 as the nearest refused ones.
constexpr const char* kBlockLengthInvalid =
    "Block length invalid: -l takes 1 to 134217719 sample frames";

// The settings are compared only in rows whose action is Run. In the other rows the function is
// there to fill the field, and its effect is not checked.
const CommandLineCase kCases[] = {
    {"no arguments", {}, CommandLineAction::Unusable, "", [](RunSettings&) {}},
    {"a file name",
     {"x.src"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x.src"); }},
    {"the second of two names",
     {"a.src", "b.src"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "b.src"); }},
    {"an empty argument is a name", {""}, CommandLineAction::Run, "", [](RunSettings&) {}},
    {"-q2",
     {"-q2", "x.src"},
     CommandLineAction::Unusable,
     "Quality level invalid",
     [](RunSettings&) {}},
    {"-q-1 after the name",
     {"x.src", "-q-1"},
     CommandLineAction::Unusable,
     "Quality level invalid",
     [](RunSettings& s) { Source(s, "x.src"); }},
    {"-q1 keeps high quality",
     {"-q1", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Any accepted quality option turns adaptive quality off, even one that asks for the level
       // already set, because the user has now chosen it.
       s.AdaptiveQuality = false;
     }},
    {"-q0 clears high quality",
     {"-q0", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // The default options have both flags set, so dropping high quality leaves only clipping.
       s.CodeOptions = ClipEnabled;
       s.AdaptiveQuality = false;
     }},
    {"-qx reads as -q0",
     {"-Qx", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // The option letter may be in either case. Text that is no number reads as 0, which is a
       // valid level, so this row is accepted while 2 and -1 are refused.
       s.CodeOptions = ClipEnabled;
       s.AdaptiveQuality = false;
     }},
    {"a number with leading blanks",
     {"-q  1", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.AdaptiveQuality = false;
     }},
    {"-q1.0 is no integer, so 0",
     {"-q1.0", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // The whole rest must be an integer. Reading does not stop at the point and give 1; the
       // value becomes 0 and high quality is lost.
       s.CodeOptions = ClipEnabled;
       s.AdaptiveQuality = false;
     }},
    {"-dFOO",
     {"-dFOO", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // A definition without "=" is kept with an empty value, the same as one that ends in "=".
       s.Definitions = {{"FOO", ""}};
     }},
    {"-dFOO=1 and -DBAR= in order",
     {"-dFOO=1", "x", "-DBAR=", "-dFOO=2"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Definitions stay in the order given and are not merged, so FOO appears twice. The file
       // name between them does not interrupt the list.
       s.Definitions = {{"FOO", "1"}, {"BAR", ""}, {"FOO", "2"}};
     }},
    {"the value is all after the first =",
     {"-dA=b=c", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Only the first "=" separates name and value, so a value may contain more of them.
       s.Definitions = {{"A", "b=c"}};
     }},
    {"-d=1 after the name ends parsing",
     {"x.src", "-d=1", "-q2", "-z", "y.src"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x.src"); }},
    {"-d=1 before the name",
     {"-d=1", "x.src"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings&) {}},
    {"a bare -d after the name",
     {"x", "-d", "-z"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-nq0 acts as -q0",
     {"-nq0", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.CodeOptions = ClipEnabled;
       // An "n" that does not begin the word noclip is passed over, and the next letter is then
       // read as the option.
       s.AdaptiveQuality = false;
     }},
    {"-noclip",
     {"x", "/noclip"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // The word has to be complete and in lower case. With a letter added or in capitals it is
       // read letter by letter instead: "n" is skipped and "o" is no option, which makes the
       // command line unusable.
       s.CodeOptions = HighQuality;
     }},
    {"-noclipX dispatches o",
     {"-noclipX", "x"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings&) {}},
    {"-NOCLIP is not the word",
     {"x", "-NOCLIP"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-k alone is ignored",
     {"-k", "x", "-kk"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-karaoke",
     {"-karaoke", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // This word must also be in lower case. "-Karaoke" is read by letters: "K" is skipped and
       // "a" is unknown.
       s.KaraokeMode = 2;
     }},
    {"-Karaoke dispatches a",
     {"-Karaoke", "x"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings&) {}},
    {"k skipped, then d",
     {"-kdFOO", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // A "k" has no effect of its own, and the letter after it takes the rest of the argument,
       // here the name FOO.
       s.Definitions = {{"FOO", ""}};
     }},
    {"k skipped, then noclip",
     {"-knoclip", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // After the skipped "k" the rest is compared with the whole words again, which is how
       // noclip is still recognised.
       s.CodeOptions = HighQuality;
     }},
    {"/L4096",
     {"/L4096", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.BlockLength = 4096;
     }},
    {"-l4096",
     {"-l4096", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.BlockLength = 4096;
     }},
    {"-l with blanks and a sign",
     {"-l +512", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Blanks and a plus sign before the digits are accepted, but letters after them are not, as
       // a later row shows.
       s.BlockLength = 512;
     }},
    {"-l at its limits",
     {"-l1", "x", "/L134217719"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Both ends of the range are accepted, and the later option replaces the earlier one.
       s.BlockLength = 134217719;
     }},
    // A block length that reads as 0, or is beyond what a device buffer holds, is no length.
    {"-l with trailing letters",
     {"-l4096x", "x"},
     CommandLineAction::Unusable,
     kBlockLengthInvalid,
     [](RunSettings&) {}},
    {"-l beyond 32 bits",
     {"x", "-l2147483648"},
     CommandLineAction::Unusable,
     kBlockLengthInvalid,
     [](RunSettings&) {}},
    {"-l one above the limit",
     {"-l134217720", "x"},
     CommandLineAction::Unusable,
     kBlockLengthInvalid,
     [](RunSettings&) {}},
    {"-l at the 32-bit limit",
     {"-l-2147483648", "x"},
     CommandLineAction::Unusable,
     kBlockLengthInvalid,
     [](RunSettings&) {}},
    {"-l0", {"-l0", "x"}, CommandLineAction::Unusable, kBlockLengthInvalid, [](RunSettings&) {}},
    {"-l without digits",
     {"x", "/L"},
     CommandLineAction::Unusable,
     kBlockLengthInvalid,
     [](RunSettings&) {}},
    {"-t2.5",
     {"-t2.5", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Unlike a block length, a start time that cannot be read is no error. It becomes 0, so
       // "-t3" followed by a bare "-t" starts at the beginning.
       s.StartTime = 2.5f;
     }},
    {"-t with an exponent",
     {"/T 1.5e1", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // An exponent is understood: 1.5e1 is 15. Hexadecimal numbers and values too large for a
       // float give 0.
       s.StartTime = 15.0f;
     }},
    {"-t without digits is 0",
     {"-t3", "-t", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-t beyond the float range is 0",
     {"-t1e60", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-t of a hex number is 0",
     {"-t0x10", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"-i and /S take the rest as it stands",
     {"-iInc;/usr/Inc", "x", "/SSnd; b"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.IncludePath = "Inc;/usr/Inc";
       // The rest of the argument is stored unchanged. Semicolons do not split it here, and the
       // blank stays in it.
       s.SamplePath = "Snd; b";
     }},
    {"-m keeps the case",
     {"-mSong.MID", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // Only the option letter ignores case; the file name must keep its own, because file names
       // can be case-sensitive.
       s.MidiFileName = "Song.MID";
     }},
    {"-m with nothing names an empty file",
     {"-m", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.MidiFileName = "";
     }},
    {"a lone - or / is ignored",
     {"-", "x", "/"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"an unknown selector",
     {"x", "-z"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings& s) { Source(s, "x"); }},
    {"an absolute path that names no file is an option",
     {"/no/such/x.src"},
     CommandLineAction::Unusable,
     "",
     [](RunSettings&) {}},
    {"--help", {"--help"}, CommandLineAction::ShowHelp, "", [](RunSettings&) {}},
    {"--help wins over a bad option",
     {"--bogus", "-z", "--help"},
     CommandLineAction::ShowHelp,
     "",
     [](RunSettings&) {}},
    {"--version", {"x", "--version"}, CommandLineAction::ShowVersion, "", [](RunSettings&) {}},
    {"--seconds",
     {"--seconds=2.5", "x"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // The value has to be above 0, so 0, -1 and text share one error. Without "=" the argument
       // does not match this option at all and is reported as unknown.
       s.StopSeconds = 2.5;
     }},
    {"--seconds=0",
     {"--seconds=0", "x"},
     CommandLineAction::Unusable,
     "--seconds needs a number of seconds above 0",
     [](RunSettings&) {}},
    {"--seconds=-1",
     {"x", "--seconds=-1"},
     CommandLineAction::Unusable,
     "--seconds needs a number of seconds above 0",
     [](RunSettings&) {}},
    {"--seconds=abc",
     {"x", "--seconds=abc"},
     CommandLineAction::Unusable,
     "--seconds needs a number of seconds above 0",
     [](RunSettings&) {}},
    {"--seconds without a value",
     {"x", "--seconds"},
     CommandLineAction::Unusable,
     "Unknown option --seconds",
     [](RunSettings&) {}},
    {"--interpret after -d=1 still counts",
     {"x", "-d=1", "--interpret"},
     CommandLineAction::Run,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       // A definition with an empty name ends the reading of short options and file names once a
       // source file is known; before that it makes the command line unusable. Long options are
       // found even behind it, which this row shows.
       s.Interpret = true;
     }},
    {"--render, --input, --list-devices",
     {"--render=out.wav", "x", "--input=in.wav", "--list-devices"},
     CommandLineAction::ListDevices,
     "",
     [](RunSettings& s) {
       Source(s, "x");
       s.RenderFileName = "out.wav";
       s.InputFileName = "in.wav";
       // The action here is ListDevices, so the test checks the action and the error text and
       // returns before it compares these values.
       s.ListDevices = true;
     }},
    {"--render without a name",
     {"--render=", "x"},
     CommandLineAction::Unusable,
     "--render needs a file name",
     [](RunSettings&) {}},
    {"an unknown long option",
     {"x", "--bogus"},
     CommandLineAction::Unusable,
     "Unknown option --bogus",
     [](RunSettings&) {}},
    {"a bare --",
     {"--", "x"},
     CommandLineAction::Unusable,
     "Unknown option --",
     [](RunSettings&) {}},
    {"a long option is whole",
     {"--helpme", "x"},
     CommandLineAction::Unusable,
     "Unknown option --helpme",
     [](RunSettings&) {}},
};

class CommandLineTable : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, GivesTheActionAndTheSettings) {
  const CommandLineCase& c = GetParam();
  RunSettings settings;
  // Parsing writes into the settings passed in, and only the action and the error come back as the
  // result.
  const kolt::CommandLineOutcome outcome = ParseCommandLine(c.arguments, settings);
  EXPECT_EQ(outcome.action, c.action) << c.what;
  EXPECT_EQ(outcome.error, c.error) << c.what;
  // Any other outcome ends the program, so only a usable command line must leave exact settings.
  if (c.action != CommandLineAction::Run) return;
  // Starting from new default settings means that a setting changed by mistake shows up too, not
  // only one that was left out. Both sides are compared as text, which makes a difference
  // readable.
  RunSettings expected;
  c.expect(expected);
  EXPECT_EQ(Describe(settings), Describe(expected)) << c.what;
}

// Each row becomes a test of its own, named by its position, so a row added in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, testing::ValuesIn(kCases));

TEST(CommandLine, OptionsReplaceTheValuesOfTheSettingsFile) {
  RunSettings settings;
  settings.IncludePath = "from-file";
  settings.SamplePath = "samples-from-file";
  settings.DefaultOut = 3;
  // The settings already hold values, as after reading a settings file. Parsing changes only what
  // an option names, so the command line has to be read after the file.
  ParseCommandLine({"-iinc", "x"}, settings);
  EXPECT_EQ(settings.IncludePath, "inc");
  EXPECT_EQ(settings.SamplePath, "samples-from-file");
  EXPECT_EQ(settings.DefaultOut, 3);
}

TEST(CommandLine, AnAbsolutePathOfAnExistingFileIsTheSourceFile) {
  testing_support::ScratchDir dir;
  const std::string path = dir.Write("song.qno", "{}");
  // The test means something only if the path starts with "/", the character that also introduces
  // an option.
  ASSERT_EQ(path.front(), '/');
  RunSettings settings;
  // Both arguments start with "/". The first names no existing file and is read as a block length,
  // the second names the file just written and becomes the source.
  const kolt::CommandLineOutcome outcome = ParseCommandLine({"/l512", path}, settings);
  EXPECT_EQ(outcome.action, CommandLineAction::Run);
  EXPECT_EQ(settings.SourceFileName, path);
  EXPECT_EQ(settings.BlockLength, 512);

  RunSettings folder;
  EXPECT_EQ(ParseCommandLine({dir.Path().string()}, folder).action, CommandLineAction::Unusable)
      << "a folder is no source file, so its path is read as options";
}

}  // namespace
