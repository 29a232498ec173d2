// The unlock prompt's wait: a private main context pumped on the calling thread until the prompt answers or
// the caller stops.
#include "platform/linux/secret_waits.hpp"

namespace zz::platform::linux_backend {

UnlockWait::End UnlockWait::run(const std::stop_token& stop, const Start& start,
                                const std::function<void(GAsyncResult*)>& finish) {
  auto* op = new UnlockWait();
  const End end = op->run_here(stop, start);
  if (end != End::Finished) return end;  // abandoned: see the class comment
  finish(op->result_);
  delete op;
  return end;
}

UnlockWait::UnlockWait() : context_(g_main_context_new()) {}

UnlockWait::~UnlockWait() {
  if (result_ != nullptr) g_object_unref(result_);
  g_main_context_unref(context_);
}

UnlockWait::End UnlockWait::run_here(const std::stop_token& stop, const Start& start) {
  g_main_context_push_thread_default(context_);
  {
    std::stop_callback on_stop(stop, [this] {
      GSource* idle = g_idle_source_new();
      g_source_set_callback(idle, &UnlockWait::on_stop, this, nullptr);
      g_source_attach(idle, context_);
      g_source_unref(idle);
    });
    start(&UnlockWait::on_done, this);
    while (result_ == nullptr && !stopped_) g_main_context_iteration(context_, TRUE);
  }
  g_main_context_pop_thread_default(context_);
  return result_ != nullptr ? End::Finished : End::Stopped;
}

void UnlockWait::on_done(GObject*, GAsyncResult* result, gpointer self) {
  static_cast<UnlockWait*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
}

gboolean UnlockWait::on_stop(gpointer self) {
  static_cast<UnlockWait*>(self)->stopped_ = true;
  return G_SOURCE_REMOVE;
}

}  // namespace zz::platform::linux_backend
