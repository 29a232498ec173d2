#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/lifecycle.hpp"
#include "app/recording_links.hpp"
#include "app/setup.hpp"
#include "asr/service_origin.hpp"
#include "auth/session_store.hpp"
#include "commands/auth_commands.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"
#include "platform/linux/gtk_system_clipboard.hpp"
#include "platform/linux/pulse_audio_input.hpp"
#include "platform/linux/secret_credential_store.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/xdg_app_dirs.hpp"
#include "platform/linux/xdg_autostart.hpp"
#include "platform/linux/xdg_launcher.hpp"
#include "platform/linux/xtest_key_injector.hpp"
#include "runtime/runtime.hpp"
#include "shell/glib_log_bridge.hpp"
#include "shell/glib_main_thread.hpp"
#include "shell/overlay_windows.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/toolkit.hpp"
#include "shell/x11_global_shortcuts.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "util/private_files.hpp"

namespace zz::app {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// Ends the process at once after the log is written: no destructors, no joins (threads that are still alive
// must not be able to abort or hold up the exit).
[[noreturn]] void terminate_process(int code) {
  log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "zeru-zavuz: %s\n", message.c_str());
  terminate_process(101);
}

}  // namespace

context::AppContext context_creation_thread(context::WebAssetTable table) {
  return context::build_app_context(table);
}

std::optional<context::AppContext> build_context_on_thread(context::WebAssetTable table) {
  struct Job {
    context::WebAssetTable table;
    std::optional<context::AppContext> context;
  } job{table, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->context = context_creation_thread(j->table);
        } catch (...) {
          // An aborted build leaves no context; the start-up reports it.
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack");
  pthread_setname_np(thread, "zz-context");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  platform::linux_backend::XdgAppDirs dirs;

  // 1. The log, first of all.
  auto log_guard = log::init_logging(dirs.local_data_base());
  if (!log_guard) fatal(log_guard.error());
  // The toolkit's and the web engine's own records go to the same log, under the same filter.
  shell::install_glib_log_bridge();
  // Settings, history, logs and the web view's storage hold the user's dictations: the owner's alone, also
  // where an older build left them readable to others.
  {
    std::vector<std::filesystem::path> roots{dirs.local_data_base() / platform::kBundleId};
    if (auto config = dirs.app_config_dir()) roots.push_back(*config);
    for (const auto& root : roots)
      for (const auto& failure : util::tighten_private_tree(root))
        log::warn(kLogTarget, "tighten permissions failed: {}", failure);
  }

  // 2. The managed records.
  const auto endpoint = asr::service_endpoint_from_environment();
  for (const auto& w : endpoint.warnings) log::warn(kLogTarget, "{}", w);
  auto state = state::build_app_state(endpoint.endpoint.ca_file.empty()
                                          ? std::nullopt
                                          : std::optional<std::filesystem::path>(endpoint.endpoint.ca_file));
  if (!state) fatal(state.error());
  state::HotkeyManager hotkey;

  // 3.1 Single instance: a later start hands its arguments to the running one and ends here.
  auto instance =
      shell::SingleInstance::acquire(shell::SingleInstance::default_dir(), platform::kBundleId, args);
  if (instance && !instance->primary) {
    // Another instance holds the lock: it runs, even when it could not be reached.
    if (!instance->handover_error.empty()) {
      log::error(kLogTarget, "second instance handover failed: {}", instance->handover_error);
    }
    terminate_process(0);
  }
  if (!instance) log::warn(kLogTarget, "single-instance handover unavailable: {}", instance.error());

  if (!shell::init_toolkit(&argc, &argv)) fatal("cannot open the display");
  shell::GlibMainThread main_thread;

  // 3.2 / 3.3 The clipboard and the dialogs are the shell's own (web view clipboard, save dialog command).
  // 3.4 Start at login with "--autostart".
  auto program = platform::linux_backend::XdgAutostart::current_program();
  platform::linux_backend::XdgAutostart autostart(program ? *program : std::filesystem::path(argv[0]),
                                                  {kAutostartArg});
  // 3.5 Global shortcuts; none registered at build time.
  shell::X11GlobalShortcuts shortcuts(main_thread);

  // 5. The application context, on a thread with an 8 MiB stack.
  auto context = build_context_on_thread(context::embedded_web_assets());
  if (!context) {
    std::fprintf(stderr, "zeru-zavuz: the generated application context failed during its creation\n");
    terminate_process(101);
  }

  // 6. The application.
  runtime::Runtime rt(2);
  const std::filesystem::path web_base = dirs.local_data_base() / platform::kBundleId;
  for (const char* dir : {"webview", "webview-cache"})
    if (auto made = util::create_private_dir(web_base / dir); !made)
      log::warn(kLogTarget, "create web storage folder failed: {}", made.error());
  shell::Shell shell(*context, main_thread, {web_base / "webview", web_base / "webview-cache"});
  // The start-up's hotkey conflict is emitted before any page listens: it waits for the main page's first
  // subscription to errors (the set-up ends the hold).
  shell.hold_at_startup({.event = platform::event::kTranscriptionError,
                         .matches =
                             [](const nlohmann::json& payload) {
                               return payload.is_object() &&
                                      payload.value("code", std::string()) == "hotkey_conflict";
                             },
                         .window = platform::kMainWindow});
  platform::linux_backend::XdgLauncher launcher;
  std::unique_ptr<platform::CredentialStore> credentials =
      platform::linux_backend::make_secret_credential_store();
  std::shared_ptr<platform::AudioInput> audio_input = platform::linux_backend::make_pulse_audio_input();
  // The clipboard lives on the main thread; the paste threads reach it through posts.
  platform::linux_backend::GtkSystemClipboard clipboard(main_thread);
  platform::linux_backend::XTestKeyInjector keys;
  output::ClipboardPaste paste(clipboard, keys);

  auth::SessionStore sessions((*state)->auth_session, *credentials, rt.make_strand());
  commands::AccountContext account{.state = **state,
                                   .sessions = sessions,
                                   .events = shell,
                                   .service_base_url = endpoint.endpoint.base_url};

  // The hotkey: its requests, the system keyboard and the listener thread that the set-up starts.
  hotkey::RecordingRequests hotkey_requests(hotkey, shortcuts, rt);
  auto keyboard = std::make_shared<platform::linux_backend::X11Keyboard>(
      platform::linux_backend::key_injection_for(keys));
  hotkey::HotkeyListener hotkey_listener(hotkey.config(), hotkey_requests, keyboard);

  CommandContext commands{.state = **state,
                          .hotkey = hotkey,
                          .account = account,
                          .runtime = rt,
                          .dirs = dirs,
                          .windows = shell,
                          .launcher = launcher,
                          .autostart = autostart,
                          .events = shell,
                          .audio = *audio_input};
  auto quit = [&main_thread](int code) { main_thread.post([code] { shell::quit_main_loop(code); }); };
  platform::linux_backend::GtkStatusIconTray tray_backend;
  tray::SystemTray tray(tray_backend, main_thread,
                        {.windows = shell,
                         .events = shell,
                         .toggle_recording = [&hotkey_requests] { hotkey_requests.toggle_recording(); },
                         .quit = quit});
  shell::ShellOverlayWindows overlay_windows(shell);
  recording::Recorder* recorder_ref = nullptr;  // set below, before the loop runs
  pill::Pill pill({.main_thread = main_thread,
                   .windows = overlay_windows,
                   .runtime = rt,
                   .recording_stands = [&recorder_ref](std::uint64_t id) {
                     return recorder_ref != nullptr && recorder_ref->recording_stands(id);
                   }});
  // The recording: driven by the commands and the hotkey's tasks, followed by the tray and the pill.
  TrayAndPill indicators(tray, pill);
  recording::Recorder recorder({.state = **state,
                                .hotkey = hotkey,
                                .shortcuts = shortcuts,
                                .events = shell,
                                .indicators = indicators,
                                .runtime = rt,
                                .sessions = sessions,
                                .paste = paste,
                                .audio = audio_input,
                                .service_base_url = endpoint.endpoint.base_url,
                                // Registered once by the set-up on the main thread, before the hotkey
                                // listener starts and before any page can ask for a recording.
                                .history = [&commands] { return commands.history; }});
  recorder_ref = &recorder;
  commands.recorder = &recorder;
  hotkey_requests.set_recorder(std::make_shared<HotkeyRecorder>(recorder));
  App app{.args = args,
          .dirs = dirs,
          .main_thread = main_thread,
          .shell = shell,
          .shortcuts = shortcuts,
          .runtime = rt,
          .state = *state,
          .hotkey = hotkey,
          .hotkey_requests = hotkey_requests,
          .hotkey_listener = hotkey_listener,
          .audio_input = audio_input,
          .keys = keys,
          .paste = paste,
          .service_base_url = endpoint.endpoint.base_url,
          .commands = commands,
          .quit = quit,
          .tray = tray,
          .pill = pill};

  // 4. The handlers.
  shortcuts.set_handler(
      [&app](const std::string& s, platform::ShortcutState st) { global_shortcut_handler(app, s, st); });
  shell.set_close_handler([&app](const std::string& label) { return handle_main_window_event(app, label); });
  shell.set_dispatcher(
      [&commands](const std::string&, std::string_view name, util::JsonValue call_args, shell::Reply reply) {
        return invoke_handler(commands, name, std::move(call_args), std::move(reply));
      });
  if (instance && instance->primary) {
    instance->primary->listen([&app](std::vector<std::string> second_args, std::string cwd) {
      handle_second_instance(app, second_args, cwd);
    });
  }

  if (auto r = shell.create_configured_windows(); !r)
    fatal("error while building the application: " + r.error());
  // The set-up runs once the loop is ready, with the main window existing and hidden.
  main_thread.post([&app] {
    if (auto r = setup_app(app); !r) fatal("error while running the application: " + r.error());
  });

  // 7. The loop; the process ends from here.
  terminate_process(shell::run_main_loop());
}

}  // namespace zz::app
