#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "kolt/graph/emitter.h"
#include "kolt/graph/machine_code_backend.h"
#include "kolt/graph/translation_cache.h"

namespace {

using kolt::Condition;
using kolt::Emitter;
using kolt::Label;
using kolt::Operand;
using kolt::RebuildMode;
using kolt::Reg;
using kolt::SampleAt;
using kolt::StateSlot;
using kolt::TranslationCache;
using kolt::Width;

constexpr Reg A = Reg::Accumulator;
constexpr Reg B = Reg::Address;
constexpr Reg T = Reg::Total;

// A voice as the sample voices have it: a fetch guarded by its position, scaled by its gain and
// added to the total; its position advances after all voices.
struct Voice {
  kolt::StateOffset slot = 0;
  std::int32_t gain = 0;
};

void EmitVoices(Emitter& emitter, const std::vector<Voice>& voices) {
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Label skip = emitter.NewLabel();
    emitter.Load(B, Operand::Slot(voices[i].slot));
    emitter.Load(A, Operand::Immediate(0));
    emitter.Compare(B, Operand::Immediate(48));
    emitter.JumpIf(Condition::AboveEqual, skip);
    emitter.Load(A, Operand::At(SampleAt(0, B, 1), Width::Int8));
    emitter.Bind(skip);
    emitter.MultiplyShift(Operand::Immediate(voices[i].gain), 15);
    if (i == 0) {
      emitter.Load(T, Operand::Register(A));
    } else {
      emitter.Add(T, Operand::Register(A));
    }
  }
  emitter.Load(A, Operand::Register(T));
  emitter.Clip16();
  emitter.Store(StateSlot(4), Width::Int16, Operand::Register(A));
  for (const Voice& voice : voices)
    emitter.AddToMemory(StateSlot(voice.slot), Operand::Immediate(1));
}

std::vector<std::uint8_t> OneRun(std::uint32_t samples) {
  std::vector<std::uint8_t> table(16, 0);
  for (int i = 0; i < 4; ++i) table[4 + i] = static_cast<std::uint8_t>(samples >> (8 * i));
  return table;
}

// The routine translated from scratch, with a table of one run of `samples`.
std::vector<std::uint8_t> FromScratch(const Emitter& emitter, std::uint32_t samples) {
  kolt::MachineCodeBackend backend;
  backend.SetRebuildMode(RebuildMode::Full);
  backend.Build(emitter, OneRun(samples));
  EXPECT_EQ(backend.Translations().translated, 0u);
  return backend.Code();
}

std::vector<Voice> SixteenVoices() {
  std::vector<Voice> voices;
  for (int i = 0; i < 16; ++i) {
    voices.push_back(Voice{static_cast<kolt::StateOffset>(16 + 8 * i), 1000 + 77 * i});
  }
  return voices;
}

// Build after build as one voice of sixteen changes, starts or stops: the routine is the one
// translated from scratch, and only the pieces around the change are translated again.
TEST(TranslationCacheTest, OneChangedVoiceAmongManyTranslatesOnlyItsPiece) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no x86-64 here";
  struct Step {
    const char* change;
    std::vector<Voice> voices;
    std::size_t mostTranslated;
  };
  std::vector<Voice> voices = SixteenVoices();
  std::vector<Step> steps;
  steps.push_back({"first build", voices, SIZE_MAX});
  steps.push_back({"same stream", voices, 0});
  // The sum's clip finds a new range of the total.
  voices[7].gain = 5;
  steps.push_back({"one gain", voices, 2});
  voices[7].gain = 1000 + 77 * 7;
  steps.push_back({"the gain back", voices, 0});
  // The voice before the new one reads into it when it translates (its product looks for the
  // next use of the Partner), the new voice's position advance is a piece of its own, and the
  // clip finds a new range.
  voices.insert(voices.begin() + 9, Voice{400, 321});
  steps.push_back({"a voice starts", voices, 4});
  // The same, except that the advance is gone, and the slot of the voice after it takes the
  // freed hot register, which changes that voice and its advance.
  voices.erase(voices.begin() + 3);
  steps.push_back({"a voice stops", voices, 4});

  kolt::MachineCodeBackend backend;
  backend.SetRebuildMode(RebuildMode::Checked);
  for (const Step& step : steps) {
    Emitter emitter;
    EmitVoices(emitter, step.voices);
    const kolt::TranslationCounts before = backend.Translations();
    backend.Build(emitter, OneRun(64));
    EXPECT_EQ(backend.Code(), FromScratch(emitter, 64)) << step.change;
    const std::size_t translated = backend.Translations().translated - before.translated;
    const std::size_t reused = backend.Translations().reused - before.reused;
    EXPECT_GT(translated + reused, step.voices.size()) << step.change;
    if (step.mostTranslated != SIZE_MAX) {
      EXPECT_LE(translated, step.mostTranslated) << step.change;
      EXPECT_GE(reused, step.voices.size() - 1) << step.change;
    } else {
      EXPECT_EQ(reused, 0u);
    }
  }
}

// Two streams in which the same piece of operations needs other code: its slot is no longer
// hot when four other slots are used more, or the range of the register it masks comes wider
// from the piece before. A cache that compares the piece without that input reuses the wrong
// code, which the checking mode finds; the whole cache does not.
TEST(TranslationCacheTest, TheCheckingModeCatchesACacheThatLeavesAnInputOut) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no x86-64 here";
  auto hotSlots = [](Emitter& emitter, bool otherSlotsHotter) {
    if (otherSlotsHotter) {
      for (kolt::StateOffset slot = 200; slot < 232; slot += 8) {
        for (int use = 0; use < 3; ++use)
          emitter.AddToMemory(StateSlot(slot), Operand::Immediate(3));
      }
    }
    EmitVoices(emitter, {{16, 900}, {24, 1100}});
  };
  auto ranges = [](Emitter& emitter, bool wide) {
    emitter.Load(A, Operand::Slot(8, wide ? Width::Int32 : Width::UInt8));
    emitter.Load(T, Operand::Register(A));
    emitter.And(A, Operand::Immediate(255));
    emitter.Add(T, Operand::Register(A));
    emitter.Load(A, Operand::Register(T));
    emitter.Store(StateSlot(4), Width::Int32, Operand::Register(A));
  };
  struct Case {
    const char* input;
    TranslationCache::Blind blind;
    void (*emit)(Emitter&, bool);
  };
  const Case cases[] = {
      {"hot registers", TranslationCache::Blind::HotRegisters, +hotSlots},
      {"ranges", TranslationCache::Blind::Ranges, +ranges},
  };
  for (const Case& c : cases) {
    for (const bool blind : {false, true}) {
      kolt::MachineCodeBackend backend;
      backend.SetRebuildMode(RebuildMode::Checked);
      if (blind) backend.Cache().BlindTo(c.blind);
      Emitter first;
      c.emit(first, false);
      backend.Build(first, OneRun(8));
      Emitter second;
      c.emit(second, true);
      if (blind) {
        EXPECT_THROW(backend.Build(second, OneRun(8)), std::logic_error) << c.input;
      } else {
        EXPECT_NO_THROW(backend.Build(second, OneRun(8))) << c.input;
        EXPECT_EQ(backend.Code(), FromScratch(second, 8)) << c.input;
      }
    }
  }
}

// Streams that change a little from build to build at random (a voice's gain, slot or kind
// changes, a voice starts or stops), with pieces that mask, shift, clip, push and jump: in the
// checking mode every routine made of kept pieces is compared with the one translated from
// scratch, and most pieces are reused.
TEST(TranslationCacheTest, RandomlyChangingStreamsGiveTheRoutineTranslatedFromScratch) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no x86-64 here";
  struct Part {
    int kind = 0;
    kolt::StateOffset slot = 0;
    std::int32_t value = 0;
  };
  auto emit = [](Emitter& emitter, const std::vector<Part>& parts) {
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& part = parts[i];
      switch (part.kind) {
        case 0:
          EmitVoices(emitter, {{part.slot, part.value}});
          break;
        case 1:
          emitter.Load(A, Operand::Slot(part.slot, Width::UInt16));
          emitter.And(A, Operand::Immediate(part.value & 0xFFFF));
          emitter.ShiftRightLogical(3, A);
          emitter.ShiftRightLogical(2, A);
          emitter.Add(T, Operand::Register(A));
          break;
        case 2:
          emitter.Load(A, Operand::Slot(part.slot));
          emitter.Push(A);
          emitter.Load(A, Operand::Immediate(part.value));
          emitter.Pop(Reg::Partner);
          emitter.MultiplyShift(Operand::Register(Reg::Partner), 7);
          emitter.Store(StateSlot(part.slot), Width::Int32, Operand::Register(A));
          emitter.Load(A, Operand::Slot(part.slot + 4, Width::Int16));
          emitter.Add(T, Operand::Register(A));
          break;
        default:
          emitter.AddToMemory(StateSlot(part.slot), Operand::Immediate(part.value));
          break;
      }
    }
    emitter.Load(A, Operand::Register(T));
    emitter.Clip16();
    emitter.Store(StateSlot(0), Width::Int16, Operand::Register(A));
  };
  std::mt19937 random(20261222);
  auto newPart = [&] {
    Part part;
    part.kind = static_cast<int>(random() % 4);
    part.slot = 8 + 8 * static_cast<kolt::StateOffset>(random() % 24);
    part.value = static_cast<std::int32_t>(random() % 40000) - 20000;
    return part;
  };
  std::vector<Part> parts;
  for (int i = 0; i < 12; ++i) parts.push_back(newPart());
  kolt::MachineCodeBackend backend;
  backend.SetRebuildMode(RebuildMode::Checked);
  for (int build = 0; build < 300; ++build) {
    const std::size_t at = random() % parts.size();
    switch (random() % 4) {
      case 0:
        parts[at].value = static_cast<std::int32_t>(random() % 40000) - 20000;
        break;
      case 1:
        parts[at] = newPart();
        break;
      case 2:
        if (parts.size() < 24)
          parts.insert(parts.begin() + static_cast<std::ptrdiff_t>(at), newPart());
        break;
      default:
        if (parts.size() > 2) parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    }
    Emitter emitter;
    emit(emitter, parts);
    ASSERT_NO_THROW(backend.Build(emitter, OneRun(16))) << "build " << build;
  }
  EXPECT_GT(backend.Translations().reused, 3 * backend.Translations().translated);
}

// A new stream in every build keeps only the pieces of the last builds.
TEST(TranslationCacheTest, TheCacheStaysBoundedWhenEveryBuildIsNew) {
  if (!kolt::MachineCodeSupported()) GTEST_SKIP() << "no x86-64 here";
  kolt::MachineCodeBackend backend;
  std::size_t most = 0;
  for (int build = 0; build < 3000; ++build) {
    Emitter emitter;
    EmitVoices(emitter, {{16, build}, {24, 7}});
    backend.Build(emitter, OneRun(4));
    most = std::max(most, backend.Cache().Pieces());
  }
  // Each build makes one new piece and reuses the others.
  EXPECT_LE(most, TranslationCache::kKeptBuilds + 16 + 8);
  EXPECT_GE(backend.Translations().reused, 3000u);
}

}  // namespace
