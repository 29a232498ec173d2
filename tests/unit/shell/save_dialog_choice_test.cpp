// Where the save dialog opens, what name it proposes and how it is titled, for the options the exports send
// and the odd ones a page could send.
#include "shell/save_dialog_choice.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zz::shell {
namespace {

namespace fs = std::filesystem;

TEST(SaveDialogChoice, FolderNameAndTitleFromTheOptionsAndTheUsersFolders) {
  const fs::path home = "/home/ada", docs = "/home/ada/Documents";
  struct Case {
    const char* name;
    const char* options;
    bool has_documents;  // the user has a documents folder (XDG) and it exists
    fs::path folder;
    std::string file;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"the TXT export: a bare name in the documents folder",
       R"({"defaultPath":"voice-history.txt","filters":[{"name":"Text","extensions":["txt"]}]})", true, docs,
       "voice-history.txt", "Export voice-history.txt"},
      {"the SRT export without a documents folder: home",
       R"({"defaultPath":"voice-history.srt","filters":[{"name":"SRT Subtitle","extensions":["srt"]}]})",
       false, home, "voice-history.srt", "Export voice-history.srt"},
      {"a title of the options wins", R"({"defaultPath":"a.txt","title":"Save the list"})", true, docs,
       "a.txt", "Save the list"},
      {"an empty title counts as none", R"({"defaultPath":"a.txt","title":""})", true, docs, "a.txt",
       "Export a.txt"},
      {"an absolute path opens its own folder", R"({"defaultPath":"/tmp/out/x.srt"})", true, "/tmp/out",
       "x.srt", "Export x.srt"},
      {"an absolute path whose folder is missing", R"({"defaultPath":"/gone/x.txt"})", true, docs, "x.txt",
       "Export x.txt"},
      {"a relative path with an existing sub-folder", R"({"defaultPath":"exports/./y.txt"})", true,
       docs / "exports", "y.txt", "Export y.txt"},
      {"a relative path whose sub-folder is missing", R"({"defaultPath":"nowhere/y.txt"})", true, docs,
       "y.txt", "Export y.txt"},
      {"a folder alone proposes no name", R"({"defaultPath":"/tmp/out/"})", true, "/tmp/out", "",
       "Save File"},
      {"no default path: the filter names the export",
       R"({"filters":[{"extensions":["txt"]},{"name":"Text"}]})", true, docs, "", "Export Text"},
      {"nothing at all", R"({})", false, home, "", "Save File"},
      {"members of another type are ignored", R"({"defaultPath":7,"title":false,"filters":"txt"})", true,
       docs, "", "Save File"},
      {"of a repeated key the last counts", R"({"defaultPath":"a.txt","defaultPath":"b.txt"})", true, docs,
       "b.txt", "Export b.txt"},
  };
  const std::set<fs::path> folders = {home, docs, docs / "exports", "/tmp/out", "/tmp"};
  for (const auto& c : cases) {
    auto options = util::parse_json(c.options);
    ASSERT_TRUE(options) << c.name;
    const SaveDialogPlaces places{c.has_documents ? std::optional(docs) : std::nullopt, home,
                                  [&](const fs::path& p) { return folders.contains(p); }};
    const auto got = choose_save_dialog(*options, places);
    EXPECT_EQ(got.folder, c.folder) << c.name;
    EXPECT_EQ(got.name, c.file) << c.name;
    EXPECT_EQ(got.title, c.title) << c.name;
  }
}

TEST(SaveDialogChoice, ADocumentsFolderThatDoesNotExistGivesHome) {
  auto options = util::parse_json(R"({"defaultPath":"voice-history.txt"})");
  ASSERT_TRUE(options);
  const SaveDialogPlaces places{fs::path("/home/ada/Documents"), "/home/ada",
                                [](const fs::path& p) { return p == "/home/ada"; }};
  EXPECT_EQ(choose_save_dialog(*options, places).folder, "/home/ada");
}

}  // namespace
}  // namespace zz::shell
