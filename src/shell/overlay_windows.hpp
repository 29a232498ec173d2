#pragma once
// Overlay windows (the recording pill) on the shell's windows: created through the shell with their web
// view, placed on the primary monitor as GDK reports it, shown without activation; the foreground window is
// the window manager's active window (_NET_ACTIVE_WINDOW), or X11's input focus without a window manager.
//
// Threads: main thread only. Owner: the application; the Shell must outlive it.
#include "platform/overlay_windows.hpp"
#include "shell/shell.hpp"

namespace zz::shell {

class ShellOverlayWindows final : public platform::OverlayWindows {
 public:
  explicit ShellOverlayWindows(Shell& shell) : shell_(shell) {}

  bool exists(const std::string& label) const override { return shell_.exists(label); }
  Result<void> create(const platform::OverlayWindowSpec& spec) override;
  std::optional<platform::Monitor> primary_monitor() const override;
  Result<void> move(const std::string& label, double x, double y) override;
  Result<void> show(const std::string& label) override { return shell_.show_without_focus(label); }
  Result<void> hide(const std::string& label) override { return shell_.hide(label); }
  Result<void> show_view(const std::string& label) override;
  Result<void> hide_view(const std::string& label) override;
  std::optional<platform::NativeWindow> foreground() const override;
  Result<void> set_foreground(platform::NativeWindow window) override;
  std::optional<platform::NativeWindow> native_window(const std::string& label) const override;

 private:
  Shell& shell_;
};

}  // namespace zz::shell
