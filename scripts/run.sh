#!/usr/bin/env bash
# Installs only what building and running the viewer needs, builds the two
# programs in Release (no tests) into build-release/ (or $BUILD_DIR), and
# starts the viewer in FOLDER (default: the bundled sample folder). The
# viewer shows the folder it starts in. JOBS sets the build's parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-release}
"$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target zededuzuv mivrel-tool
folder=${1:-$root/samples}
cd "$folder"
exec "$build/qt/zededuzuv"
