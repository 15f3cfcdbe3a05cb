# SPDX-License-Identifier: MIT
# Sourced first by the benchmark scripts that take [BUILD_DIR] [RUNS]:
#   . "$(dirname "$0")/setup.sh" "${1:-}" "${2:-}" NAME...
# Each NAME is a program the script needs: bench_* from the build's bench/,
# anything else from PATH (cjpeg, djpeg and jpegtran come with
# libjpeg-turbo-progs). Sets $root, $build (default build/), $runs (runs per
# figure, default 5) and $work, a scratch folder removed at exit.

script=$(basename "$0")
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-5}
shift 2
for name in "$@"; do
  if [[ $name == bench_* ]]; then
    [[ -x $build/bench/$name ]] ||
      { echo "$script: $build/bench/$name not found; build it first (cmake --build $build --target $name)" >&2; exit 1; }
  else
    command -v "$name" >/dev/null || { echo "$script: $name not found" >&2; exit 1; }
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
