/*
 * Writes arbitrary bytes to a scratch file, since both parsers take a path, then runs the
 * sound-file header reader and the chunk reader on it. A rejected header is fine; accepted results
 * are checked against the input's size, and a broken promise aborts.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/buffered_stream.h"
#include "fuzz_support.h"
#include "kolt/audio/chunk_stream.h"
#include "kolt/audio/sound_file.h"

namespace {

// The file every input is written to.
const std::string& ScratchFile() {
  static const std::string path = fuzz_support::ScratchFile("input");
  return path;
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = ScratchFile();
  {
    common::BufferedStream out(path, common::BufferedStream::Mode::Create, 4096);
    out.Write(data, size);
    out.Close();
    if (!out.Ok()) return 0;
  }

  kolt::SoundFileInfo info;
  if (kolt::ReadSoundFileHeader(path, info)) {
    Check(info.channels >= 1 && info.bytesPerSample >= 1, "a recognised file has frames");
    // Ending exactly at the end of the file is allowed: in 100 bytes, offset 44 with length 56
    // passes and length 57 aborts.
    Check(info.dataOffset + info.dataLength <= size, "the samples lie inside the file");
    Check(info.rate >= 0, "the rate is not negative");
  }

  // The same bytes as the chunks of a MIDI file: every accepted chunk lies inside the file.
  kolt::ChunkStream chunks(path, 4096, true);
  kolt::ChunkHeader header;
  std::uint8_t contents[16];
  while (chunks.ReadChunkHeader(header)) {
    // A MIDI chunk starts with a four-byte type and a four-byte length, so contents cannot begin
    // before byte 8.
    Check(header.dataPos >= 8, "an accepted header is sane");
    Check(header.dataPos + header.size <= size, "an accepted chunk lies inside the file");
    if (!chunks.ReadChunkData(sizeof contents, contents, header)) break;
  }
  return 0;
}
