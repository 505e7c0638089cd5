/*
 * Checks how ParseRepeatCount turns text into a signed 32-bit count, or into no value when the
 * text is not entirely a number. One parameterised test compares the results, fed by one set of
 * texts that are accepted and one of texts that are refused.
 */
#include "kolt/preprocessor/repeat_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// An empty optional means refused, which differs from a valid count of 0.
struct CountCase {
  std::string text;
  std::optional<std::int32_t> count;
};

void PrintTo(const CountCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class RepeatCount : public testing::TestWithParam<CountCase> {};

TEST_P(RepeatCount, ReadsTheWholeText) {
  EXPECT_EQ(kolt::ParseRepeatCount(GetParam().text), GetParam().count);
}

// After $ the digits are hexadecimal and may fill all 32 bits, so $FFFFFFFF reads as -1. Leading
// zeros do not count as excess digits: $000000010 is 16.
INSTANTIATE_TEST_SUITE_P(Counts, RepeatCount,
                         testing::Values(CountCase{"0", 0}, CountCase{"3", 3}, CountCase{"+5", 5},
                                         CountCase{"-2", -2}, CountCase{"  7", 7},
                                         CountCase{"007", 7}, CountCase{"2147483647", INT32_MAX},
                                         CountCase{"-2147483648", INT32_MIN}, CountCase{"$10", 16},
                                         CountCase{"$ff", 255}, CountCase{"$7FFFFFFF", INT32_MAX},
                                         CountCase{"$FFFFFFFF", -1},
                                         CountCase{"$80000000", INT32_MIN}, CountCase{"-$10", -16},
                                         CountCase{"$000000010", 16}));

// Blanks may lead but not follow, and a tab is not accepted as one. $100000000 needs 33 bits, and
// decimal 2147483648 is refused, not wrapped to a negative number.
INSTANTIATE_TEST_SUITE_P(
    NotCounts, RepeatCount,
    testing::Values(CountCase{"", std::nullopt}, CountCase{" ", std::nullopt},
                    CountCase{"3 ", std::nullopt}, CountCase{"3x", std::nullopt},
                    CountCase{"+", std::nullopt}, CountCase{"-", std::nullopt},
                    CountCase{"$", std::nullopt}, CountCase{"$1G", std::nullopt},
                    CountCase{"$100000000", std::nullopt}, CountCase{"2147483648", std::nullopt},
                    CountCase{"-2147483649", std::nullopt}, CountCase{"1.5", std::nullopt},
                    CountCase{"0x10", std::nullopt}, CountCase{"\t3", std::nullopt},
                    CountCase{"+-3", std::nullopt}, CountCase{"3//", std::nullopt}));

}  // namespace
