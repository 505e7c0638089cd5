/*
 * Checks how the settings file's path follows from the executable's path, and how the file's text
 * becomes the two directory lists and two device numbers of a RunSettings. The table cases write a
 * text into a scratch folder, read it back with ReadSettingsFile and compare the four fields. The
 * single tests cover paths that hold no readable file, values left in the settings from before,
 * long values and the size limit. The last one looks at the path of the running test program
 * itself.
 */
#include "kolt/driver/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "kolt/driver/profile_file.h"
#include "scratch_dir.h"

namespace {

using kolt::ReadSettingsFile;
using kolt::RunSettings;
using kolt::SettingsFileName;
using testing_support::ScratchDir;
using namespace std::string_literals;

struct NameCase {
  const char* executable;
  const char* settings;
};

// googletest finds this overload through the type of its argument and uses it to show the
// parameter; without it a failure would show the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.executable;
}

class SettingsFileNameTable : public testing::TestWithParam<NameCase> {};

TEST_P(SettingsFileNameTable, FollowsTheNameRule) {
  EXPECT_EQ(SettingsFileName(GetParam().executable), GetParam().settings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFileNameTable,
    testing::Values(NameCase{"/usr/local/bin/kolt", "/usr/local/bin/kolt.INI"},
                    NameCase{"/opt/kolt-0.93/bin.d/kolt", "/opt/kolt-0.93/bin.d/kolt.INI"},
                    NameCase{"/opt/bin/kolt.exe", "/opt/bin/kolt.INI"},
                    NameCase{"/opt/bin/kolt.tar.gz", "/opt/bin/kolt.INI"},
                    NameCase{"/opt/bin/.kolt", "/opt/bin/.INI"}, NameCase{"kolt", "kolt.INI"},
                    NameCase{"k.olt", "k.INI"}, NameCase{"/opt/bin/", "/opt/bin/.INI"}));

// A key that `text` leaves unset is expected at its default: "." for a directory list, 0 for a
// device.
struct FileCase {
  const char* what;
  std::string text;
  const char* include;
  const char* samples;
  int defaultIn;
  int defaultOut;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.what;
}

// Blanks are trimmed around a value before its quotes go, so " padded " in quotes keeps its inner
// blanks while the unquoted inc dir loses its outer ones.
const FileCase kFileCases[] = {
    {"all four keys", "[Paths]\nInclude=inc\nSamples=snd\n[Devices]\nDefaultIn=2\nDefaultOut=3\n",
     "inc", "snd", 2, 3},
    {"names without regard to case", "[pATHS]\ninclude=inc\nSAMPLES=snd\n[devices]\ndefaultin=4\n",
     "inc", "snd", 4, 0},
    {"a semicolon inside a value stays", "[Paths]\nInclude=a; b;/usr/share/q\n",
     "a; b;/usr/share/q", ".", 0, 0},
    {"a semicolon at the start of a line is a comment",
     "[Paths]\n;Include=commented\n  ; Samples=also\nInclude=real\n", "real", ".", 0, 0},
    {"blanks around names and values, CR LF lines",
     "  [ Paths ]  \r\n  Include =  inc dir  \r\n\tSamples\t=\tsnd\r\n", "inc dir", "snd", 0, 0},
    {"a quoted value loses its quotes", "[Paths]\nInclude=\" padded \"\nSamples='x'\n", " padded ",
     "x", 0, 0},
    {"an empty value is a value", "[Paths]\nInclude=\n", "", ".", 0, 0},
    {"the first key of a name counts", "[Paths]\nInclude=first\nInclude=second\n", "first", ".", 0,
     0},
    {"keys of other sections do not count", "[Other]\nInclude=no\n[Paths]\nSamples=yes\n", ".",
     "yes", 0, 0},
    {"keys before any section do not count", "Include=no\n[Paths]\n", ".", ".", 0, 0},
    {"an unclosed section header ends the section", "[Paths]\nInclude=a\n[Devices\nSamples=b\n",
     "a", ".", 0, 0},
    {"lines without = are passed over", "[Paths]\ngarbage line\nInclude=ok\n", "ok", ".", 0, 0},
    {"integers: leading digits, sign, blanks", "[Devices]\nDefaultIn= 12abc\nDefaultOut=-1\n", ".",
     ".", 12, -1},
    {"integers: no digits and beyond 16 bits read as 0",
     "[Devices]\nDefaultIn=abc\nDefaultOut=99999999999999999999\n", ".", ".", 0, 0},
    {"the last line needs no line end", "[Devices]\nDefaultOut=7", ".", ".", 0, 7},
    // Texts with zero bytes are std::string literals, so that they keep their whole length.
    {"binary junk", "\x01\x02[\xff\xfe]\0\0=\0\n\x80"s, ".", ".", 0, 0},
    {"a zero byte ends a value", "[Paths]\nInclude=ab\0cd\n"s, "ab", ".", 0, 0},
    {"an empty file", "", ".", ".", 0, 0},
};

class SettingsFileTable : public testing::TestWithParam<FileCase> {};

TEST_P(SettingsFileTable, ReadsTheKeysOrGivesTheDefaults) {
  const FileCase& c = GetParam();
  ScratchDir dir;
  RunSettings settings;
  ReadSettingsFile(dir.Write("kolt.INI", c.text), settings);
  EXPECT_EQ(settings.IncludePath, c.include) << c.what;
  EXPECT_EQ(settings.SamplePath, c.samples) << c.what;
  EXPECT_EQ(settings.DefaultIn, c.defaultIn) << c.what;
  EXPECT_EQ(settings.DefaultOut, c.defaultOut) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFileTable, testing::ValuesIn(kFileCases));

TEST(SettingsFile, AMissingOrUnreadableFileGivesTheDefaults) {
  ScratchDir dir;
  // An absent file, a folder and an empty path must end alike: no exception, and the defaults in
  // place.
  for (const std::string& path : {dir.File("absent.INI"), dir.Path().string(), std::string()}) {
    RunSettings settings;
    // Values other than the defaults are planted first, so that the test fails if reading leaves
    // the fields alone instead of assigning the defaults.
    settings.IncludePath = "stale";
    settings.DefaultIn = 5;
    ReadSettingsFile(path, settings);
    EXPECT_EQ(settings.IncludePath, ".") << path;
    EXPECT_EQ(settings.SamplePath, ".") << path;
    EXPECT_EQ(settings.DefaultIn, 0) << path;
    EXPECT_EQ(settings.DefaultOut, 0) << path;
  }
}

// The text mentions neither field, so the old values can go only because reading resets them. A
// caller that sets either field must therefore do it after reading the settings file.
TEST(SettingsFile, ReadingItClearsTheMidiFileAndTheStartTime) {
  ScratchDir dir;
  RunSettings settings;
  settings.MidiFileName = "old.mid";
  settings.StartTime = 3.0f;
  ReadSettingsFile(dir.Write("kolt.INI", "[Paths]\nInclude=x\n"), settings);
  EXPECT_FALSE(settings.MidiFileName.has_value());
  EXPECT_EQ(settings.StartTime, 0.0f);
}

TEST(SettingsFile, ALongDirectoryListIsKeptWhole) {
  ScratchDir dir;
  // The list is 300 + 1 + 300 = 601 characters long, so a value cut at 256 or 512 characters would
  // show.
  const std::string list = std::string(300, 'a') + ";" + std::string(300, 'b');
  RunSettings settings;
  ReadSettingsFile(dir.Write("kolt.INI", "[Paths]\nSamples=" + list + "\n"), settings);
  EXPECT_EQ(settings.SamplePath, list);
}

TEST(SettingsFile, OnlyTheFirstMegabyteIsRead) {
  ScratchDir dir;
  // The line ends alone fill kMaximumSize bytes and 22 bytes stand before them, so Samples=late
  // begins past the limit whatever its size. Include=early shows that the part before the limit
  // still counts.
  const std::string text = "[Paths]\nInclude=early\n" +
                           std::string(kolt::ProfileFile::kMaximumSize, '\n') + "Samples=late\n";
  RunSettings settings;
  ReadSettingsFile(dir.Write("kolt.INI", text), settings);
  EXPECT_EQ(settings.IncludePath, "early");
  EXPECT_EQ(settings.SamplePath, ".");
}

// The path has to be absolute and name an existing file. The expected name is that of the test
// binary, so renaming the binary means changing it here too.
TEST(SettingsFile, TheExecutablePathNamesThisProgram) {
  const std::string path = kolt::ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "kolt_driver_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

}  // namespace
