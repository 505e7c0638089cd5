/*
 * Streams a sound file through a buffer that holds one carried frame and the frames of the current
 * block. The constructor fixes the byte range of the data, AllocateMemory sizes the buffer and
 * InitState fills it with silence. For a block, Resolve decides whether the source is a constant,
 * and BeforeRun then reads the frames it plays. AtEnd is the shared test for the end of the data.
 */
#include "kolt/graph/infile_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kolt/graph/code_buffer.h"
#include "kolt/graph/value_nodes.h"

namespace kolt {

namespace {

constexpr float kPitchReference = 440.0f;

}  // namespace

// Unsigned samples have their zero level at half range, so silence is not zero bytes for them.
void InFileNode::FillSilence(std::uint8_t* at, std::size_t bytes) const {
  std::memset(at, 0, bytes);
  if (!isUnsigned) return;
  // Sets the last byte of each sample: with two bytes per sample, offsets 1, 3, 5 become 0x80 and
  // each sample reads 0x8000 in little-endian order. The start must therefore lie on a sample
  // boundary.
  for (std::size_t i = bytesPerSample - 1; i < bytes; i += bytesPerSample) at[i] = 0x80;
}

InFileNode::InFileNode(CodeBuffer& owner, std::unique_ptr<common::BufferedStream> fileStream,
                       float fileRate, int bytesPerSample, int channels, bool isUnsigned,
                       std::uint64_t end)
    : MultiChannelNode(owner, bytesPerSample, channels, isUnsigned,
                       owner.Make<PitchNode>(fileRate, kPitchReference)),
      fileRate(fileRate),
      stream(std::move(fileStream)),
      dataStart(stream ? stream->Position() : 0),
      dataEnd(end) {
  // The step made in the initializer list is a PitchNode, which the downcast depends on.
  pitch = static_cast<PitchNode*>(step);
  if (stream) dataEnd = std::min(dataEnd, stream->Size());
  // An empty range makes AtEnd true from the start, so a missing or failed stream plays as
  // silence.
  if (!stream || !stream->Ok() || dataEnd < dataStart) dataEnd = dataStart;
}

std::int64_t InFileNode::BytesFor(std::int64_t samples) const {
  const double frames = std::trunc(static_cast<double>(samples) * fileRate / owner.sampleRate);
  const double limit = static_cast<double>(SampleMemory::kDefaultSizeLimit);
  // Written as a negated comparison so that NaN is caught as well. The huge result is cut down by
  // the clamps in BeforeRun and Skip.
  if (!(std::fabs(frames) <= limit))
    return frames < 0 ? -(std::int64_t{1} << 40) : std::int64_t{1} << 40;
  return static_cast<std::int64_t>(frames) * frameBytes;
}

void InFileNode::AllocateMemory() {
  // The two extra frames hold the carried frame and one spare: 100 samples at equal rates give 102
  // frames.
  const double frames =
      std::trunc(static_cast<double>(owner.blockLength) * fileRate / owner.sampleRate + 2.0);
  if (!(frames >= 1.0) ||
      frames * frameBytes > static_cast<double>(SampleMemory::kDefaultSizeLimit)) {
    if (owner.status == 0) owner.status = CodeBuffer::kNotEnoughMemory;
    return;
  }
  bufferBytes = static_cast<std::int32_t>(frames) * frameBytes;
  buffer = owner.AllocSampleBlock(bufferBytes);
}

void InFileNode::InitState() {
  owner.WriteStateDword(positionSlot, 0);
  dataOffset = static_cast<std::int32_t>(owner.SampleBlockOffset(buffer));
  if (std::uint8_t* data = owner.Samples().Data(buffer)) {
    FillSilence(data, static_cast<std::size_t>(bufferBytes));
  }
  carried = 0;
  cleared = false;
}

void InFileNode::ReleaseMemory() {
  owner.FreeSampleBlock(buffer);
}

bool InFileNode::AtEnd() const {
  // A partial frame at the end of the data counts as the end.
  return !stream || !stream->Ok() || stream->Position() + frameBytes > dataEnd;
}

void InFileNode::Resolve() {
  CountUse(step);
  isConstant = AtEnd();
  atEndWhenBuilt_ = isConstant;
  value = 0;
}

void InFileNode::BeforeRun() {
  std::uint8_t* data = owner.Samples().Data(buffer);
  if (data == nullptr) return;
  owner.WriteStateDword(FrameSlot(), 0);
  if (AtEnd()) {
    if (!cleared) {
      // Covers the carried frame and the bytes of the last read; cleared keeps later blocks from
      // repeating it.
      FillSilence(data, std::min<std::size_t>(std::size_t{frameBytes} + carried, bufferBytes));
      cleared = true;
    }
    return;
  }
  const std::int64_t room = bufferBytes - frameBytes;
  ReadBlock(
      static_cast<std::int32_t>(std::clamp<std::int64_t>(BytesFor(owner.currentLength), 0, room)));
}

// The last frame read moves to the front; the block's frames follow it. Missing frames at the
// end of the data are zeros.
void InFileNode::ReadBlock(std::int32_t need) {
  std::uint8_t* data = owner.Samples().Data(buffer);
  // Behind the front frame lie carried bytes, so the last frame starts at offset carried: with
  // 4-byte frames and 400 bytes read, at 400. With nothing read, the frame moves onto itself.
  std::memmove(data, data + carried, frameBytes);
  // Rounds down to whole frames: 10 bytes left with 4-byte frames give 8. The subtraction is
  // unsigned and relies on the AtEnd test in BeforeRun.
  const std::uint64_t left = (dataEnd - stream->Position()) / frameBytes * frameBytes;
  if (static_cast<std::uint64_t>(need) > left) {
    FillSilence(data + frameBytes, static_cast<std::size_t>(need));
    need = static_cast<std::int32_t>(left);
  }
  owner.Samples().ReadHuge(*stream, owner.SampleBlockOffset(buffer) + frameBytes,
                           static_cast<std::uint32_t>(need));
  carried = need;
}

void InFileNode::Skip(std::int32_t samples) {
  if (AtEnd()) return;
  const std::int64_t bytes = BytesFor(samples);
  const auto position = static_cast<std::int64_t>(stream->Position());
  const std::int64_t target = std::clamp<std::int64_t>(
      position + bytes, static_cast<std::int64_t>(dataStart), static_cast<std::int64_t>(dataEnd));
  stream->Seek(static_cast<std::uint64_t>(target));
}

void InFileNode::Describe(NodeDescription& description) const {
  MultiChannelNode::Describe(description);
  description.Argument(NumberText(fileRate) + " Hz");
}

}  // namespace kolt
