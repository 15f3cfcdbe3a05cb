#!/usr/bin/env bash
# Tick to picture on screen, with the next slide decoded ahead (hit),
# without (miss) and by the reader straight from the file as before any of
# this (sync), on an 800 x 600 panel.
#
#   bench/tick.sh [BUILD_DIR] [RUNS]
set -euo pipefail
. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_tick bench_load cjpeg
tick=$build/bench/bench_tick
load=$build/bench/bench_load
"$load" --make-ppm 6000 4000 "$work/6k.ppm"
cjpeg -quality 90 -outfile "$work/6k-baseline.jpg" "$work/6k.ppm"
cjpeg -quality 90 -progressive -outfile "$work/6k-progressive.jpg" "$work/6k.ppm"
rm "$work/6k.ppm"
"$load" --make-ppm 12000 8000 "$work/12k.ppm"
cjpeg -quality 90 -outfile "$work/12k-baseline.jpg" "$work/12k.ppm"
rm "$work/12k.ppm"

printf '%-28s %8s %8s %8s %9s %8s\n' "tick to picture" "hit ms" "miss ms" "sync ms" "digest ms" "MB"
for f in 6k-baseline 6k-progressive 12k-baseline; do
  out=$("$tick" --runs "$runs" "$work/$f.jpg")
  get() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$out"; }
  case $f in
    6k-baseline) name="6000x4000 baseline" ;;
    6k-progressive) name="6000x4000 progressive" ;;
    12k-baseline) name="12000x8000 baseline" ;;
  esac
  printf '%-28s %8s %8s %8s %9s %8.1f\n' "$name" "$(get hit_ms)" "$(get miss_ms)" "$(get sync_ms)" \
    "$(get digest_ms)" "$(awk -v b="$(get size)" 'BEGIN { print b / 1048576 }')"
done
