// The freedesktop notification backend against the stand-in service (tests/support/notification_standin.cpp)
// on the private session bus this test runs on: what one notification carries, replacing the previous one,
// the markup escape by the service's capabilities, the click, a service that answers late or never, a
// service that changes hands, and a desktop without the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_conventions.hpp"
#include "platform/linux/gdbus_notifications.hpp"
#include "support/helper_path.hpp"
#include "support/main_loop.hpp"
#include "support/spawn.hpp"
#include "support/temp_dir.hpp"

namespace zz::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using gui_test::pump_until;
using nlohmann::json;

NotificationSender sender() {
  RgbaImage icon{.width = 2, .height = 2, .rgba = std::vector<std::uint8_t>(16, 0x80)};
  return {.app_name = "Zeru Zavuz", .icon = icon};
}

// The calls of one kind a stand-in logged, in order.
std::vector<json> logged(const std::filesystem::path& log, const std::string& event) {
  std::vector<json> out;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("event", "") == event) out.push_back(j);
  }
  return out;
}

// A call to the bus itself; its answer.
GVariant* bus_call(const char* method, GVariant* args, const GVariantType* answer) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", method, args, answer,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  EXPECT_TRUE(r) << method << ": " << error->message;
  return r;
}

// The stand-in service, started for one test and ended with it.
class StandIn {
 public:
  // `options`: the stand-in's own (what its GetCapabilities answers).
  explicit StandIn(const std::vector<std::string>& options = {}) : log_(dir_.path() / "calls.jsonl") {
    std::vector<std::string> argv{testing::helper_path("ZZ_NOTIFICATION_STANDIN"), log_.string()};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = testing::spawn(argv);
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(pump_until([&] { return !lines("ready").empty(); }, 10s)) << "the stand-in did not start";
  }
  ~StandIn() { stop(); }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Ends the service: the name has no owner once this returns.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  // The logged calls of one kind, in order.
  std::vector<json> lines(const std::string& event) const { return logged(log_, event); }
  std::vector<json> notifies() const { return lines("notify"); }

  // A control call on the stand-in, as the user's actions on the screen. Once it has given the name up
  // (Release), it is reached by its own unique name.
  void control(const char* method, GVariant* args) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    const std::string destination =
        released_ ? lines("ready").at(0).value("unique_name", "") : "org.freedesktop.Notifications";
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, destination.c_str(), "/org/freedesktop/Notifications",
                                              "ai.razived.zz.NotificationStandIn", method, args, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(r) << error->message;
    g_variant_unref(r);
    g_object_unref(bus);
    if (std::string(method) == "Release") released_ = true;
  }

  // Another program's notification on this service; its id.
  guint32 notify_as_another_program() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const char* no_actions[] = {nullptr};
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susss^as@a{sv}i)", "Other", 0u, "", "Other", "another program's notification",
                      no_actions, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    EXPECT_TRUE(r) << error->message;
    if (!r) return 0;
    guint32 id = 0;
    g_variant_get(r, "(u)", &id);
    g_variant_unref(r);
    return id;
  }
  // Our own Notify calls, in order.
  std::vector<json> our_notifies() const {
    std::vector<json> out;
    for (auto& call : notifies())
      if (call["app_name"] == "Zeru Zavuz") out.push_back(call);
    return out;
  }

 private:
  testing::TempDir dir_{"zz-notify"};
  std::filesystem::path log_;
  pid_t pid_ = -1;
  bool released_ = false;
};

// The outcomes that show's completions reported, in order.
struct Outcomes {
  std::vector<Result<void>> all;
  Notifications::Done record() {
    return [this](Result<void> r) { all.push_back(std::move(r)); };
  }
};

TEST(GdbusNotifications, OneNotificationWithNameIconSentenceAndDefaultActionEachNewOneReplacingIt) {
  StandIn service;
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show("Free quota exhausted. Upgrade to keep transcribing.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 1; }));
  ASSERT_TRUE(done.all[0]) << done.all[0].error();
  auto calls = service.notifies();
  ASSERT_EQ(calls.size(), 1u);
  const json first = calls[0];
  EXPECT_EQ(first["app_name"], "Zeru Zavuz");
  EXPECT_EQ(first["summary"], "Zeru Zavuz");
  EXPECT_EQ(first["body"], "Free quota exhausted. Upgrade to keep transcribing.");
  EXPECT_EQ(first["replaces_id"], 0);
  EXPECT_EQ(first["actions"], json::array({"default", "Show Window"}));
  EXPECT_EQ(first["expire_timeout"], -1);
  EXPECT_EQ(first["hints"]["image-data"], (json{{"width", 2},
                                                {"height", 2},
                                                {"rowstride", 8},
                                                {"has_alpha", true},
                                                {"bits", 8},
                                                {"channels", 4},
                                                {"bytes", 16}}));

  notifications.show("Too many requests. Try again in 30s.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  calls = service.notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["replaces_id"], first["id"]);
  EXPECT_EQ(calls[1]["id"], first["id"]);
  EXPECT_EQ(calls[1]["body"], "Too many requests. Try again in 30s.");
}

// The service's answer to GetCapabilities has been asked for (the answer itself may still be on its way: a
// show waits for it).
void wait_for_capabilities_asked(const StandIn& service, std::size_t count = 1) {
  ASSERT_TRUE(pump_until([&] { return service.lines("get_capabilities").size() >= count; }))
      << "the capabilities were not asked";
}

// The bodies that reached the service for `sentences`, each shown once the one before was answered.
std::vector<std::string> bodies_sent(GdbusNotifications& notifications, const StandIn& service,
                                     const std::vector<std::string>& sentences) {
  Outcomes done;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    notifications.show(sentences[i], {}, done.record());
    EXPECT_TRUE(pump_until([&] { return done.all.size() == i + 1; }));
    EXPECT_TRUE(done.all.size() == i + 1 && done.all[i]) << "not shown: " << sentences[i];
  }
  std::vector<std::string> out;
  for (const auto& call : service.notifies()) out.push_back(call["body"]);
  return out;
}

// The service's own text, which may hold anything, even an entity of its own.
const std::string kServerText = R"(Forbidden <b>x</b> & "y" 'z' &apos;)";
const std::string kLinuxSentence{platform::desktop::kMicrophoneRefused};

TEST(GdbusNotifications, TheBodyIsEscapedUnlessTheServiceSaidItReadsNoMarkup) {
  const std::string escaped_text = R"(Forbidden &lt;b&gt;x&lt;/b&gt; &amp; "y" 'z' &amp;apos;)";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> bodies;
  };
  const Case cases[] = {
      {"markup read", {}, {escaped_text, kLinuxSentence}},
      {"no body-markup: the text as it is",
       {"--capabilities", "actions,body"},
       {kServerText, kLinuxSentence}},
      {"capabilities never answered: escaped after the bound",
       {"--capabilities", "actions,body", "--unanswered-capabilities"},
       {escaped_text, kLinuxSentence}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn service(c.options);
    GdbusNotifications notifications(sender());
    wait_for_capabilities_asked(service);
    EXPECT_EQ(bodies_sent(notifications, service, {kServerText, kLinuxSentence}), c.bodies);
  }
}

TEST(GdbusNotifications, TheCapabilitiesAreAskedAgainWhenTheServiceChangesHands) {
  auto plain = std::make_unique<StandIn>(std::vector<std::string>{"--capabilities", "actions,body"});
  GdbusNotifications notifications(sender());
  wait_for_capabilities_asked(*plain);
  EXPECT_EQ(bodies_sent(notifications, *plain, {kServerText}), std::vector<std::string>{kServerText});
  plain.reset();

  // Another service takes the name; it reads markup.
  StandIn markup;
  wait_for_capabilities_asked(markup);
  EXPECT_EQ(bodies_sent(notifications, markup, {kServerText}),
            std::vector<std::string>{R"(Forbidden &lt;b&gt;x&lt;/b&gt; &amp; "y" 'z' &amp;apos;)"});
}

// The stand-in installed as a service the bus starts at the first call to the name, as desktops install
// their notification servers; ended with the test.
class ActivatableStandIn {
 public:
  ActivatableStandIn() : log_(dir_.path() / "calls.jsonl") {
    const char* data = std::getenv("XDG_DATA_HOME");
    EXPECT_TRUE(data) << "runs in the private session, whose data folder the bus reads services from";
    file_ = std::filesystem::path(data ? data : dir_.path().c_str()) / "dbus-1" / "services" /
            "org.freedesktop.Notifications.service";
    std::filesystem::create_directories(file_.parent_path());
    std::ofstream(file_) << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec="
                         << testing::helper_path("ZZ_NOTIFICATION_STANDIN") << " " << log_.string() << "\n";
    if (GVariant* r = bus_call("ReloadConfig", nullptr, nullptr)) g_variant_unref(r);
  }
  ~ActivatableStandIn() {
    std::filesystem::remove(file_);
    if (GVariant* r = bus_call("ReloadConfig", nullptr, nullptr)) g_variant_unref(r);
    GVariant* r = bus_call("GetConnectionUnixProcessID",
                           g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(u)"));
    if (!r) return;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    kill(static_cast<pid_t>(pid), SIGTERM);
  }
  ActivatableStandIn(const ActivatableStandIn&) = delete;
  ActivatableStandIn& operator=(const ActivatableStandIn&) = delete;

  std::vector<json> notifies() const { return logged(log_, "notify"); }

 private:
  testing::TempDir dir_{"zz-notify"};
  std::filesystem::path log_;
  std::filesystem::path file_;
};

// A server the first notification starts: the name gets its owner while that Notify waits, and the id it
// answers is kept, so the next notification replaces the first.
TEST(GdbusNotifications, AServerStartedByTheFirstNotificationKeepsItsId) {
  ActivatableStandIn service;
  GdbusNotifications notifications(sender(), 30s);
  Outcomes done;
  notifications.show("Network error. Please check your connection.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 1; }, 20s));
  ASSERT_TRUE(done.all[0]) << done.all[0].error();
  notifications.show("Too many requests. Try again in 30s.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  const auto calls = service.notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["replaces_id"], 0);
  EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]);
}

// The server changes hands (dunst restarted): the id the old one gave is never sent to the new one, where it
// may name another program's notification, neither when the old server answered before it went nor when its
// answer came after.
TEST(GdbusNotifications, AnIdIsNeverSentToAServerThatDidNotGiveIt) {
  // A bound wide enough for the old server's late answer.
  GdbusNotifications notifications(sender(), 30s);
  Outcomes done;
  {
    StandIn old_server;
    notifications.show("Network error. Please check your connection.", {}, done.record());
    ASSERT_TRUE(pump_until([&] { return done.all.size() == 1; }));
    ASSERT_TRUE(done.all[0]);
  }

  StandIn new_server;
  const guint32 others = new_server.notify_as_another_program();
  wait_for_capabilities_asked(new_server);  // the change of hands has reached the backend
  notifications.show("Too many requests. Try again in 30s.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  ASSERT_TRUE(done.all[1]);
  ASSERT_EQ(new_server.our_notifies().size(), 1u);
  EXPECT_EQ(new_server.our_notifies()[0]["replaces_id"], 0) << "the old server's id went to the new one";
  EXPECT_NE(new_server.our_notifies()[0]["id"], others) << "another program's notification was replaced";

  // The server is replaced while our Notify waits for its answer; the answer comes after the change.
  new_server.control("Hold", g_variant_new("(b)", TRUE));
  notifications.show("first while replaced", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return new_server.our_notifies().size() == 2; }));
  new_server.control("Release", nullptr);
  StandIn next_server;
  const guint32 next_others = next_server.notify_as_another_program();
  new_server.control("Hold", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }));
  EXPECT_TRUE(done.all[2]) << "answered by the server it was sent to";
  wait_for_capabilities_asked(next_server);
  notifications.show("second while replaced", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 4; }));
  ASSERT_EQ(next_server.our_notifies().size(), 1u);
  EXPECT_EQ(next_server.our_notifies()[0]["replaces_id"], 0) << "kept the id of a server that had gone";
  EXPECT_NE(next_server.our_notifies()[0]["id"], next_others);

  // With the new server the ids work as before: the next one replaces ours.
  notifications.show("third", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 5; }));
  ASSERT_EQ(next_server.our_notifies().size(), 2u);
  EXPECT_EQ(next_server.our_notifies()[1]["replaces_id"], next_server.our_notifies()[0]["id"]);
}

TEST(GdbusNotifications, OnlyAClickOnOurNotificationRunsTheDefaultAction) {
  StandIn service;
  GdbusNotifications notifications(sender());
  int clicks = 0;
  notifications.set_default_action([&] { ++clicks; });
  Outcomes done;
  notifications.show("Network error. Please check your connection.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 1; }));
  const guint32 id = service.notifies()[0]["id"];

  // Another program's notification, and another action of ours, are not the default action.
  service.control("Click", g_variant_new("(us)", id + 100, "default"));
  service.control("Click", g_variant_new("(us)", id, "snooze"));
  service.control("Click", g_variant_new("(us)", id, "default"));
  ASSERT_TRUE(pump_until([&] { return clicks > 0; }));
  gui_test::pump_for(200ms);
  EXPECT_EQ(clicks, 1);

  // Once the user closed it, the next notification is a new one.
  service.control("Close", g_variant_new("(u)", id));
  gui_test::pump_for(200ms);
  notifications.show("Network error. Please check your connection.", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  EXPECT_EQ(service.notifies()[1]["replaces_id"], 0);
}

TEST(GdbusNotifications, ShowNeverWaitsForTheServiceAndOnlyTheNewestWaitingSentenceFollows) {
  StandIn service;
  service.control("Hold", g_variant_new("(b)", TRUE));
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show("first", {}, done.record());
  EXPECT_TRUE(done.all.empty()) << "show returned before the service answered";
  ASSERT_TRUE(pump_until([&] { return service.notifies().size() == 1; }));
  notifications.show("second", {}, done.record());
  notifications.show("third", {}, done.record());
  ASSERT_EQ(done.all.size(), 1u);
  EXPECT_EQ(done.all[0], fail(kNotificationReplaced));

  service.control("Hold", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }));
  EXPECT_TRUE(done.all[1] && done.all[2]);
  const auto calls = service.notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["body"], "third");
  EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]) << "the waiting one replaces the first";
}

TEST(GdbusNotifications, AServiceThatNeverAnswersHoldsTheNextSentenceOnlyForTheBound) {
  StandIn service;
  service.control("Hold", g_variant_new("(b)", TRUE));
  GdbusNotifications notifications(sender());
  wait_for_capabilities_asked(service);
  Outcomes done;
  notifications.show("first", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return service.notifies().size() == 1; }));
  notifications.show("second", {}, done.record());

  // Well within D-Bus's own 25 s: the first call's bound passes and the waiting sentence goes.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(pump_until([&] { return service.notifies().size() == 2; }, 10s)) << "the second never went";
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kCallBound - 500ms) << "sent before the bound passed";
  ASSERT_EQ(done.all.size(), 1u);
  EXPECT_FALSE(done.all[0]) << "the unanswered call counts as not shown";
  EXPECT_EQ(service.notifies()[1]["body"], "second");

  // A sentence whose main window is shown while it waits is dropped, not sent late.
  bool main_window_shown = false;
  notifications.show(
      "third", [&] { return !main_window_shown; }, done.record());
  main_window_shown = true;
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }, 10s));
  EXPECT_EQ(done.all[2], fail(kNotificationWithdrawn));
  gui_test::pump_for(300ms);
  EXPECT_EQ(service.notifies().size(), 2u);

  // Once the service answers again, the next sentence goes at once.
  service.control("Hold", g_variant_new("(b)", FALSE));
  notifications.show("fourth", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 4; }, 5s));
  EXPECT_TRUE(done.all[3]);
  EXPECT_EQ(service.notifies().back()["body"], "fourth");
}

TEST(GdbusNotifications, WithoutANotificationServiceTheShowFailsAndNothingElseHappens) {
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show("first", {}, done.record());
  notifications.show("second", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  EXPECT_FALSE(done.all[0]);
  ASSERT_FALSE(done.all[1]);
  EXPECT_NE(done.all[1].error().find("org.freedesktop.Notifications"), std::string::npos)
      << done.all[1].error();

  // A service that starts later is used by the next show.
  StandIn service;
  notifications.show("third", {}, done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }));
  EXPECT_TRUE(done.all[2]);
}

}  // namespace
}  // namespace zz::platform::linux_backend
