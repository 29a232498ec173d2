#include "pill/pill.hpp"

#include "logging/log.hpp"

namespace zz::pill {
namespace {

runtime::Task<void> post_after(platform::MainThread& main, std::chrono::milliseconds delay,
                               std::function<void()> fn) {
  co_await runtime::sleep_for(delay);
  main.post(std::move(fn));
}

}  // namespace

std::optional<Position> pill_position(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || monitor->scale <= 0) return std::nullopt;
  const double logical_width = static_cast<double>(monitor->width) / monitor->scale;
  return Position{monitor->x + (logical_width - kWidth) * 0.5, monitor->y + kTop};
}

platform::OverlayWindowSpec pill_window_spec(bool visible, const std::optional<platform::Monitor>& monitor) {
  platform::OverlayWindowSpec spec{.label = kLabel,
                                   .page = "index.html",
                                   .title = "Zeru Zavuz",
                                   .width = kWidth,
                                   .height = kHeight,
                                   .visible = visible,
                                   .resizable = false,
                                   .transparent = true,
                                   .decorated = false,
                                   .shadow = false,
                                   .always_on_top = true,
                                   .focused = false,
                                   .focusable = false,
                                   .skip_taskbar = true,
                                   .related_to = platform::kMainWindow};
  if (auto p = pill_position(monitor)) {
    spec.x = p->x;
    spec.y = p->y;
  }
  return spec;
}

Result<void> create_pill_window(platform::OverlayWindows& windows, bool visible) {
  return windows.create(pill_window_spec(visible, windows.primary_monitor()));
}

Pill::Pill(Deps deps) : deps_(std::move(deps)) {}

void Pill::show_pill(std::uint64_t id) {
  deps_.main_thread.post([this, id] { show_on_main(id); });
}

void Pill::hide_pill(std::uint64_t id) {
  deps_.main_thread.post([this, id] { hide_on_main(id); });
}

void Pill::precreate_pill() {
  deps_.main_thread.post([this] { precreate_on_main(); });
}

void Pill::show_on_main(std::uint64_t id) {
  // A show that comes after the hide of its own (or a newer) recording, or whose recording has ended while
  // the show waited (the delayed show of the Control hotkey), must not bring the pill back.
  if (id < newest_ || (id == newest_ && newest_hidden_)) return;
  if (deps_.recording_stands && !deps_.recording_stands(id)) return;
  newest_ = id;
  newest_hidden_ = false;

  auto& w = deps_.windows;
  if (!w.exists(kLabel)) {
    const auto previous = w.foreground();
    if (auto r = create_pill_window(w, true); !r) {
      log::error(kLogTarget, "failed to create floating pill: {}", r.error());
      return;
    }
    log::info(kLogTarget, "floating recording pill created");
    if (deps_.recording_stands && !deps_.recording_stands(id)) {
      log::warn(kLogTarget, "recording ended before pill attach \u2014 dismissing zombie pill");
      hide_window();
      return;
    }
    if (previous) {
      (void)deps_.runtime.spawn(
          post_after(deps_.main_thread, kFocusRestoreDelay, [this, p = *previous] { restore_focus(p); }));
    }
    return;
  }
  if (auto p = pill_position(w.primary_monitor())) (void)w.move(kLabel, p->x, p->y);
  if (auto r = w.show_view(kLabel); !r)
    log::error(kLogTarget, "failed to show floating webview: {}", r.error());
  if (auto r = w.show(kLabel); !r) log::error(kLogTarget, "failed to show floating pill: {}", r.error());
}

void Pill::restore_focus(platform::NativeWindow previous) {
  // Only when the new pill did take the focus: a window the user chose meanwhile keeps it.
  auto& w = deps_.windows;
  const auto pill = w.native_window(kLabel);
  if (!pill || w.foreground() != pill) return;
  (void)w.set_foreground(previous);
  log::debug(kLogTarget, "restored foreground window focus (Windows)");
}

void Pill::hide_on_main(std::uint64_t id) {
  if (id < newest_) return;
  newest_ = id;
  newest_hidden_ = true;
  hide_window();
}

void Pill::hide_window() {
  auto& w = deps_.windows;
  if (!w.exists(kLabel)) return;
  if (auto r = w.hide(kLabel); !r) log::error(kLogTarget, "failed to hide floating pill: {}", r.error());
  if (auto r = w.hide_view(kLabel); !r)
    log::error(kLogTarget, "failed to hide floating webview: {}", r.error());
}

void Pill::precreate_on_main() {
  auto& w = deps_.windows;
  if (w.exists(kLabel)) return;
  if (auto r = create_pill_window(w, false); !r) {
    log::error(kLogTarget, "floating pill pre-create failed: {}", r.error());
    return;
  }
  if (auto r = w.hide_view(kLabel); !r) log::warn(kLogTarget, "pill webview hide failed: {}", r.error());
  log::info(kLogTarget, "floating pill pre-created hidden (warm start)");
}

}  // namespace zz::pill
