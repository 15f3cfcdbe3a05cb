#!/usr/bin/env bash
# Progressive JPEG files: a 6000 x 4000 (24 MP) and a 12000 x 8000 (96 MP)
# photo-like picture, 4:2:0 at quality 90 with cjpeg's progressive script,
# and three real photographs (bench/photos.sh: 18 MP 4:2:2, 4 MP 4:2:0 and
# 4 MP 4:4:4) made progressive by jpegtran without loss, decoded and fitted
# to the 800 x 600 panel on 1, 2, 4, 6 and all cores, against libjpeg with
# djpeg's settings, in-process and as whole processes (rows as sync.sh's).
# After each file's rows, its time split by phase (bench_progressive): the
# scans read into coefficients by our decoder against
# jpeg_read_coefficients and the whole libjpeg decode, on one thread; then
# on each thread count the scans, the output pass and the loader's whole
# decode. A goal line for the photos; the last line gives the load average
# before and after: the machine may be shared.
#
#   bench/progressive.sh [BUILD_DIR] [RUNS]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_load bench_progressive cjpeg djpeg jpegtran taskset
. "$(dirname "$0")/decode-common.sh"
. "$(dirname "$0")/photos.sh"

"$bench" --make-ppm 6000 4000 "$work/pic.ppm" >/dev/null
cjpeg -quality 90 -progressive -outfile "$work/24mp.jpg" "$work/pic.ppm"
rm "$work/pic.ppm"
"$bench" --make-ppm 12000 8000 "$work/big.ppm" >/dev/null
cjpeg -quality 90 -progressive -outfile "$work/96mp.jpg" "$work/big.ppm"
rm "$work/big.ppm"

# The phases of one file, on one line: the scans on one thread against
# jpeg_read_coefficients and the whole libjpeg decode, the loader's whole
# decode on one thread (libjpeg's road), then on each other thread count
# the scans + what the output pass adds to them (its stripes run beside
# the scans) = the loader's whole decode; the scans with no scan cut into
# chunks; each AC refinement scan's skim against its decode on one thread.
phases_line() {  # what file
  "$build/bench/bench_progressive" --runs "$runs" "$2" | awk -v what="$1" '
    { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] } }
    NR == 1 { line = sprintf("phases %s: scans on 1 thread %s ms, jpeg_read_coefficients %s, libjpeg whole %s;", what,
                             v["ours_ms"], v["library_ms"], v["djpeg_ms"]) }
    /^threads=/ && v["output_ms"] == "-" { line = line sprintf(" 1 thr (libjpeg road) %s;", v["whole_ms"]) }
    /^threads=/ && v["output_ms"] != "-" {
      line = line sprintf(" %s thr %s+%s=%s", v["threads"], v["scans_ms"], v["output_ms"], v["whole_ms"])
      unchunked = unchunked sprintf(" %s thr %s", v["threads"], v["unchunked_ms"]) }
    /^refine/ { skims = skims sprintf(" scan %s %s/%s", substr($1, 7), v["skim_ms"], v["decode_ms"]) }
    END { print line " (scans+output=whole ms); scans with no chunks:" unchunked "; skim/decode ms:" skims }'
}

table_header
decode_rows "24MP progressive" "$work/24mp.jpg"
decode_rows "96MP progressive" "$work/96mp.jpg"
phases_line 24mp "$work/24mp.jpg"
phases_line 96mp "$work/96mp.jpg"

# Three real photographs, made progressive without loss: the coefficients
# are the photograph's own, the scan script cjpeg's.
: >"$work/rows"
if photos_ready; then
  for ((i = 0; i < ${#bench_photos[@]}; i += 2)); do
    what=${bench_photos[i]}
    jpegtran -progressive -copy none -outfile "$work/photo.jpg" "${bench_photos[i + 1]}"
    decode_rows "$what" "$work/photo.jpg" | tee -a "$work/rows"
    phases_line "$what" "$work/photo.jpg"
  done
  # The goal, from the 6-core rows: in-process / whole processes.
  awk '/, 6 (threads|cores, processes) / {
         name = substr($0, 1, index($0, ", 6 ") - 1); split(substr($0, 40), f, " ")
         if (!(name in r)) { order[n++] = name; r[name] = f[3] } else r[name] = r[name] "/" f[3]
         if (f[3] == "-" || f[3] + 0 > 0.55) miss = 1 }
       END { for (i = 0; i < n; ++i) s = s sprintf("%s %s %s", i ? "," : "", order[i], r[order[i]])
             printf "goal real progressive photos <= 0.55 x djpeg on 6 cores (in-process/processes):%s: %s\n",
                    s, n == 0 ? "not measured" : miss ? "missed" : "met" }' "$work/rows"
fi
load_line
