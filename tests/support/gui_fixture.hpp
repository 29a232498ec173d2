#pragma once
// Helpers for tests of the real shell under Xvfb: scripts run in a window's page (promises awaited) and a
// small in-memory front end served from the custom scheme (the main loop is driven by support/main_loop.hpp).
#include <brotli/encode.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/web_assets.hpp"
#include "support/main_loop.hpp"

namespace zz::gui_test {

struct ScriptResult {
  bool ok = false;
  std::string value;  // JSON of the resolved value, or the error text
};

// Runs `body` as an async function in the page's main world and waits for its promise.
inline std::optional<ScriptResult> run_js(WebKitWebView* view, const std::string& body,
                                          std::chrono::milliseconds timeout = kGuiWaitBound) {
  struct State {
    bool done = false;
    ScriptResult r;
  };
  auto* st = new State();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v) {
          s->r.ok = true;
          if (jsc_value_is_undefined(v)) {
            s->r.value = "undefined";
          } else {
            char* json = jsc_value_to_json(v, 0);
            s->r.value = json ? json : "";
            g_free(json);
          }
          g_object_unref(v);
        } else {
          s->r.ok = false;
          s->r.value = err ? err->message : "unknown error";
          if (err) g_error_free(err);
        }
        s->done = true;
      },
      st);
  if (!pump_until([&] { return st->done; }, timeout))
    return std::nullopt;  // leaks st: the callback may still come
  ScriptResult r = st->r;
  delete st;
  return r;
}

inline bool wait_loaded(WebKitWebView* view, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  return pump_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); },
                    timeout);
}

// A front end of our own, compressed as the build tool does.
class TestAssets {
 public:
  void add(std::string path, const std::string& plain) {
    size_t n = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::string out(n, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                          reinterpret_cast<const uint8_t*>(plain.data()), &n,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    files_[std::move(path)] = std::move(out);
  }
  context::WebAssetTable table() {
    slots_.clear();
    for (const auto& [p, s] : files_) {
      slots_.push_back({p, {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}});
    }
    return context::WebAssetTable{slots_, {}, {}};
  }

 private:
  std::map<std::string, std::string> files_;  // sorted by path, as the table requires
  std::vector<context::AssetSlot> slots_;
};

}  // namespace zz::gui_test
