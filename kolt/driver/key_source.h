#pragma once

#include "kolt/driver/keyboard.h"

namespace kolt {

// What ends a run: a key that was pressed (or a stop that was requested).
class KeySource {
 public:
  virtual ~KeySource() = default;
  // True when a key waits; never blocks.
  virtual bool KeyPressed() = 0;
  // Removes the waiting key; -1 when none waits.
  virtual int ReadKey() = 0;
  // The signal whose stop request counts as a key; 0 when no signal asked for a stop.
  virtual int StopSignal() const { return 0; }
};

// The keyboard of the process as a key source; a stop requested by a stop signal counts as a
// key.
class KeyboardKeys : public KeySource {
 public:
  explicit KeyboardKeys(Keyboard& keyboard) : keyboard_(keyboard) {}
  bool KeyPressed() override { return keyboard_.KeyPressed(); }
  int ReadKey() override { return keyboard_.ReadKey(); }
  int StopSignal() const override { return StopSignalNumber(); }

 private:
  Keyboard& keyboard_;
};

}  // namespace kolt
