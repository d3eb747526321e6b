#!/usr/bin/env bash
# Holds a manual page to its program's --help: the page and the help name
# the same options, and man renders the page without a warning.
#
#   manual_page_test.sh PROGRAM PAGE     (PROGRAM "none": a program without
#                                          options, whose page names none)
set -euo pipefail
program=$1
page=$2

# Every "--word" either text names; in the page's source a hyphen is "\-".
options_of() { { grep -o -E -- '--[a-z][a-z0-9-]*' || true; } | LC_ALL=C sort -u; }
help_options=
[ "$program" = none ] || help_options=$("$program" --help | options_of)
page_options=$(sed 's/\\-/-/g' "$page" | options_of)
if [ "$help_options" != "$page_options" ]; then
  echo "$page and $program --help name different options (< help, > page):"
  diff <(echo "$help_options") <(echo "$page_options") || true
  exit 1
fi

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man warns about $page:"
  echo "$warnings"
  exit 1
fi
echo "$page: options as in $program --help, no warnings"
