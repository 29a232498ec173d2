// A plain application window with a text entry, for the focus tests: it stands for the program the dictated
// text goes to. Every change of the entry's text is written to the file named by the first argument.
#include <gtk/gtk.h>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  static std::string out = argv[1];
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w), "zz-focus-target");
  gtk_window_set_role(GTK_WINDOW(w), "zz-focus-target");
  gtk_window_set_default_size(GTK_WINDOW(w), 1920, 1080);
  gtk_window_move(GTK_WINDOW(w), 0, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(w), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                     std::ofstream(out, std::ios::trunc) << gtk_entry_get_text(GTK_ENTRY(e));
                   }),
                   nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(w);
  gtk_main();
  return 0;
}
