#pragma once
// The hotkey manager's requests: each start, stop or cancel that a key, the tray or the Escape shortcut asks
// for is decided by one atomic operation on `is_recording`, and then runs as a task on the runtime: the start
// task (Escape registered, the recording started, an orphan cancelled), the stop task and the cancel task.
//
// Threads: the requests come from the listener, the hook's timers, the main thread (tray, shortcut handler);
// they only decide and spawn. The tasks run on the runtime. The recorder is swapped in once by the app
// (`set_recorder`) and read under its own mutex, never held across a call.
// Owner: the application, for the whole run.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "hotkey/escape_shortcut.hpp"
#include "hotkey/hook_ports.hpp"
#include "hotkey/recorder.hpp"
#include "platform/global_shortcuts.hpp"
#include "runtime/runtime.hpp"
#include "state/hotkey_manager.hpp"

namespace zz::hotkey {

// How many Unicode scalar values a UTF-8 text holds.
[[nodiscard]] std::size_t count_chars(const std::string& utf8);

class RecordingRequests final : public HotkeyRequests {
 public:
  RecordingRequests(state::HotkeyManager& manager, platform::GlobalShortcuts& shortcuts,
                    runtime::Runtime& runtime);

  // Wires the recording in; until then every start fails with "recording is not available".
  void set_recorder(std::shared_ptr<Recorder> recorder);

  void start_recording_on_hold() override;
  void stop_recording_if_active() override;
  void cancel_recording_if_active() override;
  void toggle_recording() override;
  [[nodiscard]] bool is_recording() const override { return manager_.is_recording().load(); }

  // Escape's registration, shared with the recorder's cancels and soft cap through the app's wiring.
  [[nodiscard]] EscapeShortcut& escape() { return escape_; }

  // The desktop's shortcut handler: Escape pressed cancels a running recording; anything else is ignored.
  void on_global_shortcut(const std::string& shortcut, platform::ShortcutState state);

 private:
  enum class StartVariant { Hold, Toggle };
  void spawn_start(StartVariant variant);
  void spawn_stop();
  void spawn_cancel();
  [[nodiscard]] std::shared_ptr<Recorder> recorder() const;
  [[nodiscard]] runtime::Task<void> start_task(StartVariant variant, std::uint64_t start_seq);
  [[nodiscard]] runtime::Task<void> stop_task();
  [[nodiscard]] runtime::Task<void> cancel_task();

  state::HotkeyManager& manager_;
  EscapeShortcut escape_;
  runtime::Runtime& runtime_;
  mutable std::mutex recorder_mutex_;  // guards recorder_
  std::shared_ptr<Recorder> recorder_;
  // Counts the starts this manager began; a start task undoes the flag only while it is the newest.
  std::atomic<std::uint64_t> start_seq_{0};
};

}  // namespace zz::hotkey
