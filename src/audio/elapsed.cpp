#include "audio/elapsed.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace zz::audio {

namespace {

// `whole` units plus `frac` parts of `scale` (a power of ten), without trailing zeros in the fraction.
std::string decimal(std::uint64_t whole, std::uint64_t frac, std::uint64_t scale, const char* unit) {
  std::string out = fmt::format("{}", whole);
  if (frac != 0) {
    int digits = 0;
    for (std::uint64_t s = scale; s > 1; s /= 10) ++digits;
    std::string f = fmt::format("{:0{}}", frac, digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += unit;
  return out;
}

}  // namespace

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const std::uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 1'000'000'000, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 1'000'000, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 1'000, "\u00b5s");
  return decimal(ns, 0, 1, "ns");
}

}  // namespace zz::audio
