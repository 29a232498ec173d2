#pragma once
// The keyboard hook's decisions: for each key event of the system, whether the hotkey was pressed first,
// fully released or double-pressed, whether another key came alongside it (a combination), whether Escape
// was pressed, and whether the event is swallowed; plus what needs time (hold detection, the hold and toggle
// watchdogs, the Caps Lock give-back). Pure logic over an injected clock and timers: no thread of its own.
//
// Threads: `handle_key_event` runs on the listener thread, one event at a time; the timer callbacks run on
// the timers' thread. Both take the HookState mutex for a few field reads and writes and release it before
// calling the keyboard or the hotkey manager (the WARN of a lost release and the double press's INFO are
// written under it). The configuration's mutex is taken and released before the HookState's.
// Owner: the hotkey listener (one hook for the run), shared with the timer callbacks by handle.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "hotkey/hook_ports.hpp"
#include "platform/keyboard.hpp"
#include "state/hotkey_manager.hpp"

namespace zz::hotkey {

inline constexpr Duration kHoldDelay = std::chrono::milliseconds(300);
inline constexpr Duration kDoublePressWindow = std::chrono::milliseconds(400);
inline constexpr Duration kQuickTap = std::chrono::milliseconds(300);
inline constexpr Duration kDelayedCapsGiveBack = std::chrono::milliseconds(450);
inline constexpr Duration kWatchdogPoll = std::chrono::milliseconds(500);

struct HookState {
  std::optional<Instant> press_time;
  std::optional<Instant> last_tap_time;
  // Toggle mode: the press instants of the quick Caps Lock taps whose give-back waits, oldest first. Each
  // keeps its own: a second tap that is no double press does not take the first one's.
  std::vector<Instant> pending_caps_taps;
  std::set<std::uint32_t> held_keys;
  // Keys still in held_keys whose release came from our own injection (the paste lifts a held modifier):
  // the user may still hold them, so the key state's "up" is not a lost release.
  std::set<std::uint32_t> released_by_injection;
  std::uint64_t press_seq = 0;
  // Counts double presses; a toggle watchdog watches only while its own is the last one.
  std::uint64_t toggle_seq = 0;
  bool combo = false;
  bool hold_active = false;
  // Hold mode: set while hold detection asks the manager for the start of the hold it marked. A release, a
  // combination or an Escape handled meanwhile leaves its request here (a cancel is not turned into a stop by
  // a release after it), and hold detection makes it once the start is decided, so it always finds the
  // recording that hold starts.
  bool hold_starting = false;
  enum class HoldEnd { None, Stop, Cancel };
  HoldEnd hold_end = HoldEnd::None;
  // The key and mode of the recording this hook started, while it runs: its release, its double press and
  // its watchdog follow them, whatever the settings become meanwhile. A hold recording holds it while
  // hold_active is set; a toggle recording while the manager's flag stands.
  std::optional<state::HotkeyConfig> recording_config;
};

class KeyboardHook : public std::enable_shared_from_this<KeyboardHook> {
 public:
  // Built through make_shared only: the timers keep the hook alive by handle.
  static std::shared_ptr<KeyboardHook> create(state::SharedHotkeyConfig config, HotkeyRequests& requests,
                                              platform::Keyboard& keyboard, HookTimers& timers);

  // One key event; true when it must be swallowed.
  bool handle_key_event(const platform::KeyEvent& event);

  // Whether a real event of this key would be swallowed under the current configuration.
  [[nodiscard]] bool swallows(std::uint32_t vk) const;

  [[nodiscard]] std::uint64_t probe_count() const { return probe_counter_.load(); }
  // A copy of the state, for tests and diagnostics.
  [[nodiscard]] HookState snapshot() const;

  KeyboardHook(state::SharedHotkeyConfig config, HotkeyRequests& requests, platform::Keyboard& keyboard,
               HookTimers& timers);

 private:
  struct ProbeTest {
    int desktop_failures = 0;
    std::uint64_t last_count = 0;
    bool probe_sent = false;
    int misses = 0;
    // Hold watchdog: polls in a row that read the hotkey up. A release the listener is about to deliver
    // reads up a few milliseconds early, so one such poll is not yet a lost release.
    int up_polls = 0;
  };

  [[nodiscard]] state::HotkeyConfig config() const;
  // The rules for the next key event: the running recording's own, else the settings'. Under mutex_.
  [[nodiscard]] state::HotkeyConfig rules_locked(const state::HotkeyConfig& configured, bool flagged);
  void on_hold_press(settings::HotkeyKey key);
  void on_hold_release(settings::HotkeyKey key);
  void on_toggle_key_down(settings::HotkeyKey key);
  void on_toggle_key_up(settings::HotkeyKey key);
  void drop_partners_reported_up(std::uint32_t vk, settings::HotkeyKey key);

  void hold_detect(std::uint64_t seq, settings::HotkeyKey key);
  void start_hold_watchdog(settings::HotkeyKey key);
  void hold_watchdog_poll(settings::HotkeyKey key, const std::shared_ptr<ProbeTest>& probe);
  void start_toggle_watchdog(std::uint64_t seq);
  void toggle_watchdog_poll(std::uint64_t seq, const std::shared_ptr<ProbeTest>& probe);
  [[nodiscard]] bool probe_poll(ProbeTest& probe);
  [[nodiscard]] bool reads_down(std::uint32_t vk);
  void caps_reinject_now(std::size_t taps = 1);
  void delayed_caps_reinject(Instant tap);
  void reinject_caps_toggle();

  state::SharedHotkeyConfig config_;
  HotkeyRequests& requests_;
  platform::Keyboard& keyboard_;
  HookTimers& timers_;
  mutable std::mutex mutex_;  // guards state_
  HookState state_;
  std::atomic<std::uint64_t> probe_counter_{0};
};

}  // namespace zz::hotkey
