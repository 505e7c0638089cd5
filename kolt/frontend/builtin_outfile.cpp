/*
 * Creates an output file in the given format and hands it, with one expression per channel, to a
 * new OutFileNode. It also changes the run settings: the rate becomes the sample rate, and
 * adaptive quality is turned off.
 */
#include <memory>
#include <string>
#include <vector>

#include "kolt/base/compile_error.h"
#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_handlers.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/output_node.h"

namespace kolt {

// The file is created only once every argument and the closing parenthesis have been read.
SignalNode* ParseOutfile(Parser& parser) {
  parser.ExpectChar('(');
  const std::string name = parser.ParseString();
  parser.ExpectChar(',');
  const float rate = parser.RealValue(parser.ParseValue());
  // Stored before the channel expressions are parsed, so the settings already hold this rate while
  // they are read. A later outfile overwrites it.
  parser.Settings().SampleRate = rate;
  parser.ExpectChar(',');
  const int bytes = parser.OneOrTwo(parser.ParseValue());
  parser.ExpectChar(',');
  const int channels = parser.OneOrTwo(parser.ParseValue());
  std::vector<SignalNode*> inputs;
  for (int channel = 0; channel < channels; ++channel) {
    // The channel count fixes how many expressions must follow: with 2, a missing second one fails
    // at this comma.
    parser.ExpectChar(',');
    inputs.push_back(parser.ParseValue());
  }
  parser.ExpectChar(')');

  SoundFormat format;
  format.rate = rate;
  format.bytesPerSample = bytes;
  format.channels = channels;
  std::unique_ptr<SoundFileWriter> file = parser.Outputs().Create(name, format);
  if (!file) {
    const std::string& problem = parser.Outputs().LastProblem();
    if (!problem.empty()) parser.Output().ReportError(problem);
    CompileError(kErrorCouldNotCreateFile, ErrorArgument::Text(name));
  }
  // File and inputs are moved into the node, so neither can be used afterwards.
  parser.Code().Make<OutFileNode>(std::move(file), std::move(inputs), bytes);
  parser.Settings().AdaptiveQuality = false;
  return nullptr;
}

}  // namespace kolt
