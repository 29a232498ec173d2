#include "storage/srt.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string_view>

#include "util/escape.hpp"

namespace zz::storage {

namespace {

constexpr std::array<std::string_view, 4> kFields = {"index", "start_ms", "end_ms", "text"};

// Faults are worded as the command argument reader words its own (the shared JSON reader's forms), since
// these texts end up inside the argument failure of export_srt.
using util::invalid_type;

// A whole number outside the range is a bad value; anything else where a number belongs a bad type.
std::string invalid_number(const util::JsonValue& v, std::string_view expected) {
  bool integer = v.kind() == util::JsonKind::Integer || v.kind() == util::JsonKind::Unsigned;
  if (!integer) return invalid_type(v, expected);
  return util::invalid_value(v, expected);
}

// Reads field `i` of a cue from `v` into `out`.
Result<void> read_field(std::size_t i, const util::JsonValue& v, SrtEntry& out) {
  switch (i) {
    case 0: {
      auto n = v.to_u32();
      if (!n) return fail(invalid_number(v, "u32"));
      out.index = *n;
      return {};
    }
    case 1:
    case 2: {
      auto n = v.to_u64();
      if (!n) return fail(invalid_number(v, "u64"));
      (i == 1 ? out.start_ms : out.end_ms) = *n;
      return {};
    }
    default:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      out.text = v.as_string();
      return {};
  }
}

}  // namespace

Result<SrtEntry> read_srt_entry(const util::JsonValue& value) {
  SrtEntry entry;
  if (value.is_object()) {
    std::array<bool, 4> seen{};
    // Members in text order, as a streaming reader meets them: the first fault found is the one reported.
    for (const auto& [key, v] : value.as_object()) {
      for (std::size_t i = 0; i < kFields.size(); ++i) {
        if (key != kFields[i]) continue;
        if (seen[i]) return fail(fmt::format("duplicate field `{}`", key));
        seen[i] = true;
        auto r = read_field(i, v, entry);
        if (!r) return fail(r.error());
      }
    }
    for (std::size_t i = 0; i < kFields.size(); ++i)
      if (!seen[i]) return fail(fmt::format("missing field `{}`", kFields[i]));
    return entry;
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    for (std::size_t i = 0; i < items.size() && i < kFields.size(); ++i) {
      auto r = read_field(i, items[i], entry);
      if (!r) return fail(r.error());
    }
    if (items.size() < kFields.size())
      return fail(fmt::format("invalid length {}, expected struct SrtEntry with 4 elements", items.size()));
    if (items.size() > kFields.size())
      return fail(fmt::format("invalid length {}, expected fewer elements in array", items.size()));
    return entry;
  }
  return fail(invalid_type(value, "struct SrtEntry"));
}

Result<std::vector<SrtEntry>> read_srt_entries(const util::JsonValue& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
  std::vector<SrtEntry> entries;
  entries.reserve(value.as_array().size());
  for (const auto& item : value.as_array()) {
    auto e = read_srt_entry(item);
    if (!e) return fail(e.error());
    entries.push_back(std::move(*e));
  }
  return entries;
}

std::string format_srt_time(std::uint64_t ms) {
  return fmt::format("{:02}:{:02}:{:02},{:03}", ms / 3600000, (ms % 3600000) / 60000, (ms % 60000) / 1000,
                     ms % 1000);
}

std::string format_srt(const std::vector<SrtEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    fmt::format_to(std::back_inserter(out), "{}\n{} --> {}\n", e.index, format_srt_time(e.start_ms),
                   format_srt_time(e.end_ms));
    out += e.text;
    out += "\n\n";
  }
  return out;
}

}  // namespace zz::storage
