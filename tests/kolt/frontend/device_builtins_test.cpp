/*
 * Compiles outdevice and indevice statements against simulated or rendering platforms and checks
 * the devices, nodes, files and error codes that result. DeviceCompilation builds the device lists
 * over the platform a test hands it, parses the program, and keeps the failure message for later
 * checks. Devices are opened during parsing, so a test can look at them as soon as Compile
 * returns. The platform has to outlive the compilation, so the tests declare it first.
 */
#include "kolt/frontend/builtin_handlers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "captured_console.h"
#include "common/buffered_stream.h"
#include "kolt/audio/device_lists.h"
#include "kolt/audio/render_platform.h"
#include "kolt/audio/simulated_platform.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/wave_in_node.h"
#include "kolt/graph/wave_out_node.h"
#include "kolt/midi/midi_compilation.h"
#include "tests/support/scratch_dir.h"

namespace {

using kolt::AudioDeviceInfo;
using kolt::AudioDirection;
using kolt::CompileFailure;
using kolt::NodeKind;
using kolt::SignalNode;

// Programs number devices from 1 in this order, so output 2 is the hw entry and output 3 is null;
// number 0 stands for the configured default.
const std::vector<AudioDeviceInfo> kOutputs = {
    {"default", ""}, {"hw:CARD=X,DEV=0", ""}, {"null", ""}};
// There is one input fewer than there are outputs, so device 3 is valid for outdevice and invalid
// for indevice.
const std::vector<AudioDeviceInfo> kInputs = {{"default", ""}, {"null", ""}};

// One program compiled as the driver compiles it, with device lists over a platform of the
// test's choosing; files are made in a scratch folder.
class DeviceCompilation {
 public:
  explicit DeviceCompilation(kolt::AudioPlatform& platform, kolt::RunSettings settings = {})
      : settings_(std::move(settings)),
        lists_(platform),
        outputs_([this](const std::string& name, const kolt::SoundFormat& format) {
          // An empty name is passed on as it is; joined to the folder it would turn into the
          // folder's own path.
          return kolt::CreateSoundFileWriter(name.empty() ? name : dir_.File(name), format);
        }),
        code_(samples_, kolt::BackendKind::Interpreter) {}
  // The scanner was registered as the error line source in Compile and dies with this object.
  ~DeviceCompilation() { kolt::SetErrorLineSource(nullptr); }

  // Compiles `program`; answers the compile error's code, 0 when there is none.
  int Compile(const std::string& program) {
    const std::string path = dir_.Write("KOLT.I", program + "\r\n");
    // The stream is a member and not a local because scanner_ is set up on it and stays registered
    // as the line source after Compile returns.
    stream_ =
        std::make_unique<common::BufferedStream>(path, common::BufferedStream::Mode::Read, 2048);
    scanner_.SetUp(*stream_);
    kolt::SetErrorLineSource(&scanner_);
    // The members are filled by position, so the nullptr holds the place before the device lists.
    // Other tests leave out both trailing pointers.
    kolt::CompileContext context{scanner_,  code_,    settings_,          identifiers_,
                                 builtins_, outputs_, console_.Console(), midi_,
                                 nullptr,   &lists_};
    // The parser may end with this call: the nodes, bindings and devices it made live in the
    // members.
    kolt::Parser parser(context);
    try {
      parser.ParseProgram();
    } catch (const CompileFailure& failure) {
      // Copied because the exception is gone once the handler ends.
      message_ = failure.what();
      return failure.Code();
    }
    return 0;
  }

  kolt::DeviceLists& Lists() { return lists_; }
  kolt::CodeBuffer& Code() { return code_; }
  kolt::RunSettings& Settings() { return settings_; }
  const testing_support::ScratchDir& Dir() const { return dir_; }
  const std::string& Message() const { return message_; }
  std::string Errors() { return console_.Errors(); }
  kolt::SignalNode* Bound(const std::string& name) {
    kolt::IdentifierRecord* record = identifiers_.Find(name);
    return record == nullptr ? nullptr : record->node;
  }
  // The cast is unchecked, so Node must be the class that belongs to kind. The result keeps the
  // order of the code buffer, which lets tests index nodes by statement.
  template <typename Node>
  std::vector<Node*> NodesOf(NodeKind kind) {
    std::vector<Node*> nodes;
    for (const auto& node : code_.Nodes()) {
      if (node->Kind() == kind) nodes.push_back(static_cast<Node*>(node.get()));
    }
    return nodes;
  }

 private:
  testing_support::ScratchDir dir_;
  kolt::RunSettings settings_;
  // Declared before code_ and so destroyed after it, because the wave nodes in the code buffer
  // refer to devices owned by these lists.
  kolt::DeviceLists lists_;
  std::unique_ptr<common::BufferedStream> stream_;
  kolt::SampleMemory samples_;
  kolt::SourceScanner scanner_;
  kolt::IdentifierTable identifiers_;
  kolt::BuiltinTable builtins_;
  kolt::OutputFiles outputs_;
  kolt::CodeBuffer code_;
  testing_support::CapturedConsole console_{false};
  kolt::MidiCompilation midi_;
  std::string message_;
};

// A program that must fail, the code it fails with and, for some cases, the quoted text in its
// message.
struct ErrorCase {
  const char* program;
  int code;
  const char* named = nullptr;  // what the message quotes, if anything
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.program;
}

class DeviceStatementErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(DeviceStatementErrors, AreReportedWithTheirCodes) {
  // A fresh platform for each case keeps a device opened by one case from being busy in the next.
  kolt::SimulatedPlatform platform(kOutputs, kInputs);
  DeviceCompilation compilation(platform);
  const ErrorCase& c = GetParam();
  EXPECT_EQ(compilation.Compile(c.program), c.code) << compilation.Message();
  if (c.named != nullptr) {
    // The quotes are part of the search, so a name such as null has to appear as a quoted name and
    // not somewhere inside other text.
    EXPECT_NE(compilation.Message().find(std::string(1, '"') + c.named + '"'), std::string::npos)
        << compilation.Message();
  }
}

// The arguments are device, rate, bytes per sample and channels, then the expressions or the
// recording file. Output 4 and input 3 are one past the end of their lists, 3 bytes and 0 channels
// fall outside their ranges, and x[3] asks a two-channel source for a third channel. An indevice
// call is refused as an operand even with one channel.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceStatementErrors,
    testing::Values(
        // dev 0 is DefaultOut or DefaultIn, which the default settings leave at 0.
        ErrorCase{"{ outdevice(0, 22050, 2, 1, 0.5) }", kolt::kErrorInvalidDeviceNumber},
        ErrorCase{"{ x = indevice(0, 22050, 2, 2) }", kolt::kErrorInvalidDeviceNumber},
        ErrorCase{"{ outdevice(4, 22050, 2, 1, 0.5) }", kolt::kErrorInvalidDeviceNumber},
        ErrorCase{"{ x = indevice(3, 22050, 2, 1) }", kolt::kErrorInvalidDeviceNumber},
        ErrorCase{"{ outdevice(-1, 22050, 2, 1, 0.5) }", kolt::kErrorInvalidDeviceNumber},
        // 40000 is -25536 as a 16-bit number.
        ErrorCase{"{ outdevice(40000, 22050, 2, 1, 0.5) }", kolt::kErrorInvalidDeviceNumber},
        // One channel takes exactly one expression.
        ErrorCase{"{ outdevice(1, 22050, 2, 1, 0.5, 0.5) }", kolt::kErrorCharacterExpected, ")"},
        ErrorCase{"{ outdevice(1, 22050, 2, 2, 0.5) }", kolt::kErrorCharacterExpected, ","},
        ErrorCase{"{ outdevice(1, 22050, 3, 1, 0.5) }", kolt::kErrorRange},
        ErrorCase{"{ x = indevice(1, 22050, 2, 0) }", kolt::kErrorRange},
        ErrorCase{"{ d = 2; outdevice(d + delta(1), 22050, 2, 1, 0.5) }",
                  kolt::kErrorConstantExpected},
        ErrorCase{"{ x = indevice(1, 22050, 2, 1, 5) }", kolt::kErrorCharacterExpected, "\""},
        ErrorCase{"{ x = indevice(1, 22050, 2, 1) + 1 }", kolt::kErrorInvalidReference},
        ErrorCase{"{ x = indevice(1, 22050, 2, 2); y = x[3] }", kolt::kErrorInvalidIndexing},
        ErrorCase{"{ outdevice(1, 22050, 2, 1, indevice(2, 22050, 2, 1)) }",
                  kolt::kErrorInvalidReference},
        // A rate no device takes, and a second statement for a device already open.
        ErrorCase{"{ outdevice(2, 0, 2, 1, 0.5) }", kolt::kErrorOpeningDevice, "hw:CARD=X,DEV=0"},
        ErrorCase{"{ outdevice(3, 22050, 2, 1, 0.5); outdevice(3, 22050, 2, 1, 0.5) }",
                  kolt::kErrorOpeningDevice, "null"},
        ErrorCase{"{ x = indevice(2, 8000, 1, 1); y = indevice(2, 8000, 1, 1) }",
                  kolt::kErrorOpeningDevice, "null"},
        ErrorCase{"{ x = indevice(1, 22050, 2, 1, \"no/such/folder/take.raw\") }",
                  kolt::kErrorCouldNotCreateFile, "no/such/folder/take.raw"}));

// Assembled by hand because DeviceCompilation always supplies device lists. Number 1 would be
// valid with the lists above, so the error comes from their absence.
TEST(DeviceStatementTest, WithoutDeviceListsEveryNumberIsInvalid) {
  testing_support::ScratchDir dir;
  const std::string path = dir.Write("KOLT.I", "{ outdevice(1, 22050, 2, 1, 0.5) }\r\n");
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, 2048);
  kolt::SourceScanner scanner;
  scanner.SetUp(stream);
  kolt::SampleMemory samples;
  kolt::CodeBuffer code(samples, kolt::BackendKind::Interpreter);
  kolt::RunSettings settings;
  kolt::IdentifierTable identifiers;
  kolt::BuiltinTable builtins;
  kolt::OutputFiles outputs;
  testing_support::CapturedConsole console(false);
  kolt::MidiCompilation midi;
  // The trailing pointers are left out and so take their defaults, which gives the parser no
  // device lists.
  kolt::Parser parser(kolt::CompileContext{scanner, code, settings, identifiers, builtins, outputs,
                                           console.Console(), midi});
  try {
    parser.ParseProgram();
    // Without this the test would pass silently if the program compiled.
    ADD_FAILURE() << "no error";
  } catch (const CompileFailure& failure) {
    EXPECT_EQ(failure.Code(), kolt::kErrorInvalidDeviceNumber);
  }
}

// Uses one program to cover default device lookup, format conversion, buffer size and channel
// wiring. Device 0 becomes output 2 through DefaultOut, and the rate 44100.4 becomes 44100.
TEST(DeviceStatementTest, OutdeviceOpensTheDeviceAndConnectsItsChannels) {
  kolt::SimulatedPlatform platform(kOutputs, kInputs);
  kolt::RunSettings settings;
  settings.BlockLength = 300;
  settings.DefaultOut = 2;
  DeviceCompilation compilation(platform, settings);
  ASSERT_EQ(compilation.Compile("{ a = delta(1); outdevice(0, 44100.4, 1, 2, a, 0.25);\n"
                                "  outdevice(3, 8000, 2, 1, a) }"),
            0)
      << compilation.Message();
  kolt::DeviceLists& lists = compilation.Lists();
  kolt::WaveOutDevice& first = *lists.OutputDevice(2);
  ASSERT_TRUE(first.IsOpen());
  EXPECT_EQ(first.Format().samplesPerSecond, 44100u);
  EXPECT_EQ(first.Format().bitsPerSample, 8);
  EXPECT_EQ(first.Format().channels, 2);
  EXPECT_EQ(first.BufferFrames(), 300u) << "buffers of BlockLength frames";
  // Output 1 staying closed confirms that number 0 was resolved through the settings and not taken
  // as the first entry.
  EXPECT_FALSE(lists.OutputDevice(1)->IsOpen());
  EXPECT_TRUE(lists.OutputDevice(3)->IsOpen());
  EXPECT_EQ(lists.FirstOpenedOutput, &first) << "the first statement's device stays the first";
  EXPECT_EQ(lists.FirstOpenedInput, nullptr);

  const auto nodes = compilation.NodesOf<kolt::WaveOutNode>(NodeKind::WaveOut);
  // The size is asserted because the lines below index both nodes.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(&nodes[0]->Device(), &first);
  ASSERT_EQ(nodes[0]->inputs.size(), 2u);
  EXPECT_EQ(nodes[0]->inputs[0], compilation.Bound("a"));
  // The constant 0.25 is stored as 0.25 * 32768 = 8192.
  EXPECT_EQ(nodes[0]->inputs[1]->value, 8192);
  EXPECT_EQ(nodes[0]->width, 1);
  // One byte per sample means unsigned samples, while the two-byte device below is signed.
  EXPECT_TRUE(nodes[0]->isUnsigned);
  EXPECT_EQ(&nodes[1]->Device(), lists.OutputDevice(3));
  EXPECT_EQ(nodes[1]->width, 2);
  EXPECT_FALSE(nodes[1]->isUnsigned);
}

// Runs the same program with a bare and a WAV recording file; the upper-case WAV ending checks
// that the file type does not depend on lower case. The second indevice has no file and serves as
// the contrast.
TEST(DeviceStatementTest, IndeviceGivesAMultiChannelSourceAndMayRecordToAFile) {
  for (const char* file : {"take.raw", "take.WAV"}) {
    SCOPED_TRACE(file);
    kolt::SimulatedPlatform platform(kOutputs, kInputs);
    kolt::RunSettings settings;
    settings.BlockLength = 64;
    settings.DefaultIn = 2;
    DeviceCompilation compilation(platform, settings);
    ASSERT_EQ(compilation.Compile(std::string("{ x = indevice(0, 11025, 1, 2, \"") + file +
                                  "\"); y = indevice(1, 22050, 2, 1); right = x[2] }"),
              0)
        << compilation.Message();
    kolt::DeviceLists& lists = compilation.Lists();
    kolt::WaveInDevice& recorder = *lists.InputDevice(2);
    ASSERT_TRUE(recorder.IsOpen());
    EXPECT_EQ(recorder.Format().channels, 2);
    EXPECT_EQ(recorder.BufferFrames(), 64u);
    // Both inputs are opened, and the one from the earlier statement is remembered.
    EXPECT_EQ(lists.FirstOpenedInput, &recorder);
    EXPECT_EQ(lists.FirstOpenedOutput, nullptr);

    SignalNode* x = compilation.Bound("x");
    ASSERT_NE(x, nullptr);
    ASSERT_EQ(x->Kind(), NodeKind::WaveIn);
    EXPECT_TRUE(x->IsMultiChannel());
    auto* source = static_cast<kolt::WaveInNode*>(x);
    EXPECT_EQ(&source->Device(), &recorder);
    EXPECT_EQ(source->channels, 2);
    EXPECT_TRUE(source->isUnsigned);
    ASSERT_NE(source->Recording(), nullptr);
    // The node and the device must share one recording stream, or the captured data would not
    // reach the file that the test closes below.
    EXPECT_EQ(recorder.AttachedStream(), source->Recording());
    SignalNode* right = compilation.Bound("right");
    ASSERT_EQ(right->Kind(), NodeKind::ChannelSelect);
    EXPECT_EQ(static_cast<kolt::ChannelSelectNode*>(right)->source, source);
    // Channels count from 1 in a program and from 0 in the node, so x[2] selects channel 1.
    EXPECT_EQ(static_cast<kolt::ChannelSelectNode*>(right)->channel, 1);
    auto* plain = static_cast<kolt::WaveInNode*>(compilation.Bound("y"));
    EXPECT_EQ(plain->Recording(), nullptr);
    EXPECT_EQ(lists.InputDevice(1)->AttachedStream(), nullptr);

    // Four recorded 8-bit frames reach the file when the device is closed: signed in a bare
    // file, unsigned again in a WAV file.
    ASSERT_TRUE(recorder.Start(-1));
    // Platform streams count from 0, so input device 2 is stream 1. Eight bytes make four frames
    // of two one-byte channels.
    platform.Stream(AudioDirection::Input, 1)
        ->Feed({0x80, 0x00, 0xFF, 0x10, 0x81, 0x7F, 0x20, 0x30});
    platform.Advance(64);
    // The order matters: closing the device passes on the partly filled buffer, then closing the
    // recording completes the file before it is read back.
    recorder.Close();
    source->Recording()->Close();
    const std::string path = compilation.Dir().File(file);
    kolt::SoundFileInfo info;
    // The result is false for the bare file, whose samples start at offset 0; info is used just
    // when a header was found.
    const bool isWave = kolt::ReadSoundFileHeader(path, info);
    EXPECT_EQ(isWave, file == std::string("take.WAV"));
    common::BufferedStream stream(path, common::BufferedStream::Mode::Read, 2048);
    // 128 bytes is one full buffer, 64 frames of two one-byte channels; the comparison takes the
    // first eight.
    std::vector<std::uint8_t> data(128);
    stream.Seek(isWave ? static_cast<std::uint64_t>(info.dataOffset) : 0);
    stream.Read(data.data(), data.size());
    const std::vector<std::uint8_t> first(data.begin(), data.begin() + 8);
    const std::vector<std::uint8_t> recorded{0x80, 0x00, 0xFF, 0x10, 0x81, 0x7F, 0x20, 0x30};
    std::vector<std::uint8_t> signedBytes = recorded;
    // Flipping the top bit turns unsigned into signed samples: 0x80, the middle level, becomes
    // 0x00, and 0xFF becomes 0x7F.
    for (auto& byte : signedBytes) byte ^= 0x80;
    EXPECT_EQ(first, isWave ? recorded : signedBytes);
  }
}

// The platform's own reason goes to the error console, while the compile error names the device;
// both are checked, so neither replaces the other.
TEST(DeviceStatementTest, AFailedOpeningReportsThePlatformsReasonBeforeError11) {
  kolt::SimulatedPlatform platform(kOutputs, kInputs);
  // Index 0 here is device 1 in the program.
  platform.FailNextOpen(AudioDirection::Output, 0,
                        {EBUSY, "sound device \"default\": Device or resource busy"});
  DeviceCompilation compilation(platform);
  EXPECT_EQ(compilation.Compile("{ outdevice(1, 22050, 2, 1, 0.5) }"), kolt::kErrorOpeningDevice);
  EXPECT_NE(compilation.Message().find("Error opening device \"default\""), std::string::npos)
      << compilation.Message();
  EXPECT_EQ(compilation.Errors(), "sound device \"default\": Device or resource busy\n");
  // A device that failed to open must not be remembered as the first one opened.
  EXPECT_EQ(compilation.Lists().FirstOpenedOutput, nullptr);
}

// Tries one input file with a wrong and then a matching rate. Since nothing else in the statement
// changes, the rate alone causes the failure.
TEST(DeviceStatementTest, UnderRenderAnInputFileOfAnotherFormatIsNamedByError11) {
  testing_support::ScratchDir scratch;
  kolt::SoundFormat format;
  format.rate = 44100;
  format.channels = 2;
  auto writer = kolt::CreateWaveFileWriter(scratch.File("in.wav"), format);
  // At two channels of two bytes, 400 bytes are 100 frames.
  const std::vector<std::uint8_t> silence(400, 0);
  writer->Write(silence.data(), silence.size());
  // Closed before the platform is built, so that the header and data are complete when the file is
  // opened.
  writer->Close();

  kolt::RunSettings settings;
  settings.RenderFileName = scratch.File("out.wav");
  settings.InputFileName = scratch.File("in.wav");
  kolt::RenderPlatform platform(settings.RenderFileName, settings.InputFileName, kOutputs, kInputs);
  {
    DeviceCompilation compilation(platform, settings);
    EXPECT_EQ(compilation.Compile("{ x = indevice(1, 22050, 2, 2) }"), kolt::kErrorOpeningDevice);
    // When rendering, the message names the input file and not the listed device, because the file
    // stands in for it.
    EXPECT_NE(compilation.Message().find("\"" + settings.InputFileName + "\""), std::string::npos)
        << compilation.Message();
    EXPECT_NE(compilation.Errors().find("44100"), std::string::npos) << compilation.Errors();
  }
  {
    // Reuses the platform on purpose: the refused opening above must not prevent a later one that
    // fits.
    DeviceCompilation compilation(platform, settings);
    EXPECT_EQ(compilation.Compile("{ x = indevice(1, 44100, 2, 2) }"), 0) << compilation.Message();
  }
}

}  // namespace
