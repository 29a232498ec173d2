#include "shell/window_set.hpp"

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_scheme.hpp"

namespace zz::shell {

struct WindowSet::Window {
  WindowSet* set = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

namespace {

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

}  // namespace

// Static trampolines from GLib signals into the set.
struct WindowCallbacks {
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    const auto& close = w->set->hooks_.close_requested;
    return close && close(w->label) ? TRUE : FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no subscriptions: the old page's handlers are gone.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* w = static_cast<WindowSet::Window*>(data);
    if (w->set->hooks_.page_gone) w->set->hooks_.page_gone(w->label);
  }

  // When the web process dies, the page is loaded again rather than left blank.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    if (w->set->hooks_.page_gone) w->set->hooks_.page_gone(w->label);
    webkit_web_view_reload(view);
  }
};

WindowSet::WindowSet(WebKitWebContext* web_context, Hooks hooks)
    : web_context_(web_context), hooks_(std::move(hooks)) {}

WindowSet::~WindowSet() {
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
}

Result<void> WindowSet::create(const WindowSpec& spec) {
  if (windows_.contains(spec.label))
    return fail(fmt::format("a window labelled {} already exists", spec.label));
  auto w = std::make_unique<Window>();
  w->set = this;
  w->label = spec.label;

  WebKitUserContentManager* content =
      hooks_.content_manager ? hooks_.content_manager(spec.label) : webkit_user_content_manager_new();
  const WebWindow built = build_web_window(spec, web_context_, content,
                                           spec.related_to.empty() ? nullptr : web_view(spec.related_to));
  g_object_unref(content);  // the view holds it
  w->window = built.window;
  w->view = built.view;

  g_signal_connect(w->view, "load-changed", G_CALLBACK(&WindowCallbacks::on_load_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&WindowCallbacks::on_web_process_terminated),
                   w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&WindowCallbacks::on_delete_event), w.get());

  webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
  if (spec.visible) gtk_widget_show(w->window);
  windows_.emplace(spec.label, std::move(w));
  return {};
}

WindowSet::Window* WindowSet::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWidget* WindowSet::gtk_window(const std::string& label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* WindowSet::web_view(const std::string& label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

void WindowSet::run_script(const std::string& label, const std::string& script) {
  auto* w = find(label);
  if (!w) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

bool WindowSet::exists(const std::string& label) const { return find(label) != nullptr; }

bool WindowSet::is_visible(const std::string& label) const {
  auto* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

Result<void> WindowSet::show(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  return {};
}

Result<void> WindowSet::show_without_focus(const std::string& label) { return show(label); }

Result<void> WindowSet::hide(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_hide(w->window);
  return {};
}

Result<void> WindowSet::unminimize(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> WindowSet::set_focus(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdkw = gtk_widget_get_window(w->window);
  if (gdkw && GDK_IS_X11_WINDOW(gdkw)) time = gdk_x11_get_server_time(gdkw);
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  return {};
}

Result<void> WindowSet::bring_forward(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return set_focus(label);
}

Result<void> WindowSet::move(const std::string& label, int x, int y) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

Result<void> WindowSet::set_always_on_top(const std::string& label, bool on_top) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
  return {};
}

Result<void> WindowSet::set_title(const std::string& label, const std::string& title) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

}  // namespace zz::shell
