#!/usr/bin/env bash
# Progressive JPEG files: a 6000 x 4000 (24 MP) and a 12000 x 8000 (96 MP)
# photo-like picture, 4:2:0 at quality 90 with cjpeg's progressive script,
# decoded and fitted to the 800 x 600 panel on 1, 2, 4, 6 and all cores,
# against libjpeg with djpeg's settings, in-process and as whole processes
# (rows as sync.sh's). Then the time split by phase, in-process on one core
# and in step on all (bench_progressive): the scans read into coefficients
# by our decoder against jpeg_read_coefficients, against the whole decode.
# The last line gives the load average before and after: the machine may
# be shared.
#
#   bench/progressive.sh [BUILD_DIR] [RUNS]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_load bench_progressive cjpeg djpeg taskset
. "$(dirname "$0")/decode-common.sh"

"$bench" --make-ppm 6000 4000 "$work/pic.ppm" >/dev/null
cjpeg -quality 90 -progressive -outfile "$work/24mp.jpg" "$work/pic.ppm"
rm "$work/pic.ppm"
"$bench" --make-ppm 12000 8000 "$work/big.ppm" >/dev/null
cjpeg -quality 90 -progressive -outfile "$work/96mp.jpg" "$work/big.ppm"
rm "$work/big.ppm"

table_header
decode_rows "24MP progressive" "$work/24mp.jpg"
decode_rows "96MP progressive" "$work/96mp.jpg"
for file in 24mp 96mp; do
  echo "phases $file: $("$build/bench/bench_progressive" --runs "$runs" "$work/$file.jpg" | tr '\n' ' ')"
done
load_line
