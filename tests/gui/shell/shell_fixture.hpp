#pragma once
// The real shell under Xvfb with both windows of the program, a small test page and a dispatcher of test
// commands; scripts and invokes run in either window's page.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "context/app_context.hpp"
#include "shell/glib_main_thread.hpp"
#include "shell/shell.hpp"
#include "shell/toolkit.hpp"
#include "support/gui_fixture.hpp"

namespace zz::shell {

using gui_test::pump_until;
using gui_test::run_js;

inline constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="UTF-8"><title>t</title>
<script>
  window.__got = [];
  window.__bridge_at_start = typeof window.__ZZ__ === 'object';
  if (window.__ZZ__) window.__ZZ__.__dispatch = function (h, e) { window.__got.push({ h: h, e: e }); };
</script></head><body><div id="root">test page</div></body></html>)HTML";

class ShellFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(init_toolkit(nullptr, nullptr)) << "no display"; }

  void SetUp() override {
    char* tmp = g_dir_make_tmp("zz-shell-XXXXXX", nullptr);
    ASSERT_TRUE(tmp);
    dir_ = tmp;
    g_free(tmp);
    assets_.add("/index.html", kPage);
    assets_.add("/other.html", "<!doctype html><p>other</p>");
    context_ = context::build_app_context(assets_.table());
    start();
  }

  void TearDown() override {
    shell_.reset();
    gui_test::pump_for(std::chrono::milliseconds(50));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start() {
    shell_ =
        std::make_unique<Shell>(context_, main_thread_, ShellOptions{dir_ / "webdata", dir_ / "webcache"});
    shell_->hold_at_startup({.event = "transcription:error",
                             .matches =
                                 [](const nlohmann::json& p) {
                                   return p.is_object() &&
                                          p.value("code", std::string()) == "hotkey_conflict";
                                 },
                             .window = "main"});
    shell_->set_dispatcher(
        [this](const std::string& label, std::string_view name, util::JsonValue args, Reply reply) {
          return dispatch(label, name, std::move(args), std::move(reply));
        });
    ASSERT_TRUE(shell_->create_window({.label = "main", .title = "Zeru Zavuz", .visible = true}));
    ASSERT_TRUE(shell_->create_window({.label = "floating",
                                       .width = 220,
                                       .height = 44,
                                       .visible = false,
                                       .resizable = false,
                                       .decorated = false,
                                       .skip_taskbar = true,
                                       .keep_above = true,
                                       .focusable = false,
                                       .transparent = true,
                                       .utility = true,
                                       .related_to = "main"}));
    ASSERT_TRUE(gui_test::wait_loaded(view("main")));
    ASSERT_TRUE(gui_test::wait_loaded(view("floating")));
  }

  bool dispatch(const std::string& label, std::string_view name, util::JsonValue args, Reply reply) {
    if (name == "whoami") {
      reply(nlohmann::json(label).dump());
    } else if (name == "echo") {
      const auto* t = args.find("text");
      reply(nlohmann::json(t && t->is_string() ? t->as_string() : "").dump());
    } else if (name == "fails") {
      reply(fail("lock error: poisoned lock: another task failed inside"));
    } else if (name == "nothing") {
      reply(std::string("null"));
    } else if (name == "later") {
      // An asynchronous body answers from another thread.
      std::thread([reply] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        reply(std::string(R"({"done":true})"));
      }).detach();
    } else {
      return false;
    }
    return true;
  }

  WebKitWebView* view(const std::string& label) { return shell_->web_view(label); }

  // Invokes from the page and reports "ok:<json>" or "err:<text>".
  std::string invoke(const std::string& label, const std::string& cmd, const std::string& args_js = "{}") {
    auto r = run_js(view(label), "try { const v = await window.__ZZ__.invoke(" + nlohmann::json(cmd).dump() +
                                     ", " + args_js +
                                     "); return 'ok:' + JSON.stringify(v); } catch (e) { return 'err:' + "
                                     "(typeof e === 'string' ? e : 'not a string: ' + String(e)); }");
    if (!r || !r->ok) return "script failed: " + (r ? r->value : std::string("timeout"));
    return nlohmann::json::parse(r->value).get<std::string>();
  }

  std::string js(const std::string& label, const std::string& body) {
    auto r = run_js(view(label), body);
    if (!r) return "timeout";
    return r->ok ? r->value : "error: " + r->value;
  }

  // Subscribes with the page's own handler id and returns our subscription id.
  std::string listen(const std::string& label, const std::string& event, int handler) {
    return invoke(label, "plugin:event|listen",
                  "{event: " + nlohmann::json(event).dump() +
                      ", target: {kind: 'Any'}, handler: " + std::to_string(handler) + "}");
  }

  std::string got(const std::string& label) { return js(label, "return window.__got;"); }

  std::filesystem::path dir_;
  gui_test::TestAssets assets_;
  context::AppContext context_;
  GlibMainThread main_thread_;
  std::unique_ptr<Shell> shell_;
};

}  // namespace zz::shell
