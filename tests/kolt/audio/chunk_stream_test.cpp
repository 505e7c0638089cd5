/*
 * Checks how ChunkStream walks, searches and reads files made of chunks, each with a
 * four-character id, a 32-bit size and its contents. The tests build such files byte by byte in a
 * scratch folder, open them with a fixed byte order and compare ids, sizes and data positions. The
 * calls share one position in the stream: after a header is read, its chunk must be skipped or its
 * data read before the next header can be read.
 */
#include "kolt/audio/chunk_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "scratch_dir.h"

namespace {

using kolt::ChunkHeader;
using kolt::ChunkStream;
using testing_support::ScratchDir;

// Shifts the value out byte by byte, so the result does not depend on the byte order of the
// machine: 37 gives 25 00 00 00 in hex, or 00 00 00 25 when bigEndian is set.
std::string Size32(std::uint32_t value, bool bigEndian) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) {
    bytes[bigEndian ? 3 - i : i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// The id must have at least four characters, as exactly four are copied. The size counts the
// contents alone, not the 8 header bytes, and no pad byte is added: Chunk("next", "abcd") takes 12
// bytes and states 4.
std::string Chunk(const char* id, const std::string& contents, bool bigEndian = false) {
  return std::string(id, 4) + Size32(static_cast<std::uint32_t>(contents.size()), bigEndian) +
         contents;
}

// Sets only the id, which is what FindChunk searches for; size and dataPos are filled in by a
// successful search.
ChunkHeader Wanted(const char* id) {
  ChunkHeader header;
  std::memcpy(header.id, id, 4);
  return header;
}

// A copy of one header, kept because WalkChunks reuses a single ChunkHeader for the whole walk.
struct Walked {
  std::string id;
  std::uint32_t size;
  std::uint64_t dataPos;
};

// Starts at the stream's present position, not at the start of the file, so a caller can first
// step into an outer chunk and then walk what is inside it.
std::vector<Walked> WalkChunks(ChunkStream& chunks) {
  std::vector<Walked> walked;
  ChunkHeader header;
  while (chunks.ReadChunkHeader(header)) {
    // The length is given because the four characters of an id need not be followed by a
    // terminating zero.
    walked.push_back({std::string(header.id, 4), header.size, header.dataPos});
    if (!chunks.SkipChunk(header)) break;
  }
  return walked;
}

TEST(ChunkStream, AChunkOfOddSizeIsFollowedRightAfterItsContents) {
  ScratchDir dir;
  const std::string path = dir.Write(
      "odd.bin", Chunk("LIST", std::string(37, 'l')) + Chunk("next", "abcd") + Chunk("last", ""));
  ChunkStream chunks(path, 2048, false);
  const std::vector<Walked> walked = WalkChunks(chunks);
  ASSERT_EQ(walked.size(), 3u);
  EXPECT_EQ(walked[0].id, "LIST");
  EXPECT_EQ(walked[0].size, 37);
  EXPECT_EQ(walked[0].dataPos, 8);
  EXPECT_EQ(walked[1].id, "next");
  // The first header and contents end at 45, and the second header takes 8 more bytes, so the
  // contents start at 53. A pad byte would make it 54.
  EXPECT_EQ(walked[1].dataPos, 8 + 37 + 8) << "no pad byte after the odd chunk";
  EXPECT_EQ(walked[2].id, "last");
  EXPECT_EQ(walked[2].size, 0);
  EXPECT_TRUE(chunks.Ok()) << "the end of the file is no failure";
}

TEST(ChunkStream, SizesAreBigEndianInMidiFiles) {
  ScratchDir dir;
  // The explicit length of 6 keeps the zero bytes; taken as a plain C string, the contents would
  // end at the first of them.
  const std::string path =
      dir.Write("song.mid",
                Chunk("MThd", std::string("\0\1\0\2\0\x60", 6), true) + Chunk("MTrk", "xyz", true));
  ChunkStream chunks(path, 4096, true);
  EXPECT_TRUE(chunks.BigEndian());
  const std::vector<Walked> walked = WalkChunks(chunks);
  ASSERT_EQ(walked.size(), 2u);
  EXPECT_EQ(walked[0].size, 6);
  EXPECT_EQ(walked[1].id, "MTrk");
  EXPECT_EQ(walked[1].size, 3);
  // The first chunk takes 8 + 6 = 14 bytes and the second header 8 more.
  EXPECT_EQ(walked[1].dataPos, 22);
}

struct FitCase {
  const char* what;
  std::string bytes;
  bool accepted;
};

// GoogleTest finds this overload by argument lookup and prints the name of the case instead of its
// contents.
void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.what;
}

class ChunkFit : public testing::TestWithParam<FitCase> {};

TEST_P(ChunkFit, OnlyAChunkThatFitsInTheFileIsAccepted) {
  ScratchDir dir;
  ChunkStream chunks(dir.Write("chunk.bin", GetParam().bytes), 2048, false);
  ChunkHeader header;
  EXPECT_EQ(chunks.ReadChunkHeader(header), GetParam().accepted) << GetParam().what;
}

// The file of the second case has 11 bytes while its chunk needs 8 + 4 = 12. The size 0xFFFFFFF0
// would be -16 if read as signed and could then seem to fit, so it must be compared as an unsigned
// value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkFit,
    testing::Values(FitCase{"exactly fits", "data" + Size32(3, false) + "abc", true},
                    FitCase{"one byte too big", "data" + Size32(4, false) + "abc", false},
                    FitCase{"a size with the top bit set", "data" + Size32(0xFFFFFFF0u, false),
                            false},
                    FitCase{"a header cut short", std::string("dat\0\0", 5), false},
                    FitCase{"an empty file", "", false}));

// Chunk sizes are unsigned 32-bit: a chunk of 2 GiB or more that lies in the file is walked
// like any other, in either byte order, and the chunk after it is found beyond 2 GiB. The file
// is sparse, so it takes no disk space.
TEST(ChunkStream, ChunksOf2GiBAndMoreAreWalked) {
  ScratchDir dir;
  for (const bool bigEndian : {false, true}) {
    for (const std::uint32_t size : {0x80000000u, 0xFFFFFFF0u}) {
      const std::string path = dir.File("big.bin");
      const std::uint64_t next = 8 + std::uint64_t{size};
      {
        // The inner scope closes the file, so that all bytes are written before ChunkStream opens
        // it.
        std::ofstream out(path, std::ios::binary);
        out << "LIST" << Size32(size, bigEndian);
        // Seeking past the end and writing there leaves a hole instead of gigabytes of real zeros.
        out.seekp(static_cast<std::streamoff>(next));
        out << Chunk("data", "abc", bigEndian);
      }
      ChunkStream chunks(path, 2048, bigEndian);
      const std::vector<Walked> walked = WalkChunks(chunks);
      ASSERT_EQ(walked.size(), 2u) << size;
      EXPECT_EQ(walked[0].size, size);
      EXPECT_EQ(walked[0].dataPos, 8u);
      EXPECT_EQ(walked[1].id, "data");
      // For the larger size, next is 0xFFFFFFF8 and the contents start at 0x100000000, which a
      // 32-bit position would wrap to 0.
      EXPECT_EQ(walked[1].dataPos, next + 8);
      // The first stream has walked to the end and the search only goes forward, so a new stream
      // is needed.
      ChunkStream again(path, 2048, bigEndian);
      ChunkHeader data = Wanted("data");
      ASSERT_TRUE(again.FindChunk(data));
      char contents[4];
      // Asks for 4 bytes of a 3-byte chunk, which still succeeds.
      ASSERT_TRUE(again.ReadChunkData(sizeof contents, contents, data));
      EXPECT_EQ(std::string(contents, 3), "abc");
      std::filesystem::remove(path);
    }
  }
}

TEST(ChunkStream, FindChunkSearchesForwardAndFillsTheWholeHeader) {
  ScratchDir dir;
  const std::string path =
      dir.Write("find.bin", Chunk("aaaa", "1") + Chunk("data", "early") + Chunk("bbbb", "22") +
                                Chunk("fmt ", "format") + Chunk("Data", "case"));
  ChunkStream chunks(path, 16, false);
  ChunkHeader fmt = Wanted("fmt ");
  ASSERT_TRUE(chunks.FindChunk(fmt));
  EXPECT_EQ(fmt.size, 6);
  // The three chunks before it take 8 + 1, 8 + 5 and 8 + 2 bytes, and its own header 8, which
  // gives 40.
  EXPECT_EQ(fmt.dataPos, 9 + 13 + 10 + 8);
  // Moves past the six bytes of contents, so that the next search begins at a chunk header.
  ASSERT_TRUE(chunks.SkipChunk(fmt));
  ChunkHeader data = Wanted("data");
  EXPECT_FALSE(chunks.FindChunk(data)) << "the earlier chunk is behind, \"Data\" differs in case";
}

// The first chunk claims 1000 bytes but only 14 follow. The search must give up there: with a
// wrong size there is no telling where the next header starts, even though a "data" chunk does lie
// further on.
TEST(ChunkStream, FindChunkStopsAtAChunkThatDoesNotFit) {
  ScratchDir dir;
  const std::string path =
      dir.Write("lie.bin", "LIST" + Size32(1000, false) + "short" + Chunk("data", "x"));
  ChunkStream chunks(path, 2048, false);
  ChunkHeader data = Wanted("data");
  EXPECT_FALSE(chunks.FindChunk(data));
}

TEST(ChunkStream, ReadChunkDataZeroFillsAndSkipsTheRest) {
  ScratchDir dir;
  const std::string path =
      dir.Write("data.bin", Chunk("shrt", "abc") + Chunk("long", "0123456789") + Chunk("end ", ""));
  ChunkStream chunks(path, 2048, false);
  ChunkHeader header;
  char buffer[8];
  // A filler other than zero shows which bytes the read sets to zero and which it leaves alone.
  std::memset(buffer, 'z', sizeof buffer);
  ASSERT_TRUE(chunks.ReadChunkHeader(header));
  ASSERT_TRUE(chunks.ReadChunkData(6, buffer, header));
  EXPECT_EQ(std::string(buffer, 8), std::string("abc\0\0\0zz", 8)) << "only 6 bytes are touched";
  ASSERT_TRUE(chunks.ReadChunkHeader(header));
  // Takes 4 of the 10 bytes; the other 6 must be passed over for the next header to be read
  // correctly.
  ASSERT_TRUE(chunks.ReadChunkData(4, buffer, header));
  EXPECT_EQ(std::string(buffer, 4), "0123");
  ASSERT_TRUE(chunks.ReadChunkHeader(header)) << "the rest of the long chunk was skipped";
  EXPECT_EQ(std::string(header.id, 4), "end ");
}

TEST(ChunkStream, AFailedOpenReadsNothing) {
  ScratchDir dir;
  ChunkStream missing(dir.File("absent"), 2048, false);
  EXPECT_FALSE(missing.Ok());
  ChunkHeader header;
  EXPECT_FALSE(missing.ReadChunkHeader(header));
  // A folder exists, and some systems let it be opened for reading, yet it must count as a failed
  // open just like a missing file.
  ChunkStream folder(dir.Path().string(), 2048, false);
  EXPECT_FALSE(folder.Ok());
  EXPECT_FALSE(folder.ReadChunkHeader(header));
  // Starts out nonzero to show that a failed read still clears the bytes asked for, so a caller
  // never sees stale data.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_FALSE(folder.ReadChunkData(4, buffer, header));
  EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
}

TEST(ChunkStream, WalksTheChunksOfRealFiles) {
  SKIP_WITHOUT_FIXTURES();
  ChunkStream wave(testing_support::FixturePath("wav/libpython3.11-testsuite--pluck-pcm8.wav"),
                   2048, false);
  ChunkHeader riff;
  ASSERT_TRUE(wave.ReadChunkHeader(riff));
  EXPECT_TRUE(riff.Is("RIFF"));
  char form[4];
  // Reads the four bytes between the outer header and the first inner chunk. Without this the walk
  // would take them for an id; with SkipChunk it would pass over all the inner chunks at once.
  wave.Stream().Read(form, 4);
  const std::vector<Walked> inner = WalkChunks(wave);
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(inner[0].id, "fmt ");
  EXPECT_EQ(inner[1].id, "LIST");
  EXPECT_EQ(inner[1].size, 90);
  EXPECT_EQ(inner[2].id, "data");
  EXPECT_EQ(inner[2].size, 6614);
  // The outer header and form take 12 bytes, the "LIST" chunk 8 + 90 and this header 8, which
  // leaves 24 for "fmt " with its header.
  EXPECT_EQ(inner[2].dataPos, 142);

  ChunkStream midi(testing_support::FixturePath("midi/nyquist--test.mid"), 4096, true);
  const std::vector<Walked> chunks = WalkChunks(midi);
  ASSERT_EQ(chunks.size(), 3u) << "a header and two tracks";
  EXPECT_EQ(chunks[0].id, "MThd");
  EXPECT_EQ(chunks[0].size, 6);
  EXPECT_EQ(chunks[1].id, "MTrk");
  EXPECT_EQ(chunks[2].dataPos + chunks[2].size, 81) << "the last track ends the file";
}

}  // namespace
