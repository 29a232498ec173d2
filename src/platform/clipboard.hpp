#pragma once
// The system clipboard: plain text and RGBA images, read and written, plus what the paste needs to know about
// a write of ours afterwards (whether it is still on the clipboard, whether an application fetched it).
//
// Threads: every call returns at once and may come from any thread. The backend does the work on the thread
// its toolkit wants (the main thread on Linux) and calls the reply there, at most once; a reply that never
// comes (the main loop has ended) is possible, so callers wait with a time limit. A reply must not block.
// Owner: whoever builds the backend (the app at start-up, or a test); it outlives every caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rgba_image.hpp"
#include "util/result.hpp"

namespace zz::platform {

// One write of ours, as the clipboard numbers them (1, 2, ...); 0 names no write.
using ClipboardWriteId = std::uint64_t;

// How a write is offered to other applications.
struct ClipboardWriteOptions {
  // A clipboard manager may keep a copy when the program ends (on X11 the content lives in its owner's
  // process and goes with it otherwise).
  bool storable = false;
  // The content is lent for a moment, not copied by the user: clipboard managers are asked to keep it out of
  // their history.
  bool keep_out_of_history = false;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  using TextReply = std::function<void(Result<std::string>)>;
  using ImageReply = std::function<void(Result<RgbaImage>)>;
  using WriteReply = std::function<void(Result<ClipboardWriteId>)>;

  // The clipboard's plain text (it may be empty); an error when it holds none.
  virtual void read_text(TextReply reply) = 0;
  // The clipboard's image; an error when it holds none.
  virtual void read_image(ImageReply reply) = 0;

  // Replace the clipboard's whole content, offered as `options` say. The reply names the write, or gives the
  // error text.
  virtual void write_text(std::string text, ClipboardWriteOptions options, WriteReply reply) = 0;
  virtual void write_image(RgbaImage image, ClipboardWriteOptions options, WriteReply reply) = 0;

  // Whether the clipboard still holds that write: no later write of ours and no other application has
  // taken it since. Any thread, never waits.
  [[nodiscard]] virtual bool holds(ClipboardWriteId id) const = 0;
  // How many times an application fetched that write's content so far. Any thread, never waits.
  [[nodiscard]] virtual std::uint64_t fetch_count(ClipboardWriteId id) const = 0;
  // Blocks until the write was fetched more than `seen` times or `limit` passed; whether it was. Never from
  // the thread the replies run on (it would wait for itself).
  [[nodiscard]] virtual bool wait_fetch(ClipboardWriteId id, std::uint64_t seen,
                                        std::chrono::milliseconds limit) = 0;
};

}  // namespace zz::platform
