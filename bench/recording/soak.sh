#!/usr/bin/env bash
# 1000 dictations in a row through the Recorder against the service stand-in on loopback, under
# AddressSanitizer + UndefinedBehaviorSanitizer (leak check at exit). Prints the resident memory and the
# heap's live bytes every 100 dictations; flat numbers and a clean exit mean no leak and no growth.
# Under the sanitizer the resident size creeps up (about 3 MB per 100 dictations) while the heap's live bytes
# stay flat: the sanitizer's own bookkeeping (each recording starts new capture and paste threads) and its
# allocator caches. The same program without it, build/bench/recording/recording_soak, stays flat.
# Not part of the tests (about 6 minutes). Builds into build-soak/.
#   bench/recording/soak.sh [dictations=1000] [chunks of 100 ms per dictation=30]
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-soak -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZZ_SANITIZE=ON -DZZ_UNIT_ONLY=ON -DZZ_BUILD_SOAK=ON \
  >/dev/null
cmake --build build-soak -j"${ZZ_JOBS:-2}" --target recording_soak
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# A small quarantine, so freed memory is handed back and the resident size shows real growth.
ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=8:thread_local_quarantine_size_kb=64 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  build-soak/bench/recording/recording_soak "${1:-1000}" "${2:-30}"
