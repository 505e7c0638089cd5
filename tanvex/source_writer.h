#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tanvex/instrument_table.h"
#include "tanvex/module.h"
#include "tanvex/output_files.h"
#include "tanvex/run_settings.h"

namespace tanvex {

// x in decimal with `digits` digits after the point (rounded), without trailing zeros and
// without a trailing point: FormatNumber(130.8128, 4) is "130.8128", FormatNumber(1, 3) is "1".
std::string FormatNumber(double x, int digits);

// The source lines (without line ends) of one instrument's midivoice block, with `sampleName`
// as the name of its sample file.
std::vector<std::string> InstrumentBlock(const InstrumentSetup& entry,
                                         const InstrumentHeader& header,
                                         const std::string& sampleName);

// The bytes of an instrument's sample that its sample file starts with: the whole sample, or for
// a looping instrument (a loop of more than one word that starts inside the sample) the part up
// to its loop end. The sample player loops back at the end of the file, so anything behind
// the loop end would be played inside the loop.
std::uint32_t SampleFileBytes(const InstrumentHeader& header);

// For a looping instrument, the offset in its sample of the loop's first byte, which its file
// holds once more after SampleFileBytes: the player ends a frame before the end of the file
// and interpolates towards the next frame, so with that byte it plays every frame of the loop
// (a loop of 16 bytes would otherwise play 15, almost a semitone sharp) and crosses from the
// loop's end to its start smoothly. None for an instrument without a loop.
std::optional<std::uint32_t> RepeatedLoopByte(const InstrumentHeader& header);

// What in `name` a quoted name of the source file cannot hold, as a clause for a message ("the
// character '"', which would end its quoted text"), or empty when nothing. The source has no
// escapes: a double quote ends the text, a control character breaks the line, and "/*", "*/"
// and "//" are taken for comments even between quotes.
std::string SourceNameProblem(const std::string& name);

// Throws TanvexError, before anything is written, when a name that the source file of this run
// would hold (the MIDI file's, the sample files') has a SourceNameProblem.
void CheckNamesForSource(const RunSettings& settings);

// True when an instrument's name may stand for a file of the user's in the sample directory:
// not empty, and without "/", double quote or control characters, so that it can neither reach
// outside that directory nor break the quoted text of the source.
bool UsableAsSampleName(const std::string& name);

// The name of the source file: the module's base name + ".QNO", in the current directory.
std::string SourceFileName(const RunSettings& settings);

// The sample file name of instrument i for the source. A regular file under the instrument's
// name in the sample directory is the user's own and is used as it is; otherwise the name is
// the module's base name, ".", i, and that file is written, through `outputs`, with the
// SampleFileBytes of the module's sample data unless something of that name exists already.
// Nothing is ever overwritten. Throws TanvexError, naming the file, when the sample cannot be read
// or written.
std::string WriteSampleFile(const RunSettings& settings, const Module& module, int instrument,
                            OutputFiles& outputs);

// Writes the sample files of every used instrument with a sample through `outputs`, then the
// source file under `path` (the name `outputs` gave for SourceFileName). Throws TanvexError
// naming the file on an input/output error.
void WriteSourceFile(const std::string& path, const RunSettings& settings, const Module& module,
                     const InstrumentTable& table, OutputFiles& outputs);

}  // namespace tanvex
