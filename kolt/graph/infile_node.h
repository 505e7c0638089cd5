#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "common/buffered_stream.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/graph/multi_channel_node.h"

namespace kolt {

class PitchNode;

// A sound file streamed block by block: before every run, BeforeRun reads the frames the block
// plays into a buffer in SampleMemory, behind the last frame of the previous block, so that
// playback steps across block boundaries without a jump (frame i of the block's data is buffer
// frame i + 1, and the frame number starts every block at 0 while the fraction carries over).
// Its step is a PitchNode of its own whose value is file rate × 65536 ÷ sample rate.
//
// Silence in the buffer (its start before the first block, frames past the end of the data)
// is the zero level of the samples, which for unsigned samples is half range.
//
// Streaming ends at `dataEnd` (the end of the data the header describes), when a read fails, or
// at the end of the file; from the next block on the source is the constant 0.
class InFileNode : public MultiChannelNode {
 public:
  static constexpr std::uint64_t kToEndOfFile = std::numeric_limits<std::uint64_t>::max();

  // `stream` is positioned at the first sample byte.
  InFileNode(CodeBuffer& owner, std::unique_ptr<common::BufferedStream> stream, float fileRate,
             int bytesPerSample, int channels, bool isUnsigned,
             std::uint64_t dataEnd = kToEndOfFile);
  NodeKind Kind() const override { return NodeKind::InFile; }
  std::uint8_t BlockNeeds() const override { return kAskedEveryBlock | kRunsWithBlock; }
  // Whether the end of the data was reached since the last block built.
  bool CodeChanged() const override { return AtEnd() != atEndWhenBuilt_; }

  // A buffer of truncated(blockLength × file rate ÷ sample rate + 2) frames.
  void AllocateMemory() override;
  void InitState() override;
  void ReleaseMemory() override;
  void Resolve() override;
  void BeforeRun() override;
  // Moves the file position by the frames that `samples` output samples play.
  void Skip(std::int32_t samples) override;

  bool AtEnd() const;
  void Describe(NodeDescription& description) const override;
  // Whole frames of file data that `samples` output samples play, in bytes.
  std::int64_t BytesFor(std::int64_t samples) const;

  PitchNode* pitch;
  float fileRate;
  std::unique_ptr<common::BufferedStream> stream;
  std::uint64_t dataStart;
  std::uint64_t dataEnd;
  SampleHandle buffer = 0;
  std::int32_t bufferBytes = 0;
  // Bytes read for the previous block.
  std::int32_t carried = 0;
  bool cleared = false;

 private:
  bool atEndWhenBuilt_ = false;
  void ReadBlock(std::int32_t need);
  void FillSilence(std::uint8_t* at, std::size_t bytes) const;
};

}  // namespace kolt
