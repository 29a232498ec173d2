#pragma once
// Reading a command's arguments by key out of the one JSON object the page sent. Every failure is the
// bridge's argument failure text, ready to be the call's answer:
//   invalid args `{key}` for command `{command}`: {fault}
// where {fault} is "command {command} missing required key {key}" for a missing key, or the reader's
// description of a wrong type or an out-of-range value ("invalid type: string \"true\", expected a boolean").
// Pure logic: no threads, no state beyond the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::app {

namespace args {

[[nodiscard]] Result<bool> read_bool(const util::JsonValue& value);
[[nodiscard]] Result<std::string> read_string(const util::JsonValue& value);
[[nodiscard]] Result<std::uint32_t> read_u32(const util::JsonValue& value);
[[nodiscard]] Result<std::uint64_t> read_u64(const util::JsonValue& value);
[[nodiscard]] Result<std::int64_t> read_i64(const util::JsonValue& value);
}  // namespace args

class CommandArgs {
 public:
  // `args` must outlive this reader. Anything but an object holds no keys.
  CommandArgs(std::string_view command, const util::JsonValue& args) : command_(command), args_(args) {}

  [[nodiscard]] Result<bool> required_bool(std::string_view key) const {
    return required(key, args::read_bool);
  }
  [[nodiscard]] Result<std::string> required_string(std::string_view key) const {
    return required(key, args::read_string);
  }
  [[nodiscard]] Result<std::uint32_t> required_u32(std::string_view key) const {
    return required(key, args::read_u32);
  }
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const {
    return optional(key, args::read_string);
  }
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const {
    return optional(key, args::read_i64);
  }

  // A required argument read by `read` (const util::JsonValue& -> Result<T>, whose error is the fault).
  template <class Reader>
  [[nodiscard]] auto required(std::string_view key, Reader&& read) const
      -> Result<typename std::invoke_result_t<Reader, const util::JsonValue&>::value_type> {
    const util::JsonValue* value = find(key);
    if (value == nullptr) return fail(missing(key));
    auto decoded = read(*value);
    if (!decoded) return fail(failure(key, decoded.error()));
    return std::move(*decoded);
  }

  // An optional argument: a missing key and null both give none.
  template <class Reader>
  [[nodiscard]] auto optional(std::string_view key, Reader&& read) const
      -> Result<std::optional<typename std::invoke_result_t<Reader, const util::JsonValue&>::value_type>> {
    using T = typename std::invoke_result_t<Reader, const util::JsonValue&>::value_type;
    const util::JsonValue* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto decoded = read(*value);
    if (!decoded) return fail(failure(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  // The last member of that name, as the page's own JSON.parse would see the object.
  [[nodiscard]] const util::JsonValue* find(std::string_view key) const;
  [[nodiscard]] std::string missing(std::string_view key) const;
  [[nodiscard]] std::string failure(std::string_view key, std::string_view fault) const;

  std::string_view command_;
  const util::JsonValue& args_;
};

}  // namespace zz::app
