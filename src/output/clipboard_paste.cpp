#include "output/clipboard_paste.hpp"

#include <fmt/format.h>

#include <thread>
#include <type_traits>
#include <utility>

#include "logging/log.hpp"
#include "runtime/oneshot.hpp"

namespace zz::output {
namespace {

// A clipboard call's reply as a one-shot channel (the reply callback must be copyable).
template <class T>
std::pair<std::function<void(T)>, runtime::OneshotReceiver<T>> reply_channel() {
  auto [tx, rx] = runtime::oneshot<T>();
  auto shared = std::make_shared<runtime::OneshotSender<T>>(std::move(tx));
  return {[shared](T v) { shared->send(std::move(v)); }, std::move(rx)};
}

template <class T>
Result<T> flatten(Result<Result<T>, runtime::RecvError> r, const char* what) {
  if (r) return std::move(*r);
  return fail(fmt::format("the clipboard did not answer the {}", what));
}

// The next message; nullopt when the channel says "none" or every sender is gone.
OutputMessage next_message(OutputReceiver& rx) {
  for (;;) {
    auto r = rx.recv_blocking_for(std::chrono::hours(1));
    if (r) return std::move(*r);
    if (r.error() != runtime::RecvError::TimedOut) return std::nullopt;
  }
}

}  // namespace

void send_text(const OutputSender& sender, std::string text) { (void)sender.send(std::move(text)); }

void end_output(const OutputSender& sender) { (void)sender.send(std::nullopt); }

ClipboardPaste::ClipboardPaste(platform::Clipboard& clipboard, platform::KeyInjector& keys,
                               platform::OwnFocus* own_focus)
    : clipboard_(clipboard),
      keys_(keys),
      own_focus_(own_focus),
      book_(std::make_shared<detail::SnapshotBook>()) {}

std::optional<SavedClipboard> ClipboardPaste::take_over_snapshot() {
  const auto c = book_->candidate();
  if (!c.group || c.write == 0 || !clipboard_.holds(c.write)) return std::nullopt;
  if (!book_->join(c)) return std::nullopt;
  return SavedClipboard(book_, c.group, true);
}

SavedClipboard ClipboardPaste::new_snapshot(SavedContent content) {
  return SavedClipboard(book_, book_->create(std::move(content)), false);
}

SavedClipboard ClipboardPaste::save_clipboard() {
  if (auto taken = take_over_snapshot()) return std::move(*taken);
  {
    auto [reply, rx] = reply_channel<Result<std::string>>();
    clipboard_.read_text(std::move(reply));
    if (auto text = flatten(rx.recv_blocking_for(kReadLimit), "read")) {
      return new_snapshot(ClipboardText{std::move(*text)});
    }
  }
  {
    auto [reply, rx] = reply_channel<Result<platform::RgbaImage>>();
    clipboard_.read_image(std::move(reply));
    if (auto image = flatten(rx.recv_blocking_for(kReadLimit), "read"))
      return new_snapshot(std::move(*image));
  }
  return new_snapshot(ClipboardNothing{});
}

runtime::Task<SavedClipboard> ClipboardPaste::save_clipboard_async() {
  if (auto taken = take_over_snapshot()) co_return std::move(*taken);
  {
    auto [reply, rx] = reply_channel<Result<std::string>>();
    clipboard_.read_text(std::move(reply));
    if (auto text = flatten(co_await rx.recv_for(kReadLimit), "read")) {
      co_return new_snapshot(ClipboardText{std::move(*text)});
    }
  }
  {
    auto [reply, rx] = reply_channel<Result<platform::RgbaImage>>();
    clipboard_.read_image(std::move(reply));
    if (auto image = flatten(co_await rx.recv_for(kReadLimit), "read")) {
      co_return new_snapshot(std::move(*image));
    }
  }
  co_return new_snapshot(ClipboardNothing{});
}

Result<LiveOutput> ClipboardPaste::start_live_output(SavedClipboard saved) {
  auto [tx, rx] = runtime::unbounded<OutputMessage>();
  struct Handover {
    OutputReceiver rx;
    SavedClipboard saved;
  };
  auto handover = std::make_shared<Handover>(Handover{std::move(rx), std::move(saved)});
  // The thread's body only runs the worker with what it was given.
  auto live_output_thread = [this, handover] {
    paste_worker(std::move(handover->rx), std::move(handover->saved));
  };
  auto thread = PasteThread::spawn("live-output", std::move(live_output_thread));
  if (!thread) return fail("failed to spawn output thread: " + thread.error());
  return LiveOutput{std::move(tx), std::move(*thread)};
}

// Every write of the paste, the dictated text as much as the restored content, is a loan: it may outlive the
// program (storable), but clipboard managers should not add it to their history.
constexpr platform::ClipboardWriteOptions kPasteWrite{.storable = true, .keep_out_of_history = true};

Result<platform::ClipboardWriteId> ClipboardPaste::write_text(std::string text) {
  auto [reply, rx] = reply_channel<Result<platform::ClipboardWriteId>>();
  clipboard_.write_text(std::move(text), kPasteWrite, std::move(reply));
  return flatten(rx.recv_blocking_for(kWriteLimit), "write");
}

Result<platform::ClipboardWriteId> ClipboardPaste::write_image(platform::RgbaImage image) {
  auto [reply, rx] = reply_channel<Result<platform::ClipboardWriteId>>();
  clipboard_.write_image(std::move(image), kPasteWrite, std::move(reply));
  return flatten(rx.recv_blocking_for(kWriteLimit), "write");
}

std::shared_ptr<ClipboardPaste::FocusAnswer> ClipboardPaste::ask_focus() {
  if (own_focus_ == nullptr) return nullptr;
  auto [reply, rx] = reply_channel<platform::FocusedPasteTarget>();
  own_focus_->query(std::move(reply));
  return std::make_shared<FocusAnswer>(std::move(rx));
}

void ClipboardPaste::await_fetch(const std::optional<Pasted>& pasted) {
  if (!pasted || !clipboard_.holds(pasted->id)) return;
  if (pasted->focus) {
    // Control+V went to one of our own windows where nothing takes it: no fetch is coming.
    auto target = pasted->focus->recv_blocking_for(kFocusLimit);
    if (target && *target == platform::FocusedPasteTarget::OwnWithoutTextField) {
      log::debug(kLogTarget, "focus in our own window without a text field — no fetch awaited");
      return;
    }
  }
  (void)clipboard_.wait_fetch(pasted->id, pasted->fetches_before_keys, kFetchLimit);
}

void ClipboardPaste::paste_worker(OutputReceiver rx, SavedClipboard saved) {
  auto opened = keys_.open();
  if (!opened) {
    log::warn(kLogTarget, "could not initialise keyboard simulator: {}", opened.error());
    rx.close();
    // Nothing was written; a snapshot taken over from another worker is still handed on or put back.
    restore(saved);
    return;
  }
  platform::KeyboardSession& session = **opened;
  std::optional<Pasted> pasted;  // the newest text that Control+V was typed for
  bool wrote = false;
  for (;;) {
    OutputMessage message = next_message(rx);
    if (!message) break;
    if (message->empty()) continue;
    if (session.keyboard_grabbed_elsewhere()) {
      log::warn(kLogTarget,
                "keyboard held by another application (screen locked?) — Control+V not sent; the text is in "
                "the Scratchpad and History");
      report_withheld();
      continue;
    }
    // The previous text leaves the clipboard only once the application has fetched it.
    await_fetch(pasted);
    auto id = write_text(std::move(*message));
    if (!id) {
      log::warn(kLogTarget, "clipboard write failed: {}", id.error());
      continue;
    }
    wrote = true;
    pasted.reset();
    book_->note_write(saved.group(), *id);
    std::this_thread::sleep_for(kBeforeKeys);
    if (auto key = session.ensure_key(platform::vk::kV); !key) {
      log::warn(kLogTarget, "cannot type Control+V: {}", key.error());
      continue;
    }
    // A Control key the user holds already does the Control part; pressing or releasing it would change the
    // user's keyboard state.
    const bool control_held =
        session.is_down(platform::vk::kLControl) || session.is_down(platform::vk::kRControl);
    pasted = Pasted{*id, clipboard_.fetch_count(*id), ask_focus()};
    if (!control_held) (void)session.press(platform::vk::kLControl, kPasteTag);
    (void)session.click(platform::vk::kV, kPasteTag);
    if (!control_held) (void)session.release(platform::vk::kLControl, kPasteTag);
    std::this_thread::sleep_for(kAfterKeys);
  }
  rx.close();
  if (wrote) {
    std::this_thread::sleep_for(kBeforeRestore);
    await_fetch(pasted);
  }
  restore(saved);
}

void ClipboardPaste::on_paste_withheld(WithheldHandler handler) {
  std::lock_guard lock(withheld_mutex_);
  withheld_ = std::move(handler);
}

void ClipboardPaste::report_withheld() {
  WithheldHandler handler;
  {
    std::lock_guard lock(withheld_mutex_);
    handler = withheld_;
  }
  if (handler) handler();
}

void ClipboardPaste::restore(SavedClipboard& saved) {
  const auto& group = saved.group();
  if (!book_->leave_unless_last(group)) {
    saved.release();
    log::debug(kLogTarget, "clipboard restore left to a later paste worker");
    return;
  }
  const platform::ClipboardWriteId last = book_->last_write(group);
  if (last == 0) {
    log::debug(kLogTarget, "clipboard not written — nothing to restore");
    return;
  }
  if (!clipboard_.holds(last)) {
    log::debug(kLogTarget, "clipboard changed since the paste — left as-is (no restore)");
    return;
  }
  std::visit(
      [&](const auto& content) {
        using T = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<T, ClipboardText>) {
          if (auto id = write_text(content.text)) {
            book_->note_write(group, *id);
            log::debug(kLogTarget, "clipboard restored (text)");
          } else {
            log::warn(kLogTarget, "clipboard text restore failed: {}", id.error());
          }
        } else if constexpr (std::is_same_v<T, ClipboardImage>) {
          if (auto id = write_image(content)) {
            book_->note_write(group, *id);
            log::debug(kLogTarget, "clipboard restored (image)");
          } else {
            log::warn(kLogTarget, "clipboard image restore failed: {}", id.error());
          }
        } else {
          log::debug(kLogTarget, "clipboard original not text/image — left as-is (no restore)");
        }
      },
      saved.content());
}

}  // namespace zz::output
