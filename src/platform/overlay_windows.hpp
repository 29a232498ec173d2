#pragma once
// Windows that float over the desktop without taking the keyboard focus (the recording pill), the primary
// monitor they are placed on, and the desktop's foreground window. The Linux backend is the shell's
// (shell/overlay_windows.*); tests use fake/fake_overlay_windows.hpp.
//
// Threads: main thread only.
#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace zz::platform {

struct OverlayWindowSpec {
  std::string label;
  std::string page = "index.html";
  std::string title;
  int width = 0;  // inner size, logical pixels
  int height = 0;
  bool visible = false;
  bool resizable = false;
  bool transparent = false;  // the window and its web view
  bool decorated = false;
  bool shadow = false;
  bool always_on_top = false;
  bool focused = false;  // at creation, for the window and its web view
  bool focusable = false;
  bool skip_taskbar = false;
  // Logical position in desktop coordinates; none leaves the placement to the desktop.
  std::optional<double> x;
  std::optional<double> y;
  std::string related_to;  // share the web process of this window's view
};

struct Monitor {
  double x = 0;  // top-left corner in logical desktop coordinates
  double y = 0;
  std::uint32_t width = 0;  // physical pixels
  std::uint32_t height = 0;
  double scale = 1.0;
};

// The desktop's handle of a top-level window (an X11 window id; an HWND on Windows).
using NativeWindow = std::uint64_t;

class OverlayWindows {
 public:
  virtual ~OverlayWindows() = default;
  [[nodiscard]] virtual bool exists(const std::string& label) const = 0;
  [[nodiscard]] virtual Result<void> create(const OverlayWindowSpec& spec) = 0;
  // None when the desktop reports no primary monitor.
  [[nodiscard]] virtual std::optional<Monitor> primary_monitor() const = 0;
  [[nodiscard]] virtual Result<void> move(const std::string& label, double x, double y) = 0;
  // Shows the window without activating it.
  [[nodiscard]] virtual Result<void> show(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> hide(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> show_view(const std::string& label) = 0;
  [[nodiscard]] virtual Result<void> hide_view(const std::string& label) = 0;
  // The window that has the keyboard focus (none: no window, or the desktop itself).
  [[nodiscard]] virtual std::optional<NativeWindow> foreground() const = 0;
  [[nodiscard]] virtual Result<void> set_foreground(NativeWindow window) = 0;
  [[nodiscard]] virtual std::optional<NativeWindow> native_window(const std::string& label) const = 0;
};

}  // namespace zz::platform
