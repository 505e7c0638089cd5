/*
 * Gives the default answers: storing a user value succeeds, the reserved call fails.
 */
#include "kolt/audio/audio_device.h"

namespace kolt {

bool AudioDevice::SetUserData(std::uint32_t value) {
  userData_ = value;
  return true;
}

bool AudioDevice::Reserved(std::uint32_t) {
  return false;
}

}  // namespace kolt
