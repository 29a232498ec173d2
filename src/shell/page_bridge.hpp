#pragma once
// The page bridge: window.__ZZ__ injected at document start into the top frame of every page (label,
// platform, invoke, with the label set natively), and the answer to each invoke: only pages of the embedded
// front end are heard, the message is parsed, the permission gate decides, the shell's own "plugin:"
// commands go to PluginCommands and every other name to the app's dispatcher.
//
// Threads: main thread, except the Reply of an invoke, which may be called from any thread and posts its
// answer to the main thread. The bridge owns one message port per window label.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "context/app_context.hpp"
#include "platform/main_thread.hpp"
#include "shell/plugin_commands.hpp"
#include "shell/reply.hpp"
#include "shell/window_set.hpp"
#include "util/json_value.hpp"

namespace zz::shell {

// What pages read as window.__ZZ__.platform.
inline constexpr std::string_view kBridgePlatform = "windows";

// The program's own commands. Returns false (and leaves `reply` alone) for a name it does not serve.
using AppDispatcher = std::function<bool(const std::string& window_label, std::string_view name,
                                         util::JsonValue args, Reply reply)>;

class PageBridge {
 public:
  // Every argument must outlive the bridge.
  PageBridge(const context::AppContext& context, platform::MainThread& main_thread, WindowSet& windows,
             PluginCommands& plugins);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  void set_dispatcher(AppDispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }

  // The content manager for a new view of the window `label`: the bridge script and the message port.
  // Returns a new reference.
  [[nodiscard]] WebKitUserContentManager* content_manager(const std::string& label);

  struct Port;  // one window's message port

 private:
  void handle_message(const std::string& label, const std::string& text, Reply reply);

  const context::AppContext& context_;
  platform::MainThread& main_thread_;
  WindowSet& windows_;
  PluginCommands& plugins_;
  AppDispatcher dispatcher_;
  std::map<std::string, std::unique_ptr<Port>> ports_;  // by window label
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  friend struct BridgeCallbacks;
};

}  // namespace zz::shell
