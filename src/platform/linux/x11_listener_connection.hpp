#pragma once
// The key listener's own X connection: raw key events and lock notifications selected on the root window, the
// XTEST devices that tell injected keys from real ones, and the probe's window that only this connection
// hears.
// Owner: the listener thread, which opens it in `X11Keyboard::run` and closes it when the loop ends.
#include <X11/Xlib.h>

#include <set>
#include <string>

#include "util/result.hpp"

namespace zz::platform::linux_backend {

// The probe message's type, interned by the listener and by the sender of probes.
inline constexpr const char* kProbeAtomName = "_ZERU_ZAVUZ_HOTKEY_PROBE";

struct ListenerConnection {
  Display* dpy = nullptr;
  int xi_opcode = 0;         // XInput's major opcode: raw key events arrive as its generic events
  int xkb_event = 0;         // XKB's first event code: lock changes arrive as its state notifications
  std::set<int> xtest_ids;   // the XTEST keyboards, whose events may be the injector's
  Window probe_window = 0;   // never mapped; a client message sent to it reaches this connection only
  Atom probe_atom = 0;       // the probe message's type
  bool caps_locked = false;  // the lock as the connection found it
};

// Opens the display (`display_name` empty: $DISPLAY) and selects what the listener hears. Fails with
// "cannot open the X display", "XInput 2.2 is not available" or "the XKEYBOARD extension is not available".
[[nodiscard]] Result<ListenerConnection> open_listener_connection(const std::string& display_name);
void close_listener_connection(ListenerConnection& connection);

}  // namespace zz::platform::linux_backend
