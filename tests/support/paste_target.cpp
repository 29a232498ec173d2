// A paste target for tests under Xvfb: one window with a text view that takes the keyboard focus. Every
// change of its text is written to the file named by the first argument (whole, through a temporary file and
// a rename), and the file is created empty once the text view has the focus, so a test can wait for that.
// At each paste the clipboard's targets, as its owner offers them then, are written one a line to the same
// path with ".targets" added.
// Usage: zz_paste_target <text-file> [window title]
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_path;

void save_as(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

void save(const std::string& text) { save_as(g_path, text); }

// Runs before the text view's own paste, while the pasted content is still on the clipboard.
void on_paste(GtkTextView*, gpointer) {
  GdkAtom* targets = nullptr;
  gint n = 0;
  std::string list;
  if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &targets, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* name = gdk_atom_name(targets[i]);
      list += name;
      list += '\n';
      g_free(name);
    }
    g_free(targets);
  }
  save_as(g_path + ".targets", list);
}

void on_changed(GtkTextBuffer* buffer, gpointer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  save(text);
  g_free(text);
}

gboolean on_focus_in(GtkWidget* view, GdkEvent*, gpointer) {
  static bool announced = false;
  if (!announced) {
    announced = true;
    on_changed(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), nullptr);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <text-file> [title]\n", argv[0]);
    return 2;
  }
  g_path = argv[1];
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), argc > 2 ? argv[2] : "paste target");
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 160);
  gtk_window_move(GTK_WINDOW(window), 200, 200);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(on_changed), nullptr);
  g_signal_connect(view, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(view, "paste-clipboard", G_CALLBACK(on_paste), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
