#include "app/setup.hpp"

#include <chrono>
#include <optional>
#include <string>

#include "app/fatal.hpp"
#include "app/lifecycle.hpp"
#include "audio/capture.hpp"
#include "commands/auth_commands.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "platform/desktop_conventions.hpp"
#include "settings/settings_file.hpp"

namespace zz::app {

namespace {

constexpr auto kTarget = log::target::kApp;

// The main window's title (the product's name where the desktop shows one) and title bar; shown unless the
// start was "--autostart", which keeps it hidden.
Result<void> prepare_main_window(App& app) {
  const bool autostart = has_autostart_arg(app.args);
  const bool has_main = app.shell.exists(platform::kMainWindow);
  if (autostart && has_main) (void)app.shell.hide(platform::kMainWindow);
  if (!has_main) return {};
  const char* title = platform::desktop::kMainWindowTitled ? "Zeru Zavuz" : "";
  if (auto r = app.shell.set_title(platform::kMainWindow, title); !r) return r;
  strip_titlebar_icon(app);
  if (!autostart) return app.shell.show(platform::kMainWindow);
  return {};
}

// The defaults stay on any failure; the file is never rewritten here.
void load_settings_into_state(App& app) {
  if (auto loaded = settings::load_settings(app.commands.dirs)) {
    auto lock = app.commands.state().app_settings.lock_ignoring_poison();
    *lock = *loaded;
  } else {
    log::warn(kTarget, "settings load failed, using defaults: {}", loaded.error());
  }
}

// On a thread of its own, with a copy of the configured device. A refused thread is fatal.
void start_audio_prewarm(App& app) {
  std::optional<std::string> device;
  if (auto lock = app.commands.state().app_settings.lock()) device = (*lock)->audio_device_id;
  if (auto r = audio::spawn_prewarm_thread(app.commands.audio, device); !r) fatal(r.error());
}

void open_history(App& app) {
  if (auto db = storage::open_history_db(app.commands.dirs)) {
    if (!app.commands.history) app.commands.history = *db;
    log::info(kTarget, "history database initialized");
  } else {
    log::error(kTarget, "history database init failed: {}", db.error());
  }
}

void create_tray(App& app) {
  if (auto r = app.tray.create_tray(); r) {
    log::info(kTarget, "system tray created");
    // Desktops without an XEmbed tray show no icon: say so once; a second start still brings the window.
    app.tray.warn_unless_embedded_after(app.commands.runtime, std::chrono::seconds(5));
  } else {
    log::error(kTarget, "system tray creation failed: {}", r.error());
  }
}

// The configured hotkey and mode; a failure is reported to the main page as "hotkey_conflict".
void register_hotkey(App& app) {
  settings::HotkeyKey key = settings::HotkeyKey::CapsLock;
  settings::RecordingMode mode = settings::RecordingMode::Hold;
  if (auto lock = app.commands.state().app_settings.lock()) {
    key = (*lock)->hotkey_key;
    mode = (*lock)->recording_mode;
  }
  if (auto r = hotkey::apply_hotkey(app.commands.hotkey, app.hotkey_listener, key, mode)) {
    log::info(kTarget, "global hotkey registered");
  } else {
    log::error(kTarget, "hotkey registration failed: {}", r.error());
    (void)app.shell.emit(platform::event::kTranscriptionError,
                         {{"code", "hotkey_conflict"},
                          {"message", "Hotkey is taken by another app. Please change it in Settings."}});
  }
  // Only the start-up's own "hotkey_conflict" waits for the main page; a later one is delivered at once.
  app.shell.end_startup_hold();
}

// The service connection and the pill window, so the first dictation does not wait for them.
void start_warm_up_tasks(App& app) {
  auto& runtime = app.commands.runtime;
  (void)runtime.spawn(
      prewarm_connection(app.commands.state().http_client, app.commands.account.service_base_url));
  (void)runtime.spawn(precreate_pill_later(app));
}

}  // namespace

void strip_titlebar_icon(App& app) {
  // X11 has no title-bar icon of its own: a window has one icon list (every size of the program's icon, set
  // for every window by the shell), which the task switcher and the window list use and which the window
  // manager may also draw in the title bar it makes (Openbox does, GNOME does not). Emptying that list to
  // clear the title bar would leave the task switcher without the icon, so it stays.
  (void)app;
}

Result<void> setup_app(App& app) {
  if (auto r = prepare_main_window(app); !r) return r;
  load_settings_into_state(app);
  start_audio_prewarm(app);
  commands::load_session_at_setup(app.commands.account);  // logs its own lines
  open_history(app);
  create_tray(app);
  register_hotkey(app);
  start_warm_up_tasks(app);
  log::info(kTarget, "app ready \u2014 hold the configured hotkey to record, release to stop");
  return {};
}

}  // namespace zz::app
