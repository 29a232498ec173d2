#include "shell/web_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/asset_scheme.hpp"

namespace zz::shell {
namespace {

// Navigation stays inside the embedded front end; new windows are never opened by a page.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (!is_our_page(uri) && !(uri && std::string_view(uri) == "about:blank")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

WebKitWebView* build_view(const WindowSpec& spec, WebKitWebContext* web_context,
                          WebKitUserContentManager* content, WebKitWebView* related) {
  WebKitWebView* view = related
                            ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                           "user-content-manager", content, nullptr))
                            : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                           "user-content-manager", content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // An opaque page of this program is small and mostly still: painted on the CPU it costs far less than
  // WebKit's GL compositor, which under software GL (virtual machines, remote sessions) kept a core busy
  // redrawing and held tens of megabytes. A transparent window keeps the compositor (its layers are still
  // painted on the CPU, see web_engine_defaults.hpp): with no window of the web process composited, WebKit
  // 2.50's web process crashed over and over at start under a compositing window manager.
  if (!spec.transparent)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (g_getenv("ZZ_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), nullptr);
  if (spec.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

}  // namespace

WebWindow build_web_window(const WindowSpec& spec, WebKitWebContext* web_context,
                           WebKitUserContentManager* content, WebKitWebView* related) {
  WebWindow w;
  w.view = build_view(spec, web_context, content, related);
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w.window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  gtk_window_set_resizable(gw, spec.resizable);
  if (!spec.resizable) gtk_widget_set_size_request(w.window, spec.width, spec.height);
  gtk_window_set_decorated(gw, spec.decorated);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  gtk_window_set_keep_above(gw, spec.keep_above);
  gtk_window_set_accept_focus(gw, spec.focusable);
  gtk_window_set_focus_on_map(gw, spec.focusable);
  // Distinct window role per label so a desktop (and the tests) can tell the windows apart.
  gtk_window_set_role(gw, spec.label.c_str());
  if (spec.utility) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w.window, rgba);
    gtk_widget_set_app_paintable(w.window, TRUE);
    g_signal_connect(w.window, "draw", G_CALLBACK(&on_draw_transparent), nullptr);
  }
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  // The native window exists from creation on, shown or not, as the window of a configured label does.
  gtk_widget_realize(w.window);
  return w;
}

WebKitWebView* replace_web_view(const WindowSpec& spec, const WebWindow& window,
                                WebKitWebContext* web_context, WebKitWebView* related) {
  WebKitUserContentManager* content =
      WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(window.view)));
  gtk_widget_destroy(GTK_WIDGET(window.view));
  WebKitWebView* view = build_view(spec, web_context, content, related);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window.window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  return view;
}

}  // namespace zz::shell
