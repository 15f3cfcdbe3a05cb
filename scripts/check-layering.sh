#!/usr/bin/env bash
# The house rules that keep the floors apart, checked on the source tree:
#  - each folder includes only the folders its row below names (itself
#    always); every include of a project header is checked, so an arrow up or
#    sideways that the table does not name fails;
#  - Qt headers only in the shell (qt/) and the tests;
#  - outside app/, a file that knows TSlideForm defines its handlers only and
#    says so in its name (*Handlers.cpp); the tool and the shell drive the
#    form and are exempt;
#  - every build list names its sources (no file(GLOB)).
#   scripts/check-layering.sh [ROOT]
set -uo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
fail=0
report() { echo "check-layering: $1" >&2; printf '  %s\n' $2 >&2; fail=1; }

sources() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) 2>/dev/null; }

# Who may include whom. The sideways arrows between the rooms, and the
# handler files' arrow up to app/SlideForm.h, are explained in
# docs/ARCHITECTURE.md.
declare -A may=(
  [base]=""
  [io]="base"
  [image]="base"
  [components]="image base"
  [protect]="components io image base"
  [slideshow]="protect components io image base"
  [imageops]="components io image base"
  [app]="slideshow protect imageops components io image base"
  [tools]="app slideshow protect imageops components io image base"
  [qt]="app slideshow protect imageops components io image base"
  [bench]="tests app slideshow protect imageops components io image base"
  [fuzz]="tests app slideshow protect imageops components io image base"
)
# Handler files reach up to the form they belong to; the program entry
# starts the Qt shell.
handler_up="app"
entry_up="qt"

for floor in "${!may[@]}"; do
  allowed=" $floor ${may[$floor]} "
  while IFS= read -r line; do
    file=${line%%:*}
    target=${line#*\"}
    target=${target%%/*}
    [[ $allowed == *" $target "* ]] && continue
    [[ $file == *Handlers.cpp && $target == "$handler_up" ]] && continue
    [[ $file == app/ZededUzuv.cpp && $target == "$entry_up" ]] && continue
    report "$floor/ may not include $target/:" "$file"
  done < <(sources "$floor" | xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]+/' |
           sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/:/')
done

hits=$(sources base io image components app slideshow protect imageops tools bench fuzz |
       xargs -r grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' || true)
[[ -n $hits ]] && report "Qt headers below the shell (only qt/ and tests/ may include them):" "$hits"

hits=$(sources slideshow protect imageops | xargs -r grep -lE '#[[:space:]]*include[[:space:]]*"app/SlideForm\.h"' |
       grep -vE 'Handlers\.cpp$' || true)
[[ -n $hits ]] && report "files that know TSlideForm but are not handler files (*Handlers.cpp):" "$hits"

hits=$(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' -print0 | xargs -0 -r grep -l 'file(GLOB' || true)
[[ -n $hits ]] && report "build lists that glob instead of naming their sources:" "$hits"

((fail)) || echo "check-layering: ok"
exit $fail
