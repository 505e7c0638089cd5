#include <memory>
#include <string>

#include "common/buffered_stream.h"
#include "kolt/audio/file_search.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_notes.h"
#include "kolt/graph/infile_node.h"

namespace kolt {

namespace {

constexpr std::size_t kStreamBuffer = 4096;

bool Playable(const SoundFileInfo& info) {
  return (info.bytesPerSample == 1 || info.bytesPerSample == 2) &&
         (info.channels == 1 || info.channels == 2) && info.rate > 0.0;
}

}  // namespace

// A recognised header gives the format, its rate may be overridden by one argument, and three
// arguments give the whole format (read as signed data); without a header all three are needed.
// The file streams from the start of its data to the end of the data the header describes, or
// to the end of the file when there is no header.
SignalNode* ParseInfile(Parser& parser) {
  parser.ExpectChar('(');
  const std::string name = parser.ParseString();
  const std::string path = LocateFile(name, parser.Settings().SamplePath);
  if (path.empty()) CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(name));
  parser.RecordInput(path, "sound file");
  SoundFileInfo info;
  std::string problem;
  const bool header = ReadSoundFileHeader(path, info, problem);
  bool ok = header;
  if (!parser.TryChar(')')) {
    parser.ExpectChar(',');
    const float rate = parser.RealValue(parser.ParseValue());
    if (!(rate > 0.0f)) CompileError(kErrorRange);
    info.rate = rate;
    if (!parser.TryChar(')')) {
      parser.ExpectChar(',');
      info.bytesPerSample = static_cast<std::uint16_t>(parser.OneOrTwo(parser.ParseValue()));
      parser.ExpectChar(',');
      info.channels = static_cast<std::uint16_t>(parser.OneOrTwo(parser.ParseValue()));
      parser.ExpectChar(')');
      info.isUnsigned = false;
      ok = true;
    }
  }
  if (!ok || !Playable(info)) {
    if (ok) problem = UnplayableFormatText(path, info);
    if (!problem.empty()) parser.Output().ReportError(problem);
    CompileError(kErrorUnresolvedWaveFormat, ErrorArgument::Text(path));
  }

  auto stream = std::make_unique<common::BufferedStream>(path, common::BufferedStream::Mode::Read,
                                                         kStreamBuffer);
  stream->Seek(header ? static_cast<std::uint64_t>(info.dataOffset) : 0);
  if (!stream->Ok()) CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(path));
  const std::uint64_t end = header && info.dataLength > 0
                                ? static_cast<std::uint64_t>(info.dataOffset) +
                                      static_cast<std::uint64_t>(info.dataLength)
                                : InFileNode::kToEndOfFile;
  auto* node =
      parser.Code().Make<InFileNode>(std::move(stream), static_cast<float>(info.rate),
                                     info.bytesPerSample, info.channels, info.isUnsigned, end);
  if (parser.Notes() != nullptr) parser.Notes()->Source(node, "\"" + name + "\"");
  return node;
}

}  // namespace kolt
