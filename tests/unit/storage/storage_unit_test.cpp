// The pure parts of the history store: SRT text, reading cues from JSON, UTF-8 checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "storage/srt.hpp"
#include "util/json_value.hpp"
#include "util/utf8.hpp"

using zz::storage::format_srt;
using zz::storage::format_srt_time;
using zz::storage::read_srt_entries;
using zz::storage::read_srt_entry;
using zz::storage::SrtEntry;

TEST(SrtTime, FieldsArePaddedAndHoursUncapped) {
  struct Case {
    std::uint64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "00:00:00,000"},       {999, "00:00:00,999"},        {1000, "00:00:01,000"},
      {59999, "00:00:59,999"},   {60000, "00:01:00,000"},      {3723004, "01:02:03,004"},
      {3599999, "00:59:59,999"}, {360000000, "100:00:00,000"}, {UINT64_MAX, "5124095576030:25:51,615"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_srt_time(c.ms), c.text) << c.ms;
}

TEST(SrtText, CuesInGivenOrderEachClosedByAnEmptyLine) {
  EXPECT_EQ(format_srt({}), "");
  EXPECT_EQ(format_srt({{7, 3723004, 3725000, "Hi"}}), "7\n01:02:03,004 --> 01:02:05,000\nHi\n\n");
  // Neither sorted nor renumbered nor checked; text (line breaks, empty) byte for byte.
  EXPECT_EQ(format_srt({{2, 5000, 1000, "a\nb"}, {1, 0, 360000000, ""}}),
            "2\n00:00:05,000 --> 00:00:01,000\na\nb\n\n"
            "1\n00:00:00,000 --> 100:00:00,000\n\n\n");
}

TEST(SrtEntryReader, ReadsObjectsAndArraysStrictly) {
  struct Case {
    const char* json;
    const char* error;  // null: reads as `expected`
    SrtEntry expected;
  };
  const Case cases[] = {
      {R"({"index":7,"start_ms":3723004,"end_ms":3725000,"text":"Hi"})",
       nullptr,
       {7, 3723004, 3725000, "Hi"}},
      // Order free, other keys ignored (even repeated ones), limits inclusive.
      {R"({"text":"t","x":1,"x":[2],"end_ms":18446744073709551615,"start_ms":0,"index":4294967295})",
       nullptr,
       {4294967295u, 0, UINT64_MAX, "t"}},
      {R"([1,2,3,"t"])", nullptr, {1, 2, 3, "t"}},
      // Missing fields, reported in declaration order.
      {R"({"index":1,"start_ms":2,"end_ms":3})", "missing field `text`", {}},
      {R"({"text":"t"})", "missing field `index`", {}},
      {R"({"Index":1,"start_ms":2,"end_ms":3,"text":"t"})", "missing field `index`", {}},
      {R"({"index":1,"start_ms":2,"end_ms":3,"text":"t","index":1})", "duplicate field `index`", {}},
      // Numbers must be exact integers in range.
      {R"({"index":-1,"start_ms":2,"end_ms":3,"text":"t"})", "invalid value: integer `-1`, expected u32", {}},
      {R"({"index":4294967296,"start_ms":2,"end_ms":3,"text":"t"})",
       "invalid value: integer `4294967296`, expected u32",
       {}},
      {R"({"index":1,"start_ms":1.5,"end_ms":3,"text":"t"})",
       "invalid type: floating point `1.5`, expected u64",
       {}},
      {R"({"index":1,"start_ms":2,"end_ms":1.0,"text":"t"})",
       "invalid type: floating point `1.0`, expected u64",
       {}},
      {R"({"index":1,"start_ms":2,"end_ms":1e3,"text":"t"})",
       "invalid type: floating point `1000.0`, expected u64",
       {}},
      {R"({"index":"1","start_ms":2,"end_ms":3,"text":"t"})", "invalid type: string \"1\", expected u32", {}},
      {R"({"index":null,"start_ms":2,"end_ms":3,"text":"t"})", "invalid type: null, expected u32", {}},
      {R"({"index":1,"start_ms":true,"end_ms":3,"text":"t"})",
       "invalid type: boolean `true`, expected u64",
       {}},
      {R"({"index":1,"start_ms":2,"end_ms":3,"text":5})", "invalid type: integer `5`, expected a string", {}},
      // The first fault in text order wins over a later missing key.
      {R"({"text":null})", "invalid type: null, expected a string", {}},
      // Array form: exactly four values.
      {R"([1,2,3])", "invalid length 3, expected struct SrtEntry with 4 elements", {}},
      {R"([1,2,3,"t",5])", "invalid length 5, expected fewer elements in array", {}},
      {R"(["1",2])", "invalid type: string \"1\", expected u32", {}},
      // Anything else.
      {"null", "invalid type: null, expected struct SrtEntry", {}},
      {"3", "invalid type: integer `3`, expected struct SrtEntry", {}},
      {R"("t")", "invalid type: string \"t\", expected struct SrtEntry", {}},
  };
  for (const auto& c : cases) {
    auto json = zz::util::parse_json(c.json);
    ASSERT_TRUE(json) << c.json;
    auto entry = read_srt_entry(*json);
    if (c.error == nullptr) {
      ASSERT_TRUE(entry) << c.json << ": " << entry.error();
      EXPECT_EQ(*entry, c.expected) << c.json;
    } else {
      ASSERT_FALSE(entry) << c.json;
      EXPECT_EQ(entry.error(), c.error) << c.json;
    }
  }
}

TEST(SrtEntryReader, AListFailsOnItsFirstFaultyCue) {
  auto ok = zz::util::parse_json(R"([{"index":1,"start_ms":0,"end_ms":1,"text":"a"},[2,1,2,"b"]])");
  ASSERT_TRUE(ok);
  auto entries = read_srt_entries(*ok);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(*entries, (std::vector<SrtEntry>{{1, 0, 1, "a"}, {2, 1, 2, "b"}}));

  auto empty = zz::util::parse_json("[]");
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_srt_entries(*empty).value(), std::vector<SrtEntry>{});

  auto bad = zz::util::parse_json(R"([[1,0,1,"a"],{"index":1}])");
  ASSERT_TRUE(bad);
  EXPECT_EQ(read_srt_entries(*bad).error(), "missing field `start_ms`");

  auto not_list = zz::util::parse_json(R"({"index":1})");
  ASSERT_TRUE(not_list);
  EXPECT_EQ(read_srt_entries(*not_list).error(), "invalid type: map, expected a sequence");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"\xC3\xA9", true},          // é
      {"\xE2\x80\x94", true},      // em dash
      {"\xF0\x9F\x98\x80", true},  // emoji
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xFF", false},
      {"\xC3", false},              // cut short
      {"\xC0\xAF", false},          // overlong
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x28\xA1", false},      // bad continuation
  };
  for (const auto& c : cases)
    EXPECT_EQ(zz::util::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}
