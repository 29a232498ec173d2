#pragma once
// The desktop's tray (notification area): one icon per identifier with a picture, a tooltip and a menu.
// Linux backend: GtkStatusIcon in an XEmbed tray (linux/gtk_status_icon_tray.*); tests use
// fake/fake_tray.hpp.
//
// Threads: every call and every handler runs on the main thread. Owner: whoever builds the backend (the
// application at start-up, or a test); it outlives every icon it built.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/rgba_image.hpp"
#include "util/result.hpp"

namespace zz::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;  // empty: none
};

struct TrayMenu {
  std::vector<TrayMenuItem> items;
};

enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

// A mouse event on the icon.
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

struct TrayIconSpec {
  std::string id;
  RgbaImage icon;
  bool icon_as_template = false;  // a monochrome picture the desktop may recolour
  TrayMenu menu;
  bool menu_on_left_click = true;  // the right click always opens the menu
  std::string tooltip;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayIconEvent& event)> on_icon;
  // The tray host that shows the icon published other colours, or another host took the icon over;
  // `host_foreground` tells the new foreground.
  std::function<void()> on_host_colours;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // A menu entry and a menu as the desktop builds them; the error is the desktop's own description.
  [[nodiscard]] virtual Result<TrayMenuItem> create_menu_item(const TrayMenuItem& item) = 0;
  [[nodiscard]] virtual Result<TrayMenu> create_menu(std::vector<TrayMenuItem> items) = 0;
  // Puts the icon into the tray. Fails when the identifier is taken or the desktop refuses.
  [[nodiscard]] virtual Result<void> build(TrayIconSpec spec) = 0;
  [[nodiscard]] virtual bool exists(const std::string& id) const = 0;
  [[nodiscard]] virtual Result<void> set_icon(const std::string& id, const RgbaImage& image) = 0;
  [[nodiscard]] virtual Result<void> set_tooltip(const std::string& id, const std::string& text) = 0;
  // Whether a tray host shows the icon now (false while no tray is there to embed it).
  [[nodiscard]] virtual bool is_embedded(const std::string& id) const = 0;
  // The foreground colour the tray host showing the icon draws its own items in, when it publishes one
  // (so a picture can match a dark or a light panel); nullopt when it does not or no host shows the icon.
  [[nodiscard]] virtual std::optional<Rgb> host_foreground(const std::string& id) const = 0;
};

}  // namespace zz::platform
