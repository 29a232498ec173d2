// The yardstick of the start-up benchmark: a bare WebKitGTK window (800 by 500) with a blank page, under the
// settings the program's shell uses (one web context with its own storage folders, the document-viewer cache
// model). It prints "ready <unix ms>" when its main loop first runs after the window was made, shown and
// given its page, which is the point at which the program logs "app ready". With --hidden the window is made
// and given its page but never shown, as the program's main window at a start with --autostart.
// Usage: zz_bare_webview <storage folder> [--hidden]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string base = argc > 1 ? argv[1] : "/tmp/zz-bare-webview";
  const bool hidden = argc > 2 && std::strcmp(argv[2], "--hidden") == 0;
  const std::string data = base + "/webview", cache = base + "/webview-cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 500);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "about:blank");
  if (hidden)
    gtk_widget_show(view);
  else
    gtk_widget_show_all(window);
  g_idle_add_once(
      [](gpointer) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
        std::printf("ready %lld\n", static_cast<long long>(ms));
        std::fflush(stdout);
      },
      nullptr);
  gtk_main();
  return 0;
}
