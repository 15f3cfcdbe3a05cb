#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer in FOLDER (default:
# the bundled sample folder). The viewer shows the folder it starts in.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
folder=${1:-$root/samples}
cd "$folder"
exec "${BUILD_DIR:-$root/build}/qt/zededuzuv"
