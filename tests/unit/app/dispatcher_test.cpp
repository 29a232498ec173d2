// The command table driven through invoke_handler with the fake platform: names, argument failures with their
// exact texts, and the system commands' effects.
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_args.hpp"
#include "app/system_commands.hpp"
#include "platform/fake/fake_autostart.hpp"
#include "platform/fake/fake_events.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "platform/fake/fake_windows.hpp"
#include "util/json_value.hpp"

namespace {

using zz::app::Answer;
using zz::app::CommandContext;
using zz::platform::fake::FakeAutostart;
using zz::platform::fake::FakeEventSink;
using zz::platform::fake::FakeLauncher;
using zz::platform::fake::FakeWindow;
using zz::platform::fake::FakeWindows;

const std::string kWebsite = ZZ_WEBSITE_ORIGIN;
const std::string kPayment = ZZ_PAYMENT_ORIGIN;

class Dispatcher : public ::testing::Test {
 protected:
  Dispatcher() { windows.add("main"); }

  // One call as the bridge makes it. A synchronous command must have answered when invoke_handler returns;
  // an asynchronous one answers later from a runtime thread. Either way exactly once.
  std::optional<Answer> call(std::string_view name, std::string_view args_text = "{}") {
    auto args = zz::util::parse_json(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool served = zz::app::invoke_handler(ctx, name, std::move(*args), [answers, promise](Answer a) {
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
    if (!served) {
      EXPECT_EQ(answers->load(), 0) << name;
      return std::nullopt;
    }
    if (!zz::app::is_async(name)) {
      EXPECT_EQ(answers->load(), 1) << name << " answered late";
    }
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return zz::fail("never answered");
    }
    Answer a = future.get();
    EXPECT_EQ(answers->load(), 1) << name;
    return a;
  }
  // The answer of a call that must be served.
  Answer answer(std::string_view name, std::string_view args_text = "{}") {
    auto a = call(name, args_text);
    EXPECT_TRUE(a.has_value()) << name << " was not served";
    return a.value_or(zz::fail("not served"));
  }

  zz::runtime::Runtime runtime{2};
  FakeWindows windows;
  FakeLauncher launcher;
  FakeAutostart autostart;
  FakeEventSink events;
  CommandContext ctx{runtime, windows, launcher, autostart, events};
};

std::string missing(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
std::string bad(std::string_view key, std::string_view command, std::string_view fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(fault);
}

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
  const std::vector<std::string> async_names = {"start_recording", "stop_recording",  "cancel_recording",
                                                "auth_send_otp",   "auth_verify_otp", "auth_logout",
                                                "get_quota"};
  for (const auto& n : kAllNames) {
    EXPECT_EQ(zz::app::is_async(n), std::find(async_names.begin(), async_names.end(), n) != async_names.end())
        << n;
    EXPECT_TRUE(call(n, "{}").has_value()) << n;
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

TEST(DispatcherNoMainWindow, ApplyAlwaysOnTopSucceedsWithoutEffect) {
  zz::runtime::Runtime runtime{1};
  FakeWindows windows;
  windows.add("floating");
  FakeLauncher launcher;
  FakeAutostart autostart;
  FakeEventSink events;
  CommandContext ctx{runtime, windows, launcher, autostart, events};
  std::optional<Answer> got;
  auto args = zz::util::parse_json(R"({"onTop":true})");
  ASSERT_TRUE(
      zz::app::invoke_handler(ctx, "apply_always_on_top", std::move(*args), [&](Answer a) { got = a; }));
  EXPECT_EQ(got, Answer("null"));
  EXPECT_FALSE(windows.get("floating")->always_on_top);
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
            zz::fail("failed to open Windows Settings: No such file or directory (os error 2)"));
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
