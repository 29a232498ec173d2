#include "audio/config_cache.hpp"

namespace zz::audio {

std::optional<CachedInputConfig> InputConfigCache::lookup(std::string_view device_name) {
  auto entries = entries_.lock();
  if (!entries) return std::nullopt;
  auto it = (*entries)->find(device_name);
  if (it == (*entries)->end()) return std::nullopt;
  return it->second;
}

void InputConfigCache::store(const std::string& device_name, const CachedInputConfig& config) {
  auto entries = entries_.lock();
  if (!entries) return;
  (**entries)[device_name] = config;
}

void InputConfigCache::forget_failed(const std::string& device_name, const CachedInputConfig& config) {
  auto entries = entries_.lock();
  if (!entries) return;
  auto it = (*entries)->find(device_name);
  if (it != (*entries)->end() && it->second == config) (*entries)->erase(it);
}

InputConfigCache& input_config_cache() {
  static InputConfigCache cache;  // the one process-wide table; lives until the process ends
  return cache;
}

}  // namespace zz::audio
