#pragma once
// How a command call whose arguments do not read is answered, one wording for the program's own commands
// and the shell's:
//   invalid args `{key}` for command `{command}`: {fault}
// {fault} is "command {command} missing required key {key}" for a missing key, or the field reader's
// description of a wrong type or an out-of-range value ("invalid type: string \"true\", expected a boolean").
#include <string>
#include <string_view>

namespace zz::util {

[[nodiscard]] std::string argument_fault(std::string_view command, std::string_view key,
                                         std::string_view fault);
[[nodiscard]] std::string missing_argument(std::string_view command, std::string_view key);

}  // namespace zz::util
