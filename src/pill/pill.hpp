#pragma once
// The recording pill: the small window "floating" that floats at the top centre of the primary monitor while
// a recording runs, showing the level and a cancel button. It never takes the keyboard focus, since the
// dictated text is pasted into the window that has it. It is created hidden shortly after start-up (so a
// recording only has to show it), or visible at the first show when it does not exist yet; it is never
// destroyed.
//
// Threads: Pill is built by the application and lives for the whole run. show_pill, hide_pill and
// precreate_pill may be called from any thread; each posts its work to the main thread, where the window
// operations run in the order they were posted. The state below is touched on the main thread only.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "logging/targets.hpp"
#include "platform/main_thread.hpp"
#include "platform/overlay_windows.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace zz::pill {

inline constexpr const char* kLabel = platform::kPillWindow;
inline constexpr std::string_view kLogTarget = log::target::kCommands;
inline constexpr int kWidth = 220;
inline constexpr int kHeight = 44;
inline constexpr double kTop = 36;
// How long after creating a visible pill the focus is checked and given back.
inline constexpr std::chrono::milliseconds kFocusRestoreDelay{50};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

// Horizontally centred on the primary monitor, 36 logical pixels below its top: x = (W / s - 220) / 2 with W
// in physical pixels and s the scale, both from the monitor's top-left corner. None without a monitor.
[[nodiscard]] std::optional<Position> pill_position(const std::optional<platform::Monitor>& monitor);

// The pill's window: "floating", the front end's index.html, 220x44, fixed size, transparent, no frame or
// shadow, always on top, never focused, no taskbar button, placed by pill_position when a monitor is known.
[[nodiscard]] platform::OverlayWindowSpec pill_window_spec(bool visible,
                                                           const std::optional<platform::Monitor>& monitor);

// Builds the pill window (main thread); the desktop's error is returned unchanged.
[[nodiscard]] Result<void> create_pill_window(platform::OverlayWindows& windows, bool visible);

class Pill {
 public:
  struct Deps {
    platform::MainThread& main_thread;
    platform::OverlayWindows& windows;
    runtime::Runtime& runtime;  // the timer of the focus hand-back
    // Whether the recording `id` still stands: it holds the recording slot, or a start is still opening
    // the microphone. Called on the main thread; must not block.
    std::function<bool(std::uint64_t id)> recording_stands;
  };
  explicit Pill(Deps deps);
  Pill(const Pill&) = delete;
  Pill& operator=(const Pill&) = delete;

  // Shows the pill for recording `id` (creating it when it does not exist), unless the recording no longer
  // stands by the time the main thread gets to it or a hide of this or a newer recording came first.
  void show_pill(std::uint64_t id);
  // Hides the pill for recording `id`; a hide of an older recording than the newest shown is dropped.
  void hide_pill(std::uint64_t id);
  // Creates the pill hidden (window and web view) unless it exists already.
  void precreate_pill();

 private:
  void show_on_main(std::uint64_t id);
  void hide_on_main(std::uint64_t id);
  void hide_window();
  void precreate_on_main();
  void restore_focus(platform::NativeWindow previous);

  Deps deps_;
  // The newest recording a show or hide was accepted for, and whether it was hidden since (main thread).
  std::uint64_t newest_ = 0;
  bool newest_hidden_ = false;
};

}  // namespace zz::pill
