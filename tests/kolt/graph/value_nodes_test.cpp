#include <gtest/gtest.h>

#include <vector>

#include "tests/kolt/graph/both_backends.h"

namespace {

using graph_harness::CountOps;
using graph_harness::Graph;
using graph_harness::Output16;
using graph_harness::RunBoth;
using graph_harness::RunSettings;
using kolt::SignalNode;

struct Prepared {
  Prepared() : buffer(memory) {}
  kolt::SampleMemory memory;
  kolt::CodeBuffer buffer;
};

TEST(ValueNodeTest, ConversionsOnceTheRateIsKnown) {
  Prepared p;
  auto* half = p.buffer.Make<kolt::SecondsNode>(0.5f);
  auto* quarter = p.buffer.Make<kolt::SecondsNode>(0.25f);
  auto* a440 = p.buffer.Make<kolt::DeltaNode>(440.0f);
  auto* atRate = p.buffer.Make<kolt::DeltaNode>(22050.0f);
  auto* above = p.buffer.Make<kolt::DeltaNode>(30000.0f);
  auto* own = p.buffer.Make<kolt::PitchNode>(22050.0f, 1.0f);
  auto* halved = p.buffer.Make<kolt::PitchNode>(44100.0f, 2.0f);
  auto* note = p.buffer.Make<kolt::PitchNode>(8000.0f, 261.0f);
  ASSERT_EQ(p.buffer.Prepare(64, 22050.0f, 0), 0);
  note->SetFloatAt(523.0f, 0);

  const std::pair<SignalNode*, std::int32_t> expected[] = {
      {half, 11025}, {quarter, 5512}, {a440, 85704563}, {atRate, 0},
      {above, 0},    {own, 65536},    {halved, 131072}, {note, 47646},
  };
  for (const auto& [node, value] : expected) {
    EXPECT_EQ(node->value, value);
    EXPECT_EQ(p.buffer.ReadStateDword(node->valueSlot), value) << "the slot holds the value";
    EXPECT_TRUE(node->isConstant);
  }
  // pitch(44100, 2) has the scale of pitch(22050); its value before any note is the note b = 2
  // times that scale, i.e. a × 65536 ÷ rate.
  EXPECT_EQ(own->scale, halved->scale);
  // Before any note, a pitch plays the source at its own speed: 8000 / 22050 × 65536.
  Prepared fresh;
  auto* untouched = fresh.buffer.Make<kolt::PitchNode>(8000.0f, 261.0f);
  ASSERT_EQ(fresh.buffer.Prepare(64, 22050.0f, 0), 0);
  EXPECT_EQ(untouched->value, 23777);
}

// A control value changed at time 0 is the block's immediate; changed inside the block it is
// read from its slot, which the event table updates at the right sample, and it is an immediate
// again in the next block where each block is a hold window of its own.
TEST(ValueNodeTest, ChangesInsideABlockDemoteTheValueForThatBlockOnly) {
  SignalNode* control = nullptr;
  RunSettings settings;
  settings.blocks = 3;
  settings.blockLength = 1000;
  settings.holdSamples = 1;
  const auto outcome = RunBoth(
      [&](Graph& g) {
        control = g.buffer.Make<kolt::MidiValueNode>(100);
        g.Change(control, 0, 0, 16384);
        g.Change(control, 1, 500, 8192);
        g.Output({control});
      },
      settings);
  EXPECT_EQ(outcome.listings[0][0], "Load A, #16384");
  EXPECT_EQ(outcome.listings[1][0], "Load A, [S+" + std::to_string(control->valueSlot) + "]");
  EXPECT_EQ(outcome.listings[2][0], "Load A, #8192");
  const auto samples = Output16(outcome);
  ASSERT_EQ(samples.size(), 3000u);
  EXPECT_EQ(samples[999], 16384);
  EXPECT_EQ(samples[1499], 16384);
  EXPECT_EQ(samples[1500], 8192);
  EXPECT_EQ(samples[2999], 8192);
}

// In hold windows of four blocks, a control value changed inside block 1 is read from its slot
// up to the window's end; its later changes in the window, at a block's start or inside it, only
// write the slot, so blocks 2 and 3 run block 1's routine (with tables of their own), and the next
// window has the latest value as an immediate. A run that builds every block in full makes the
// same streams.
TEST(ValueNodeTest, AChangeInsideABlockKeepsTheSlotForTheRestOfTheHoldWindow) {
  SignalNode* control = nullptr;
  RunSettings settings;
  settings.blocks = 6;
  settings.blockLength = 16;
  settings.holdSamples = 64;
  const auto build = [&](Graph& g) {
    control = g.buffer.Make<kolt::MidiValueNode>(100);
    g.Change(control, 1, 5, 200);
    g.Change(control, 2, 0, 300);
    g.Change(control, 3, 7, 400);
    g.Output({control});
  };
  const auto outcome = RunBoth(build, settings);
  const std::string slot = "Load A, [S+" + std::to_string(control->valueSlot) + "]";
  const std::vector<std::string> firsts = {"Load A, #100", slot,           slot,
                                           slot,           "Load A, #400", "Load A, #400"};
  for (std::size_t block = 0; block < firsts.size(); ++block) {
    EXPECT_EQ(outcome.listings[block][0], firsts[block]) << "block " << block;
  }
  EXPECT_EQ(outcome.graph->buffer.ReusedBlocks(), 3) << "blocks 2, 3 and 5";
  EXPECT_NE(outcome.tables[3], outcome.tables[2]) << "block 3 runs with its own timed write";
  const auto samples = Output16(outcome);
  ASSERT_EQ(samples.size(), 96u);
  const std::vector<std::pair<std::size_t, std::int16_t>> expected = {
      {20, 100}, {21, 200}, {31, 200}, {32, 300}, {54, 300}, {55, 400}, {95, 400}};
  for (const auto& [at, value] : expected) EXPECT_EQ(samples[at], value) << "sample " << at;
  settings.rebuild = kolt::RebuildMode::Full;
  EXPECT_EQ(RunBoth(build, settings).listings, outcome.listings);
}

TEST(ValueNodeTest, SettingTheSameValueSchedulesNothing) {
  Prepared p;
  auto* control = p.buffer.Make<kolt::MidiValueNode>(777);
  ASSERT_EQ(p.buffer.Prepare(100, 22050.0f, 0), 0);
  control->SetValueAt(777, 50);
  EXPECT_EQ(p.buffer.EventList.Count(), 0u);
  EXPECT_TRUE(control->isConstant);
  control->SetValueAt(-2, 50);
  ASSERT_EQ(p.buffer.EventList.Count(), 2u);
  EXPECT_FALSE(control->isConstant);
  // The two halves of the 32-bit value, at the slot and the slot + 2.
  const kolt::EventRecord low = p.buffer.EventList.Get(0);
  const kolt::EventRecord high = p.buffer.EventList.Get(1);
  EXPECT_EQ(low.time, 50);
  EXPECT_EQ(low.address, control->valueSlot);
  EXPECT_EQ(low.value, 0xFFFE);
  EXPECT_EQ(high.time, 50);
  EXPECT_EQ(high.address, control->valueSlot + 2);
  EXPECT_EQ(high.value, 0xFFFF);
}

TEST(ValueNodeTest, MidiBehaviourGivenToAConstantInPlace) {
  Prepared p;
  auto* constant = p.buffer.Make<kolt::ConstantNode>(4096);
  EXPECT_EQ(constant->Kind(), kolt::NodeKind::Constant);
  constant->BecomeMidiValue();
  EXPECT_EQ(constant->Kind(), kolt::NodeKind::MidiValue);
  EXPECT_FALSE(kolt::IsConstantNode(constant)) << "a control value no longer folds";
  EXPECT_EQ(constant->value, 4096);
  EXPECT_EQ(p.buffer.Make<kolt::MidiValueNode>()->value, 0);
}

TEST(ValueNodeTest, DeltaAndPitchFollowNotesOthersIgnoreThem) {
  Prepared p;
  auto* delta = p.buffer.Make<kolt::DeltaNode>(0.0f);
  auto* pitch = p.buffer.Make<kolt::PitchNode>(22050.0f, 440.0f);
  auto* constant = p.buffer.Make<kolt::ConstantNode>(5);
  auto* sum = p.buffer.Make<kolt::SumNode>(constant, delta);
  ASSERT_EQ(p.buffer.Prepare(100, 22050.0f, 0), 0);
  EXPECT_EQ(delta->value, 0);
  delta->SetFloatAt(440.0f, 0);
  EXPECT_EQ(delta->value, 85704563);
  pitch->SetFloatAt(880.0f, 10);
  EXPECT_EQ(pitch->value, 131072);
  EXPECT_FALSE(pitch->isConstant);
  const std::size_t events = p.buffer.EventList.Count();
  constant->SetFloatAt(1.0f, 0);
  constant->Trigger(true, 0);
  sum->SetFloatAt(1.0f, 5);
  sum->Trigger(false, 5);
  EXPECT_EQ(constant->value, 5);
  EXPECT_EQ(p.buffer.EventList.Count(), events);
}

// forward(y); y = x + y × 0.5 with x = 0.5: one sample of delay, settling towards 1.0.
TEST(ForwardNodeTest, FeedbackSettlesOneSampleAtATime) {
  RunSettings settings;
  settings.blocks = 2;
  settings.blockLength = 3;
  const auto outcome = RunBoth(
      [](Graph& g) {
        auto* y = g.buffer.Make<kolt::ForwardNode>();
        SignalNode* definition = kolt::Add(g.Constant(0.5), kolt::Multiply(y, g.Constant(0.5)));
        y->Bind(definition);
        g.Output({definition});
      },
      settings);
  EXPECT_EQ(Output16(outcome),
            (std::vector<std::int16_t>{16384, 24576, 28672, 30720, 31744, 32256}));
  EXPECT_EQ(CountOps(outcome.listings[0], "Store32 [S"), 1);
}

TEST(ForwardNodeTest, UnboundForwardFailsPreparation) {
  Prepared p;
  auto* forward = p.buffer.Make<kolt::ForwardNode>();
  std::vector<std::uint8_t> sink;
  p.buffer.Make<kolt::OutFileNode>(std::make_unique<graph_harness::MemoryWriter>(sink),
                                   std::vector<SignalNode*>{forward}, 2);
  EXPECT_EQ(p.buffer.Prepare(16, 22050.0f, 0), kolt::CodeBuffer::kInvalidParameter);
  EXPECT_EQ(p.buffer.BuildBlock(16), kolt::CodeBuffer::kInvalidParameter);
  p.buffer.Execute(16);
  EXPECT_TRUE(sink.empty());
}

}  // namespace
