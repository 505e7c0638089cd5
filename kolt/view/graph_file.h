#pragma once

#include <optional>
#include <string>

namespace kolt {

enum class GraphFileFormat { Dot, Svg, Png };

// The format that a file name's extension (".dot", ".svg", ".png", in any case) asks for; none
// for any other name.
std::optional<GraphFileFormat> GraphFileFormatOf(const std::string& fileName);

// Writes `dotText` to `fileName`: as it stands for DOT, drawn by Graphviz for SVG and PNG (its
// dot program, run directly, or where there is none its library, when KOLT was built for it and
// it opens).
// Answers what went wrong, empty when the file is written.
std::string WriteGraphFile(const std::string& dotText, const std::string& fileName,
                           GraphFileFormat format);

// Whether SVG and PNG files can be drawn here.
bool GraphDrawingAvailable();

// Writes `text` to `fileName`; answers what went wrong, empty when written.
std::string WriteTextFile(const std::string& text, const std::string& fileName);

}  // namespace kolt
