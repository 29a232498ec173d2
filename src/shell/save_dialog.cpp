#include "shell/save_dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/save_dialog_choice.hpp"

namespace zz::shell {
namespace {

void add_filters(GtkFileChooser* chooser, const util::JsonValue& filters) {
  for (const auto& f : filters.as_array()) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (const auto* n = f.find_last("name"); n && n->is_string())
      gtk_file_filter_set_name(filter, n->as_string().c_str());
    if (const auto* ex = f.find_last("extensions"); ex && ex->is_array()) {
      for (const auto& e : ex->as_array()) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.as_string()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Reply> reply(static_cast<Reply*>(data));
  std::string answer = "null";
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autofree char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (file) answer = nlohmann::json(std::string(file)).dump();
  }
  (*reply)(answer);
  g_object_unref(dialog);
}

// The user's folders as GLib knows them (the documents folder from XDG's user-dirs).
SaveDialogPlaces user_places() {
  SaveDialogPlaces places;
  if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) places.documents = docs;
  places.home = g_get_home_dir();
  places.is_folder = [](const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
  };
  return places;
}

}  // namespace

void run_save_dialog(GtkWindow* parent, const util::JsonValue& options, Reply reply) {
  const SaveDialogChoice choice = choose_save_dialog(options, user_places());
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      choice.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, choice.folder.c_str());
  if (!choice.name.empty()) gtk_file_chooser_set_current_name(chooser, choice.name.c_str());
  if (const util::JsonValue* fs = options.find_last("filters"); fs && fs->is_array())
    add_filters(chooser, *fs);
  g_signal_connect(dialog, "response", G_CALLBACK(&on_response), new Reply(std::move(reply)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace zz::shell
