#pragma once
// The system clipboard through GTK 3 (the CLIPBOARD selection on X11). Every call is posted to the main
// thread, where GTK lives; replies run there. Writes offer the content lazily (GTK's get-callback), which
// tells us when an application fetched it; as the owner must stay alive on X11, a storable write is handed to
// a clipboard manager when the main loop ends; and a write kept out of history also offers the target
// "x-kde-passwordManagerHint" with the value "secret", which clipboard managers (Klipper, CopyQ) take as
// "do not record this". Owner: the app; built on the main thread, it outlives the main loop.
#include <memory>

#include "platform/clipboard.hpp"
#include "platform/clipboard_ownership.hpp"
#include "platform/main_thread.hpp"

namespace zz::platform::linux_backend {

class GtkSystemClipboard final : public Clipboard {
 public:
  explicit GtkSystemClipboard(MainThread& main_thread);
  ~GtkSystemClipboard() override;
  GtkSystemClipboard(const GtkSystemClipboard&) = delete;
  GtkSystemClipboard& operator=(const GtkSystemClipboard&) = delete;

  void read_text(TextReply reply) override;
  void read_image(ImageReply reply) override;
  void write_text(std::string text, ClipboardWriteOptions options, WriteReply reply) override;
  void write_image(RgbaImage image, ClipboardWriteOptions options, WriteReply reply) override;
  [[nodiscard]] bool holds(ClipboardWriteId id) const override { return ownership_->holds(id); }
  [[nodiscard]] std::uint64_t fetch_count(ClipboardWriteId id) const override {
    return ownership_->fetch_count(id);
  }
  [[nodiscard]] bool wait_fetch(ClipboardWriteId id, std::uint64_t seen,
                                std::chrono::milliseconds limit) override {
    return ownership_->wait_fetch(id, seen, limit);
  }

 private:
  MainThread& main_thread_;
  // Shared with the content GTK still offers, whose callbacks may come after this object is gone.
  std::shared_ptr<ClipboardOwnership> ownership_;
};

}  // namespace zz::platform::linux_backend
