#include "kolt/audio/builtin_tables.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kolt {

namespace {

using Curve = double (*)(double);

struct NamedCurve {
  const char* name;
  Curve curve;
};

double Linear(double u) {
  return u;
}
double SoftClip(double u) {
  return std::tanh(2.0 * u) / std::tanh(2.0);
}
double HardClip(double u) {
  return std::clamp(2.0 * u, -1.0, 1.0);
}
double FullRectify(double u) {
  return std::fabs(u);
}
double HalfRectify(double u) {
  return std::max(0.0, u);
}
double Chebyshev2(double u) {
  return 2.0 * u * u - 1.0;
}
double Chebyshev3(double u) {
  return (4.0 * u * u - 3.0) * u;
}
double Chebyshev4(double u) {
  return (8.0 * u * u - 8.0) * u * u + 1.0;
}
double Chebyshev5(double u) {
  return ((16.0 * u * u - 20.0) * u * u + 5.0) * u;
}

constexpr NamedCurve kCurves[] = {
    {"linear", Linear},        {"softclip", SoftClip},    {"hardclip", HardClip},
    {"fullrect", FullRectify}, {"halfrect", HalfRectify}, {"cheby2", Chebyshev2},
    {"cheby3", Chebyshev3},    {"cheby4", Chebyshev4},    {"cheby5", Chebyshev5},
};

// Limited symmetrically, so that odd curves stay odd and clip without a DC offset.
std::int16_t ToEntry(double scaled) {
  return static_cast<std::int16_t>(std::clamp(std::round(scaled), -32767.0, 32767.0));
}

// The signed 16-bit input that entry i of an n-entry transform table stands for.
std::int16_t InputOfEntry(std::uint32_t i, std::uint32_t n) {
  const auto low16 = static_cast<std::uint16_t>(std::uint64_t{i} * 65536u / n);
  return static_cast<std::int16_t>(low16);
}

std::vector<std::int16_t> ComputeCurve(Curve curve, std::uint32_t entries) {
  std::vector<std::int16_t> table(entries);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const double u = InputOfEntry(i, entries) / 32768.0;
    table[i] = ToEntry(curve(u) * 32768.0);
  }
  return table;
}

std::int16_t SineEntry(std::uint32_t i, std::uint32_t entries) {
  return ToEntry(32767.0 * std::sin(2.0 * std::numbers::pi * i / entries));
}

// Every table is made at start-up, so a table of a power of two entries (the sine table itself)
// computes its first quarter and mirrors it: for these sizes the mirrored entries are the ones
// computed directly, as the tests check for every size up to 2^20.
std::vector<std::int16_t> ComputeSine(std::uint32_t entries) {
  std::vector<std::int16_t> table(entries);
  const bool mirrored = entries >= 4 && (entries & (entries - 1)) == 0;
  const std::uint32_t computed = mirrored ? entries / 4 + 1 : entries;
  for (std::uint32_t i = 0; i < computed; ++i) table[i] = SineEntry(i, entries);
  if (!mirrored) return table;
  const std::uint32_t half = entries / 2;
  for (std::uint32_t i = computed; i <= half; ++i) table[i] = table[half - i];
  for (std::uint32_t i = half + 1; i < entries; ++i) {
    table[i] = static_cast<std::int16_t>(-table[i - half]);
  }
  return table;
}

}  // namespace

const std::vector<std::string>& BuiltinTableNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const NamedCurve& curve : kCurves) list.emplace_back(curve.name);
    list.emplace_back(kSineTableName);
    return list;
  }();
  return names;
}

bool IsBuiltinTable(const std::string& name) {
  const auto& names = BuiltinTableNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::int16_t> ComputeBuiltinTable(const std::string& name, std::uint32_t entries) {
  if (name == kSineTableName) return ComputeSine(entries);
  for (const NamedCurve& curve : kCurves) {
    if (name == curve.name) return ComputeCurve(curve.curve, entries);
  }
  return {};
}

}  // namespace kolt
