#pragma once
// How the recording meets the rest of the program: the tray and the pill follow it, and the hotkey's tasks
// (keys, the tray's "Start Recording", Escape) run its start, stop and cancel. Thin adapters, built by run()
// next to the objects they join and alive as long.
#include "hotkey/recorder.hpp"
#include "pill/pill.hpp"
#include "recording/recorder.hpp"
#include "tray/tray.hpp"

namespace zz::app {

class TrayAndPill final : public recording::Indicators {
 public:
  TrayAndPill(tray::SystemTray& tray, pill::Pill& pill) : tray_(tray), pill_(pill) {}
  void set_tray_state(Tray state, std::uint64_t id) override {
    tray_.set_tray_state(state == Tray::Idle        ? tray::TrayState::Idle
                         : state == Tray::Recording ? tray::TrayState::Recording
                                                    : tray::TrayState::Recognizing,
                         id);
  }
  void show_pill(std::uint64_t id) override { pill_.show_pill(id); }
  void hide_pill(std::uint64_t id) override { pill_.hide_pill(id); }

 private:
  tray::SystemTray& tray_;
  pill::Pill& pill_;
};

class HotkeyRecorder final : public hotkey::Recorder {
 public:
  explicit HotkeyRecorder(recording::Recorder& recorder) : recorder_(recorder) {}
  runtime::Task<Result<hotkey::StartedRecording>> start() override {
    auto r = co_await recorder_.start();
    if (!r) co_return fail(r.error());
    co_return hotkey::StartedRecording{r->stored ? std::optional(r->id) : std::nullopt};
  }
  runtime::Task<Result<std::string>> stop() override { return recorder_.stop(); }
  runtime::Task<Result<void>> cancel(std::optional<std::uint64_t> only_id) override {
    return recorder_.cancel(only_id);
  }

 private:
  recording::Recorder& recorder_;
};

}  // namespace zz::app
