#!/usr/bin/env bash
# The show as a user drives it (bench_show, in-process, 800 x 600 panel):
#   - a held space key at 30 presses a second over 40 photo-like 24 MP
#     JPEGs: each slide's lag behind its press (median, worst) and the last
#     slide after the last press, decoding ahead as deep as the cores allow
#     against one slide ahead; then 30 presses over 30 progressive ones
#     on six cores, with the process's peak resident memory;
#   - a soak: space at 25 a second over 24 and 96 MP baseline and
#     progressive JPEGs for SOAK_SECONDS (60), then 20 idle seconds: peak
#     resident memory and what is left after the idle time, with the
#     program's allocator policy against glibc's defaults; then over 24
#     24 MP and 12 96 MP photos, a third of them progressive, in list
#     order, in random order and in random order with bursts of 8 presses
#     (the one decode budget holds all three within 512 MB);
#   - the first slide: program start to the first picture (the first tick
#     falls due at 1 s) in a folder of 1 and of 100,000 files, with the
#     helper reading ahead during that second against the tick doing it all.
# Prints rows for bench/run: what, ours, peer, peak MB, label (tab-separated).
#
#   bench/show.sh [BUILD_DIR] [RUNS]
set -euo pipefail
. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_show bench_load cjpeg
show=$build/bench/bench_show
load=$build/bench/bench_load
jobs=$(nproc)
mkdir "$work/held" "$work/held-prog" "$work/soak" "$work/soak-glibc" "$work/mixed" "$work/first1" "$work/first100k"
"$load" --make-ppm 6000 4000 "$work/6k.ppm" >/dev/null
"$load" --make-ppm 12000 8000 "$work/12k.ppm" >/dev/null
# Forty different files: the same picture at forty qualities.
seq 1 40 | xargs -P "$jobs" -I{} sh -c \
  'cjpeg -quality $((60 + {})) -outfile "$1/held/p$(printf %02d {}).jpg" "$1/6k.ppm"' sh "$work"
seq 1 30 | xargs -P "$jobs" -I{} sh -c \
  'cjpeg -quality $((65 + {})) -progressive -outfile "$1/held-prog/p$(printf %02d {}).jpg" "$1/6k.ppm"' sh "$work"
cjpeg -quality 90 -outfile "$work/soak/a-6k-baseline.jpg" "$work/6k.ppm"
cjpeg -quality 90 -progressive -outfile "$work/soak/b-6k-progressive.jpg" "$work/6k.ppm"
cjpeg -quality 90 -outfile "$work/soak/c-12k-baseline.jpg" "$work/12k.ppm"
cjpeg -quality 90 -progressive -outfile "$work/soak/d-12k-progressive.jpg" "$work/12k.ppm"
# 24 and 12 different files, every third progressive: COUNT QUALITY-BASE NAME PICTURE.
mixed() {
  seq 1 "$1" | xargs -P "$jobs" -I{} sh -c \
    'p=; [ $(({} % 3)) = 0 ] && p=-progressive; cjpeg -quality $(($2 + {})) $p -outfile "$1/mixed/$3-{}.jpg" "$1/$4"' \
    sh "$work" "$2" "$3" "$4"
}
mixed 24 70 m24 6k.ppm
mixed 12 78 m96 12k.ppm
rm "$work/6k.ppm" "$work/12k.ppm"
cp "$work/soak/"*.jpg "$work/soak-glibc/"
cp "$work/held/p01.jpg" "$work/first1/a.jpg"
cp "$work/held/p01.jpg" "$work/first100k/a.jpg"
(cd "$work/first100k" && seq 1 99999 | sed 's/^/n/; s/$/.jpg/' | xargs touch)

get() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
row() { printf '%s\t%s\t%s\t%s\t%s\n' "$@"; }

# On all cores, and on six (the goal's machine) where there are more.
held_rows() {
  local on=$1 deep one label
  deep=$($on "$show" --held "$work/held")
  one=$($on "$show" --held "$work/held" --depth 1)
  label="one slide decoded ahead; ours $(get depth "$deep") deep on $(get cores "$deep") cores, $(get shown "$deep") shown, $(get cpu_per_slide_ms "$deep") ms CPU a slide, $(get idle_cpu_ms "$deep") ms CPU in 0.5 s with the read-ahead full"
  row "held space 30/s, 24 MP, $(get cores "$deep") cores: median lag" "$(get lag_median_ms "$deep")" "$(get lag_median_ms "$one")" "-" "$label"
  row "held space 30/s, 24 MP, $(get cores "$deep") cores: worst lag" "$(get lag_worst_ms "$deep")" "$(get lag_worst_ms "$one")" "-" "$label"
  row "held space 30/s, 24 MP, $(get cores "$deep") cores: last after last key" "$(get settle_ms "$deep")" "$(get settle_ms "$one")" "-" "$label"
}
held_rows ""
if ((jobs > 6)) && command -v taskset >/dev/null; then held_rows "taskset -c 0-5"; fi

# 30 distinct presses in one second over progressive 24 MP photos, on six
# cores where there are more.
six=()
if ((jobs > 6)) && command -v taskset >/dev/null; then six=(taskset -c 0-5); fi
prog=$("${six[@]}" "$show" --held "$work/held-prog" --presses 30)
label="$(get shown "$prog") shown, $(get ready "$prog") of $(get depth "$prog") ready at the first key on $(get cores "$prog") cores, at most $(get at_once "$prog") decoding at once, $(get misses "$prog") misses, peak RSS $(get peak_rss_mb "$prog") MB"
row "held space 30/s, 24 MP progressive, $(get cores "$prog") cores: median lag" "$(get lag_median_ms "$prog")" "-" "-" "$label"
row "held space 30/s, 24 MP progressive, $(get cores "$prog") cores: worst lag" "$(get lag_worst_ms "$prog")" "-" "-" "$label"
row "held space 30/s, 24 MP progressive, $(get cores "$prog") cores: last after last key" "$(get settle_ms "$prog")" "-" \
  "$(get peak_rss_mb "$prog")" "$label"

seconds=${SOAK_SECONDS:-60}
ours=$("$show" --soak "$work/soak" --seconds "$seconds" --idle 20 --policy bounded)
peer=$("$show" --soak "$work/soak-glibc" --seconds "$seconds" --idle 20 --policy none)
row "soak ${seconds} s space 25/s: peak RSS" "-" "-" "$(get peak_rss_mb "$ours")" \
  "glibc defaults: $(get peak_rss_mb "$peer") MB; $(get presses "$ours") presses over 24 and 96 MP"
row "soak: RSS 20 s after the last key" "-" "-" "$(get rss_idle_mb "$ours")" \
  "glibc defaults: $(get rss_idle_mb "$peer") MB"
for order in list random bursts; do
  case $order in
    list) extra=() ;;
    random) extra=(--random) ;;
    bursts) extra=(--random --burst 8 --pause 700) ;;
  esac
  out=$("$show" --soak "$work/mixed" --seconds "$seconds" --idle 20 "${extra[@]}")
  row "soak ${seconds} s, 24 x 24 MP + 12 x 96 MP, $order: peak RSS" "-" "-" "$(get peak_rss_mb "$out")" \
    "$(get presses "$out") presses; RSS 20 s after the last key $(get rss_idle_mb "$out") MB; budget peak $(get ahead_peak_mb "$out") MB"
done

median() { sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1'; }
for folder in first1 first100k; do
  names=$([[ $folder == first1 ]] && echo 1 || echo 100000)
  ahead=() tick=() late=()
  for ((i = 0; i < runs; i++)); do
    out=$("$show" --first "$work/$folder")
    ahead+=("$(get first_ms "$out")")
    late+=("$(get late_ms "$out")")
    tick+=("$(get first_ms "$("$show" --first "$work/$folder" --no-ahead)")")
  done
  row "first picture, $names files, 24 MP" "$(printf '%s\n' "${ahead[@]}" | median)" \
    "$(printf '%s\n' "${tick[@]}" | median)" "-" \
    "the tick reading and decoding it all; ours $(printf '%s\n' "${late[@]}" | median) ms after the first tick"
done
