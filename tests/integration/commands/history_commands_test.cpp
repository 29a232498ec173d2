// The History page's command bodies over a real database file: reply shapes, the unavailable database, and
// the storage failures passed on unchanged.
#include "commands/history_commands.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/fake/fake_app_dirs.hpp"
#include "support/history_db_peer.hpp"

namespace fs = std::filesystem;

namespace {

class HistoryCommands : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zz-hcmd-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    dirs_ = std::make_unique<zz::platform::fake::FakeAppDirs>(root_);
    auto db = zz::storage::open_history_db(*dirs_);
    ASSERT_TRUE(db) << db.error();
    db_ = *db;
  }
  void TearDown() override {
    db_.reset();
    fs::remove_all(root_);
  }
  static std::string dump(const zz::Result<nlohmann::ordered_json>& r) {
    return r ? r->dump() : "error: " + r.error();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
  std::unique_ptr<zz::platform::fake::FakeAppDirs> dirs_;
  std::shared_ptr<zz::storage::HistoryDb> db_;
};

TEST_F(HistoryCommands, RepliesAreRecordsNewestFirstWithKeysInOrder) {
  ASSERT_TRUE(zz::storage::insert_history(*db_, "first \"one\"", 1500));
  ASSERT_TRUE(zz::storage::insert_history(*db_, std::string("second\0", 7), 2500));
  auto all = zz::storage::query_history_all(*db_, std::nullopt).value();
  const std::string expected =
      R"([{"id":2,"text":"second\u0000","duration_ms":2500,"created_at":")" + all[0].created_at +
      R"("},{"id":1,"text":"first \"one\"","duration_ms":1500,"created_at":")" + all[1].created_at + R"("}])";
  EXPECT_EQ(dump(zz::commands::get_history(db_.get(), 0, std::nullopt)), expected);
  EXPECT_EQ(dump(zz::commands::get_history(db_.get(), 0, "")), expected);
  EXPECT_EQ(dump(zz::commands::get_history_all(db_.get(), std::nullopt)), expected);
  EXPECT_EQ(dump(zz::commands::get_history(db_.get(), 1, std::nullopt)), "[]");
  EXPECT_EQ(dump(zz::commands::get_history_count(db_.get(), std::nullopt)), "2");
  EXPECT_EQ(dump(zz::commands::get_history_count(db_.get(), "")), "2");
  EXPECT_EQ(dump(zz::commands::get_history_count(db_.get(), "FIRST")), "1");
  EXPECT_EQ(dump(zz::commands::get_history_all(db_.get(), "nothing")), "[]");

  EXPECT_TRUE(zz::commands::delete_history(db_.get(), 99));
  EXPECT_TRUE(zz::commands::delete_history(db_.get(), 1));
  EXPECT_EQ(dump(zz::commands::get_history_count(db_.get(), std::nullopt)), "1");
  EXPECT_TRUE(zz::commands::delete_history(db_.get(), std::nullopt));
  EXPECT_EQ(dump(zz::commands::get_history_count(db_.get(), std::nullopt)), "0");
}

TEST_F(HistoryCommands, WithoutADatabaseOnlyTheExportsWork) {
  const std::string unavailable =
      "History database unavailable \u2014 check that the app data folder is writable";
  EXPECT_EQ(unavailable.size(), 75u);
  EXPECT_EQ(zz::commands::get_history(nullptr, 0, std::nullopt).error(), unavailable);
  EXPECT_EQ(zz::commands::get_history_count(nullptr, "x").error(), unavailable);
  EXPECT_EQ(zz::commands::get_history_all(nullptr, std::nullopt).error(), unavailable);
  EXPECT_EQ(zz::commands::delete_history(nullptr, std::nullopt).error(), unavailable);

  ASSERT_TRUE(zz::commands::export_txt("plain", (root_ / "h.txt").string()));
  EXPECT_EQ(read(root_ / "h.txt"), "plain");
  ASSERT_TRUE(zz::commands::export_srt({{7, 3723004, 3725000, "Hi"}}, (root_ / "h.srt").string()));
  EXPECT_EQ(read(root_ / "h.srt"), "7\n01:02:03,004 --> 01:02:05,000\nHi\n\n");
}

TEST_F(HistoryCommands, StorageFailuresPassUnchanged) {
  zz::storage::HistoryDbTestPeer::poison(*db_);
  const std::string poisoned = "DB lock error: poisoned lock: another task failed inside";
  EXPECT_EQ(zz::commands::get_history(db_.get(), 0, std::nullopt).error(), poisoned);
  EXPECT_EQ(zz::commands::get_history_count(db_.get(), std::nullopt).error(), poisoned);
  EXPECT_EQ(zz::commands::get_history_all(db_.get(), "a").error(), poisoned);
  EXPECT_EQ(zz::commands::delete_history(db_.get(), 3).error(), poisoned);
  EXPECT_EQ(zz::commands::export_txt("x", root_.string()).error(),
            "export txt failed: Is a directory (os error 21)");
  EXPECT_EQ(zz::commands::export_srt({}, root_.string()).error(),
            "export srt failed: Is a directory (os error 21)");
}

}  // namespace
