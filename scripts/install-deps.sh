#!/usr/bin/env bash
# Installs the Debian packages a job needs, only those missing.
#   scripts/install-deps.sh run    building and running the viewer and the tool
#   scripts/install-deps.sh test   that, and everything the tests, the
#                                  sanitizer and fuzz builds and the install
#                                  check, the package check (dpkg-dev,
#                                  debhelper, lintian) and the start-up
#                                  benchmark (hyperfine) use (the default)
set -euo pipefail
mode=${1:-test}

# To build: compiler, CMake, Qt, libjpeg-turbo, ICU, gettext (msgfmt for the
# tool's catalogues). To run: a Japanese font
# (the interface is Japanese) and Qt's Japanese translations (its own dialogs).
run_packages=(
  cmake make g++ pkg-config
  qt6-base-dev libgl-dev libxcb1-dev
  libjpeg62-turbo-dev
  libicu-dev
  libssl-dev
  gettext
  fonts-noto-cjk qt6-translations-l10n
)
test_packages=(
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libjpeg-turbo-progs imagemagick python3
  xvfb xauth x11-apps xdotool openbox weston xwayland
  mutter sway x11-xserver-utils grim qt6-wayland
  clang libclang-rt-14-dev
  desktop-file-utils appstream man-db groff-base time
  gettext locales
  dpkg-dev debhelper lintian hyperfine
)

case $mode in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
else
  echo "Nothing to install: every package for '$mode' is there."
fi
