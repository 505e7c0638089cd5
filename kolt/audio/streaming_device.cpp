/*
 * Attaching keeps even a failed stream's pointer; a failure without an error number becomes EIO,
 * so status shows it.
 */
#include "kolt/audio/streaming_device.h"

#include <cerrno>

#include "kolt/audio/sound_file_writer.h"

namespace kolt {

bool StreamingDevice::Attach(SoundFileWriter* stream) {
  attachedStream_ = stream;
  status_ = 0;
  if (stream && !stream->Ok()) status_ = stream->SystemError() != 0 ? stream->SystemError() : EIO;
  return status_ == 0;
}

}  // namespace kolt
