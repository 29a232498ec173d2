#include "settings/settings_json.hpp"

#include <fmt/format.h>

#include <array>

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

Result<bool> read_bool(const JsonValue& v) {
  if (!v.is_bool()) return fail(invalid_type(v, "a boolean"));
  return v.as_bool();
}

// Reads field number `index` (declaration order) from `v` into `s`.
Result<void> read_field(std::size_t index, const JsonValue& v, AppSettings& s) {
  switch (index) {
    case 0: {
      auto k = read_enum<HotkeyKey>(v, hotkey_key_from_json_text, "`control`, `shift`, `capslock`");
      if (!k) return fail(k.error());
      s.hotkey_key = *k;
      return {};
    }
    case 1: {
      auto m = read_enum<RecordingMode>(v, recording_mode_from_json_text, "`hold`, `toggle`");
      if (!m) return fail(m.error());
      s.recording_mode = *m;
      return {};
    }
    case 2: {
      auto b = read_bool(v);
      if (!b) return fail(b.error());
      s.auto_paste = *b;
      return {};
    }
    case 3:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      s.theme = v.as_string();
      return {};
    case 4: {
      auto b = read_bool(v);
      if (!b) return fail(b.error());
      s.auto_start = *b;
      return {};
    }
    case 5:
      if (v.is_null()) {
        s.audio_device_id.reset();
      } else if (v.is_string()) {
        s.audio_device_id = v.as_string();
      } else {
        return fail(invalid_type(v, "a string or null"));
      }
      return {};
    case 6: {
      auto b = read_bool(v);
      if (!b) return fail(b.error());
      s.has_completed_onboarding = *b;
      return {};
    }
    default:
      return fail("invalid field index");
  }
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

Result<AppSettings> read_settings(const util::JsonValue& value) {
  AppSettings s;
  if (value.is_object()) {
    if (auto dup = value.first_repeated_key()) return fail(fmt::format("duplicate field `{}`", *dup));
    for (const auto& [key, v] : value.as_object()) {
      for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (key != kKeys[i]) continue;
        if (auto r = read_field(i, v, s); !r) return fail(fmt::format("{} for field `{}`", r.error(), key));
      }
    }
    return s;
  }
  if (value.is_array()) {
    const auto& items = value.as_array();
    if (items.size() > kKeys.size())
      return fail(
          fmt::format("invalid length {}, expected struct AppSettings with 7 elements", items.size()));
    for (std::size_t i = 0; i < items.size(); ++i)
      if (auto r = read_field(i, items[i], s); !r)
        return fail(fmt::format("{} for field `{}`", r.error(), kKeys[i]));
    return s;
  }
  return fail(invalid_type(value, "struct AppSettings"));
}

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
