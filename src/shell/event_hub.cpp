#include "shell/event_hub.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "logging/log.hpp"
#include "logging/targets.hpp"

namespace zz::shell {

EventHub::EventHub(platform::MainThread& main_thread, RunScript run_script)
    : main_thread_(main_thread), run_script_(std::move(run_script)) {}

EventHub::~EventHub() { *alive_ = false; }

Result<void> EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  std::weak_ptr<bool> alive = alive_;
  main_thread_.post([this, alive, event, payload]() {
    if (alive.lock()) deliver(event, payload);
  });
  return {};
}

void EventHub::hold_at_startup(StartupHold hold) { hold_ = std::move(hold); }

void EventHub::end_startup_hold() {
  std::weak_ptr<bool> alive = alive_;
  // Posted like emit, so an event emitted just before is still held.
  main_thread_.post([this, alive]() {
    if (alive.lock()) hold_.reset();
  });
}

void EventHub::skip_while_hidden(std::string window, std::string event,
                                 std::function<bool(const std::string& label)> shown) {
  hidden_skips_.push_back({std::move(window), std::move(event), std::move(shown)});
}

std::uint32_t EventHub::listen(const std::string& label, const std::string& event, std::int64_t handler) {
  const std::uint32_t id = next_id_++;
  subscriptions_[label].push_back({event, handler, id});
  if (held_payload_ && label == held_window_ && event == held_event_) {
    // Delivered after the subscription's id has been answered, so the page knows the subscription first.
    std::weak_ptr<bool> alive = alive_;
    main_thread_.post([this, alive, label, event, handler, id, held = std::move(*held_payload_)]() {
      if (!alive.lock()) return;
      const Subscription sub{event, handler, id};
      deliver_to(label, event, held, {&sub});
    });
    held_payload_.reset();
  }
  return id;
}

void EventHub::unlisten(const std::string& label, const std::string& event, std::uint32_t id) {
  auto it = subscriptions_.find(label);
  if (it == subscriptions_.end()) return;
  std::erase_if(it->second, [&](const Subscription& s) { return s.id == id && s.event == event; });
}

void EventHub::forget(const std::string& label) { subscriptions_.erase(label); }

bool EventHub::valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

void EventHub::deliver(const std::string& event, const nlohmann::json& payload) {
  const std::string text = payload.dump();
  bool hold_window_listens = false;
  for (const auto& [label, subs] : subscriptions_) {
    std::vector<const Subscription*> matching;
    for (const auto& s : subs) {
      if (s.event == event) matching.push_back(&s);
    }
    if (matching.empty()) continue;
    const bool skipped = std::any_of(hidden_skips_.begin(), hidden_skips_.end(), [&](const HiddenSkip& k) {
      return k.window == label && k.event == event && !k.shown(label);
    });
    if (skipped) continue;
    if (hold_ && label == hold_->window) hold_window_listens = true;
    deliver_to(label, event, text, matching);
  }
  if (hold_ && event == hold_->event && (!hold_->matches || hold_->matches(payload))) {
    // Held once: the first match ends the hold whether or not someone heard it.
    if (!hold_window_listens) {
      held_payload_ = text;
      held_window_ = hold_->window;
      held_event_ = hold_->event;
    }
    hold_.reset();
  }
}

void EventHub::deliver_to(const std::string& label, const std::string& event, const std::string& payload_json,
                          const std::vector<const Subscription*>& subs) {
  std::string pairs;
  for (const auto* s : subs) {
    if (!pairs.empty()) pairs += ',';
    pairs += fmt::format("[{},{}]", s->handler, s->id);
  }
  const std::string script = fmt::format(
      "(function(){{var z=window.__ZZ__;if(!z||typeof z.__dispatch!=='function')return;var p={};var s=[{}];"
      "for(var i=0;i<s.length;i++){{try{{z.__dispatch(s[i][0],{{event:{},id:s[i][1],payload:p}});}}"
      "catch(e){{console.error(e);}}}}}})();",
      payload_json, pairs, nlohmann::json(event).dump());
  run_script_(label, script);
  // Which page heard what, in order: what end-to-end tests and bug reports follow a recording by. Payloads
  // carry no secret (the session token never travels in an event).
  log::debug(log::target::kShellEvents, {{"window", label}}, "event delivered: {} {}", event, payload_json);
}

}  // namespace zz::shell
