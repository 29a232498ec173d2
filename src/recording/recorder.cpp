// One dictation, top to bottom: start → capture → stop → request → paste → history → events; then the
// cancel and the soft cap.
#include "recording/recorder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "asr/wav.hpp"
#include "audio/elapsed.hpp"
#include "audio/normalize.hpp"
#include "audio/stop_channel.hpp"
#include "auth/session_json.hpp"
#include "auth/session_store.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "recording/events.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "service_protocol/headers.hpp"

namespace zz::recording {

namespace {
constexpr auto kTarget = log::target::kCommands;
using Tray = Indicators::Tray;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
}  // namespace

// What runs for one recording, owned by its record in the slot. A record dropped without a stop or cancel
// taking its parts (it lost the slot to a newer recording) takes everything with it: the capture stops, the
// collector and the soft cap are aborted and its paste thread ends without writing the clipboard.
struct Recorder::Parts final : state::RecordingParts {
  audio::StopSender stop_tx;
  runtime::JoinHandle<audio::PcmBytes> collector;
  runtime::JoinHandle<void> volume;  // ends by itself once the capture closes the level channel
  runtime::JoinHandle<void> soft_cap;
  std::optional<output::OutputSender> output_tx;
  output::PasteThread output_thread;
  CancelFlag cancel;  // this recording's flag; its transcription watches it

  explicit Parts(audio::StopSender stop) : stop_tx(std::move(stop)) {}
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
  ~Parts() override {
    soft_cap.abort();
    collector.abort();
    if (output_tx) output::end_output(*output_tx);
    // stop_tx's own destructor stops the capture; an unjoined paste thread runs to its end by itself.
  }
};

Recorder::Recorder(RecorderDeps deps) : d_(std::move(deps)) {
  if (!d_.spawn_capture) d_.spawn_capture = audio::spawn_capture_thread;
}

// ---- who is recording ---------------------------------------------------------------------------------

namespace {

// Marks one start as opening the microphone for as long as it lives.
class Opening {
 public:
  Opening(util::Guarded<std::vector<std::uint64_t>>& ids, std::uint64_t id) : ids_(ids), id_(id) {
    ids_.lock_ignoring_poison()->push_back(id_);
  }
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;
  ~Opening() {
    auto l = ids_.lock_ignoring_poison();
    std::erase(*l, id_);
  }

 private:
  util::Guarded<std::vector<std::uint64_t>>& ids_;
  std::uint64_t id_;
};

}  // namespace

bool Recorder::recording_stands(std::uint64_t id) {
  if (held_recording() == id) return true;
  auto l = opening_.lock_ignoring_poison();
  return std::find(l->begin(), l->end(), id) != l->end();
}

std::optional<std::uint64_t> Recorder::held_recording() {
  auto lock = d_.state.active_recording.lock();
  if (!lock) return std::nullopt;
  const std::optional<state::ActiveRecording>& active = **lock;
  if (!active) return std::nullopt;
  return active->id;
}

// ---- start --------------------------------------------------------------------------------------------

runtime::Task<Result<Started>> Recorder::start() {
  auto& st = d_.state;
  const std::uint64_t id = last_id_.fetch_add(1) + 1;
  Opening opening(opening_, id);

  {
    auto slot = st.active_recording.lock();
    if (!slot) co_return fail(state::lock_error(slot.error()));
    if (**slot) co_return fail("already recording");
  }
  auto token = d_.sessions.token();
  // The first read of the stored session may still run (bounded), or a session whose keyring was locked
  // at the start may be readable now (unlocked by another program).
  if (!token && co_await d_.sessions.reload_if_locked()) token = d_.sessions.token();
  if (!token) {
    emit_transcription_error(d_.events, local_error_payload(kUnauthorized));
    co_return fail("UNAUTHORIZED");
  }

  // The guards passed: this recording's cancel flag is the one a cancel raises from now on.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  *st.cancel_flag.lock_ignoring_poison() = cancel;

  bool auto_paste = true;
  std::optional<std::string> device_id;
  if (auto settings = st.app_settings.lock()) {
    auto_paste = (*settings)->auto_paste;
    device_id = (*settings)->audio_device_id;
  }

  // Everything the user sees comes before the microphone opens.
  emit_state(d_.events, state_value::kRecording);
  d_.indicators.set_tray_state(Tray::Recording, id);
  bool control_hotkey = false;
  if (auto settings = st.app_settings.lock())
    control_hotkey = (*settings)->hotkey_key == settings::HotkeyKey::Control;
  if (control_hotkey) {
    // With Control as the hotkey a quick Control+C must not flash the pill.
    (void)d_.runtime.spawn([this, id]() { return show_pill_after_delay(id); });
  } else {
    d_.indicators.show_pill(id);
  }

  // The capture thread opens the microphone and reports once on the init channel.
  auto [chunk_tx, chunk_rx] = runtime::unbounded<audio::PcmBytes>();
  auto [level_tx, level_rx] = runtime::unbounded<float>();
  auto [init_tx, init_rx] = runtime::oneshot<audio::CaptureInit>();
  auto [stop_tx, stop_rx] = audio::stop_channel();
  auto spawned = d_.spawn_capture(d_.audio, device_id,
                                  audio::CaptureChannels{std::move(chunk_tx), std::move(level_tx),
                                                         std::move(init_tx), std::move(stop_rx)});
  if (!spawned) {
    idle_after_failed_start(id);
    co_return fail(spawned.error());
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto init = co_await init_rx.recv_for(d_.timings.capture_open_limit);
  if (!init) {
    // Returning drops the stop sender: a capture that still opens later stops at once and frees the device.
    if (init.error() == runtime::RecvError::TimedOut) {
      emit_transcription_error(d_.events, local_error_payload(kAudioError));
      idle_after_failed_start(id);
      co_return fail("audio capture did not open within 5 s");
    }
    idle_after_failed_start(id);
    co_return fail("audio capture thread exited unexpectedly");
  }
  if (!*init) {
    emit_transcription_error(d_.events, local_error_payload(capture_failure(init->error())));
    idle_after_failed_start(id);
    co_return fail(init->error());
  }
  log::info(kTarget, "capture init ready in {}",
            audio::format_elapsed(std::chrono::steady_clock::now() - t0));

  // A cancel that came while the microphone was opening is honoured now, as a cancel during capture.
  if (cancel->load()) {
    stop_tx.send();
    emit_state(d_.events, state_value::kIdle);
    d_.indicators.set_tray_state(Tray::Idle, id);
    d_.indicators.hide_pill(id);
    log::info(kTarget, "recording cancelled");
    co_return Started{id, false};
  }

  auto parts = std::make_unique<Parts>(std::move(stop_tx));
  parts->cancel = cancel;
  // The clipboard is read only once the microphone is open.
  if (auto_paste) {
    auto saved = co_await d_.paste.save_clipboard_async();
    auto live = d_.paste.start_live_output(std::move(saved));
    if (!live) {
      idle_after_failed_start(id);
      co_return fail(live.error());
    }
    parts->output_tx = std::move(live->sender);
    parts->output_thread = std::move(live->thread);
  }

  parts->volume = d_.runtime.spawn([this, rx = std::move(level_rx)]() mutable -> runtime::Task<void> {
    while (auto level = co_await rx.recv()) emit_volume(d_.events, *level);
  });
  parts->collector = d_.runtime.spawn([rx = std::move(chunk_rx)]() mutable -> runtime::Task<audio::PcmBytes> {
    audio::PcmBytes pcm;
    while (auto chunk = co_await rx.recv()) pcm.insert(pcm.end(), chunk->begin(), chunk->end());
    co_return pcm;
  });
  parts->soft_cap = d_.runtime.spawn([this, id]() { return soft_cap_timer(id); });

  state::ActiveRecording record{id, std::move(*token), std::chrono::steady_clock::now(), std::move(parts)};
  std::optional<state::ActiveRecording> loser;
  {
    auto slot = st.active_recording.lock();
    if (!slot) co_return fail(state::lock_error(slot.error()));  // the record is torn down on return
    std::optional<state::ActiveRecording>& active = **slot;
    if (active && active->id > id) {
      // A start that began later already stored its recording: it is kept, this one goes.
      loser = std::move(record);
    } else {
      loser = std::exchange(active, std::move(record));
    }
  }
  if (loser && loser->id == id) co_return fail("superseded by a newer recording");
  loser.reset();  // an earlier start's recording, torn down completely outside the lock
  log::info(kTarget, "recording started");
  co_return Started{id, true};
}

runtime::Task<void> Recorder::show_pill_after_delay(std::uint64_t id) {
  co_await runtime::sleep_for(d_.timings.control_pill_delay);
  if (recording_stands(id)) d_.indicators.show_pill(id);
}

void Recorder::idle_after_failed_start(std::uint64_t id) {
  emit_state(d_.events, state_value::kIdle);
  d_.indicators.set_tray_state(Tray::Idle, id);
  d_.indicators.hide_pill(id);
}

// ---- stop ---------------------------------------------------------------------------------------------

runtime::Task<StopOutcome> Recorder::stop(std::optional<std::uint64_t> only_id) {
  return stop_recording(only_id, false);
}

runtime::Task<StopOutcome> Recorder::stop_recording(std::optional<std::uint64_t> only_id, bool by_soft_cap) {
  std::optional<state::ActiveRecording> record;
  {
    auto slot = d_.state.active_recording.lock();
    if (!slot) co_return fail(state::lock_error(slot.error()));
    std::optional<state::ActiveRecording>& active = **slot;
    if (active && (!only_id || active->id == *only_id)) record = std::exchange(active, std::nullopt);
  }
  if (!record) co_return fail("not currently recording");
  auto& parts = static_cast<Parts&>(*record->parts);
  const std::uint64_t id = record->id;
  if (by_soft_cap) {
    auto own = std::move(parts.soft_cap);  // the task running this stop must not abort itself
  } else {
    parts.soft_cap.abort();
  }
  const auto held = std::chrono::steady_clock::now() - record->stored_at;
  const auto duration_ms =
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count());

  d_.indicators.hide_pill(id);
  d_.indicators.set_tray_state(Tray::Recognizing, id);
  emit_state(d_.events, state_value::kRecognizing);
  parts.stop_tx.send();
  log::info(kTarget, "recording stopped, awaiting transcribe response");

  auto collected = co_await parts.collector.join_for(d_.timings.collect_limit);
  if (!collected) {
    co_await close_output_and_idle(parts, id);
    if (collected.error() == runtime::JoinError::TimedOut)
      co_return fail("PCM collector did not complete in 2 s");
    co_return fail(fmt::format("PCM collector failed: {}", runtime::to_string(collected.error())));
  }
  if (collected->empty()) {
    co_await close_output_and_idle(parts, id);
    emit_transcription_error(d_.events, local_error_payload(kAudioEmpty));
    co_return fail("audio_empty");
  }

  audio::PcmBytes pcm = audio::normalize_utterance(std::move(*collected));
  std::string request_id = service_protocol::new_request_id();
  asr::TranscribeOutcome outcome = std::unexpected(asr::AsrError{asr::AsrError::Cancelled{}});
  auto wav = asr::pcm_to_wav(pcm);
  if (!wav) {
    outcome = std::unexpected(wav.error());
  } else {
    outcome = co_await asr::transcribe_with_retry(
        *d_.state.http_client, d_.service_base_url, record->token, *wav, std::move(request_id),
        asr::pcm_duration_ms(pcm.size()), parts.cancel, d_.timings.transcribe);
  }
  d_.indicators.set_tray_state(Tray::Idle, id);

  if (outcome) {
    co_await finish_output(parts, outcome->text);
    if (!outcome->text.empty()) {
      if (auto db = d_.history ? d_.history() : nullptr) {
        if (auto row = storage::insert_history(*db, outcome->text, duration_ms); !row)
          log::warn(kTarget, "history save failed: {}", row.error());
      }
    }
    emit_transcription_result(d_.events, *outcome);
    emit_state(d_.events, state_value::kDone);
    co_return outcome->text;
  }

  co_await finish_output(parts, std::nullopt);
  const asr::AsrError& error = outcome.error();
  std::string text = asr::debug_text(error);
  if (is_rejected_session(error)) {
    // Only while the session still holds the token this request carried: a late refusal never signs out a
    // newer sign-in.
    if (d_.sessions.clear_if_token(record->token)) emit_signed_out(d_.events);
  }
  if (auto payload = transcription_error_payload(error)) emit_transcription_error(d_.events, *payload);
  emit_state(d_.events, state_value::kIdle);
  co_return fail(std::move(text));
}

runtime::Task<void> Recorder::close_output_and_idle(Parts& parts, std::uint64_t id) {
  d_.indicators.set_tray_state(Tray::Idle, id);
  emit_state(d_.events, state_value::kIdle);
  co_await finish_output(parts, std::nullopt);
}

// Hands the text (or none) to the paste thread, closes its channel and waits, without holding a runtime
// thread, until it has pasted and put the clipboard back.
runtime::Task<void> Recorder::finish_output(Parts& parts, std::optional<std::string> text) {
  if (parts.output_tx) {
    if (text) {
      output::send_text(*parts.output_tx, std::move(*text));
    } else {
      output::end_output(*parts.output_tx);
    }
    parts.output_tx.reset();
  }
  if (parts.output_thread.valid()) co_await parts.output_thread.join();
}

// ---- cancel and soft cap ------------------------------------------------------------------------------

runtime::Task<Result<void>> Recorder::cancel(std::optional<std::uint64_t> only_id) {
  if (!only_id) {
    // First of all, so that a key or the tray can start anew while this cancel still runs.
    d_.hotkey.is_recording().store(false);
    d_.unregister_esc_shortcut();
    // Before the slot is looked at: this also reaches a transcription whose stop already took the record.
    if (CancelFlag flag = *d_.state.cancel_flag.lock_ignoring_poison()) flag->store(true);
  } else {
    // A start undoing its own recording (its stop came first): Escape goes with it, unless a newer start
    // has raised the flag again and holds it.
    d_.unregister_esc_shortcut();
  }
  std::optional<state::ActiveRecording> record;
  {
    auto slot = d_.state.active_recording.lock();
    if (!slot) co_return fail(state::lock_error(slot.error()));
    std::optional<state::ActiveRecording>& active = **slot;
    if (active && (!only_id || active->id == *only_id)) record = std::exchange(active, std::nullopt);
  }
  if (!record) {
    if (!only_id) log::info(kTarget, "cancel signal raised against in-flight transcribe");
    co_return Result<void>{};
  }
  auto& parts = static_cast<Parts&>(*record->parts);
  parts.cancel->store(true);
  parts.soft_cap.abort();
  parts.stop_tx.send();
  parts.collector.abort();  // the audio is thrown away
  co_await finish_output(parts, std::nullopt);
  emit_state(d_.events, state_value::kIdle);
  d_.indicators.set_tray_state(Tray::Idle, record->id);
  d_.indicators.hide_pill(record->id);
  log::info(kTarget, "recording cancelled");
  co_return Result<void>{};
}

runtime::Task<void> Recorder::soft_cap_timer(std::uint64_t id) {
  co_await runtime::sleep_for(d_.timings.soft_cap);
  if (held_recording() != id) co_return;  // its recording already ended (this task is normally aborted then)
  log::warn(kTarget, "recording reached 5-minute soft cap \xe2\x80\x94 auto-stopping");
  d_.hotkey.is_recording().store(false);
  d_.unregister_esc_shortcut();
  (void)co_await stop_recording(id, true);
}

}  // namespace zz::recording
