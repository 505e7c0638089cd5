/*
 * Checks the MIDI inputs from the naming of a source to the merged stream of messages. Real
 * sources are a FIFO and a file in a scratch directory, read in the background while the test
 * polls with a deadline; simulated inputs give exact arrival times for the merging and ring tests.
 * In each case a consumer looks at the front message with Next and releases it with Pop, or lets a
 * MidiInputSet do this through TakeBefore. Tests that need the ALSA sequencer adapt to whether the
 * machine has one.
 */
#include "kolt/audio/midi_inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kolt/audio/alsa_midi_input.h"
#include "kolt/audio/midi_stream_input.h"
#include "scratch_dir.h"

namespace {

using kolt::LiveMidiEvent;
using kolt::MidiClock;
using kolt::MidiInput;
using kolt::MidiMessage;
using testing_support::ScratchDir;

// An upper bound on waiting, not a delay: the loops end as soon as the messages are there, so only
// a failing run takes this long.
constexpr auto kPatience = std::chrono::seconds(10);

// Waits until `input` has a message; none when it had none within kPatience.
const LiveMidiEvent* AwaitMessage(const MidiInput& input) {
  const auto until = MidiClock::now() + kPatience;
  while (MidiClock::now() < until) {
    if (const LiveMidiEvent* next = input.Next()) return next;
    // Short against the deadline, and it keeps the poll from occupying a core that the reader may
    // need.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return nullptr;
}

// Returns void because ASSERT_EQ can only be used in such a function. A short write counts as a
// failure too.
void WriteBytes(int fd, const std::vector<std::uint8_t>& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(MidiInputsTest, ValuesNameTheirKindOfSource) {
  // Only values that begin with "/", "./" or "../" are expected to be paths here. "auto" has to
  // match as a whole, since "autoplay" is taken as a port name.
  const struct {
    const char* value;
    kolt::MidiInputKind kind;
  } cases[] = {
      {"auto", kolt::MidiInputKind::AllPorts},      {"/dev/midi1", kolt::MidiInputKind::Path},
      {"./keys.fifo", kolt::MidiInputKind::Path},   {"../keys", kolt::MidiInputKind::Path},
      {"hw:1,0,0", kolt::MidiInputKind::RawDevice}, {"20:0", kolt::MidiInputKind::Port},
      {"Keystation:0", kolt::MidiInputKind::Port},  {"autoplay", kolt::MidiInputKind::Port},
      {"keys.fifo", kolt::MidiInputKind::Port},  // a path needs its "./"
  };
  for (const auto& c : cases) EXPECT_EQ(kolt::MidiInputKindOf(c.value), c.kind) << c.value;
}

TEST(MidiInputsTest, AFifoDeliversStampedMessagesFromWritersThatComeAndGo) {
  ScratchDir dir;
  const std::string fifo = dir.File("keys.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string problem;
  // The input is opened while the FIFO has no writer yet, so opening must not wait for one.
  std::unique_ptr<kolt::MidiStreamInput> input = kolt::MidiStreamInput::Open(fifo, problem);
  ASSERT_TRUE(input) << problem;
  EXPECT_EQ(input->Name(), fifo);

  for (int writer = 0; writer < 2; ++writer) {
    SCOPED_TRACE("writer " + std::to_string(writer + 1));
    // Opening a FIFO for writing blocks until it has a reader, so the input must already be open.
    // In the second round this returns only if the input still holds the FIFO open after the first
    // writer has closed it.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // A message in two writes arrives whole when its last byte does; a real-time byte between
    // them changes nothing.
    WriteBytes(fd, {0x90, static_cast<std::uint8_t>(60 + writer)});
    // Gives the reader time to take the first two bytes, so that the null below speaks of half a
    // message and not of bytes still unread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(input->Next(), nullptr);
    // Taken before the last byte is written, as `after` is taken once the message was seen: the
    // arrival stamp must lie between the two.
    const auto before = MidiClock::now();
    WriteBytes(fd, {0xF8, 100});
    const LiveMidiEvent* event = AwaitMessage(*input);
    const auto after = MidiClock::now();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->message, (MidiMessage{0x90, static_cast<std::uint8_t>(60 + writer), 100}));
    EXPECT_GE(event->arrival, before);
    EXPECT_LE(event->arrival, after);
    // Next leaves the message at the front of the ring. Without this Pop the second writer's check
    // for null would find the first writer's message, and `event` must not be used past this
    // point.
    input->Pop();
    ::close(fd);
  }
  // A writer that closes its end is not a failure of the input.
  EXPECT_EQ(input->Failure(), "");
}

TEST(MidiInputsTest, AFileIsReadToItsEnd) {
  ScratchDir dir;
  // The length 11 is given because the last byte is 0, which a plain C string would lose. The
  // bytes are a note on (60, 64), a second one (62, 64) by running status, a short system
  // exclusive that yields nothing, and a note off (60, 0).
  const std::string path =
      dir.Write("take.raw", std::string("\x90\x3C\x40\x3E\x40\xF0\x01\xF7\x80\x3C\x00", 11));
  std::string problem;
  std::unique_ptr<kolt::MidiInputSet> inputs = kolt::OpenMidiInputs({path}, problem);
  ASSERT_TRUE(inputs) << problem;
  std::vector<MidiMessage> messages;
  const auto until = MidiClock::now() + kPatience;
  while (messages.size() < 3 && MidiClock::now() < until) {
    LiveMidiEvent event;
    // A limit of time_point::max() accepts any arrival time, so false means only that nothing is
    // waiting yet.
    if (inputs->TakeBefore(MidiClock::time_point::max(), event)) {
      messages.push_back(event.message);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(messages, (std::vector<MidiMessage>{{0x90, 60, 64}, {0x90, 62, 64}, {0x80, 60, 0}}));
  EXPECT_TRUE(inputs->TakeNewFailures().empty()) << "the end of a file is no failure";
}

TEST(MidiInputsTest, SourcesThatCannotBeOpenedSayWhyOnOneLine) {
  ScratchDir dir;
  const bool sequencer = kolt::AlsaSequencerPresent();
  struct Case {
    std::vector<std::string> values;
    std::string message;
  };
  // Each message is a part that the problem text must contain, not the whole text. The "hw" case
  // therefore stops before the reason, which may differ between machines.
  std::vector<Case> cases = {
      {{dir.File("missing.fifo")},
       "MIDI input \"" + dir.File("missing.fifo") + "\" cannot be opened: No such file"},
      {{dir.Path().string()}, "cannot be opened: Is a directory"},
      {{"hw:97,0,0"}, "MIDI input \"hw:97,0,0\": cannot open: "},
  };
  // These errors can be provoked only on a machine without the sequencer; elsewhere the same
  // values may well open.
  if (!sequencer) {
    const std::string lacking =
        " needs the ALSA sequencer, which this machine lacks "
        "(/dev/snd/seq is missing)";
    cases.push_back({{"auto"}, "--midi-in=auto" + lacking});
    cases.push_back({{"20:0"}, "--midi-in=20:0" + lacking});
    // A path opens everywhere, but one sequencer value still fails the whole set.
    const std::string file = dir.Write("keys.raw", "");
    cases.push_back({{file, "Keystation:0"}, "--midi-in=Keystation:0" + lacking});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.front());
    std::string problem;
    // A null set is the failure signal; the reason comes back through `problem`.
    EXPECT_EQ(kolt::OpenMidiInputs(c.values, problem), nullptr);
    EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
    EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
  }
}

TEST(MidiInputsTest, TheSequencerClientOpensWhereThereIsASequencer) {
  if (!kolt::AlsaSequencerPresent()) {
    GTEST_SKIP() << "this machine has no ALSA sequencer (/dev/snd/seq)";
  }
  std::string problem;
  std::unique_ptr<kolt::MidiInputSet> inputs = kolt::OpenMidiInputs({"auto"}, problem);
  ASSERT_TRUE(inputs) << problem;
  ASSERT_EQ(inputs->Inputs().size(), 1u);
  EXPECT_EQ(inputs->Inputs().front()->Name(), "auto");
  // The client lists its own port among the system's inputs only as a writable one, so it
  // never connects to itself; what it found is up to the machine.
  EXPECT_TRUE(inputs->TakeNewFailures().empty());
}

TEST(MidiInputsTest, TheSetMergesItsSourcesInArrivalOrder) {
  auto first = std::make_unique<kolt::SimulatedMidiInput>("a");
  auto second = std::make_unique<kolt::SimulatedMidiInput>("b");
  // The clock's epoch serves as time zero. The simulated inputs take their stamps from the test,
  // so no real time passes.
  const MidiClock::time_point t0{};
  using std::chrono::milliseconds;
  first->Send(t0 + milliseconds(1), {0x90, 1, 1});
  first->Send(t0 + milliseconds(5), {0x90, 5, 1});
  second->Send(t0 + milliseconds(2), {0x91, 2, 1});
  second->Send(t0 + milliseconds(9), {0x91, 9, 1});
  // Kept because ownership moves into the set below. Moving a unique_ptr does not move the object,
  // so the pointer stays valid as long as `inputs` holds the source.
  kolt::SimulatedMidiInput* failing = second.get();
  kolt::MidiInputSet inputs;
  inputs.Add(std::move(first));
  inputs.Add(std::move(second));
  // Source a holds 1 and 5 ms, source b 2 and 9 ms. Taking the earliest front message each time
  // gives 1, 2, 5, and the strict limit leaves 9 in its ring for the next call.
  std::vector<int> order;
  LiveMidiEvent event;
  while (inputs.TakeBefore(t0 + milliseconds(9), event)) order.push_back(event.message.data1);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 5})) << "the message at 9 ms is not before 9 ms";
  ASSERT_TRUE(inputs.TakeBefore(t0 + milliseconds(10), event));
  EXPECT_EQ(event.message.data1, 9);

  failing->Fail("MIDI input \"b\": reading failed: gone");
  EXPECT_EQ(inputs.TakeNewFailures(),
            std::vector<std::string>{"MIDI input \"b\": reading failed: gone"});
  EXPECT_TRUE(inputs.TakeNewFailures().empty()) << "a failure is reported once";
}

TEST(MidiInputsTest, AFullRingDropsAndCountsWhatDoesNotFit) {
  kolt::SimulatedMidiInput input;
  // Nothing is taken meanwhile, so the ring must hold exactly kRingSize messages and refuse the
  // last three.
  for (std::size_t i = 0; i < MidiInput::kRingSize + 3; ++i)
    input.Send(MidiClock::time_point{} + std::chrono::microseconds(i), {0x90, 60, 1});
  EXPECT_EQ(input.DroppedCount(), 3u);
  std::size_t taken = 0;
  // The stamps are the send indices in microseconds, so a run from 0 without a gap proves that the
  // newest messages were dropped, not the oldest.
  for (; input.Next() != nullptr; input.Pop()) {
    EXPECT_EQ(input.Next()->arrival, MidiClock::time_point{} + std::chrono::microseconds(taken));
    ++taken;
  }
  EXPECT_EQ(taken, MidiInput::kRingSize) << "the oldest messages are kept";
}

TEST(MidiInputsTest, TheRingHandsMessagesOverFromAnotherThreadInOrder) {
  // A reader thread and the block loop at once, as in a run (and under ThreadSanitizer).
  kolt::SimulatedMidiInput input;
  constexpr int kMessages = 100000;
  constexpr int kRoom = static_cast<int>(MidiInput::kRingSize);
  // Written only by the consuming thread and read by both. It tells the sender how many slots are
  // free again.
  std::atomic<int> taken{0};
  std::thread reader([&] {
    for (int i = 0; i < kMessages; ++i) {
      // Never more than the ring holds, so that every message counts.
      while (i - taken.load() >= kRoom) std::this_thread::yield();
      const MidiClock::time_point at = MidiClock::time_point{} + std::chrono::nanoseconds(i);
      // The data byte wraps every 128 messages, as it has seven bits; the arrival stamp, one
      // nanosecond per message, tells the rounds apart.
      input.Send(at, {0x90, static_cast<std::uint8_t>(i & 0x7F), 1});
    }
  });
  bool inOrder = true;
  while (taken.load() < kMessages) {
    const LiveMidiEvent* event = input.Next();
    if (event == nullptr) continue;
    const int next = taken.load();
    // Collected in a flag instead of asserted here: leaving the test early would destroy a thread
    // that is still joinable, which ends the process.
    inOrder = inOrder &&
              event->arrival == MidiClock::time_point{} + std::chrono::nanoseconds(next) &&
              event->message.data1 == (next & 0x7F);
    // The slot must be free before `taken` says so. In the other order the sender could find the
    // ring still full, and a message would be dropped and counted.
    input.Pop();
    taken.store(next + 1);
  }
  reader.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(input.DroppedCount(), 0u);
}

}  // namespace
