/*
 * Turns the compiled signal graph and the traced code of one block into the graph file and the
 * listing file a run asked for. Compiled comes first, since it fills the notes that both outputs
 * take names from; BlockBuilt follows each built block, and Finish warns when the chosen block
 * never came. A trace must be requested before its block is built, so the request is made one step
 * ahead. Write problems go to the console and into one flag that decides what Finish answers.
 */
#include "kolt/driver/program_views.h"

#include <unordered_map>

#include "kolt/base/console.h"
#include "kolt/base/run_settings.h"
#include "kolt/frontend/identifier_table.h"
#include "kolt/frontend/sample_name_table.h"
#include "kolt/graph/code_buffer.h"
#include "kolt/graph/graph_description.h"
#include "kolt/graph/output_node.h"
#include "kolt/graph/sample_node.h"
#include "kolt/view/code_listing.h"
#include "kolt/view/graph_dot.h"
#include "kolt/view/graph_file.h"

namespace kolt {

namespace {

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

ProgramViews::ProgramViews(const RunSettings& settings, Console& console)
    : console_(console),
      graphFile_(settings.GraphFileName),
      listingFile_(settings.ListingFileName),
      graphBlock_(settings.GraphBlock),
      listedBlock_(settings.GraphBlock.value_or(0)),
      sourceName_(BaseName(settings.SourceFileName)) {}

void ProgramViews::Compiled(CodeBuffer& code, const IdentifierTable& identifiers,
                            const SampleNameTable& samples) {
  if (!Wanted()) return;
  for (const IdentifierRecord& record : identifiers) {
    if (record.node != nullptr && record.node->Kind() != NodeKind::Constant) {
      notes_.Name(record.node, record.name);
    }
  }
  // A sample node is matched to its file by handle alone, so the names are indexed by handle
  // first; if two records share a handle, the later name wins.
  std::unordered_map<SampleHandle, std::string> sampleFiles;
  for (const SampleNameRecord& record : samples) sampleFiles[record.handle] = record.name;
  for (const auto& node : code.Nodes()) {
    if (node->Kind() == NodeKind::Sample) {
      const auto found = sampleFiles.find(static_cast<const SampleNode&>(*node).sampleBlock);
      if (found != sampleFiles.end()) notes_.Source(node.get(), Quoted(BaseName(found->second)));
    } else if (node->Kind() == NodeKind::OutFile) {
      auto& output = static_cast<OutFileNode&>(*node);
      if (output.Writer() != nullptr) {
        notes_.Source(node.get(), Quoted(BaseName(output.Writer()->Path())));
      }
    }
  }
  // The test is whether a block was named, not which one: with block 0 named the optional holds a
  // value, and the graph waits for BlockBuilt.
  if (!graphFile_.empty() && !graphBlock_) WriteGraph(code, false, sourceName_ + ", as compiled");
  // No BlockBuilt call precedes block 0, so its trace has to be requested here.
  if (listedBlock_ == 0 && !listingFile_.empty()) code.TraceNextBlock(&trace_);
}

void ProgramViews::BlockBuilt(CodeBuffer& code, std::int64_t block) {
  if (!Wanted()) return;
  // With block 5 listed, the call for block 4 requests the trace and the call for block 5 writes
  // it out.
  if (block + 1 == listedBlock_ && !listingFile_.empty()) code.TraceNextBlock(&trace_);
  if (block != listedBlock_) return;
  blockWritten_ = true;
  if (!graphFile_.empty() && graphBlock_) {
    WriteGraph(code, true, sourceName_ + ", as block " + std::to_string(block) + " sees it");
  }
  if (!listingFile_.empty()) WriteListing(code, block);
}

bool ProgramViews::Finish(std::int64_t blocksBuilt) {
  // A graph without a named block was already handled in Compiled, so only a named block or a
  // listing can be missed by a run that ends early.
  const bool blockAsked = graphBlock_.has_value() || !listingFile_.empty();
  if (Wanted() && blockAsked && !blockWritten_) {
    console_.ReportWarning("Block " + std::to_string(listedBlock_) +
                           " was never reached (the run built " + std::to_string(blocksBuilt) +
                           (blocksBuilt == 1 ? " block" : " blocks") +
                           "): no graph or listing of it was written.");
  }
  return !failed_;
}

void ProgramViews::WriteGraph(const CodeBuffer& code, bool blockView, const std::string& title) {
  const std::optional<GraphFileFormat> format = GraphFileFormatOf(graphFile_);
  if (!format) return;
  const GraphDescription graph = DescribeGraph(code, &notes_, blockView);
  Report(WriteGraphFile(GraphDotText(graph, title), graphFile_, *format));
}

void ProgramViews::WriteListing(const CodeBuffer& code, std::int64_t block) {
  if (!trace_.filled) return;
  Report(WriteTextFile(CodeListingText(trace_, code, &notes_, block), listingFile_));
}

// An empty text means success. The flag is never cleared, so one failed file makes Finish answer
// false even if the other was written.
void ProgramViews::Report(const std::string& problem) {
  if (problem.empty()) return;
  console_.ReportError(problem);
  failed_ = true;
}

}  // namespace kolt
