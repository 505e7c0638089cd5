/*
 * Tests which state slots of an operation stream are picked as worth a register in a loop. A slot
 * qualifies when at least two accesses use it as a whole 32-bit value and no other access touches
 * its four bytes; the result is ordered by use and tells whether the slot is written. A table of
 * small streams pins down the boundaries, and a brute-force version of the rule is compared on
 * thousands of random streams. Another test checks that the random generator yields streams with
 * many and with few such slots.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "kolt/graph/emitter.h"
#include "kolt/graph/loop_registers.h"
#include "tests/kolt/graph/random_operations.h"

namespace {

using kolt::Emitter;
using kolt::HotSlot;
using kolt::Operand;
using kolt::Width;

constexpr kolt::Reg A = kolt::Reg::Accumulator;
constexpr kolt::Reg B = kolt::Reg::Address;

Operand U16(kolt::StateOffset offset) {
  return Operand::Slot(offset, Width::UInt16);
}

// The expected slots are listed in order, each with its offset and whether the stream writes it.
struct HotSlotCase {
  const char* name;
  std::function<void(Emitter&)> emit;
  std::size_t limit;
  std::vector<HotSlot> slots;
};

const HotSlotCase kHotSlotCases[] = {
    {"a phase read and advanced",
     [](Emitter& e) {
       // A read and an add in memory make two uses, the least that counts, and the add marks the
       // slot as written.
       e.LoadSlot(12, B);
       e.AddToMemory(kolt::StateSlot(12), Emitter::Imm(5));
     },
     4,
     {{12, true}}},
    {"a slot only read is not stored",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.AddSlot(8);
       e.Compare(A, Emitter::Slot(8));
       const kolt::Label skip = e.NewLabel();
       e.JumpIf(kolt::Condition::Less, skip);
       e.Bind(skip);
     },
     4,
     {{8, false}}},
    {"one use is not worth a register", [](Emitter& e) { e.LoadSlot(8); }, 4, {}},
    {"a 16-bit access inside the slot",
     [](Emitter& e) {
       // Bytes 10 and 11 lie within 8 to 11. A register holding the slot would not serve this
       // access, so the slot is given up despite its two whole uses.
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Load(A, U16(10));
     },
     4,
     {}},
    {"a narrow access at the same offset",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Store(kolt::StateSlot(8), Width::Int8, Emitter::Imm(1));
     },
     4,
     {}},
    {"neighbours that end where the slot begins and begin where it ends",
     [](Emitter& e) {
       // Ranges are half open: bytes 6 and 7 end before 8, and bytes 12 and 13 start after 11.
       e.Load(A, U16(6));
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Load(A, U16(12));
     },
     4,
     {{8, true}}},
    {"a 64-bit add covers the next slot",
     [](Emitter& e) {
       // The add covers 8 to 15, which takes in slot 12 but not 16. Slot 8 is out too, since an
       // 8-byte access is not a whole-slot use.
       e.AddToMemory64(kolt::StateSlot(8), Emitter::Imm(1));
       e.AddToMemory64(kolt::StateSlot(8), Emitter::Imm(1));
       e.LoadSlot(12);
       e.StoreSlot(12);
       e.LoadSlot(16);
       e.StoreSlot(16);
     },
     4,
     {{16, true}}},
    {"an external base is 8 bytes",
     [](Emitter& e) {
       e.LoadExternalBase(20);
       e.LoadSlot(24);
       e.LoadSlot(24);
       e.LoadSlot(28);
       e.LoadSlot(28);
     },
     4,
     {{28, false}}},
    {"an unaligned 16-bit access reaches into the slot",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Load(A, U16(7));
     },
     4,
     {}},
    {"an external base below the slot reaches into it",
     [](Emitter& e) {
       e.LoadExternalBase(4);
       e.LoadSlot(8);
       e.LoadSlot(8);
     },
     4,
     {}},
    {"an access widened after its first use reaches into the next slot",
     [](Emitter& e) {
       // The widest access at offset 12 decides, not the first: bytes 12 and 13 would miss slot
       // 16, but 12 to 19 reach into it.
       e.LoadSlot(16);
       e.StoreSlot(16);
       e.Load(A, U16(12));
       e.AddToMemory64(kolt::StateSlot(12), Emitter::Imm(1));
     },
     4,
     {}},
    {"unaligned whole slots, alone and beside an aligned one",
     [](Emitter& e) {
       // Slot 10 ends at 13, just before 14. Slots 14 to 17 and 16 to 19 overlap and rule each
       // other out, while 22 stands alone, so alignment itself is no condition.
       e.LoadSlot(10);
       e.LoadSlot(10);
       e.LoadSlot(14);
       e.LoadSlot(14);
       e.LoadSlot(16);
       e.LoadSlot(16);
       e.LoadSlot(22);
       e.LoadSlot(22);
     },
     4,
     {{10, false}, {22, false}}},
    {"unaligned whole slots that overlap each other",
     [](Emitter& e) {
       for (kolt::StateOffset slot : {10, 10, 13, 13, 20, 20}) e.LoadSlot(slot);
     },
     4,
     {{20, false}}},
    {"narrow accesses at multiples of 4 before and inside unaligned slots",
     [](Emitter& e) {
       e.Load(A, U16(8));
       for (kolt::StateOffset slot : {10, 10, 18, 18}) e.LoadSlot(slot);
       e.Load(A, U16(20));
     },
     4,
     {{10, false}}},
    {"an indexed state access may reach any slot",
     [](Emitter& e) {
       // The index is known only at run time, so no slot can be shown to be untouched and the
       // whole result is empty.
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Load(A, Operand::At(kolt::SampleAt(0, B, 4, kolt::Base::State)));
     },
     4,
     {}},
    {"sample memory at a slot's offset is no state",
     [](Emitter& e) {
       e.LoadSlot(8);
       e.StoreSlot(8);
       e.Load(A, Operand::At(kolt::SampleAt(8), Width::Int8));
       e.Load(A, Operand::At(kolt::SampleAt(0, B, 1)));
     },
     4,
     {{8, true}}},
    {"the most used first, ties by offset, at most the limit",
     [](Emitter& e) {
       // Slot 32 has 4 uses, 24 and 36 have 3, 28 and 40 have 2. The tie at 3 goes to the lower
       // offset, and the limit cuts off the rest.
       for (kolt::StateOffset slot : {40, 40, 36, 36, 36, 32, 32, 32, 32, 28, 28, 24, 24, 24}) {
         e.LoadSlot(slot);
       }
     },
     3,
     {{32, false}, {24, false}, {36, false}}},
};

// Comparing whole vectors checks the order and the written flags as well as the choice of slots.
TEST(HotStateSlots, TakeTheMostUsedWholeSlotsThatNothingElseTouches) {
  for (const HotSlotCase& c : kHotSlotCases) {
    SCOPED_TRACE(c.name);
    Emitter emitter;
    c.emit(emitter);
    EXPECT_EQ(kolt::HotStateSlots(emitter.Operations(), c.limit), c.slots);
  }
}

TEST(HotStateSlots, AnyStretchOfTheStreamHasItsOwn) {
  Emitter emitter;
  emitter.LoadSlot(8);
  emitter.StoreSlot(8);
  // This narrow load spoils slot 8 for the whole stream, but the first two and the last two
  // operations leave it out and are judged by themselves.
  emitter.Load(A, U16(8));
  emitter.LoadSlot(8);
  emitter.StoreSlot(8);
  const std::span<const kolt::Operation> all(emitter.Operations());
  EXPECT_EQ(kolt::HotStateSlots(all, 4), std::vector<HotSlot>{});
  EXPECT_EQ(kolt::HotStateSlots(all.first(2), 4), (std::vector<HotSlot>{{8, true}}));
  EXPECT_EQ(kolt::HotStateSlots(all.last(2), 4), (std::vector<HotSlot>{{8, true}}));
}

// The random operation streams that the backends are compared on (backend_test.cpp) hold
// streams that fill every loop register with hot slots and have more hot slots than registers,
// and streams that leave registers for the clip limits.
TEST(HotStateSlots, TheRandomStreamsFillEveryRegisterAndOverflowThem) {
  int overflowing = 0;
  int partly = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    Emitter emitter;
    operation_harness::RandomOperations(seed, emitter, 64, 0).Emit();
    const std::size_t hot = kolt::HotStateSlots(emitter.Operations(), 100).size();
    if (hot > 4) ++overflowing;
    if (hot >= 1 && hot <= 2) ++partly;
  }
  // These bounds guard the generator: if such streams became rare, the backend comparison could
  // lose the cases without failing itself.
  EXPECT_GT(overflowing, 50);
  EXPECT_GT(partly, 20);
}

// The hot slots as their definition says, from the list of every state access of the stream.
std::vector<HotSlot> PlainHotSlots(const std::vector<kolt::Operation>& operations,
                                   std::size_t limit) {
  struct Access {
    std::int64_t start;
    int bytes;
    bool whole;
    bool writes;
  };
  std::vector<Access> accesses;
  for (const kolt::Operation& operation : operations) {
    const kolt::Memory* memory = kolt::StateMemoryOf(operation);
    if (memory == nullptr) continue;
    // A single indexed access empties the result for the whole stream, whatever was collected
    // before it.
    if (memory->indexed) return {};
    const kolt::Op op = operation.op;
    const bool isStore = op == kolt::Op::Store;
    const Width width = isStore ? operation.width : operation.source.width;
    const bool sized = isStore || op == kolt::Op::Load;
    const bool wide = op == kolt::Op::AddToMemory64 || op == kolt::Op::LoadExternalBase;
    const int bytes = wide ? 8 : sized ? kolt::WidthBytes(width) : 4;
    // Operations without a width of their own, such as adds and compares, count as whole 4-byte
    // accesses; loads and stores do so only at Int32.
    const bool whole = !wide && (!sized || width == Width::Int32);
    const bool writes = isStore || op == kolt::Op::AddToMemory || op == kolt::Op::AddToMemory64;
    accesses.push_back({memory->displacement, bytes, whole, writes});
  }
  std::map<std::int64_t, std::pair<int, bool>> slots;  // uses, written
  for (const Access& access : accesses) {
    // A negative start is no candidate, but it stays in the list and can still rule out others:
    // four bytes at -2 cover -2 to 1 and spoil slot 0.
    if (access.start < 0) continue;
    bool qualifies = true;
    int uses = 0;
    bool written = false;
    for (const Access& other : accesses) {
      if (other.start == access.start) {
        qualifies = qualifies && other.whole;
        ++uses;
        written = written || other.writes;
      } else if (other.start < access.start + 4 && other.start + other.bytes > access.start) {
        qualifies = false;
      }
    }
    if (qualifies && uses >= 2) slots[access.start] = {uses, written};
  }
  std::vector<std::pair<std::int64_t, std::pair<int, bool>>> ordered(slots.begin(), slots.end());
  // The map yields rising offsets and the stable sort keeps that order among equal counts, which
  // gives the tie rule.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  std::vector<HotSlot> hot;
  for (std::size_t i = 0; i < ordered.size() && i < limit; ++i) {
    hot.push_back({static_cast<kolt::StateOffset>(ordered[i].first), ordered[i].second.second});
  }
  return hot;
}

// Streams of state accesses of every kind and width at random offsets: crowded into a few
// slots, where they overlap and share starts, and spread over many, so that the table that
// gathers them grows while it takes them.
TEST(HotStateSlots, RandomAccessesGiveTheSlotsOfTheDefinition) {
  std::mt19937 rng(16);
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  for (int stream = 0; stream < 3000; ++stream) {
    SCOPED_TRACE(stream);
    const int spread = stream % 3 == 0 ? 24 : stream % 3 == 1 ? 64 : 1200;
    const int count = pick(1, stream % 3 == 2 ? 400 : 60);
    Emitter e;
    for (int i = 0; i < count; ++i) {
      // Mostly multiples of 4, as the nodes place their slots.
      const int offset = pick(0, 4) == 0 ? pick(-8, spread) : 4 * pick(0, spread / 4);
      // Negative offsets fold onto slot 0 here, while the SampleAt accesses below use the raw
      // offset.
      const auto slot = static_cast<kolt::StateOffset>(std::max(offset, 0));
      const Width width = static_cast<Width>(pick(0, 4));
      switch (pick(0, 9)) {
        case 0:
          e.Load(A, Operand::At(kolt::StateSlot(slot), width));
          break;
        case 1:
          e.Store(kolt::StateSlot(slot), width, Emitter::R(A));
          break;
        case 2:
          e.AddToMemory(kolt::StateSlot(slot), Emitter::Imm(1));
          break;
        case 3:
          e.AddToMemory64(kolt::StateSlot(slot), Emitter::Imm(1));
          break;
        case 4:
          e.LoadExternalBase(slot);
          break;
        case 5:
          e.AddSlot(slot);
          break;
        case 6:
          e.Load(A, Operand::At(kolt::SampleAt(offset)));
          break;
        case 7:
          // A negative offset is never hot, but what it covers is taken.
          e.Load(A, Operand::At(kolt::SampleAt(offset, kolt::Base::State)));
          break;
        case 8:
          // An indexed access empties the whole result, so only about one in 41 draws of this case
          // makes one. Otherwise many streams would just compare empty with empty.
          if (pick(0, 40) == 0) {
            e.Load(A, Operand::At(kolt::SampleAt(offset, B, 4, kolt::Base::State)));
            break;
          }
          [[fallthrough]];
        default:
          e.LoadSlot(slot);
          e.StoreSlot(slot);
          break;
      }
    }
    // Small limits make the order matter: a wrong tie break changes which slots survive the cut.
    const std::size_t limit = static_cast<std::size_t>(pick(1, 8));
    EXPECT_EQ(kolt::HotStateSlots(e.Operations(), limit), PlainHotSlots(e.Operations(), limit));
  }
}

}  // namespace
