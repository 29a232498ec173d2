#pragma once
// The lifecycle of one dictation: start (guards, "recording", the microphone, the paste output, the tasks),
// stop (collect, even out, pack, transcribe, paste, store, announce), cancel, and the soft cap that stops a
// recording left running. recorder.cpp reads in that order.
//
// Every recording has an id, taken when its start begins; the tray, the pill, the soft cap and the delayed
// pill act only for their own recording. Each recording has its own cancel flag: a start makes it the
// current one once its guards pass, a cancel raises the current one, and a stop hands its own to its request,
// so cancelling a new recording never drops an earlier recording's dictation.
//
// Threads: the Recorder is built by the application and lives for the whole run. start, stop and cancel run
// as runtime tasks (the commands', the hotkey tasks', the soft cap's); they never hold a lock across a wait,
// an event, or a call into another module, and they wait for the paste thread without holding a runtime
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/client.hpp"
#include "audio/capture_thread.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/audio_input.hpp"
#include "platform/events.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "storage/db.hpp"
#include "util/result.hpp"

namespace zz::auth {
class SessionStore;
}

namespace zz::recording {

// The tray icon and the pill, as the recording drives them. Each change names the recording it belongs to,
// so that a late change of an older recording never covers a newer one's. The application wires the real
// tray and pill; tests record the calls.
class Indicators {
 public:
  enum class Tray { Idle, Recording, Recognizing };
  virtual ~Indicators() = default;
  virtual void set_tray_state(Tray state, std::uint64_t recording_id) = 0;
  virtual void show_pill(std::uint64_t recording_id) = 0;
  virtual void hide_pill(std::uint64_t recording_id) = 0;
};

struct RecorderTimings {
  std::chrono::milliseconds soft_cap{290'000};
  std::chrono::milliseconds control_pill_delay{300};
  std::chrono::milliseconds collect_limit{2'000};
  std::chrono::milliseconds capture_open_limit{5'000};
  asr::TranscribeOptions transcribe{};
};

// Opens the microphone on a capture thread of its own; the default is audio::spawn_capture_thread.
using CaptureSpawner =
    std::function<Result<void>(std::shared_ptr<platform::AudioInput>, std::optional<std::string> device_id,
                               audio::CaptureChannels channels)>;

struct RecorderDeps {
  state::AppState& state;
  state::HotkeyManager& hotkey;
  // Escape after the flag is cleared: releases it unless a newer start holds it (the hotkey's registration).
  std::function<void()> unregister_esc_shortcut;
  platform::EventSink& events;
  Indicators& indicators;
  runtime::Runtime& runtime;
  auth::SessionStore& sessions;
  output::ClipboardPaste& paste;
  std::shared_ptr<platform::AudioInput> audio;
  std::string service_base_url;
  // The history database when it opened at start-up (the set-up registers it later); null otherwise.
  std::function<std::shared_ptr<storage::HistoryDb>()> history;
  CaptureSpawner spawn_capture;  // empty: audio::spawn_capture_thread
  RecorderTimings timings{};
};

// What a successful start did: the id of its recording, and whether it stored it (false when a cancel
// arrived while the microphone was opening and the start undid itself).
struct Started {
  std::uint64_t id = 0;
  bool stored = false;
};

// The text the service gave (also an empty one).
using StopOutcome = Result<std::string>;

class Recorder {
 public:
  explicit Recorder(RecorderDeps deps);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Begins one recording and returns once it is stored in the slot. Errors: "lock error: {e}", "already
  // recording", "UNAUTHORIZED", the capture's own failure text, "audio capture did not open within 5 s",
  // "audio capture thread exited unexpectedly", "failed to spawn output thread: {}", "superseded by a newer
  // recording".
  [[nodiscard]] runtime::Task<Result<Started>> start();

  // Ends the recording in the slot and delivers its text. `only_id`: stop only that recording (the soft
  // cap's own). Errors: "lock error: {e}", "not currently recording", the collector's, "audio_empty", the
  // debug text of a failed transcription.
  [[nodiscard]] runtime::Task<StopOutcome> stop(std::optional<std::uint64_t> only_id = std::nullopt);

  // Throws away the recording in the slot and raises the current cancel flag (a transcription in flight ends
  // as cancelled). With `only_id`, only that recording is thrown away and only its flag raised: a hotkey task
  // undoing its own start must never cancel a newer recording.
  [[nodiscard]] runtime::Task<Result<void>> cancel(std::optional<std::uint64_t> only_id = std::nullopt);

  // Whether recording `id` still stands: it is in the slot, or its start is still opening the microphone.
  [[nodiscard]] bool recording_stands(std::uint64_t id);

  // The id of the recording in the slot, if any.
  [[nodiscard]] std::optional<std::uint64_t> held_recording();

  struct Parts;

 private:
  runtime::Task<StopOutcome> stop_recording(std::optional<std::uint64_t> only_id, bool by_soft_cap);
  runtime::Task<void> soft_cap_timer(std::uint64_t id);
  runtime::Task<void> show_pill_after_delay(std::uint64_t id);
  void idle_after_failed_start(std::uint64_t id);
  runtime::Task<void> close_output_and_idle(Parts& parts, std::uint64_t id);
  runtime::Task<void> finish_output(Parts& parts, std::optional<std::string> text);

  RecorderDeps d_;
  std::atomic<std::uint64_t> last_id_{0};  // ids in the order starts begin
  // Starts that passed no store yet (still opening the microphone); its mutex guards only the list.
  util::Guarded<std::vector<std::uint64_t>> opening_;
};

}  // namespace zz::recording
