# SPDX-License-Identifier: MIT
# Shared by the decode benchmarks (load.sh, sync.sh), sourced after
# setup.sh: $runs runs per figure, $bench the build's bench_load.
bench=$build/bench/bench_load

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
  printf '%-30s %9s %10s %6s %8s  %s\n' "$1" "$2" "$3" "$ratio" "$4" "$5"
}
