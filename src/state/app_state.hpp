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

#include "net/http_client.hpp"
#include "settings/app_settings.hpp"
#include "state/active_recording.hpp"
#include "state/session.hpp"
#include "util/guarded.hpp"
#include "util/result.hpp"

namespace zz::state {

struct AppState {
  util::Guarded<std::optional<ActiveRecording>> active_recording;
  util::Guarded<settings::AppSettings> app_settings;  // the defaults until the set-up loads the file
  util::Guarded<std::optional<PersistedSession>> auth_session;
  std::shared_ptr<net::HttpClient> http_client;
  // The cancel flag of the newest recording whose start passed its guards: a cancel raises this one. Every
  // recording has a flag of its own, which its stop hands to its transcription, so a cancel aimed at a new
  // recording never ends an earlier recording's transcription.
  util::Guarded<std::shared_ptr<std::atomic<bool>>> cancel_flag{std::make_shared<std::atomic<bool>>(false)};
};

// "lock error: {e}": what a command body answers when a lock of AppState is poisoned.
[[nodiscard]] std::string lock_error(const std::string& e);

// A new AppState with its initial values and the HTTP client (user agent "zeru-zavuz/1.0.0", 10 s connect
// time-out, no overall time-out). `extra_ca_file` is the development stand-in's CA (the service endpoint's
// ca_file), none in normal runs. The only failure is the client's: the caller ends the program with it.
[[nodiscard]] Result<std::shared_ptr<AppState>> build_app_state(
    std::optional<std::filesystem::path> extra_ca_file = std::nullopt);

}  // namespace zz::state
