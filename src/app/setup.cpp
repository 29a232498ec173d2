#include "app/setup.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "audio/capture.hpp"
#include "commands/auth_commands.hpp"
#include "logging/log.hpp"
#include "settings/settings_file.hpp"

namespace zz::app {

void strip_titlebar_icon(App& app) {
  // X11 has no title-bar icon of its own: a window has one icon list (every size of the program's icon, set
  // for every window by the shell), which the task switcher and the window list use and which the window
  // manager may also draw in the title bar it makes (Openbox does, GNOME does not). Emptying that list to
  // clear the title bar would leave the task switcher without the icon, so it stays.
  (void)app;
}

Result<void> setup_app(App& app) {
  const bool autostart = has_autostart_arg(app.args);
  const bool has_main = app.shell.exists(kMainLabel);
  if (autostart && has_main) (void)app.shell.hide(kMainLabel);

  if (has_main) {
    if (auto r = app.shell.set_title(kMainLabel, ""); !r) return r;
    strip_titlebar_icon(app);
    if (!autostart) {
      if (auto r = app.shell.show(kMainLabel); !r) return r;
    }
  }

  // Settings: the defaults stay on any failure; the file is never rewritten here.
  if (auto loaded = settings::load_settings(app.dirs)) {
    auto lock = app.state->app_settings.lock_ignoring_poison();
    *lock = *loaded;
  } else {
    log::warn(kLogTarget, "settings load failed, using defaults: {}", loaded.error());
  }

  // Audio prewarm on a thread of its own, with a copy of the configured device.
  std::optional<std::string> device;
  if (auto lock = app.state->app_settings.lock()) device = (*lock)->audio_device_id;
  if (auto r = audio::spawn_prewarm_thread(app.audio_input, device); !r) {
    // The system refused a thread: nothing sensible can go on.
    std::fprintf(stderr, "%s\n", r.error().c_str());
    log::flush();
    std::_Exit(101);
  }

  // The stored session, with its own log lines.
  commands::load_session_at_setup(app.commands.account.sessions);

  if (auto db = storage::open_history_db(app.dirs)) {
    if (!app.commands.history) app.commands.history = *db;
    log::info(kLogTarget, "history database initialized");
  } else {
    log::error(kLogTarget, "history database init failed: {}", db.error());
  }

  if (auto r = app.tray.create_tray(); r) {
    log::info(kLogTarget, "system tray created");
    // Desktops without an XEmbed tray show no icon: say so once; a second start still brings the window.
    app.tray.warn_unless_embedded_after(app.runtime, std::chrono::seconds(5));
  } else {
    log::error(kLogTarget, "system tray creation failed: {}", r.error());
  }

  settings::HotkeyKey key = settings::HotkeyKey::CapsLock;
  settings::RecordingMode mode = settings::RecordingMode::Hold;
  if (auto lock = app.state->app_settings.lock()) {
    key = (*lock)->hotkey_key;
    mode = (*lock)->recording_mode;
  }
  if (auto r = hotkey::apply_hotkey(app.hotkey, app.hotkey_listener, key, mode)) {
    log::info(kLogTarget, "global hotkey registered");
  } else {
    log::error(kLogTarget, "hotkey registration failed: {}", r.error());
    (void)app.shell.emit(platform::event::kTranscriptionError,
                         {{"code", "hotkey_conflict"},
                          {"message", "Hotkey is taken by another app. Please change it in Settings."}});
  }
  // Only the start-up's own "hotkey_conflict" waits for the main page; a later one is delivered at once.
  app.shell.end_startup_hold();

  (void)app.runtime.spawn(prewarm_connection(app.state->http_client, app.service_base_url));
  (void)app.runtime.spawn(precreate_pill_later(app));

  log::info(kLogTarget, "app ready \u2014 hold the configured hotkey to record, release to stop");
  return {};
}

}  // namespace zz::app
