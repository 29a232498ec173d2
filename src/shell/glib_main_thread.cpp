#include "shell/glib_main_thread.hpp"

#include <glib.h>

namespace zz::shell {

GlibMainThread::GlibMainThread() : main_id_(std::this_thread::get_id()) {}

void GlibMainThread::post(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GlibMainThread::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

}  // namespace zz::shell
