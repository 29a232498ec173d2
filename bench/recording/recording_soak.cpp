// 1000 dictations in a row through the Recorder against the service stand-in on loopback (bench/recording/
// soak.sh builds and runs it under AddressSanitizer, whose leak check runs at exit). Every 100 dictations it
// prints the resident memory and, under the sanitizer, the bytes the heap holds, so growth shows.
//   recording_soak [dictations=1000] [chunks per dictation=30]
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "rig.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZZ_SOAK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZZ_SOAK_ASAN 1
#endif
#ifdef ZZ_SOAK_ASAN
// From the sanitizer runtime (g++ ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

long heap_kb() {
#ifdef ZZ_SOAK_ASAN
  return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int chunks = argc > 2 ? std::atoi(argv[2]) : 30;
  int failures = 0;
  {
    zz::bench::Rig rig;
    std::printf("dictations  rss_kB  heap_kB  (%d x %d ms of audio)\n", total, chunks * 100);
    std::printf("%10d %7ld %8ld\n", 0, rss_kb(), heap_kb());
    for (int i = 1; i <= total; ++i) {
      try {
        if (rig.dictate(chunks) != "hello from the stand-in") ++failures;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "dictation %d: %s\n", i, e.what());
        ++failures;
      }
      // The stand-in keeps every request it saw, and the fakes log every operation: both are test records,
      // not the program's memory, so they are dropped as they go.
      rig.forget_requests();
      rig.oplog().clear();
      if (i % 100 == 0) {
        std::printf("%10d %7ld %8ld\n", i, rss_kb(), heap_kb());
        std::fflush(stdout);
      }
    }
  }
  std::printf("failed dictations: %d\n", failures);
  return failures == 0 ? 0 : 1;
}
