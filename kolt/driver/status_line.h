#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kolt {

// The clocks shown when the program reads an input device (and writes an output device), in
// seconds: the two devices' positions and the graph's time.
struct StatusClocks {
  float inputPosition = 0.0f;
  float outputPosition = 0.0f;
  float graphTime = 0.0f;
};

struct StatusFields {
  double load = 0.0;  // 0 to 1: the share of the last block period not spent waiting
  std::size_t codeSize = 0;
  std::int16_t qualityCounter = 0;
  std::optional<StatusClocks> clocks;
};

// The status line without its closing carriage return: "Load: " and the load in percent
// (5 wide, 1 decimal), "  Code size: " and the bytes of code (at least 5 wide), "  Q:" and the
// quality counter (4 wide); with clocks, the input position, the output position, their
// difference and the graph time (each 8 wide, 3 decimals).
std::string FormatStatusLine(const StatusFields& fields);

// The load of a block from the tick counts (nanoseconds) of the previous and the current block
// start and of the end of the last wait: 1 - (ready - previous) / (now - previous + 1). The
// differences are taken modulo 2^64, so a wrapping tick count does no harm. A clock of whole
// milliseconds would read blocks of a few milliseconds as several times busier than they are.
double BlockLoad(std::uint64_t tickPrevious, std::uint64_t tickNow, std::uint64_t tickReady);

}  // namespace kolt
