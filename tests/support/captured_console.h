/*
 * Gives a kolt::Console two in-memory streams from open_memstream and owns the console, the
 * streams and their buffers. Output and Errors return all text so far and do not clear it.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kolt/base/console.h"

namespace testing_support {

// A console whose output and error streams are kept in memory, on a terminal or not.
class CapturedConsole {
 public:
  explicit CapturedConsole(bool outputIsTerminal)
      : output_(::open_memstream(&outputText_, &outputSize_)),
        errors_(::open_memstream(&errorText_, &errorSize_)),
        console_(std::make_unique<kolt::Console>(output_, errors_, outputIsTerminal)) {}
  ~CapturedConsole() {
    // The console goes first, while its streams are still open; the buffers go last, because
    // fclose may still write to them.
    console_.reset();
    std::fclose(output_);
    std::fclose(errors_);
    std::free(outputText_);
    std::free(errorText_);
  }
  // A copy would close the streams and free the buffers a second time.
  CapturedConsole(const CapturedConsole&) = delete;
  CapturedConsole& operator=(const CapturedConsole&) = delete;

  kolt::Console& Console() { return *console_; }
  std::string Output() { return Contents(output_, outputText_, outputSize_); }
  std::string Errors() { return Contents(errors_, errorText_, errorSize_); }

 private:
  // The references matter: fflush updates the buffer pointer and size, so they must be read after
  // it.
  static std::string Contents(std::FILE* stream, char*& text, std::size_t& size) {
    std::fflush(stream);
    return std::string(text, size);
  }

  // Declared before the streams, so that these initialisers run before open_memstream and cannot
  // overwrite what it stores.
  char* outputText_ = nullptr;
  std::size_t outputSize_ = 0;
  char* errorText_ = nullptr;
  std::size_t errorSize_ = 0;
  std::FILE* output_;
  std::FILE* errors_;
  std::unique_ptr<kolt::Console> console_;
};

}  // namespace testing_support
