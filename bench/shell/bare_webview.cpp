// The yardstick of the start-up and idle benchmarks: a bare WebKitGTK window (800 by 500) with a blank page,
// under the settings the program's shell uses (one web context with its own storage folders, the
// document-viewer cache model). It prints "ready <unix ms>" when its page has finished loading, the moment at
// which the program logs "page of window main finished loading". With --hidden the window is made and given
// its page but never shown, as the program's main window at a start with --autostart. With --pair a second,
// hidden 220 by 44 transparent window gets a blank page in a view related to the first (one web process for
// both), as the program's pill window; "ready" then waits for both pages.
// With --events N, once loaded, each page receives the events of N dictations the way the program's shell
// delivers them (one evaluated script per event, its payload written into the script), then it prints
// "events done"; with --events-as-call the same events go through one constant function body with the payload
// as an argument instead.
// With --show-hide N the second window is shown and hidden N times (the first show --show-delay ms after
// "ready", 400 by default), then it prints "events done". With --first-on-cpu the first window's page is
// drawn without the GL compositor, as the program's main window is, so that only the second window's first
// show starts the compositor in the web process.
// Usage: zz_bare_webview <storage folder> [--hidden] [--pair] [--events N [--events-as-call]]
//        [--show-hide N [--show-delay MS]] [--first-on-cpu] [--page URI]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

int pages_loading = 0;
std::vector<WebKitWebView*> views;
int dictations = 0;
bool as_call = false;
int show_hide = 0;
int show_delay_ms = 400;
GtkWidget* second_window = nullptr;

// Shows and hides the second window, as the program shows and hides its pill for each dictation.
gboolean toggle_second(gpointer) {
  static int n = 0;
  if (gtk_widget_get_visible(second_window)) {
    gtk_widget_hide(second_window);
    if (++n == show_hide) {
      std::printf("events done\n");
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }
  } else {
    gtk_window_move(GTK_WINDOW(second_window), 850, 36);
    gtk_widget_show(second_window);
  }
  return G_SOURCE_CONTINUE;
}

// One dictation as the pages hear it: the state, ten levels a second for about a second, the result, done.
std::vector<std::pair<std::string, std::string>> dictation_events(int n) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("recording:state", R"({"state":"recording"})");
  for (int i = 0; i < 10; ++i)
    out.emplace_back("audio:volume", "{\"level\":" + std::to_string(((n * 7 + i * 13) % 97) / 97.0) + "}");
  out.emplace_back("recording:state", R"({"state":"recognizing"})");
  out.emplace_back("transcription:result", R"({"text":"hello from the stand-in )" + std::to_string(n) +
                                               R"(","duration_ms":900,"billed_seconds":1})");
  out.emplace_back("recording:state", R"({"state":"done"})");
  return out;
}

void deliver(WebKitWebView* view, const std::string& event, const std::string& payload) {
  if (as_call) {
    static const char kBody[] = "window.__ZZ__.__dispatch(1, {event: e, id: 1, payload: JSON.parse(p)});";
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "e", "s", event.c_str());
    g_variant_dict_insert(&args, "p", "s", payload.c_str());
    webkit_web_view_call_async_javascript_function(view, kBody, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return;
  }
  const std::string script = "(function(){var z=window.__ZZ__;if(!z)return;var p=" + payload +
                             ";z.__dispatch(1,{event:\"" + event + "\",id:1,payload:p});})();";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean deliver_next(gpointer) {
  static int n = 0;
  static size_t at = 0;
  static std::vector<std::pair<std::string, std::string>> events;
  if (at == events.size()) {
    if (n == dictations) {
      std::printf("events done\n");
      std::fflush(stdout);
      return G_SOURCE_REMOVE;
    }
    events = dictation_events(n++);
    at = 0;
  }
  for (auto* v : views) deliver(v, events[at].first, events[at].second);
  ++at;
  return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || --pages_loading != 0) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::printf("ready %lld\n", static_cast<long long>(ms));
  std::fflush(stdout);
  if (show_hide > 0) g_timeout_add(static_cast<guint>(show_delay_ms), &toggle_second, nullptr);
  if (dictations == 0) return;
  static const char kStub[] = "window.__ZZ__ = {__dispatch: function (h, e) { window.__last = e; }};";
  for (auto* v : views)
    webkit_web_view_evaluate_javascript(v, kStub, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  g_timeout_add(5, &deliver_next, nullptr);
}

const char* page_uri = "about:blank";

WebKitWebView* load_blank(WebKitWebView* view) {
  ++pages_loading;
  views.push_back(view);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
  webkit_web_view_load_uri(view, page_uri);
  return view;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string base = argc > 1 ? argv[1] : "/tmp/zz-bare-webview";
  bool hidden = false, pair = false, first_on_cpu = false;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
    if (std::strcmp(argv[i], "--pair") == 0) pair = true;
    if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) dictations = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--events-as-call") == 0) as_call = true;
    if (std::strcmp(argv[i], "--show-hide") == 0 && i + 1 < argc) show_hide = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc) page_uri = argv[++i];
    if (std::strcmp(argv[i], "--show-delay") == 0 && i + 1 < argc) show_delay_ms = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--first-on-cpu") == 0) first_on_cpu = true;
  }
  const std::string data = base + "/webview", cache = base + "/webview-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 500);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  if (first_on_cpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  load_blank(WEBKIT_WEB_VIEW(view));
  if (hidden)
    gtk_widget_show(view);
  else
    gtk_widget_show_all(window);

  if (pair) {
    GtkWidget* small = second_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(small), FALSE);
    gtk_widget_set_size_request(small, 220, 44);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(small)))
      gtk_widget_set_visual(small, rgba);
    auto* second = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(second, &clear);
    gtk_container_add(GTK_CONTAINER(small), GTK_WIDGET(second));
    gtk_widget_show(GTK_WIDGET(second));
    gtk_widget_realize(small);
    load_blank(second);
  }
  gtk_main();
  return 0;
}
