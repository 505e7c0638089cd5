/*
 * Reads MIDI from ALSA in two ways, as raw bytes from one device or as events of a sequencer
 * client, and lists the inputs of both kinds. An Open function checks that the library is loaded,
 * opens a non-blocking handle, gives it to an input object and calls StartReading. From then on
 * the input's ReadReady drains the handle and publishes what it finds, stamped with the arrival
 * time it was given. The input object owns the handle and closes it in its destructor, after
 * reading has stopped.
 */
#include "kolt/audio/alsa_midi_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kolt/audio/alsa_library.h"
#include "kolt/audio/polled_midi_input.h"

namespace kolt {

namespace {

constexpr const char* kSequencerDevice = "/dev/snd/seq";
constexpr const char* kClientName = "KOLT";
constexpr const char* kPortName = "KOLT input";
constexpr std::size_t kRawReadSize = 256;
// A port must have both bits: it can be read, and others may subscribe to it. Tests compare the
// masked value with the whole mask, so one bit alone does not pass.
constexpr unsigned kReadableCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

// Calls snd_strerror through its pointer, so it may be used only once AlsaLibraryLoaded has
// answered true.
std::string InputText(const std::string& name, const std::string& what, int error) {
  return "MIDI input \"" + name + "\": " + what + ": " + snd_strerror(error);
}

// Raw MIDI bytes from one ALSA raw MIDI device.
class AlsaRawMidiInput : public PolledMidiInput {
 public:
  AlsaRawMidiInput(const std::string& name, snd_rawmidi_t* device)
      : PolledMidiInput(name), device_(device) {}
  // Reading stops here and not in the base destructor, because by then device_ and this class's
  // overrides would be gone. The handle is closed last, as reading uses it.
  ~AlsaRawMidiInput() override {
    StopReading();
    snd_rawmidi_close(device_);
  }

  using PolledMidiInput::StartReading;

 protected:
  // ALSA answers a negative number on an error; that counts as no descriptors.
  int Descriptors(pollfd* fds, int room) override {
    return std::max(0, snd_rawmidi_poll_descriptors(device_, fds, static_cast<unsigned>(room)));
  }

  // Reads until the device has nothing more, so a burst longer than the 256-byte buffer is taken
  // in several rounds, each with the same arrival time. True means reading can go on; false
  // follows a recorded failure.
  bool ReadReady(const pollfd*, int, MidiClock::time_point arrival) override {
    std::uint8_t bytes[kRawReadSize];
    for (;;) {
      const ssize_t got = snd_rawmidi_read(device_, bytes, sizeof bytes);
      if (got > 0) {
        PublishBytes(bytes, static_cast<std::size_t>(got), arrival);
        continue;
      }
      if (got == -EAGAIN || got == 0) return true;
      if (got == -EINTR) continue;
      SetFailure(InputText(Name(), "reading failed", static_cast<int>(got)));
      return false;
    }
  }

 private:
  snd_rawmidi_t* device_;
};

// Takes a port that can be subscribed to for reading, is not marked as closed to outside
// connections, and declares itself hardware. Ports of other programs normally fail the last test.
bool IsHardwareOutput(const snd_seq_port_info_t* port) {
  const unsigned caps = snd_seq_port_info_get_capability(port);
  const unsigned type = snd_seq_port_info_get_type(port);
  return (caps & kReadableCaps) == kReadableCaps && (caps & SND_SEQ_PORT_CAP_NO_EXPORT) == 0 &&
         (type & SND_SEQ_PORT_TYPE_HARDWARE) != 0;
}

// A sequencer event as a channel message; false for every other kind of event.
bool ChannelMessageOf(const snd_seq_event_t& event, MidiMessage& message) {
  // The masks keep the message well formed: a channel stays within 0 to 15, and a data byte never
  // has its top bit set, which would make it a status byte.
  const auto channel = static_cast<std::uint8_t>(event.data.note.channel & 0x0F);
  const auto low = [](int value) { return static_cast<std::uint8_t>(value & 0x7F); };
  switch (event.type) {
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
    case SND_SEQ_EVENT_KEYPRESS: {
      // The status byte is the kind with the channel in its low four bits: a note-on for channel
      // 2, counted from 0, gives 0x90 | 2 = 0x92.
      const std::uint8_t kind = event.type == SND_SEQ_EVENT_NOTEON    ? 0x90
                                : event.type == SND_SEQ_EVENT_NOTEOFF ? 0x80
                                                                      : 0xA0;
      message = {static_cast<std::uint8_t>(kind | channel), low(event.data.note.note),
                 low(event.data.note.velocity)};
      return true;
    }
    case SND_SEQ_EVENT_CONTROLLER:
      message = {static_cast<std::uint8_t>(0xB0 | (event.data.control.channel & 0x0F)),
                 low(static_cast<int>(event.data.control.param)), low(event.data.control.value)};
      return true;
    // These two kinds carry one data byte, so the third byte of the message is 0.
    case SND_SEQ_EVENT_PGMCHANGE:
    case SND_SEQ_EVENT_CHANPRESS: {
      const std::uint8_t kind = event.type == SND_SEQ_EVENT_PGMCHANGE ? 0xC0 : 0xD0;
      message = {static_cast<std::uint8_t>(kind | (event.data.control.channel & 0x0F)),
                 low(event.data.control.value), 0};
      return true;
    }
    case SND_SEQ_EVENT_PITCHBEND: {
      // The sequencer gives the bend as a signed number around 0, while MIDI sends 14 bits around
      // 8192, low seven bits first. A centred wheel, 0, becomes 8192 and so the bytes 0 and 64;
      // 8191 becomes 16383 and so 127 and 127. The clamp keeps a value outside the range from
      // wrapping round.
      const int bend = std::clamp(event.data.control.value + 8192, 0, 16383);
      message = {static_cast<std::uint8_t>(0xE0 | (event.data.control.channel & 0x0F)), low(bend),
                 low(bend >> 7)};
      return true;
    }
    default:
      return false;
  }
}

// The client "KOLT" and its input port.
class AlsaSequencerInput : public PolledMidiInput {
 public:
  AlsaSequencerInput(snd_seq_t* sequencer, int port, bool connectAll)
      : PolledMidiInput(connectAll ? "auto" : "sequencer"),
        sequencer_(sequencer),
        port_(port),
        connectAll_(connectAll) {}
  ~AlsaSequencerInput() override {
    StopReading();
    snd_seq_close(sequencer_);
  }

  using PolledMidiInput::StartReading;

  // Connects the port `address` names to the input port.
  bool ConnectFrom(const std::string& address, std::string& problem) {
    snd_seq_addr_t source{};
    int error = snd_seq_parse_address(sequencer_, &source, address.c_str());
    // Connects only when the address could be parsed, so `error` holds the first failure for the
    // message.
    if (error == 0) error = snd_seq_connect_from(sequencer_, port_, source.client, source.port);
    if (error < 0) problem = InputText(address, "cannot connect to the sequencer port", error);
    return error == 0;
  }

  // Connects every hardware output present and listens to the announcements of new ones.
  void ConnectAll() {
    // Subscribes to the announcements before the walk, so that a port that appears during it is
    // not missed. Results of connecting are not checked here: one port that refuses does not keep
    // the others from being connected.
    snd_seq_connect_from(sequencer_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // -1 stands before the first client; each query moves on to the next one and fails after the
    // last. The ports of each client are walked the same way, which is why the port goes back to
    // -1 for every client.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(sequencer_, client) >= 0) {
      snd_seq_port_info_set_client(port, snd_seq_client_info_get_client(client));
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(sequencer_, port) >= 0) ConnectIfHardware(port);
    }
  }

 protected:
  int Descriptors(pollfd* fds, int room) override {
    return std::max(0,
                    snd_seq_poll_descriptors(sequencer_, fds, static_cast<unsigned>(room), POLLIN));
  }

  // Takes events until the queue is empty. Channel messages are published; the start of a new port
  // leads to a connection, but only for an input opened with connectAll; other events are dropped.
  bool ReadReady(const pollfd*, int, MidiClock::time_point arrival) override {
    for (;;) {
      snd_seq_event_t* event = nullptr;
      const int got = snd_seq_event_input(sequencer_, &event);
      if (got == -EAGAIN) return true;
      if (got == -ENOSPC || got == -EINTR) continue;  // events lost to an overrun: read on
      if (got < 0) {
        SetFailure(InputText(Name(), "reading failed", got));
        return false;
      }
      if (event == nullptr) continue;
      MidiMessage message;
      if (ChannelMessageOf(*event, message)) {
        Publish({arrival, message});
      } else if (event->type == SND_SEQ_EVENT_PORT_START && connectAll_) {
        ConnectAnnounced(event->data.addr);
      }
    }
  }

 private:
  void ConnectIfHardware(const snd_seq_port_info_t* port) {
    const int client = snd_seq_port_info_get_client(port);
    // The input's own client also turns up in the walk and is left out.
    if (client == snd_seq_client_id(sequencer_) || !IsHardwareOutput(port)) return;
    snd_seq_connect_from(sequencer_, port_, client, snd_seq_port_info_get_port(port));
  }

  // An announcement holds only the address, so the port's capabilities and type are looked up
  // before it is judged. A port that has gone again by then is passed over.
  void ConnectAnnounced(const snd_seq_addr_t& address) {
    snd_seq_port_info_t* port = nullptr;
    snd_seq_port_info_alloca(&port);
    if (snd_seq_get_any_port_info(sequencer_, address.client, address.port, port) == 0) {
      ConnectIfHardware(port);
    }
  }

  snd_seq_t* sequencer_;
  int port_;
  bool connectAll_;
};

// Uses a short-lived client of its own for the listing. If the sequencer cannot be opened, the
// list stays as it was.
void AppendSequencerPorts(std::vector<AudioDeviceInfo>& inputs) {
  snd_seq_t* sequencer = nullptr;
  if (snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0) return;
  snd_seq_client_info_t* client = nullptr;
  snd_seq_port_info_t* port = nullptr;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(sequencer, client) >= 0) {
    const int id = snd_seq_client_info_get_client(client);
    snd_seq_port_info_set_client(port, id);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(sequencer, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      // The port type is not tested here, so ports of other programs are listed along with
      // hardware, unlike in ConnectIfHardware.
      if ((caps & kReadableCaps) != kReadableCaps || (caps & SND_SEQ_PORT_CAP_NO_EXPORT)) continue;
      // Client 24 with port 0 is listed as "24:0", a form that ConnectFrom accepts as an address.
      inputs.push_back({std::to_string(id) + ":" + std::to_string(snd_seq_port_info_get_port(port)),
                        std::string(snd_seq_client_info_get_name(client)) + ": " +
                            snd_seq_port_info_get_name(port)});
    }
  }
  snd_seq_close(sequencer);
}

void AppendRawInputsOfCard(int card, std::vector<AudioDeviceInfo>& inputs) {
  snd_ctl_t* control = nullptr;
  const std::string cardName = "hw:" + std::to_string(card);
  if (snd_ctl_open(&control, cardName.c_str(), 0) < 0) return;
  snd_rawmidi_info_t* info = nullptr;
  snd_rawmidi_info_alloca(&info);
  // -1 asks for the first device; the query sets it back to -1 after the last, which ends the
  // loop.
  int device = -1;
  while (snd_ctl_rawmidi_next_device(control, &device) == 0 && device >= 0) {
    snd_rawmidi_info_set_device(info, static_cast<unsigned>(device));
    // Asking for subdevice 0 of the input direction shows whether the device has inputs at all and
    // how many. An output-only device fails the query and is skipped.
    snd_rawmidi_info_set_subdevice(info, 0);
    snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_INPUT);
    if (snd_ctl_rawmidi_info(control, info) < 0) continue;
    const unsigned subdevices = snd_rawmidi_info_get_subdevices_count(info);
    for (unsigned sub = 0; sub < subdevices; ++sub) {
      snd_rawmidi_info_set_subdevice(info, sub);
      if (snd_ctl_rawmidi_info(control, info) < 0) continue;
      inputs.push_back({cardName + "," + std::to_string(device) + "," + std::to_string(sub),
                        snd_rawmidi_info_get_name(info)});
    }
  }
  snd_ctl_close(control);
}

}  // namespace

bool AlsaSequencerPresent() {
  return ::access(kSequencerDevice, F_OK) == 0;
}

std::unique_ptr<MidiInput> OpenAlsaRawMidi(const std::string& name, std::string& problem) {
  if (!AlsaLibraryLoaded(&problem)) {
    // Built without InputText, since snd_strerror is still a null pointer when the library did not
    // load.
    problem = "MIDI input \"" + name + "\": cannot open: " + problem;
    return nullptr;
  }
  snd_rawmidi_t* device = nullptr;
  // The null second argument opens no output side. Non-blocking mode is needed because ReadReady
  // reads until -EAGAIN; a blocking read would hold it there.
  const int error = snd_rawmidi_open(&device, nullptr, name.c_str(), SND_RAWMIDI_NONBLOCK);
  if (error < 0) {
    problem = InputText(name, "cannot open", error);
    return nullptr;
  }
  // The input owns the device from here, so returning nullptr below also closes it.
  auto input = std::make_unique<AlsaRawMidiInput>(name, device);
  if (!input->StartReading(problem)) return nullptr;
  return input;
}

std::unique_ptr<MidiInput> OpenAlsaSequencer(bool connectAll,
                                             const std::vector<std::string>& addresses,
                                             std::string& problem) {
  // Only for messages: "auto", the first address, or nothing when neither was given.
  const std::string named = connectAll ? "auto" : addresses.empty() ? "" : addresses.front();
  // Tested before the library is loaded, so a machine without the sequencer gets a message naming
  // the missing device and does not load libasound for it.
  if (!AlsaSequencerPresent()) {
    problem = "--midi-in=" + named + " needs the ALSA sequencer, which this machine lacks (" +
              kSequencerDevice + " is missing)";
    return nullptr;
  }
  if (!AlsaLibraryLoaded(&problem)) {
    problem = "MIDI input \"" + named + "\": cannot open the sequencer: " + problem;
    return nullptr;
  }
  snd_seq_t* sequencer = nullptr;
  int error = snd_seq_open(&sequencer, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  if (error < 0) {
    problem = InputText(named, "cannot open the sequencer", error);
    return nullptr;
  }
  snd_seq_set_client_name(sequencer, kClientName);
  // The port is one that others write to and may subscribe to; that is what makes it an input for
  // this program.
  const int port = snd_seq_create_simple_port(
      sequencer, kPortName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (port < 0) {
    problem = InputText(named, "cannot create the sequencer port", port);
    snd_seq_close(sequencer);
    return nullptr;
  }
  // Up to here a failure has to close the sequencer by hand; from here the input's destructor does
  // it.
  auto input = std::make_unique<AlsaSequencerInput>(sequencer, port, connectAll);
  // An address the user named must connect, or the whole opening fails. ConnectAll is more lenient
  // with the ports it finds itself.
  for (const std::string& address : addresses) {
    if (!input->ConnectFrom(address, problem)) return nullptr;
  }
  if (connectAll) input->ConnectAll();
  // Comes after the connections, so that ReadReady does not use the handle while it is still being
  // set up.
  if (!input->StartReading(problem)) return nullptr;
  return input;
}

// Without the library the list is empty and no reason is given. Raw devices are listed even when
// the sequencer is absent.
std::vector<AudioDeviceInfo> ListAlsaMidiInputs() {
  std::vector<AudioDeviceInfo> inputs;
  if (!AlsaLibraryLoaded()) return inputs;
  if (AlsaSequencerPresent()) AppendSequencerPorts(inputs);
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) AppendRawInputsOfCard(card, inputs);
  return inputs;
}

}  // namespace kolt
