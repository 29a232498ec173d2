// The history commands through the dispatcher against a real history.db in a temporary folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "storage/db.hpp"
#include "support/dispatcher_fixture.hpp"
#include "support/history_db_peer.hpp"

namespace {

using zz::app::Answer;
using zz::app::testing::bad;
using zz::app::testing::missing;

class DispatcherHistory : public zz::app::testing::DispatcherFixture {
 protected:
  void SetUp() override {
    auto db = zz::storage::open_history_db(dirs);
    ASSERT_TRUE(db.has_value()) << db.error();
    ctx.history = *db;
    for (const char* text : {"first note", "second NOTE", "third"})
      ASSERT_TRUE(zz::storage::insert_history(*ctx.history, text, 1500).has_value());
  }
  // The ids of a list answer, in its order.
  static std::vector<std::int64_t> ids(const Answer& a) {
    std::vector<std::int64_t> out;
    if (!a) return out;
    for (const auto& r : nlohmann::json::parse(*a)) out.push_back(r.at("id").get<std::int64_t>());
    return out;
  }
};

TEST_F(DispatcherHistory, PagesAndSearches) {
  auto page = answer("get_history", R"({"page":0})");
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(ids(page), (std::vector<std::int64_t>{3, 2, 1}));
  // Keys in record order, compact.
  EXPECT_TRUE(page->starts_with(R"([{"id":3,"text":"third","duration_ms":1500,"created_at":")")) << *page;

  EXPECT_EQ(answer("get_history", R"({"page":1})"), Answer("[]"));
  EXPECT_EQ(answer("get_history", R"({"page":4294967295})"), Answer("[]"));
  for (const char* args : {R"({"page":0,"search":"note"})", R"({"page":0,"search":"NoTe","x":1})"})
    EXPECT_EQ(ids(answer("get_history", args)), (std::vector<std::int64_t>{2, 1})) << args;
  // An empty, null or missing search selects every row.
  for (const char* args : {"{}", R"({"search":null})", R"({"search":""})"}) {
    EXPECT_EQ(answer("get_history_count", args), Answer("3")) << args;
    EXPECT_EQ(ids(answer("get_history_all", args)), (std::vector<std::int64_t>{3, 2, 1})) << args;
  }
  EXPECT_EQ(answer("get_history_count", R"({"search":"note"})"), Answer("2"));
}

TEST_F(DispatcherHistory, BadPagesAreRefusedBeforeTheQuery) {
  struct Case {
    const char* args;
    std::string error;
  };
  const Case cases[] = {
      {"{}", missing("page", "get_history")},
      {R"({"page":null})", bad("page", "get_history", "invalid type: null, expected u32")},
      {R"({"page":-1})", bad("page", "get_history", "invalid value: integer `-1`, expected u32")},
      {R"({"page":1.5})", bad("page", "get_history", "invalid type: floating point `1.5`, expected u32")},
      {R"({"page":0.0})", bad("page", "get_history", "invalid type: floating point `0.0`, expected u32")},
      {R"({"page":1e2})", bad("page", "get_history", "invalid type: floating point `100.0`, expected u32")},
      {R"({"page":4294967296})",
       bad("page", "get_history", "invalid value: integer `4294967296`, expected u32")},
      {R"({"page":"0"})", bad("page", "get_history", R"(invalid type: string "0", expected u32)")},
      {R"({"page":0,"search":1})",
       bad("search", "get_history", "invalid type: integer `1`, expected a string")},
      {R"({"id":"1"})", bad("id", "delete_history", R"(invalid type: string "1", expected i64)")},
      {R"({"id":9223372036854775808})",
       bad("id", "delete_history", "invalid value: integer `9223372036854775808`, expected i64")},
  };
  for (const auto& c : cases) {
    std::string name =
        std::string(c.error).find("delete_history") != std::string::npos ? "delete_history" : "get_history";
    EXPECT_EQ(answer(name, c.args), zz::fail(c.error)) << c.args;
  }
  EXPECT_EQ(answer("get_history_count"), Answer("3"));  // nothing was deleted
}

TEST_F(DispatcherHistory, DeleteOneUnknownOrAll) {
  EXPECT_EQ(answer("delete_history", R"({"id":2})"), Answer("null"));
  EXPECT_EQ(ids(answer("get_history_all")), (std::vector<std::int64_t>{3, 1}));
  EXPECT_EQ(answer("delete_history", R"({"id":999})"), Answer("null"));
  EXPECT_EQ(answer("delete_history", R"({"id":-5})"), Answer("null"));
  EXPECT_EQ(answer("get_history_count"), Answer("2"));
  EXPECT_EQ(answer("delete_history", R"({"id":null})"), Answer("null"));
  EXPECT_EQ(answer("get_history_count"), Answer("0"));

  ASSERT_TRUE(zz::storage::insert_history(*ctx.history, "again", 10).has_value());
  EXPECT_EQ(answer("delete_history"), Answer("null"));
  EXPECT_EQ(answer("get_history_count"), Answer("0"));
}

TEST_F(DispatcherHistory, APoisonedDatabaseLockIsTheBodysText) {
  zz::storage::HistoryDbTestPeer::poison(*ctx.history);
  auto got = answer("get_history_count");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("DB lock error: ")) << got.error();
}

}  // namespace
