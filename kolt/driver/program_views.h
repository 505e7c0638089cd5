#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kolt/graph/block_trace.h"
#include "kolt/graph/graph_notes.h"

namespace kolt {

class CodeBuffer;
class Console;
class IdentifierTable;
class SampleNameTable;
struct RunSettings;

// The picture of the signal graph (--graph) and the listing of a block's code (--listing) that
// a run was asked for: the graph as compiled, or both as block --graph-block sees it (the
// listing shows block 0 without it). Neither changes what the run computes.
class ProgramViews {
 public:
  ProgramViews(const RunSettings& settings, Console& console);

  bool Wanted() const { return !graphFile_.empty() || !listingFile_.empty(); }
  // Where the compilation notes what the nodes do not keep; none when nothing is wanted.
  GraphNotes* Notes() { return Wanted() ? &notes_ : nullptr; }

  // After compilation: names the nodes after the program's names and sample files, writes the
  // graph as compiled when no block is named, and has the code buffer trace block 0 when it is
  // the listed one.
  void Compiled(CodeBuffer& code, const IdentifierTable& identifiers,
                const SampleNameTable& samples);
  // After block `block` (0 the first of the run) was built, before it runs.
  void BlockBuilt(CodeBuffer& code, std::int64_t block);
  // After the run, which built `blocksBuilt` blocks: warns of a block it never reached. Answers
  // whether everything asked for was written (each problem is reported).
  bool Finish(std::int64_t blocksBuilt);

 private:
  void WriteGraph(const CodeBuffer& code, bool blockView, const std::string& title);
  void WriteListing(const CodeBuffer& code, std::int64_t block);
  void Report(const std::string& problem);

  Console& console_;
  std::string graphFile_;
  std::string listingFile_;
  std::optional<std::int64_t> graphBlock_;
  std::int64_t listedBlock_ = 0;
  std::string sourceName_;
  GraphNotes notes_;
  BlockTrace trace_;
  bool blockWritten_ = false;
  bool failed_ = false;
};

}  // namespace kolt
