#!/usr/bin/env bash
# The house rules that keep the floors apart, checked on the source tree:
#  - Qt headers only in the shell (qt/) and the tests;
#  - platform/ includes nothing of the floors above it;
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

hits=$(sources app slideshow protect imageops platform tools bench fuzz | xargs -r grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' || true)
[[ -n $hits ]] && report "Qt headers below the shell (only qt/ and tests/ may include them):" "$hits"

hits=$(sources platform | xargs -r grep -lE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(app|slideshow|protect|imageops|qt|tools)/' || true)
[[ -n $hits ]] && report "platform/ includes a floor above it:" "$hits"

hits=$(sources slideshow protect imageops platform | xargs -r grep -lE '#[[:space:]]*include[[:space:]]*"app/SlideForm\.h"' | grep -vE 'Handlers\.cpp$' || true)
[[ -n $hits ]] && report "files that know TSlideForm but are not handler files (*Handlers.cpp):" "$hits"

hits=$(find . -name CMakeLists.txt -not -path './build*' -not -path './.git/*' -print0 | xargs -0 -r grep -l 'file(GLOB' || true)
[[ -n $hits ]] && report "build lists that glob instead of naming their sources:" "$hits"

((fail)) || echo "check-layering: ok"
exit $fail
