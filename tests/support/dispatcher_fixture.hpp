#pragma once
// The dispatcher with the fake platform and a fresh AppState, files under a temporary folder; `call` makes
// one call as the bridge does and checks that it is answered exactly once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/dispatcher.hpp"
#include "auth/session_store.hpp"
#include "commands/auth_commands.hpp"
#include "platform/fake/fake_app_dirs.hpp"
#include "platform/fake/fake_audio_input.hpp"
#include "platform/fake/fake_autostart.hpp"
#include "platform/fake/fake_credential_store.hpp"
#include "platform/fake/fake_events.hpp"
#include "platform/fake/fake_launcher.hpp"
#include "platform/fake/fake_windows.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "state/hotkey_manager.hpp"
#include "util/json_value.hpp"

namespace zz::app::testing {

// The bridge's argument failures.
inline std::string missing(std::string_view key, std::string_view command) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: command " +
         std::string(command) + " missing required key " + std::string(key);
}
inline std::string bad(std::string_view key, std::string_view command, std::string_view fault) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(fault);
}

class DispatcherFixture : public ::testing::Test {
 protected:
  DispatcherFixture() { windows.add("main"); }
  ~DispatcherFixture() override {
    runtime.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // One call as the bridge makes it: nullopt when the name is not served. A synchronous command must have
  // answered when invoke_handler returns; an asynchronous one answers later from a runtime thread.
  std::optional<Answer> call(std::string_view name, std::string_view args_text = "{}") {
    auto args = util::parse_json(args_text);
    EXPECT_TRUE(args.has_value()) << args_text;
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto in_pool = std::make_shared<std::atomic<bool>>(false);
    bool served = invoke_handler(ctx, name, std::move(*args), [this, answers, promise, in_pool](Answer a) {
      in_pool->store(runtime.in_pool_thread());
      if (answers->fetch_add(1) == 0) promise->set_value(std::move(a));
    });
    if (!served) {
      EXPECT_EQ(answers->load(), 0) << name;
      return std::nullopt;
    }
    if (!is_async(name)) {
      EXPECT_EQ(answers->load(), 1) << name << " answered late";
    }
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << " was never answered";
      return fail("never answered");
    }
    Answer a = future.get();
    EXPECT_EQ(answers->load(), 1) << name;
    last_answer_from_runtime = in_pool->load();
    return a;
  }
  // The answer of a call that must be served.
  Answer answer(std::string_view name, std::string_view args_text = "{}") {
    auto a = call(name, args_text);
    EXPECT_TRUE(a.has_value()) << name << " was not served";
    return a.value_or(fail("not served"));
  }

  // A fresh folder per test, made before the members that use it.
  static std::filesystem::path make_root() {
    static int counter = 0;
    auto dir = std::filesystem::temp_directory_path() /
               ("zz-dispatch-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::filesystem::path root = make_root();
  bool last_answer_from_runtime = false;  // whether the last call was answered on a runtime thread
  state::AppState state;
  state::HotkeyManager hotkey;
  runtime::Runtime runtime{2};
  platform::fake::FakeAppDirs dirs{root};
  platform::fake::FakeWindows windows;
  platform::fake::FakeLauncher launcher;
  platform::fake::FakeAutostart autostart;
  platform::fake::FakeEventSink events;
  std::shared_ptr<platform::fake::FakeAudioInput> audio_input =
      std::make_shared<platform::fake::FakeAudioInput>();
  platform::fake::FakeAudioInput& audio = *audio_input;
  platform::fake::FakeCredentialStore credentials;
  auth::SessionStore sessions{state.auth_session, credentials};
  // The context of the commands with `shown` as the desktop's windows. No service is reachable: tests reach
  // only the paths that answer before a request.
  CommandContext context_with(platform::Windows& shown) {
    return CommandContext{.account = {.state = state,
                                      .sessions = sessions,
                                      .events = events,
                                      .service_base_url = "http://127.0.0.1:9"},
                          .hotkey = hotkey,
                          .runtime = runtime,
                          .dirs = dirs,
                          .windows = shown,
                          .launcher = launcher,
                          .autostart = autostart,
                          .audio = audio_input};
  }
  CommandContext ctx = context_with(windows);
  commands::AccountContext& account = ctx.account;
};

}  // namespace zz::app::testing
