#include "app/lifecycle.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

#include "app/fatal.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "net/service_origin.hpp"
#include "service_protocol/http_status.hpp"

namespace zz::app {

bool has_autostart_arg(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), kAutostartArg) != args.end();
}

bool handle_main_window_event(App& app, const std::string& label) {
  if (label != platform::kMainWindow) return false;
  (void)app.shell.hide(label);
  log::info(log::target::kApp, "main window hidden to tray");
  return true;
}

void handle_window_shown(App& app, const std::string& label) {
  auto& sessions = app.commands.account.sessions;
  if (label != platform::kMainWindow || !sessions.stored_session_unread()) return;
  // The read is a D-Bus round trip: off the main thread. A session it loads announces itself.
  (void)app.commands.runtime.spawn(
      [&sessions]() -> runtime::Task<void> { (void)co_await sessions.reload_if_locked(); });
}

void handle_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  tray::show_main_window(app.shell);
}

void handle_termination_signal(int number, std::string_view name, const std::function<void(int code)>& quit,
                               const std::function<void()>& before_exit) {
  const int code = 128 + number;
  log::info(log::target::kApp, "received {} — quitting", name);
  quit(code);
  // The main loop ends the process from its own thread; this one only waits for that.
  std::this_thread::sleep_for(kSignalQuitGrace);
  log::warn(log::target::kApp, "the main loop did not end within {} s of {} — ending at once",
            kSignalQuitGrace.count(), name);
  before_exit();
  terminate_process(code);
}

std::pair<std::string, std::string> shortcut_debug_forms(const std::string& shortcut,
                                                         platform::ShortcutState state) {
  // The identifier is a stable 32-bit hash of the accelerator text (FNV-1a), the same for its press and its
  // release, so the two lines of one key stroke can be matched up in the log.
  std::uint32_t id = 2166136261u;
  for (unsigned char c : shortcut) id = (id ^ c) * 16777619u;
  std::string mods, key = shortcut;
  if (auto plus = shortcut.rfind('+'); plus != std::string::npos && plus + 1 < shortcut.size()) {
    key = shortcut.substr(plus + 1);
    std::string_view rest = std::string_view(shortcut).substr(0, plus);
    while (!rest.empty()) {
      const auto cut = rest.find('+');
      std::string part(rest.substr(0, cut));
      for (auto& c : part) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!mods.empty()) mods += " | ";
      mods += part;
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  }
  return {fmt::format("Shortcut {{ mods: Modifiers({}), key: {}, id: {} }}", mods.empty() ? "0x0" : mods, key,
                      id),
          fmt::format("ShortcutEvent {{ id: {}, state: {} }}", id,
                      state == platform::ShortcutState::Pressed ? "Pressed" : "Released")};
}

void global_shortcut_handler(App& app, const std::string& shortcut, platform::ShortcutState state) {
  const auto [shortcut_form, event_form] = shortcut_debug_forms(shortcut, state);
  log::debug(log::target::kApp, "hotkey event: {} {}", shortcut_form, event_form);
  app.hotkey_requests.on_global_shortcut(shortcut, state);
}

namespace {
bool reads_no_body(const net::HttpResponse&) { return false; }
}  // namespace

runtime::Task<void> prewarm_connection(std::shared_ptr<net::HttpClient> client, std::string base_url) {
  net::HttpRequest req;
  req.method = "GET";
  req.url = base_url + "/api/usage";
  req.timeout = std::chrono::seconds(5);
  req.wants_body = reads_no_body;  // only the status is logged
  auto r = co_await client->send(std::move(req));
  const std::string host = net::host_of(base_url);
  if (r) {
    const auto reason = service_protocol::reason_phrase(r->status);
    const std::string status =
        reason ? fmt::format("{} {}", r->status, *reason) : fmt::format("{}", r->status);
    log::info(log::target::kApp, "{} prewarm done (HTTP {})", host, status);
  } else {
    log::debug(log::target::kApp, "{} prewarm skipped: {}", host, r.error().text);
  }
}

runtime::Task<void> precreate_pill_later(App& app) {
  co_await runtime::sleep_for(std::chrono::milliseconds(1500));
  app.pill.precreate_pill();
}

}  // namespace zz::app
