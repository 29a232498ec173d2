#pragma once
// Folders and files only their owner may read: the program's own data (settings, history, logs, the web
// view's storage) holds every dictation, so other local users get no access to any of it.
//
//   if (auto r = util::create_private_dir(dir); !r) ...      // created (or kept) with mode 0700
//   for (auto& e : util::tighten_private_tree(dir)) log::warn(...);
//
// Symbolic links are never followed or changed by the tree walk. No state; safe from any thread.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace zz::util {

inline constexpr auto kPrivateDirPerms = std::filesystem::perms::owner_all;
inline constexpr auto kPrivateFilePerms =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates `dir` and its missing parents; `dir` itself ends up 0700 (parents keep the system's default).
[[nodiscard]] Result<void> create_private_dir(const std::filesystem::path& dir);

// Sets an existing file to 0600. A missing file is no failure.
[[nodiscard]] Result<void> make_private_file(const std::filesystem::path& file);

// `root` and every folder below it 0700, every other entry 0600. Returns one text per entry that could not be
// changed ("{path}: {reason}"); a missing root gives none.
[[nodiscard]] std::vector<std::string> tighten_private_tree(const std::filesystem::path& root);

}  // namespace zz::util
