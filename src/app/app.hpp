#pragma once
// The application handle: the one context of the running program. The lifecycle handlers, the set-up and the
// start-up tasks get all of it; the command dispatcher gets only `commands`, and the account commands only
// `commands.account`, so each reference is held once, in the narrowest part that needs it.
//
// Threads: built by `run` on the main thread and alive until the process ends. Only the main thread changes
// it (the set-up registers the history database in `commands` once); the start-up tasks read it from the
// runtime.
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "hotkey/listener.hpp"
#include "hotkey/requests.hpp"
#include "pill/pill.hpp"
#include "shell/shell.hpp"
#include "tray/tray.hpp"

namespace zz::app {

struct App {
  // What the command bodies reach: AppState, the hotkey manager, the runtime, the folders, the audio input...
  CommandContext commands;
  std::vector<std::string> args;  // the process's arguments, its own path first
  // The desktop shell; the command bodies see the same object as platform::Windows and platform::EventSink.
  shell::Shell& shell;
  // The hotkey's start, stop and cancel requests (keys, the tray's "Start Recording", Escape).
  hotkey::RecordingRequests& hotkey_requests;
  // The "hotkey-listener" thread and the keyboard hook; started by the set-up.
  hotkey::HotkeyListener& hotkey_listener;
  tray::SystemTray& tray;
  pill::Pill& pill;
};

}  // namespace zz::app
