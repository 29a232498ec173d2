#pragma once
// Reaches the lock of an InputConfigCache, so tests can poison it as a holder unwinding by an exception does.
#include "audio/config_cache.hpp"
#include "support/poison.hpp"

namespace zz::audio {

struct InputConfigCacheTestPeer {
  static void poison(InputConfigCache& cache) { zz::testing::poison(cache.entries_); }
};

}  // namespace zz::audio
