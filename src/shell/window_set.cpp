#include "shell/window_set.hpp"

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <vector>

#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "shell/asset_scheme.hpp"

namespace zz::shell {

struct WindowSet::Window {
  WindowSet* set = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool process_ended = false;  // its page waits to be loaded again in a new web process
};

namespace {

constexpr std::string_view kLogTarget = log::target::kShell;

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

std::string_view termination_reason(int reason) {
  switch (static_cast<WebKitWebProcessTerminationReason>(reason)) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "terminated by the program";
  }
  return "ended";
}

}  // namespace

// Static trampolines from GLib signals into the set.
struct WindowCallbacks {
  static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    const auto& close = w->set->hooks_.close_requested;
    return close && close(w->label) ? TRUE : FALSE;
  }

  // Whoever destroys the window (GTK after an unhandled close, or for an X window destroyed from outside),
  // the set must not touch it again.
  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    w->set->forget(*w);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    // The moment a start-up benchmark compares with a bare web view's own load-finished.
    if (event == WEBKIT_LOAD_FINISHED) log::info(kLogTarget, "page of window {} finished loading", w->label);
    // A new document has no subscriptions: the old page's handlers are gone.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (w->set->hooks_.page_gone) w->set->hooks_.page_gone(w->label);
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer data) {
    auto* w = static_cast<WindowSet::Window*>(data);
    w->set->web_process_ended(*w, static_cast<int>(reason));
  }

  static gboolean on_reload(gpointer data) {
    auto* set = static_cast<WindowSet*>(data);
    set->reload_source_ = 0;
    set->reload_ended_pages();
    return G_SOURCE_REMOVE;
  }
};

WindowSet::WindowSet(WebKitWebContext* web_context, Hooks hooks)
    : web_context_(web_context), hooks_(std::move(hooks)) {}

WindowSet::~WindowSet() {
  if (reload_source_) g_source_remove(reload_source_);
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
  }
  windows_.clear();
}

Result<void> WindowSet::create(const WindowSpec& spec) {
  if (specs_.contains(spec.label))
    return fail(fmt::format("a window labelled {} already exists", spec.label));
  specs_.emplace(spec.label, spec);
  build(spec);
  return {};
}

void WindowSet::build(const WindowSpec& spec) {
  auto w = std::make_unique<Window>();
  w->set = this;
  w->label = spec.label;
  WebKitUserContentManager* content =
      hooks_.content_manager ? hooks_.content_manager(spec.label) : webkit_user_content_manager_new();
  WebKitWebView* related = related_view(spec.related_to, nullptr);
  // An opaque view shown in a process that holds a composited one takes the process down (see
  // reload_ended_pages): it starts a new process instead, and the other pages follow it there.
  const bool leads = related && !spec.transparent && std::ranges::any_of(windows_, [&](const auto& entry) {
                       return specs_.at(entry.first).transparent;
                     });
  const WebWindow built = build_web_window(spec, web_context_, content, leads ? nullptr : related);
  g_object_unref(content);  // the view holds it
  w->window = built.window;
  w->view = built.view;

  g_signal_connect(w->view, "load-changed", G_CALLBACK(&WindowCallbacks::on_load_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&WindowCallbacks::on_web_process_terminated),
                   w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&WindowCallbacks::on_delete_event), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(&WindowCallbacks::on_destroy), w.get());

  webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
  if (spec.visible) gtk_widget_show(w->window);
  Window* first = w.get();
  windows_.insert_or_assign(spec.label, std::move(w));
  if (!leads) return;
  for (auto& [label, other] : windows_) {
    if (other.get() != first) load_in_new_view(*other, first->view);
  }
}

void WindowSet::load_in_new_view(Window& w, WebKitWebView* related) {
  const WindowSpec& spec = specs_.at(w.label);
  w.process_ended = false;
  g_signal_handlers_disconnect_by_data(w.view, &w);
  w.view = replace_web_view(spec, {w.window, w.view}, web_context_, related);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(&WindowCallbacks::on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(&WindowCallbacks::on_web_process_terminated),
                   &w);
  webkit_web_view_load_uri(w.view, page_url(spec.page).c_str());
}

void WindowSet::forget(Window& w) {
  g_signal_handlers_disconnect_by_data(w.view, &w);
  g_signal_handlers_disconnect_by_data(w.window, &w);
  const std::string label = w.label;
  windows_.erase(label);  // frees `w`
  if (hooks_.page_gone) hooks_.page_gone(label);
}

WebKitWebView* WindowSet::related_view(const std::string& preferred, const Window* except) const {
  if (auto* w = find(preferred); w && w != except && !w->process_ended) return w->view;
  for (const auto& [label, w] : windows_) {
    if (w.get() != except && !w->process_ended) return w->view;
  }
  return nullptr;
}

void WindowSet::web_process_ended(Window& w, int reason) {
  log::warn(kLogTarget, "web process of window {} {}; loading its page again", w.label,
            termination_reason(reason));
  if (hooks_.page_gone) hooks_.page_gone(w.label);
  w.process_ended = true;
  // Every view of the shared process reports its end; the pages are loaded again once all have.
  if (!reload_source_) reload_source_ = g_idle_add(&WindowCallbacks::on_reload, this);
}

void WindowSet::reload_ended_pages() {
  // The first page is loaded again in its view, which starts a new web process; each other page gets a
  // new view related to a running one, so that the pages keep sharing one process (a reload alone would
  // start one process per view). Opaque windows go first, as at start-up: WebKit 2.50's web process
  // segfaults at once when a view drawn without its compositor is shown in a process that already holds
  // a composited view (the pill's), with its default renderer; the main window would then stay grey, each
  // new process dying in turn.
  std::vector<Window*> ended;
  for (auto& [label, w] : windows_) {
    if (w->process_ended) ended.push_back(w.get());
  }
  std::ranges::stable_partition(ended, [&](const Window* w) { return !specs_.at(w->label).transparent; });
  for (Window* w : ended) {
    WebKitWebView* related = related_view(specs_.at(w->label).related_to, w);
    if (related) {
      load_in_new_view(*w, related);
    } else {
      w->process_ended = false;
      webkit_web_view_reload(w->view);
    }
  }
}

WindowSet::Window* WindowSet::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowSet::Window* WindowSet::use(const std::string& label) {
  if (auto* w = find(label)) return w;
  auto spec = specs_.find(label);
  if (spec == specs_.end()) return nullptr;
  WindowSpec again = spec->second;
  again.visible = false;  // the use that made it again decides
  build(again);
  return find(label);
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

bool WindowSet::exists(const std::string& label) const { return specs_.contains(label); }

bool WindowSet::is_visible(const std::string& label) const {
  auto* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

bool WindowSet::is_minimized(const std::string& label) const {
  auto* w = find(label);
  GdkWindow* gdkw = w ? gtk_widget_get_window(w->window) : nullptr;
  return gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<void> WindowSet::show(const std::string& label) {
  auto* w = use(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  return {};
}

Result<void> WindowSet::show_without_focus(const std::string& label) { return show(label); }

Result<void> WindowSet::hide(const std::string& label) {
  if (!exists(label)) return fail(not_found(label));
  if (auto* w = find(label)) gtk_widget_hide(w->window);
  return {};
}

Result<void> WindowSet::unminimize(const std::string& label) {
  auto* w = use(label);
  if (!w) return fail(not_found(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> WindowSet::set_focus(const std::string& label) {
  auto* w = use(label);
  if (!w) return fail(not_found(label));
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdkw = gtk_widget_get_window(w->window);
  if (gdkw && GDK_IS_X11_WINDOW(gdkw)) time = gdk_x11_get_server_time(gdkw);
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  return {};
}

Result<void> WindowSet::bring_forward(const std::string& label) {
  auto* w = use(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return set_focus(label);
}

Result<void> WindowSet::move(const std::string& label, int x, int y) {
  auto* w = use(label);
  if (!w) return fail(not_found(label));
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

// Title and keep-above go into the WindowSpec too, so that a window made again looks as the program left it.
Result<void> WindowSet::set_always_on_top(const std::string& label, bool on_top) {
  auto spec = specs_.find(label);
  if (spec == specs_.end()) return fail(not_found(label));
  spec->second.keep_above = on_top;
  if (auto* w = find(label)) gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
  return {};
}

Result<void> WindowSet::set_title(const std::string& label, const std::string& title) {
  auto spec = specs_.find(label);
  if (spec == specs_.end()) return fail(not_found(label));
  spec->second.title = title;
  if (auto* w = find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

}  // namespace zz::shell
