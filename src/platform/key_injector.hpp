#pragma once
// Synthetic key events sent to the focused application (the paste's Control+V, the given-back Caps Lock, the
// watchdog's probe), and the record of what was sent, so that the program's own key listener can tell these
// events from the user's: X11 marks an injected event only by its device, which every XTest client shares.
//
// Keys are named by virtual-key codes (platform/virtual_keys.hpp); the backend maps each to a key code of the
// current keyboard map.
//
// Threads and owners: the KeyInjector is built once by the app (or a test) and outlives every session; it may
// be used from any thread. A KeyboardSession belongs to the thread that opened it (the "live-output" paste
// thread, a hotkey thread) and is used by that thread only. The InjectionRecord is owned by the KeyInjector,
// written by its sessions and read by the listener thread; its mutex guards its entries.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/virtual_keys.hpp"
#include "util/result.hpp"

namespace zz::platform {

// Who sent an injected key; travels with the record's entry (on Windows it would be the event's extra
// information word). 0: no tag.
using InjectionTag = std::uint32_t;
inline constexpr InjectionTag kNoTag = 0;

struct InjectedKey {
  std::uint32_t keycode = 0;  // the backend's key code, as a listener sees it (an X11 keycode)
  std::uint16_t vk = 0;
  bool down = false;
  InjectionTag tag = kNoTag;
  std::chrono::steady_clock::time_point at{};
};

// A short first-in first-out record of the key events the program sent, noted just before each is sent.
class InjectionRecord {
 public:
  using Clock = std::chrono::steady_clock;
  // Our own events reach a listener within about a millisecond; anything older is stale.
  static constexpr std::chrono::milliseconds kKeep{1000};
  static constexpr std::size_t kCapacity = 64;

  void note(const InjectedKey& key) {
    std::lock_guard lock(mutex_);
    expire_locked(key.at);
    entries_.push_back(key);
    while (entries_.size() > kCapacity) entries_.pop_front();
  }

  // For a listener that got an injected event: takes the oldest fresh entry with this key code and
  // direction (the event is ours; the entry tells its tag), or nothing (someone else injected it). Entries
  // of other keys stay: two sessions on two connections may reach the server in either order.
  [[nodiscard]] std::optional<InjectedKey> take_match(std::uint32_t keycode, bool down,
                                                      Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const InjectedKey& k) { return k.keycode == keycode && k.down == down; });
    if (it == entries_.end()) return std::nullopt;
    InjectedKey found = *it;
    entries_.erase(it);
    return found;
  }

  // What the record holds now, oldest first (tests and diagnostics).
  [[nodiscard]] std::vector<InjectedKey> entries() const {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
  }

 private:
  void expire_locked(Clock::time_point now) {
    while (!entries_.empty() && now - entries_.front().at > kKeep) entries_.pop_front();
  }

  mutable std::mutex mutex_;
  std::deque<InjectedKey> entries_;
};

// An open keyboard simulator. Destroying it releases every key it still holds down.
class KeyboardSession {
 public:
  virtual ~KeyboardSession() = default;

  // Makes sure the key can be sent in the current keyboard map (the backend may bind a spare key code to it
  // for as long as the session lives); the error says why it cannot.
  [[nodiscard]] virtual Result<void> ensure_key(std::uint16_t vk) = 0;
  // One key event each. The record gets the event before it is sent.
  [[nodiscard]] virtual Result<void> press(std::uint16_t vk, InjectionTag tag = kNoTag) = 0;
  [[nodiscard]] virtual Result<void> release(std::uint16_t vk, InjectionTag tag = kNoTag) = 0;
  [[nodiscard]] Result<void> click(std::uint16_t vk, InjectionTag tag = kNoTag) {
    auto down = press(vk, tag);
    auto up = release(vk, tag);
    return down ? up : down;
  }

  // Whether the key is down right now on any keyboard (the asynchronous key state).
  [[nodiscard]] virtual bool is_down(std::uint16_t vk) = 0;
  // Whether another application holds the whole keyboard (a screen locker, an open menu): our keys would go
  // to it, not to the focused window.
  [[nodiscard]] virtual bool keyboard_grabbed_elsewhere() = 0;
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // A session, or the error text (no display, no XTest).
  [[nodiscard]] virtual Result<std::unique_ptr<KeyboardSession>> open() = 0;
  // What every session of this injector sent.
  [[nodiscard]] virtual InjectionRecord& record() = 0;
};

}  // namespace zz::platform
