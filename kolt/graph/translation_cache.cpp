#include "kolt/graph/translation_cache.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace kolt {

namespace {

// Whether the stream may be cut after `operation`, which `next` follows, as far as the two
// operations go.
bool CutCandidate(const Operation& operation, const Operation& next) {
  if (next.op == Op::Compare || next.op == Op::JumpIf) return false;
  switch (operation.op) {
    case Op::Load:
    case Op::Add:
    case Op::Subtract:
    case Op::Or:
    case Op::Xor:
      return operation.target == Reg::Total && operation.source.IsRegister();
    case Op::AddToMemory:
    case Op::AddToMemory48:
      return true;
    case Op::Store:
      return next.op == Op::Load;
    default:
      return false;
  }
}

// An operation as five words of its bytes, its label taken relative to a piece's first: equal
// words are equal operations (the padding is part of the bytes, so that it can only make equal
// operations differ, as it does for the emitter's comparison of streams).
static_assert(sizeof(Operation) == 36 && offsetof(Operation, label) == 4);
using OperationWords = std::array<std::uint64_t, 5>;

OperationWords WordsOf(const Operation& operation, std::uint32_t labelBase) {
  OperationWords words{};
  std::memcpy(words.data(), &operation, sizeof(Operation));
  if (IsControl(operation.op)) words[0] -= std::uint64_t{labelBase} << 32;
  return words;
}

std::uint64_t Word(const void* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, 8);
  return word;
}

// Whether operations `a` of a piece whose labels start at `baseA` are `b`, of a kept piece
// whose labels start at `baseB`, compared as their bytes, the labels of jumps and labels taken
// relative to the bases. Inline word by word: the pieces are short, and a library call per
// stretch costs more than the comparison.
bool SameOperations(const Operation* a, const std::vector<Operation>& b, std::uint32_t baseA,
                    std::uint32_t baseB) {
  if (baseA == baseB) return std::memcmp(a, b.data(), b.size() * sizeof(Operation)) == 0;
  const std::uint64_t shift = std::uint64_t{baseA - baseB} << 32;
  for (std::size_t i = 0; i < b.size(); ++i) {
    const auto* x = reinterpret_cast<const unsigned char*>(&a[i]);
    const auto* y = reinterpret_cast<const unsigned char*>(&b[i]);
    std::uint32_t lastX = 0;
    std::uint32_t lastY = 0;
    std::memcpy(&lastX, x + 32, 4);
    std::memcpy(&lastY, y + 32, 4);
    const std::uint64_t first = Word(x) - (IsControl(a[i].op) ? shift : 0);
    if ((first ^ Word(y)) | (Word(x + 8) ^ Word(y + 8)) | (Word(x + 16) ^ Word(y + 16)) |
        (Word(x + 24) ^ Word(y + 24)) | (lastX ^ lastY)) {
      return false;
    }
  }
  return true;
}

bool SameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    if (Word(a + i) != Word(b + i)) return false;
  }
  for (; i < count; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The label of the piece's first jump or label, to which its labels are taken relative.
std::uint32_t LabelBase(std::span<const Operation> operations, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (IsControl(operations[i].op)) return operations[i].label;
  }
  return 0;
}

bool Clips(std::span<const Operation> operations, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (operations[i].op == Op::Clip16) return true;
  }
  return false;
}

constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;

}  // namespace

const std::vector<std::size_t>& TranslationCache::Plan(std::span<const Operation> operations,
                                                       std::size_t labelCount) {
  ends_.clear();
  const std::size_t n = operations.size();
  // A stream without labels (most, since a sample voice far from its end has no guard) has no
  // jump or label to look for.
  hasLabels_ = labelCount != 0;
  lastUse_.assign(labelCount, 0);
  for (std::size_t i = 0; hasLabels_ && i < n; ++i) {
    const Operation& operation = operations[i];
    if (!IsControl(operation.op)) continue;
    if (operation.label >= lastUse_.size()) lastUse_.resize(operation.label + 1, 0);
    lastUse_[operation.label] = static_cast<std::uint32_t>(i);
  }
  std::int64_t depth = 0;
  std::size_t openUntil = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const Operation& operation = operations[i];
    if (operation.op == Op::Push) ++depth;
    if (operation.op == Op::Pop) --depth;
    if (IsControl(operation.op)) {
      // A label that the emitter did not count leaves nothing to cut after it.
      openUntil = operation.label < lastUse_.size()
                      ? std::max<std::size_t>(openUntil, lastUse_[operation.label])
                      : n;
    }
    if (depth == 0 && openUntil <= i && CutCandidate(operation, operations[i + 1])) {
      ends_.push_back(i + 1);
    }
  }
  ends_.push_back(n);
  return ends_;
}

std::uint64_t TranslationCache::Hash(const PieceInputs& inputs, std::size_t begin, std::size_t end,
                                     std::uint32_t labelBase) const {
  // Four independent lanes, so that the multiplications overlap.
  std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                            end - begin};
  const std::uint8_t* hot = inputs.hotRegisters.data();
  const std::uint64_t hotMask = blind_ == Blind::HotRegisters ? 0 : 0xFF;
  const std::uint64_t rangeMask = blind_ == Blind::Ranges ? 0 : ~std::uint64_t{0};
  for (std::size_t i = begin; i < end; ++i) {
    // The ranges of the same operations differ from stream to stream (the clip of a sum), so
    // that they must tell pieces apart here, not only when compared.
    std::uint64_t ranges[2];
    std::memcpy(ranges, &inputs.ranges[i], sizeof(ranges));
    lanes[0] ^= (ranges[0] & rangeMask) * 0x2545F4914F6CDD1Dull;
    lanes[1] ^= ranges[1] & rangeMask;
    const OperationWords words = WordsOf(inputs.operations[i], labelBase);
    lanes[0] = (lanes[0] ^ words[0]) * kOdd;
    lanes[1] = (lanes[1] ^ words[1]) * kOdd;
    lanes[2] = (lanes[2] ^ words[2] ^ (hot[i] & hotMask) << 56) * kOdd;
    lanes[3] = (lanes[3] ^ words[3] ^ words[4] << 32) * kOdd;
  }
  std::uint64_t hash = lanes[0];
  for (int lane = 1; lane < 4; ++lane) hash = (hash ^ hash >> 31 ^ lanes[lane]) * kOdd;
  return hash ^ hash >> 29;
}

bool TranslationCache::Matches(const Piece& piece, const PieceInputs& inputs, std::size_t begin,
                               std::size_t end, std::uint32_t labelBase) const {
  const std::span<const Operation> operations = inputs.operations;
  const std::size_t total = piece.length + piece.reach.context;
  if (!piece.live || end - begin != piece.length || begin + total > operations.size()) {
    return false;
  }
  if (piece.reach.endSeen && begin + total != operations.size()) return false;
  if (!SameLoopInputs(piece, inputs, begin)) return false;
  if (blind_ != Blind::HotRegisters &&
      !SameBytes(piece.hotRegisters.data(), inputs.hotRegisters.data() + begin, total)) {
    return false;
  }
  return SameOperations(operations.data() + begin, piece.operations, labelBase, piece.labelBase);
}

void TranslationCache::BeginBuild() {
  current_.clear();
  next_ = 0;
}

const std::vector<std::uint8_t>* TranslationCache::Use(std::uint32_t index, std::size_t begin,
                                                       std::size_t end) {
  Piece& piece = pieces_[index];
  piece.lastUsed = build_;
  current_.push_back(Placed{begin, end, index});
  ++counts_.reused;
  return &piece.code;
}

bool TranslationCache::SameLoopInputs(const Piece& piece, const PieceInputs& inputs,
                                      std::size_t begin) const {
  if (piece.clips && piece.clip != inputs.clip) return false;
  if (blind_ == Blind::Ranges) return true;
  for (std::size_t k = 0; k < piece.rangesAt.size(); ++k) {
    const OperandRanges& now = inputs.ranges[begin + piece.rangesAt[k]];
    const OperandRanges& kept = piece.ranges[k];
    if (!(now.target == kept.target) || !(now.source == kept.source)) return false;
  }
  return true;
}

const std::vector<std::uint8_t>* TranslationCache::FromLastBuild(const PieceInputs& inputs,
                                                                 std::size_t begin, std::size_t end,
                                                                 std::uint32_t labelBase) {
  if (next_ >= previous_.size()) return nullptr;
  const std::uint32_t index = previous_[next_].index;
  if (!Matches(pieces_[index], inputs, begin, end, labelBase)) return nullptr;
  ++next_;
  return Use(index, begin, end);
}

const std::vector<std::uint8_t>* TranslationCache::Find(const PieceInputs& inputs,
                                                        std::size_t begin, std::size_t end) {
  const std::uint32_t base = hasLabels_ ? LabelBase(inputs.operations, begin, end) : 0;
  if (const std::vector<std::uint8_t>* code = FromLastBuild(inputs, begin, end, base)) return code;
  hash_ = Hash(inputs, begin, end, base);
  hashBegin_ = begin;
  hashEnd_ = end;
  if (index_.empty()) return nullptr;
  const std::size_t mask = index_.size() - 1;
  for (std::size_t at = hash_ & mask; index_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t index = index_[at] - 1;
    const Piece& piece = pieces_[index];
    if (piece.hash == hash_ && Matches(piece, inputs, begin, end, base)) {
      // The pieces after it in the last build are tried next.
      if (piece.lastUsed + 1 == build_) next_ = piece.placedAt + 1;
      return Use(index, begin, end);
    }
  }
  return nullptr;
}

void TranslationCache::Insert(const PieceInputs& inputs, std::size_t begin, std::size_t end,
                              PieceReach reach, std::span<const std::uint8_t> code) {
  const std::span<const Operation> operations = inputs.operations;
  const std::size_t total = end - begin + reach.context;
  const std::uint32_t base = hasLabels_ ? LabelBase(operations, begin, end) : 0;
  if (hashBegin_ != begin || hashEnd_ != end) hash_ = Hash(inputs, begin, end, base);
  std::uint32_t index = 0;
  if (free_.empty()) {
    index = static_cast<std::uint32_t>(pieces_.size());
    pieces_.emplace_back();
  } else {
    index = free_.back();
    free_.pop_back();
  }
  Piece& piece = pieces_[index];
  piece.operations.assign(operations.begin() + static_cast<std::ptrdiff_t>(begin),
                          operations.begin() + static_cast<std::ptrdiff_t>(begin + total));
  piece.labelBase = base;
  piece.length = end - begin;
  piece.reach = reach;
  piece.ranges.clear();
  piece.rangesAt.clear();
  for (std::size_t i = begin; i < end; ++i) {
    const OperandRanges& ranges = inputs.ranges[i];
    if (ranges.target == kUnread.target && ranges.source == kUnread.source) continue;
    piece.ranges.push_back(ranges);
    piece.rangesAt.push_back(static_cast<std::uint32_t>(i - begin));
  }
  piece.hotRegisters.assign(
      inputs.hotRegisters.begin() + static_cast<std::ptrdiff_t>(begin),
      inputs.hotRegisters.begin() + static_cast<std::ptrdiff_t>(begin + total));
  piece.clips = Clips(operations, begin, end);
  piece.clip = inputs.clip;
  piece.code.assign(code.begin(), code.end());
  piece.hash = hash_;
  piece.lastUsed = build_;
  piece.live = true;
  ++live_;
  ++counts_.translated;
  current_.push_back(Placed{begin, end, index});
  // At most half full, so that a search ends soon.
  if (2 * live_ > index_.size()) {
    Reindex();
  } else {
    IndexPiece(index);
  }
}

void TranslationCache::IndexPiece(std::uint32_t index) {
  const std::size_t mask = index_.size() - 1;
  std::size_t at = pieces_[index].hash & mask;
  while (index_[at] != 0) at = (at + 1) & mask;
  index_[at] = index + 1;
}

void TranslationCache::Reindex() {
  std::size_t size = 64;
  while (size < 2 * live_) size *= 2;
  index_.assign(size, 0);
  for (std::uint32_t index = 0; index < pieces_.size(); ++index) {
    if (pieces_[index].live) IndexPiece(index);
  }
}

void TranslationCache::EndBuild() {
  const std::uint64_t ended = build_++;
  previous_.swap(current_);
  current_.clear();
  for (std::size_t at = 0; at < previous_.size(); ++at) {
    pieces_[previous_[at].index].placedAt = static_cast<std::uint32_t>(at);
  }
  const bool full = live_ > kMaxPieces;
  if (!full && ended % 16 != 0) return;
  std::size_t dropped = 0;
  for (std::uint32_t index = 0; index < pieces_.size(); ++index) {
    Piece& piece = pieces_[index];
    if (!piece.live) continue;
    if (full ? piece.lastUsed == ended : piece.lastUsed + kKeptBuilds >= ended) continue;
    // Its vectors keep their memory for the next piece placed here.
    piece.live = false;
    piece.code.clear();
    free_.push_back(index);
    --live_;
    ++dropped;
  }
  if (dropped != 0) Reindex();
}

}  // namespace kolt
