#include "app/run.hpp"

#include <pthread.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/dispatcher.hpp"
#include "app/fatal.hpp"
#include "app/hidden_window_notices.hpp"
#include "app/lifecycle.hpp"
#include "app/recording_links.hpp"
#include "app/setup.hpp"
#include "auth/session_store.hpp"
#include "commands/auth_commands.hpp"
#include "context/program_icons.hpp"
#include "logging/log.hpp"
#include "logging/setup.hpp"
#include "logging/targets.hpp"
#include "net/service_origin.hpp"
#include "output/clipboard_paste.hpp"
#include "platform/linux/gdbus_notifications.hpp"
#include "platform/linux/gtk_status_icon_tray.hpp"
#include "platform/linux/gtk_system_clipboard.hpp"
#include "platform/linux/posix_termination_signals.hpp"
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
#include "shell/gtk_own_focus.hpp"
#include "shell/overlay_windows.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/toolkit.hpp"
#include "shell/web_engine_defaults.hpp"
#include "shell/x11_global_shortcuts.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "tray/tray_icon.hpp"
#include "util/private_files.hpp"
#include "util/thread_name.hpp"

namespace zz::app {
namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;  // 8 MiB
constexpr auto kTarget = log::target::kApp;

// The log, first of all; the toolkit's and the web engine's own records go to the same log, under the same
// filter. The guard keeps the writer for the rest of the run.
log::LogGuard start_logging(const platform::AppDirs& dirs) {
  auto guard = log::init_logging(dirs.local_data_base());
  if (!guard) fatal(guard.error());
  shell::install_glib_log_bridge();
  return std::move(*guard);
}

// Settings, history, logs and the web view's storage hold the user's dictations: the owner's alone, also
// where an older build left them readable to others.
void keep_user_files_private(const platform::AppDirs& dirs) {
  std::vector<std::filesystem::path> roots{dirs.local_data_base() / platform::kBundleId};
  if (auto config = dirs.app_config_dir()) roots.push_back(*config);
  for (const auto& root : roots)
    for (const auto& failure : util::tighten_private_tree(root))
      log::warn(kTarget, "tighten permissions failed: {}", failure);
}

// The built-in service origin, or the environment's override; an ignored override is logged.
net::ServiceEndpoint choose_service_endpoint() {
  auto choice = net::service_endpoint_from_environment();
  for (const auto& w : choice.warnings) log::warn(kTarget, "{}", w);
  return choice.endpoint;
}

std::shared_ptr<state::AppState> build_managed_state(const net::ServiceEndpoint& endpoint) {
  auto state = state::build_app_state(
      endpoint.ca_file.empty() ? std::nullopt : std::optional<std::filesystem::path>(endpoint.ca_file));
  if (!state) fatal(state.error());
  return std::move(*state);
}

// A later start hands its arguments to the running one and ends here. None when no handover is possible: this
// process then runs alone without listening for later starts.
std::unique_ptr<shell::SingleInstance> become_single_instance(const std::vector<std::string>& args) {
  auto instance =
      shell::SingleInstance::acquire(shell::SingleInstance::default_dir(), platform::kBundleId, args);
  if (!instance) {
    log::warn(kTarget, "single-instance handover unavailable: {}", instance.error());
    return nullptr;
  }
  if (!instance->primary) {
    // Another instance holds the lock: it runs, even when it could not be reached.
    if (!instance->handover_error.empty())
      log::error(kTarget, "second instance handover failed: {}", instance->handover_error);
    terminate_process(0);
  }
  return std::move(instance->primary);
}

void open_display(int& argc, char**& argv) {
  if (!shell::init_toolkit(&argc, &argv)) fatal("cannot open the display");
}

// The start-at-login entry launches this program with "--autostart".
std::filesystem::path program_path(const char* argv0) {
  auto program = platform::linux_backend::XdgAutostart::current_program();
  return program ? *program : std::filesystem::path(argv0);
}

// The web views' storage and cache, made private before the shell opens them.
shell::ShellOptions prepare_web_storage(const platform::AppDirs& dirs) {
  const std::filesystem::path base = dirs.local_data_base() / platform::kBundleId;
  shell::ShellOptions options{.web_data_dir = base / "webview", .web_cache_dir = base / "webview-cache"};
  for (const auto& dir : {options.web_data_dir, options.web_cache_dir})
    if (auto made = util::create_private_dir(dir); !made)
      log::warn(kTarget, "create web storage folder failed: {}", made.error());
  return options;
}

// The start-up's hotkey conflict is emitted before any page listens: it waits for the main page's first
// subscription to errors (the set-up ends the hold).
void hold_hotkey_conflict_for_main_page(shell::Shell& shell) {
  shell.hold_at_startup({.event = platform::event::kTranscriptionError,
                         .matches =
                             [](const nlohmann::json& payload) {
                               return payload.is_object() &&
                                      payload.value("code", std::string()) == "hotkey_conflict";
                             },
                         .window = platform::kMainWindow});
}

// Desktop notifications come from the program's name with its icon.
platform::NotificationSender notification_sender(const context::AppContext& context) {
  constexpr std::uint32_t kIconSize = 64;
  platform::NotificationSender sender{.app_name = context.config.product_name, .icon = {}};
  for (const auto& icon : context::program_icons()) {
    if (icon.size != kIconSize) continue;
    if (auto image = tray::decode_png(icon.png)) sender.icon = std::move(*image);
  }
  return sender;
}

// The handlers that live for the whole run: global shortcuts, window closes, the pages' commands and later
// starts of the program.
void connect_handlers(App& app, platform::GlobalShortcuts& shortcuts, shell::SingleInstance* instance) {
  shortcuts.set_handler(
      [&app](const std::string& s, platform::ShortcutState st) { global_shortcut_handler(app, s, st); });
  app.shell.set_close_handler(
      [&app](const std::string& label) { return handle_main_window_event(app, label); });
  app.shell.set_show_handler([&app](const std::string& label) { handle_window_shown(app, label); });
  app.shell.set_dispatcher(
      [&app](const std::string&, std::string_view name, util::JsonValue call_args, shell::Reply reply) {
        return invoke_handler(app.commands, name, std::move(call_args), std::move(reply));
      });
  if (instance != nullptr) {
    instance->listen([&app](const std::vector<std::string>& second_args, const std::string& cwd) {
      handle_second_instance(app, second_args, cwd);
    });
  }
}

// The main window now, hidden; the set-up once the loop runs.
void create_windows_then_set_up(App& app, platform::MainThread& main_thread) {
  if (auto r = app.shell.create_configured_windows(); !r)
    fatal("error while building the application: " + r.error());
  main_thread.post([&app] {
    if (auto r = setup_app(app); !r) fatal("error while running the application: " + r.error());
  });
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
        util::name_this_thread("zz-context");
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
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

int run(int argc, char** argv) {
  // Before any thread exists: the web process inherits them from the environment.
  const auto engine_defaults = shell::apply_web_engine_defaults();
  const std::vector<std::string> args(argv, argv + argc);
  platform::linux_backend::XdgAppDirs dirs;
  auto log_guard = start_logging(dirs);
  for (const auto& d : engine_defaults) log::debug(kTarget, "web engine: {} ({}={})", d.why, d.name, d.value);
  keep_user_files_private(dirs);

  // The managed records.
  const net::ServiceEndpoint endpoint = choose_service_endpoint();
  const std::shared_ptr<state::AppState> state = build_managed_state(endpoint);
  state::HotkeyManager hotkey;

  // The shell's components: single instance, the display, start at login, global shortcuts (none registered
  // at build time). The clipboard and the dialogs are the shell's own (web view clipboard, save dialog).
  const std::unique_ptr<shell::SingleInstance> instance = become_single_instance(args);
  open_display(argc, argv);
  shell::GlibMainThread main_thread;
  // The system keyboard, which the hotkey listens to, and the key injector whose keys it tells apart. Built
  // before the ways out, which leave its Caps Lock as the user should see it.
  platform::linux_backend::XTestKeyInjector keys;
  auto keyboard = std::make_shared<platform::linux_backend::X11Keyboard>(
      platform::linux_backend::key_injection_for(keys));
  auto before_exit = [keyboard] { keyboard->put_back_caps_lock_before_exit(kExitCapsLockBound); };
  // The tray's Quit and the termination signals end the main loop with their code.
  auto quit = [&main_thread](int code) { main_thread.post([code] { shell::quit_main_loop(code); }); };
  platform::linux_backend::PosixTerminationSignals termination_signals;
  termination_signals.watch([quit, before_exit](int number, std::string_view name) {
    handle_termination_signal(number, name, quit, before_exit);
  });
  platform::linux_backend::XdgAutostart autostart(program_path(argv[0]), {kAutostartArg});
  shell::X11GlobalShortcuts shortcuts(main_thread);

  auto context = build_context_on_thread(context::embedded_web_assets());
  if (!context) fatal("the generated application context failed during its creation");

  // The application: the shell and the Linux backends, then the modules wired to them.
  runtime::Runtime rt(2);
  shell::Shell shell(*context, main_thread, prepare_web_storage(dirs));
  hold_hotkey_conflict_for_main_page(shell);
  // What the program set for its own web process is not handed on to the browser or settings it opens.
  std::vector<std::string> own_engine_settings;
  own_engine_settings.reserve(engine_defaults.size());
  for (const auto& d : engine_defaults) own_engine_settings.emplace_back(d.name);
  platform::linux_backend::XdgLauncher launcher(
      platform::linux_backend::ChildEnvironment(std::move(own_engine_settings)));
  std::unique_ptr<platform::CredentialStore> credentials =
      platform::linux_backend::make_secret_credential_store(&auth::warn_keyring_bus_gave_up);
  std::shared_ptr<platform::AudioInput> audio_input = platform::linux_backend::make_pulse_audio_input();
  // The clipboard lives on the main thread; the paste threads reach it through posts.
  platform::linux_backend::GtkSystemClipboard clipboard(main_thread);
  // Tells the paste when Control+V went to one of our own windows where nothing takes it.
  shell::GtkOwnFocus own_focus(main_thread);
  output::ClipboardPaste paste(clipboard, keys, &own_focus);
  // Failures nobody would see while the main window is hidden: the main page's banner sentences and a
  // withheld paste become desktop notifications.
  platform::linux_backend::GdbusNotifications notifications(notification_sender(*context));
  HiddenWindowNotices notices(shell, notifications);
  shell.set_notification_handler(
      [&notices](const std::string&, const std::string& body) { notices.notify(body); });
  paste.on_paste_withheld(
      [&main_thread, &notices] { main_thread.post([&notices] { notices.notify(kPasteWithheldNotice); }); });
  auth::SessionStore sessions(state->auth_session, *credentials);

  // The hotkey: its requests, the system keyboard and the listener thread that the set-up starts.
  hotkey::RecordingRequests hotkey_requests(hotkey, shortcuts, rt);
  hotkey::HotkeyListener hotkey_listener(hotkey.config(), hotkey_requests, keyboard);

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

  App app{.commands = {.account = {.state = *state,
                                   .sessions = sessions,
                                   .events = shell,
                                   .service_base_url = endpoint.base_url},
                       .hotkey = hotkey,
                       .runtime = rt,
                       .dirs = dirs,
                       .windows = shell,
                       .launcher = launcher,
                       .autostart = autostart,
                       .audio = audio_input},
          .args = args,
          .shell = shell,
          .hotkey_requests = hotkey_requests,
          .hotkey_listener = hotkey_listener,
          .tray = tray,
          .pill = pill};

  // The recording: driven by the commands and the hotkey's tasks, followed by the tray and the pill.
  TrayAndPill indicators(tray, pill);
  auto unregister_esc = [&hotkey_requests] { hotkey_requests.escape().unregister_esc_shortcut(); };
  recording::Recorder recorder({.state = *state,
                                .hotkey = hotkey,
                                .unregister_esc_shortcut = unregister_esc,
                                .events = shell,
                                .indicators = indicators,
                                .runtime = rt,
                                .sessions = sessions,
                                .paste = paste,
                                .audio = audio_input,
                                .service_base_url = endpoint.base_url,
                                // Registered once by the set-up on the main thread, before the hotkey
                                // listener starts and before any page can ask for a recording.
                                .history = [&app] { return app.commands.history; }});
  recorder_ref = &recorder;
  app.commands.recorder = &recorder;
  hotkey_requests.set_recorder(std::make_shared<HotkeyRecorder>(recorder));

  connect_handlers(app, shortcuts, instance.get());
  create_windows_then_set_up(app, main_thread);
  // The process ends with the loop's exit code (the tray's Quit, a termination signal).
  const int code = shell::run_main_loop();
  before_exit();
  terminate_process(code);
}

}  // namespace zz::app
