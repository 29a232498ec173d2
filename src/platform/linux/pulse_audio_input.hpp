#pragma once
// Microphone input through the PulseAudio client library (also served by PipeWire's pulse server).
// Devices are PulseAudio sources, known by their source name; monitor sources (the loopback of an output) are
// not offered. Each device reports its own sample format's channels and rate, as I16 and as F32 (the server
// converts the sample type); streams are opened on that exact source (never moved to another one, so a
// vanished device ends the stream with an error) with 20 ms fragments. One connection (a threaded main loop
// and its context) is made on first use and made again after it fails; it is shared by every call and every
// stream, and lives as long as the backend or its last stream.
#include <memory>

#include "platform/audio_input.hpp"

namespace zz::platform::linux_backend {

[[nodiscard]] std::shared_ptr<AudioInput> make_pulse_audio_input();

}  // namespace zz::platform::linux_backend
