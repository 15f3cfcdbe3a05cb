#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and checks the layout the
# desktop needs: both programs (the viewer only when it was built), the menu
# entry accepted by desktop-file-validate, the AppStream metainfo accepted by
# appstreamcli, both manual pages read by man without a warning, and the icon
# in the hicolor theme at every size plus the scalable drawing.
#   scripts/check-install.sh BUILD_DIR [VIEWER_BUILT: 1 or 0]
set -euo pipefail
build=$1
viewer=${2:-0}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
need() {
  if [[ -e $prefix/$1 ]]; then echo "ok      $1"; else echo "MISSING $1" >&2; fail=1; fi
}
need bin/mivrel-tool
need share/locale/ja/LC_MESSAGES/mivrel-tool.mo
[[ -x $prefix/bin/mivrel-tool ]] || { echo "bin/mivrel-tool is not executable" >&2; fail=1; }
if [[ $viewer == 1 ]]; then need bin/zededuzuv; fi
entry=share/applications/zededuzuv.desktop
need "$entry"
if [[ -e $prefix/$entry ]]; then
  if ! desktop-file-validate "$prefix/$entry"; then echo "desktop-file-validate refused $entry" >&2; fail=1; fi
  for line in 'Exec=zededuzuv' 'Icon=zededuzuv' 'Type=Application' 'Categories=Graphics;Viewer;' 'Terminal=false' \
              'Name=Mivrel Slide Show' $'Name[ja]=Mivrel\u3000スライドショー' 'GenericName[ja]=スライドショービューア' \
              'Comment[ja]=フォルダーの JPEG と BMP の画像を順に表示します'; do
    grep -qxF "$line" "$prefix/$entry" || { echo "$entry lacks the line: $line" >&2; fail=1; }
  done
fi
metainfo=share/metainfo/io.github.mivrel.zededuzuv.metainfo.xml
need "$metainfo"
if [[ -e $prefix/$metainfo ]]; then
  if ! appstreamcli validate --pedantic --no-net "$prefix/$metainfo"; then
    echo "appstreamcli refused $metainfo" >&2
    fail=1
  fi
  # One program name: the menu entry's is the software centre's, in each language.
  for lang in '' ja; do
    key=Name${lang:+[$lang]}
    entry_name=$(awk -v k="$key=" 'index($0, k) == 1 { print substr($0, length(k) + 1); exit }' "$prefix/$entry")
    if [[ -n $lang ]]; then tag="<name xml:lang=\"$lang\">"; else tag='<name>'; fi
    grep -qF "$tag$entry_name</name>" "$prefix/$metainfo" ||
      { echo "$metainfo does not name the program '$entry_name' as $entry's $key does" >&2; fail=1; }
  done
  grep -qF '<project_license>MIT</project_license>' "$prefix/$metainfo" ||
    { echo "$metainfo does not say the licence is MIT" >&2; fail=1; }
  grep -qF '<launchable type="desktop-id">zededuzuv.desktop</launchable>' "$prefix/$metainfo" ||
    { echo "$metainfo does not launch zededuzuv.desktop" >&2; fail=1; }
fi
for man1 in share/man/man1/zededuzuv.1 share/man/man1/mivrel-tool.1 \
            share/man/ja/man1/zededuzuv.1 share/man/ja/man1/mivrel-tool.1; do
  need "$man1"
  [[ -e $prefix/$man1 ]] || continue
  # Any diagnostic of groff (a bad request, a line it cannot fit) is a fault.
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$prefix/$man1" 2>&1 >/dev/null)
  if [[ -n $warnings ]]; then echo "man --warnings on $man1:" >&2; echo "$warnings" >&2; fail=1; fi
  LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$prefix/$man1" 2>/dev/null | grep -qE "^(NAME|名前)" ||
    { echo "$man1 has no NAME section" >&2; fail=1; }
done
for size in 16 22 24 32 48 64 128 256; do need "share/icons/hicolor/${size}x${size}/apps/zededuzuv.png"; done
need share/icons/hicolor/scalable/apps/zededuzuv.svg
svg=$prefix/share/icons/hicolor/scalable/apps/zededuzuv.svg
if [[ -e $svg ]] && ! grep -q '<svg[^>]*viewBox=' "$svg"; then echo "zededuzuv.svg has no viewBox" >&2; fail=1; fi
icons=$(cd "$prefix" && find share/icons/hicolor -path '*/apps/zededuzuv.*' 2>/dev/null | sort)
for icon in $icons; do
  # A size folder holds a picture of that size.
  if [[ $icon =~ /([0-9]+)x([0-9]+)/apps/zededuzuv\.png$ ]]; then
    b=($(od -An -v -tu1 -N24 "$prefix/$icon"))
    dims=not-png
    if ((${#b[@]} == 24)) && [[ ${b[1]} == 80 && ${b[2]} == 78 && ${b[3]} == 71 ]]; then
      dims="$(((b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19]))x$(((b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23]))"
    fi
    [[ $dims == "${BASH_REMATCH[1]}x${BASH_REMATCH[2]}" ]] || { echo "$icon is $dims" >&2; fail=1; }
  fi
done
exit $fail
