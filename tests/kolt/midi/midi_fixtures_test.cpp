/*
 * Turns what LoadMidiFile returns into lines of text and compares them one by one with the lines
 * MidoListing gives for the same file. Listing writes a header line and then a line for each event
 * it keeps, with Hex spelling out the bytes of texts, so its format and its choice of events must
 * match the script's exactly. The test runs once per fixture and skips when the fixtures or mido
 * are absent.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures.h"
#include "kolt/midi/midi_file_reader.h"
#include "mido_listing.h"

namespace {

using kolt::MidiEvent;
using midi_testing::kMidiFixtures;
using midi_testing::PythonWithMido;

// The reader agrees with mido, an independent reader in Python, on every real file: the header,
// and in merged time order the channel messages, tempos and texts.

std::string Hex(std::string_view bytes) {
  std::string text;
  char digits[4];
  // The unsigned type keeps bytes of 0x80 and above from being sign-extended: 0xE9 gives "e9", two
  // digits and a terminator that fit in the buffer.
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// The same listing as the script's, made from what LoadMidiFile read.
std::vector<std::string> Listing(const kolt::MidiFile& file) {
  std::vector<std::string> lines;
  std::ostringstream header;
  header << "header " << file.Header.FileFormat << ' ' << file.Header.TrackCount << ' '
         << file.Header.Division;
  lines.push_back(header.str());
  for (const MidiEvent& event : *file.Events) {
    std::ostringstream line;
    line << event.Time << ' ';
    if (event.StatusByte < 0xF0) {
      line << int{event.StatusByte};
      switch (event.Kind()) {
        // These two kinds carry a single data byte, so a second number here would make the line
        // differ.
        case 0xC0:
        case 0xD0:
          line << ' ' << int{event.FirstData()};
          break;
        case 0xE0:
          // The 14-bit bend is split back into its two data bytes, low seven bits first: 12288
          // gives "0 96".
          line << ' ' << (event.Payload & 0x7F) << ' ' << (event.Payload >> 7);
          break;
        default:
          line << ' ' << int{event.FirstData()} << ' ' << int{event.SecondData()};
      }
    } else if (event.IsMeta(kolt::kMetaTempo)) {
      line << "tempo " << event.Payload;
    } else if (event.StatusByte == kolt::kMetaStatus && event.Channel >= 1 && event.Channel <= 7) {
      // For a meta event the Channel field holds the meta type, and 1 to 7 are the text types. Hex
      // keeps a line break inside a text from splitting the line.
      line << "meta " << int{event.Channel} << ' ' << Hex(file.Events->Block(event));
    } else {
      continue;
    }
    lines.push_back(line.str());
  }
  return lines;
}

class RealMidiFile : public testing::TestWithParam<const char*> {};

TEST_P(RealMidiFile, ReadsAsMidoReadsIt) {
  SKIP_WITHOUT_FIXTURES();
  if (PythonWithMido().empty()) {
    GTEST_SKIP() << "no python3 that can import mido (Debian package python3-mido)";
  }
  const std::string path = testing_support::FixturePath(std::string("midi/") + GetParam());
  int status = 0;
  const std::vector<std::string> expected = midi_testing::MidoListing(path, status);
  ASSERT_EQ(status, 0) << "the mido listing failed";
  // The first line is the header, so a listing with events has at least two.
  ASSERT_GT(expected.size(), 1u) << "mido found no events";

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const kolt::MidiFile file = kolt::LoadMidiFile(path);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a well-formed file gives no warning";
  // Listing dereferences Events, so the test has to stop here if it is null.
  ASSERT_TRUE(file.Events);

  const std::vector<std::string> ours = Listing(file);
  std::size_t same = 0;
  while (same < ours.size() && same < expected.size() && ours[same] == expected[same]) ++same;
  EXPECT_EQ(same, expected.size()) << "first difference at line " << same + 1 << ": ours \""
                                   << (same < ours.size() ? ours[same] : "(end)") << "\", mido \""
                                   << (same < expected.size() ? expected[same] : "(end)") << "\"";
  // The prefix check alone would pass if the reader gave extra events at the end: with 5 expected
  // lines and 7 of ours, same still reaches 5.
  EXPECT_EQ(ours.size(), expected.size());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealMidiFile, testing::ValuesIn(kMidiFixtures),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so fixtures need to differ before their first dot by more
                           // than punctuation.
                           for (const char* c = info.param; *c && *c != '.'; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

}  // namespace
