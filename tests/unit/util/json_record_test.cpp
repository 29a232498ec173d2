#include "util/json_record.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "util/json_convert.hpp"
#include "util/json_value.hpp"

namespace zz::util {
namespace {

struct Rec {
  std::string name;
  std::uint64_t count = 0;
  std::optional<std::string> note;
  bool flag = true;
  bool operator==(const Rec&) const = default;
};

RecordReader<Rec> reader(RecordRules rules) {
  return RecordReader<Rec>("Rec", rules)
      .required("name", &Rec::name, read_text)
      .required("count", &Rec::count, read_u64)
      .optional("note", &Rec::note, read_text)
      .defaulted("flag", &Rec::flag, read_bool);
}

Result<Rec> read(const std::string& text, RecordRules rules = {}) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return reader(rules)(*v);
}

TEST(RecordReader, ReadsBothFormsWithTheirDefaults) {
  EXPECT_EQ(read(R"({"count":2,"name":"a","other":[{"x":1}]})"), (Rec{"a", 2, std::nullopt, true}));
  EXPECT_EQ(read(R"({"name":"a","count":2,"note":null,"flag":false})"), (Rec{"a", 2, std::nullopt, false}));
  EXPECT_EQ(read(R"(["a",2])"), (Rec{"a", 2, std::nullopt, true}));
  EXPECT_EQ(read(R"(["a",2,"n",false])"), (Rec{"a", 2, "n", false}));
}

// Each fault in its one wording; members are read in text order, missing fields reported afterwards in
// declaration order.
TEST(RecordReader, FaultTexts) {
  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"count":1.0,"name":5})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"name":null,"count":1})", "invalid type: null, expected a string"},
      {R"({"name":"a","count":1,"flag":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"a","count":1,"note":7})", "invalid type: integer `7`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct Rec with 4 elements"},
      {R"(["a",1,null,true,5])", "invalid length 5, expected struct Rec with 4 elements"},
      {R"([5])", "invalid length 1, expected struct Rec with 4 elements"},
      {R"("a")", "invalid type: string \"a\", expected struct Rec"},
      {R"(null)", "invalid type: null, expected struct Rec"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), fail(c.fault)) << c.text;
}

TEST(RecordReader, ArrayLengthCheckedLastReadsTheElementsFirst) {
  const RecordRules last{.array_length = ArrayLength::CheckedLast};
  EXPECT_EQ(read(R"([5])", last), fail("invalid type: integer `5`, expected a string"));
  EXPECT_EQ(read(R"(["a"])", last), fail("invalid length 1, expected struct Rec with 4 elements"));
  EXPECT_EQ(read(R"(["a",1,null,true,5])", last), fail("invalid length 5, expected fewer elements in array"));
}

TEST(RecordReader, RepeatedKeyRules) {
  const RecordRules refuse{.repeated_key = RepeatedKey::Refuse};
  const RecordRules fields{.repeated_key = RepeatedKey::RefuseFields};
  const RecordRules last{.repeated_key = RepeatedKey::LastWins};
  const std::string other_twice = R"({"x":1,"name":"a","x":[2],"count":1})";
  EXPECT_EQ(read(other_twice, refuse), fail("duplicate field `x`"));
  EXPECT_EQ(read(other_twice, fields), (Rec{"a", 1, std::nullopt, true}));
  EXPECT_EQ(read(other_twice, last), (Rec{"a", 1, std::nullopt, true}));

  // Equal values are refused too; the first value's fault is met before the repeat.
  const std::string field_twice = R"({"name":"a","count":1,"name":"a"})";
  EXPECT_EQ(read(field_twice, refuse), fail("duplicate field `name`"));
  EXPECT_EQ(read(field_twice, fields), fail("duplicate field `name`"));
  EXPECT_EQ(read(R"({"name":5,"name":"a","count":1})", fields),
            fail("invalid type: integer `5`, expected a string"));

  // Last wins: an earlier member of the key is not read at all.
  EXPECT_EQ(read(R"({"name":5,"count":1,"name":"b"})", last), (Rec{"b", 1, std::nullopt, true}));
}

TEST(RecordReader, NamesTheFieldWhenAsked) {
  const RecordRules named{.name_field_in_fault = true};
  EXPECT_EQ(read(R"({"name":"a","count":"1"})", named),
            fail("invalid type: string \"1\", expected u64 for field `count`"));
  EXPECT_EQ(read(R"(["a",true])", named),
            fail("invalid type: boolean `true`, expected u64 for field `count`"));
  EXPECT_EQ(read(R"({"count":1})", named), fail("missing field `name`"));
}

TEST(RecordReader, ListsAndNestedRecords) {
  struct Outer {
    std::vector<Rec> items;
  };
  const auto inner = reader({});
  const auto outer = RecordReader<Outer>("Outer").required(
      "items", &Outer::items, [&](const JsonValue& v) { return read_list(v, inner); });
  auto ok = parse_json(R"({"items":[["a",1],{"name":"b","count":2}]})");
  ASSERT_TRUE(ok);
  auto read_ok = outer(*ok);
  ASSERT_TRUE(read_ok) << read_ok.error();
  EXPECT_EQ(read_ok->items, (std::vector<Rec>{{"a", 1, std::nullopt, true}, {"b", 2, std::nullopt, true}}));
  auto bad = parse_json(R"({"items":[["a",1],{"name":"b"}]})");
  EXPECT_EQ(outer(*bad), fail("missing field `count`"));
  auto not_list = parse_json(R"({"items":{}})");
  EXPECT_EQ(outer(*not_list), fail("invalid type: map, expected a sequence"));
}

TEST(ToNlohmann, KeepsNumberKindsAndTheLastOfARepeatedKey) {
  auto v =
      parse_json(R"({"z":[true,1.5,-2,18446744073709551615,null,"s"],"a":{"k":1,"k":{"x":[]}},"z2":{}})");
  ASSERT_TRUE(v);
  const auto j = to_nlohmann(*v);
  EXPECT_EQ(j.dump(), R"({"a":{"k":{"x":[]}},"z":[true,1.5,-2,18446744073709551615,null,"s"],"z2":{}})");
  EXPECT_TRUE(j["z"][2].is_number_integer());
  EXPECT_TRUE(j["z"][3].is_number_unsigned());
  EXPECT_EQ(to_nlohmann(*parse_json("7")), nlohmann::json(7));
}

TEST(ToNlohmann, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 200000;
  std::string text = std::string(kDepth, '[') + std::string(kDepth, ']');
  auto v = parse_json(text);
  ASSERT_TRUE(v);
  const auto j = to_nlohmann(*v);
  const nlohmann::json* p = &j;
  int depth = 0;
  while (p->is_array() && !p->empty()) {
    p = &(*p)[0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth - 1);
}

}  // namespace
}  // namespace zz::util
