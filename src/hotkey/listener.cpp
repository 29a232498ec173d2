#include "hotkey/listener.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "hotkey/timer_thread.hpp"
#include "logging/log.hpp"
#include "logging/targets.hpp"
#include "util/thread_name.hpp"

namespace zz::hotkey {
namespace {

// The start-up channel: one result, or the thread's end without one.
struct StartChannel {
  std::mutex mutex;  // guards result and closed
  std::condition_variable cv;
  std::optional<Result<void>> result;
  bool closed = false;

  void send(Result<void> r) {
    {
      std::lock_guard lock(mutex);
      if (result || closed) return;
      result = std::move(r);
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    cv.notify_all();
  }
};

}  // namespace

HotkeyListener::HotkeyListener(state::SharedHotkeyConfig config, HotkeyRequests& requests,
                               std::shared_ptr<platform::Keyboard> keyboard,
                               std::shared_ptr<HookTimers> timers)
    : shared_(std::make_shared<Shared>()) {
  shared_->timers = timers ? std::move(timers) : std::make_shared<TimerThread>();
  shared_->keyboard = std::move(keyboard);
  shared_->hook = KeyboardHook::create(std::move(config), requests, *shared_->keyboard, *shared_->timers);
}

Result<void> HotkeyListener::start(std::chrono::milliseconds limit) {
  auto channel = std::make_shared<StartChannel>();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  try {
    std::thread([shared = shared_, channel] {
      util::name_this_thread("hotkey-listener");
      auto hook = shared->hook;
      shared->keyboard->run([hook](const platform::KeyEvent& e) { return hook->handle_key_event(e); },
                            [channel](Result<void> r) {
                              const bool ok = r.has_value();
                              channel->send(std::move(r));
                              if (ok)
                                log::info(log::target::kKeyboardHook, "hotkey listener thread started (X11)");
                            });
      channel->close();
    }).detach();
  } catch (const std::system_error& e) {
    return fail(std::string("failed to spawn hotkey listener thread: ") + e.what());
  }
  std::unique_lock lock(channel->mutex);
  channel->cv.wait_until(lock, deadline, [&] { return channel->result.has_value() || channel->closed; });
  auto& result = channel->result;
  if (!result) return fail("timeout waiting for hotkey listener to start");
  return *result;
}

Result<void> apply_hotkey(state::HotkeyManager& manager, HotkeyListener& listener, settings::HotkeyKey key,
                          settings::RecordingMode mode) {
  manager.set_hotkey_config(key, mode);
  if (auto r = listener.start(); !r) return r;
  log::info(log::target::kHotkeyManager, "global hotkey registered: {} + {}", settings::debug_name(key),
            settings::debug_name(mode));
  return {};
}

}  // namespace zz::hotkey
