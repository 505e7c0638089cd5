#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kolt/graph/arithmetic_nodes.h"
#include "kolt/graph/channel_select_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/midi/component_codes.h"
#include "kolt/midi/midi_sequencer.h"
#include "kolt/midi/midi_tables.h"
#include "sequencer_rig.h"
#include "tests/kolt/graph/both_backends.h"
#include "tests/kolt/graph/source_harness.h"

namespace {

using graph_harness::Graph;
using sequencer_testing::ChannelEvent;
using sequencer_testing::NoteOff;
using sequencer_testing::NoteOn;
using sequencer_testing::Song;

// A voice of the given components whose `outputs` feed one mono output each; the sequencer
// comes last, with the song, one tick per sample.
void BuildVoice(Graph& graph, const std::vector<kolt::MidiComponent>& components,
                const std::vector<kolt::SignalNode*>& outputs, Song& song) {
  for (kolt::SignalNode* output : outputs) graph.Output({output});
  kolt::VoiceBlockList voices;
  voices.Append(std::make_unique<kolt::MidiVoiceBlock>(components, 0xFFFF, std::bitset<128>().set(),
                                                       std::nullopt));
  graph.buffer.Make<kolt::MidiSequencer>(std::move(voices), song.Take(), 22050);
}

// The value of every sample from `from` up to `to`, as the test expects it.
void Fill(std::vector<std::int16_t>& samples, std::size_t from, std::size_t to,
          std::int16_t value) {
  for (std::size_t i = from; i < to && i < samples.size(); ++i) samples[i] = value;
}

TEST(SequencedGraph, ValuesChangeAtTheSamplesOfTheirEvents) {
  kolt::InitMidiTables();
  const graph_harness::Outcome outcome = graph_harness::RunBoth(
      [](Graph& graph) {
        // One node answers to both the note on velocity and the release velocity.
        auto* level = graph.buffer.Make<kolt::MidiValueNode>();
        Song song;
        song.Add(
            {NoteOn(100, 0, 60, 127), NoteOff(8192, 0, 60, 64), NoteOn(8192 + 8000, 0, 62, 127)});
        BuildVoice(graph, {{level, kolt::kNoteOnVelocity, 0}, {level, kolt::kNoteOffVelocity, 0}},
                   {level}, song);
      },
      {.blocks = 2, .blockLength = 8192});
  std::vector<std::int16_t> expected(2 * 8192, 0);
  Fill(expected, 100, 8192, 32361);
  Fill(expected, 8192, 8192 + 8000, 12495);
  Fill(expected, 8192 + 8000, 2 * 8192, 32361);
  EXPECT_EQ(graph_harness::Output16(outcome), expected);
}

TEST(SequencedGraph, PitchBendAndControllersReachTheirNodesAcrossBlocks) {
  kolt::InitMidiTables();
  const graph_harness::Outcome outcome = graph_harness::RunBoth(
      [](Graph& graph) {
        // A step of 65536 ÷ 22050 per Hz: 3 before any note (the pitch of 1 Hz), 1308 for 440 Hz.
        auto* pitch = graph.buffer.Make<kolt::PitchNode>(1.0f, 1.0f);
        auto* bend = graph.buffer.Make<kolt::MidiValueNode>();
        auto* volume = graph.buffer.Make<kolt::MidiValueNode>(100);
        Song song;
        song.Add({ChannelEvent(0, 0xE0, 0, 8192 + 4096), NoteOn(50, 0, 69),
                  ChannelEvent(130, 0xB0, 0, 7, 100), ChannelEvent(200, 0xE0, 0, 0),
                  ChannelEvent(210, 0xB0, 0, 8, 1)});
        BuildVoice(graph,
                   {{pitch, kolt::kNoteOnPitch, 0},
                    {bend, kolt::kPitchBend, 0},
                    {volume, kolt::ControllerCode(7), 0}},
                   {pitch, bend, volume}, song);
      },
      {.blocks = 2, .blockLength = 128});
  const std::vector<std::int16_t> pitch = graph_harness::Output16(outcome, 0);
  const std::vector<std::int16_t> bend = graph_harness::Output16(outcome, 1);
  const std::vector<std::int16_t> volume = graph_harness::Output16(outcome, 2);
  std::vector<std::int16_t> expected(256, 3);
  Fill(expected, 50, 256, 1308);
  EXPECT_EQ(pitch, expected);
  expected.assign(256, 0);
  Fill(expected, 50, 200, 4096);
  Fill(expected, 200, 256, -8192);
  EXPECT_EQ(bend, expected) << "the bend before the note reaches the voice with the note";
  expected.assign(256, 100);
  Fill(expected, 130, 256, 25600);
  EXPECT_EQ(volume, expected);
}

constexpr int kFrames = 1000;

TEST(SequencedGraph, NotesStartAndStopASampleAtTheirSamples) {
  kolt::InitMidiTables();
  const graph_harness::Outcome outcome = graph_harness::RunBoth(
      [](Graph& graph) {
        std::vector<std::int16_t> frames(kFrames);
        for (int i = 0; i < kFrames; ++i) frames[i] = static_cast<std::int16_t>(1000 + i);
        const kolt::SampleHandle handle =
            source_harness::StoreSample(graph, source_harness::Bytes16(frames));
        auto* sample =
            graph.buffer.Make<kolt::SampleNode>(2, 1, graph.Raw(65536), handle, kFrames, -1);
        auto* channel = graph.buffer.Make<kolt::SampleChannelNode>(sample, 0);
        Song song;
        // The second note on restarts the sample in the next block, after the note off of the
        // first has stopped it.
        song.Add({NoteOn(100, 0, 60), NoteOff(300, 0, 60), NoteOn(512 + 88, 0, 62)});
        BuildVoice(graph, {{sample, kolt::kNoteOnReset, 0}, {sample, kolt::kNoteOffStop, 0}},
                   {channel}, song);
      },
      {.blocks = 2, .blockLength = 512});
  std::vector<std::int16_t> expected(1024, 0);
  for (int i = 100; i < 300; ++i) expected[i] = static_cast<std::int16_t>(1000 + i - 100);
  for (int i = 600; i < 1024; ++i) expected[i] = static_cast<std::int16_t>(1000 + i - 600);
  EXPECT_EQ(graph_harness::Output16(outcome), expected);
}

// A song's notes inside the blocks of a hold window of four blocks change only the event tables
// of the window's blocks: the sequencer gives the voice the code of its changes at the window's
// first block. The sound is that of windows of one block, where the code follows every change,
// and a run that builds every block in full makes the same streams.
TEST(SequencedGraph, TheNotesOfAHoldWindowChangeOnlyItsTables) {
  kolt::InitMidiTables();
  const auto build = [](Graph& graph) {
    std::vector<std::int16_t> frames(kFrames);
    for (int i = 0; i < kFrames; ++i) frames[i] = static_cast<std::int16_t>(3 * i - 500);
    const kolt::SampleHandle handle =
        source_harness::StoreSample(graph, source_harness::Bytes16(frames));
    auto* sample = graph.buffer.Make<kolt::SampleNode>(2, 1, graph.Raw(40000), handle, kFrames, -1);
    auto* level = graph.buffer.Make<kolt::MidiValueNode>();
    auto* voice = kolt::Multiply(graph.buffer.Make<kolt::SampleChannelNode>(sample, 0), level);
    Song song;
    // The first change of each window comes after the window's first block.
    song.Add({NoteOn(100, 0, 60, 90), NoteOff(150, 0, 60), NoteOn(200, 0, 62, 40),
              NoteOff(420, 0, 62), NoteOn(600, 0, 64, 127), NoteOff(700, 0, 64)});
    BuildVoice(graph,
               {{sample, kolt::kNoteOnReset, 0},
                {sample, kolt::kNoteOffStop, 0},
                {level, kolt::kNoteOnVelocity, 0}},
               {voice}, song);
  };
  graph_harness::RunSettings settings{.blocks = 12, .blockLength = 64};
  settings.holdSamples = 256;
  const graph_harness::Outcome held = graph_harness::RunBoth(build, settings);
  for (int block = 0; block < settings.blocks; ++block) {
    EXPECT_EQ(held.listings[static_cast<std::size_t>(block)],
              held.listings[static_cast<std::size_t>(block / 4 * 4)])
        << "block " << block;
  }
  settings.rebuild = kolt::RebuildMode::Full;
  EXPECT_EQ(graph_harness::RunBoth(build, settings).listings, held.listings);
  settings.holdSamples = 1;
  const graph_harness::Outcome followed = graph_harness::RunBoth(build, settings);
  EXPECT_NE(followed.listings[0], followed.listings[1]) << "windows of one block follow the notes";
  EXPECT_EQ(graph_harness::Output16(held), graph_harness::Output16(followed));
  EXPECT_NE(graph_harness::Output16(held), std::vector<std::int16_t>(12 * 64, 0));
}

}  // namespace
