#include "hotkey/requests.hpp"

#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::hotkey {
namespace {

// Stands in until the application wires the recording in.
class NoRecorder final : public Recorder {
 public:
  runtime::Task<Result<StartedRecording>> start() override { co_return fail("recording is not available"); }
  runtime::Task<Result<std::string>> stop() override { co_return fail("not currently recording"); }
  runtime::Task<Result<void>> cancel(std::optional<std::uint64_t>) override { co_return Result<void>{}; }
};

}  // namespace

std::size_t count_chars(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

RecordingRequests::RecordingRequests(state::HotkeyManager& manager, platform::GlobalShortcuts& shortcuts,
                                     runtime::Runtime& runtime)
    : manager_(manager),
      escape_(manager, shortcuts),
      runtime_(runtime),
      recorder_(std::make_shared<NoRecorder>()) {}

void RecordingRequests::set_recorder(std::shared_ptr<Recorder> recorder) {
  std::lock_guard lock(recorder_mutex_);
  recorder_ = std::move(recorder);
}

std::shared_ptr<Recorder> RecordingRequests::recorder() const {
  std::lock_guard lock(recorder_mutex_);
  return recorder_;
}

void RecordingRequests::on_global_shortcut(const std::string& shortcut, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed || shortcut != kEscapeShortcut) return;
  if (manager_.is_recording().exchange(false)) spawn_cancel();
}

void RecordingRequests::toggle_recording() {
  // One compare-and-swap flips the flag, so of two toggles at once one starts and the other stops.
  auto& flag = manager_.is_recording();
  bool was = flag.load();
  while (!flag.compare_exchange_weak(was, !was)) {
  }
  if (was)
    spawn_stop();
  else
    spawn_start(StartVariant::Toggle);
}

void RecordingRequests::start_recording_on_hold() {
  if (!manager_.is_recording().exchange(true)) spawn_start(StartVariant::Hold);
}

void RecordingRequests::stop_recording_if_active() {
  const bool was = manager_.is_recording().exchange(false);
  log::info(log::target::kHotkeyManager, "stop_recording_if_active: was_recording={}", was);
  if (was) spawn_stop();
}

void RecordingRequests::cancel_recording_if_active() {
  if (manager_.is_recording().exchange(false)) spawn_cancel();
}

void RecordingRequests::spawn_start(StartVariant variant) {
  const std::uint64_t seq = start_seq_.fetch_add(1) + 1;
  (void)runtime_.spawn([this, variant, seq] { return start_task(variant, seq); });
}

void RecordingRequests::spawn_stop() {
  (void)runtime_.spawn([this] { return stop_task(); });
}

void RecordingRequests::spawn_cancel() {
  (void)runtime_.spawn([this] { return cancel_task(); });
}

runtime::Task<void> RecordingRequests::start_task(StartVariant variant, std::uint64_t start_seq) {
  escape_.register_esc_shortcut();
  auto started = co_await recorder()->start();
  if (!started) {
    log::warn(log::target::kHotkeyManager, "start recording failed: {}", started.error());
    // A newer start owns the flag and Escape now: leave them to it.
    if (start_seq_.load() == start_seq) {
      manager_.is_recording().store(false);
      escape_.unregister_esc_shortcut();
    }
    co_return;
  }
  if (manager_.is_recording().load()) co_return;
  // A start that undid itself left nothing running.
  if (!started->recording_id) co_return;
  log::warn(log::target::kHotkeyManager, "{}",
            variant == StartVariant::Toggle
                ? "toggle-stop raced session init — cancelling orphan recording"
                : "hotkey released before session ready — cancelling orphan recording");
  // Only this start's own recording, never one a newer start made current.
  (void)co_await recorder()->cancel(started->recording_id);
  // The stop that came first may have released Escape before this start's registration reached the
  // desktop; the release follows the flag, so a newer start keeps its Escape.
  escape_.unregister_esc_shortcut();
}

runtime::Task<void> RecordingRequests::stop_task() {
  escape_.unregister_esc_shortcut();
  auto text = co_await recorder()->stop();
  if (text)
    log::info(log::target::kHotkeyManager, "transcription complete ({} chars)", count_chars(*text));
  else
    log::warn(log::target::kHotkeyManager, "stop recording failed: {}", text.error());
}

runtime::Task<void> RecordingRequests::cancel_task() {
  escape_.unregister_esc_shortcut();
  auto r = co_await recorder()->cancel(std::nullopt);
  if (!r) log::warn(log::target::kHotkeyManager, "cancel recording failed: {}", r.error());
}

}  // namespace zz::hotkey
