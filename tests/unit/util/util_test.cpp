#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/escape.hpp"
#include "util/json_value.hpp"
#include "util/private_files.hpp"

using zz::util::JsonKind;
using zz::util::parse_json;

TEST(ParseJson, RefusesWhatIsNotExactlyOneValue) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {" \t\r\n{} \n\r\t ", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {"{} \f", false},
      {std::string("{}\0", 3), false},
      {std::string("[1]\0junk", 8), false},
      {std::string("1\0", 2), false},
      {"[1,]", false},
      {"\"a\"", true},
      {"null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).has_value(), c.ok) << c.text;
}

TEST(ParseJson, KeepsRepeatedKeysInOrder) {
  auto v = parse_json(R"({"a":1,"b":{"x":1},"a":2})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->as_object().size(), 3u);
  EXPECT_EQ(v->first_repeated_key(), "a");
  EXPECT_EQ(v->find("a")->to_i64(), 1);
  EXPECT_EQ(v->first_repeated_key_among({"b", "c"}), std::nullopt);
  EXPECT_EQ(v->first_repeated_key_among({"a"}), "a");
}

TEST(ParseJson, IntegersAreExact) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> u64;
    std::optional<std::int64_t> i64;
    std::optional<std::uint32_t> u32;
  };
  const Case cases[] = {
      {"0", 0, 0, 0},
      {"4294967295", 4294967295u, 4294967295, 4294967295u},
      {"4294967296", 4294967296u, 4294967296, std::nullopt},
      {"-1", std::nullopt, -1, std::nullopt},
      {"18446744073709551615", 18446744073709551615u, std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN, std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->to_u64(), c.u64) << c.text;
    EXPECT_EQ(v->to_i64(), c.i64) << c.text;
    EXPECT_EQ(v->to_u32(), c.u32) << c.text;
  }
}

TEST(ParseJson, KeepsNulBytesAndUnicodeInStrings) {
  auto v = parse_json(R"(["a\u0000b", "\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_array()[0].as_string(), std::string("a\0b", 3));
  EXPECT_EQ(v->as_array()[1].as_string(), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(Escape, ControlCharactersNeverPassRaw) {
  EXPECT_EQ(zz::util::escape_control("a\nb\r\t\x1b[31m\x7f é"), "a\\nb\\r\\t\\u{1b}[31m\\u{7f} é");
  EXPECT_EQ(zz::util::debug_quote("say \"hi\" \\ \n"), "\"say \\\"hi\\\" \\\\ \\n\"");
  // C1 control characters (two bytes in UTF-8) are escaped too; other two-byte letters and a lone lead byte
  // pass unchanged.
  EXPECT_EQ(zz::util::escape_control("a\xC2\x9B"
                                     "31m \xC2\x80\xC2\x9F \xC2\xA0 \xC3\xA9 \xC2"),
            "a\\u{9b}31m \\u{80}\\u{9f} \xC2\xA0 \xC3\xA9 \xC2");
  EXPECT_EQ(zz::util::debug_quote("\xC2\x85\"\xC2"), "\"\\u{85}\\\"\xC2\"");
}

TEST(ParseJson, RefusesNestingPastItsLimitWithoutBuildingIt) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(8), 8));
  auto deeper = parse_json(nested(9), 8);
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error(), "nesting deeper than 8 levels");
  EXPECT_FALSE(parse_json(R"({"a":{"b":[{}]}})", 3));
  // A million levels: refused at the limit, and taken apart without recursion when there is none.
  EXPECT_FALSE(parse_json(nested(1'000'000), 64));
  EXPECT_TRUE(parse_json(nested(1'000'000)));
}

TEST(PrivateFiles, TheTreeIsTightenedAndLinksAreLeftAlone) {
  namespace fs = std::filesystem;
  zz::testing::TempDir tmp;
  const auto root = tmp.path() / "app";
  const auto outside = tmp.path() / "outside.txt";
  fs::create_directories(root / "logs" / "deep");
  zz::testing::write_file(root / "history.db", "x");
  zz::testing::write_file(root / "logs" / "deep" / "zeru-zavuz.log.2026-01-01", "x");
  zz::testing::write_file(outside, "x");
  const auto open_dir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  const auto open_file =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
  for (const auto& d : {root, root / "logs", root / "logs" / "deep"})
    fs::permissions(d, open_dir, fs::perm_options::replace);
  for (const auto& f : {root / "history.db", root / "logs" / "deep" / "zeru-zavuz.log.2026-01-01", outside})
    fs::permissions(f, open_file, fs::perm_options::replace);
  fs::create_symlink(outside, root / "link");

  EXPECT_TRUE(zz::util::tighten_private_tree(root).empty());
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  for (const auto& d : {root, root / "logs", root / "logs" / "deep"})
    EXPECT_EQ(mode(d), fs::perms::owner_all) << d;
  for (const auto& f : {root / "history.db", root / "logs" / "deep" / "zeru-zavuz.log.2026-01-01"})
    EXPECT_EQ(mode(f), zz::util::kPrivateFilePerms) << f;
  EXPECT_EQ(mode(outside), open_file) << "a link's target outside the tree is not ours to change";
  EXPECT_TRUE(zz::util::tighten_private_tree(tmp.path() / "missing").empty());

  ASSERT_TRUE(zz::util::create_private_dir(tmp.path() / "new" / "dir"));
  EXPECT_EQ(mode(tmp.path() / "new" / "dir"), fs::perms::owner_all);
}
