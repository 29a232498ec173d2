#include "logging/filter.hpp"

#include <algorithm>
#include <cctype>

namespace zz::log {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::optional<int> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "off") return kOff;
  if (lower == "error") return rank(Level::Error);
  if (lower == "warn") return rank(Level::Warn);
  if (lower == "info") return rank(Level::Info);
  if (lower == "debug") return rank(Level::Debug);
  if (lower == "trace") return rank(Level::Trace);
  return std::nullopt;
}

// Module paths: letters, digits, "_", "-", "." and "::" separators.
bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
  });
}

bool covers(std::string_view directive, std::string_view target) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

}  // namespace

std::optional<LevelFilter> LevelFilter::parse(std::string_view text) {
  LevelFilter f;
  std::optional<int> bare;
  bool any = false;
  while (true) {
    auto comma = text.find(',');
    auto directive = trim(text.substr(0, comma));
    if (!directive.empty()) {
      any = true;
      auto eq = directive.find('=');
      if (eq == std::string_view::npos) {
        // A bare word must be a level: a typo such as "warning" would otherwise name a target and, with no
        // level left for everything else, silence the whole log.
        auto level = parse_level(directive);
        if (!level) return std::nullopt;
        bare = *level;
      } else {
        auto target = directive.substr(0, eq);
        auto level = parse_level(directive.substr(eq + 1));
        if (!valid_target(target) || !level) return std::nullopt;
        f.targets_.emplace_back(std::string(target), *level);
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (!any) return std::nullopt;  // "," and the like name nothing at all
  // Without a bare level only the named targets pass.
  f.default_rank_ = bare.value_or(kOff);
  // Longest first, so the first covering directive is the most specific; for one target the last one counts.
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  std::vector<std::pair<std::string, int>> unique;
  for (auto it = f.targets_.rbegin(); it != f.targets_.rend(); ++it)
    if (std::none_of(unique.begin(), unique.end(), [&](const auto& u) { return u.first == it->first; }))
      unique.push_back(*it);
  std::stable_sort(unique.begin(), unique.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  f.targets_ = std::move(unique);
  return f;
}

LevelFilter LevelFilter::from_env_value(const char* value) {
  if (value == nullptr || trim(value).empty()) return LevelFilter{};
  return parse(value).value_or(LevelFilter{});
}

bool LevelFilter::enabled(Level level, std::string_view target) const {
  for (const auto& [t, r] : targets_)
    if (covers(t, target)) return rank(level) <= r;
  return rank(level) <= default_rank_;
}

int LevelFilter::max_rank() const {
  int m = default_rank_;
  for (const auto& [t, r] : targets_) m = std::max(m, r);
  return m;
}

}  // namespace zz::log
