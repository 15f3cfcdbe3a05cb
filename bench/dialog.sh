#!/usr/bin/env bash
# The file dialog's listing of a generated folder of 100,000 image names (or
# COUNT): the read on a worker and its landing on the GUI thread, which is
# what the dialog cannot answer during.
# Usage: bench/dialog.sh [BUILD_DIR] [COUNT]   (a build with the Qt shell and its tests)
set -euo pipefail
. "$(dirname "$0")/setup.sh" "${1:-}" ""
count=${2:-100000}
bin=$build/tests/qt/bench_dialog
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 1; }
mkdir "$work/pics"
make_image_names "$work/pics" "$count"
read -r reading landing listed < <(QT_QPA_PLATFORM=offscreen "$bin" "$work/pics" 5)
printf '%-28s %12s %12s\n' "what" "worker ms" "GUI ms"
printf '%-28s %12s %12s\n' "dialog lists $listed names" "$reading" "$landing"
