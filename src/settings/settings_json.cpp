#include "settings/settings_json.hpp"

#include <fmt/format.h>

#include <array>

#include "util/json_record.hpp"

namespace zz::settings {

namespace {

using util::JsonValue;

constexpr std::array<std::string_view, 7> kKeys = {
    "hotkey_key",      "recording_mode",          "auto_paste", "theme", "auto_start",
    "audio_device_id", "has_completed_onboarding"};

using util::invalid_type;

// An enumeration: "text", or {"text": null}.
template <class E>
Result<E> read_enum(const JsonValue& v, std::optional<E> (*from_text)(std::string_view),
                    std::string_view expected_list) {
  const std::string* text = nullptr;
  if (v.is_string()) {
    text = &v.as_string();
  } else if (v.is_object()) {
    const auto& members = v.as_object();
    if (members.size() != 1)
      return fail(
          fmt::format("invalid length {}, expected a map with a single variant identifier", members.size()));
    if (!members[0].second.is_null()) return fail(invalid_type(members[0].second, "unit variant"));
    text = &members[0].first;
  } else {
    return fail(invalid_type(v, "variant identifier"));
  }
  auto e = from_text(*text);
  if (!e) return fail(fmt::format("unknown variant `{}`, expected one of {}", *text, expected_list));
  return *e;
}

// The record's fields, in declaration order. Any key twice is refused; a field's fault names the field.
const util::RecordReader<AppSettings>& settings_reader() {
  static const auto reader =
      util::RecordReader<AppSettings>(
          "AppSettings", {.repeated_key = util::RepeatedKey::Refuse, .name_field_in_fault = true})
          .defaulted("hotkey_key", &AppSettings::hotkey_key,
                     [](const JsonValue& v) {
                       return read_enum<HotkeyKey>(v, hotkey_key_from_json_text,
                                                   "`control`, `shift`, `capslock`");
                     })
          .defaulted("recording_mode", &AppSettings::recording_mode,
                     [](const JsonValue& v) {
                       return read_enum<RecordingMode>(v, recording_mode_from_json_text, "`hold`, `toggle`");
                     })
          .defaulted("auto_paste", &AppSettings::auto_paste, util::read_bool)
          .defaulted("theme", &AppSettings::theme, util::read_text)
          .defaulted("auto_start", &AppSettings::auto_start, util::read_bool)
          .defaulted("audio_device_id", &AppSettings::audio_device_id,
                     [](const JsonValue& v) -> Result<std::optional<std::string>> {
                       if (v.is_null()) return std::nullopt;
                       if (!v.is_string()) return fail(util::invalid_type(v, "a string or null"));
                       return v.as_string();
                     })
          .defaulted("has_completed_onboarding", &AppSettings::has_completed_onboarding, util::read_bool);
  return reader;
}

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
}

// The seven values as JSON texts, in declaration order.
std::array<std::string, 7> value_texts(const AppSettings& s) {
  return {json_quote(json_text(s.hotkey_key)),
          json_quote(json_text(s.recording_mode)),
          s.auto_paste ? "true" : "false",
          json_quote(s.theme),
          s.auto_start ? "true" : "false",
          s.audio_device_id ? json_quote(*s.audio_device_id) : "null",
          s.has_completed_onboarding ? "true" : "false"};
}

}  // namespace

Result<AppSettings> read_settings(const util::JsonValue& value) { return settings_reader()(value); }

Result<AppSettings> parse_settings_text(std::string_view text) {
  auto value = util::parse_json(text);
  if (!value) return fail(value.error());
  return read_settings(*value);
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string to_pretty_text(const AppSettings& s) {
  auto values = value_texts(s);
  std::string out = "{\n";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    out += "  ";
    append_quoted(out, kKeys[i]);
    out += ": ";
    out += values[i];
    out += i + 1 < kKeys.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

std::string to_compact_text(const AppSettings& s) {
  auto values = value_texts(s);
  std::string out = "{";
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (i) out += ',';
    append_quoted(out, kKeys[i]);
    out += ':';
    out += values[i];
  }
  out += '}';
  return out;
}

nlohmann::ordered_json to_ordered_json(const AppSettings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["hotkey_key"] = json_text(s.hotkey_key);
  j["recording_mode"] = json_text(s.recording_mode);
  j["auto_paste"] = s.auto_paste;
  j["theme"] = s.theme;
  j["auto_start"] = s.auto_start;
  j["audio_device_id"] = s.audio_device_id ? nlohmann::ordered_json(*s.audio_device_id) : nullptr;
  j["has_completed_onboarding"] = s.has_completed_onboarding;
  return j;
}

}  // namespace zz::settings
