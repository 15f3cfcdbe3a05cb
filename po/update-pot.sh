#!/usr/bin/env bash
# Writes the tool's message template (po/mivrel-tool.pot) from its sources:
# every text marked with Tr or NoTr. Then `msgmerge -U po/LANG.po
# po/mivrel-tool.pot` brings a catalogue up to date.
#   po/update-pot.sh [OUTPUT]      (default: po/mivrel-tool.pot)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/po/mivrel-tool.pot}
cd "$root"
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=NoTr --add-comments=TRANSLATORS: \
  --package-name=mivrel-tool --msgid-bugs-address="the Mivrel ZededUzuv authors" --no-location --sort-output \
  --copyright-holder="the Mivrel ZededUzuv authors" -o "$out" tools/*.cpp
