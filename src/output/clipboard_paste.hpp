#pragma once
// The paste output: while a recording with auto-paste runs, one "live-output" thread waits for the
// transcript, writes it to the clipboard, types Control+V into the focused application and afterwards puts
// back what the clipboard held before the recording.
//
// For the recording:
//   ClipboardPaste& paste = ...;                      // one per program, built by the app
//   SavedClipboard saved = co_await paste.save_clipboard_async();   // after the microphone opened
//   auto live = paste.start_live_output(std::move(saved));          // Result<LiveOutput>
//   ... keep live->sender and live->thread in the recording ...
//   send_text(live->sender, text);  or  end_output(live->sender);   // then drop the sender
//   co_await live->thread.join();                     // the paste and the restore are done
//
// Threads: save_clipboard_async runs in a runtime task and save_clipboard on a plain thread; both wait for
// the clipboard (which lives on the main thread) with a time limit. Each paste thread owns its keyboard
// session and the channel's receiver. Owner of ClipboardPaste: the app; it outlives every paste thread.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "logging/targets.hpp"
#include "output/paste_thread.hpp"
#include "output/saved_clipboard.hpp"
#include "platform/clipboard.hpp"
#include "platform/key_injector.hpp"
#include "platform/own_focus.hpp"
#include "runtime/channel.hpp"
#include "runtime/event.hpp"
#include "runtime/oneshot.hpp"
#include "util/result.hpp"

namespace zz::output {

inline constexpr std::string_view kLogTarget = log::target::kClipboardPaste;

// The fixed waits of the paste.
inline constexpr std::chrono::milliseconds kBeforeKeys{10};      // clipboard write → Control+V
inline constexpr std::chrono::milliseconds kAfterKeys{20};       // after Control+V
inline constexpr std::chrono::milliseconds kBeforeRestore{300};  // end of the input → restore
// A pasted text is replaced (by the next text or the restore) only once the application fetched it, or this
// much later: replacing it sooner pastes the replacement.
inline constexpr std::chrono::milliseconds kFetchLimit{2000};
// How long the answer to "is the focus in our own window" may take; without it the fetch is awaited.
inline constexpr std::chrono::milliseconds kFocusLimit{500};
// How long a read or a write may wait for the clipboard's thread.
inline constexpr std::chrono::milliseconds kReadLimit{2000};
inline constexpr std::chrono::milliseconds kWriteLimit{5000};

// Tags the paste's key events in the injection record.
inline constexpr platform::InjectionTag kPasteTag = 0x7a7a5056;

// A message of the live-output channel: a text to paste, or none (no more texts).
using OutputMessage = std::optional<std::string>;
using OutputSender = runtime::UnboundedSender<OutputMessage>;
using OutputReceiver = runtime::UnboundedReceiver<OutputMessage>;

struct LiveOutput {
  OutputSender sender;
  PasteThread thread;
};

// Sends one text to paste (an empty one is skipped by the worker); a worker that has ended is ignored.
void send_text(const OutputSender& sender, std::string text);
// Tells the worker that no more texts come; a worker that has ended is ignored.
void end_output(const OutputSender& sender);

class ClipboardPaste {
 public:
  // `own_focus` (may be null: the focus is never taken to be ours) tells when Control+V went to one of our
  // own windows where nothing takes the paste, so that the restore need not wait for a fetch.
  ClipboardPaste(platform::Clipboard& clipboard, platform::KeyInjector& keys,
                 platform::OwnFocus* own_focus = nullptr);

  // What the clipboard holds now: its text, else its image, else nothing; never fails. While another paste
  // worker's text is on the clipboard, that worker's snapshot is taken over instead.
  [[nodiscard]] SavedClipboard save_clipboard();
  [[nodiscard]] runtime::Task<SavedClipboard> save_clipboard_async();

  // Starts the thread "live-output" with the channel's receiver and `saved`; the error is
  // "failed to spawn output thread: {}".
  [[nodiscard]] Result<LiveOutput> start_live_output(SavedClipboard saved);

  // The body of "live-output": pastes every text it receives until "none" or the closing of the channel,
  // then puts the saved content back.
  void paste_worker(OutputReceiver rx, SavedClipboard saved);

  // Called, on the paste thread, for each text that was not pasted because another application held the
  // whole keyboard (a screen locker, an open menu): no key was sent and the clipboard was left alone, so the
  // text is only in the Scratchpad and the history. The app tells the user from here when it cannot see the
  // main window. Set by the app; it must not block.
  using WithheldHandler = std::function<void()>;
  void on_paste_withheld(WithheldHandler handler);

  [[nodiscard]] platform::Clipboard& clipboard() { return clipboard_; }

 private:
  using FocusAnswer = runtime::OneshotReceiver<platform::FocusedPasteTarget>;
  struct Pasted {
    platform::ClipboardWriteId id = 0;
    std::uint64_t fetches_before_keys = 0;
    std::shared_ptr<FocusAnswer> focus;  // where the keys went, asked as they were typed; null: not asked
  };
  [[nodiscard]] std::shared_ptr<FocusAnswer> ask_focus();
  [[nodiscard]] std::optional<SavedClipboard> take_over_snapshot();
  [[nodiscard]] SavedClipboard new_snapshot(SavedContent content);
  [[nodiscard]] Result<platform::ClipboardWriteId> write_text(std::string text);
  [[nodiscard]] Result<platform::ClipboardWriteId> write_image(platform::RgbaImage image);
  void await_fetch(const std::optional<Pasted>& pasted);
  void restore(SavedClipboard& saved);

  void report_withheld();

  platform::Clipboard& clipboard_;
  platform::KeyInjector& keys_;
  platform::OwnFocus* own_focus_;
  std::shared_ptr<detail::SnapshotBook> book_;
  std::mutex withheld_mutex_;  // guards withheld_ only; never held while the handler runs
  WithheldHandler withheld_;
};

}  // namespace zz::output
