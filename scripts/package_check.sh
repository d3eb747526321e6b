#!/usr/bin/env bash
# Builds the Debian package from a release build and checks it as a user of
# it would meet it:
#   1. cpack -G DEB makes build/.../package/strivane_VERSION_ARCH.deb;
#   2. its control fields, changelog and metainfo carry the project's version
#      and its dependencies come from the shared libraries;
#   3. lintian finds no error and no warning;
#   4. it is installed: with dpkg -i on this machine as root, or else
#      unpacked into a throwaway folder (no maintainer scripts, no dependency
#      check: said so when it runs);
#   5. the window starts, strivane-cli answers --version, man finds both pages,
#      bash-completion finds the completion, the metainfo and the desktop
#      entry validate, the web page is in /usr/share/strivane/web, and the
#      Python module imports where the package has one;
#   6. it is purged and none of its files is left.
#
#   scripts/package_check.sh [release build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
install_missing "${PACKAGE_PACKAGES[@]}"
build=$(realpath "${1:-build/release}")

fail() {
  echo "package check: $*" >&2
  exit 1
}

echo "-- the web page, built into the package"
bash web/build.sh "$build/web-page" >"$build/web-page.log" 2>&1 ||
  { tail -n 30 "$build/web-page.log"; fail "web/build.sh failed; its log is $build/web-page.log"; }
cmake -S . -B "$build" -DSTRIVANE_WEB_PAGE_DIR="$build/web-page" >/dev/null

echo "-- cpack -G DEB"
out=$build/package
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$build/cpack.log" 2>&1) ||
  { tail -n 30 "$build/cpack.log"; fail "cpack failed; its log is $build/cpack.log"; }
debs=("$out"/strivane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single strivane_*.deb in $out"
deb=${debs[0]}
echo "$deb"

echo "-- control fields, changelog and metainfo"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = strivane ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version $(field Version) is not the project's $version"
# Computed from the programs' shared libraries, not written by hand.
field Depends | grep -q 'libqt6widgets6 (>= ' || fail "Depends lacks the Qt libraries: $(field Depends)"
[ "$(field Description | wc -l)" -ge 3 ] || fail "the long description is empty"
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog's latest entry is $changelog_version: add one for $version"
grep -q "<release version=\"$version\"" packaging/*.metainfo.xml ||
  fail "the metainfo lists no release $version"

echo "-- lintian"
lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"

# Files of the package, without the folders it shares with others.
files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sed 's|^\./|/|')

if [ "$(id -u)" -eq 0 ]; then
  echo "-- dpkg -i"
  if dpkg-query -W -f='${Status}' strivane 2>/dev/null | grep -q 'install ok installed'; then
    fail "strivane is installed on this machine already; purge it (dpkg --purge strivane) so the check can install its own and purge it again"
  fi
  root=
  trap 'dpkg --purge strivane >/dev/null 2>&1 || true' EXIT
  dpkg -i "$deb" || fail "dpkg -i failed (missing dependencies? apt-get install $deb brings them)"
  man_path=()
else
  root=$(mktemp -d)
  echo "-- not root: unpacking into the throwaway folder $root instead of installing" \
    "(no maintainer scripts, no dependency check)"
  trap 'rm -rf "$root"' EXIT
  dpkg-deb -x "$deb" "$root"
  man_path=(-M "$root/usr/share/man")
fi

echo "-- the installed programs"
# The window takes no command line: it must start (on Qt's offscreen
# platform, with no display) and still be running when it is stopped.
status=0
QT_QPA_PLATFORM=offscreen timeout 5 "$root/usr/bin/strivane" || status=$?
[ "$status" = 124 ] || fail "the installed window did not start and keep running (status $status)"
answer=$("$root/usr/bin/strivane-cli" --version | head -n 1)
[ "$answer" = "strivane-cli $version" ] || fail "strivane-cli --version says: $answer"
# Its messages in English, and in Japanese from the installed catalog (the
# catalog's folder is named where the package was only unpacked).
english=$(LC_ALL=C "$root/usr/bin/strivane-cli" --period abc /nonexistent/in.png /nonexistent/out.png 2>&1 || true)
[ "$english" = "strivane-cli: /nonexistent/in.png: cannot open: No such file or directory" ] ||
  fail "strivane-cli's English message reads: $english"
japanese=$(env LC_ALL=ja_JP.UTF-8 ${root:+STRIVANE_LOCALEDIR=$root/usr/share/locale} \
  "$root/usr/bin/strivane-cli" --period abc --output-dir /nonexistent x.png 2>&1 | head -n 1 || true)
[ "$japanese" = "strivane-cli: --output-dir /nonexistent は既存のディレクトリではありません" ] ||
  fail "strivane-cli does not speak Japanese under ja_JP.UTF-8: $japanese"
for page in strivane strivane-cli; do
  man -w "${man_path[@]}" "$page" || fail "man finds no page $page (does /etc/dpkg/dpkg.cfg.d exclude /usr/share/man?)"
done
# bash-completion loads a command's completion on first use from its folder.
BASH_COMPLETION_USER_DIR=/nonexistent XDG_DATA_DIRS="$root/usr/share" \
  bash -c 'source /usr/share/bash-completion/bash_completion &&
           __load_completion strivane-cli && complete -p strivane-cli' ||
  fail "bash-completion finds no completion for strivane-cli"
# The screenshots' address is not fetched: the check runs without a network.
metainfo=$(grep '^/usr/share/metainfo/.*\.metainfo\.xml$' <<<"$files") || fail "the package holds no metainfo"
appstreamcli validate --no-net "$root$metainfo" || fail "the metainfo does not validate"
desktop-file-validate "$root/usr/share/applications/strivane.desktop" ||
  fail "the desktop entry does not validate"
for file in index.html strivane.js; do
  [ -f "$root/usr/share/strivane/web/$file" ] || fail "the package holds no web page file $file"
done
# From / and isolated, so that nothing but the installed module can answer.
if grep -q '^/usr/lib/python3/dist-packages/' <<<"$files"; then
  if [ -z "$root" ]; then
    (cd / && /usr/bin/python3 -I -c 'import strivane')
  else
    (cd / && PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -s -c 'import strivane')
  fi || fail "/usr/bin/python3 cannot import strivane"
elif [ -f python/CMakeLists.txt ]; then
  fail "the package holds no Python module in /usr/lib/python3/dist-packages"
fi

echo "-- purge"
if [ -n "$root" ]; then
  rm -rf "$root"
  trap - EXIT
  echo "package check: passed (unpacked, not installed: run as root to install and purge)"
  exit 0
fi
dpkg --purge strivane
trap - EXIT
status=$(dpkg-query -W -f='${db:Status-Status}' strivane 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = not-installed ] || fail "strivane is $status after the purge"
left=$(while read -r file; do if [ -e "$file" ]; then echo "$file"; fi; done <<<"$files")
[ -z "$left" ] || fail "left behind after the purge: $left"
for folder in /usr/share/doc/strivane /usr/lib/python3/dist-packages/strivane; do
  [ ! -e "$folder" ] || fail "$folder is left behind"
done
echo "package check: passed"
