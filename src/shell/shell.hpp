#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1, put together from its parts: the window set (windows by
// label, each with one web view), the zeru:// asset scheme that serves the embedded front end, the page
// bridge with the shell's own commands, and the event hub. All windows share one web context, so one
// persistent web-storage origin. The shell knows no window or event of the program by name: the app creates
// the windows and configures the start-up hold.
//
// Threads: the Shell is created, used and destroyed on the main (GTK) thread. Two entry points are callable
// from any thread: EventSink::emit and the Reply of an invoke; both post to the main thread. The Shell owns
// its parts and the web context; nothing is shared with other threads.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "platform/events.hpp"
#include "platform/main_thread.hpp"
#include "platform/windows.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/event_hub.hpp"
#include "shell/page_bridge.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/reply.hpp"
#include "shell/window_set.hpp"
#include "util/result.hpp"

namespace zz::shell {

// Called for a close request of a window; true keeps the window (the handler dealt with it).
using CloseHandler = std::function<bool(const std::string& label)>;
// Called after a window was shown through show() (main thread).
using ShowHandler = std::function<void(const std::string& label)>;

struct ShellOptions {
  std::filesystem::path web_data_dir;  // web storage, kept across runs
  std::filesystem::path web_cache_dir;
};

class Shell final : public platform::Windows, public platform::EventSink {
 public:
  // `context` and `main_thread` must outlive the Shell. Call after gtk_init, on the main thread.
  Shell(const context::AppContext& context, platform::MainThread& main_thread, const ShellOptions& options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_dispatcher(AppDispatcher dispatcher) { bridge_.set_dispatcher(std::move(dispatcher)); }
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }
  // Where the pages' "plugin:notification|notify" goes; without a handler that command is not served.
  void set_notification_handler(NotificationHandler handler) {
    plugins_.set_notification_handler(std::move(handler));
  }
  void set_show_handler(ShowHandler handler) { show_handler_ = std::move(handler); }

  // Creates the window and starts loading its page. Fails when the label is taken.
  [[nodiscard]] Result<void> create_window(const WindowSpec& spec) { return windows_.create(spec); }
  // The configured windows of the context (created hidden unless configured visible).
  [[nodiscard]] Result<void> create_configured_windows();

  // The start-up hold of one event (see EventHub); the app arms it before its first emit and ends it once
  // the start-up is over.
  void hold_at_startup(StartupHold hold) { events_.hold_at_startup(std::move(hold)); }
  void end_startup_hold() { events_.end_startup_hold(); }

  // Window operations beyond platform::Windows (main thread only).
  [[nodiscard]] Result<void> bring_forward(const std::string& label) { return windows_.bring_forward(label); }
  [[nodiscard]] Result<void> move(const std::string& label, int x, int y) {
    return windows_.move(label, x, y);
  }
  [[nodiscard]] Result<void> show_without_focus(const std::string& label) {
    return windows_.show_without_focus(label);
  }

  // platform::Windows (main thread only).
  [[nodiscard]] bool exists(const std::string& label) const override { return windows_.exists(label); }
  [[nodiscard]] bool is_visible(const std::string& label) const override {
    return windows_.is_visible(label);
  }
  [[nodiscard]] bool is_minimized(const std::string& label) const override {
    return windows_.is_minimized(label);
  }
  [[nodiscard]] Result<void> show(const std::string& label) override {
    auto shown = windows_.show(label);
    if (shown && show_handler_) show_handler_(label);
    return shown;
  }
  [[nodiscard]] Result<void> hide(const std::string& label) override { return windows_.hide(label); }
  [[nodiscard]] Result<void> unminimize(const std::string& label) override {
    return windows_.unminimize(label);
  }
  [[nodiscard]] Result<void> set_focus(const std::string& label) override {
    return windows_.set_focus(label);
  }
  [[nodiscard]] Result<void> set_always_on_top(const std::string& label, bool on_top) override {
    return windows_.set_always_on_top(label, on_top);
  }
  [[nodiscard]] Result<void> set_title(const std::string& label, const std::string& title) override {
    return windows_.set_title(label, title);
  }

  // platform::EventSink: any thread; delivery happens on the main thread, in emit order.
  [[nodiscard]] Result<void> emit(const std::string& event, const nlohmann::json& payload) override {
    return events_.emit(event, payload);
  }

  // The parts, for the pill and for tests.
  [[nodiscard]] WindowSet& windows() { return windows_; }
  [[nodiscard]] EventHub& events() { return events_; }
  [[nodiscard]] GtkWidget* gtk_window(const std::string& label) const { return windows_.gtk_window(label); }
  [[nodiscard]] WebKitWebView* web_view(const std::string& label) const { return windows_.web_view(label); }

 private:
  struct WebContextRef {
    WebKitWebContext* context = nullptr;
    ~WebContextRef();
  };

  const context::AppContext& context_;
  // Declared in the order the parts use each other; destroyed in reverse (the windows before the hub they
  // report to, everything before the web context).
  WebContextRef web_context_;
  CloseHandler close_handler_;
  ShowHandler show_handler_;
  EventHub events_;
  WindowSet windows_;
  PluginCommands plugins_;
  PageBridge bridge_;
};

}  // namespace zz::shell
