#pragma once
// Test double for the clipboard: it holds text, an image, both, or other formats only; every read and write
// goes to an OpLog ("clipboard.read_text", "clipboard.write_text <text>", "clipboard.write_image <w>x<h>");
// reads and writes can be told to fail, or to never answer. Replies run at once on the calling thread.
// fetch_by_target() plays the focused application fetching what we wrote. Owner: the test; any thread.
#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clipboard.hpp"
#include "platform/clipboard_ownership.hpp"
#include "platform/fake/fake_op_log.hpp"

namespace zz::platform::fake {

class FakeClipboard final : public Clipboard {
 public:
  explicit FakeClipboard(std::shared_ptr<OpLog> log = std::make_shared<OpLog>()) : log_(std::move(log)) {}

  // --- what the test sets up ---
  // Another application puts content on the clipboard (any write of ours is no longer held).
  void set_by_other(std::optional<std::string> text, std::optional<RgbaImage> image = std::nullopt) {
    ClipboardWriteId old = 0;
    {
      std::lock_guard lock(mutex_);
      text_ = std::move(text);
      image_ = std::move(image);
      old = owner_;
      owner_ = 0;
      last_options_.reset();
    }
    ownership_.lost(old);
  }
  void fail_read_text(bool f) {
    with_lock([&] { fail_read_text_ = f; });
  }
  void fail_read_image(bool f) {
    with_lock([&] { fail_read_image_ = f; });
  }
  // Every write (text and image) fails with this text; nullopt: writes succeed.
  void fail_writes(std::optional<std::string> error) {
    with_lock([&] { write_error_ = std::move(error); });
  }
  // Only image writes fail with this text.
  void fail_image_writes(std::optional<std::string> error) {
    with_lock([&] { image_write_error_ = std::move(error); });
  }
  // Calls never answer (the toolkit's thread is gone).
  void set_unresponsive(bool u) {
    with_lock([&] { unresponsive_ = u; });
  }
  // The focused application fetches the clipboard's content (counts for our write when it is ours).
  void fetch_by_target() {
    ClipboardWriteId id = 0;
    {
      std::lock_guard lock(mutex_);
      id = owner_;
    }
    log_->add("clipboard.fetch");
    if (id != 0) ownership_.fetched(id);
  }

  // --- what the test reads back ---
  [[nodiscard]] std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  [[nodiscard]] std::optional<RgbaImage> image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  // How our write that the clipboard holds now was offered; nothing when it holds another application's.
  [[nodiscard]] std::optional<ClipboardWriteOptions> last_write_options() const {
    std::lock_guard lock(mutex_);
    return last_options_;
  }
  // How each of our writes was offered, in order.
  [[nodiscard]] std::vector<ClipboardWriteOptions> write_options() const {
    std::lock_guard lock(mutex_);
    return write_options_;
  }
  [[nodiscard]] const std::shared_ptr<OpLog>& log() const { return log_; }

  // --- Clipboard ---
  void read_text(TextReply reply) override {
    log_->add("clipboard.read_text");
    Result<std::string> r = fail("no text on the clipboard");
    {
      std::lock_guard lock(mutex_);
      if (unresponsive_) return;
      if (text_ && !fail_read_text_) r = *text_;
    }
    reply(std::move(r));
  }
  void read_image(ImageReply reply) override {
    log_->add("clipboard.read_image");
    Result<RgbaImage> r = fail("no image on the clipboard");
    {
      std::lock_guard lock(mutex_);
      if (unresponsive_) return;
      if (image_ && !fail_read_image_) r = *image_;
    }
    reply(std::move(r));
  }
  void write_text(std::string text, ClipboardWriteOptions options, WriteReply reply) override {
    log_->add("clipboard.write_text " + text);
    write(
        [&] {
          text_ = std::move(text);
          image_.reset();
        },
        options, false, std::move(reply));
  }
  void write_image(RgbaImage image, ClipboardWriteOptions options, WriteReply reply) override {
    log_->add(fmt::format("clipboard.write_image {}x{}", image.width, image.height));
    write(
        [&] {
          image_ = std::move(image);
          text_.reset();
        },
        options, true, std::move(reply));
  }
  [[nodiscard]] bool holds(ClipboardWriteId id) const override { return ownership_.holds(id); }
  [[nodiscard]] std::uint64_t fetch_count(ClipboardWriteId id) const override {
    return ownership_.fetch_count(id);
  }
  [[nodiscard]] bool wait_fetch(ClipboardWriteId id, std::uint64_t seen,
                                std::chrono::milliseconds limit) override {
    return ownership_.wait_fetch(id, seen, limit);
  }

 private:
  template <class F>
  void with_lock(F f) {
    std::lock_guard lock(mutex_);
    f();
  }

  template <class Set>
  void write(Set set, ClipboardWriteOptions options, bool image, WriteReply reply) {
    Result<ClipboardWriteId> r = fail("");
    ClipboardWriteId old = 0;
    {
      std::lock_guard lock(mutex_);
      if (unresponsive_) return;
      if (write_error_) {
        r = fail(*write_error_);
      } else if (image && image_write_error_) {
        r = fail(*image_write_error_);
      } else {
        const ClipboardWriteId id = ownership_.next_id();
        set();
        last_options_ = options;
        write_options_.push_back(options);
        old = owner_;
        owner_ = id;
        r = id;
      }
    }
    if (r) {
      ownership_.lost(old);
      ownership_.owned(*r);
    }
    reply(std::move(r));
  }

  std::shared_ptr<OpLog> log_;
  ClipboardOwnership ownership_;
  mutable std::mutex mutex_;  // guards the fields below; never held while a reply runs
  std::optional<std::string> text_;
  std::optional<RgbaImage> image_;
  ClipboardWriteId owner_ = 0;
  std::optional<ClipboardWriteOptions> last_options_;
  std::vector<ClipboardWriteOptions> write_options_;
  bool fail_read_text_ = false;
  bool fail_read_image_ = false;
  std::optional<std::string> write_error_;
  std::optional<std::string> image_write_error_;
  bool unresponsive_ = false;
};

}  // namespace zz::platform::fake
