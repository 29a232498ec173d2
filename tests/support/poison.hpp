#pragma once
// Poisons a util::Guarded the way the program does: a holder unwinds by an exception while the lock is held.
#include <stdexcept>

#include "util/guarded.hpp"

namespace zz::testing {

template <class T>
void poison(util::Guarded<T>& guarded) {
  try {
    auto held = guarded.lock_ignoring_poison();
    throw std::runtime_error("a holder failed inside the lock");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace zz::testing
