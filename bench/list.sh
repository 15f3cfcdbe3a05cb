#!/usr/bin/env bash
# Folder listing: the slide list's read of a generated folder of 100,000
# image names (or COUNT) against `ls -f | sort -f` on the same folder, with
# the peak memory of one whole read (GNU time).
# Usage: bench/list.sh [BUILD_DIR] [COUNT]
set -euo pipefail
. "$(dirname "$0")/setup.sh" "${1:-}" "" bench_list
count=${2:-100000}
bin=$build/bench/bench_list
mkdir "$work/pics"
make_image_names "$work/pics" "$count"

ours=$("$bin" "$work/pics" 5 | awk '{print $1}')
peer=$(for i in 1 2 3 4 5; do
  s=$(date +%s%N); (cd "$work/pics" && ls -f | sort -f >/dev/null); e=$(date +%s%N)
  echo "$(( (e - s) / 1000 ))"
done | sort -n | sed -n 3p | awk '{printf "%.2f", $1 / 1000}')
peak="-"
if [[ -x /usr/bin/time ]]; then
  peak=$(/usr/bin/time -f '%M' "$bin" "$work/pics" 1 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }')
fi
printf '%-28s %10s %10s %7s %8s\n' "what" "ours ms" "peer ms" "ratio" "peak MB"
printf '%-28s %10s %10s %7.2f %8s\n' "list $count names" "$ours" "$peer" "$(awk -v a="$ours" -v b="$peer" 'BEGIN{print a/b}')" "$peak"
