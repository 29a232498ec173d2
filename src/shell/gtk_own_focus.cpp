#include "shell/gtk_own_focus.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

namespace zz::shell {
namespace {

using platform::FocusedPasteTarget;

// Main thread: our toplevel that has the focus, or null.
GtkWindow* active_toplevel() {
  GtkWindow* active = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr && active == nullptr; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_is_active(w)) active = w;
  }
  g_list_free(all);
  return active;
}

void paste_checked(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<platform::OwnFocus::Reply> reply(static_cast<platform::OwnFocus::Reply*>(user));
  GError* error = nullptr;
  const gboolean can =
      webkit_web_view_can_execute_editing_command_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    // Unknown (the web process is gone): the paste may still be fetched.
    g_error_free(error);
    (*reply)(FocusedPasteTarget::OwnTextField);
    return;
  }
  (*reply)(can ? FocusedPasteTarget::OwnTextField : FocusedPasteTarget::OwnWithoutTextField);
}

}  // namespace

void GtkOwnFocus::query(Reply reply) {
  main_thread_.post([reply = std::move(reply)]() mutable {
    GtkWindow* window = active_toplevel();
    if (window == nullptr) {
      reply(FocusedPasteTarget::Elsewhere);
      return;
    }
    GtkWidget* focus = gtk_window_get_focus(window);
    if (focus != nullptr && WEBKIT_IS_WEB_VIEW(focus)) {
      webkit_web_view_can_execute_editing_command(WEBKIT_WEB_VIEW(focus), WEBKIT_EDITING_COMMAND_PASTE,
                                                  nullptr, paste_checked, new Reply(std::move(reply)));
      return;
    }
    const bool text_field = focus != nullptr && (GTK_IS_EDITABLE(focus) || GTK_IS_TEXT_VIEW(focus));
    reply(text_field ? FocusedPasteTarget::OwnTextField : FocusedPasteTarget::OwnWithoutTextField);
  });
}

}  // namespace zz::shell
