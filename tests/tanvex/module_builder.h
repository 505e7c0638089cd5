#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tanvex/module.h"

namespace tanvex_test {

// Builds the bytes of a small tracker module for tests. Instrument i's sample byte j is
// SampleByte(i, j), so that copies of it can be checked.
class ModuleBuilder {
 public:
  // 31 instruments with a signature ("M.K." or "FLT4"), or 15 without one.
  explicit ModuleBuilder(int instrumentCount = 31, std::string signature = "M.K.")
      : instrumentCount_(instrumentCount), signature_(std::move(signature)) {}

  static std::uint8_t SampleByte(int instrument, std::size_t j) {
    return static_cast<std::uint8_t>(instrument * 37 + j * 3);
  }

  ModuleBuilder& Title(const std::string& title) {
    title_ = title;
    return *this;
  }

  ModuleBuilder& Instrument(int i, const std::string& name, std::uint16_t lengthWords,
                            std::uint8_t volume, std::uint16_t loopStart = 0,
                            std::uint16_t loopLength = 0) {
    instruments_[i] = {name, lengthWords, volume, loopStart, loopLength};
    return *this;
  }

  // The order table's first entries; the order length is their count unless given.
  ModuleBuilder& Orders(const std::vector<int>& orders, int orderLength = -1) {
    orders_ = orders;
    orderLength_ = orderLength < 0 ? static_cast<int>(orders.size()) : orderLength;
    return *this;
  }

  // One cell; patterns are added as needed.
  ModuleBuilder& Cell(int pattern, int row, int channel, int period, int instrument, int effect = 0,
                      int parameter = 0) {
    if (static_cast<int>(patterns_.size()) <= pattern) patterns_.resize(pattern + 1);
    std::uint8_t* cell = patterns_[pattern].data() + (row * 4 + channel) * 4;
    cell[0] = static_cast<std::uint8_t>((instrument & 0x10) | ((period >> 8) & 0x0F));
    cell[1] = static_cast<std::uint8_t>(period & 0xFF);
    cell[2] = static_cast<std::uint8_t>(((instrument & 0x0F) << 4) | (effect & 0x0F));
    cell[3] = static_cast<std::uint8_t>(parameter);
    return *this;
  }

  // Stores at least `count` patterns, empty ones included.
  ModuleBuilder& StoredPatterns(int count) {
    if (static_cast<int>(patterns_.size()) < count) patterns_.resize(count);
    return *this;
  }

  // Appends bytes after the sample data (or, with a negative count, cuts the file short).
  ModuleBuilder& Trailing(int bytes) {
    trailing_ = bytes;
    return *this;
  }

  std::string Bytes() const {
    std::string bytes(20, '\0');
    std::copy(title_.begin(), title_.begin() + std::min<std::size_t>(title_.size(), 20),
              bytes.begin());
    for (int i = 1; i <= instrumentCount_; ++i) {
      const Header& header = instruments_[i];
      std::string field(22, '\0');
      std::copy(header.name.begin(),
                header.name.begin() + std::min<std::size_t>(header.name.size(), 22), field.begin());
      bytes += field;
      Put16(bytes, header.length);
      bytes += '\0';
      bytes += static_cast<char>(header.volume);
      Put16(bytes, header.loopStart);
      Put16(bytes, header.loopLength);
    }
    bytes += static_cast<char>(orderLength_);
    bytes += '\x7f';
    std::string table(128, '\0');
    for (std::size_t k = 0; k < orders_.size() && k < 128; ++k) {
      table[k] = static_cast<char>(orders_[k]);
    }
    bytes += table;
    if (instrumentCount_ == 31) bytes += signature_.substr(0, 4);
    int needed = 1;
    for (int k = 0; k < std::min(orderLength_, 128); ++k) {
      needed = std::max(needed, orders_.size() > static_cast<std::size_t>(k) ? orders_[k] + 1 : 1);
    }
    std::vector<tanvex::Pattern> patterns = patterns_;
    if (static_cast<int>(patterns.size()) < needed) patterns.resize(needed);
    for (const tanvex::Pattern& pattern : patterns) {
      bytes.append(reinterpret_cast<const char*>(pattern.data()), pattern.size());
    }
    for (int i = 1; i <= instrumentCount_; ++i) {
      for (std::size_t j = 0; j < instruments_[i].length * 2u; ++j) {
        bytes += static_cast<char>(SampleByte(i, j));
      }
    }
    if (trailing_ > 0) bytes.append(trailing_, '\0');
    if (trailing_ < 0) bytes.resize(bytes.size() - std::min<std::size_t>(-trailing_, bytes.size()));
    return bytes;
  }

 private:
  struct Header {
    std::string name;
    std::uint16_t length = 0;
    std::uint8_t volume = 0;
    std::uint16_t loopStart = 0;
    std::uint16_t loopLength = 0;
  };

  static void Put16(std::string& bytes, std::uint16_t value) {
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xFF);
  }

  int instrumentCount_;
  std::string signature_;
  std::string title_;
  std::array<Header, 32> instruments_{};
  std::vector<int> orders_{0};
  int orderLength_ = 1;
  std::vector<tanvex::Pattern> patterns_;
  int trailing_ = 0;
};

// Periods of the standard table: C-1 (note 36 here) is 856, C-2 is 428, C-3 is 214.
inline constexpr int kPeriodC1 = 856;
inline constexpr int kPeriodC2 = 428;
inline constexpr int kPeriodD2 = 381;

}  // namespace tanvex_test
