#pragma once
// Opening the microphone for one recording and the start-up prewarm. start_capture runs on the calling thread
// (the capture thread of a recording) and blocks on the backend; the stream's callbacks then run on the
// backend's thread and feed a CaptureSink.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/config_cache.hpp"
#include "audio/sample_pipeline.hpp"
#include "platform/audio_input.hpp"
#include "util/result.hpp"

namespace zz::audio {

// A started capture. Owned by the capture thread; destroying it stops the capture.
class CaptureHandle {
 public:
  CaptureHandle(std::shared_ptr<std::atomic<bool>> is_capturing,
                std::unique_ptr<platform::InputStream> stream);
  CaptureHandle(const CaptureHandle&) = delete;
  CaptureHandle& operator=(const CaptureHandle&) = delete;
  ~CaptureHandle();

  [[nodiscard]] bool is_capturing() const { return is_capturing_->load(); }

 private:
  friend void stop_capture(CaptureHandle& handle);
  std::shared_ptr<std::atomic<bool>> is_capturing_;  // shared with the stream's CaptureSink
  std::mutex stream_mutex_;                          // guards stream_; taken only by stop_capture
  std::unique_ptr<platform::InputStream> stream_;
};

// Selects the device, takes its configuration from the cache (or chooses and stores one), builds and plays a
// stream whose data callback owns a CaptureSink with `outputs`. On failure the outputs are dropped before it
// returns, and a configuration that failed to build or play is dropped from the cache.
[[nodiscard]] Result<std::unique_ptr<CaptureHandle>> start_capture(
    platform::AudioInput& input, InputConfigCache& cache, const std::optional<std::string>& device_id,
    CaptureOutputs outputs);

// Clears the flag, then pauses and releases the stream (waiting for a callback in progress). Idempotent.
void stop_capture(CaptureHandle& handle);

// The start-up warm-up: selects the device, fills its cache entry, builds a stream and releases it unplayed.
// The outcome is only logged.
void prewarm_audio(platform::AudioInput& input, InputConfigCache& cache,
                   const std::optional<std::string>& device_id);

// Body of the start-up prewarm thread: prewarm_audio on the process-wide cache.
void prewarm_thread(const std::shared_ptr<platform::AudioInput>& input,
                    const std::optional<std::string>& device_id);

// Starts the prewarm thread ("audio-prewarm", detached) with a copy of the audio_device_id setting; for
// setup_app. Fails with "failed to spawn thread" when the system refuses the thread.
[[nodiscard]] Result<void> spawn_prewarm_thread(std::shared_ptr<platform::AudioInput> input,
                                                std::optional<std::string> device_id);

}  // namespace zz::audio
