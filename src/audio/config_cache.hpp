#pragma once
// The device-configuration cache: the chosen configuration per device name, so that a recording after the
// first use of a device does not query its formats again. One process-wide table behind one mutex, created on
// first use and kept until the process ends (input_config_cache()); tests make their own tables. Each call
// holds the mutex for its one step only, never while a device is queried. A poisoned mutex makes lookups miss
// and stores do nothing.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "audio/device_selection.hpp"
#include "util/guarded.hpp"

namespace zz::audio {

class InputConfigCache {
 public:
  [[nodiscard]] std::optional<CachedInputConfig> lookup(std::string_view device_name);
  void store(const std::string& device_name, const CachedInputConfig& config);
  // Drops the entry of a configuration that failed to build or start a stream, so that the next use queries
  // the device again; an entry that another thread has replaced meanwhile is kept.
  void forget_failed(const std::string& device_name, const CachedInputConfig& config);

 private:
  friend struct InputConfigCacheTestPeer;  // tests reach the table's lock through it (tests/unit/audio)
  util::Guarded<std::map<std::string, CachedInputConfig, std::less<>>> entries_;
};

// The process-wide table.
[[nodiscard]] InputConfigCache& input_config_cache();

[[nodiscard]] inline std::optional<CachedInputConfig> lookup_cached_config(std::string_view device_name) {
  return input_config_cache().lookup(device_name);
}
inline void store_cached_config(const std::string& device_name, const CachedInputConfig& config) {
  input_config_cache().store(device_name, config);
}

}  // namespace zz::audio
