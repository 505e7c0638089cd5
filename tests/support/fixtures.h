#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testing_support {

// Path of a file in the shared fixtures folder, e.g. FixturePath("wav/gnome-audio--clicked.wav").
inline std::filesystem::path FixturePath(const std::string& relative) {
  return std::filesystem::path(KOLT_FIXTURES_DIR) / relative;
}

inline bool FixturesPresent() {
  return std::filesystem::is_directory(KOLT_FIXTURES_DIR);
}

}  // namespace testing_support

// Skips the current test when the shared fixtures folder is absent. tools/test.sh counts the
// tests that skipped by this message.
#define SKIP_WITHOUT_FIXTURES()                                                     \
  do {                                                                              \
    if (!::testing_support::FixturesPresent())                                      \
      GTEST_SKIP() << "fixtures folder " << KOLT_FIXTURES_DIR << " is not present"; \
  } while (0)
