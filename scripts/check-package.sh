#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package, as a user gets it: built by dpkg-buildpackage from a
# clean copy of the checkout, lintian with no error and no warning,
# installed with apt-get, both programs run from it, its desktop entry and
# metainfo valid where they were installed, and nothing left once purged.
#   scripts/check-package.sh
# The package's own tests (dh_auto_test) are skipped here with nocheck, as
# the test command has just run them; MIVREL_PACKAGE_TESTS=1 runs them too.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  echo "SKIPPED package check: dpkg-buildpackage or dh missing (Debian: dpkg-dev debhelper)"
  exit 0
fi

work=$(mktemp -d)
installed_by_us=0
cleanup() {
  if ((installed_by_us)); then apt-get purge -y -qq zededuzuv >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A clean copy: what git tracks, and new files it does not ignore; no build tree.
mkdir "$work/src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$root" ls-files -z -co --exclude-standard | (cd "$root" && tar --null -cf - -T -) | tar -xf - -C "$work/src"
else
  tar -C "$root" --exclude='./build*' --exclude='./out' -cf - . | tar -xf - -C "$work/src"
fi

echo "-- dpkg-buildpackage -us -uc -b"
options="parallel=$(nproc)"
[[ ${MIVREL_PACKAGE_TESTS:-0} == 1 ]] || options="nocheck $options"
if ! (cd "$work/src" && DEB_BUILD_OPTIONS=$options dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
  tail -40 "$work/build.log" >&2
  echo "FAILED: dpkg-buildpackage" >&2
  exit 1
fi
debs=("$work"/zededuzuv_*.deb)
[[ -f ${debs[0]} && ${#debs[@]} == 1 ]] || { echo "FAILED: no single zededuzuv_*.deb was made" >&2; exit 1; }
deb=${debs[0]}
echo "made $(basename "$deb")"
for program in usr/bin/zededuzuv usr/bin/mivrel-tool; do
  dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -qx "./$program" || { echo "FAILED: the package lacks /$program" >&2; exit 1; }
done

if command -v lintian >/dev/null; then
  echo "-- lintian"
  # Tags of every level are shown; only an error or a warning fails.
  lintian_ok=1
  lintian --fail-on error,warning "$work"/zededuzuv_*.changes >"$work/lintian.log" 2>&1 || lintian_ok=0
  grep -v 'running with root privileges' "$work/lintian.log" || true
  ((lintian_ok)) || { echo "FAILED: lintian" >&2; exit 1; }
  echo "lintian: no error, no warning"
else
  echo "SKIPPED lintian: not installed (Debian: lintian)"
fi

if [[ $(id -u) != 0 ]]; then
  echo "SKIPPED install check: it installs into this machine and needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' zededuzuv 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIPPED install check: zededuzuv is installed on this machine already, and is left as it is"
  exit 0
fi

echo "-- apt-get install ./$(basename "$deb")"
installed_by_us=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >"$work/install.log" 2>&1 ||
  { tail -20 "$work/install.log" >&2; echo "FAILED: apt-get install" >&2; exit 1; }
fail=0
# check WHAT COMMAND...: one line saying whether COMMAND succeeded.
check() {
  local what=$1
  shift
  if "$@" >"$work/check.out" 2>&1; then echo "ok      $what"; else
    echo "FAILED  $what" >&2
    cat "$work/check.out" >&2
    fail=1
  fi
}
owned_by_package() { [[ $(dpkg-query -S "$1" 2>/dev/null | cut -d: -f1) == zededuzuv ]]; }
check "/usr/bin/zededuzuv is the package's" owned_by_package /usr/bin/zededuzuv
check "/usr/bin/mivrel-tool is the package's" owned_by_package /usr/bin/mivrel-tool

# The programs run in a folder and home of their own, which must stay as
# they were: neither program leaves settings or scratch files behind.
home=$work/home
run=$work/run
mkdir "$home" "$run"
cp "$root/samples/"* "$run"/ 2>/dev/null || true
(cd "$run" && python3 - <<'PY'
import struct
w, h = 64, 48
pixels = b''.join(bytes(((x * 4) % 256, (y * 5) % 256, 128)) for y in range(h) for x in range(w))
size = 54 + len(pixels)
open('made.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', size, 0, 0, 54) +
    struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)
PY
)
before=$(cd "$run" && ls -A | sort)
# A desktop session's runtime folder, where Qt would otherwise make one in TMPDIR.
mkdir -m 0700 "$work/tmp" "$work/runtime"
in_env() {
  (cd "$run" && env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime" "$@")
}
version=$(in_env LC_ALL=C /usr/bin/mivrel-tool --version | head -1 || true)
check "mivrel-tool --version: $version" test "$version" = "mivrel-tool (Mivrel ZededUzuv) 1.0"
check "mivrel-tool render made.bmp -o /dev/null --sepia" in_env LC_ALL=C /usr/bin/mivrel-tool render made.bmp -o /dev/null --sepia
# The installed catalogue: a Japanese message where the locale is Japanese.
if localedef -i ja_JP -f UTF-8 "$work/ja_JP.UTF-8" >/dev/null 2>&1; then
  message=$(in_env LOCPATH="$work" LANG=ja_JP.UTF-8 /usr/bin/mivrel-tool render made.bmp 2>&1 | head -1 || true)
  check "in Japanese: $message" test "$message" = "mivrel-tool: render には -o OUT が必要です"
else
  echo "SKIPPED the Japanese message: localedef cannot make ja_JP.UTF-8 here (Debian: locales)"
fi
# The viewer: up and showing until a termination signal ends it as a close does.
status=0
in_env LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen timeout --preserve-status -s TERM 3 /usr/bin/zededuzuv \
  >"$work/viewer.log" 2>&1 || status=$?
if [[ $status == 143 ]]; then echo "ok      zededuzuv ran until SIGTERM"; else
  echo "FAILED  zededuzuv ended with status $status before the signal:" >&2; cat "$work/viewer.log" >&2; fail=1; fi
check "the programs' folder holds what it held" test "$(cd "$run" && ls -A | sort)" = "$before"
check "nothing was written under HOME" test -z "$(ls -A "$home")"
check "nothing was left in TMPDIR" test -z "$(ls -A "$work/tmp")"
check "the installed desktop entry is valid" desktop-file-validate /usr/share/applications/zededuzuv.desktop
check "the installed metainfo is valid (pedantic)" \
  appstreamcli validate --pedantic --no-net /usr/share/metainfo/io.github.mivrel.zededuzuv.metainfo.xml

echo "-- apt-get purge zededuzuv"
files=$(dpkg-query -L zededuzuv | while read -r f; do [[ -d $f ]] || echo "$f"; done)
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq zededuzuv >"$work/purge.log" 2>&1 ||
  { tail -20 "$work/purge.log" >&2; echo "FAILED: apt-get purge" >&2; exit 1; }
installed_by_us=0
left=0
while read -r f; do
  [[ -z $f ]] && continue
  if [[ -e $f || -L $f ]]; then echo "FAILED  left behind: $f" >&2; left=1; fi
done <<<"$files"
for d in /usr/share/doc/zededuzuv /etc/zededuzuv; do [[ ! -e $d ]] || { echo "FAILED  left behind: $d" >&2; left=1; }; done
if ((left)); then fail=1; else echo "ok      purge left no file of the package"; fi
check "the package is gone" test "$(dpkg-query -W -f='${Status}' zededuzuv 2>/dev/null || true)" != "install ok installed"

if ((fail)); then echo "FAILED: the package check" >&2; exit 1; fi
echo "package check passed"
