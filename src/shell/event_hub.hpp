#pragma once
// Events to the pages: each page's subscriptions (made through the bridge's listen and unlisten), emit from
// any thread, delivery on the main thread in emit order to every window whose page listens, and the start-up
// hold of one event that is emitted before any page can listen.
//
// Threads: emit and end_startup_hold may be called from any thread (they post to the main thread); everything
// else runs on the main thread. The hub owns the subscriptions and the held event; it reaches a page only
// through the script runner it is given.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events.hpp"
#include "platform/main_thread.hpp"

namespace zz::shell {

// An event that is held when nobody listens to it yet: the first matching one emitted before the hold ends
// is kept until the page of `window` subscribes to `event`, and is then delivered to that subscription.
struct StartupHold {
  std::string event;
  std::function<bool(const nlohmann::json& payload)> matches;  // empty: every payload of the event
  std::string window;
};

class EventHub final : public platform::EventSink {
 public:
  // Runs a script in the page of the window with that label (nothing when there is none).
  using RunScript = std::function<void(const std::string& label, const std::string& script)>;

  // `main_thread` must outlive the hub.
  EventHub(platform::MainThread& main_thread, RunScript run_script);
  ~EventHub() override;
  EventHub(const EventHub&) = delete;
  EventHub& operator=(const EventHub&) = delete;

  // platform::EventSink: any thread; delivery happens on the main thread, in emit order.
  [[nodiscard]] Result<void> emit(const std::string& event, const nlohmann::json& payload) override;

  // Arms the hold (main thread, before the first emit it should catch).
  void hold_at_startup(StartupHold hold);
  // Ends the start-up: the held event, if any, stays held, but a matching event emitted after this (in emit
  // order) is delivered as any other.
  void end_startup_hold();

  // Leaves `event` out for the page of `window` while `shown(window)` is false, as if it did not listen: for
  // a page that only draws it (levels ten times a second, each a script run in a page nobody sees).
  void skip_while_hidden(std::string window, std::string event,
                         std::function<bool(const std::string& label)> shown);

  // The page of `label` subscribes with its own handler id; returns our subscription id. A held event for
  // this subscription follows on the main thread.
  [[nodiscard]] std::uint32_t listen(const std::string& label, const std::string& event,
                                     std::int64_t handler);
  void unlisten(const std::string& label, const std::string& event, std::uint32_t id);
  // The window's page is gone (a new document, a dead web process, a destroyed window): its subscriptions
  // end.
  void forget(const std::string& label);

  // Event names a page may use: ASCII letters and digits, '-', '/', ':' and '_', at least one.
  [[nodiscard]] static bool valid_event_name(std::string_view name);

 private:
  struct Subscription {
    std::string event;
    std::int64_t handler = 0;  // the page's own id, echoed back on delivery
    std::uint32_t id = 0;      // ours
  };

  void deliver(const std::string& event, const nlohmann::json& payload);
  void deliver_to(const std::string& label, const std::string& event, const std::string& payload_json,
                  const std::vector<const Subscription*>& subs);

  platform::MainThread& main_thread_;
  RunScript run_script_;
  std::map<std::string, std::vector<Subscription>> subscriptions_;  // by window label
  std::uint32_t next_id_ = 1;
  std::optional<StartupHold> hold_;          // armed while set
  std::optional<std::string> held_payload_;  // the held event's payload, for held_window_'s first listen
  std::string held_window_, held_event_;
  struct HiddenSkip {
    std::string window, event;
    std::function<bool(const std::string& label)> shown;
  };
  std::vector<HiddenSkip> hidden_skips_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace zz::shell
