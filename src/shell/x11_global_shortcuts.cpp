#include "shell/x11_global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>

namespace zz::shell {
namespace {

// The grab must hold whether Caps Lock or Num Lock is on.
constexpr unsigned kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
constexpr unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

struct Parsed {
  KeySym keysym = NoSymbol;
  unsigned modifiers = 0;
};

Result<Parsed> parse(const std::string& shortcut) {
  Parsed p;
  std::stringstream ss(shortcut);
  std::string part;
  std::string key;
  while (std::getline(ss, part, '+')) {
    if (!key.empty()) {
      // The previous part was a modifier.
      const std::string& m = key;
      if (m == "Ctrl" || m == "Control" || m == "CommandOrControl" || m == "CmdOrCtrl") {
        p.modifiers |= ControlMask;
      } else if (m == "Shift") {
        p.modifiers |= ShiftMask;
      } else if (m == "Alt") {
        p.modifiers |= Mod1Mask;
      } else if (m == "Super" || m == "Meta") {
        p.modifiers |= Mod4Mask;
      } else {
        return fail(fmt::format("unknown modifier in shortcut {}: {}", shortcut, m));
      }
    }
    key = part;
  }
  if (key.empty()) return fail(fmt::format("invalid shortcut: {}", shortcut));
  p.keysym = XStringToKeysym(key.c_str());
  if (p.keysym == NoSymbol && key.size() == 1)
    p.keysym = XStringToKeysym(std::string(1, char(std::tolower(key[0]))).c_str());
  if (p.keysym == NoSymbol) return fail(fmt::format("unknown key in shortcut {}: {}", shortcut, key));
  return p;
}

Display* xdisplay() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(d);
}

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts(platform::MainThread& main_thread) : main_thread_(main_thread) {}

X11GlobalShortcuts::~X11GlobalShortcuts() {
  for (auto it = grabs_.begin(); it != grabs_.end();) {
    const std::string name = it->first;
    ++it;
    (void)unregister_here(name);
  }
  if (filter_installed_) gdk_window_remove_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&filter), this);
}

void X11GlobalShortcuts::set_handler(Handler handler) { handler_ = std::move(handler); }

template <class F>
Result<void> X11GlobalShortcuts::on_main(F f) {
  if (main_thread_.is_main_thread()) return f();
  auto promise = std::make_shared<std::promise<Result<void>>>();
  auto future = promise->get_future();
  main_thread_.post([promise, f]() mutable { promise->set_value(f()); });
  if (future.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
    return fail("the main thread did not answer in time");
  }
  return future.get();
}

Result<void> X11GlobalShortcuts::register_shortcut(const std::string& shortcut) {
  return on_main([this, shortcut] { return register_here(shortcut); });
}

Result<void> X11GlobalShortcuts::unregister_shortcut(const std::string& shortcut) {
  return on_main([this, shortcut] { return unregister_here(shortcut); });
}

bool X11GlobalShortcuts::is_registered(const std::string& shortcut) const {
  return grabs_.contains(shortcut);
}

Result<void> X11GlobalShortcuts::register_here(const std::string& shortcut) {
  if (grabs_.contains(shortcut)) return fail(fmt::format("shortcut {} is already registered", shortcut));
  auto parsed = parse(shortcut);
  if (!parsed) return fail(parsed.error());
  Display* dpy = xdisplay();
  if (!dpy) return fail("global shortcuts need an X11 display");
  const KeyCode kc = XKeysymToKeycode(dpy, parsed->keysym);
  if (kc == 0) return fail(fmt::format("no key for shortcut {} on this keyboard", shortcut));
  GdkDisplay* gd = gdk_display_get_default();
  const Window root = DefaultRootWindow(dpy);
  // Another client holding the same grab makes XGrabKey fail with BadAccess; GDK's error trap keeps that
  // from killing the program and tells us.
  gdk_x11_display_error_trap_push(gd);
  for (unsigned combo : kLockCombos) {
    XGrabKey(dpy, kc, parsed->modifiers | combo, root, False, GrabModeAsync, GrabModeAsync);
  }
  XSync(dpy, False);
  const int error = gdk_x11_display_error_trap_pop(gd);
  if (error != 0) {
    gdk_x11_display_error_trap_push(gd);
    for (unsigned combo : kLockCombos) XUngrabKey(dpy, kc, parsed->modifiers | combo, root);
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
    if (error == BadAccess) {
      return fail(
          fmt::format("failed to register shortcut {}: already taken by another application", shortcut));
    }
    return fail(fmt::format("failed to register shortcut {}: X error {}", shortcut, error));
  }
  if (!filter_installed_) {
    gdk_window_add_filter(nullptr, reinterpret_cast<GdkFilterFunc>(&filter), this);
    filter_installed_ = true;
  }
  grabs_[shortcut] = Grab{kc, parsed->modifiers, false};
  return {};
}

Result<void> X11GlobalShortcuts::unregister_here(const std::string& shortcut) {
  auto it = grabs_.find(shortcut);
  if (it == grabs_.end()) return fail(fmt::format("shortcut {} is not registered", shortcut));
  if (Display* dpy = xdisplay()) {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    for (unsigned combo : kLockCombos) {
      XUngrabKey(dpy, static_cast<int>(it->second.keycode), it->second.modifiers | combo,
                 DefaultRootWindow(dpy));
    }
    XSync(dpy, False);
    gdk_x11_display_error_trap_pop_ignored(gd);
  }
  grabs_.erase(it);
  return {};
}

int X11GlobalShortcuts::filter(void* xevent, void*, void* data) {
  auto* self = static_cast<X11GlobalShortcuts*>(data);
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != KeyPress && ev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& k = ev->xkey;
  for (auto& [name, grab] : self->grabs_) {
    if (k.keycode != grab.keycode || (k.state & kRelevantMods) != grab.modifiers) continue;
    const bool press = ev->type == KeyPress;
    // Auto-repeat sends more presses while the key is held: report one press and one release.
    if (press == grab.down) return GDK_FILTER_REMOVE;
    grab.down = press;
    const std::string shortcut = name;
    if (self->handler_) {
      self->handler_(shortcut, press ? platform::ShortcutState::Pressed : platform::ShortcutState::Released);
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace zz::shell
