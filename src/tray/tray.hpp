#pragma once
// The tray icon "main-tray": its picture and tooltip follow the recording (idle, recording, recognizing), its
// menu offers "Show Window", "Start Recording", "Settings" and "Quit", and a left click brings the main
// window forward.
//
// Threads: SystemTray is built by the application and lives for the whole run. create_tray, the two handlers
// and show_main_window run on the main thread; set_tray_state may be called from any thread and carries the
// change over to the main thread, where changes take effect in the order they were posted. The idle picture
// is made legible on the host's panel (tray/idle_picture.hpp) and redrawn when the host's colours change.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/events.hpp"
#include "platform/main_thread.hpp"
#include "platform/tray.hpp"
#include "platform/windows.hpp"
#include "runtime/runtime.hpp"
#include "tray/tray_icon.hpp"
#include "util/result.hpp"

namespace zz::tray {

inline constexpr const char* kTrayId = "main-tray";
inline constexpr const char* kMainLabel = platform::kMainWindow;

// What the menu's items reach outside the tray; the application wires them.
struct TrayActions {
  platform::Windows& windows;
  platform::EventSink& events;
  // The hotkey manager's toggle: starts a recording in the toggle manner, or stops the one in progress.
  std::function<void()> toggle_recording;
  // Ends the event loop; the process then exits with `code`.
  std::function<void(int code)> quit;
};

// "create tray icon failed: {e}".
[[nodiscard]] std::string format_tray_icon_error(const std::string& e);

// Shows, un-minimises and focuses the main window, in this order; errors are ignored, nothing is logged.
void show_main_window(platform::Windows& windows);

class SystemTray {
 public:
  SystemTray(platform::Tray& backend, platform::MainThread& main_thread, TrayActions actions);
  SystemTray(const SystemTray&) = delete;
  SystemTray& operator=(const SystemTray&) = delete;

  // Builds the menu and the icon (Idle); the error text says which step failed. Main thread, once.
  [[nodiscard]] Result<void> create_tray();

  // Any thread. `recording_id` is the recording the change belongs to (ids grow with every recording): a
  // change for an older recording than one already shown is dropped, so a late Idle of a finished
  // recording never covers a newer recording's state. Nothing happens while no tray exists.
  void set_tray_state(TrayState state, std::uint64_t recording_id);

  void handle_tray_icon_event(const platform::TrayIconEvent& event);
  void handle_tray_menu_event(std::string_view item_id);

  // After `delay`, logs one WARN when no tray host shows the icon (a desktop without an XEmbed tray); the
  // window then stays reachable by starting the program again. The task posts to the main thread.
  void warn_unless_embedded_after(runtime::Runtime& runtime, std::chrono::milliseconds delay);

 private:
  void apply_state(TrayState state, std::uint64_t recording_id);  // main thread
  // The state's picture as shown: the idle one made to stand out on the host's panel.
  [[nodiscard]] Result<platform::RgbaImage> picture_of(TrayState state) const;
  void handle_host_colours();  // main thread, from the backend

  platform::Tray& backend_;
  platform::MainThread& main_thread_;
  TrayActions actions_;
  std::uint64_t newest_recording_ = 0;         // main thread only
  TrayState shown_picture_ = TrayState::Idle;  // main thread only: whose picture the icon shows
};

}  // namespace zz::tray
