#include "shell/page_bridge.hpp"

#include <fmt/core.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "shell/asset_scheme.hpp"

namespace zz::shell {

struct PageBridge::Port {
  PageBridge* bridge = nullptr;
  std::string label;
  WebKitUserContentManager* content = nullptr;  // our own reference
};

namespace {

// Injected at document start into the top frame, before any page script. The label is the native one; the
// page cannot change what the native side believes its label to be.
constexpr std::string_view kBridgeScript = R"JS((function () {
  if (window.__ZZ__) return;
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zz;
  var text = function (e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  };
  var zz = {
    label: @LABEL@,
    platform: @PLATFORM@,
    invoke: function (cmd, args) {
      var msg;
      try {
        msg = JSON.stringify([String(cmd), args === undefined || args === null ? {} : args]);
      } catch (e) {
        return Promise.reject(text(e));
      }
      if (!port) return Promise.reject('page bridge unavailable');
      return port.postMessage(msg).then(
        function (r) { return typeof r === 'string' && r.length ? JSON.parse(r) : null; },
        function (e) { throw text(e); });
    }
  };
  Object.defineProperty(window, '__ZZ__', { value: zz, writable: false, configurable: false, enumerable: false });
})();)JS";

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) {
    s.replace(p, from.size(), to);
  }
  return s;
}

// How deep the arrays and objects of one call may nest, the call's own array included. The program's
// arguments nest three levels at most; this leaves room and keeps every walk of a value short.
constexpr std::size_t kMaxMessageDepth = 64;

std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

// The pending answer of one invoke: the toolkit's reply object and the script context the reply is built in.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  ~PendingReply() {
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

void finish_reply(PendingReply& p, const Answer& answer) {
  if (answer) {
    JSCValue* v = jsc_value_new_string(p.js, answer->c_str());
    webkit_script_message_reply_return_value(p.reply, v);
    g_object_unref(v);
  } else {
    webkit_script_message_reply_return_error_message(p.reply, answer.error().c_str());
  }
}

}  // namespace

// Static trampolines from GLib signals into the bridge.
struct BridgeCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* port = static_cast<PageBridge::Port*>(data);
    PageBridge* bridge = port->bridge;
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    std::weak_ptr<bool> alive = bridge->alive_;
    platform::MainThread* main = &bridge->main_thread_;
    Reply answer = [pending, main, alive](Answer a) {
      auto finish = [pending, alive, a = std::move(a)]() {
        if (alive.lock()) finish_reply(*pending, a);
      };
      if (main->is_main_thread()) {
        finish();
      } else {
        main->post(std::move(finish));
      }
    };
    WebKitWebView* view = bridge->windows_.web_view(port->label);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!jsc_value_is_string(value)) {
      answer(fail("invalid invoke message"));
      return TRUE;
    }
    g_autofree char* text = jsc_value_to_string(value);
    if (!is_our_page(uri)) {
      // Only pages of the embedded front end may use the bridge.
      answer(fail(fmt::format("page not allowed to use the bridge: {}", uri ? uri : "")));
      return TRUE;
    }
    bridge->handle_message(port->label, text, std::move(answer));
    return TRUE;
  }
};

PageBridge::PageBridge(const context::AppContext& context, platform::MainThread& main_thread,
                       WindowSet& windows, PluginCommands& plugins)
    : context_(context), main_thread_(main_thread), windows_(windows), plugins_(plugins) {}

PageBridge::~PageBridge() {
  *alive_ = false;
  for (auto& [label, port] : ports_) {
    g_signal_handlers_disconnect_by_data(port->content, port.get());
    g_object_unref(port->content);
  }
}

WebKitUserContentManager* PageBridge::content_manager(const std::string& label) {
  auto& port = ports_[label];
  if (port) {
    // A window of this label made again: the old view's port goes.
    g_signal_handlers_disconnect_by_data(port->content, port.get());
    g_object_unref(port->content);
  } else {
    port = std::make_unique<Port>();
  }
  port->bridge = this;
  port->label = label;
  port->content = webkit_user_content_manager_new();

  const std::string script = replace_all(replace_all(std::string(kBridgeScript), "@LABEL@", js_string(label)),
                                         "@PLATFORM@", js_string(kBridgePlatform));
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(port->content, us);
  webkit_user_script_unref(us);
  g_signal_connect(port->content, "script-message-with-reply-received::zz",
                   G_CALLBACK(&BridgeCallbacks::on_message), port.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(port->content, "zz", nullptr);
  return WEBKIT_USER_CONTENT_MANAGER(g_object_ref(port->content));
}

void PageBridge::handle_message(const std::string& label, const std::string& text, Reply reply) {
  // A page can send any text: one nested too deep is refused while it is read, before anything walks it.
  auto parsed = util::parse_json(text, kMaxMessageDepth);
  if (!parsed || !parsed->is_array() || parsed->as_array().size() != 2 ||
      !parsed->as_array()[0].is_string()) {
    reply(fail("invalid invoke message"));
    return;
  }
  util::JsonArray call = std::move(*parsed).take_array();
  const std::string name = call[0].as_string();
  util::JsonValue args = std::move(call[1]);
  const auto decision =
      context::check_invoke(context_.permissions, name, label, label, context::PageOrigin::Local);
  switch (decision.kind) {
    case context::GateDecision::Kind::Refused:
      reply(fail(decision.error));
      return;
    case context::GateDecision::Kind::ShellCommand:
      plugins_.run(label, decision.module, decision.command, args, std::move(reply));
      return;
    case context::GateDecision::Kind::AppCommand:
      break;
  }
  // The dispatcher must not keep `reply` when it does not serve the name; keep our own copy for that case.
  Reply copy = reply;
  if (!dispatcher_ || !dispatcher_(label, name, std::move(args), std::move(reply))) {
    copy(fail(fmt::format("Command {} not found", name)));
  }
}

}  // namespace zz::shell
