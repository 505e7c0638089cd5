/*
 * Bundles the objects needed to compile one program text, so that a test can run the parser and
 * then inspect what it produced. The constructor writes the text to a scratch file, opens it and
 * connects the scanner; the caller then runs Parser().ParseProgram() and reads results through the
 * accessors. The parser works on the same settings, tables and MIDI state that the accessors
 * return, so changes made before parsing take effect.
 */
#pragma once

#include <memory>
#include <string>

#include "captured_console.h"
#include "common/buffered_stream.h"
#include "kolt/audio/sample_memory.h"
#include "kolt/base/compile_error.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/builtin_table.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/output_files.h"
#include "kolt/frontend/parser.h"
#include "kolt/frontend/source_scanner.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/midi/midi_compilation.h"
#include "scratch_dir.h"

namespace testing_support {

// One program text compiled the way the driver compiles it: the text stands in for KOLT.I in a
// scratch folder, where outfile also creates its files. Compile errors report the scanner's
// line while the compilation lives.
class Compilation {
 public:
  explicit Compilation(const std::string& text)
      : path_(dir_.Write("KOLT.I", text)),
        stream_(path_, common::BufferedStream::Mode::Read, 2048),
        outputs_([this](const std::string& name, const kolt::SoundFormat& format) {
          // Relative names land in the scratch folder, not in the directory the tests run from.
          return kolt::CreateSoundFileWriter(dir_.File(name), format);
        }),
        code_(samples_, kolt::BackendKind::Interpreter),
        parser_(kolt::CompileContext{scanner_, code_, settings_, identifiers_, builtins_, outputs_,
                                     console_.Console(), midi_}) {
    scanner_.SetUp(stream_);
    kolt::SetErrorLineSource(&scanner_);
  }
  // The error line source is set through a free function and points at scanner_, so it must be
  // cleared before the scanner dies. Two of these objects alive at once would overwrite each
  // other's source.
  ~Compilation() { kolt::SetErrorLineSource(nullptr); }
  // The writer callback captures this and the parser is built over the sibling members, so a copy
  // would refer to the wrong object.
  Compilation(const Compilation&) = delete;
  Compilation& operator=(const Compilation&) = delete;

  kolt::Parser& Parser() { return parser_; }
  kolt::CodeBuffer& Code() { return code_; }
  kolt::RunSettings& Settings() { return settings_; }
  kolt::IdentifierTable& Identifiers() { return identifiers_; }
  kolt::BuiltinTable& Builtins() { return builtins_; }
  kolt::OutputFiles& Outputs() { return outputs_; }
  kolt::MidiCompilation& Midi() { return midi_; }
  kolt::SourceScanner& Scanner() { return scanner_; }
  const ScratchDir& Dir() const { return dir_; }
  std::string ProgressOutput() { return console_.Output(); }

  // The node bound to `name`, or none.
  kolt::SignalNode* Bound(const std::string& name) {
    kolt::IdentifierRecord* record = identifiers_.Find(name);
    // Null covers both an unknown name and a name bound to no node.
    return record == nullptr ? nullptr : record->node;
  }

 private:
  // Declaration order is construction order: the folder comes before the path and stream, samples_
  // before code_, and parser_ last because its context is built from the others.
  ScratchDir dir_;
  std::string path_;
  common::BufferedStream stream_;
  kolt::SampleMemory samples_;
  kolt::SourceScanner scanner_;
  kolt::RunSettings settings_;
  kolt::IdentifierTable identifiers_;
  kolt::BuiltinTable builtins_;
  kolt::OutputFiles outputs_;
  kolt::CodeBuffer code_;
  CapturedConsole console_{true};
  kolt::MidiCompilation midi_;
  kolt::Parser parser_;
};

}  // namespace testing_support
