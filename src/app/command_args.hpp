#pragma once
// Reading a command's arguments by key out of the one JSON object the page sent. Every failure is the
// bridge's argument failure text (util/command_fault.hpp), ready to be the call's answer. A key given twice
// counts with its last value, as the page's own JSON.parse reads the object.
// Pure logic: no threads, no state beyond the call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/command_fault.hpp"
#include "util/json_record.hpp"
#include "util/json_value.hpp"
#include "util/result.hpp"

namespace zz::app {

namespace args {
using util::read_bool;
using util::read_i64;
using util::read_u32;
using util::read_u64;
}  // namespace args

class CommandArgs {
 public:
  // `args` must outlive this reader. Anything but an object holds no keys.
  CommandArgs(std::string_view command, const util::JsonValue& args) : command_(command), args_(args) {}

  [[nodiscard]] Result<bool> required_bool(std::string_view key) const {
    return required(key, util::read_bool);
  }
  [[nodiscard]] Result<std::string> required_string(std::string_view key) const {
    return required(key, util::read_text);
  }
  [[nodiscard]] Result<std::uint32_t> required_u32(std::string_view key) const {
    return required(key, util::read_u32);
  }
  [[nodiscard]] Result<std::optional<std::string>> optional_string(std::string_view key) const {
    return optional(key, util::read_text);
  }
  [[nodiscard]] Result<std::optional<std::int64_t>> optional_i64(std::string_view key) const {
    return optional(key, util::read_i64);
  }

  // A required argument read by `read` (const util::JsonValue& -> Result<T>, whose error is the fault).
  template <class Read>
  [[nodiscard]] Result<util::read_type_t<Read>> required(std::string_view key, Read&& read) const {
    const util::JsonValue* value = find(key);
    if (value == nullptr) return fail(util::missing_argument(command_, key));
    auto decoded = read(*value);
    if (!decoded) return fail(util::argument_fault(command_, key, decoded.error()));
    return std::move(*decoded);
  }

  // An optional argument: a missing key and null both give none.
  template <class Read>
  [[nodiscard]] Result<std::optional<util::read_type_t<Read>>> optional(std::string_view key,
                                                                        Read&& read) const {
    using T = util::read_type_t<Read>;
    const util::JsonValue* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto decoded = read(*value);
    if (!decoded) return fail(util::argument_fault(command_, key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

  [[nodiscard]] std::string_view command() const { return command_; }

 private:
  [[nodiscard]] const util::JsonValue* find(std::string_view key) const { return args_.find_last(key); }

  std::string_view command_;
  const util::JsonValue& args_;
};

}  // namespace zz::app
