#pragma once
// One window of the shell: a GTK toplevel holding one web view, built from a WindowSpec. The view stays on
// the embedded front end: navigation elsewhere is refused and a page can open no window of its own.
//
// Threads: main thread only. The caller owns the toplevel (gtk_widget_destroy) and through it the view.
#include <string>

// The toolkit's own struct tags (reserved names, but theirs), declared so this header needs no toolkit
// include. NOLINTBEGIN(bugprone-reserved-identifier)
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
// NOLINTEND(bugprone-reserved-identifier)

namespace zz::shell {

struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // path into the embedded front end
  std::string title;
  int width = 800;
  int height = 500;
  bool visible = false;
  bool resizable = true;
  bool decorated = true;
  bool skip_taskbar = false;
  bool keep_above = false;
  bool focusable = true;
  bool transparent = false;
  bool utility = false;    // a tool window (the pill)
  std::string related_to;  // share the web process of this window's view
};

struct WebWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Builds the toplevel and its view, realized but neither shown nor loading. `related` (may be null) is a
// view whose web process the new one shares; otherwise the view gets its own in `web_context`. The view
// takes its own reference to `content`.
[[nodiscard]] WebWindow build_web_window(const WindowSpec& spec, WebKitWebContext* web_context,
                                         WebKitUserContentManager* content, WebKitWebView* related);

// Puts a new view, built as build_web_window builds it, in place of the window's current one (which is
// destroyed); returns the new view, not loading yet.
[[nodiscard]] WebKitWebView* replace_web_view(const WindowSpec& spec, const WebWindow& window,
                                              WebKitWebContext* web_context, WebKitWebView* related);

}  // namespace zz::shell
