#include "tray/tray.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "tray/idle_picture.hpp"

namespace zz::tray {
namespace {

struct MenuEntry {
  const char* id;
  const char* text;
};
constexpr MenuEntry kMenu[] = {
    {"show", "Show Window"}, {"record", "Start Recording"}, {"settings", "Settings"}, {"quit", "Quit"}};

runtime::Task<void> check_embedded(platform::MainThread& main, platform::Tray& backend,
                                   std::chrono::milliseconds delay) {
  co_await runtime::sleep_for(delay);
  main.post([&backend, delay] {
    if (!backend.exists(kTrayId) || backend.is_embedded(kTrayId)) return;
    log::warn(kLogTarget,
              "no system tray shows the tray icon after {} s (the desktop has no XEmbed tray); start the "
              "program again to bring its window forward",
              static_cast<double>(delay.count()) / 1000.0);
  });
}

}  // namespace

std::string format_tray_icon_error(const std::string& e) { return "create tray icon failed: " + e; }

void show_main_window(platform::Windows& windows) {
  if (!windows.exists(kMainLabel)) return;
  (void)windows.show(kMainLabel);
  (void)windows.unminimize(kMainLabel);
  (void)windows.set_focus(kMainLabel);
}

SystemTray::SystemTray(platform::Tray& backend, platform::MainThread& main_thread, TrayActions actions)
    : backend_(backend), main_thread_(main_thread), actions_(std::move(actions)) {}

Result<void> SystemTray::create_tray() {
  std::vector<platform::TrayMenuItem> items;
  for (const auto& entry : kMenu) {
    auto item = backend_.create_menu_item({entry.id, entry.text, true, ""});
    if (!item) return fail("create menu item failed: " + item.error());
    items.push_back(std::move(*item));
  }
  auto menu = backend_.create_menu(std::move(items));
  if (!menu) return fail("create tray menu failed: " + menu.error());

  auto icon = picture_of(TrayState::Idle);
  if (!icon) return fail(icon.error());

  platform::TrayIconSpec spec{
      .id = kTrayId,
      .icon = std::move(*icon),
      .icon_as_template = false,
      .menu = std::move(*menu),
      .menu_on_left_click = false,
      .tooltip = std::string(tooltip_of(TrayState::Idle)),
      .on_menu = [this](const std::string& id) { handle_tray_menu_event(id); },
      .on_icon = [this](const platform::TrayIconEvent& e) { handle_tray_icon_event(e); },
      .on_host_colours = [this] { handle_host_colours(); }};
  if (auto r = backend_.build(std::move(spec)); !r) return fail(format_tray_icon_error(r.error()));
  shown_picture_ = TrayState::Idle;
  log::info(kLogTarget, "system tray created");
  return {};
}

void SystemTray::set_tray_state(TrayState state, std::uint64_t recording_id) {
  main_thread_.post([this, state, recording_id] { apply_state(state, recording_id); });
}

void SystemTray::apply_state(TrayState state, std::uint64_t recording_id) {
  if (!backend_.exists(kTrayId)) return;
  if (recording_id < newest_recording_) return;
  newest_recording_ = recording_id;
  if (auto icon = picture_of(state); !icon) {
    log::warn(kLogTarget, "load tray icon failed: {}", icon.error());
  } else if (auto r = backend_.set_icon(kTrayId, *icon); !r) {
    log::warn(kLogTarget, "update tray icon failed: {}", r.error());
  } else {
    shown_picture_ = state;
  }
  (void)backend_.set_tooltip(kTrayId, std::string(tooltip_of(state)));
}

Result<platform::RgbaImage> SystemTray::picture_of(TrayState state) const {
  auto icon = load_tray_icon(state);
  if (icon && state == TrayState::Idle)
    *icon = legible_idle_picture(*icon, backend_.host_foreground(kTrayId));
  return icon;
}

void SystemTray::handle_host_colours() {
  // Only the idle picture takes the host's colours; the next Idle picks them up when another state shows.
  if (!backend_.exists(kTrayId) || shown_picture_ != TrayState::Idle) return;
  if (auto icon = picture_of(TrayState::Idle); !icon) {
    log::warn(kLogTarget, "load tray icon failed: {}", icon.error());
  } else if (auto r = backend_.set_icon(kTrayId, *icon); !r) {
    log::warn(kLogTarget, "update tray icon failed: {}", r.error());
  }
}

void SystemTray::handle_tray_icon_event(const platform::TrayIconEvent& event) {
  if (event.kind == platform::TrayIconEvent::Kind::Click && event.button == platform::TrayMouseButton::Left &&
      event.state == platform::TrayButtonState::Up) {
    show_main_window(actions_.windows);
  }
}

void SystemTray::handle_tray_menu_event(std::string_view item_id) {
  if (item_id == "record") {
    if (actions_.toggle_recording) actions_.toggle_recording();
  } else if (item_id == "show") {
    show_main_window(actions_.windows);
  } else if (item_id == "settings") {
    show_main_window(actions_.windows);
    (void)actions_.events.emit(platform::event::kNavigate, nlohmann::json{{"page", "settings"}});
  } else if (item_id == "quit") {
    log::info(kLogTarget, "tray menu: user requested quit");
    if (actions_.quit) actions_.quit(0);
  }
}

void SystemTray::warn_unless_embedded_after(runtime::Runtime& runtime, std::chrono::milliseconds delay) {
  (void)runtime.spawn(check_embedded(main_thread_, backend_, delay));
}

}  // namespace zz::tray
