#include "audio/capture.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "audio/device_selection.hpp"
#include "audio/elapsed.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/thread_name.hpp"

namespace zz::audio {

using platform::SampleFormat;
using Clock = std::chrono::steady_clock;

namespace {

bool can_open(SampleFormat f) { return f == SampleFormat::I16 || f == SampleFormat::F32; }

platform::StreamConfig stream_config(const CachedInputConfig& c) {
  return {.sample_format = c.sample_format, .channels = c.channels, .sample_rate = c.sample_rate};
}

}  // namespace

CaptureHandle::CaptureHandle(std::shared_ptr<std::atomic<bool>> is_capturing,
                             std::unique_ptr<platform::InputStream> stream)
    : is_capturing_(std::move(is_capturing)), stream_(std::move(stream)) {}

CaptureHandle::~CaptureHandle() { stop_capture(*this); }

void stop_capture(CaptureHandle& handle) {
  handle.is_capturing_->store(false);
  std::unique_ptr<platform::InputStream> stream;
  {
    std::lock_guard lock(handle.stream_mutex_);
    stream = std::move(handle.stream_);
    if (stream) {
      (void)stream->pause();  // an error here changes nothing: the stream is released next
      stream.reset();         // waits for a callback in progress; the sink and its senders go with it
    }
  }
}

Result<std::unique_ptr<CaptureHandle>> start_capture(platform::AudioInput& input, InputConfigCache& cache,
                                                     const std::optional<std::string>& device_id,
                                                     CaptureOutputs outputs) {
  auto device = select_input_device(input, device_id);
  if (!device) return fail(device.error());
  const std::string name = device_name_or_unknown(*device);
  log::info(log::target::kAudioCapture, "using audio device: {}", name);

  const auto t0 = Clock::now();
  CachedInputConfig config;
  if (auto cached = cache.lookup(name)) {
    config = *cached;
    log::info(log::target::kAudioCapture, "input config from cache ({})", format_elapsed(Clock::now() - t0));
  } else {
    auto ranges = input.supported_input_configs(*device);
    if (!ranges) return fail("could not query device configs: " + ranges.error());
    auto chosen = choose_input_config(*ranges);
    if (!chosen) return fail(chosen.error());
    config = *chosen;
    cache.store(name, config);
    log::info(log::target::kAudioCapture, "input config selection took {}",
              format_elapsed(Clock::now() - t0));
  }
  log::info(log::target::kAudioCapture, "audio config: {}Hz, {}ch, {} (target: {}Hz mono i16)",
            config.sample_rate, config.channels, sample_format_name(config.sample_format), kTargetSampleRate);

  auto is_capturing = std::make_shared<std::atomic<bool>>(true);
  auto sink =
      std::make_shared<CaptureSink>(config.channels, config.sample_rate, is_capturing, std::move(outputs));

  const auto t1 = Clock::now();
  if (!can_open(config.sample_format))
    return fail(fmt::format("unsupported audio format: {}", sample_format_name(config.sample_format)));
  auto on_data = [sink = std::move(sink)](const platform::SampleBuffer& buffer) {
    std::visit([&](auto samples) { sink->convert_input_samples(samples); }, buffer);
  };
  auto on_error = [](const std::string& error) {
    log::error(log::target::kAudioCapture, "audio capture error: {}", error);
  };
  auto stream =
      input.build_input_stream(*device, stream_config(config), std::move(on_data), std::move(on_error));
  if (!stream) {
    cache.forget_failed(name, config);
    return fail("could not build audio stream: " + stream.error());
  }
  if (auto played = (*stream)->play(); !played) {
    stream->reset();
    cache.forget_failed(name, config);
    return fail("could not start audio stream: " + played.error());
  }
  log::info(log::target::kAudioCapture, "audio capture started (stream build+play took {})",
            format_elapsed(Clock::now() - t1));
  return std::make_unique<CaptureHandle>(std::move(is_capturing), std::move(*stream));
}

void prewarm_audio(platform::AudioInput& input, InputConfigCache& cache,
                   const std::optional<std::string>& device_id) {
  const auto start = Clock::now();
  auto device = select_input_device(input, device_id);
  if (!device) {
    log::info(log::target::kAudioCapture, "audio prewarm skipped: {}", device.error());
    return;
  }
  const std::string name = device_name_or_unknown(*device);
  CachedInputConfig config;
  if (auto cached = cache.lookup(name)) {
    config = *cached;
  } else {
    auto ranges = input.supported_input_configs(*device);
    if (!ranges) {
      log::info(log::target::kAudioCapture, "audio prewarm skipped (configs): {}", ranges.error());
      return;
    }
    auto chosen = choose_input_config(*ranges);
    if (!chosen) {
      log::info(log::target::kAudioCapture, "audio prewarm skipped (select): {}", chosen.error());
      return;
    }
    config = *chosen;
    cache.store(name, config);
  }
  if (!can_open(config.sample_format)) return;
  // discard_prewarm_samples: the stream is never played, and anything it might deliver is dropped unread.
  auto stream = input.build_input_stream(
      *device, stream_config(config), [](const platform::SampleBuffer&) {}, [](const std::string&) {});
  if (!stream) {
    cache.forget_failed(name, config);
    log::info(log::target::kAudioCapture, "audio prewarm build failed: {}", stream.error());
    return;
  }
  stream->reset();
  log::info(log::target::kAudioCapture, "audio prewarm done in {} ({})", format_elapsed(Clock::now() - start),
            name);
}

void prewarm_thread(const std::shared_ptr<platform::AudioInput>& input,
                    const std::optional<std::string>& device_id) {
  util::name_this_thread("audio-prewarm");
  if (input) prewarm_audio(*input, input_config_cache(), device_id);
}

Result<void> spawn_prewarm_thread(std::shared_ptr<platform::AudioInput> input,
                                  std::optional<std::string> device_id) {
  try {
    std::thread(prewarm_thread, std::move(input), std::move(device_id)).detach();
  } catch (const std::system_error&) {
    return fail("failed to spawn thread");
  }
  return {};
}

}  // namespace zz::audio
