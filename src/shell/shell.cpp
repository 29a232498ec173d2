#include "shell/shell.hpp"

#include <fmt/core.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

// Xlib defines Bool as a macro, which collides with JsonKind::Bool.
#undef Bool

namespace zz::shell {

struct Shell::Window {
  Shell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  std::vector<Subscription> subs;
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

std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

bool is_our_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/");
}

std::string not_found(std::string_view label) { return fmt::format("window not found: {}", label); }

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

nlohmann::json to_nlohmann(const util::JsonValue& v) {
  switch (v.kind()) {
    case util::JsonKind::Null:
      return nullptr;
    case util::JsonKind::Bool:
      return v.as_bool();
    case util::JsonKind::Integer:
      return *v.to_i64();
    case util::JsonKind::Unsigned:
      return *v.to_u64();
    case util::JsonKind::Float:
      return v.as_double();
    case util::JsonKind::String:
      return v.as_string();
    case util::JsonKind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& e : v.as_array()) a.push_back(to_nlohmann(e));
      return a;
    }
    case util::JsonKind::Object: {
      nlohmann::json o = nlohmann::json::object();
      for (const auto& [k, e] : v.as_object()) o[k] = to_nlohmann(e);
      return o;
    }
  }
  return nullptr;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::string missing_key(std::string_view command, std::string_view key) {
  return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                     command, key);
}

std::string wrong_type(std::string_view command, std::string_view key, const util::JsonValue& v,
                       std::string_view expected) {
  return fmt::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, command,
                     v.describe(), expected);
}

}  // namespace

// Static trampolines from GLib signals into the Shell.
struct ShellCallbacks {
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Shell* shell = w->shell;
    std::weak_ptr<bool> alive = shell->alive_;
    platform::MainThread* main = &shell->main_thread_;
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
    const char* uri = webkit_web_view_get_uri(w->view);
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
    shell->handle_message(*w, text, std::move(answer));
    return TRUE;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string path =
        webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    std::optional<std::vector<std::uint8_t>> body;
    if (uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/")) {
      if (path == "/" || path.empty()) path = "/index.html";
      body = shell->context_.assets.get_asset(path);
    }
    if (!body) {
      static constexpr char kMissing[] = "not found";
      GInputStream* s = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
      WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, sizeof kMissing - 1);
      webkit_uri_scheme_response_set_status(r, 404, "Not Found");
      webkit_uri_scheme_response_set_content_type(r, "text/plain");
      webkit_uri_scheme_request_finish_with_response(request, r);
      g_object_unref(r);
      g_object_unref(s);
      return;
    }
    const gsize size = body->size();
    auto* heap = new std::vector<std::uint8_t>(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        heap->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, heap);
    GInputStream* s = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(r, 200, "OK");
    const std::string mime(context::mime_type_for(path));
    webkit_uri_scheme_response_set_content_type(r, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(s);
    g_bytes_unref(bytes);
  }

  // Navigation stays inside the embedded front end; new windows are never opened by a page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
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

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no subscriptions: the old page's handlers are gone.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell::Window*>(data)->subs.clear();
  }

  // Both views share one web process: when it dies, each page is loaded again rather than left blank.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                                        gpointer data) {
    auto* w = static_cast<Shell::Window*>(data);
    w->subs.clear();
    webkit_web_view_reload(view);
  }

  static gboolean on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
  }
};

int Shell::on_delete_event(GtkWidget* widget, void*, void* data) {
  auto* w = static_cast<Window*>(data);
  (void)widget;
  if (w->shell->close_handler_ && w->shell->close_handler_(w->label)) return TRUE;
  return FALSE;
}

Shell::Shell(const context::AppContext& context, platform::MainThread& main_thread, ShellOptions options)
    : context_(context), main_thread_(main_thread), options_(std::move(options)) {
  const std::string data = options_.web_data_dir.string();
  const std::string cache = options_.web_cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.empty() ? nullptr : data.c_str(), "base-cache-directory",
      cache.empty() ? nullptr : cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, "zeru", &ShellCallbacks::on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zeru");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zeru");

  // The program's icon, for the task switcher of every window that sets none of its own.
  const auto& icon = context_.default_window_icon;
  if (icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4 && icon.width > 0) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             static_cast<int>(icon.width), static_cast<int>(icon.height),
                                             static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pb);
    g_object_unref(pb);
  }
}

Shell::~Shell() {
  *alive_ = false;
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->ucm, w.get());
    g_signal_handlers_disconnect_by_data(w->view, w.get());
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    gtk_widget_destroy(w->window);
    g_object_unref(w->ucm);
  }
  windows_.clear();
  if (web_context_) g_object_unref(web_context_);
}

std::string Shell::page_url(const std::string& page) const {
  return fmt::format("{}/{}", kOrigin, page.starts_with('/') ? page.substr(1) : page);
}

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
    if (auto r = create_window(spec); !r) return r;
  }
  return {};
}

Result<void> Shell::create_window(const WindowSpec& spec) {
  if (windows_.contains(spec.label))
    return fail(fmt::format("a window labelled {} already exists", spec.label));
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = spec.label;

  w->ucm = webkit_user_content_manager_new();
  const std::string script =
      replace_all(replace_all(std::string(kBridgeScript), "@LABEL@", js_string(spec.label)), "@PLATFORM@",
                  js_string(kBridgePlatform));
  WebKitUserScript* us =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, us);
  webkit_user_script_unref(us);
  g_signal_connect(w->ucm, "script-message-with-reply-received::zz", G_CALLBACK(&ShellCallbacks::on_message),
                   w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "zz", nullptr);

  WebKitWebView* related = spec.related_to.empty() ? nullptr : web_view(spec.related_to);
  if (related) {
    w->view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", w->ucm, nullptr));
  } else {
    w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                           "user-content-manager", w->ucm, nullptr));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (g_getenv("ZZ_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  g_signal_connect(w->view, "decide-policy", G_CALLBACK(&ShellCallbacks::on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(&ShellCallbacks::on_create), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(&ShellCallbacks::on_load_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&ShellCallbacks::on_web_process_terminated),
                   w.get());

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  gtk_window_set_resizable(gw, spec.resizable);
  if (!spec.resizable) gtk_widget_set_size_request(w->window, spec.width, spec.height);
  gtk_window_set_decorated(gw, spec.decorated);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, spec.skip_taskbar);
  gtk_window_set_keep_above(gw, spec.keep_above);
  gtk_window_set_accept_focus(gw, spec.focusable);
  gtk_window_set_focus_on_map(gw, spec.focusable);
  // Distinct window class per label so a desktop (and the tests) can tell the windows apart.
  gtk_window_set_role(gw, spec.label.c_str());
  if (spec.utility) gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, rgba);
    gtk_widget_set_app_paintable(w->window, TRUE);
    g_signal_connect(w->window, "draw", G_CALLBACK(&ShellCallbacks::on_draw_transparent), nullptr);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  g_signal_connect(w->window, "delete-event", G_CALLBACK(&Shell::on_delete_event), w.get());

  // The native window exists from creation on, shown or not, as the window of a configured label does.
  gtk_widget_realize(w->window);
  webkit_web_view_load_uri(w->view, page_url(spec.page).c_str());
  if (spec.visible) gtk_widget_show(w->window);
  windows_.emplace(spec.label, std::move(w));
  return {};
}

Shell::Window* Shell::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkWidget* Shell::gtk_window(const std::string& label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}

WebKitWebView* Shell::web_view(const std::string& label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

bool Shell::exists(const std::string& label) const { return find(label) != nullptr; }

bool Shell::is_visible(const std::string& label) const {
  auto* w = find(label);
  return w && gtk_widget_get_visible(w->window);
}

Result<void> Shell::show(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  return {};
}

Result<void> Shell::show_without_focus(const std::string& label) { return show(label); }

Result<void> Shell::hide(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_hide(w->window);
  return {};
}

Result<void> Shell::unminimize(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return {};
}

Result<void> Shell::set_focus(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  guint32 time = GDK_CURRENT_TIME;
  GdkWindow* gdkw = gtk_widget_get_window(w->window);
  if (gdkw && GDK_IS_X11_WINDOW(gdkw)) time = gdk_x11_get_server_time(gdkw);
  gtk_window_present_with_time(GTK_WINDOW(w->window), time);
  return {};
}

Result<void> Shell::bring_forward(const std::string& label) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_widget_show(w->window);
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return set_focus(label);
}

Result<void> Shell::move(const std::string& label, int x, int y) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_move(GTK_WINDOW(w->window), x, y);
  return {};
}

Result<void> Shell::set_always_on_top(const std::string& label, bool on_top) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on_top);
  return {};
}

Result<void> Shell::set_title(const std::string& label, const std::string& title) {
  auto* w = find(label);
  if (!w) return fail(not_found(label));
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
  return {};
}

Result<void> Shell::emit(const std::string& event, const nlohmann::json& payload) {
  std::weak_ptr<bool> alive = alive_;
  main_thread_.post([this, alive, event, payload]() {
    if (alive.lock()) deliver(event, payload);
  });
  return {};
}

void Shell::end_startup_hold() {
  std::weak_ptr<bool> alive = alive_;
  // Posted like emit, so an error the start-up emitted just before is still held.
  main_thread_.post([this, alive]() {
    if (alive.lock()) hold_armed_ = false;
  });
}

void Shell::deliver(const std::string& event, const nlohmann::json& payload) {
  const std::string text = payload.dump();
  bool main_listens = false;
  for (auto& [label, w] : windows_) {
    std::vector<const Subscription*> subs;
    for (const auto& s : w->subs) {
      if (s.event == event) subs.push_back(&s);
    }
    if (label == "main" && !subs.empty()) main_listens = true;
    if (!subs.empty()) deliver_to(*w, event, text, subs);
  }
  if (hold_armed_ && event == "transcription:error" && payload.is_object() &&
      payload.value("code", std::string()) == "hotkey_conflict") {
    hold_armed_ = false;
    if (!main_listens) held_payload_ = text;
  }
}

void Shell::deliver_to(Window& w, const std::string& event, const std::string& payload_json,
                       const std::vector<const Subscription*>& subs) {
  std::string pairs;
  for (const auto* s : subs) {
    if (!pairs.empty()) pairs += ',';
    pairs += fmt::format("[{},{}]", s->handler, s->id);
  }
  const std::string js = fmt::format(
      "(function(){{var z=window.__ZZ__;if(!z||typeof z.__dispatch!=='function')return;var p={};var s=[{}];"
      "for(var i=0;i<s.length;i++){{try{{z.__dispatch(s[i][0],{{event:{},id:s[i][1],payload:p}});}}"
      "catch(e){{console.error(e);}}}}}})();",
      payload_json, pairs, js_string(event));
  webkit_web_view_evaluate_javascript(w.view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Shell::handle_message(Window& w, const std::string& text, Reply reply) {
  auto parsed = util::parse_json(text);
  if (!parsed || !parsed->is_array() || parsed->as_array().size() != 2 ||
      !parsed->as_array()[0].is_string()) {
    reply(fail("invalid invoke message"));
    return;
  }
  const std::string name = parsed->as_array()[0].as_string();
  util::JsonValue args = parsed->as_array()[1];
  const auto decision =
      context::check_invoke(context_.permissions, name, w.label, w.label, context::PageOrigin::Local);
  switch (decision.kind) {
    case context::GateDecision::Kind::Refused:
      reply(fail(decision.error));
      return;
    case context::GateDecision::Kind::ShellCommand:
      run_plugin(w, name, decision.module, decision.command, args, std::move(reply));
      return;
    case context::GateDecision::Kind::AppCommand:
      break;
  }
  // The dispatcher must not keep `reply` when it does not serve the name; keep our own copy for that case.
  Reply copy = reply;
  if (!dispatcher_ || !dispatcher_(w.label, name, std::move(args), std::move(reply))) {
    copy(fail(fmt::format("Command {} not found", name)));
  }
}

void Shell::run_plugin(Window& w, const std::string& name, const std::string& module,
                       const std::string& command, const util::JsonValue& args, Reply reply) {
  (void)name;
  auto string_arg = [&](std::string_view key) -> Result<std::string> {
    const util::JsonValue* v = args.is_object() ? args.find(key) : nullptr;
    if (!v || v->is_null()) return fail(missing_key(command, key));
    if (!v->is_string()) return fail(wrong_type(command, key, *v, "a string"));
    return v->as_string();
  };
  auto quoted = [](std::string_view s) { return js_string(s); };

  if (module == "event" && command == "listen") {
    auto event = string_arg("event");
    if (!event) return reply(fail(event.error()));
    if (!valid_event_name(*event)) {
      return reply(
          fail(fmt::format("invalid args `event` for command `listen`: Event name must include only "
                           "alphanumeric characters, `-`, `/`, `:` and `_`.")));
    }
    const util::JsonValue* h = args.find("handler");
    if (!h || h->is_null()) return reply(fail(missing_key(command, "handler")));
    auto handler = h->to_i64();
    if (!handler) return reply(fail(wrong_type(command, "handler", *h, "an integer")));
    const std::uint32_t id = next_subscription_id_++;
    w.subs.push_back({*event, *handler, id});
    reply(std::to_string(id));
    if (w.label == "main" && *event == "transcription:error" && held_payload_) {
      const std::string held = std::move(*held_payload_);
      held_payload_.reset();
      Subscription sub{*event, *handler, id};
      deliver_to(w, *event, held, {&sub});
    }
    return;
  }
  if (module == "event" && command == "unlisten") {
    auto event = string_arg("event");
    if (!event) return reply(fail(event.error()));
    const util::JsonValue* idv = args.find("eventId");
    if (!idv || idv->is_null()) return reply(fail(missing_key(command, "eventId")));
    auto id = idv->to_u32();
    if (!id) return reply(fail(wrong_type(command, "eventId", *idv, "u32")));
    std::erase_if(w.subs, [&](const Subscription& s) { return s.id == *id && s.event == *event; });
    return reply(std::string("null"));
  }
  if (module == "event" && command == "emit") {
    auto event = string_arg("event");
    if (!event) return reply(fail(event.error()));
    if (!valid_event_name(*event)) {
      return reply(
          fail(fmt::format("invalid args `event` for command `emit`: Event name must include only "
                           "alphanumeric characters, `-`, `/`, `:` and `_`.")));
    }
    nlohmann::json payload = nullptr;
    if (const util::JsonValue* p = args.find("payload")) payload = to_nlohmann(*p);
    (void)emit(*event, payload);
    return reply(std::string("null"));
  }
  if (module == "app") {
    if (command == "version" || command == "shell_version") return reply(quoted(context_.config.version));
    if (command == "name") return reply(quoted(context_.config.product_name));
    if (command == "identifier") return reply(quoted(context_.config.identifier));
  }
  if (module == "dialog" && command == "save") return save_dialog(w, args, std::move(reply));
  reply(fail(fmt::format("Command {} not found", command)));
}

void Shell::save_dialog(Window& w, const util::JsonValue& args, Reply reply) {
  const util::JsonValue* options = args.is_object() ? args.find("options") : nullptr;
  if (!options || options->is_null()) return reply(fail(missing_key("save", "options")));
  if (!options->is_object())
    return reply(fail(wrong_type("save", "options", *options, "struct SaveDialogOptions")));

  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(nullptr, GTK_WINDOW(w.window),
                                                          GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (const util::JsonValue* t = options->find("title"); t && t->is_string()) {
    gtk_native_dialog_set_title(GTK_NATIVE_DIALOG(dlg), t->as_string().c_str());
  }
  if (const util::JsonValue* d = options->find("defaultPath");
      d && d->is_string() && !d->as_string().empty()) {
    const std::filesystem::path p = d->as_string();
    if (p.has_parent_path() && p.is_absolute()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  }
  if (const util::JsonValue* fs = options->find("filters"); fs && fs->is_array()) {
    for (const auto& f : fs->as_array()) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (const auto* n = f.find("name"); n && n->is_string())
        gtk_file_filter_set_name(filter, n->as_string().c_str());
      if (const auto* ex = f.find("extensions"); ex && ex->is_array()) {
        for (const auto& e : ex->as_array()) {
          if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);
    }
  }
  auto* held = new Reply(std::move(reply));
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Reply> r(static_cast<Reply*>(data));
                     std::string answer = "null";
                     if (response == GTK_RESPONSE_ACCEPT) {
                       g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
                       if (file) answer = js_string(file);
                     }
                     (*r)(answer);
                     g_object_unref(d);
                   }),
                   held);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

}  // namespace zz::shell
