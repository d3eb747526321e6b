#!/usr/bin/env bash
# Runs strivane-cli's bash completion as bash runs it on Tab, against the
# real tool, in a folder of a few files, and checks what it offers.
#
#   completion_test.sh STRIVANE_CLI COMPLETION_FILE
set -uo pipefail
cli=$(realpath "$1")
completion=$(realpath "$2")

# The completion is for an interactive bash: it needs bash-completion.
source /usr/share/bash-completion/bash_completion || exit 1
source "$completion" || exit 1

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder"
mkdir pictures
touch a.bmp B.BMP c.png d.JPG notes.txt -- -x.bmp

# What Tab offers after the words given, the last one being completed;
# sorted, one line.
offers() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _strivane_cli "$cli" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}

failures=0
expect() {
  local want=$1
  shift
  local got
  got=$(offers "$@")
  if [ "$got" != "$want" ]; then
    echo "after [$*]: offered [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}

options=$("$cli" --help | grep -o -E -- '--[a-z][a-z0-9-]*' | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//')
expect "$options" --
expect "--mode" --mo
expect "--gap --green" --g
expect "cmy none rgb" --mode ""
expect "cmy" --mode c
expect "cmy" --mode=c
expect "cmy none rgb" --period 4 --mode ""
expect "pictures" --output-dir ""
expect "pictures" --output-dir p
expect "" --period ""
expect "" --green ""
expect "" -j ""
expect "" --jobs ""
expect "-x.bmp B.BMP a.bmp c.png d.JPG pictures" ""
expect "-x.bmp B.BMP a.bmp c.png d.JPG pictures" --mode rgb ""
expect "-x.bmp B.BMP a.bmp c.png d.JPG pictures" a.bmp ""
expect "-x.bmp" -- -
expect "-x.bmp B.BMP a.bmp c.png d.JPG pictures" -- ""

[ "$failures" -eq 0 ] || exit 1
echo "completion: every case as expected"
