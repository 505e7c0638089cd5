#include <optional>
#include <string>

#include "kolt/audio/file_search.h"
#include "kolt/audio/sample_file_loader.h"
#include "kolt/audio/sound_file.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/sample_name_table.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/sample_node.h"

namespace kolt {

namespace {

bool Playable(const SoundFileInfo& info) {
  return (info.bytesPerSample == 1 || info.bytesPerSample == 2) &&
         (info.channels == 1 || info.channels == 2);
}

SampleFileHeader ReadHeader(const std::string& path) {
  SampleFileHeader header;
  header.recognised = ReadSoundFileHeader(path, header.info, header.problem);
  return header;
}

// The file's range in sample memory, loaded (and turned signed) the first time it is named.
SampleNameRecord Load(Parser& parser, const std::string& path, const SoundFileInfo& info,
                      const SampleFileHeader& header) {
  const LoadedSample loaded =
      LoadSample(parser.Code().Samples(), path, info.dataOffset, info.dataLength,
                 info.bytesPerSample, info.isUnsigned, &parser.Output());
  SampleNameRecord record{path, loaded.handle, loaded.dataLength, header};
  if (SampleNameTable* names = parser.SampleNames()) names->Insert(record);
  return record;
}

}  // namespace

// Without format arguments the header decides; with them the data offset and length stay as the
// header gave them (0 and the whole file without a header). A loop frame beyond the data, or
// not below the end threshold of the sample, is "Range error".
SignalNode* ParseSample(Parser& parser) {
  parser.ExpectChar('(');
  const std::string name = parser.ParseString();
  const std::string path = LocateFile(name, parser.Settings().SamplePath);
  if (path.empty()) CompileError(kErrorCouldNotOpenFile, ErrorArgument::Text(name));
  // A file named before was recorded, read and loaded then. A copy, since the step may name
  // sample files of its own.
  std::optional<SampleNameRecord> known;
  if (parser.SampleNames() != nullptr) {
    if (const SampleNameRecord* found = parser.SampleNames()->Find(path)) known = *found;
  }
  if (!known) parser.RecordInput(path, "sample file");
  parser.ExpectChar(',');
  SignalNode* step = parser.ParseValue();
  const SampleFileHeader header = known ? known->header : ReadHeader(path);
  SoundFileInfo info = header.info;
  std::string problem = header.problem;
  bool ok = header.recognised;
  std::int32_t loop = -1;
  if (!parser.TryChar(')')) {
    parser.ExpectChar(',');
    info.bytesPerSample = static_cast<std::uint16_t>(parser.OneOrTwo(parser.ParseValue()));
    parser.ExpectChar(',');
    info.channels = static_cast<std::uint16_t>(parser.OneOrTwo(parser.ParseValue()));
    if (parser.TryChar(',')) loop = static_cast<std::int32_t>(parser.IntValue(parser.ParseValue()));
    parser.ExpectChar(')');
    ok = true;
  }
  if (!ok || !Playable(info)) {
    if (ok) problem = UnplayableFormatText(path, info);
    if (!problem.empty()) parser.Output().ReportError(problem);
    CompileError(kErrorUnresolvedWaveFormat, ErrorArgument::Text(name));
  }

  const SampleNameRecord sample = known ? *known : Load(parser, path, info, header);
  if (loop > sample.length) CompileError(kErrorRange);
  const int frameBytes = info.bytesPerSample * info.channels;
  const std::int32_t frames = sample.length / frameBytes;
  if (loop >= 0 && loop >= frames - frameBytes) CompileError(kErrorRange);
  return parser.Code().Make<SampleNode>(info.bytesPerSample, info.channels, step, sample.handle,
                                        frames, loop);
}

}  // namespace kolt
