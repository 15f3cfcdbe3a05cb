# SPDX-License-Identifier: MIT
# Sourced first by the benchmark scripts, with BUILD_DIR and RUNS (either
# may be empty) and the programs the script needs:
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

# COUNT empty files in DIR named as a camera and a scanner would name them:
# mixed case, digits and two kinds, so that sorting them does real work.
make_image_names() {
  (cd "$1" && seq 1 "$2" | awk '{ printf "%s%05d_Photo_%d.%s\n", ($1 % 3 ? "img" : "IMG"), ($1 * 7919) % 100000, $1, ($1 % 2 ? "jpg" : "BMP") }' | xargs touch)
}
