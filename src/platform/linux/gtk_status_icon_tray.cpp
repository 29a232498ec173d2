// GtkStatusIcon is deprecated in GTK 3 but still the one XEmbed tray icon it has.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/linux/gtk_status_icon_tray.hpp"

#include <gtk/gtk.h>

namespace zz::platform::linux_backend {

struct GtkStatusIconTray::Icon {
  TrayIconSpec spec;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::string> item_ids;  // the data of each item's "activate" handler
};

namespace {

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pb =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pb;
}

TrayIconEvent::Kind kind_of(GdkEventType type) {
  return type == GDK_2BUTTON_PRESS || type == GDK_3BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                                                : TrayIconEvent::Kind::Click;
}

TrayMouseButton button_of(guint button) {
  if (button == 3) return TrayMouseButton::Right;
  if (button == 2) return TrayMouseButton::Middle;
  return TrayMouseButton::Left;
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* icon = static_cast<GtkStatusIconTray::Icon*>(data);
  if (event->button > 3) return FALSE;
  const TrayIconEvent e{kind_of(event->type), button_of(event->button),
                        event->type == GDK_BUTTON_RELEASE ? TrayButtonState::Up : TrayButtonState::Down};
  if (icon->spec.on_icon) icon->spec.on_icon(e);
  if (icon->spec.menu_on_left_click && e.button == TrayMouseButton::Left &&
      e.kind == TrayIconEvent::Kind::Click && e.state == TrayButtonState::Up) {
    gtk_menu_popup_at_pointer(GTK_MENU(icon->menu), reinterpret_cast<GdkEvent*>(event));
  }
  // The toolkit's own handling goes on (the right button's "popup-menu").
  return FALSE;
}

void on_popup_menu(GtkStatusIcon* status_icon, guint button, guint activate_time, gpointer data) {
  auto* icon = static_cast<GtkStatusIconTray::Icon*>(data);
  gtk_menu_popup(GTK_MENU(icon->menu), nullptr, nullptr, gtk_status_icon_position_menu, status_icon, button,
                 activate_time);
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* icon = static_cast<GtkStatusIconTray::Icon*>(data);
  const auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "zz-index"));
  if (index < icon->item_ids.size() && icon->spec.on_menu) icon->spec.on_menu(icon->item_ids[index]);
}

}  // namespace

GtkStatusIconTray::GtkStatusIconTray() = default;

GtkStatusIconTray::~GtkStatusIconTray() {
  for (auto& [id, icon] : icons_) {
    g_signal_handlers_disconnect_by_data(icon->icon, icon.get());
    g_object_unref(icon->icon);
    gtk_widget_destroy(icon->menu);
    g_object_unref(icon->menu);
  }
}

Result<TrayMenuItem> GtkStatusIconTray::create_menu_item(const TrayMenuItem& item) {
  if (item.id.empty()) return fail("a menu item needs an identifier");
  return item;
}

Result<TrayMenu> GtkStatusIconTray::create_menu(std::vector<TrayMenuItem> items) {
  return TrayMenu{std::move(items)};
}

Result<void> GtkStatusIconTray::build(TrayIconSpec spec) {
  if (icons_.contains(spec.id)) return fail("a tray icon with the id " + spec.id + " exists already");
  GdkPixbuf* pb = pixbuf_of(spec.icon);
  if (!pb) return fail("invalid icon picture");
  auto icon = std::make_unique<Icon>();
  icon->menu = gtk_menu_new();
  g_object_ref_sink(icon->menu);
  for (const auto& item : spec.menu.items) {
    GtkWidget* mi = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(mi, item.enabled);
    g_object_set_data(G_OBJECT(mi), "zz-index", GUINT_TO_POINTER(icon->item_ids.size()));
    icon->item_ids.push_back(item.id);
    g_signal_connect(mi, "activate", G_CALLBACK(on_item), icon.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(icon->menu), mi);
  }
  gtk_widget_show_all(icon->menu);

  icon->icon = gtk_status_icon_new_from_pixbuf(pb);
  g_object_unref(pb);
  // The icon's X window gets WM_NAME from the title and WM_CLASS from the name (tests find it by the name).
  gtk_status_icon_set_name(icon->icon, spec.id.c_str());
  gtk_status_icon_set_title(icon->icon, spec.tooltip.c_str());
  gtk_status_icon_set_tooltip_text(icon->icon, spec.tooltip.c_str());
  g_signal_connect(icon->icon, "button-press-event", G_CALLBACK(on_button), icon.get());
  g_signal_connect(icon->icon, "button-release-event", G_CALLBACK(on_button), icon.get());
  g_signal_connect(icon->icon, "popup-menu", G_CALLBACK(on_popup_menu), icon.get());
  gtk_status_icon_set_visible(icon->icon, TRUE);
  icon->spec = std::move(spec);
  const std::string id = icon->spec.id;
  icons_.emplace(id, std::move(icon));
  return {};
}

bool GtkStatusIconTray::exists(const std::string& id) const { return icons_.contains(id); }

Result<void> GtkStatusIconTray::set_icon(const std::string& id, const RgbaImage& image) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return fail("no tray icon with the id " + id);
  GdkPixbuf* pb = pixbuf_of(image);
  if (!pb) return fail("invalid icon picture");
  gtk_status_icon_set_from_pixbuf(it->second->icon, pb);
  g_object_unref(pb);
  return {};
}

Result<void> GtkStatusIconTray::set_tooltip(const std::string& id, const std::string& text) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return fail("no tray icon with the id " + id);
  gtk_status_icon_set_tooltip_text(it->second->icon, text.c_str());
  return {};
}

bool GtkStatusIconTray::is_embedded(const std::string& id) const {
  auto it = icons_.find(id);
  return it != icons_.end() && gtk_status_icon_is_embedded(it->second->icon);
}

}  // namespace zz::platform::linux_backend
