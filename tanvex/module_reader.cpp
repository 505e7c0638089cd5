/*
 * Loads a module's headers, order table and patterns in file order, then computes where each
 * sample starts without reading sample data. The instrument count is settled first, because it
 * fixes the position of everything after the headers. Read errors are not handled at each step;
 * the stream's status, returned at the end, reports them.
 */
#include "tanvex/module_reader.h"

#include <algorithm>
#include <cstring>

#include "common/buffered_stream.h"
#include "common/byte_order.h"

namespace tanvex {

namespace {

// In the 31-instrument layout the signature follows the 20-byte title, 31 headers of 30 bytes, two
// single bytes and 128 orders: 20 + 930 + 2 + 128 = 1080.
constexpr std::uint64_t kSignatureOffset = 1080;
constexpr std::uint64_t kFirstHeaderOffset = 20;
constexpr std::size_t kHeaderBytes = 30;

int DetectInstrumentCount(common::BufferedStream& stream) {
  char signature[4] = {};
  stream.Seek(kSignatureOffset);
  stream.Read(signature, sizeof signature);
  const bool tagged =
      std::memcmp(signature, "M.K.", 4) == 0 || std::memcmp(signature, "FLT4", 4) == 0;
  return tagged ? 31 : 15;
}

InstrumentHeader ReadInstrumentHeader(common::BufferedStream& stream) {
  std::uint8_t bytes[kHeaderBytes] = {};
  stream.Read(bytes, sizeof bytes);
  InstrumentHeader header;
  std::memcpy(header.name, bytes, sizeof header.name);
  header.length = common::LoadBigEndian16(bytes + 22);
  header.finetune = bytes[24];
  header.volume = bytes[25];
  header.loopStart = common::LoadBigEndian16(bytes + 26);
  header.loopLength = common::LoadBigEndian16(bytes + 28);
  return header;
}

int CountPatterns(const Module& module) {
  // Pattern numbers count from 0, so played orders 0, 3, 1 mean four patterns. Entries past the
  // played length are ignored, and an empty order list still yields one pattern.
  const auto played = module.orders.begin() + module.PlayedOrderLength();
  if (played == module.orders.begin()) return 1;
  return 1 + *std::max_element(module.orders.begin(), played);
}

}  // namespace

int ReadModule(Module& module, const std::string& path, int forcedInstruments) {
  module = Module{};
  common::BufferedStream stream(path, common::BufferedStream::Mode::Read, 4096);
  if (!stream.Ok()) return stream.GetStatus();

  stream.Read(module.title, sizeof module.title);
  const bool forced = forcedInstruments >= 1 && forcedInstruments <= kMaxInstruments;
  module.instrumentCount = forced ? forcedInstruments : DetectInstrumentCount(stream);

  // Detecting the count moves the stream to the signature, so it has to return to the first
  // header.
  stream.Seek(kFirstHeaderOffset);
  for (int i = 1; i <= module.instrumentCount; ++i) {
    module.instruments[i] = ReadInstrumentHeader(stream);
  }
  module.orderLength = stream.ReadByte();
  module.unusedByte = stream.ReadByte();
  stream.Read(module.orders.data(), module.orders.size());
  // With fewer instruments the patterns follow the orders directly, and reading four more bytes
  // would shift them all.
  if (module.instrumentCount == kMaxInstruments) {
    stream.Read(module.signature, sizeof module.signature);
  }

  // A failed stream reads nothing more, so a lying pattern count costs no more than the
  // patterns' memory before the failure shows.
  module.patternCount = CountPatterns(module);
  module.patterns.resize(module.patternCount);
  for (Pattern& pattern : module.patterns) {
    if (!stream.Ok()) break;
    stream.Read(pattern.data(), pattern.size());
  }

  // The first sample starts where the patterns end. With 31 instruments and one pattern that is
  // 1084 + 1024 = 2108; if that sample has 100 words, the second starts at 2308.
  std::uint32_t offset = static_cast<std::uint32_t>(stream.Position());
  for (int i = 1; i <= module.instrumentCount; ++i) {
    module.sampleOffsets[i] = offset;
    offset += static_cast<std::uint32_t>(module.instruments[i].length) * 2;
  }
  module.channelCount = kModChannels;

  stream.Close();
  return stream.GetStatus();
}

}  // namespace tanvex
