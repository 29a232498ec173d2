#pragma once
// Reading and writing AppSettings as JSON. One reader serves settings.json and the "settings" argument of
// save_settings:
// - an object (each of the seven keys optional, other keys skipped whatever they hold, a key twice is an
//   error) or an array (the fields in declaration order, at most seven);
// - booleans only true/false; theme a string; audio_device_id a string or null; null nowhere else;
// - enumerations as their lower-case text or as {"text": null};
// - one fault rejects the whole value.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "settings/app_settings.hpp"
#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::settings {

// The error is the reader's account of the first fault.
[[nodiscard]] Result<AppSettings> read_settings(const util::JsonValue& value);
// A whole text: exactly one value, JSON whitespace around it only (no byte-order mark, nothing after it).
[[nodiscard]] Result<AppSettings> parse_settings_text(std::string_view text);

// The file's form: "{", one line per field ("  \"key\": value", commas between), "}", no final line break.
[[nodiscard]] std::string to_pretty_text(const AppSettings& s);
// The command reply's form: the same keys in the same order, no whitespace.
[[nodiscard]] std::string to_compact_text(const AppSettings& s);
[[nodiscard]] nlohmann::ordered_json to_ordered_json(const AppSettings& s);

// A JSON string literal: quotation mark, backslash and control characters escaped, the rest as UTF-8.
[[nodiscard]] std::string json_quote(std::string_view text);

}  // namespace zz::settings
