#pragma once
// What the clipboard held when a recording started, and the bookkeeping that lets overlapping recordings
// share it: a recording that starts while another one's dictated text is on the clipboard takes over that
// recording's snapshot instead of saving the dictated text as "the user's clipboard", and only the last of
// them to finish puts the snapshot back.
//
// Owners: a SavedClipboard is a move-only handle owned by the recording start until start_live_output moves
// it into the paste thread. The SnapshotBook is owned by ClipboardPaste (one per program) and shared with the
// handles; its mutex guards every group's members and last write and is never held while the clipboard is
// called.
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "platform/clipboard.hpp"

namespace zz::output {

// The three kinds, in the order they are tried.
struct ClipboardText {
  std::string text;
  bool operator==(const ClipboardText&) const = default;
};
using ClipboardImage = platform::RgbaImage;
struct ClipboardNothing {
  bool operator==(const ClipboardNothing&) const = default;
};
using SavedContent = std::variant<ClipboardText, ClipboardImage, ClipboardNothing>;

namespace detail {

// One snapshot of the user's clipboard and the paste workers that share it.
struct SnapshotGroup {
  explicit SnapshotGroup(SavedContent c) : content(std::move(c)) {}
  const SavedContent content;
  int members = 0;                            // guarded by SnapshotBook::mutex_
  platform::ClipboardWriteId last_write = 0;  // the group's newest write to the clipboard; guarded likewise
};

class SnapshotBook {
 public:
  // The group whose write is the newest of ours, with its last write, when it still has members.
  struct Candidate {
    std::shared_ptr<SnapshotGroup> group;
    platform::ClipboardWriteId write = 0;
  };
  [[nodiscard]] Candidate candidate() const;
  // Joins `c.group` if its last write is still `c.write` and it still has members.
  [[nodiscard]] bool join(const Candidate& c);
  [[nodiscard]] std::shared_ptr<SnapshotGroup> create(SavedContent content);
  void note_write(const std::shared_ptr<SnapshotGroup>& g, platform::ClipboardWriteId id);
  // Leaves unless this is the last member; true when it is (the caller restores, then leaves).
  [[nodiscard]] bool leave_unless_last(const std::shared_ptr<SnapshotGroup>& g);
  void leave(const std::shared_ptr<SnapshotGroup>& g);
  [[nodiscard]] platform::ClipboardWriteId last_write(const std::shared_ptr<SnapshotGroup>& g) const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<SnapshotGroup> newest_;  // the group that wrote last
};

}  // namespace detail

class SavedClipboard {
 public:
  // A snapshot of its own (tests, or a caller without ClipboardPaste's bookkeeping); empty: nothing.
  SavedClipboard() : SavedClipboard(ClipboardNothing{}) {}
  explicit SavedClipboard(SavedContent content);
  SavedClipboard(std::shared_ptr<detail::SnapshotBook> book, std::shared_ptr<detail::SnapshotGroup> group,
                 bool took_over);
  SavedClipboard(SavedClipboard&& o) noexcept = default;
  SavedClipboard& operator=(SavedClipboard&& o) noexcept;
  SavedClipboard(const SavedClipboard&) = delete;
  SavedClipboard& operator=(const SavedClipboard&) = delete;
  // Dropping an unused handle leaves its group.
  ~SavedClipboard();

  [[nodiscard]] const SavedContent& content() const { return group_->content; }
  [[nodiscard]] bool is_text() const { return std::holds_alternative<ClipboardText>(content()); }
  [[nodiscard]] bool is_image() const { return std::holds_alternative<ClipboardImage>(content()); }
  [[nodiscard]] bool is_nothing() const { return std::holds_alternative<ClipboardNothing>(content()); }
  // Whether this handle took over another paste worker's snapshot.
  [[nodiscard]] bool took_over() const { return took_over_; }

  // For the paste worker.
  [[nodiscard]] const std::shared_ptr<detail::SnapshotBook>& book() const { return book_; }
  [[nodiscard]] const std::shared_ptr<detail::SnapshotGroup>& group() const { return group_; }
  // The worker has left the group itself: the destructor must not.
  void release();

 private:
  void release_membership();

  std::shared_ptr<detail::SnapshotBook> book_;  // empty once the membership is given up
  std::shared_ptr<detail::SnapshotGroup> group_;
  bool took_over_ = false;
};

}  // namespace zz::output
