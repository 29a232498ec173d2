#pragma once
// AppState, the main managed record: the running recording, the live settings, the in-memory session, the
// program's one HTTP client and the cancel flag of the transcription in flight.
// Owner: the application, for the whole run (built once by `run`, never rebuilt); handlers share it.
// Locks: each Guarded field has its own mutex; take one, copy or replace the value, release it before
// taking another, calling into another module, or waiting. A command body that finds a lock poisoned fails
// with lock_error(e).
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "auth/persisted_session.hpp"
#include "net/http_client.hpp"
#include "settings/app_settings.hpp"
#include "state/active_recording.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace zz::state {

struct AppState {
  util::Guarded<std::optional<ActiveRecording>> active_recording;
  // Starts under way: from a start's first look at the slot until it stored its recording or gave up
  // (StartInProgress counts one). The slot stays empty while the microphone opens; this tells that apart
  // from a recording that already ended.
  std::atomic<int> starts_in_progress{0};
  util::Guarded<settings::AppSettings> app_settings;  // the defaults until the set-up loads the file
  util::Guarded<std::optional<auth::PersistedSession>> auth_session;
  std::shared_ptr<net::HttpClient> http_client;
  // The cancel flag of the newest recording whose start passed its guards: a cancel raises this one. Every
  // recording has a flag of its own, which its stop hands to its transcription, so a cancel aimed at a new
  // recording never ends an earlier recording's transcription.
  util::Guarded<std::shared_ptr<std::atomic<bool>>> cancel_flag{std::make_shared<std::atomic<bool>>(false)};
};

// Counts one start in `starts_in_progress` for as long as it lives: a start holds one from its first look
// at the slot until it has stored its recording or given up, whichever way it returns.
class StartInProgress {
 public:
  explicit StartInProgress(AppState& state) : count_(state.starts_in_progress) { count_.fetch_add(1); }
  StartInProgress(const StartInProgress&) = delete;
  StartInProgress& operator=(const StartInProgress&) = delete;
  ~StartInProgress() { count_.fetch_sub(1); }

 private:
  std::atomic<int>& count_;
};

// Whether a recording is in the slot or a start is under way. Reads the count before the slot: a start that
// stores its recording between the two reads is then still seen, in the one or the other. A poisoned slot
// counts as empty.
[[nodiscard]] bool recording_held_or_starting(AppState& state);

// "lock error: {e}": what a command body answers when a lock of AppState is poisoned.
[[nodiscard]] std::string lock_error(const std::string& e);

// A new AppState with its initial values and the HTTP client (user agent "zeru-zavuz/1.0.0", 10 s connect
// time-out, no overall time-out). `extra_ca_file` is the development stand-in's CA (the service endpoint's
// ca_file), none in normal runs. The only failure is the client's: the caller ends the program with it.
[[nodiscard]] Result<std::shared_ptr<AppState>> build_app_state(
    std::optional<std::filesystem::path> extra_ca_file = std::nullopt);

}  // namespace zz::state
