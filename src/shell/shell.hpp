#pragma once
// The desktop shell on GTK 3 + WebKitGTK 4.1: windows by label, each with one web view showing the embedded
// front end from zeru://localhost/, the page bridge (window.__ZZ__, invoke with reply), the permission gate
// for the shell's own "plugin:" commands, event delivery to every window, and one persistent web-storage
// origin shared by all windows.
//
// Threads: the Shell is created, used and destroyed on the main (GTK) thread. Two entry points are callable
// from any thread: EventSink::emit and the Reply of an invoke; both post to the main thread. The Shell owns
// its windows, web views, the web context and the subscriptions; nothing is shared with other threads.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/app_context.hpp"
#include "platform/events.hpp"
#include "platform/main_thread.hpp"
#include "platform/windows.hpp"
#include "util/json_value.hpp"
#include "util/result.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zz::shell {

inline constexpr std::string_view kOrigin = "zeru://localhost";
inline constexpr std::string_view kBridgePlatform = "windows";

// One call's answer: compact JSON text ("null" for none), or the error text the page's promise rejects with.
using Answer = Result<std::string>;
// Callable exactly once, from any thread.
using Reply = std::function<void(Answer)>;
// The program's own commands. Returns false (and leaves `reply` alone) for a name it does not serve.
using AppDispatcher = std::function<bool(const std::string& window_label, std::string_view name,
                                         util::JsonValue args, Reply reply)>;
// Called for a close request of a window; true keeps the window (the handler dealt with it).
using CloseHandler = std::function<bool(const std::string& label)>;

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

struct ShellOptions {
  std::filesystem::path web_data_dir;  // web storage, kept across runs
  std::filesystem::path web_cache_dir;
};

class Shell final : public platform::Windows, public platform::EventSink {
 public:
  // `context` and `main_thread` must outlive the Shell. Call after gtk_init, on the main thread.
  Shell(const context::AppContext& context, platform::MainThread& main_thread, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_dispatcher(AppDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }

  // Creates the window and starts loading its page. Fails when the label is taken.
  [[nodiscard]] Result<void> create_window(const WindowSpec& spec);
  // The configured windows of the context (created hidden unless configured visible).
  [[nodiscard]] Result<void> create_configured_windows();

  // Shows, un-minimises, raises and focuses the window with the X server's time (focus-stealing rules).
  [[nodiscard]] Result<void> bring_forward(const std::string& label);
  // Moves a window (used by the pill before each show).
  [[nodiscard]] Result<void> move(const std::string& label, int x, int y);
  [[nodiscard]] Result<void> show_without_focus(const std::string& label);

  // platform::Windows (main thread only).
  [[nodiscard]] bool exists(const std::string& label) const override;
  [[nodiscard]] bool is_visible(const std::string& label) const override;
  [[nodiscard]] Result<void> show(const std::string& label) override;
  [[nodiscard]] Result<void> hide(const std::string& label) override;
  [[nodiscard]] Result<void> unminimize(const std::string& label) override;
  [[nodiscard]] Result<void> set_focus(const std::string& label) override;
  [[nodiscard]] Result<void> set_always_on_top(const std::string& label, bool on_top) override;
  [[nodiscard]] Result<void> set_title(const std::string& label, const std::string& title) override;

  // platform::EventSink: any thread; delivery happens on the main thread, in emit order.
  [[nodiscard]] Result<void> emit(const std::string& event, const nlohmann::json& payload) override;
  // Ends the start-up: a "hotkey_conflict" error emitted after this (in emit order) is delivered as any other
  // event and never held.
  void end_startup_hold();

  // Toolkit handles, for the pill and for tests.
  [[nodiscard]] GtkWidget* gtk_window(const std::string& label) const;
  [[nodiscard]] WebKitWebView* web_view(const std::string& label) const;
  [[nodiscard]] std::string page_url(const std::string& page) const;

  struct Window;  // one window with its web view and its page's subscriptions

 private:
  struct Subscription {
    std::string event;
    std::int64_t handler = 0;  // the page's own id, echoed back on delivery
    std::uint32_t id = 0;      // ours
  };

  void handle_message(Window& w, const std::string& text, Reply reply);
  void run_plugin(Window& w, const std::string& name, const std::string& module, const std::string& command,
                  const util::JsonValue& args, Reply reply);
  void deliver(const std::string& event, const nlohmann::json& payload);
  void deliver_to(Window& w, const std::string& event, const std::string& payload_json,
                  const std::vector<const Subscription*>& subs);
  void save_dialog(Window& w, const util::JsonValue& args, Reply reply);
  Window* find(const std::string& label) const;

  static int on_delete_event(GtkWidget* widget, void* event, void* data);

  const context::AppContext& context_;
  platform::MainThread& main_thread_;
  ShellOptions options_;
  WebKitWebContext* web_context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  AppDispatcher dispatcher_;
  CloseHandler close_handler_;
  std::uint32_t next_subscription_id_ = 1;
  // The start-up's "hotkey_conflict" error is emitted before any page listens: it is held (that one event,
  // once) until the main page first subscribes to "transcription:error".
  bool hold_armed_ = true;
  std::optional<std::string> held_payload_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  friend struct ShellCallbacks;
};

}  // namespace zz::shell
