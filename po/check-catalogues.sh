#!/usr/bin/env bash
# Every catalogue in po/LINGUAS compiles with msgfmt --check and translates
# every text the tool's sources mark (Tr, NoTr): none is left in English.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if ! command -v xgettext >/dev/null || ! command -v msgcmp >/dev/null; then
  echo "SKIPPED: xgettext or msgcmp missing (Debian: gettext)"
  exit 0
fi
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
"$root/po/update-pot.sh" "$pot"
fail=0
while read -r lang; do
  [[ -z $lang || $lang == \#* ]] && continue
  msgfmt --check --statistics -o /dev/null "$root/po/$lang.po" || fail=1
  msgcmp "$root/po/$lang.po" "$pot" || fail=1
  # A fuzzy or empty translation is English on screen.
  if msgattrib --only-fuzzy --no-obsolete "$root/po/$lang.po" | grep -q '^msgid'; then
    echo "po/$lang.po has fuzzy entries" >&2
    fail=1
  fi
done <"$root/po/LINGUAS"
exit $fail
