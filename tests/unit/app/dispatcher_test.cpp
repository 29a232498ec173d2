// The command table driven through invoke_handler with the fake platform: names, argument failures with their
// exact texts, and the system commands' effects.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "app/system_commands.hpp"
#include "support/dispatcher_fixture.hpp"

namespace {

using zz::app::Answer;
using zz::app::CommandContext;
using zz::app::testing::bad;
using zz::app::testing::missing;
using zz::platform::fake::FakeAutostart;
using zz::platform::fake::FakeEventSink;
using zz::platform::fake::FakeLauncher;
using zz::platform::fake::FakeWindows;

using Dispatcher = zz::app::testing::DispatcherFixture;

const std::string kWebsite = ZZ_WEBSITE_ORIGIN;
const std::string kPayment = ZZ_PAYMENT_ORIGIN;

const std::vector<std::string> kAllNames = {"get_settings",
                                            "save_settings",
                                            "complete_onboarding",
                                            "check_permissions",
                                            "apply_always_on_top",
                                            "open_system_settings",
                                            "open_url",
                                            "reset_microphone_tcc",
                                            "reset_accessibility_tcc",
                                            "request_microphone_permission",
                                            "get_audio_devices",
                                            "start_recording",
                                            "stop_recording",
                                            "cancel_recording",
                                            "auth_get_session",
                                            "auth_send_otp",
                                            "auth_verify_otp",
                                            "auth_logout",
                                            "get_quota",
                                            "get_history",
                                            "get_history_count",
                                            "get_history_all",
                                            "delete_history",
                                            "export_txt",
                                            "export_srt"};

TEST_F(Dispatcher, ServesExactlyTheTwentyFiveNames) {
  auto names = zz::app::command_names();
  ASSERT_EQ(names.size(), kAllNames.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], kAllNames[i]);
  for (const auto& n : kAllNames) {
    EXPECT_TRUE(zz::app::is_command(n)) << n;
    EXPECT_GE(n.size(), 8u);
    EXPECT_LE(n.size(), 29u);
  }
  // Near misses are not served: the bridge answers "Command {} not found" for them.
  const char* near_misses[] = {"Get_settings",        "GET_SETTINGS",  "get_settings ",       " get_settings",
                               "get_setting",         "get_settingss", "check_permissions\n", "",
                               "plugin:event|listen", "export",        "get_history_count_"};
  for (const char* n : near_misses) EXPECT_FALSE(call(n).has_value()) << n;
  EXPECT_FALSE(call(std::string_view("get_quota\0", 10)).has_value());
  EXPECT_FALSE(call(std::string_view("open_url\0x", 10)).has_value());
  EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(Dispatcher, EveryCommandAnswersExactlyOnce) {
  // auth_get_session waits (bounded) for the first read of the stored session, off the main thread.
  const std::vector<std::string> async_names = {"start_recording",  "stop_recording", "cancel_recording",
                                                "auth_get_session", "auth_send_otp",  "auth_verify_otp",
                                                "auth_logout",      "get_quota"};
  for (const auto& n : kAllNames) {
    EXPECT_EQ(zz::app::is_async(n), std::find(async_names.begin(), async_names.end(), n) != async_names.end())
        << n;
    EXPECT_TRUE(call(n, "{}").has_value()) << n;
    // Synchronous bodies answer on the calling thread, asynchronous ones from their runtime task.
    EXPECT_EQ(last_answer_from_runtime, zz::app::is_async(n)) << n;
  }
}

TEST_F(Dispatcher, CheckPermissionsIsTheFixedReportWhateverTheArguments) {
  const std::string report =
      R"({"accessibility":true,"mic_status":"authorized","microphone":true,"platform":"windows"})";
  EXPECT_EQ(answer("check_permissions"), report);
  EXPECT_EQ(answer("check_permissions", R"({"x":[1,{"y":null}]})"), report);
}

TEST_F(Dispatcher, CommandsWithoutEffectAnswerNullWhateverTheArguments) {
  for (const char* name :
       {"reset_microphone_tcc", "reset_accessibility_tcc", "request_microphone_permission"}) {
    for (const char* args : {"{}", R"({"foo":1})", R"({"onTop":"x","url":5})", "null", "[1,2]"}) {
      EXPECT_EQ(answer(name, args), "null") << name << " " << args;
    }
  }
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Dispatcher, ApplyAlwaysOnTopSetsAndClearsTheMainWindowFlag) {
  EXPECT_EQ(answer("apply_always_on_top", R"({"onTop":true})"), "null");
  EXPECT_TRUE(windows.get("main")->always_on_top);
  EXPECT_EQ(answer("apply_always_on_top", R"({"onTop":false,"extra":1})"), "null");
  EXPECT_FALSE(windows.get("main")->always_on_top);

  windows.set_failing(true);
  EXPECT_EQ(answer("apply_always_on_top", R"({"onTop":true})"),
            zz::fail("set_always_on_top failed: window operation failed"));
}

TEST_F(Dispatcher, ApplyAlwaysOnTopWithoutAMainWindowSucceedsWithoutEffect) {
  FakeWindows only_pill;
  only_pill.add("floating");
  CommandContext pill_ctx = context_with(only_pill);
  std::optional<Answer> got;
  auto args = zz::util::parse_json(R"({"onTop":true})");
  ASSERT_TRUE(
      zz::app::invoke_handler(pill_ctx, "apply_always_on_top", std::move(*args), [&](Answer a) { got = a; }));
  EXPECT_EQ(got, Answer("null"));
  EXPECT_FALSE(only_pill.get("floating")->always_on_top);
}

TEST_F(Dispatcher, ArgumentFailuresCarryTheKeyTheCommandAndTheFault) {
  struct Case {
    const char* name;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"apply_always_on_top", "{}", missing("onTop", "apply_always_on_top")},
      {"apply_always_on_top", R"({"ontop":true})", missing("onTop", "apply_always_on_top")},
      {"apply_always_on_top", R"({"onTop":"true"})",
       bad("onTop", "apply_always_on_top", R"(invalid type: string "true", expected a boolean)")},
      {"apply_always_on_top", R"({"onTop":1})",
       bad("onTop", "apply_always_on_top", "invalid type: integer `1`, expected a boolean")},
      {"apply_always_on_top", R"({"onTop":null})",
       bad("onTop", "apply_always_on_top", "invalid type: null, expected a boolean")},
      {"open_url", "{}", missing("url", "open_url")},
      {"open_url", R"({"url":null})", bad("url", "open_url", "invalid type: null, expected a string")},
      {"open_url", R"({"url":["https://x"]})",
       bad("url", "open_url", "invalid type: sequence, expected a string")},
      {"open_url", R"({"url":{"a":1}})", bad("url", "open_url", "invalid type: map, expected a string")},
      {"open_url", R"({"url":1.5})",
       bad("url", "open_url", "invalid type: floating point `1.5`, expected a string")},
      {"open_url", R"({"url":false})",
       bad("url", "open_url", "invalid type: boolean `false`, expected a string")},
      {"open_system_settings", "{}", missing("pane", "open_system_settings")},
      {"open_system_settings", R"({"pane":7})",
       bad("pane", "open_system_settings", "invalid type: integer `7`, expected a string")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(answer(c.name, c.args), zz::fail(c.expected)) << c.name << " " << c.args;
  // No body ran.
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_FALSE(windows.get("main")->always_on_top);
}

// Keys a command does not list are ignored; a key repeated at the top level counts with its last value, as
// the page's own JSON.parse would read the object. Inside a record read by its own reader, a repeated field
// is that reader's error.
TEST_F(Dispatcher, ExtraAndRepeatedKeys) {
  EXPECT_EQ(answer("apply_always_on_top", R"({"onTop":false,"on_top":1,"onTop":true})"), "null");
  EXPECT_TRUE(windows.get("main")->always_on_top);
  EXPECT_EQ(answer("apply_always_on_top", R"({"onTop":"x","onTop":false})"), "null");
  EXPECT_FALSE(windows.get("main")->always_on_top);
  EXPECT_EQ(
      answer("apply_always_on_top", R"({"onTop":false,"onTop":"true"})"),
      zz::fail(bad("onTop", "apply_always_on_top", R"(invalid type: string "true", expected a boolean)")));
  EXPECT_EQ(answer("apply_always_on_top", R"({"on_top":true,"OnTop":true})"),
            zz::fail(missing("onTop", "apply_always_on_top")));

  const std::string args = R"({"pane":1,"url":"https://other.example/","url":")" + kWebsite + R"(/x"})";
  EXPECT_EQ(answer("open_url", args), "null") << args;
  EXPECT_EQ(launcher.opened, std::vector<std::string>{kWebsite + "/x"});
  EXPECT_EQ(answer("open_system_settings", R"({"url":5,"pane":"a","pane":"microphone"})"), "null");

  auto path = (root / "dup.srt").string();
  const std::string srt_prefix = R"({"path":")" + path + R"(","records":[)";
  EXPECT_EQ(answer("export_srt", srt_prefix + R"({"index":1,"index":2,"start_ms":0,"end_ms":1,"text":""}]})"),
            zz::fail(bad("records", "export_srt", "duplicate field `index`")));
  EXPECT_EQ(
      answer("export_srt", srt_prefix + R"({"text":"a","text":"a","index":1,"start_ms":0,"end_ms":1}]})"),
      zz::fail(bad("records", "export_srt", "duplicate field `text`")));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(answer("export_srt",
                   srt_prefix + R"({"x":1,"x":[2],"index":1,"start_ms":0,"end_ms":1,"text":"a"}],"y":{}})"),
            "null");
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "1\n00:00:00,000 --> 00:00:00,001\na\n\n");
}

TEST_F(Dispatcher, OpenUrlOpensOnlyAllowedLinksWhole) {
  struct Case {
    std::string url;
    std::string error;  // empty: opened
  };
  std::string upper_site = kWebsite;
  for (auto& ch : upper_site) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string http_site = kWebsite;
  http_site.replace(0, 5, "http");
  const Case cases[] = {
      {kWebsite + "/", ""},
      {kWebsite + "/pricing?plan=pro&period=annual", ""},
      {kWebsite + "/a b", ""},
      {kPayment + "/payment/", ""},
      {kPayment + "/payment/abc?x=1&y=2", ""},
      {kWebsite, "URL not in allowlist: " + kWebsite},
      {upper_site + "/", "URL not in allowlist: " + upper_site + "/"},
      {http_site + "/", "URL not in allowlist: " + http_site + "/"},
      {kPayment + "/", "URL not in allowlist: " + kPayment + "/"},
      {kPayment + "/payments/x", "URL not in allowlist: " + kPayment + "/payments/x"},
      {kPayment + "/account/payment/", "URL not in allowlist: " + kPayment + "/account/payment/"},
      {kWebsite + ".evil.example/", "URL not in allowlist: " + kWebsite + ".evil.example/"},
      {"file:///etc/passwd", "URL not in allowlist: file:///etc/passwd"},
      {"", "URL not in allowlist: "},
      // The allowlist is checked first: a refused link with a quote is reported as not allowed.
      {"https://other.example/\"", "URL not in allowlist: https://other.example/\""},
      {kWebsite + "/\" & calc", "invalid URL"},
      {kPayment + "/payment/\"", "invalid URL"},
      {kWebsite + "/a\nb", "invalid URL"},
      {kWebsite + "/a\tb", "invalid URL"},
      {kWebsite + "/a\x7f", "invalid URL"},
      {kWebsite + std::string("/a\0b", 4), "invalid URL"},
      // C1 controls in UTF-8 (U+0080, U+0085, U+009F) are control characters too; U+00A0 and letters are not.
      {kWebsite + "/a\xC2\x80", "invalid URL"},
      {kWebsite + "/a\xC2\x85" + "b", "invalid URL"},
      {kWebsite + "/\xC2\x9F", "invalid URL"},
      {kWebsite + "/a\xC2\xA0" + "b", ""},
      {kWebsite + "/caf\xC3\xA9?q=\xC3\x82\xC2\xBB", ""},
  };
  for (const auto& c : cases) {
    launcher.opened.clear();
    nlohmann::json args{{"url", c.url}};
    auto got = answer("open_url", args.dump());
    if (c.error.empty()) {
      EXPECT_EQ(got, Answer("null")) << c.url;
      EXPECT_EQ(launcher.opened, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(got, zz::fail(c.error)) << c.url;
      EXPECT_TRUE(launcher.opened.empty()) << c.url;
    }
  }
}

TEST_F(Dispatcher, OpenUrlReportsALaunchFailure) {
  launcher.set_failing(true);
  nlohmann::json args{{"url", kWebsite + "/"}};
  EXPECT_EQ(answer("open_url", args.dump()),
            zz::fail("failed to open url: No such file or directory (os error 2)"));
}

TEST_F(Dispatcher, OpenSystemSettingsAlwaysOpensTheMicrophoneSettings) {
  for (const char* pane : {"microphone", "accessibility", ""}) {
    launcher.opened.clear();
    nlohmann::json args{{"pane", pane}};
    EXPECT_EQ(answer("open_system_settings", args.dump()), Answer("null"));
    EXPECT_EQ(launcher.opened, std::vector<std::string>{"microphone-settings"}) << pane;
  }
  launcher.set_failing(true);
  EXPECT_EQ(answer("open_system_settings", R"({"pane":"microphone"})"),
            zz::fail("failed to open sound settings: No such file or directory (os error 2)"));
}

// The readers behind the argument failures, for the types the table uses.
TEST(CommandArgs, ReadsNumbersExactly) {
  struct Case {
    const char* json;
    std::optional<std::uint32_t> u32;  // none: the fault below
    const char* u32_fault;
    std::optional<std::int64_t> i64;
    const char* i64_fault;
  };
  const Case cases[] = {
      {"0", 0u, "", 0, ""},
      {"4294967295", 4294967295u, "", 4294967295, ""},
      {"-1", std::nullopt, "invalid value: integer `-1`, expected u32", -1, ""},
      {"4294967296", std::nullopt, "invalid value: integer `4294967296`, expected u32", 4294967296, ""},
      {"1.5", std::nullopt, "invalid type: floating point `1.5`, expected u32", std::nullopt,
       "invalid type: floating point `1.5`, expected i64"},
      {"1.0", std::nullopt, "invalid type: floating point `1.0`, expected u32", std::nullopt,
       "invalid type: floating point `1.0`, expected i64"},
      {"-9223372036854775808", std::nullopt, "invalid value: integer `-9223372036854775808`, expected u32",
       INT64_MIN, ""},
      {"9223372036854775808", std::nullopt, "invalid value: integer `9223372036854775808`, expected u32",
       std::nullopt, "invalid value: integer `9223372036854775808`, expected i64"},
      {"\"5\"", std::nullopt, R"(invalid type: string "5", expected u32)", std::nullopt,
       R"(invalid type: string "5", expected i64)"},
      {"true", std::nullopt, "invalid type: boolean `true`, expected u32", std::nullopt,
       "invalid type: boolean `true`, expected i64"},
  };
  for (const auto& c : cases) {
    auto v = zz::util::parse_json(c.json);
    ASSERT_TRUE(v) << c.json;
    auto u = zz::app::args::read_u32(*v);
    if (c.u32)
      EXPECT_EQ(u, *c.u32) << c.json;
    else
      EXPECT_EQ(u, zz::fail(c.u32_fault)) << c.json;
    auto i = zz::app::args::read_i64(*v);
    if (c.i64)
      EXPECT_EQ(i, *c.i64) << c.json;
    else
      EXPECT_EQ(i, zz::fail(c.i64_fault)) << c.json;
  }
}

TEST(CommandArgs, OptionalArgumentsTreatNullAndMissingAlike) {
  auto v = zz::util::parse_json(R"({"search":null,"id":5,"q":"x","q":"y"})");
  ASSERT_TRUE(v);
  zz::app::CommandArgs a("get_history", *v);
  using OptText = zz::Result<std::optional<std::string>>;
  EXPECT_EQ(a.optional_string("search"), OptText(std::optional<std::string>{}));
  EXPECT_EQ(a.optional_string("nothing"), OptText(std::optional<std::string>{}));
  EXPECT_EQ(a.optional_i64("id"), zz::Result<std::optional<std::int64_t>>(std::optional<std::int64_t>{5}));
  // A repeated key reads as the page's JSON.parse would: the last one.
  EXPECT_EQ(a.required_string("q"), std::string("y"));
  EXPECT_EQ(
      a.optional_string("id"),
      zz::fail("invalid args `id` for command `get_history`: invalid type: integer `5`, expected a string"));
  // Strings with quotes or control characters show escaped in the fault.
  auto w = zz::util::parse_json(R"({"onTop":"a\"b\n"})");
  zz::app::CommandArgs b("apply_always_on_top", *w);
  EXPECT_EQ(b.required_bool("onTop"), zz::fail("invalid args `onTop` for command `apply_always_on_top`: "
                                               "invalid type: string \"a\\\"b\\n\", expected a boolean"));
}

}  // namespace

namespace {

const std::string kDefaultSettings =
    R"({"hotkey_key":"capslock","recording_mode":"hold","auto_paste":true,"theme":"system","auto_start":false,)"
    R"("audio_device_id":null,"has_completed_onboarding":false})";

TEST_F(Dispatcher, SettingsCommandsDecodeTheRecordAndAnswerCompactJson) {
  EXPECT_EQ(answer("get_settings"), kDefaultSettings);
  EXPECT_EQ(answer("get_settings", R"({"foo":1})"), kDefaultSettings);

  auto settings_file = root / "config" / zz::platform::kBundleId / "settings.json";
  // A missing or unreadable record is refused before the body runs: no file, no hotkey change.
  EXPECT_EQ(answer("save_settings"), zz::fail(missing("settings", "save_settings")));
  EXPECT_EQ(answer("save_settings", R"({"Settings":{}})"), zz::fail(missing("settings", "save_settings")));
  EXPECT_EQ(
      answer("save_settings", R"({"settings":{"hotkey_key":"Control","recording_mode":"toggle"}})"),
      zz::fail(bad("settings", "save_settings",
                   "unknown variant `Control`, expected one of `control`, `shift`, `capslock` for field "
                   "`hotkey_key`")));
  for (const char* args :
       {R"({"settings":null})", R"({"settings":{"auto_paste":null}})",
        R"({"settings":{"theme":"dark","theme":"light"}})", R"({"settings":[1,2,3,4,5,6,7,8]})"}) {
    auto got = answer("save_settings", args);
    ASSERT_FALSE(got.has_value()) << args;
    EXPECT_TRUE(got.error().starts_with("invalid args `settings` for command `save_settings`: "))
        << got.error();
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file));
  EXPECT_EQ(hotkey.current_config(), zz::state::HotkeyConfig{});
  EXPECT_EQ(autostart.enable_calls, 0);

  EXPECT_EQ(answer("save_settings",
                   R"({"settings":{"hotkey_key":{"shift":null},"theme":"dark","auto_start":true,"x":[{}]}})"),
            "null");
  EXPECT_EQ(
      answer("get_settings"),
      R"({"hotkey_key":"shift","recording_mode":"hold","auto_paste":true,"theme":"dark","auto_start":true,)"
      R"("audio_device_id":null,"has_completed_onboarding":false})");
  EXPECT_TRUE(std::filesystem::exists(settings_file));
  EXPECT_EQ(hotkey.current_config().hotkey_key, zz::settings::HotkeyKey::Shift);
  EXPECT_EQ(autostart.enable_calls, 1);

  EXPECT_EQ(answer("complete_onboarding", R"({"ignored":true})"), "null");
  EXPECT_TRUE(answer("get_settings")->ends_with(R"("has_completed_onboarding":true})"));
}

TEST_F(Dispatcher, HistoryCommandsWithoutTheDatabase) {
  const std::string unavailable =
      "History database unavailable \xE2\x80\x94 check that the app data folder is writable";
  EXPECT_EQ(answer("get_history", R"({"page":0})"), zz::fail(unavailable));
  EXPECT_EQ(answer("get_history_count"), zz::fail(unavailable));
  EXPECT_EQ(answer("get_history_all", R"({"search":"x"})"), zz::fail(unavailable));
  EXPECT_EQ(answer("delete_history"), zz::fail(unavailable));
  // Arguments are decoded before the database is looked up.
  EXPECT_EQ(answer("get_history", R"({"page":-1})"),
            zz::fail(bad("page", "get_history", "invalid value: integer `-1`, expected u32")));
  EXPECT_EQ(answer("get_history_count", R"({"search":5})"),
            zz::fail(bad("search", "get_history_count", "invalid type: integer `5`, expected a string")));

  // The exports need no database.
  auto txt = (root / "out.txt").string();
  nlohmann::json txt_args{{"text", "one\ntwo"}, {"path", txt}};
  EXPECT_EQ(answer("export_txt", txt_args.dump()), "null");
  std::ifstream in(txt);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\ntwo");

  auto srt = (root / "out.srt").string();
  nlohmann::json srt_args{
      {"records",
       nlohmann::json::array(
           {{{"index", 7}, {"start_ms", 3723004}, {"end_ms", 3725000}, {"text", "Hi"}, {"extra", true}},
            {2, 0, 360000000, "x"}})},
      {"path", srt}};
  EXPECT_EQ(answer("export_srt", srt_args.dump()), "null");
  std::ifstream srt_in(srt);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(srt_in), {}),
            "7\n01:02:03,004 --> 01:02:05,000\nHi\n\n2\n00:00:00,000 --> 100:00:00,000\nx\n\n");
}

TEST_F(Dispatcher, ExportArgumentsAreDecodedInOrderAndABadOneWritesNothing) {
  auto path = (root / "never.srt").string();
  struct Case {
    std::string name;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"export_txt", {}, missing("text", "export_txt")},
      {"export_txt", {{"path", path}}, missing("text", "export_txt")},
      {"export_txt", {{"text", "x"}}, missing("path", "export_txt")},
      {"export_txt",
       {{"text", 1}, {"path", 2}},
       bad("text", "export_txt", "invalid type: integer `1`, expected a string")},
      {"export_txt",
       {{"text", "x"}, {"path", nullptr}},
       bad("path", "export_txt", "invalid type: null, expected a string")},
      {"export_srt", {{"path", path}}, missing("records", "export_srt")},
      {"export_srt", {{"records", nlohmann::json::array()}}, missing("path", "export_srt")},
      {"export_srt",
       {{"records", {{{"index", 1}, {"start_ms", 0}, {"end_ms", 1}}}}, {"path", path}},
       bad("records", "export_srt", "missing field `text`")},
      {"export_srt",
       {{"records", {{{"index", -1}, {"start_ms", 0}, {"end_ms", 1}, {"text", ""}}}}, {"path", path}},
       bad("records", "export_srt", "invalid value: integer `-1`, expected u32")},
      {"export_srt",
       {{"records", {{{"index", 4294967296}, {"start_ms", 0}, {"end_ms", 1}, {"text", ""}}}}, {"path", path}},
       bad("records", "export_srt", "invalid value: integer `4294967296`, expected u32")},
      {"export_srt",
       {{"records", {{{"index", 1}, {"start_ms", 1.5}, {"end_ms", 1}, {"text", ""}}}}, {"path", path}},
       bad("records", "export_srt", "invalid type: floating point `1.5`, expected u64")},
      {"export_srt",
       {{"records", "x"}, {"path", path}},
       bad("records", "export_srt", "invalid type: string \"x\", expected a sequence")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args.dump()), zz::fail(c.error)) << c.args.dump();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

namespace {

TEST_F(Dispatcher, AccountCommandsDecodeTheirArgumentsInOrder) {
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"auth_send_otp", "{}", missing("email", "auth_send_otp")},
      {"auth_send_otp", R"({"Email":"a@b.c"})", missing("email", "auth_send_otp")},
      {"auth_send_otp", R"({"email":null})",
       bad("email", "auth_send_otp", "invalid type: null, expected a string")},
      {"auth_verify_otp", "{}", missing("email", "auth_verify_otp")},
      {"auth_verify_otp", R"({"code":"123456"})", missing("email", "auth_verify_otp")},
      {"auth_verify_otp", R"({"email":"a@b.c"})", missing("code", "auth_verify_otp")},
      {"auth_verify_otp", R"({"email":"a@b.c","code":123456})",
       bad("code", "auth_verify_otp", "invalid type: integer `123456`, expected a string")},
      {"auth_verify_otp", R"({"email":1,"code":2})",
       bad("email", "auth_verify_otp", "invalid type: integer `1`, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(c.name, c.args), zz::fail(c.error)) << c.name << " " << c.args;
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Dispatcher, AccountCommandsWithoutASession) {
  EXPECT_EQ(answer("auth_get_session", R"({"x":1})"), Answer(R"({"state":"signed_out"})"));
  EXPECT_EQ(answer("get_quota"), zz::fail("UNAUTHORIZED"));
  // Sign-out without a session sends nothing, and still tells every window.
  EXPECT_EQ(answer("auth_logout"), Answer("null"));
  auto emitted = events.events_named("auth:state");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].payload, nlohmann::json({{"state", "signed_out"}}));
}

TEST_F(Dispatcher, AuthGetSessionAnswersTheSignedInUser) {
  *state.auth_session.lock_ignoring_poison() =
      zz::auth::PersistedSession{"secret-token", {"u1", "a@b.c", "Ann \"A\""}};
  auto got = answer("auth_get_session");
  EXPECT_EQ(got, Answer(R"({"state":"signed_in","user":{"id":"u1","email":"a@b.c","name":"Ann \"A\""}})"));
  EXPECT_EQ(got->find("secret-token"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Dispatcher, GetAudioDevicesListsTheMicrophones) {
  EXPECT_EQ(answer("get_audio_devices", R"({"x":1})"), Answer("[]"));
  audio.set_devices({{.handle = "a", .name = "USB Mic"}, {.handle = "b", .name = "Line In"}});
  audio.set_default_device("b");
  EXPECT_EQ(answer("get_audio_devices"), Answer(R"([{"id":"USB Mic","name":"USB Mic","is_default":false},)"
                                                R"({"id":"Line In","name":"Line In","is_default":true}])"));
  audio.set_enumerate_error("Connection refused");
  EXPECT_EQ(answer("get_audio_devices"), zz::fail("could not enumerate audio devices: Connection refused"));
}

}  // namespace
