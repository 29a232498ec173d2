// The freedesktop notification backend against the stand-in service (tests/support/notification_standin.cpp)
// on the private session bus this test runs on: what one notification carries, replacing the previous one,
// the markup escape, the click, a service that answers late and a desktop without the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// The stand-in service, started for one test and ended with it.
class StandIn {
 public:
  StandIn() : log_(dir_.path() / "calls.jsonl") {
    pid_ = testing::spawn({testing::helper_path("ZZ_NOTIFICATION_STANDIN"), log_.string()});
    EXPECT_GT(pid_, 0);
    EXPECT_TRUE(pump_until([&] { return !lines("ready").empty(); }, 10s)) << "the stand-in did not start";
  }
  ~StandIn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The logged calls of one kind, in order.
  std::vector<json> lines(const std::string& event) const {
    std::vector<json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == event) out.push_back(j);
    }
    return out;
  }
  std::vector<json> notifies() const { return lines("notify"); }

  // A control call on the stand-in, as the user's actions on the screen.
  void control(const char* method, GVariant* args) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    GError* error = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                    "ai.razived.zz.NotificationStandIn", method, args, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_TRUE(r) << error->message;
    g_variant_unref(r);
    g_object_unref(bus);
  }

 private:
  testing::TempDir dir_{"zz-notify"};
  std::filesystem::path log_;
  pid_t pid_ = -1;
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
  notifications.show("Free quota exhausted. Upgrade to keep transcribing.", done.record());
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

  notifications.show("Too many requests. Try again in 30s.", done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  calls = service.notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["replaces_id"], first["id"]);
  EXPECT_EQ(calls[1]["id"], first["id"]);
  EXPECT_EQ(calls[1]["body"], "Too many requests. Try again in 30s.");
}

TEST(GdbusNotifications, TheBodyIsEscapedForTheMarkupServicesRead) {
  StandIn service;
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show(R"(Forbidden <b>x</b> & "y" 'z')", done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 1; }));
  ASSERT_EQ(service.notifies().size(), 1u);
  EXPECT_EQ(service.notifies()[0]["body"],
            "Forbidden &lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &apos;z&apos;");
}

TEST(GdbusNotifications, OnlyAClickOnOurNotificationRunsTheDefaultAction) {
  StandIn service;
  GdbusNotifications notifications(sender());
  int clicks = 0;
  notifications.set_default_action([&] { ++clicks; });
  Outcomes done;
  notifications.show("Network error. Please check your connection.", done.record());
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
  notifications.show("Network error. Please check your connection.", done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  EXPECT_EQ(service.notifies()[1]["replaces_id"], 0);
}

TEST(GdbusNotifications, ShowNeverWaitsForTheServiceAndOnlyTheNewestWaitingSentenceFollows) {
  StandIn service;
  service.control("Hold", g_variant_new("(b)", TRUE));
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show("first", done.record());
  EXPECT_TRUE(done.all.empty()) << "show returned before the service answered";
  ASSERT_TRUE(pump_until([&] { return service.notifies().size() == 1; }));
  notifications.show("second", done.record());
  notifications.show("third", done.record());
  ASSERT_EQ(done.all.size(), 1u);
  EXPECT_EQ(done.all[0], fail("replaced by a newer notification before it was sent"));

  service.control("Hold", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }));
  EXPECT_TRUE(done.all[1] && done.all[2]);
  const auto calls = service.notifies();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["body"], "third");
  EXPECT_EQ(calls[1]["replaces_id"], calls[0]["id"]) << "the waiting one replaces the first";
}

TEST(GdbusNotifications, WithoutANotificationServiceTheShowFailsAndNothingElseHappens) {
  GdbusNotifications notifications(sender());
  Outcomes done;
  notifications.show("first", done.record());
  notifications.show("second", done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 2; }));
  EXPECT_FALSE(done.all[0]);
  ASSERT_FALSE(done.all[1]);
  EXPECT_NE(done.all[1].error().find("org.freedesktop.Notifications"), std::string::npos)
      << done.all[1].error();

  // A service that starts later is used by the next show.
  StandIn service;
  notifications.show("third", done.record());
  ASSERT_TRUE(pump_until([&] { return done.all.size() == 3; }));
  EXPECT_TRUE(done.all[2]);
}

}  // namespace
}  // namespace zz::platform::linux_backend
