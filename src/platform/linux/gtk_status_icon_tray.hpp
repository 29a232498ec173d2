#pragma once
// The tray on Linux: GtkStatusIcon in an XEmbed tray (the only GTK 3 tray with a left click, a tooltip and a
// menu). Desktops without an XEmbed tray (GNOME without an extension, Wayland) show no icon; the icon then
// stays unembedded until a tray appears, and embeds by itself when one does. The host's published colours
// are followed so the owner can match its pictures to the panel.
//
// Threads: main thread only. Owner: the application (for the whole run) or a test; it owns its icons and
// their menus.
#include <map>
#include <memory>
#include <string>

#include "platform/tray.hpp"

namespace zz::platform::linux_backend {

class GtkStatusIconTray final : public Tray {
 public:
  GtkStatusIconTray();
  ~GtkStatusIconTray() override;
  GtkStatusIconTray(const GtkStatusIconTray&) = delete;
  GtkStatusIconTray& operator=(const GtkStatusIconTray&) = delete;

  Result<TrayMenuItem> create_menu_item(const TrayMenuItem& item) override;
  Result<TrayMenu> create_menu(std::vector<TrayMenuItem> items) override;
  Result<void> build(TrayIconSpec spec) override;
  bool exists(const std::string& id) const override;
  Result<void> set_icon(const std::string& id, const RgbaImage& image) override;
  Result<void> set_tooltip(const std::string& id, const std::string& text) override;
  bool is_embedded(const std::string& id) const override;
  // Read from _NET_SYSTEM_TRAY_COLORS on the host's window when the icon embeds and whenever the host
  // changes it (xfce4-panel, mate-panel, i3bar and polybar publish it; trayer and tint2 do not).
  std::optional<Rgb> host_foreground(const std::string& id) const override;

  struct Icon;

 private:
  std::map<std::string, std::unique_ptr<Icon>> icons_;
};

}  // namespace zz::platform::linux_backend
