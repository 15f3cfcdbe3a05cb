#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and
# integration tests, the same under AddressSanitizer and UBSan and under
# ThreadSanitizer, the end-to-end test under Xvfb, a short run of each fuzz
# target, and the Debian package built, installed and purged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" test
jobs=$(nproc)

echo "== build and test"
BUILD_DIR=$root/build "$root/scripts/build.sh"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

echo "== sanitizer build (ASan + UBSan)"
BUILD_DIR=$root/build-asan "$root/scripts/build.sh" -DMIVREL_SANITIZE=ON
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
   ctest --output-on-failure -j"$jobs" -E 'e2e')

echo "== thread sanitizer build (TSan)"
# Every test: the pool's workers serve the decodes ahead, the stripes, the
# digests and the tick's wait, and the tool's and viewer's signal tests run
# the instrumented programs. A report ends the test process with an error.
# No sleep at exit: the end-to-end tests time how fast the viewer ends.
BUILD_DIR=$root/build-tsan "$root/scripts/build.sh" -DMIVREL_TSAN=ON
tsan_start=$(date +%s)
(cd "$root/build-tsan" && \
   TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 atexit_sleep_ms=0 suppressions=$root/tests/tsan.supp" \
   ctest --output-on-failure -j"$jobs")
echo "thread sanitizer tests: $(($(date +%s) - tsan_start)) s"

echo "== fuzz targets"
BUILD_DIR=$root/build-fuzz CC=clang CXX=clang++ "$root/scripts/build.sh" \
  -DMIVREL_FUZZ=ON -DMIVREL_QT=OFF -DBUILD_TESTING=OFF
for f in "$root"/build-fuzz/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="$root/build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  [ -d "$root/fuzz/seeds/$name" ] && cp -n "$root/fuzz/seeds/$name"/* "$corpus"/ 2>/dev/null || true
  echo "-- $name"
  "$f" -max_total_time="${FUZZ_SECONDS:-30}" -rss_limit_mb=2048 -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
done

echo "== Debian package (build, lintian, install, purge)"
"$root/scripts/check-package.sh"

echo "all test stages passed"
