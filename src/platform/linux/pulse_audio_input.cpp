#include "platform/linux/pulse_audio_input.hpp"

#include <pulse/pulseaudio.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zz::platform::linux_backend {

namespace {

constexpr const char* kClientName = "Zeru Zavuz";
constexpr const char* kStreamName = "dictation-capture";
constexpr pa_usec_t kFragment = pa_usec_t{20} * 1000;  // 20 ms

// Holds the main loop's lock for a scope; a no-op on the loop's own thread, which already holds it.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop)
      : loop_(pa_threaded_mainloop_in_thread(loop) ? nullptr : loop) {
    if (loop_) pa_threaded_mainloop_lock(loop_);
  }
  ~LoopLock() {
    if (loop_) pa_threaded_mainloop_unlock(loop_);
  }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One threaded main loop with its connected context. Every use of `context` happens under the loop's lock.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (!loop) return;
    {
      LoopLock lock(loop);
      if (context) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
      }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
  }

  static Result<std::shared_ptr<Connection>> open() {
    auto c = std::make_shared<Connection>();
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop) return fail("could not create the PulseAudio main loop");
    c->context = pa_context_new(pa_threaded_mainloop_get_api(c->loop), kClientName);
    if (!c->context) return fail("could not create the PulseAudio context");
    pa_context_set_state_callback(c->context, &Connection::on_state, c->loop);
    if (pa_threaded_mainloop_start(c->loop) < 0) return fail("could not start the PulseAudio main loop");
    LoopLock lock(c->loop);
    // A failure can be reported inside the call (state FAILED) as well as by its result.
    if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return fail(pa_strerror(pa_context_errno(c->context)));
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(c->context);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return fail(pa_strerror(pa_context_errno(c->context)));
      pa_threaded_mainloop_wait(c->loop);
    }
    return c;
  }

  // Under the loop's lock.
  [[nodiscard]] bool ready() const { return pa_context_get_state(context) == PA_CONTEXT_READY; }
  [[nodiscard]] std::string error_text() const { return pa_strerror(pa_context_errno(context)); }

  // Waits (under the loop's lock) until `op` has finished or was cancelled; false when it did not complete.
  bool wait(pa_operation* op) {
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;

 private:
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }
};

struct SourceEntry {
  std::string name;
  pa_sample_spec spec{};
  bool monitor = false;
  std::string description;  // what the desktop's sound settings show; may be empty
};

// Users know a source by its description, as the desktop's sound settings show it, not by its internal
// name ("alsa_input.pci-0000_00_1f.3.analog-stereo"). Sources that share a description are told apart by
// " (2)", " (3)"... in list order; a source without a description goes by its internal name. Monitors of
// outputs are not microphones and are left out.
std::vector<InputDevice> microphones(const std::vector<SourceEntry>& sources) {
  std::vector<InputDevice> out;
  std::map<std::string, int> seen;
  for (const auto& s : sources) {
    if (s.monitor) continue;
    const std::string& shown = s.description.empty() ? s.name : s.description;
    const int n = ++seen[shown];
    out.push_back({s.name, n == 1 ? shown : shown + " (" + std::to_string(n) + ")"});
  }
  return out;
}

// The answer of one source query; the callbacks fill it on the loop's thread.
struct SourceQuery {
  pa_threaded_mainloop* loop;
  std::vector<SourceEntry> sources;
  bool failed = false;
  static void on_source(pa_context*, const pa_source_info* info, int eol, void* self) {
    auto* q = static_cast<SourceQuery*>(self);
    if (eol < 0) q->failed = true;
    if (eol == 0 && info) {
      q->sources.push_back({info->name ? info->name : "", info->sample_spec,
                            info->monitor_of_sink != PA_INVALID_INDEX,
                            info->description ? info->description : ""});
    }
    if (eol != 0) pa_threaded_mainloop_signal(q->loop, 0);
  }
};

struct ServerQuery {
  pa_threaded_mainloop* loop;
  std::optional<std::string> default_source;
  static void on_server(pa_context*, const pa_server_info* info, void* self) {
    auto* q = static_cast<ServerQuery*>(self);
    if (info && info->default_source_name) q->default_source = info->default_source_name;
    pa_threaded_mainloop_signal(q->loop, 0);
  }
};

struct SuccessQuery {
  pa_threaded_mainloop* loop;
  bool success = false;
  static void on_done(pa_stream*, int ok, void* self) {
    auto* q = static_cast<SuccessQuery*>(self);
    q->success = ok != 0;
    pa_threaded_mainloop_signal(q->loop, 0);
  }
};

// One record stream. Its callbacks run on the loop's thread under the loop's lock; the destructor clears them
// under that lock, so none runs once it has returned.
class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::shared_ptr<Connection> conn, const StreamConfig& config,
                   AudioInput::DataCallback on_data, AudioInput::ErrorCallback on_error)
      : conn_(std::move(conn)),
        format_(config.sample_format),
        frame_bytes_(std::size_t{config.channels} * (config.sample_format == SampleFormat::F32 ? 4u : 2u)),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    {
      LoopLock lock(conn_->loop);
      if (stream_) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    on_data_ = nullptr;  // the owner's state (and its channel senders) goes now
    on_error_ = nullptr;
  }

  // Connects the stream, corked, to exactly `source`. Under the loop's lock.
  Result<void> connect(const std::string& source, const StreamConfig& config) {
    pa_sample_spec spec{};
    spec.format = config.sample_format == SampleFormat::F32 ? PA_SAMPLE_FLOAT32LE : PA_SAMPLE_S16LE;
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    if (config.channels == 0 || config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec))
      return fail(pa_strerror(PA_ERR_INVALID));
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    stream_ = pa_stream_new(conn_->context, kStreamName, &spec, &map);
    if (!stream_) return fail(conn_->error_text());
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // the server's default for everything but the fragment
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragment, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail(conn_->error_text());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(conn_->error_text());
      pa_threaded_mainloop_wait(conn_->loop);
    }
    // A server may quietly attach a stream for an unknown source to another one; that is not this device.
    const char* attached = pa_stream_get_device_name(stream_);
    if (!attached || source != attached) return fail(pa_strerror(PA_ERR_NOENTITY));
    connected_ = true;
    return {};
  }

  Result<void> play() override { return cork(false); }
  Result<void> pause() override { return cork(true); }

 private:
  Result<void> cork(bool paused) {
    LoopLock lock(conn_->loop);
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return fail(conn_->error_text());
    SuccessQuery q{conn_->loop};
    if (!conn_->wait(pa_stream_cork(stream_, paused ? 1 : 0, &SuccessQuery::on_done, &q)) || !q.success)
      return fail(conn_->error_text());
    return {};
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    pa_threaded_mainloop_signal(me->conn_->loop, 0);
    const pa_stream_state_t state = pa_stream_get_state(s);
    // After a successful connect, a failed or ended stream means the device or the server went away.
    if (me->connected_ && !me->reported_ && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
      me->reported_ = true;
      if (me->on_error_) me->on_error_(me->conn_->error_text());
    }
  }

  static void on_read(pa_stream* s, std::size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) me->deliver(static_cast<const std::uint8_t*>(data), bytes);  // no data: a hole, skipped
      pa_stream_drop(s);
    }
  }

  // Hands whole frames to the data callback; a partial frame waits for the next fragment.
  void deliver(const std::uint8_t* data, std::size_t bytes) {
    carry_.insert(carry_.end(), data, data + bytes);
    const std::size_t usable = carry_.size() / frame_bytes_ * frame_bytes_;
    if (usable == 0) return;
    if (format_ == SampleFormat::F32) {
      f32_.resize(usable / 4);
      std::memcpy(f32_.data(), carry_.data(), usable);
      if (on_data_) on_data_(SampleBuffer(std::span<const float>(f32_)));
    } else {
      i16_.resize(usable / 2);
      std::memcpy(i16_.data(), carry_.data(), usable);
      if (on_data_) on_data_(SampleBuffer(std::span<const std::int16_t>(i16_)));
    }
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(usable));
  }

  std::shared_ptr<Connection> conn_;
  SampleFormat format_;
  std::size_t frame_bytes_;
  AudioInput::DataCallback on_data_;
  AudioInput::ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  bool connected_ = false;
  bool reported_ = false;
  // Used on the loop's thread only: bytes of an unfinished frame, and aligned copies handed to the callback
  // (little-endian samples, which is the machine's order on every platform this backend runs on).
  std::vector<std::uint8_t> carry_;
  std::vector<std::int16_t> i16_;
  std::vector<float> f32_;
};

class PulseAudioInput final : public AudioInput {
 public:
  Result<std::vector<InputDevice>> input_devices() override {
    auto sources = list_sources();
    if (!sources) return fail(sources.error());
    return microphones(*sources);
  }

  std::optional<InputDevice> default_input_device() override {
    auto conn = connection();
    if (!conn) return std::nullopt;
    std::optional<std::string> name;
    {
      LoopLock lock((*conn)->loop);
      ServerQuery q{(*conn)->loop, std::nullopt};
      if (!(*conn)->wait(pa_context_get_server_info((*conn)->context, &ServerQuery::on_server, &q)))
        return std::nullopt;
      name = q.default_source;
    }
    if (!name) return std::nullopt;
    // The whole list, so that the default carries the same shown name as its entry there.
    auto sources = list_sources();
    if (!sources) return std::nullopt;
    for (auto& device : microphones(*sources))
      if (device.handle == *name) return std::move(device);
    return std::nullopt;  // absent, or a monitor, which is not a microphone
  }

  Result<std::vector<InputConfigRange>> supported_input_configs(const InputDevice& device) override {
    auto conn = connection();
    if (!conn) return fail(conn.error());
    auto source = find_source(**conn, device.handle);
    if (!source) return fail(source.error());
    const std::uint16_t channels = source->spec.channels;
    const std::uint32_t rate = source->spec.rate;
    // The source's own channels and rate; the server converts the sample type, so both are offered.
    return std::vector<InputConfigRange>{
        {SampleFormat::I16, channels, rate, rate, std::nullopt},
        {SampleFormat::F32, channels, rate, rate, std::nullopt},
    };
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device,
                                                          const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) override {
    if (config.sample_format != SampleFormat::I16 && config.sample_format != SampleFormat::F32)
      return fail("sample format not supported");
    auto conn = connection();
    if (!conn) return fail(conn.error());
    auto source = find_source(**conn, device.handle);
    if (!source) return fail(source.error());
    if (source->monitor) return fail(pa_strerror(PA_ERR_NOENTITY));
    auto stream = std::make_unique<PulseInputStream>(*conn, config, std::move(on_data), std::move(on_error));
    Result<void> connected;
    {
      LoopLock lock((*conn)->loop);
      connected = stream->connect(device.handle, config);
    }
    if (!connected) return fail(connected.error());  // the stream is released here
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  // The live connection, made again when there is none or the last one failed.
  Result<std::shared_ptr<Connection>> connection() {
    std::lock_guard lock(mutex_);
    if (conn_) {
      LoopLock loop_lock(conn_->loop);
      if (conn_->ready()) return conn_;
    }
    conn_.reset();
    auto fresh = Connection::open();
    if (!fresh) return fail(fresh.error());
    conn_ = *fresh;
    return conn_;
  }

  Result<std::vector<SourceEntry>> list_sources() {
    auto conn = connection();
    if (!conn) return fail(conn.error());
    LoopLock lock((*conn)->loop);
    SourceQuery q{(*conn)->loop, {}, false};
    if (!(*conn)->wait(pa_context_get_source_info_list((*conn)->context, &SourceQuery::on_source, &q)) ||
        q.failed)
      return fail((*conn)->error_text());
    return std::move(q.sources);
  }

  static Result<SourceEntry> find_source(Connection& conn, const std::string& name) {
    LoopLock lock(conn.loop);
    SourceQuery q{conn.loop, {}, false};
    const bool done = conn.wait(
        pa_context_get_source_info_by_name(conn.context, name.c_str(), &SourceQuery::on_source, &q));
    if (!done || q.failed || q.sources.empty()) {
      const int err = pa_context_errno(conn.context);
      return fail(pa_strerror(err == PA_OK ? PA_ERR_NOENTITY : err));
    }
    return q.sources.front();
  }

  std::mutex mutex_;  // guards conn_ (the pointer only; the connection has its own loop lock)
  std::shared_ptr<Connection> conn_;
};

}  // namespace

std::shared_ptr<AudioInput> make_pulse_audio_input() { return std::make_shared<PulseAudioInput>(); }

}  // namespace zz::platform::linux_backend
