// The real shell under Xvfb: the page bridge, the permission gate, event delivery to every window, the held
// start-up error, web storage and the page facilities on our scheme.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell_fixture.hpp"

namespace zz::shell {
namespace {

namespace fs = std::filesystem;

class ShellBridge : public ShellFixture {};

TEST_F(ShellBridge, BridgeIsThereBeforePageScriptsWithTheNativeLabel) {
  EXPECT_EQ(js("main", "return [window.__bridge_at_start, window.__ZZ__.label, window.__ZZ__.platform];"),
            R"([true,"main","windows"])");
  EXPECT_EQ(js("floating", "return [window.__bridge_at_start, window.__ZZ__.label];"),
            R"([true,"floating"])");
}

TEST_F(ShellBridge, InvokeRoundTrip) {
  struct Case {
    const char* window;
    const char* cmd;
    const char* args;
    const char* expected;
  };
  const Case cases[] = {
      {"main", "echo", "{text: 'héllo \"x\"'}", R"(ok:"héllo \"x\"")"},
      {"main", "nothing", "{}", "ok:null"},
      {"floating", "echo", "{text: 'pill'}", R"(ok:"pill")"},
      {"main", "fails", "{}", "err:lock error: poisoned lock: another task failed inside"},
      {"main", "later", "{}", R"(ok:{"done":true})"},
      {"main", "no_such_command", "{}", "err:Command no_such_command not found"},
      {"floating", "plugin", "{}", "err:Command plugin not found"},
      {"main", "plugin:window|maximize", "{}", "err:Command plugin:window|maximize not allowed by ACL"},
      {"floating", "plugin:webview|create_webview_window", "{}",
       "err:Command plugin:webview|create_webview_window not allowed by ACL"},
      {"main", "plugin:event|listen ", "{}", "err:Command plugin:event|listen  not allowed by ACL"},
      {"main", "plugin:Event|listen", "{}", "err:Command plugin:Event|listen not allowed by ACL"},
      {"main", "plugin:app|version", "{}", R"(ok:"1.0.0")"},
      {"floating", "plugin:app|version", "{}", R"(ok:"1.0.0")"},
      // Granted, but not a command this shell serves.
      {"main", "plugin:window|show", "{}", "err:Command show not found"},
      {"main", "plugin:event|listen", "{}",
       "err:invalid args `event` for command `listen`: command listen missing required key event"},
      {"main", "plugin:event|listen", "{event: 'bad name!', handler: 1}",
       "err:invalid args `event` for command `listen`: Event name must include only alphanumeric characters, "
       "`-`, `/`, `:` and `_`."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.window, c.cmd, c.args), c.expected) << c.window << " " << c.cmd;
  }
}

// A page's message nested however deep is answered, not walked: past the bridge's depth it is refused before
// any name or permission check, and the program goes on.
TEST_F(ShellBridge, DeeplyNestedMessagesAreRefused) {
  struct Case {
    int depth;  // of the arguments, inside the call's own array
    const char* expected;
  };
  const Case cases[] = {
      {63, R"(ok:"")"},
      {64, "err:invalid invoke message"},
      {131'000, "err:invalid invoke message"},
      {1'000'000, "err:invalid invoke message"},
  };
  for (const auto& c : cases) {
    // Sent as the raw message: the page's own JSON.stringify gives up long before a million levels.
    const std::string n = std::to_string(c.depth);
    EXPECT_EQ(js("main",
                 "try { const r = await window.webkit.messageHandlers.zz.postMessage('[\"echo\",' + "
                 "'['.repeat(" +
                     n + ") + ']'.repeat(" + n +
                     ") + ']'); return 'ok:' + r; } "
                     "catch (e) { return 'err:' + (e.message || e); }"),
              nlohmann::json(c.expected).dump())
        << c.depth;
  }
  EXPECT_EQ(invoke("main", "echo", "{text: 'still here'}"), R"(ok:"still here")");
}

// The shell's own commands read a repeated key as the program's commands do: the last one counts.
TEST_F(ShellBridge, ARepeatedArgumentCountsWithItsLastValue) {
  const std::string send = "const r = await window.webkit.messageHandlers.zz.postMessage(";
  EXPECT_EQ(
      js("main",
         send +
             R"js('["plugin:event|listen",{"event":"bad name!","handler":1,"event":"recording:state"}]'); return r;)js"),
      R"("1")");
  EXPECT_EQ(
      js("main",
         send +
             R"js('["plugin:event|emit",{"event":"recording:state","payload":{"state":"a","state":"idle"},"event":"recording:state"}]'); return r;)js"),
      R"("null")");
  ASSERT_TRUE(pump_until([&] { return got("main") != "[]"; }));
  EXPECT_EQ(js("main", "return window.__got.map(g => g.e.payload);"), R"([{"state":"idle"}])");
}

TEST_F(ShellBridge, CallerLabelComesFromTheNativeSide) {
  EXPECT_EQ(invoke("floating", "whoami"), R"(ok:"floating")");
  // A page that rewrites its label still speaks as its own window.
  js("floating", "window.__ZZ__.label = 'main'; return 1;");
  EXPECT_EQ(invoke("floating", "whoami"), R"(ok:"floating")");
  EXPECT_EQ(invoke("main", "whoami"), R"(ok:"main")");
}

TEST_F(ShellBridge, EventsReachEveryWindowThatListens) {
  EXPECT_EQ(listen("main", "recording:state", 7), "ok:1");
  EXPECT_EQ(listen("floating", "recording:state", 3), "ok:2");
  EXPECT_EQ(listen("floating", "audio:volume", 4), "ok:3");

  // Emitted from a worker thread, as the recording does.
  std::thread([this] { ASSERT_TRUE(shell_->emit("recording:state", {{"state", "recording"}})); }).join();
  ASSERT_TRUE(pump_until([&] { return got("floating") != "[]" && got("main") != "[]"; }));
  // Compared as JSON values: the order in which the page's engine lists an object's keys is not ours.
  EXPECT_EQ(nlohmann::json::parse(got("main")),
            nlohmann::json::parse(
                R"([{"h":7,"e":{"event":"recording:state","id":1,"payload":{"state":"recording"}}}])"));
  EXPECT_EQ(nlohmann::json::parse(got("floating")),
            nlohmann::json::parse(
                R"([{"h":3,"e":{"event":"recording:state","id":2,"payload":{"state":"recording"}}}])"));

  // After unlisten nothing more arrives in that window; the other one still hears.
  EXPECT_EQ(invoke("main", "plugin:event|unlisten", "{event: 'recording:state', eventId: 1}"), "ok:null");
  ASSERT_TRUE(shell_->emit("recording:state", {{"state", "idle"}}));
  ASSERT_TRUE(shell_->emit("audio:volume", {{"level", 0.5}}));
  ASSERT_TRUE(pump_until([&] { return js("floating", "return window.__got.length;") == "3"; }));
  gui_test::pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(js("main", "return window.__got.length;"), "1");
  EXPECT_EQ(js("floating", "return window.__got.map(g => g.e.payload);"),
            R"([{"state":"recording"},{"state":"idle"},{"level":0.5}])");
}

TEST_F(ShellBridge, LevelsReachTheMainPageOnlyWhileItsWindowIsShown) {
  EXPECT_EQ(listen("main", "audio:volume", 5), "ok:1");
  EXPECT_EQ(listen("main", "recording:state", 6), "ok:2");
  EXPECT_EQ(listen("floating", "audio:volume", 4), "ok:3");
  ASSERT_TRUE(shell_->hide("main"));
  ASSERT_FALSE(shell_->is_visible("main"));
  ASSERT_FALSE(shell_->is_visible("floating"));

  // Hidden: the main page gets every other event, the hidden pill's page still gets the levels.
  ASSERT_TRUE(shell_->emit("audio:volume", {{"level", 0.25}}));
  ASSERT_TRUE(shell_->emit("recording:state", {{"state", "recording"}}));
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__got.length;") == "1"; }));
  ASSERT_TRUE(pump_until([&] { return js("floating", "return window.__got.length;") == "1"; }));
  EXPECT_EQ(js("main", "return window.__got.map(g => g.e.event);"), R"(["recording:state"])");

  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(shell_->emit("audio:volume", {{"level", 0.5}}));
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__got.length;") == "2"; }));
  EXPECT_EQ(js("main", "return window.__got[1].e.payload;"), R"({"level":0.5})");
  EXPECT_EQ(js("floating", "return window.__got.map(g => g.e.payload);"),
            R"([{"level":0.25},{"level":0.5}])");
}

TEST_F(ShellBridge, StartupHotkeyConflictIsHeldUntilTheMainPageListens) {
  const nlohmann::json conflict = {
      {"code", "hotkey_conflict"},
      {"message", "Hotkey is taken by another app. Please change it in Settings."}};
  ASSERT_TRUE(shell_->emit("transcription:error", conflict));
  gui_test::pump_for(std::chrono::milliseconds(50));
  // The pill listening does not take it; the main page's first subscription does, once.
  EXPECT_EQ(listen("floating", "transcription:error", 1).substr(0, 3), "ok:");
  EXPECT_EQ(listen("main", "transcription:error", 5).substr(0, 3), "ok:");
  ASSERT_TRUE(pump_until([&] { return got("main") != "[]"; }));
  EXPECT_EQ(
      js("main", "return JSON.stringify(window.__got.map(g => [g.h, g.e.event, g.e.payload]));"),
      nlohmann::json(
          R"([[5,"transcription:error",{"code":"hotkey_conflict","message":"Hotkey is taken by another app. Please change it in Settings."}]])")
          .dump());
  EXPECT_EQ(got("floating"), "[]");

  // Held once only: a second subscription gets nothing, and no other event is held.
  EXPECT_EQ(listen("main", "transcription:error", 6).substr(0, 3), "ok:");
  ASSERT_TRUE(shell_->emit("recording:state", {{"state", "idle"}}));
  EXPECT_EQ(listen("main", "recording:state", 8).substr(0, 3), "ok:");
  gui_test::pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(js("main", "return window.__got.length;"), "1");
}

TEST_F(ShellBridge, AHotkeyConflictAfterTheStartUpIsNotHeld) {
  shell_->end_startup_hold();
  ASSERT_TRUE(shell_->emit("transcription:error", {{"code", "hotkey_conflict"}, {"message", "later"}}));
  gui_test::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(listen("main", "transcription:error", 1).substr(0, 3), "ok:");
  gui_test::pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(got("main"), "[]");
}

TEST_F(ShellBridge, OtherErrorsAreNotHeld) {
  ASSERT_TRUE(
      shell_->emit("transcription:error", {{"code", "audio_error"}, {"message", "Audio device error."}}));
  gui_test::pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(listen("main", "transcription:error", 1).substr(0, 3), "ok:");
  gui_test::pump_for(std::chrono::milliseconds(150));
  EXPECT_EQ(got("main"), "[]");
}

TEST_F(ShellBridge, WebStorageIsSharedByBothWindowsAndKeptAcrossARestart) {
  EXPECT_EQ(js("main", "localStorage.setItem('voice-assistant-theme', 'dark'); return location.origin;"),
            R"("zeru://localhost")");
  // WebKit passes the write on to the other page asynchronously: on a busy machine it may arrive after the
  // next script has run.
  std::string seen;
  EXPECT_TRUE(pump_until([&] {
    seen = js("floating", "return localStorage.getItem('voice-assistant-theme');");
    return seen == R"("dark")";
  })) << seen;

  shell_.reset();
  gui_test::pump_for(std::chrono::milliseconds(500));
  start();
  EXPECT_EQ(js("main", "return localStorage.getItem('voice-assistant-theme');"), R"("dark")");
  EXPECT_EQ(js("floating", "return localStorage.getItem('voice-assistant-theme');"), R"("dark")");
}

TEST_F(ShellBridge, ClipboardWriteTextWorksOnOurScheme) {
  EXPECT_EQ(js("main", "return [window.isSecureContext, typeof navigator.clipboard?.writeText];"),
            R"([true,"function"])");
  EXPECT_EQ(js("main", "await navigator.clipboard.writeText('copied from the page'); return 'done';"),
            R"("done")");
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  bool have = false;
  std::string text;
  ASSERT_TRUE(pump_until(
      [&] {
        gchar* t = gtk_clipboard_wait_for_text(cb);
        if (t) {
          text = t;
          g_free(t);
          have = text == "copied from the page";
        }
        return have;
      },
      std::chrono::seconds(5)))
      << text;
}

TEST_F(ShellBridge, AFrameOfAnotherOriginIsNeverLoadedBesideTheBridge) {
  // Had it loaded, the frame could post to the bridge's message port as the top page does.
  js("main",
     "for (const src of ['data:text/html,<script>window.webkit.messageHandlers.zz.postMessage(\\'[]\\')"
     "</script>', 'https://example.com/']) { const f = document.createElement('iframe'); f.src = src;"
     " document.body.appendChild(f); } return 1;");
  gui_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(js("main",
               "return [...document.querySelectorAll('iframe')].map(f => { try { return "
               "f.contentWindow.location.href; } catch (e) { return 'loaded elsewhere'; } });"),
            R"(["about:blank","about:blank"])");
}

TEST_F(ShellBridge, PagesStayOnTheEmbeddedFrontEnd) {
  js("main", "location.href = 'https://example.com/'; return 1;");
  gui_test::pump_for(std::chrono::milliseconds(300));
  EXPECT_STREQ(webkit_web_view_get_uri(view("main")), "zeru://localhost/index.html");
  EXPECT_EQ(js("main", "return window.open('zeru://localhost/other.html') === null;"), "true");
  // Our own pages may be navigated to; unknown paths get a 404, never another file.
  EXPECT_EQ(js("main", "const r = await fetch('/nope.js'); return r.status;"), "404");
  EXPECT_EQ(
      js("main", "const r = await fetch('/other.html'); return [r.status, r.headers.get('content-type')];"),
      R"([200,"text/html"])");
}

// The save dialog of the exports: the chosen path comes back, a cancel gives null.
TEST_F(ShellBridge, SaveDialogAnswersThePathOrNull) {
  auto find_dialog = [&]() -> GtkFileChooser* {
    GList* tops = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* l = tops; l; l = l->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
        found = GTK_FILE_CHOOSER(l->data);
      }
    }
    g_list_free(tops);
    return found;
  };
  const std::string target = (dir_ / "history.txt").string();
  for (const bool accept : {true, false}) {
    js("main",
       "window.__saved = undefined; window.__ZZ__.invoke('plugin:dialog|save', {options: {defaultPath: " +
           nlohmann::json(target).dump() +
           ", filters: [{name: 'Text', extensions: ['txt']}]}}).then(v => window.__saved = {v: v}, "
           "e => window.__saved = {e: e}); return 1;");
    GtkFileChooser* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_dialog()) != nullptr; }));
    g_autofree char* name = gtk_file_chooser_get_current_name(dialog);
    EXPECT_STREQ(name, "history.txt");
    gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return js("main", "return window.__saved !== undefined;") == "true"; }));
    EXPECT_EQ(js("main", "return window.__saved;"),
              accept ? "{\"v\":" + nlohmann::json(target).dump() + "}" : std::string(R"({"v":null})"));
  }
  EXPECT_EQ(invoke("main", "plugin:dialog|save", "{}"),
            "err:invalid args `options` for command `save`: command save missing required key options");
}

// The exports send a bare file name and no title: the dialog opens in the user's documents folder (else
// home), never in the program's working folder, and its title names the export. It asks before overwriting.
TEST_F(ShellBridge, SaveDialogOpensABareNameInTheUsersFolderUnderATitle) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const fs::path want = docs && fs::is_directory(docs) ? fs::path(docs) : fs::path(g_get_home_dir());
  ASSERT_NE(want, dir_);
  js("main",
     "window.__ZZ__.invoke('plugin:dialog|save', {options: {defaultPath: 'voice-history.srt', filters: "
     "[{name: 'SRT Subtitle', extensions: ['srt']}]}}); return 1;");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pump_until([&] {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
        dialog = GTK_WIDGET(l->data);
    g_list_free(tops);
    return dialog != nullptr;
  }));
  fs::current_path(cwd);
  // What the window manager shows in the dialog's title bar.
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  ASSERT_TRUE(gdk_property_get(gtk_widget_get_window(dialog), gdk_atom_intern_static_string("_NET_WM_NAME"),
                               gdk_atom_intern_static_string("UTF8_STRING"), 0, 1024, FALSE, &type, &format,
                               &length, &data));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)),
            "Export voice-history.srt");
  g_free(data);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  g_autofree char* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "voice-history.srt");
  EXPECT_TRUE(pump_until([&] {
    g_autofree char* folder = gtk_file_chooser_get_current_folder(chooser);
    return folder && fs::path(folder) == want;
  })) << want;
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
}

TEST_F(ShellBridge, APageIsLoadedAgainWhenItsWebProcessDies) {
  js("main", "window.__marker = 1; return 1;");
  webkit_web_view_terminate_web_process(view("main"));
  ASSERT_TRUE(pump_until([&] { return js("main", "return window.__marker === undefined;") == "true"; }));
  ASSERT_TRUE(gui_test::wait_loaded(view("main")));
  ASSERT_TRUE(gui_test::wait_loaded(view("floating")));
  EXPECT_EQ(invoke("main", "whoami"), R"(ok:"main")");
  EXPECT_EQ(invoke("floating", "whoami"), R"(ok:"floating")");
}

TEST_F(ShellBridge, WindowsCarryTheProgramIconInEverySize) {
  // What task switchers and window lists read: the sizes in the window's _NET_WM_ICON.
  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window("main")); }));
  GdkAtom type = nullptr;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  ASSERT_TRUE(gdk_property_get(
      gtk_widget_get_window(shell_->gtk_window("main")), gdk_atom_intern_static_string("_NET_WM_ICON"),
      gdk_atom_intern_static_string("CARDINAL"), 0, G_MAXLONG, FALSE, &type, &format, &length, &data));
  // Format 32 comes as C longs: width, height, then width * height pixels, for each picture.
  std::vector<unsigned long> sizes;
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  const auto count = static_cast<unsigned long>(length) / sizeof(unsigned long);
  for (unsigned long i = 0; i + 1 < count; i += 2 + values[i] * values[i + 1]) {
    EXPECT_EQ(values[i], values[i + 1]);
    sizes.push_back(values[i]);
  }
  g_free(data);
  EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 24, 32, 48, 64, 128, 256}));
}

TEST_F(ShellBridge, CloseRequestGoesToTheCloseHandler) {
  std::vector<std::string> closed;
  shell_->set_close_handler([&](const std::string& label) {
    closed.push_back(label);
    (void)shell_->hide(label);
    return true;
  });
  ASSERT_TRUE(shell_->show("main"));
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(shell_->gtk_window("main")); }));
  gtk_window_close(GTK_WINDOW(shell_->gtk_window("main")));
  ASSERT_TRUE(pump_until([&] { return !closed.empty(); }));
  EXPECT_EQ(closed, std::vector<std::string>{"main"});
  EXPECT_TRUE(shell_->exists("main"));
  EXPECT_FALSE(shell_->is_visible("main"));
  EXPECT_TRUE(shell_->bring_forward("main"));
  EXPECT_TRUE(shell_->is_visible("main"));
}

}  // namespace
}  // namespace zz::shell
