#pragma once
// Elapsed times in log lines: a decimal number followed directly by its unit, the largest of s, ms, µs and ns
// in which the value is at least 1, with every non-zero fractional digit down to the nanosecond
// (2s, 1.5s, 12.345ms, 830µs, 950ns, 0ns).
#include <chrono>
#include <string>

namespace zz::audio {

[[nodiscard]] std::string format_elapsed(std::chrono::nanoseconds elapsed);

}  // namespace zz::audio
