#!/usr/bin/env bash
# Holds each catalog to the sources: every message the code passes to
# translated(), translatedText() or usage(), and every piece of strivane-cli's help
# (paragraph(), optionHelp()), has a translation, and no translation is left
# over from a message the code no longer has.
#
#   catalog_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$source_dir"
xgettext --from-code=UTF-8 -k -ktranslated -ktranslatedText -kusage -kparagraph -koptionHelp:2 --package-name=strivane -o "$scratch/strivane.pot" \
  errors/*.cpp file/*.cpp cli/*.cpp render/*.cpp convert/*.cpp codecs/*.cpp
status=0
for catalog in po/*.po; do
  if ! msgcmp "$catalog" "$scratch/strivane.pot" 2>"$scratch/log" || grep -q "not used" "$scratch/log"; then
    echo "$catalog does not match the messages of the code:"
    cat "$scratch/log"
    status=1
  fi
  if msgattrib --untranslated "$catalog" | grep -q '^msgid "[^"]'; then
    echo "$catalog has untranslated messages:"
    msgattrib --untranslated "$catalog"
    status=1
  fi
done
[ $status -eq 0 ] && echo "every catalog translates every message of the code"
exit $status
