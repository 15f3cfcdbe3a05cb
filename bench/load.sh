#!/usr/bin/env bash
# Slide loading: a 6000 x 4000 and a 12000 x 8000 picture to the fitted
# 800 x 600 panel size, against libjpeg with djpeg's settings decoding the
# same file in full.
#
# Both sides are timed the same way: in-process rows run our reader and a
# plain libjpeg loop doing what `djpeg -dct float -ppm` does (bench_load
# --djpeg) in the same program, median of RUNS decodes after the same file
# reads; "processes" rows time whole processes, `bench_load --runs 1` against
# djpeg itself writing to /dev/null, median of RUNS runs.
#
#   bench/load.sh [BUILD_DIR] [RUNS]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_load cjpeg djpeg jpegtran
. "$(dirname "$0")/decode-common.sh"

"$bench" --make-ppm 6000 4000 "$work/pic.ppm"
cjpeg -quality 90 -outfile "$work/baseline.jpg" "$work/pic.ppm"
cjpeg -quality 90 -progressive -outfile "$work/progressive.jpg" "$work/pic.ppm"
cjpeg -quality 90 -grayscale -outfile "$work/grey.jpg" "$work/pic.ppm"
"$bench" --make-bmp "$work/pic.ppm" "$work/pic.bmp"
rm "$work/pic.ppm"
"$bench" --make-ppm 12000 8000 "$work/big.ppm"
cjpeg -quality 90 -outfile "$work/big.jpg" "$work/big.ppm"
cjpeg -quality 90 -progressive -outfile "$work/big-progressive.jpg" "$work/big.ppm"
rm "$work/big.ppm"
# Restart markers every MCU row, added without loss as jpegtran does it.
jpegtran -restart 1 -copy all -outfile "$work/big-restart.jpg" "$work/big.jpg"


row() {  # case file peer-label peer-ms [bench_load options...]
  local name=$1 file=$2 label=$3 ref=$4 out ours peak
  shift 4
  if out=$("$bench" --runs "$runs" "$@" "$file" 2>&1); then
    ours=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")
    peak=$(sed -n 's/.*peak_mb=\([0-9.-]*\).*/\1/p' <<<"$out")
  else
    ours="failed"; peak="-"
    label="$label; ours: ${out//$'\n'/ }"
  fi
  print_row "$name" "$ours" "$ref" "$peak" "$label"
}

inproc="in-process libjpeg as djpeg -dct float -ppm"
table_header
ref_baseline=$(inproc_ms --djpeg "$work/baseline.jpg")
row "6000x4000 baseline 4:2:0" "$work/baseline.jpg" "$inproc" "$ref_baseline"
row "6000x4000 progressive" "$work/progressive.jpg" "$inproc" "$(inproc_ms --djpeg "$work/progressive.jpg")"
row "6000x4000 greyscale, 236 FS" "$work/grey.jpg" "$inproc -colors 236 -onepass -dither fs" \
  "$(inproc_ms --djpeg --grey236 "$work/grey.jpg")"
row "6000x4000 bmp 24-bit" "$work/pic.bmp" "baseline jpeg's in-process djpeg time" "$ref_baseline"
row "12000x8000 baseline" "$work/big.jpg" "$inproc" "$(inproc_ms --djpeg "$work/big.jpg")"
row "12000x8000 progressive 4:2:0" "$work/big-progressive.jpg" "$inproc" \
  "$(inproc_ms --djpeg "$work/big-progressive.jpg")"
ref_restart=$(inproc_ms --djpeg "$work/big-restart.jpg")
row "12000x8000 restarts, parallel" "$work/big-restart.jpg" "$inproc; $(nproc) CPUs" "$ref_restart"
row "12000x8000 restarts, 6 threads" "$work/big-restart.jpg" "$inproc" "$ref_restart" --threads 6
row "12000x8000 restarts, 1 thread" "$work/big-restart.jpg" "$inproc" "$ref_restart" --threads 1
print_row "12000x8000 restarts, processes" \
  "$(median_ms "$bench" --runs 1 "$work/big-restart.jpg")" \
  "$(median_ms djpeg -dct float -ppm -outfile /dev/null "$work/big-restart.jpg")" "-" \
  "whole processes: bench_load --runs 1 against djpeg -dct float -ppm -outfile /dev/null"

# Hostile files: the time until the picture is refused, or decoded when it is
# within the limits (no peer: djpeg takes from seconds to minutes on them).
hostile() {  # case kind-args... -- label
  local name=$1 file=$work/hostile.jpg out ours peak verdict
  shift
  "$bench" --make-hostile "$@" "$file"
  out=$("$bench" --runs 1 "$file" 2>&1) || out="failed: $out"
  ours=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")
  peak=$(sed -n 's/.*peak_mb=\([0-9.-]*\).*/\1/p' <<<"$out")
  verdict=$(sed -n 's/.*refused=\(.*\)/refused: \1/p' <<<"$out")
  print_row "$name" "${ours:-failed}" "-" "${peak:--}" "${verdict:-decoded} ($(stat -c %s "$file") bytes)"
}
hostile "hostile 65500^2 header only" header 65500 65500
hostile "hostile 16384^2 header only" header 16384 16384
hostile "hostile 4000x3000 500 scans" scans 4000 3000 500
hostile "hostile 4000x3000 10000 scans" scans 4000 3000 10000
