#pragma once

#include <alsa/asoundlib.h>

#include <string>

// The ALSA functions this layer calls. They are taken from libasound when a device, a device
// list or a MIDI input is first asked for, so that a run that plays and records nothing does not
// load the library at all (loading and relocating it costs about half a millisecond at start).
#define KOLT_ALSA_FUNCTIONS(X)             \
  X(snd_card_next)                         \
  X(snd_ctl_close)                         \
  X(snd_ctl_open)                          \
  X(snd_ctl_rawmidi_info)                  \
  X(snd_ctl_rawmidi_next_device)           \
  X(snd_device_name_free_hint)             \
  X(snd_device_name_get_hint)              \
  X(snd_device_name_hint)                  \
  X(snd_lib_error_set_handler)             \
  X(snd_pcm_close)                         \
  X(snd_pcm_delay)                         \
  X(snd_pcm_drop)                          \
  X(snd_pcm_get_params)                    \
  X(snd_pcm_hw_params_any)                 \
  X(snd_pcm_hw_params_free)                \
  X(snd_pcm_hw_params_get_channels_max)    \
  X(snd_pcm_hw_params_get_channels_min)    \
  X(snd_pcm_hw_params_get_rate_max)        \
  X(snd_pcm_hw_params_get_rate_min)        \
  X(snd_pcm_hw_params_malloc)              \
  X(snd_pcm_hw_params_test_format)         \
  X(snd_pcm_open)                          \
  X(snd_pcm_pause)                         \
  X(snd_pcm_poll_descriptors)              \
  X(snd_pcm_poll_descriptors_revents)      \
  X(snd_pcm_prepare)                       \
  X(snd_pcm_readi)                         \
  X(snd_pcm_recover)                       \
  X(snd_pcm_set_params)                    \
  X(snd_pcm_start)                         \
  X(snd_pcm_state)                         \
  X(snd_pcm_writei)                        \
  X(snd_rawmidi_close)                     \
  X(snd_rawmidi_info_get_name)             \
  X(snd_rawmidi_info_get_subdevices_count) \
  X(snd_rawmidi_info_set_device)           \
  X(snd_rawmidi_info_set_stream)           \
  X(snd_rawmidi_info_set_subdevice)        \
  X(snd_rawmidi_info_sizeof)               \
  X(snd_rawmidi_open)                      \
  X(snd_rawmidi_poll_descriptors)          \
  X(snd_rawmidi_read)                      \
  X(snd_seq_client_id)                     \
  X(snd_seq_client_info_get_client)        \
  X(snd_seq_client_info_get_name)          \
  X(snd_seq_client_info_set_client)        \
  X(snd_seq_client_info_sizeof)            \
  X(snd_seq_close)                         \
  X(snd_seq_connect_from)                  \
  X(snd_seq_create_simple_port)            \
  X(snd_seq_event_input)                   \
  X(snd_seq_get_any_port_info)             \
  X(snd_seq_open)                          \
  X(snd_seq_parse_address)                 \
  X(snd_seq_poll_descriptors)              \
  X(snd_seq_port_info_get_capability)      \
  X(snd_seq_port_info_get_client)          \
  X(snd_seq_port_info_get_name)            \
  X(snd_seq_port_info_get_port)            \
  X(snd_seq_port_info_get_type)            \
  X(snd_seq_port_info_set_client)          \
  X(snd_seq_port_info_set_port)            \
  X(snd_seq_port_info_sizeof)              \
  X(snd_seq_query_next_client)             \
  X(snd_seq_query_next_port)               \
  X(snd_seq_set_client_name)               \
  X(snd_strerror)

namespace kolt {

// One pointer per function, named as the function: code of this layer in namespace kolt calls
// them as it would call the library (ALSA's alloca macros included). They are null until
// AlsaLibraryLoaded() has answered true.
#define KOLT_ALSA_POINTER(name) inline decltype(&::name) name = nullptr;
KOLT_ALSA_FUNCTIONS(KOLT_ALSA_POINTER)
#undef KOLT_ALSA_POINTER

// Loads the library the first time it is called (from any thread) and answers whether its
// functions can be called; the library's own messages on standard error are silenced then,
// since this layer reports every failure itself. When it cannot be loaded, `problem` (if
// given) says why, in a line that names the library.
bool AlsaLibraryLoaded(std::string* problem = nullptr);

// Whether the library is in the process, without loading it.
bool AlsaLibraryInProcess();

}  // namespace kolt
