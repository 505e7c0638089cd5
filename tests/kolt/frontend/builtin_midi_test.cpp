/*
 * Compiles short programs that use midivoice, midi, midictrl and midifile, and checks the MIDI
 * state they leave behind. MidiProgram loads the song first when asked, so midivoice sets are
 * judged against its channels, programs and notes while the text is parsed. Compile turns a
 * compile failure into its code, after which the tests look at the voice blocks, the bound nodes
 * and the progress output. The parameterised suites list sets that do or do not match the song,
 * and programs with the code they should give.
 */
#include "kolt/frontend/builtin_handlers.h"

#include <gtest/gtest.h>

#include <string>

#include "compilation.h"
#include "kolt/graph/value_nodes.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_compilation.h"
#include "tests/kolt/midi/midi_bytes.h"

namespace {

using kolt::CompileFailure;
using kolt::MidiCompilation;
using kolt::NodeKind;
using testing_support::Compilation;

// A MIDI file with a program change to 5 on channel 2 and notes 60 and 62 on channels 0 and 2.
std::string SongBytes() {
  using midi_testing::Bytes;
  // The last event waits 0x60 = 96 ticks and releases note 60 (0x3C) on channel 0; note 62 (0x3E)
  // gets no release before the track ends. Channel 0 has no program change, which is why the cases
  // below treat it as playing program 0.
  return midi_testing::HeaderChunk(0, 1, 96) +
         midi_testing::TrackChunk(Bytes({0x00, 0xC2, 0x05, 0x00, 0x90, 0x3C, 0x40, 0x00, 0x92, 0x3E,
                                         0x40, 0x60, 0x80, 0x3C, 0x00}) +
                                  midi_testing::kEndOfTrack);
}

// One program compiled with its own MIDI state; `withSong` reads the song of SongBytes first, as
// the -m option would.
class MidiProgram {
 public:
  // The song has to be read here, before Compile, because a midivoice block is accepted or skipped
  // at the moment the parser reaches it.
  explicit MidiProgram(const std::string& text, bool withSong = true)
      : compilation_(text + "\r\n") {
    if (withSong) {
      // The file name goes into the settings first, since ReadNamedMidiFile is handed the settings
      // and not a path.
      compilation_.Settings().MidiFileName = compilation_.Dir().Write("song.mid", SongBytes());
      kolt::ReadNamedMidiFile(Midi(), compilation_.Settings(), compilation_.Parser().Output());
    }
  }

  // The code of the compile error the program raises; 0 when it compiles.
  int Compile() {
    // Just CompileFailure is turned into a code; another exception type escapes and fails the test
    // by itself.
    try {
      compilation_.Parser().ParseProgram();
    } catch (const CompileFailure& failure) {
      return failure.Code();
    }
    return 0;
  }

  MidiCompilation& Midi() { return compilation_.Midi(); }
  Compilation& Program() { return compilation_; }
  // The index must be below VoiceBlocks.Count(), so the tests assert the count before they call
  // this.
  const kolt::MidiVoiceBlock& Block(std::size_t i) { return Midi().VoiceBlocks.At(i); }

 private:
  Compilation compilation_;
};

// Follows one accepted block from its text to its record: the sets become a channel mask and a
// program set, and the two calls become components in source order.
TEST(MidiVoice, CompilesABlockTheFileCanUseIntoAVoice) {
  MidiProgram direct(
      "{ midivoice([0, 2], [0:127]) { v = midi(145); p = midi(144, pitch(22050)) } x = 1 }");
  ASSERT_EQ(direct.Compile(), 0);
  ASSERT_EQ(direct.Midi().VoiceBlocks.Count(), 1u);
  const kolt::MidiVoiceBlock& block = direct.Block(0);
  // Channel n is bit n, so channels 0 and 2 give 1 + 4 = 0b101.
  EXPECT_EQ(block.ChannelMask, 0b101);
  EXPECT_EQ(block.Programs.count(), 128u);
  // Without a third set the note filter is absent, which differs from a set holding no notes.
  EXPECT_FALSE(block.Notes.has_value());
  ASSERT_EQ(block.ComponentTotal, 2);
  EXPECT_EQ(block.Components[0].Code, 145);
  EXPECT_EQ(block.Components[0].Node->Kind(), NodeKind::MidiValue);
  // The component and the variable share one node, so whatever changes the component's value is
  // seen through v.
  EXPECT_EQ(block.Components[0].Node, direct.Program().Bound("v"));
  EXPECT_EQ(block.Components[1].Code, 144);
  EXPECT_EQ(block.Components[1].Node->Kind(), NodeKind::Pitch);
  // -1 is the value found whenever no voice block is being compiled; here it shows that the end of
  // the block reset the count.
  EXPECT_EQ(direct.Midi().ComponentCount, -1);
  EXPECT_NE(direct.Program().Bound("x"), nullptr) << "the statements after the block compile";
}

// Sets to try against the song, and whether a block with them should be compiled.
struct UseCase {
  const char* name;
  const char* sets;  // the arguments of midivoice
  bool compiled;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const UseCase& c, std::ostream* out) {
  *out << c.name;
}

class MidiVoiceUse : public testing::TestWithParam<UseCase> {};

// The song plays on channels 0 and 2, programs 0 (never changed on channel 0) and 5, notes 60
// and 62. A skipped block is not compiled at all: its unknown name raises nothing.
TEST_P(MidiVoiceUse, CompilesOnlyBlocksTheFileCanAddress) {
  // The unknown name is a probe: it raises an error if the body is parsed, so the error code alone
  // tells a compiled block from a skipped one.
  MidiProgram program(std::string("{ midivoice(") + GetParam().sets +
                      ") { midi(145); unknown_name } }");
  const int error = program.Compile();
  if (GetParam().compiled) {
    EXPECT_EQ(error, kolt::kErrorUnknownIdentifier);
  } else {
    EXPECT_EQ(error, 0);
    EXPECT_EQ(program.Midi().VoiceBlocks.Count(), 0u);
    // Skipping must not leave the parser thinking it is inside a voice.
    EXPECT_EQ(program.Midi().ComponentCount, -1);
  }
}

// The rejected sets leave out just what the song uses: [1:4, 6:127] lacks programs 0 and 5, and
// [0:59, 61, 63:127] lacks notes 60 and 62. In SharedNote a single common note, 62, is enough to
// accept the block.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiVoiceUse,
    testing::Values(UseCase{"SharedChannelAndProgram", "[0], [0]", true},
                    UseCase{"ProgramOfAChange", "[2], [5]", true},
                    UseCase{"SharedNote", "[0:15], [0:127], [62, 100]", true},
                    UseCase{"UnusedChannel", "[1, 3:15], [0:127]", false},
                    UseCase{"UnusedProgram", "[0:15], [1:4, 6:127]", false},
                    UseCase{"UnusedNotes", "[0:15], [0:127], [0:59, 61, 63:127]", false},
                    UseCase{"EmptyChannelSet", "[], [0:127]", false}),
    [](const testing::TestParamInfo<UseCase>& info) { return info.param.name; });

// The stray parenthesis would be a syntax error if parsed, so a result of 0 shows that the body is
// passed over as text up to its closing brace. Binding x shows that parsing resumes at the right
// place.
TEST(MidiVoice, EveryBlockIsSkippedWithoutAMidiFile) {
  MidiProgram program("{ midivoice([0:15], [0:127]) { midi(145) ; ) } x = 1 }", false);
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.Midi().VoiceBlocks.Count(), 0u);
  EXPECT_NE(program.Program().Bound("x"), nullptr);
}

// The body is compiled, as y proves, yet no voice is recorded because no component was registered
// in it.
TEST(MidiVoice, ABlockWithoutComponentsAddsNoVoice) {
  MidiProgram program("{ midivoice([0], [0]) { y = 2 } }");
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.Midi().VoiceBlocks.Count(), 0u);
  EXPECT_NE(program.Program().Bound("y"), nullptr);
}

// The set is kept as written and not narrowed to the song: [60:62] holds three notes, including
// 61, which the song does not play.
TEST(MidiVoice, KeepsItsNoteSet) {
  MidiProgram program("{ midivoice([0], [0], [60:62]) { midi(145) } }");
  ASSERT_EQ(program.Compile(), 0);
  ASSERT_EQ(program.Midi().VoiceBlocks.Count(), 1u);
  ASSERT_TRUE(program.Block(0).Notes.has_value());
  EXPECT_EQ(program.Block(0).Notes->count(), 3u);
  EXPECT_TRUE(program.Block(0).Notes->test(61));
}

// A program with the code Compile should return; 0 marks a program that must compile, used for the
// near side of a limit.
struct ErrorCase {
  const char* name;
  const char* program;
  int code;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.name;
}

class MidiBuiltinErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(MidiBuiltinErrors, AreReported) {
  MidiProgram program(GetParam().program);
  EXPECT_EQ(program.Compile(), GetParam().code);
}

// Puts count components into a single block, to probe the limit per block from both sides.
std::string ManyComponents(int count) {
  std::string text = "{ midivoice([0], [0]) { ";
  for (int i = 0; i < count; ++i) text += "midi(145); ";
  return text + "} }";
}

// ErrorCase holds bare pointers, so these strings live at namespace scope to keep their c_str()
// valid for the whole run.
const std::string kTwoHundredFiftyFive = ManyComponents(255);
const std::string kTwoHundredFiftySix = ManyComponents(256);

// Several cases come in pairs that pin a rule from both sides: code 144 refuses a constant inside
// a voice but takes delta there and a constant outside one, and 255 components pass where 256
// fail. Controller 256 would give 256 * 256 + 176 = 65712, more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Cases, MidiBuiltinErrors,
    testing::Values(
        ErrorCase{"NestedVoice", "{ midivoice([0], [0]) { midivoice([0], [0]) { midi(145) } } }",
                  kolt::kErrorNestedMidiVoice},
        ErrorCase{"NotePitchOfAConstant", "{ midivoice([0], [0]) { midi(144, 0.5) } }",
                  kolt::kErrorInvalidNotePitch},
        ErrorCase{"NotePitchWithoutValue", "{ midivoice([0], [0]) { midi(144) } }",
                  kolt::kErrorInvalidNotePitch},
        ErrorCase{"NotePitchOfADelta", "{ midivoice([0], [0]) { midi(144, delta(440)) } }", 0},
        ErrorCase{"NotePitchOutsideAVoice", "{ midi(144, 0.5) }", 0},
        ErrorCase{"TwoHundredFiftyFiveComponents", kTwoHundredFiftyFive.c_str(), 0},
        ErrorCase{"TwoHundredFiftySixComponents", kTwoHundredFiftySix.c_str(),
                  kolt::kErrorTooManyMidiComponents},
        ErrorCase{"ChannelAbove15", "{ midivoice([16], [0]) { midi(145) } }", kolt::kErrorRange},
        ErrorCase{"ProgramAbove127", "{ midivoice([0], [128]) { midi(145) } }", kolt::kErrorRange},
        ErrorCase{"MissingComma", "{ midivoice([0] [0]) { midi(145) } }",
                  kolt::kErrorCharacterExpected},
        ErrorCase{"MissingParenthesis", "{ midi(145 }", kolt::kErrorCharacterExpected},
        ErrorCase{"CodeNotAConstant", "{ midi(sec(1)) }", kolt::kErrorConstantExpected},
        ErrorCase{"NegativeCode", "{ midi(-1) }", kolt::kErrorRange},
        ErrorCase{"ControllerBeyondTheHighByte", "{ midictrl(256) }", kolt::kErrorRange},
        ErrorCase{"ValueOfAStatement", "{ midi(145, midifile(\"x.mid\")) }",
                  kolt::kErrorInvalidReference}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// Checks how midictrl packs its code: the controller goes into the high byte above the status byte
// 0xB0, so controller 7 gives 7 * 256 + 176 = 1968.
TEST(MidiComponents, MidiCtrlRegistersTheControllerCodeWithAControlValue) {
  MidiProgram direct("{ midivoice([0], [0]) { c = midictrl(7, 0.5); b = midi(224, delta) } }");
  ASSERT_EQ(direct.Compile(), 0);
  ASSERT_EQ(direct.Midi().VoiceBlocks.Count(), 1u);
  const kolt::MidiVoiceBlock& block = direct.Block(0);
  ASSERT_EQ(block.ComponentTotal, 2);
  EXPECT_EQ(block.Components[0].Code, 1968);
  EXPECT_EQ(block.Components[0].Node->Kind(), NodeKind::MidiValue)
      << "the constant became a control value";
  // Constants are scaled by 32768, so 0.5 is stored as 16384.
  EXPECT_EQ(block.Components[0].Node->value, 16384);
  EXPECT_EQ(block.Components[1].Code, 224);
  EXPECT_EQ(block.Components[1].Node->Kind(), NodeKind::Delta);
  // Codes is indexed by the low byte, so code 1968 (0x7B0) sets bit 0xB0 and the controller number
  // plays no part.
  EXPECT_TRUE(block.Codes.test(0xB0));
  EXPECT_TRUE(block.Codes.test(0xE0));
}

// The song is loaded here, so the missing voice block comes from the calls standing outside
// midivoice and not from a missing file.
TEST(MidiComponents, OutsideAVoiceTheNodeIsMadeButNotRegistered) {
  MidiProgram program("{ a = midi(145); b = midictrl(1, 0.25) }");
  ASSERT_EQ(program.Compile(), 0);
  ASSERT_NE(program.Program().Bound("a"), nullptr);
  EXPECT_EQ(program.Program().Bound("a")->Kind(), NodeKind::MidiValue);
  // With no second argument the value starts at 0.
  EXPECT_EQ(program.Program().Bound("a")->value, 0);
  EXPECT_EQ(program.Midi().VoiceBlocks.Count(), 0u);
  EXPECT_EQ(program.Midi().ComponentCount, -1);
}

// The second file holds no MIDI data, so reading it could not go unnoticed. The program starts
// without a song, and the voice block compiles because midifile reads its file during parsing.
TEST(MidiFileBuiltin, TheFirstNamedFileWins) {
  testing_support::ScratchDir dir;
  const std::string first = dir.Write("first.mid", SongBytes());
  const std::string second = dir.Write("second.mid", "not read at all");
  MidiProgram program("{ midifile(\"" + first + "\") midifile(\"" + second +
                          "\") midivoice([0], [0]) { midi(145) } }",
                      false);
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.Program().Settings().MidiFileName, first);
  EXPECT_NE(program.Program().ProgressOutput().find("Reading midi file " + first),
            std::string::npos);
  EXPECT_EQ(program.Program().ProgressOutput().find(second), std::string::npos);
  EXPECT_EQ(program.Midi().VoiceBlocks.Count(), 1u) << "the block after the file can sound";
}

TEST(MidiFileBuiltin, AFileOfTheCommandLineWins) {
  testing_support::ScratchDir dir;
  const std::string other = dir.Write("other.mid", SongBytes());
  MidiProgram program("{ midifile(\"" + other + "\") }");
  // Copied before compiling, so that the later comparison would notice the statement replacing the
  // name.
  const std::string named = *program.Program().Settings().MidiFileName;
  EXPECT_EQ(program.Compile(), 0);
  EXPECT_EQ(program.Program().Settings().MidiFileName, named);
  EXPECT_EQ(program.Program().ProgressOutput().find(other), std::string::npos);
}

// A file that cannot be opened surfaces as an ordinary compile error, raised while the midifile
// statement is parsed.
TEST(MidiFileBuiltin, AFileThatCannotBeOpenedIsErrorTwo) {
  MidiProgram program("{ midifile(\"no such file.mid\") }", false);
  EXPECT_EQ(program.Compile(), kolt::kErrorCouldNotOpenFile);
}

// Compilation is a single pass, so a later midifile does not bring back a block already skipped.
// The codes 145 and 146 tell which of the two blocks survived.
TEST(MidiFileBuiltin, BlocksBeforeTheFileAreSkipped) {
  testing_support::ScratchDir dir;
  const std::string song = dir.Write("song.mid", SongBytes());
  MidiProgram program("{ midivoice([0], [0]) { midi(145) } midifile(\"" + song +
                          "\") midivoice([0], [0]) { midi(146) } }",
                      false);
  ASSERT_EQ(program.Compile(), 0);
  ASSERT_EQ(program.Midi().VoiceBlocks.Count(), 1u);
  EXPECT_EQ(program.Block(0).Components[0].Code, 146);
}

}  // namespace
