#pragma once
// The capture thread of one recording: opens the microphone, reports the outcome once on the init channel,
// then sleeps on the stop channel until a stop arrives or its sender is dropped, and stops the capture. The
// recording start creates the four channels, spawns this thread ("audio-capture", detached, never joined)
// and keeps the stop sender; the chunk and level receivers go to its tasks, which see their channels close
// when the capture ends.
#include <memory>
#include <optional>
#include <string>

#include "audio/config_cache.hpp"
#include "audio/sample_pipeline.hpp"
#include "audio/stop_channel.hpp"
#include "platform/audio_input.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "util/result.hpp"

namespace zz::audio {

// Success, or the failure text of start_capture ("NO_MICROPHONE", "audio device not found: ...", ...).
using CaptureInit = Result<void>;

struct CaptureChannels {
  runtime::UnboundedSender<PcmBytes> chunk_tx;
  runtime::UnboundedSender<float> level_tx;
  runtime::OneshotSender<CaptureInit> init_tx;
  StopReceiver stop_rx;
};

// The thread's body. On a failed start it sends the failure and ends at once, both data channels closed.
void capture_thread(const std::shared_ptr<platform::AudioInput>& input, InputConfigCache& cache,
                    const std::optional<std::string>& device_id, CaptureChannels channels);

// Starts capture_thread on a new detached thread named "audio-capture" with the process-wide configuration
// cache. When the system refuses the thread, every channel end given here is dropped (the init receiver sees
// its channel close without a result) and the error is "failed to spawn capture thread: {}".
[[nodiscard]] Result<void> spawn_capture_thread(std::shared_ptr<platform::AudioInput> input,
                                                std::optional<std::string> device_id,
                                                CaptureChannels channels);

}  // namespace zz::audio
