// GtkStatusIcon is deprecated in GTK 3 but still the one XEmbed tray icon it has.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "platform/linux/gtk_status_icon_tray.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

// Xlib last: its macros (None, Bool, Status) clash with the code above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zz::platform::linux_backend {

struct GtkStatusIconTray::Icon {
  TrayIconSpec spec;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
  std::vector<std::string> item_ids;  // the data of each item's "activate" handler
  // The tray host that embeds the icon (its tray selection's owner), watched for changes of the colours it
  // publishes; 0 while no host shows the icon.
  Window manager = 0;
  std::optional<Rgb> foreground;  // what that host publishes
};

namespace {

Display* xdisplay_of(GtkStatusIcon* icon) {
  return GDK_DISPLAY_XDISPLAY(gdk_screen_get_display(gtk_status_icon_get_screen(icon)));
}

Atom colours_atom(Display* dpy) { return XInternAtom(dpy, "_NET_SYSTEM_TRAY_COLORS", False); }

// The owner of the screen's tray selection ("_NET_SYSTEM_TRAY_S<screen>"), 0 when no host runs.
Window tray_manager(GtkStatusIcon* icon) {
  GdkScreen* screen = gtk_status_icon_get_screen(icon);
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* dpy = xdisplay_of(icon);
  return XGetSelectionOwner(dpy, XInternAtom(dpy, name.c_str(), False));
}

// The foreground of _NET_SYSTEM_TRAY_COLORS on the host's window (the freedesktop system tray protocol):
// twelve CARDINALs of 16 bits, the foreground, error, warning and success colours as red, green, blue.
std::optional<Rgb> published_foreground(GtkStatusIcon* icon, Window manager) {
  if (manager == 0) return std::nullopt;
  GdkDisplay* display = gdk_screen_get_display(gtk_status_icon_get_screen(icon));
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);  // the host may be gone already
  const int status = XGetWindowProperty(dpy, manager, colours_atom(dpy), 0, 12, False, XA_CARDINAL, &type,
                                        &format, &n, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0 || status != Success;
  std::optional<Rgb> fg;
  if (!failed && data && type == XA_CARDINAL && format == 32 && n == 12) {
    const auto* v = reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
    auto channel = [](unsigned long c) {
      return static_cast<std::uint8_t>((std::min<unsigned long>(c, 65535) * 255 + 32767) / 65535);
    };
    fg = Rgb{channel(v[0]), channel(v[1]), channel(v[2])};
  }
  if (data) XFree(data);
  return fg;
}

// Re-reads which host shows the icon and what it publishes; tells the icon's owner when that changed.
void refresh_host(GtkStatusIconTray::Icon* icon) {
  Display* dpy = xdisplay_of(icon->icon);
  const Window manager = gtk_status_icon_is_embedded(icon->icon) ? tray_manager(icon->icon) : 0;
  if (manager != icon->manager && manager != 0) {
    // Property changes of the host's window reach our filter; the mask is added to the one this connection
    // has there already (the toolkit watches the same window).
    GdkDisplay* display = gdk_screen_get_display(gtk_status_icon_get_screen(icon->icon));
    gdk_x11_display_error_trap_push(display);
    XWindowAttributes attrs{};
    if (XGetWindowAttributes(dpy, manager, &attrs))
      XSelectInput(dpy, manager, attrs.your_event_mask | PropertyChangeMask);
    gdk_x11_display_error_trap_pop_ignored(display);
  }
  icon->manager = manager;
  auto fg = published_foreground(icon->icon, manager);
  if (fg == icon->foreground) return;
  icon->foreground = fg;
  if (icon->spec.on_host_colours) icon->spec.on_host_colours();
}

void on_embedded(GtkStatusIcon*, GParamSpec*, gpointer data) {
  refresh_host(static_cast<GtkStatusIconTray::Icon*>(data));
}

// Every X event passes here first; only a change of the host's colours matters.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* icon = static_cast<GtkStatusIconTray::Icon*>(data);
  const auto* ev = static_cast<const XEvent*>(xevent);
  if (ev->type == PropertyNotify && icon->manager != 0 && ev->xproperty.window == icon->manager &&
      ev->xproperty.atom == colours_atom(ev->xproperty.display)) {
    refresh_host(icon);
  }
  return GDK_FILTER_CONTINUE;
}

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
    gdk_window_remove_filter(nullptr, on_x_event, icon.get());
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
  g_signal_connect(icon->icon, "notify::embedded", G_CALLBACK(on_embedded), icon.get());
  gdk_window_add_filter(nullptr, on_x_event, icon.get());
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

std::optional<Rgb> GtkStatusIconTray::host_foreground(const std::string& id) const {
  auto it = icons_.find(id);
  return it == icons_.end() ? std::nullopt : it->second->foreground;
}

}  // namespace zz::platform::linux_backend
