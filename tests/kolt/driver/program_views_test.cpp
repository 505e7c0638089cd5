/*
 * Checks the two views that a run can write beside its sound: the graph of the compiled program
 * (--graph) and the listing of its code (--listing). Each test makes a scratch directory, puts its
 * input files there and calls RunProgram, which runs KOLT inside the test process and hands back
 * the exit status and the error text. The test then reads the written file and compares it whole
 * with a stored one or searches it for expected lines. RunProgram changes the working directory of
 * the whole process while it runs, so two calls must not overlap.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "captured_console.h"
#include "kolt/driver/startup.h"
#include "kolt/view/disassembler.h"
#include "kolt/view/graph_file.h"
#include "process_runner.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, not an error, so check the run's status or
// the size before trusting a comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The stream closes when the function returns, so the text is on disk before a run opens the file.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The status is what RunKolt returns: the tests here expect 0 for a good run and 2 for a usage
// error.
struct RunResult {
  int status = -1;
  std::string errors;
};

// Runs KOLT on `program`, written to prog.qno in `dir`, with `options` before it.
RunResult RunProgram(const fs::path& dir, const std::string& program,
                     std::vector<std::string> options) {
  WriteFile(dir / "prog.qno", program);
  options.push_back("prog.qno");
  testing_support::CapturedConsole console(false);
  // Reading /dev/null gives end of file at once, so the run never waits for keys from the terminal
  // of the test.
  const int noKeys = ::open("/dev/null", O_RDONLY);
  const fs::path previous = fs::current_path();
  // The programs and options name their files without a folder ("short.wav", "graph.dot"), so they
  // are found only from within `dir`. The old directory comes back before the caller's scratch
  // directory goes away.
  fs::current_path(dir);
  const int status = kolt::RunKolt(options, console.Console(), "", noKeys);
  fs::current_path(previous);
  ::close(noKeys);
  return {status, console.Errors()};
}

// A WAV file of `frames` 16-bit mono frames at 22050 Hz, all at `level`.
std::string ShortWav(std::uint32_t frames, std::int16_t level) {
  // Lowest byte first, as WAV needs whatever the host's byte order: 22050 is 0x5622 and becomes 22
  // 56 00 00.
  auto dword = [](std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
  };
  auto word = [](std::uint16_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
  };
  std::string data;
  for (std::uint32_t i = 0; i < frames; ++i) data += word(static_cast<std::uint16_t>(level));
  // The RIFF size counts what follows its own field, which is 36 header bytes plus the data. For
  // 300 frames the data is 600 bytes, the size 636 and the file 644. The rate of 44100 bytes per
  // second is 22050 frames of 2 bytes.
  return "RIFF" + dword(36 + static_cast<std::uint32_t>(data.size())) + "WAVEfmt " + dword(16) +
         word(1) + word(1) + dword(22050) + dword(44100) + word(2) + word(16) + "data" +
         dword(static_cast<std::uint32_t>(data.size())) + data;
}

// A Standard MIDI File of one track that plays middle C on channel 0 for a beat.
std::string OneNoteMidi() {
  // The length must be given, because the text holds zero bytes and would otherwise end at the
  // first one. Change the 12 together with the bytes.
  const std::string track = std::string("\x00\x90\x3c\x40\x60\x80\x3c\x00\x00\xff\x2f\x00", 12);
  // The track length is a big-endian number of four bytes: three zeros and one byte from
  // track.size(), so the track must stay below 256 bytes.
  return std::string("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x00\x60", 14) + "MTrk" +
         std::string("\x00\x00\x00", 3) + static_cast<char>(track.size()) + track;
}

// The DOT text of small programs against the files beside this test: node kinds, names and
// values, the step inputs, a feedback arrow drawn apart, a voice block as a cluster, the output
// at the bottom.
TEST(GraphPicture, DotTextOfSmallProgramsIsAsExpected) {
  // The name is also the stem of the expected file in graph_golden, so a new case needs a new .dot
  // file there.
  struct Case {
    const char* name;
    const char* program;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"feedback",
       "{ forward y; y = 0.25 + y * 0.5; outfile(\"o.wav\", 22050, 2, 1, y - 0.25) }",
       {"--seconds=0.1"}},
      {"oscillators",
       "{ tone = wavegen(4, delta(440)) * 0.3; lfo = wavegen(130, delta(2));\n"
       "  outfile(\"o.wav\", 22050, 2, 2, tone * lfo, comp(tone > 0, tone, -tone)) }",
       {"--seconds=0.1"}},
      {"shaper",
       "{ x = infile(\"short.wav\"); d = delay(x[1], 0.01);\n"
       "  outfile(\"o.wav\", 22050, 2, 1, transform(x[1] + d[0.005], \"softclip\", 10)) }",
       {"--seconds=0.1"}},
      {"voice",
       "{ add = 0;\n"
       "  midivoice([0], [0:127]) { add = add + wavegen(3, midi(144, delta(440))) * 0.5 };\n"
       "  outfile(\"o.wav\", 22050, 2, 1, add) }",
       {"-mone.mid"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScratchDir dir;
    WriteFile(dir.Path() / "one.mid", OneNoteMidi());
    WriteFile(dir.Path() / "short.wav", ShortWav(300, 8000));
    std::vector<std::string> options = c.options;
    // The file's extension picks the format: .dot gives the text compared here, .svg a drawing,
    // and .txt is refused.
    options.push_back("--graph=graph.dot");
    const RunResult result = RunProgram(dir.Path(), c.program, options);
    ASSERT_EQ(result.status, 0) << result.errors;
    const fs::path golden = fs::path(KOLT_SOURCE_DIR) / "tests/kolt/driver/graph_golden" /
                            (c.name + std::string(".dot"));
    // The match is byte for byte, so a change of node numbers, labels or line order in the DOT
    // writer means new expected files.
    EXPECT_EQ(ReadFile(dir.Path() / "graph.dot"), ReadFile(golden)) << golden;
  }
}

// The README's excerpt of the DOT text of the echo example is what KOLT writes for it.
TEST(GraphPicture, ReadmeExcerptIsTheEchoExamplesGraph) {
  testing_support::ScratchDir dir;
  const fs::path example = fs::path(KOLT_SOURCE_DIR) / "examples" / "echo.qno";
  const RunResult result =
      RunProgram(dir.Path(), ReadFile(example), {"--seconds=0.1", "--graph=graph.dot"});
  ASSERT_EQ(result.status, 0) << result.errors;
  std::string dot = ReadFile(dir.Path() / "graph.dot");
  const std::string title = "prog.qno, as compiled";
  // The program was run as prog.qno, while the README names echo.qno, so the title is changed
  // before comparing. If the title is not in the text, replace throws and the test fails.
  dot.replace(dot.find(title), title.size(), "echo.qno, as compiled");
  const std::string readme = ReadFile(fs::path(KOLT_SOURCE_DIR) / "README.md");
  // The README shows the graph as a block indented by four spaces, so the first and last lines are
  // looked for with that indent.
  const std::size_t start = readme.find("\n    digraph kolt {\n");
  ASSERT_NE(start, std::string::npos);
  const std::size_t end = readme.find("\n    }\n", start);
  ASSERT_NE(end, std::string::npos);
  // Starting one past `start` skips the newline before "digraph". The length then reaches just
  // through the newline at `end`, which leaves the closing brace out.
  std::istringstream excerpt(readme.substr(start + 1, end - start));
  std::string line;
  int compared = 0;
  while (std::getline(excerpt, line)) {
    // Takes off the indent. Each line of the excerpt needs at least four characters, since substr
    // throws on a shorter one.
    line = line.substr(4);
    // A line with "..." stands for parts left out of the README and has no counterpart in the real
    // text. The other lines may be found anywhere; their order is not checked.
    if (line.find("...") != std::string::npos) continue;
    EXPECT_NE(dot.find(line + "\n"), std::string::npos) << line << "\n" << dot;
    ++compared;
  }
  // Keeps the test from passing on an excerpt that has shrunk to almost nothing.
  EXPECT_GT(compared, 10);
}

// A streamed file that runs out: block 0 computes its channel, a later block has it as the
// constant 0, grey, with no code.
TEST(GraphPicture, LaterBlockShowsTheEndedSourceGrey) {
  testing_support::ScratchDir dir;
  WriteFile(dir.Path() / "short.wav", ShortWav(300, 8000));
  const std::string program =
      "{ x = infile(\"short.wav\"); outfile(\"o.wav\", 22050, 2, 1, x[1] * 0.5 + 0.25) }";
  // Matches the whole line of the channel's node, so that the fill colour after the label is
  // captured too. The "\\n" is a backslash and an n, as DOT writes a line break in a label.
  const std::regex channelLine(R"(n\d+ \[label="channel\\n\[1\][^\n]*)");
  std::string lines[2];
  int index = 0;
  // With blocks of 256 samples the file's 300 frames end within block 1 (samples 256 to 511), and
  // block 3 starts at 768, well past them. The run of 0.1 s has 2205 samples, so block 3 is
  // reached.
  for (const char* block : {"0", "3"}) {
    const RunResult result = RunProgram(
        dir.Path(), program,
        {"-l256", "--seconds=0.1", std::string("--graph-block=") + block, "--graph=graph.dot"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string dot = ReadFile(dir.Path() / "graph.dot");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(dot, match, channelLine)) << dot;
    lines[index++] = match.str();
    EXPECT_NE(dot.find(std::string("as block ") + block + " sees it"), std::string::npos);
  }
  EXPECT_EQ(lines[0].find("gray"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("fillcolor=gray90"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("= 0"), std::string::npos) << lines[1];
}

// A sampled voice that a note starts: block 0 plays the sample; block 32, the first of the next
// hold window of 8192 samples after its end, has it silent, grey, the constant 0.
TEST(GraphPicture, LaterBlockShowsTheEndedSampleGrey) {
  testing_support::ScratchDir dir;
  WriteFile(dir.Path() / "one.mid", OneNoteMidi());
  WriteFile(dir.Path() / "tone.raw", std::string(300, '\x40'));
  const std::string program =
      "{ add = 0;\n"
      "  midivoice([0], [0:127]) { add = add + midi(NOTE_ON_RESET, sample(\"tone.raw\", 2, 1, "
      "1))[1] };\n"
      "  outfile(\"o.wav\", 22050, 2, 1, add) }";
  const std::regex sampleLine(R"(n\d+ \[label="sample\\n\\"tone\.raw\\"[^\n]*)");
  std::string lines[2];
  int index = 0;
  // Block 32 starts at 32 * 256 = 8192. The run must be long enough to get there: 0.4 s at 22050
  // Hz is 8820 samples, while 0.3 s would stop at 6615.
  for (const char* block : {"0", "32"}) {
    const RunResult result =
        RunProgram(dir.Path(), program,
                   {"-mone.mid", "-l256", "--seconds=0.4", std::string("--graph-block=") + block,
                    "--graph=graph.dot"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string dot = ReadFile(dir.Path() / "graph.dot");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(dot, match, sampleLine)) << dot;
    lines[index++] = match.str();
    // The voice keeps its cluster in both pictures, even when its sample has gone silent.
    EXPECT_NE(dot.find("subgraph cluster_1"), std::string::npos);
  }
  EXPECT_EQ(lines[0].find("gray"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("fillcolor=gray90"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("= 0"), std::string::npos) << lines[1];
}

TEST(GraphPicture, SvgIsDrawnAsXml) {
  if (!kolt::GraphDrawingAvailable()) GTEST_SKIP() << "Graphviz is not installed";
  testing_support::ScratchDir dir;
  const std::string python = "python3";
  const RunResult result =
      RunProgram(dir.Path(), "{ outfile(\"o.wav\", 22050, 2, 1, wavegen(4, delta(440)) * 0.5) }",
                 {"--seconds=0.1", "--graph=graph.svg"});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string svg = ReadFile(dir.Path() / "graph.svg");
  ASSERT_NE(svg.find("<svg"), std::string::npos) << svg.substr(0, 200);
  EXPECT_NE(svg.find("wavegen"), std::string::npos);
  const testing_support::ProcessResult parsed = testing_support::RunProcess(
      python,
      {"-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", "graph.svg"},
      dir.Path().string());
  // A status of -1 is taken to mean that python3 did not start. The checks on the text above have
  // run by then, so only the XML parse is skipped.
  if (parsed.status == -1) GTEST_SKIP() << "no python3 to parse the SVG with";
  EXPECT_EQ(parsed.status, 0) << parsed.err;
}

// Each option is wrong in its own way: an unknown extension, an empty name, a negative block, a
// block that is no number. The missing o.wav shows that the run stopped before it made any output.
TEST(GraphPicture, UnusableOptionsAreUsageErrors) {
  for (const char* option :
       {"--graph=graph.txt", "--graph=", "--graph-block=-1", "--graph-block=x", "--listing="}) {
    SCOPED_TRACE(option);
    testing_support::ScratchDir dir;
    const RunResult result = RunProgram(dir.Path(), "{ outfile(\"o.wav\", 22050, 2, 1, 0.5) }",
                                        {"--seconds=0.1", option});
    EXPECT_EQ(result.status, 2);
    EXPECT_FALSE(fs::exists(dir.Path() / "o.wav"));
  }
}

TEST(GraphPicture, BlockNeverReachedIsWarnedOf) {
  testing_support::ScratchDir dir;
  // 0.1 s is 2205 samples, which blocks of 1024 cover in three (1024 + 1024 + 157), numbered 0 to
  // 2. Asking for block 50 gives a warning, not a failure: the status stays 0 and neither view is
  // written.
  const RunResult result = RunProgram(
      dir.Path(), "{ outfile(\"o.wav\", 22050, 2, 1, 0.5) }",
      {"-l1024", "--seconds=0.1", "--graph-block=50", "--graph=graph.dot", "--listing=code.txt"});
  EXPECT_EQ(result.status, 0) << result.errors;
  EXPECT_NE(result.errors.find("Block 50 was never reached (the run built 3 blocks)"),
            std::string::npos)
      << result.errors;
  EXPECT_FALSE(fs::exists(dir.Path() / "graph.dot"));
  EXPECT_FALSE(fs::exists(dir.Path() / "code.txt"));
}

// Every number of bytes that a listing gives a part of the routine, nodes and the rest.
std::size_t SumOfParts(const std::string& listing) {
  std::size_t sum = 0;
  // Takes the number from header lines that end in ": N bytes" or ", N bytes". A match uses up the
  // newline on both sides, so the sum relies on some other line standing between two headers.
  const std::regex part(R"(\n== [^\n]*[:,] (\d+) bytes\n)");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), part);
       it != std::sregex_iterator(); ++it) {
    sum += std::stoul((*it)[1].str());
  }
  return sum;
}

// Shared by several listing tests. It has feedback through a delay, a transform and two channels,
// so the routine is made of several kinds of node.
const char* const kEchoLike =
    "{ forward line; env = 1 - wavegen(129, delta(2));\n"
    "  ping = wavegen(4, delta(660)) * env * env * 0.4;\n"
    "  line = delay(ping + line * 0.5, 0.05);\n"
    "  outfile(\"o.wav\", 22050, 2, 2, transform(ping + line, \"softclip\", 12), line[0.01]) }";

TEST(CodeListing, SizesAddUpToTheRoutine) {
  for (const char* block : {"0", "2"}) {
    SCOPED_TRACE(block);
    testing_support::ScratchDir dir;
    const RunResult result = RunProgram(
        dir.Path(), kEchoLike,
        {"-l512", "--seconds=0.1", std::string("--graph-block=") + block, "--listing=code.txt"});
    ASSERT_EQ(result.status, 0) << result.errors;
    const std::string listing = ReadFile(dir.Path() / "code.txt");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(listing, match, std::regex(R"(routine (\d+) bytes)"))) << listing;
    const std::size_t routine = std::stoul(match[1].str());
    EXPECT_GT(routine, 100u);
    // Together the parts must cover the routine with no byte missing or counted twice, so code
    // emitted outside a listed part shows up here.
    EXPECT_EQ(SumOfParts(listing), routine);
    EXPECT_NE(listing.find("= " + match[1].str() + " bytes, the routine's size"),
              std::string::npos);
    EXPECT_NE(listing.find("== event table"), std::string::npos);
    EXPECT_NE(listing.find(" delay ("), std::string::npos);
  }
}

TEST(CodeListing, DisassemblyShowsTheOscillatorAndTheLoop) {
  if (!kolt::DisassemblerAvailable()) GTEST_SKIP() << "built without Capstone";
  testing_support::ScratchDir dir;
  const RunResult result =
      RunProgram(dir.Path(), "{ outfile(\"o.wav\", 22050, 2, 1, wavegen(4, delta(440))) }",
                 {"--seconds=0.1", "--listing=code.txt"});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string listing = ReadFile(dir.Path() / "code.txt");
  // These are exact instructions with their registers, so a change in register choice or in the
  // oscillator's code needs new strings here. The shift by 0x11 (17) leaves 15 bits of ebx as the
  // index into a table of 16-bit values.
  for (const char* expected :
       {"n1 wavegen (sine): 4 operations", "shr ebx, 0x11", "movsx eax, word ptr [r14 + rbx*2",
        "dec ecx", "push r12", "ret", "inc esi"}) {
    EXPECT_NE(listing.find(expected), std::string::npos) << expected << "\n" << listing;
  }
}

TEST(CodeListing, InterpreterListsOperationsOnly) {
  testing_support::ScratchDir dir;
  const RunResult result =
      RunProgram(dir.Path(), kEchoLike, {"--interpret", "--seconds=0.1", "--listing=code.txt"});
  ASSERT_EQ(result.status, 0) << result.errors;
  const std::string listing = ReadFile(dir.Path() / "code.txt");
  EXPECT_NE(listing.find("(interpreter)"), std::string::npos);
  EXPECT_NE(listing.find("MultiplyShift"), std::string::npos);
  // No size line may be followed by a line of code at offset 0, because the interpreter has no
  // machine code to show.
  EXPECT_EQ(listing.find(" bytes\n    0"), std::string::npos);
  EXPECT_NE(listing.find("sizes: "), std::string::npos);
}

// The picture and the listing change nothing of what the run writes, on either backend.
TEST(CodeListing, OutputIsTheSameWithAndWithoutViews) {
  for (const char* backend : {"", "--interpret"}) {
    SCOPED_TRACE(backend);
    std::string outputs[2];
    for (int withViews = 0; withViews < 2; ++withViews) {
      testing_support::ScratchDir dir;
      // 0.2 s is 4410 samples, so blocks of 700 give six full ones and a short seventh. Block 1,
      // asked for below, is reached, and the views really are made.
      std::vector<std::string> options = {"-l700", "--seconds=0.2"};
      if (*backend) options.push_back(backend);
      if (withViews) {
        options.insert(options.end(), {"--graph=g.dot", "--graph-block=1", "--listing=code.txt"});
      }
      const RunResult result = RunProgram(dir.Path(), kEchoLike, options);
      ASSERT_EQ(result.status, 0) << result.errors;
      outputs[withViews] = ReadFile(dir.Path() / "o.wav");
      if (withViews) {
        EXPECT_TRUE(fs::exists(dir.Path() / "code.txt"));
      }
    }
    // Two missing files would both read as empty and compare equal, so the size is checked first.
    // Two channels of 16 bits for 0.2 s come to 17640 bytes of data.
    EXPECT_GT(outputs[0].size(), 1000u);
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

}  // namespace
