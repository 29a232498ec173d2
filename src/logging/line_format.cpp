#include "logging/line_format.hpp"

#include <fmt/format.h>

#include "util/escape.hpp"

namespace zz::log {

namespace {
struct FieldWriter {
  std::string& out;
  void operator()(std::string_view s) const { out += util::debug_quote(s); }
  void operator()(std::int64_t n) const { fmt::format_to(std::back_inserter(out), "{}", n); }
  void operator()(std::uint64_t n) const { fmt::format_to(std::back_inserter(out), "{}", n); }
  void operator()(double d) const { fmt::format_to(std::back_inserter(out), "{}", d); }
  void operator()(bool b) const { out += b ? "true" : "false"; }
};
}  // namespace

std::string format_utc_time(TimePoint t) {
  using namespace std::chrono;
  auto us = floor<microseconds>(t);
  auto day = floor<days>(us);
  year_month_day ymd{day};
  hh_mm_ss hms{us - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

std::string utc_date(TimePoint t) {
  using namespace std::chrono;
  year_month_day ymd{floor<days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string format_body(std::string_view target, std::string_view message, std::span<const Field> fields) {
  std::string out;
  out.reserve(target.size() + message.size() + 8 + fields.size() * 16);
  out += target;
  out += ": ";
  out += util::escape_control(message);
  for (const auto& f : fields) {
    out += ' ';
    out += f.name();
    out += '=';
    std::visit(FieldWriter{out}, f.value());
  }
  return out;
}

std::string format_line(TimePoint t, Level level, std::string_view body) {
  std::string line = format_utc_time(t);
  line.reserve(line.size() + body.size() + 8);
  line += ' ';
  line += padded_name(level);
  line += ' ';
  line += body;
  line += '\n';
  return line;
}

}  // namespace zz::log
