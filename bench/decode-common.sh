# SPDX-License-Identifier: MIT
# Shared by the decode benchmarks (load.sh, sync.sh), sourced after
# setup.sh: $runs runs per figure, $bench the build's bench_load.
bench=$build/bench/bench_load

# The cores each figure is taken on: 1, 2, 4, 6 and all.
all=$(nproc)
cores=(1 2 4 6)
((all > 6)) && cores+=("$all")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)

# The table's header, and its last line: the load average before and after.
# The case column is 38 characters wide (bench/run cuts the rows there).
table_header() {
  printf '%-38s %9s %10s %6s %8s  %s\n' "case" "ours ms" "djpeg ms" "ratio" "peak MB" "reference"
}
load_line() {
  echo "load average before: $load_before; after: $(cut -d' ' -f1-3 /proc/loadavg) ($all CPUs)"
}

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

# The in-process figure of one bench_load run: median_ms, or "failed".
inproc_ms() {
  local out
  out=$("$bench" --runs "$runs" "$@" 2>&1) || { echo "failed"; return; }
  sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out"
}

print_row() {  # case ours peer peak label
  local ratio
  ratio=$(awk -v a="$2" -v b="$3" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "%.2f", a / b; else print "-" }')
  printf '%-38s %9s %10s %6s %8s  %s\n' "$1" "$2" "$3" "$ratio" "$4" "$5"
}

# The rows of one file on each of $cores: in-process against a plain libjpeg
# loop as djpeg does it, then whole processes under taskset against djpeg
# on the same cores (on a shared machine the first cores may be busy).
decode_rows() {  # what file
  local what=$1 f=$2 ref n out ours peak on
  ref=$(inproc_ms --djpeg "$f")
  for n in "${cores[@]}"; do
    out=$("$bench" --runs "$runs" --threads "$n" "$f" 2>&1) || out=""
    ours=$(sed -n 's/.*median_ms=\([0-9.]*\).*/\1/p' <<<"$out")
    peak=$(sed -n 's/.*peak_mb=\([0-9.-]*\).*/\1/p' <<<"$out")
    print_row "$what, $n threads" "${ours:-failed}" "$ref" "${peak:--}" \
      "in-process libjpeg as djpeg -dct float -ppm"
  done
  for n in "${cores[@]}"; do
    on=(taskset -c "0-$((n - 1))")
    print_row "$what, $n cores, processes" \
      "$(median_ms "${on[@]}" "$bench" --runs 1 "$f")" \
      "$(median_ms "${on[@]}" djpeg -dct float -ppm -outfile /dev/null "$f")" "-" \
      "whole processes: ${on[*]} bench_load --runs 1 against djpeg -dct float -ppm -outfile /dev/null"
  done
}
