#!/usr/bin/env bash
# The parallel decode of JPEG files without restart markers: a 6000 x 4000
# (24 MP) and a 12000 x 8000 (96 MP) photo-like picture, baseline 4:2:0 at
# quality 90 as cjpeg writes it (standard tables, and optimised ones: "opt"),
# decoded and fitted to the 800 x 600 panel on 1, 2, 4, 6 and all cores,
# against libjpeg with djpeg's settings.
#
# In-process rows run our reader with DecodeOptions::threads = N against a
# plain libjpeg loop doing what `djpeg -dct float -ppm` does, in the same
# program (bench_load), median of RUNS decodes. "processes" rows time whole
# processes: `bench_load --runs 1` under `taskset` on the first N cores (the
# reader picks its threads from the cores it may use) against djpeg itself
# on the same cores writing to /dev/null, median of RUNS runs. A hostile file whose parses
# never meet is timed against its own decode on one thread. The last line
# gives the load average before and after: the machine may be shared.
#
#   bench/sync.sh [BUILD_DIR] [RUNS]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

. "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" bench_load cjpeg djpeg taskset
. "$(dirname "$0")/decode-common.sh"

"$bench" --make-ppm 6000 4000 "$work/pic.ppm" >/dev/null
cjpeg -quality 90 -outfile "$work/24mp.jpg" "$work/pic.ppm"
cjpeg -quality 90 -optimize -outfile "$work/24mp-optimised.jpg" "$work/pic.ppm"
rm "$work/pic.ppm"
"$bench" --make-ppm 12000 8000 "$work/big.ppm" >/dev/null
cjpeg -quality 90 -outfile "$work/96mp.jpg" "$work/big.ppm"
rm "$work/big.ppm"


table_header
for file in 24mp 24mp-optimised 96mp; do
  case $file in
    24mp) what="24MP" ;;
    24mp-optimised) what="24MP opt" ;;
    96mp) what="96MP" ;;
  esac
  decode_rows "$what" "$work/$file.jpg"
done
# A stream whose parses never meet: the parse's work is lost and the file
# decodes on one thread; against its own decode on one thread.
"$bench" --make-hostile unsynced 6000 4000 "$work/unsynced.jpg"
ref=$(inproc_ms --threads 1 "$work/unsynced.jpg")
for n in "${cores[@]:1}"; do
  print_row "unsynced 24MP, $n threads" "$(inproc_ms --threads "$n" "$work/unsynced.jpg")" "$ref" "-" \
    "the same file decoded on one thread (ours)"
done
load_line
