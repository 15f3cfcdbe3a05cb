#!/usr/bin/env bash
# Slide loading: a 6000 x 4000 picture to the fitted 800 x 600 panel size,
# against djpeg decoding the same file in full (float IDCT, to /dev/null).
#
#   bench/load.sh [BUILD_DIR] [RUNS]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
bench=$build/bench/bench_load
if [[ ! -x $bench ]]; then
  echo "load.sh: $bench not found; build it first (cmake --build $build --target bench_load)" >&2
  exit 1
fi
for tool in cjpeg djpeg; do
  command -v $tool >/dev/null || { echo "load.sh: $tool not found (libjpeg-turbo-progs)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$bench" --make-ppm 6000 4000 "$work/pic.ppm"
cjpeg -quality 90 -outfile "$work/baseline.jpg" "$work/pic.ppm"
cjpeg -quality 90 -progressive -outfile "$work/progressive.jpg" "$work/pic.ppm"
cjpeg -quality 90 -grayscale -outfile "$work/grey.jpg" "$work/pic.ppm"
"$bench" --make-bmp "$work/pic.ppm" "$work/pic.bmp"
rm "$work/pic.ppm"

# Median wall time in ms of a command, over $runs runs.
median_ms() {
  local times=() i start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1 { printf "%.1f", $1 / 1000 }'
}

djpeg_plain=(djpeg -dct float -ppm -outfile /dev/null)
djpeg_grey236=(djpeg -dct float -colors 236 -onepass -dither fs -ppm -outfile /dev/null)

ref_baseline=""
row() {  # case file reference-label reference-ms
  local name=$1 file=$2 label=$3 ref=$4 out ours peak ratio
  if out=$("$bench" --runs "$runs" "$file" 2>&1); then
    ours=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")
    peak=$(sed -n 's/.*peak_mb=\([0-9.-]*\).*/\1/p' <<<"$out")
    ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  else
    ours="failed"; peak="-"; ratio="-"
    label="$label; ours: ${out//$'\n'/ }"
  fi
  printf '%-24s %9s %10s %6s %8s  %s\n' "$name" "$ours" "$ref" "$ratio" "$peak" "$label"
}

printf '%-24s %9s %10s %6s %8s  %s\n' "case (6000x4000)" "ours ms" "djpeg ms" "ratio" "peak MB" "reference"
ref_baseline=$(median_ms "${djpeg_plain[@]}" "$work/baseline.jpg")
row "baseline jpeg 4:2:0" "$work/baseline.jpg" "djpeg -dct float -ppm" "$ref_baseline"
row "progressive jpeg" "$work/progressive.jpg" "djpeg -dct float -ppm" \
  "$(median_ms "${djpeg_plain[@]}" "$work/progressive.jpg")"
row "greyscale jpeg" "$work/grey.jpg" "djpeg -dct float -ppm (no quantiser)" \
  "$(median_ms "${djpeg_plain[@]}" "$work/grey.jpg")"
row "greyscale jpeg, 236 FS" "$work/grey.jpg" "djpeg ... -colors 236 -onepass -dither fs" \
  "$(median_ms "${djpeg_grey236[@]}" "$work/grey.jpg")"
row "bmp 24-bit" "$work/pic.bmp" "baseline jpeg's djpeg time" "$ref_baseline"
