#pragma once
// Waiting on the Secret Service until it answers or the caller stops: the unlock prompt's wait on a private
// main context, and a caller's stop request handed to libsecret's blocking calls as a GCancellable.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <stop_token>

namespace zz::platform::linux_backend {

// The unlock prompt, waited for the way libsecret's own blocking calls wait: on a private main context pushed
// as this thread's default, so the prompt's D-Bus signals and replies arrive here. A stop request from
// another thread is handed over as an idle source on that context.
//
// When a stop is requested, the wait ends but the prompt is not cancelled: cancelling makes libsecret dismiss
// the dialog, and gnome-keyring 42 aborts on that (an assertion in its unlock code). The operation is
// abandoned instead: its state is left allocated and its context is never iterated again, so its callback
// never runs; the dialog stays up, and answering it later still unlocks the keyring.
class UnlockWait {
 public:
  enum class End { Finished, Stopped };
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;

  // Runs `start` and waits for its callback; on End::Finished `finish` gets the operation's result.
  static End run(const std::stop_token& stop, const Start& start,
                 const std::function<void(GAsyncResult*)>& finish);

 private:
  UnlockWait();
  ~UnlockWait();
  UnlockWait(const UnlockWait&) = delete;
  UnlockWait& operator=(const UnlockWait&) = delete;

  End run_here(const std::stop_token& stop, const Start& start);
  static void on_done(GObject*, GAsyncResult* result, gpointer self);
  static gboolean on_stop(gpointer self);

  GMainContext* context_;
  GAsyncResult* result_ = nullptr;
  bool stopped_ = false;
};

// A caller's stop request as a GCancellable, for the blocking calls of one entry. The stop callback is
// unregistered (waiting for a run in progress) before the cancellable is released.
class Cancel {
 public:
  explicit Cancel(const std::stop_token& stop)
      : cancellable_(g_cancellable_new()), on_stop_(stop, Fire{cancellable_.get()}) {}
  [[nodiscard]] GCancellable* get() const { return cancellable_.get(); }

 private:
  struct Unref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
  };
  struct Fire {
    GCancellable* c;
    void operator()() const { g_cancellable_cancel(c); }
  };
  std::unique_ptr<GCancellable, Unref> cancellable_;  // declared first: outlives the callback
  std::stop_callback<Fire> on_stop_;
};

}  // namespace zz::platform::linux_backend
