#include "output/saved_clipboard.hpp"

namespace zz::output {
namespace detail {

SnapshotBook::Candidate SnapshotBook::candidate() const {
  std::lock_guard lock(mutex_);
  auto g = newest_.lock();
  if (!g || g->members == 0) return {};
  return {g, g->last_write};
}

bool SnapshotBook::join(const Candidate& c) {
  std::lock_guard lock(mutex_);
  if (!c.group || c.group->members == 0 || c.group->last_write != c.write) return false;
  ++c.group->members;
  return true;
}

std::shared_ptr<SnapshotGroup> SnapshotBook::create(SavedContent content) {
  auto g = std::make_shared<SnapshotGroup>(std::move(content));
  std::lock_guard lock(mutex_);
  g->members = 1;
  return g;
}

void SnapshotBook::note_write(const std::shared_ptr<SnapshotGroup>& g, platform::ClipboardWriteId id) {
  std::lock_guard lock(mutex_);
  g->last_write = id;
  newest_ = g;
}

bool SnapshotBook::leave_unless_last(const std::shared_ptr<SnapshotGroup>& g) {
  std::lock_guard lock(mutex_);
  if (g->members > 1) {
    --g->members;
    return false;
  }
  return true;
}

void SnapshotBook::leave(const std::shared_ptr<SnapshotGroup>& g) {
  std::lock_guard lock(mutex_);
  if (g->members > 0) --g->members;
}

platform::ClipboardWriteId SnapshotBook::last_write(const std::shared_ptr<SnapshotGroup>& g) const {
  std::lock_guard lock(mutex_);
  return g->last_write;
}

}  // namespace detail

SavedClipboard::SavedClipboard(SavedContent content)
    : book_(std::make_shared<detail::SnapshotBook>()), group_(book_->create(std::move(content))) {}

SavedClipboard::SavedClipboard(std::shared_ptr<detail::SnapshotBook> book,
                               std::shared_ptr<detail::SnapshotGroup> group, bool took_over)
    : book_(std::move(book)), group_(std::move(group)), took_over_(took_over) {}

SavedClipboard& SavedClipboard::operator=(SavedClipboard&& o) noexcept {
  if (this != &o) {
    release_membership();
    book_ = std::move(o.book_);
    group_ = std::move(o.group_);
    took_over_ = o.took_over_;
  }
  return *this;
}

SavedClipboard::~SavedClipboard() { release_membership(); }

void SavedClipboard::release() { book_.reset(); }

void SavedClipboard::release_membership() {
  if (book_ && group_) book_->leave(group_);
  book_.reset();
}

}  // namespace zz::output
