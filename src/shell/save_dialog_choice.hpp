#pragma once
// What the save dialog opens with, from the page's options and the user's folders: the folder, the proposed
// file name and the title. Pure, so every case can be tested without a display.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "util/json_value.hpp"

namespace zz::shell {

struct SaveDialogPlaces {
  std::optional<std::filesystem::path> documents;  // the XDG documents folder, when the user has one
  std::filesystem::path home;
  std::function<bool(const std::filesystem::path&)> is_folder;  // an existing folder
};

struct SaveDialogChoice {
  std::filesystem::path folder;
  std::string name;  // empty: none proposed
  std::string title;
};

// A relative "defaultPath" (the exports send a bare file name) lands in the documents folder, else in home,
// never in the program's working folder; an absolute one opens its own folder. A folder that does not exist
// gives way to that base folder. Without a "title" the dialog is named after the file it exports.
[[nodiscard]] SaveDialogChoice choose_save_dialog(const util::JsonValue& options,
                                                  const SaveDialogPlaces& places);

}  // namespace zz::shell
