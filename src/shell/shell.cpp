#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "context/program_icons.hpp"
#include "platform/events.hpp"
#include "platform/windows.hpp"

namespace zz::shell {
namespace {

// One web context for every window: one network process and one persistent storage origin.
WebKitWebContext* make_web_context(const ShellOptions& options) {
  const std::string data = options.web_data_dir.string();
  const std::string cache = options.web_cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return web_context;
}

// The program's icon in all its sizes, for the window list and the task switcher of every window that sets
// none of its own; they pick the size they show. Only when none of them loads, the context's small icon.
bool set_default_icon_list() {
  GList* list = nullptr;
  for (const auto& icon : context::program_icons()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    if (gdk_pixbuf_loader_write(loader, icon.png.data(), icon.png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) list = g_list_append(list, g_object_ref(pb));
    }
    g_object_unref(loader);
  }
  if (!list) return false;
  gtk_window_set_default_icon_list(list);
  g_list_free_full(list, g_object_unref);
  return true;
}

void set_default_icon(const context::WindowIcon& icon) {
  if (set_default_icon_list()) return;
  if (icon.rgba.size() != static_cast<size_t>(icon.width) * icon.height * 4 || icon.width == 0) return;
  GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                           static_cast<int>(icon.width), static_cast<int>(icon.height),
                                           static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pb);
  g_object_unref(pb);
}

}  // namespace

Shell::WebContextRef::~WebContextRef() {
  if (context) g_object_unref(context);
}

Shell::Shell(const context::AppContext& context, platform::MainThread& main_thread,
             const ShellOptions& options)
    : context_(context),
      web_context_{make_web_context(options)},
      events_(main_thread, [this](const std::string& label,
                                  const std::string& script) { windows_.run_script(label, script); }),
      windows_(
          web_context_.context,
          {.content_manager = [this](const std::string& label) { return bridge_.content_manager(label); },
           .page_gone = [this](const std::string& label) { events_.forget(label); },
           .close_requested =
               [this](const std::string& label) { return close_handler_ && close_handler_(label); }}),
      plugins_(context.config, events_, windows_),
      bridge_(context, main_thread, windows_, plugins_) {
  register_asset_scheme(web_context_.context, context_.assets);
  // The main page only draws the levels, in a meter nobody sees while the window is hidden. The pill's page
  // keeps them: the last levels of a recording arrive after it hides and still show at the next recording.
  events_.skip_while_hidden(platform::kMainWindow, platform::event::kAudioVolume,
                            [this](const std::string& label) { return windows_.is_visible(label); });
  set_default_icon(context_.default_window_icon);
}

Shell::~Shell() = default;

Result<void> Shell::create_configured_windows() {
  for (const auto& c : context_.config.windows) {
    WindowSpec spec;
    spec.label = c.label;
    spec.page = c.page;
    spec.title = c.title;
    spec.width = static_cast<int>(c.width);
    spec.height = static_cast<int>(c.height);
    spec.visible = c.visible;
    spec.resizable = c.resizable;
    spec.decorated = c.decorations;
    spec.skip_taskbar = c.skip_taskbar;
    spec.keep_above = c.always_on_top;
    spec.focusable = c.focusable;
    spec.transparent = c.transparent;
    if (auto r = windows_.create(spec); !r) return r;
  }
  return {};
}

}  // namespace zz::shell
