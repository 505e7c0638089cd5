/*
 * Renders half a second of each listed example program and checks that a WAV file with some sound
 * in it comes out. Each example runs through RunKolt in this process, in a scratch folder of its
 * own that is current only during the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/driver/startup.h"
#include "scratch_dir.h"

namespace {

// The examples that stand alone (others wrap files that TANVEX writes).
std::vector<std::filesystem::path> Examples() {
  // The paths must be absolute, because the test changes the current folder before KOLT opens
  // them.
  std::vector<std::filesystem::path> examples;
  for (const char* name : {"constants", "echo", "resonator", "waveshapes"}) {
    examples.push_back(std::filesystem::path(KOLT_SOURCE_DIR) / "examples" /
                       (name + std::string(".qno")));
  }
  return examples;
}

// Every example runs without an error and writes NAME.wav for NAME.qno, with sound in it.
TEST(Examples, EachRendersItsWavFile) {
  const std::vector<std::filesystem::path> examples = Examples();
  ASSERT_FALSE(examples.empty());
  for (const std::filesystem::path& example : examples) {
    SCOPED_TRACE(example.string());
    testing_support::ScratchDir dir;
    testing_support::CapturedConsole console(false);
    const int noKeys = ::open("/dev/null", O_RDONLY);
    // Set back right after the run, since the current folder is shared by the whole process.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    const int status =
        kolt::RunKolt({example.string(), "--seconds=0.5"}, console.Console(), "", noKeys);
    std::filesystem::current_path(previous);
    ::close(noKeys);
    EXPECT_EQ(status, 0) << console.Errors();
    std::ifstream in(dir.Path() / (example.stem().string() + ".wav"), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string wav = bytes.str();
    // A missing file reads as an empty string and stops the test here; more than 44 bytes means
    // that samples follow the header.
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    bool sound = false;
    // Starts behind the header, whose bytes are not sound, and ends at the first byte that is not
    // zero.
    for (std::size_t at = 44; at < wav.size() && !sound; ++at) sound = wav[at] != 0;
    EXPECT_TRUE(sound);
  }
}

}  // namespace
