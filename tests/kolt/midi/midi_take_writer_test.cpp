/*
 * Writes takes with MidiTakeWriter and loads them again with the MIDI file reader, so the checks
 * apply to what a reader sees rather than to raw bytes. Create opens the file and writes a
 * loadable beginning, Add takes messages at sample positions, UpdateWhenDue or Update brings a
 * seekable file up to date, and Finish completes it. The remaining tests cover the choice of ticks
 * per quarter note, a pipe that cannot be rewritten, and a path that cannot be created.
 */
#include "kolt/midi/midi_take_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/midi/midi_file_reader.h"
#include "scratch_dir.h"

namespace {

using kolt::MidiMessage;
using kolt::MidiTakeWriter;
using testing_support::ScratchDir;

struct Read {
  kolt::MidiHeader header;
  std::vector<kolt::MidiEvent> events;
  std::string warnings;
};

// Events are copied out because the loaded file ends with this function. Warnings are returned
// instead of checked, so each test can demand that there are none.
Read ReadBack(const std::string& path) {
  testing_support::CapturedConsole console(false);
  kolt::MidiFile file = kolt::LoadMidiFile(path, console.Console());
  Read read{file.Header, {}, console.Errors()};
  for (const kolt::MidiEvent& event : *file.Events) read.events.push_back(event);
  return read;
}

// At half a second per quarter note the division is rate ÷ 2 ÷ samples per tick. The header has 15
// bits for it, at most 32767, which 65534 Hz just reaches. 65536 Hz would need 32768, so a tick
// becomes two samples and the division 16384.
TEST(MidiTakeWriterTest, OneTickIsOneSampleUpTo65534HzThenTwo) {
  const struct {
    double rate;
    int division;
    int samplesPerTick;
  } cases[] = {{8000, 4000, 1},   {22050, 11025, 1}, {44100, 22050, 1}, {48000, 24000, 1},
               {65534, 32767, 1}, {65536, 16384, 2}, {88200, 22050, 2}, {96000, 24000, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(MidiTakeWriter::DivisionFor(c.rate), c.division) << c.rate;
    EXPECT_EQ(MidiTakeWriter::SamplesPerTick(c.rate), c.samplesPerTick) << c.rate;
  }
}

TEST(MidiTakeWriterTest, WritesAFormat0FileOfTheMessagesAtTheirSamples) {
  // One rate with one sample per tick and one with two. Multiplying the positions by perTick keeps
  // the expected ticks the same for both.
  for (double rate : {22050.0, 96000.0}) {
    SCOPED_TRACE(rate);
    ScratchDir dir;
    const std::string path = dir.File("take.mid");
    std::string problem;
    std::unique_ptr<MidiTakeWriter> take = MidiTakeWriter::Create(path, "take.mid", rate, problem);
    ASSERT_TRUE(take) << problem;
    const int perTick = MidiTakeWriter::SamplesPerTick(rate);
    // Distances of one, two and four bytes as variable-length quantities.
    take->Add(0, {0x90, 60, 100});
    take->Add(100 * perTick, {0xC3, 7, 0});
    take->Add(200 * perTick, {0xE3, 0x7F, 0x7F});
    // This is 19800 ticks after the message before. A byte of the quantity carries 7 bits, so two
    // reach just 16383 and this distance takes three; the 2980000 ticks before the last message
    // take four.
    take->Add(20000 * perTick, {0xB0, 1, 2});
    take->Add(20000 * perTick, {0x80, 60, 0});
    take->Add(3000000 * perTick, {0xD9, 77, 0});
    ASSERT_TRUE(take->Finish()) << take->Problem();
    const Read read = ReadBack(path);
    EXPECT_EQ(read.warnings, "");
    EXPECT_EQ(read.header.FileFormat, 0);
    EXPECT_EQ(read.header.TrackCount, 1);
    EXPECT_EQ(read.header.Division, MidiTakeWriter::DivisionFor(rate));
    // The tempo event comes first, followed by the six messages, which is why the loop below
    // compares with i + 1.
    ASSERT_EQ(read.events.size(), 7u);
    EXPECT_TRUE(read.events[0].IsMeta(kolt::kMetaTempo));
    EXPECT_EQ(read.events[0].Time, 0);
    EXPECT_EQ(read.events[0].Payload, 500000u);
    // The reader packs the two data bytes as first | second << 8. A bend is one 14-bit number
    // instead: 0x7F | 0x7F << 7 = 16383.
    const struct {
      std::int32_t tick;
      std::uint8_t status;
      std::uint32_t payload;
    } expected[] = {{0, 0x90, 60 | 100 << 8},  {100, 0xC3, 7},    {200, 0xE3, 16383},
                    {20000, 0xB0, 1 | 2 << 8}, {20000, 0x80, 60}, {3000000, 0xD9, 77}};
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(read.events[i + 1].Time, expected[i].tick) << i;
      EXPECT_EQ(read.events[i + 1].StatusByte, expected[i].status) << i;
      EXPECT_EQ(read.events[i + 1].Payload, expected[i].payload) << i;
    }
  }
}

TEST(MidiTakeWriterTest, TheFileIsAWholeFileAfterEveryUpdateAboutOnceASecond) {
  ScratchDir dir;
  const std::string path = dir.File("take.mid.part");
  std::string problem;
  auto take = MidiTakeWriter::Create(path, "take.mid", 22050.0, problem);
  ASSERT_TRUE(take) << problem;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(5);
  // The lambda refers to now, so moving that variable forward stands in for waiting.
  take->SetClock([&now] { return now; });
  // Readable from the start: the tempo alone.
  EXPECT_EQ(ReadBack(path).events.size(), 1u);

  take->Add(10, {0x90, 60, 100});
  take->UpdateWhenDue();  // the first update is due at once
  EXPECT_EQ(ReadBack(path).events.size(), 2u);
  take->Add(20, {0x90, 62, 100});
  now += std::chrono::milliseconds(900);
  take->UpdateWhenDue();
  EXPECT_EQ(ReadBack(path).events.size(), 2u) << "not yet a second";
  // 900 ms and 100 ms add up to exactly one second since the last update, which already counts as
  // due.
  now += std::chrono::milliseconds(100);
  take->UpdateWhenDue();
  const Read read = ReadBack(path);
  EXPECT_EQ(read.warnings, "");
  ASSERT_EQ(read.events.size(), 3u);
  EXPECT_EQ(read.events[2].Time, 20);

  // A take that is let go without Finish (a run that failed) still gets its last events.
  take->Add(30, {0x80, 62, 0});
  // Destroying the writer saves the pending note off: the tempo and three messages make four
  // events.
  take.reset();
  EXPECT_EQ(ReadBack(path).events.size(), 4u);
}

// A file that cannot seek, as a pipe to another program, gets the whole take at the end.
TEST(MidiTakeWriterTest, APipeGetsTheWholeTakeWhenItIsFinished) {
  ScratchDir dir;
  const std::string fifo = dir.File("take.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string problem;
  EXPECT_EQ(MidiTakeWriter::Create(fifo, "take.fifo", 22050.0, problem), nullptr)
      << "a FIFO without a reader is refused instead of waited for";
  EXPECT_NE(problem.find("\"take.fifo\" cannot be created: "), std::string::npos) << problem;

  // The reading end must be open before Create is tried again. O_NONBLOCK lets this open return
  // although nobody writes yet.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto take = MidiTakeWriter::Create(fifo, "take.fifo", 22050.0, problem);
  ASSERT_TRUE(take) << problem;
  take->Add(5, {0x90, 60, 100});
  // Update succeeds on a pipe but must not send a partial take: bytes already in a pipe cannot be
  // replaced later, and the copy below would not load as one file.
  EXPECT_TRUE(take->Update());
  take->Add(50, {0x80, 60, 0});
  ASSERT_TRUE(take->Finish()) << take->Problem();
  std::string bytes(4096, '\0');
  // The take is far smaller than 4096 bytes and Finish has already put it into the pipe, so a
  // single read fetches it.
  const ssize_t got = ::read(reader, bytes.data(), bytes.size());
  ::close(reader);
  ASSERT_GT(got, 0);
  bytes.resize(static_cast<std::size_t>(got));
  const std::string copy = dir.File("copy.mid");
  std::FILE* file = std::fopen(copy.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  const Read read = ReadBack(copy);
  EXPECT_EQ(read.warnings, "");
  ASSERT_EQ(read.events.size(), 3u);
  EXPECT_EQ(read.events[1].Time, 5);
  EXPECT_EQ(read.events[2].Time, 50);
  EXPECT_EQ(read.events[2].StatusByte, 0x80);
}

TEST(MidiTakeWriterTest, AFileThatCannotBeCreatedSaysWhy) {
  ScratchDir dir;
  std::string problem;
  // The first argument is the path that is opened, the second the name shown to the user; the
  // message must carry the second.
  EXPECT_EQ(MidiTakeWriter::Create(dir.File("no/such/take.mid.part"), "no/such/take.mid", 22050.0,
                                   problem),
            nullptr);
  EXPECT_EQ(problem,
            "--midi-record: \"no/such/take.mid\" cannot be created: No such file or directory")
      << problem;
}

}  // namespace
