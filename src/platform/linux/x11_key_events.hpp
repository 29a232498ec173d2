#pragma once
// From the listener's X events to the hook's key events, with Caps Lock put back and given back in order:
// repeats of a held key dropped, the injector's own keys told apart, a swallowed Caps Lock press's lock
// restored at its release, and a give-back's flip applied at once or at that release.
// Owner: the listener thread (one reader for each run of the listener), which alone calls it; other threads
// only read the flag it keeps of a swallowed Caps Lock press being down.
#include <atomic>
#include <cstdint>
#include <set>

#include "platform/keyboard.hpp"
#include "platform/linux/x11_keyboard.hpp"
#include "platform/linux/x11_listener_connection.hpp"

namespace zz::platform::linux_backend {

class KeyEventReader {
 public:
  // `caps_held` tells other threads whether a swallowed Caps Lock press is down.
  KeyEventReader(const ListenerConnection& connection, const Keyboard::Handler& handler,
                 const KeyInjection& injection, std::atomic<bool>& caps_held);

  // Hands every event the connection holds to the handler, without waiting for more.
  void drain();
  // Gives back one Caps Lock tap the hook swallowed.
  void give_back();
  // The process ends: while a swallowed Caps Lock press is down, its lock is put back now, as its release
  // (which this reader will not see) would have.
  void put_back_before_exit();

 private:
  void on_key(unsigned keycode, bool press, int source);
  void put_lock();

  const ListenerConnection& c_;
  const Keyboard::Handler& handler_;
  const KeyInjection& injection_;
  // The lock as the user should see it. Not the server's state: while this thread lags behind the keyboard,
  // the server's state still holds the toggles of swallowed taps that are not yet put back.
  bool caps_wanted_;
  // The server's Caps Lock bit as its last lock notification (any key's, or a request's) left it: a
  // notification carries only the new state, so this tells whether a request flipped the bit.
  bool caps_on_server_;
  std::set<unsigned> held_;        // keycodes of real keys that are down
  std::set<unsigned> swallowing_;  // keycodes whose last press was swallowed: their lock changes are put back
  // Keycodes of the swallowed Caps Lock presses now down, each put back at its own release (a map may give
  // Caps Lock to two keys, and the second key's release changes the lock too).
  std::set<unsigned> caps_held_;
  std::atomic<bool>& caps_held_flag_;  // !caps_held_.empty(), for other threads
};

}  // namespace zz::platform::linux_backend
