#pragma once
// Test double for microphone input: a scripted device list, scripted failures at every step (listing,
// configs, building, playing), and a scripted sequence of buffers (I16 or F32) and stream errors that a
// played stream delivers on a thread of its own, as a real backend does. Counters tell what the code under
// test asked for. Owner: the test. Every method may be called from any thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/audio_input.hpp"

namespace zz::platform::fake {

// A supported configuration as tests write it: format, channels and the rate range.
inline InputConfigRange config_range(SampleFormat f, std::uint16_t ch, std::uint32_t lo, std::uint32_t hi) {
  return {
      .sample_format = f, .channels = ch, .min_sample_rate = lo, .max_sample_rate = hi, .buffer_size = {}};
}

struct FakeAudioDevice {
  std::string handle;
  std::optional<std::string> name;  // nullopt: the name cannot be read
  std::vector<InputConfigRange> configs;
  std::optional<std::string> configs_error;  // querying the configs fails with this text
  std::optional<std::string> build_error;    // building a stream fails with this text
  std::optional<std::string> play_error;     // playing a stream fails with this text
};

struct ScriptedStreamError {
  std::string text;
};
// One step of what a played stream delivers, in order.
using ScriptedStep = std::variant<std::vector<std::int16_t>, std::vector<float>, ScriptedStreamError>;

class FakeAudioInput final : public AudioInput {
  struct Shared {
    mutable std::mutex mutex;  // guards every member
    std::condition_variable changed;
    std::vector<FakeAudioDevice> devices;
    std::optional<std::string> default_handle;
    std::optional<std::string> enumerate_error;
    std::vector<ScriptedStep> script;
    std::map<std::string, int> config_queries;
    int builds = 0, plays = 0, pauses = 0, releases = 0, scripts_delivered = 0;
    std::optional<StreamConfig> last_config;
    std::optional<std::string> last_handle;
    const FakeAudioDevice* find(const std::string& handle) const {
      for (const auto& d : devices)
        if (d.handle == handle) return &d;
      return nullptr;
    }
  };

  template <class F>
  auto locked(F f) const {
    std::lock_guard lock(shared_->mutex);
    return f(*shared_);
  }

 public:
  FakeAudioInput() : shared_(std::make_shared<Shared>()) {}

  // --- scripting
  void set_devices(std::vector<FakeAudioDevice> devices) {
    std::lock_guard lock(shared_->mutex);
    shared_->devices = std::move(devices);
  }
  void set_default_device(std::optional<std::string> handle) {
    std::lock_guard lock(shared_->mutex);
    shared_->default_handle = std::move(handle);
  }
  void set_enumerate_error(std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    shared_->enumerate_error = std::move(text);
  }
  void set_script(std::vector<ScriptedStep> steps) {
    std::lock_guard lock(shared_->mutex);
    shared_->script = std::move(steps);
  }
  // Changes one device's scripted failures (for example a build that fails once and then works).
  void set_build_error(const std::string& handle, std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    for (auto& d : shared_->devices)
      if (d.handle == handle) d.build_error = text;
  }
  void set_play_error(const std::string& handle, std::optional<std::string> text) {
    std::lock_guard lock(shared_->mutex);
    for (auto& d : shared_->devices)
      if (d.handle == handle) d.play_error = text;
  }

  // --- what was asked
  [[nodiscard]] int config_queries(const std::string& handle) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->config_queries.find(handle);
    return it == shared_->config_queries.end() ? 0 : it->second;
  }
  [[nodiscard]] int builds() const {
    return locked([](const Shared& s) { return s.builds; });
  }
  [[nodiscard]] int plays() const {
    return locked([](const Shared& s) { return s.plays; });
  }
  [[nodiscard]] int pauses() const {
    return locked([](const Shared& s) { return s.pauses; });
  }
  [[nodiscard]] int releases() const {
    return locked([](const Shared& s) { return s.releases; });
  }
  [[nodiscard]] int live_streams() const {
    return locked([](const Shared& s) { return s.builds - s.releases; });
  }
  [[nodiscard]] std::optional<StreamConfig> last_config() const {
    return locked([](const Shared& s) { return s.last_config; });
  }
  [[nodiscard]] std::optional<std::string> last_device_handle() const {
    return locked([](const Shared& s) { return s.last_handle; });
  }
  // Waits until a played stream has delivered its whole script (false after a time-out).
  [[nodiscard]] bool wait_script_delivered(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, limit, [&] { return shared_->scripts_delivered > 0; });
  }

  // --- AudioInput
  Result<std::vector<InputDevice>> input_devices() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->enumerate_error) return fail(*shared_->enumerate_error);
    std::vector<InputDevice> out;
    for (const auto& d : shared_->devices) out.push_back({d.handle, d.name});
    return out;
  }
  std::optional<InputDevice> default_input_device() override {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->default_handle) return std::nullopt;
    for (const auto& d : shared_->devices)
      if (d.handle == *shared_->default_handle) return InputDevice{d.handle, d.name};
    return std::nullopt;
  }
  Result<std::vector<InputConfigRange>> supported_input_configs(const InputDevice& device) override {
    std::lock_guard lock(shared_->mutex);
    ++shared_->config_queries[device.handle];
    const FakeAudioDevice* d = shared_->find(device.handle);
    if (!d) return fail("device is gone");
    if (d->configs_error) return fail(*d->configs_error);
    return d->configs;
  }
  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                          const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    std::lock_guard lock(shared_->mutex);
    const FakeAudioDevice* d = shared_->find(device.handle);
    if (!d) return fail("device is gone");
    if (d->build_error) return fail(*d->build_error);
    if (config.sample_format != SampleFormat::I16 && config.sample_format != SampleFormat::F32)
      return fail("sample format not supported");
    ++shared_->builds;
    shared_->last_config = config;
    shared_->last_handle = device.handle;
    return std::unique_ptr<InputStream>(
        new Stream(shared_, d->play_error, shared_->script, std::move(on_data), std::move(on_error)));
  }

 private:
  // Delivers its script on its own thread once played; the destructor joins that thread, so no callback runs
  // after it has returned.
  class Stream final : public InputStream {
   public:
    Stream(std::shared_ptr<Shared> shared, std::optional<std::string> play_error,
           std::vector<ScriptedStep> script, DataCallback on_data, ErrorCallback on_error)
        : shared_(std::move(shared)),
          play_error_(std::move(play_error)),
          script_(std::move(script)),
          on_data_(std::move(on_data)),
          on_error_(std::move(on_error)) {}
    ~Stream() override {
      {
        std::lock_guard lock(mutex_);
        released_ = true;
      }
      wake_.notify_all();
      if (thread_.joinable()) thread_.join();
      std::lock_guard lock(shared_->mutex);
      ++shared_->releases;
      shared_->changed.notify_all();
    }
    Result<void> play() override {
      {
        std::lock_guard lock(shared_->mutex);
        ++shared_->plays;
      }
      if (play_error_) return fail(*play_error_);
      std::lock_guard lock(mutex_);
      paused_ = false;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      wake_.notify_all();
      return {};
    }
    Result<void> pause() override {
      {
        std::lock_guard lock(shared_->mutex);
        ++shared_->pauses;
      }
      std::lock_guard lock(mutex_);
      paused_ = true;
      return {};
    }

   private:
    void run() {
      for (std::size_t i = 0;; ++i) {
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return released_ || !paused_; });
          if (released_) return;
        }
        if (i == script_.size()) break;
        std::visit(
            [&](const auto& step) {
              using T = std::decay_t<decltype(step)>;
              if constexpr (std::is_same_v<T, ScriptedStreamError>) {
                if (on_error_) on_error_(step.text);
              } else {
                if (on_data_) on_data_(SampleBuffer(std::span(step.data(), step.size())));
              }
            },
            script_[i]);
      }
      {
        std::lock_guard lock(shared_->mutex);
        ++shared_->scripts_delivered;
        shared_->changed.notify_all();
      }
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return released_; });
    }

    std::shared_ptr<Shared> shared_;
    std::optional<std::string> play_error_;
    std::vector<ScriptedStep> script_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    std::mutex mutex_;  // guards paused_ and released_
    std::condition_variable wake_;
    bool paused_ = true;
    bool released_ = false;
    std::thread thread_;  // the delivery thread, joined by the destructor
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace zz::platform::fake
