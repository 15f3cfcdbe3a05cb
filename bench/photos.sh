# SPDX-License-Identifier: MIT
# Real photographs nobody here made, from Debian's wallpaper packages, for
# the progressive benchmarks; sourced after setup.sh. photos_ready installs
# the packages that are missing (as root, or through sudo) and says in one
# line why it cannot when it cannot.
photo_packages=(mate-backgrounds plasma-workspace-wallpapers ukui-wallpapers)

# The three timed photographs, made progressive by jpegtran: a short name
# (it heads the rows), then the file.
bench_photos=(
  "photo 18MP 4:2:2" /usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg
  "photo 4MP 4:2:0" /usr/share/backgrounds/mate/nature/TwoWings.jpg
  "photo 4MP 4:4:4" /usr/share/wallpapers/Path/contents/images/2560x1600.jpg
)

photos_ready() {
  local missing=() p
  for p in "${photo_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "$script: installing ${missing[*]} for the real photos" >&2
    local sudo=; [[ $(id -u) == 0 ]] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      { echo "$script: real photos skipped: cannot install ${missing[*]} (Debian packages)"; return 1; }
  fi
  for ((p = 1; p < ${#bench_photos[@]}; p += 2)); do
    [[ -f ${bench_photos[p]} ]] || { echo "$script: real photos skipped: ${bench_photos[p]} is not there"; return 1; }
  done
}

# Every JPEG file the packages hold, one a line (links to them left out).
package_jpegs() {
  dpkg -L "${photo_packages[@]}" | grep -iE '\.jpe?g$' | while read -r f; do [[ -f $f && ! -L $f ]] && echo "$f"; done
}
