#!/usr/bin/env bash
# Bit-exact sweep over real photographs: every JPEG file of the wallpaper
# packages (bench/photos.sh) made progressive without loss by jpegtran with
# several scan scripts, each decoded by the slide loader at its own size on
# 1, 2, 3, 6 and 15 threads and compared pixel for pixel with libjpeg's own
# picture, and read from the file fitted to the panel on 2 to 15 threads
# against the same on one (bench_progressive --exact). Prints each
# mismatch, then the counts of files, scripts, thread counts and
# mismatches; exits 1 on a mismatch.
#
#   bench/progressive-exact.sh [BUILD_DIR]    BUILD_DIR: a Release build (default build/)
set -euo pipefail

. "$(dirname "$0")/setup.sh" "${1:-}" 1 bench_progressive jpegtran
. "$(dirname "$0")/photos.sh"
photos_ready || exit 0

# The scripts, for three components (*.colour) and for one (*.grey). Each
# codes every bit of every coefficient, so none leaves blocks to smooth.
write_scripts() {
  cat >"$work/spectral.colour" <<'S'
0,1,2: 0-0, 0, 0; 0: 1-2, 0, 0; 0: 3-9, 0, 0; 0: 10-63, 0, 0; 2: 1-63, 0, 0; 1: 1-10, 0, 0; 1: 11-63, 0, 0;
S
  cat >"$work/spectral.grey" <<'S'
0: 0-0, 0, 0; 0: 1-2, 0, 0; 0: 3-9, 0, 0; 0: 10-63, 0, 0;
S
  cat >"$work/approximation.colour" <<'S'
0,1,2: 0-0, 0, 3; 0: 1-63, 0, 3; 1: 1-63, 0, 2; 2: 1-63, 0, 1; 0,1,2: 0-0, 3, 2;
0: 1-63, 3, 2; 0: 1-63, 2, 1; 1: 1-63, 2, 1; 0,1,2: 0-0, 2, 1; 2: 1-63, 1, 0;
0: 1-63, 1, 0; 0,1,2: 0-0, 1, 0; 1: 1-63, 1, 0;
S
  cat >"$work/approximation.grey" <<'S'
0: 0-0, 0, 3; 0: 1-63, 0, 3; 0: 0-0, 3, 2; 0: 1-63, 3, 2; 0: 1-63, 2, 1; 0: 0-0, 2, 1; 0: 1-63, 1, 0; 0: 0-0, 1, 0;
S
  # Separate DC scans first, chroma before luma's bands, refinements of
  # narrow luma bands last: the order some photo editors write.
  cat >"$work/editor.colour" <<'S'
0: 0-0, 0, 1; 1: 0-0, 0, 1; 2: 0-0, 0, 1; 1: 1-63, 0, 1; 2: 1-63, 0, 1; 0: 1-5, 0, 2; 0: 6-63, 0, 2;
0,1,2: 0-0, 1, 0; 2: 1-63, 1, 0; 1: 1-63, 1, 0; 0: 1-5, 2, 1; 0: 6-63, 2, 1; 0: 1-5, 1, 0; 0: 6-63, 1, 0;
S
  cat >"$work/editor.grey" <<'S'
0: 0-0, 0, 1; 0: 1-5, 0, 2; 0: 6-63, 0, 2; 0: 0-0, 1, 0; 0: 1-5, 2, 1; 0: 6-63, 2, 1; 0: 1-5, 1, 0; 0: 6-63, 1, 0;
S
  # Luma one scan a coefficient, chroma in bands of 8 (jpegtran reads at
  # most 100 scans of a script).
  local k
  {
    echo "0,1,2: 0-0, 0, 0;"
    for k in $(seq 1 63); do echo "0: $k-$k, 0, 0;"; done
    for k in $(seq 1 8 63); do echo "1: $k-$((k + 7 > 63 ? 63 : k + 7)), 0, 0; 2: $k-$((k + 7 > 63 ? 63 : k + 7)), 0, 0;"; done
  } >"$work/coefficient.colour"
  { echo "0: 0-0, 0, 0;"; for k in $(seq 1 63); do echo "0: $k-$k, 0, 0;"; done; } >"$work/coefficient.grey"
}
write_scripts

# name <TAB> jpegtran options (a scans file named without its suffix)
scripts=(
  "default	"
  "default, restart every row	-restart 1"
  "spectral	-scans spectral"
  "spectral, restart every 7 MCUs	-restart 7B -scans spectral"
  "approximation	-scans approximation"
  "approximation, restart every row	-restart 1 -scans approximation"
  "per coefficient	-scans coefficient"
  "editor-like	-scans editor"
)

# The file made progressive with script entry $2 into $3; false when
# jpegtran does not take it.
make_progressive() {  # source script-entry out
  local opts=${2#*$'\t'} args=() o
  for o in $opts; do
    case $o in
      spectral | approximation | coefficient | editor) args+=("$work/$o.colour") ;;
      *) args+=("$o") ;;
    esac
  done
  jpegtran -progressive -copy none "${args[@]}" -outfile "$3" "$1" 2>/dev/null && return
  # One component: the grey scripts.
  args=("${args[@]/%.colour/.grey}")
  jpegtran -progressive -copy none "${args[@]}" -outfile "$3" "$1" 2>/dev/null
}

files=0 made=0 decodes=0 ours=0 mismatches=0 failed=0
while read -r photo; do
  files=$((files + 1))
  batch=()
  for i in "${!scripts[@]}"; do
    out=$work/$files-$i.jpg
    if make_progressive "$photo" "${scripts[i]}" "$out"; then batch+=("$out"); else failed=$((failed + 1)); fi
  done
  made=$((made + ${#batch[@]}))
  result=$("$build/bench/bench_progressive" --exact "${batch[@]}") || true
  while read -r line; do
    if [[ $line == "exact files="* ]]; then
      read -r _ _ d o m <<<"$line"
      decodes=$((decodes + ${d#decodes=})) ours=$((ours + ${o#ours=})) mismatches=$((mismatches + ${m#mismatches=}))
    elif [[ $line != *": same"* ]]; then
      f=${line#exact }; f=${f%%:*}; i=${f##*-}; i=${i%.jpg}
      echo "exact mismatch: $photo, ${scripts[i]%%$'\t'*}: ${line#*: }"
    fi
  done <<<"$result"
  rm -f "${batch[@]}"
done < <(package_jpegs)

echo "exact: ${#photo_packages[@]} packages (${photo_packages[*]}), $files JPEG files, ${#scripts[@]} scripts," \
  "$made progressive files ($failed not made), $ours of them on our road; threads 1 2 3 6 15 at full size" \
  "against libjpeg, 2 3 6 15 fitted from the file against 1: $decodes decodes, $mismatches mismatches"
((mismatches == 0))
