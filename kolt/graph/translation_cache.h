#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kolt/graph/operation.h"
#include "kolt/graph/value_ranges.h"

namespace kolt {

// Per operation of a stream, the register of the hot slot it accesses, or kNoHotRegister.
inline constexpr std::uint8_t kNoHotRegister = 0xFF;
// The ranges of an operation whose lowering does not read them: no register holds them.
inline constexpr OperandRanges kUnread{ValueRange{1, 0}, ValueRange{1, 0}};

// What the machine code of a piece of the sample loop may depend on beyond its own operations,
// for the whole stream of one build: the ranges that each operation finds (kUnread for those
// whose lowering does not read them), the hot slot register of each operation and the
// registers of the clip limits.
struct PieceInputs {
  std::span<const Operation> operations;
  std::span<const OperandRanges> ranges;
  std::span<const std::uint8_t> hotRegisters;
  // Whether the loop holds the clip limits, and their registers.
  std::array<std::uint8_t, 3> clip{};
};

// Where a piece ends: [begin, end) of the stream, and how far its translation looked: the
// operations [end, end + context) were read, and the end of the stream was seen when
// endSeen (end + context is then the stream's end).
struct PieceReach {
  std::size_t context = 0;
  bool endSeen = false;
};

// Memory that the builds of pieces keep from build to build.
struct PieceScratch {
  std::vector<OperandRanges> ranges;
  std::vector<std::uint8_t> hotRegisters;
  std::vector<std::uint8_t> code;
};

// How many pieces the builds translated and how many they reused.
struct TranslationCounts {
  std::size_t translated = 0;
  std::size_t reused = 0;
  // Pieces that had to take in the next piece because their translation reached into it.
  std::size_t joined = 0;
};

// The machine code of pieces of sample loops, kept from build to build and reused where the
// same piece comes again with the same inputs. A stream is cut only where nothing of the
// translator's state crosses (see Plan), so that each piece translates on its own; the code of
// a piece depends on its operations (their labels taken relative to the piece's first, since
// a piece binds every label it uses), the ranges its operations find, the hot slot registers
// of its operations and of the operations after it that its translation read, those
// operations themselves, and the clip limit registers where it clips. The cache is bounded:
// pieces unused for kKeptBuilds builds are dropped, and all but those of the current build
// when it holds more than kMaxPieces.
class TranslationCache {
 public:
  static constexpr std::uint64_t kKeptBuilds = 64;
  static constexpr std::size_t kMaxPieces = 4096;

  // The ends of the pieces of `operations`, the last its size. A cut goes after a term added to
  // a running total (an operation that writes Total from a register), after an add to memory
  // and after a store followed by a load, where the stack is empty, no label is used on both
  // sides, no Compare waits for its jump and the next operation is neither a Compare nor a
  // jump: cut by content, the cuts of the rest of a stream stay where they were when one part
  // of it changes.
  const std::vector<std::size_t>& Plan(std::span<const Operation> operations,
                                       std::size_t labelCount);

  // Begins a build: the pieces of the last build are tried first, in their order.
  void BeginBuild();
  // The code of the piece [begin, end) of `inputs`, when a piece with the same inputs was
  // kept; none otherwise. Marks it used in this build. The pieces of a build are asked for in
  // stream order.
  const std::vector<std::uint8_t>* Find(const PieceInputs& inputs, std::size_t begin,
                                        std::size_t end);
  // Keeps the code of the piece [begin, end), translated with `reach`.
  void Insert(const PieceInputs& inputs, std::size_t begin, std::size_t end, PieceReach reach,
              std::span<const std::uint8_t> code);
  // Ends a build: drops the pieces that are too old.
  void EndBuild();

  std::size_t Pieces() const { return live_; }
  TranslationCounts& Counts() { return counts_; }
  const TranslationCounts& Counts() const { return counts_; }

  // For the tests of the checks: a cache that leaves the hot slot registers or the ranges out
  // of the inputs it compares, which the checks must then catch.
  enum class Blind : std::uint8_t { None, HotRegisters, Ranges };
  void BlindTo(Blind blind) { blind_ = blind; }

 private:
  struct Piece {
    // The piece's operations and the `context` read after them.
    std::vector<Operation> operations;
    std::uint32_t labelBase = 0;
    std::size_t length = 0;
    PieceReach reach;
    // The ranges that its operations whose lowering reads them find, and where they are.
    std::vector<OperandRanges> ranges;
    std::vector<std::uint32_t> rangesAt;
    std::vector<std::uint8_t> hotRegisters;
    std::array<std::uint8_t, 3> clip{};
    bool clips = false;
    bool live = false;
    std::vector<std::uint8_t> code;
    std::uint64_t hash = 0;
    std::uint64_t lastUsed = 0;
    // Its place in the list of the pieces of the build that last used it.
    std::uint32_t placedAt = 0;
  };

  std::uint64_t Hash(const PieceInputs& inputs, std::size_t begin, std::size_t end,
                     std::uint32_t labelBase) const;
  bool Matches(const Piece& piece, const PieceInputs& inputs, std::size_t begin, std::size_t end,
               std::uint32_t labelBase) const;
  // Whether the ranges and clip limits of the piece are those of [begin, ...) of `inputs`.
  bool SameLoopInputs(const Piece& piece, const PieceInputs& inputs, std::size_t begin) const;
  const std::vector<std::uint8_t>* Use(std::uint32_t index, std::size_t begin, std::size_t end);
  // The piece of the last build that followed the last piece found, when it is the piece
  // [begin, end).
  const std::vector<std::uint8_t>* FromLastBuild(const PieceInputs& inputs, std::size_t begin,
                                                 std::size_t end, std::uint32_t labelBase);
  // Places every live piece in the hash index again.
  void Reindex();
  void IndexPiece(std::uint32_t index);

  std::vector<Piece> pieces_;
  std::vector<std::uint32_t> free_;
  std::size_t live_ = 0;
  // Open addressing by hash: piece index + 1, 0 for an empty place.
  std::vector<std::uint32_t> index_;
  // Where the pieces of a build lie, in stream order: the last build's and this one's.
  struct Placed {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint32_t index = 0;
  };
  std::vector<Placed> previous_;
  std::vector<Placed> current_;
  // The place in previous_ of the piece to try next.
  std::size_t next_ = 0;
  std::uint64_t build_ = 1;
  TranslationCounts counts_;
  Blind blind_ = Blind::None;
  // Kept from build to build for their memory.
  std::vector<std::size_t> ends_;
  std::vector<std::uint32_t> lastUse_;
  // Whether the stream of this build has labels.
  bool hasLabels_ = true;
  std::uint64_t hash_ = 0;
  std::size_t hashBegin_ = 0;
  std::size_t hashEnd_ = 0;
};

}  // namespace kolt
