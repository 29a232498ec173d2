#pragma once
// The shell's windows by label, each a toplevel with one web view showing a page of the embedded front end:
// creation from a WindowSpec, the window operations the program uses (platform::Windows, plus moving and
// showing without focus for the pill), and close requests handed to the app. All views share one web process.
//
// A window another program destroys (a window manager's close on a window whose close the app leaves to the
// shell, an X window destroyed from outside) is forgotten at once and made again from its WindowSpec on its
// next use (show, focus, move...); its label keeps existing meanwhile. When the web process dies, the pages
// are loaded again in one new web process. An opaque window's view is the first in its process, as at
// start-up: one made again while a transparent window lives starts a new process, and the others follow.
//
// Threads: main thread only. The set owns its windows (and through them the web views); the hooks it is
// given must outlive it.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/windows.hpp"
#include "shell/web_window.hpp"
#include "util/result.hpp"

namespace zz::shell {

class WindowSet final : public platform::Windows {
 public:
  struct Hooks {
    // The content manager of a new view for `label` (page script and message port), a new reference.
    std::function<WebKitUserContentManager*(const std::string& label)> content_manager;
    // The page of `label` is gone: a new document, a dead web process or a destroyed window.
    std::function<void(const std::string& label)> page_gone;
    // A close request for `label`; true keeps the window (the handler dealt with it).
    std::function<bool(const std::string& label)> close_requested;
  };

  // `web_context` must outlive the set.
  WindowSet(WebKitWebContext* web_context, Hooks hooks);
  ~WindowSet() override;
  WindowSet(const WindowSet&) = delete;
  WindowSet& operator=(const WindowSet&) = delete;

  // Creates the window and starts loading its page. Fails when the label is taken (a destroyed window's
  // label included: it is made again on its next use).
  [[nodiscard]] Result<void> create(const WindowSpec& spec);

  // Shows, un-minimises, raises and focuses the window with the X server's time (focus-stealing rules).
  [[nodiscard]] Result<void> bring_forward(const std::string& label);
  // Moves a window (the pill, before each show).
  [[nodiscard]] Result<void> move(const std::string& label, int x, int y);
  // Maps the window without raising or focusing it (the pill never takes the focus).
  [[nodiscard]] Result<void> show_without_focus(const std::string& label);

  // platform::Windows.
  [[nodiscard]] bool exists(const std::string& label) const override;
  [[nodiscard]] bool is_visible(const std::string& label) const override;
  [[nodiscard]] bool is_minimized(const std::string& label) const override;
  [[nodiscard]] Result<void> show(const std::string& label) override;
  [[nodiscard]] Result<void> hide(const std::string& label) override;
  [[nodiscard]] Result<void> unminimize(const std::string& label) override;
  [[nodiscard]] Result<void> set_focus(const std::string& label) override;
  [[nodiscard]] Result<void> set_always_on_top(const std::string& label, bool on_top) override;
  [[nodiscard]] Result<void> set_title(const std::string& label, const std::string& title) override;

  // Runs a script in the window's page; nothing when the window does not exist now.
  void run_script(const std::string& label, const std::string& script);

  // Toolkit handles (null when the window does not exist now), for the pill, the bridge and tests.
  [[nodiscard]] GtkWidget* gtk_window(const std::string& label) const;
  [[nodiscard]] WebKitWebView* web_view(const std::string& label) const;

  struct Window;  // one window with its web view

 private:
  [[nodiscard]] Window* find(const std::string& label) const;
  // The window, made again from its WindowSpec when it was destroyed; null for an unknown label.
  [[nodiscard]] Window* use(const std::string& label);
  void build(const WindowSpec& spec);
  void forget(Window& w);
  void web_process_ended(Window& w, int reason);
  void reload_ended_pages();
  // Puts a new view related to `related` in place of the window's and loads its page there.
  void load_in_new_view(Window& w, WebKitWebView* related);
  // A view to share the web process with: `preferred`'s, else any other window's whose process runs.
  [[nodiscard]] WebKitWebView* related_view(const std::string& preferred, const Window* except) const;

  WebKitWebContext* web_context_;
  Hooks hooks_;
  std::map<std::string, WindowSpec> specs_;  // every label ever created, as it is to be made again
  std::map<std::string, std::unique_ptr<Window>> windows_;  // the windows that exist now
  unsigned reload_source_ = 0;  // the pending reload of pages whose web process ended

  friend struct WindowCallbacks;
};

}  // namespace zz::shell
