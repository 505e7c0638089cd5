#pragma once

#include <array>
#include <cstdint>

namespace kolt {

// What a voice block's component answers to. The low 8 bits are a status: note on 0x9n, note
// off 0x8n, and the statuses of the other channel messages; a controller code carries the
// controller number in its high byte.
enum ComponentCode : std::uint16_t {
  kNoteOnPitch = 0x90,      // SetFloatAt with the note's frequency in Hz
  kNoteOnVelocity = 0x91,   // SetValueAt with the velocity on the velocity curve
  kNoteOnReset = 0x92,      // Trigger that starts
  kNoteOnStop = 0x93,       // Trigger that stops
  kNoteOffVelocity = 0x81,  // SetValueAt with the release velocity on the curve (0 for a
                            // note on with velocity 0)
  kNoteOffStop = 0x82,      // Trigger that stops
  kNoteOffReset = 0x83,     // Trigger that starts
  kKeyPressure = 0xA0,      // SetValueAt with the pressure on the velocity curve
  kControlChange = 0xB0,    // with the controller number × 256: SetValueAt with value × 256
  kChannelPressure = 0xD0,  // SetValueAt with the pressure on the velocity curve
  kPitchBend = 0xE0,        // SetValueAt with the bend - 8192, also at every note on
};

// The component code of controller `controller`.
constexpr std::uint16_t ControllerCode(int controller) {
  return static_cast<std::uint16_t>(kControlChange + 256 * controller);
}

// The names under which programs use the component codes.
struct ComponentCodeName {
  const char* name;
  std::uint16_t code;
};

inline constexpr std::array<ComponentCodeName, 10> kComponentCodeNames = {{
    {"NOTE_ON_PITCH", kNoteOnPitch},
    {"NOTE_ON_VEL", kNoteOnVelocity},
    {"NOTE_ON_RESET", kNoteOnReset},
    {"NOTE_ON_STOP", kNoteOnStop},
    {"NOTE_OFF_VEL", kNoteOffVelocity},
    {"NOTE_OFF_STOP", kNoteOffStop},
    {"NOTE_OFF_RESET", kNoteOffReset},
    {"KEY_PRES", kKeyPressure},
    {"CHNL_PRES", kChannelPressure},
    {"PITCH_BEND", kPitchBend},
}};

}  // namespace kolt
