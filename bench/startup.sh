#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up of mivrel-tool as whole processes, measured in one run:
# `mivrel-tool --version` against /bin/true, and `render` of a 2 MP
# (1920 x 1080) JPEG to /dev/null against `djpeg -dct float` decoding it to
# /dev/null, as PPM and as BMP (the tool's own output format). With hyperfine (Debian: hyperfine) its means, else medians of
# RUNS runs timed here. Rows: what, ours ms, peer ms, note (tab-separated).
#
#   bench/startup.sh BUILD_DIR [RUNS]     BUILD_DIR: a Release build with bench_load
set -euo pipefail
build=$1
runs=${2:-20}
tool=$build/tools/mivrel-tool
[[ -x $tool && -x $build/bench/bench_load ]] || { echo "startup.sh: build mivrel-tool and bench_load in $build" >&2; exit 1; }
command -v djpeg >/dev/null || { echo "startup.sh: djpeg not found (libjpeg-turbo-progs)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_load" --make-ppm 1920 1080 "$work/pic.ppm" >/dev/null
cjpeg -quality 90 -outfile "$work/pic.jpg" "$work/pic.ppm"
rm "$work/pic.ppm"

# Mean ms of each command, in the order given.
times() {
  if command -v hyperfine >/dev/null; then
    local args=() c
    for c in "$@"; do args+=("$c"); done
    hyperfine -N --warmup 10 --runs "$((runs * 10))" --export-json "$work/h.json" "${args[@]}" >/dev/null 2>&1
    python3 -c 'import json,sys; [print("%.2f" % (r["mean"] * 1000)) for r in json.load(open(sys.argv[1]))["results"]]' \
      "$work/h.json"
  else
    local c i s e t
    for c in "$@"; do
      t=()
      for ((i = 0; i < runs; i++)); do
        s=$(date +%s%N)
        $c >/dev/null 2>&1
        e=$(date +%s%N)
        t+=($(((e - s) / 1000)))
      done
      printf '%s\n' "${t[@]}" | sort -n | awk -v n="$runs" 'NR == int(n / 2) + 1 { printf "%.2f\n", $1 / 1000 }'
    done
  fi
}
how=$(command -v hyperfine >/dev/null && echo "hyperfine means" || echo "medians")
relocs() {
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null | awk '/:[ \t]+number of relocations:/ { s = $NF } /relative relocations:/ { r = $NF } END { print s " symbol + " r " relative relocations" }'
}
mapfile -t v < <(times "$tool --version" "/bin/true")
printf '%s\t%s\t%s\t%s\n' "start: mivrel-tool --version" "${v[0]}" "${v[1]}" "/bin/true ($how; $(relocs "$tool" --version))"
mapfile -t r < <(times "$tool render $work/pic.jpg -o /dev/null" "djpeg -dct float -outfile /dev/null $work/pic.jpg" \
  "djpeg -dct float -bmp -outfile /dev/null $work/pic.jpg")
printf '%s\t%s\t%s\t%s\n' "start: render 1920x1080 jpg to /dev/null" "${r[0]}" "${r[1]}" "djpeg -dct float -outfile /dev/null ($how)"
printf '%s\t%s\t%s\t%s\n' "start: render 1920x1080 jpg, peer to BMP" "${r[0]}" "${r[2]}" "djpeg -dct float -bmp -outfile /dev/null ($how)"
