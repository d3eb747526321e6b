#!/usr/bin/env bash
# Builds the Debian package from a release build and checks it as a user of
# it would meet it:
#   1. cpack -G DEB makes build/.../package/strivane_VERSION_ARCH.deb, and a
#      package of its own for each plug-in the build made
#      (frei0r-plugins-strivane, strivane-gegl) and for the Python module
#      (python3-strivane);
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
#   6. the plug-ins' packages hold their files where their hosts look, and
#      ffmpeg and gegl find them there; the main package depends on none of
#      their hosts' libraries;
#   7. they are purged and none of their files is left.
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
# The package installs under /usr: the paths built into its programs (the
# tool's message catalogs) are built for /usr too.
cmake -S . -B "$build" -DSTRIVANE_WEB_PAGE_DIR="$build/web-page" -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build" >"$build/package-build.log" 2>&1 ||
  { tail -n 30 "$build/package-build.log"; fail "building for /usr failed; its log is $build/package-build.log"; }

echo "-- cpack -G DEB"
out=$build/package
rm -rf "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$build/cpack.log" 2>&1) ||
  { tail -n 30 "$build/cpack.log"; fail "cpack failed; its log is $build/cpack.log"; }
debs=("$out"/strivane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single strivane_*.deb in $out"
deb=${debs[0]}
echo "$deb"
# The plug-ins the build made, each in a package of its own.
plugins=()
grep -q '^STRIVANE_FREI0R:BOOL=ON$' "$build/CMakeCache.txt" && plugins+=(frei0r-plugins-strivane)
grep -q '^STRIVANE_GEGL:BOOL=ON$' "$build/CMakeCache.txt" && plugins+=(strivane-gegl)
# The Python module, in a package of its own too.
grep -q '^STRIVANE_PYTHON:BOOL=ON$' "$build/CMakeCache.txt" && plugins+=(python3-strivane)
plugin_debs=()
for plugin in "${plugins[@]}"; do
  found=("$out/${plugin}"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "cpack made no single ${plugin}_*.deb in $out"
  echo "${found[0]}"
  plugin_debs+=("${found[0]}")
done
packages=(strivane "${plugins[@]}")
[ "$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)" -eq ${#packages[@]} ] ||
  fail "cpack made packages besides ${packages[*]}: $(ls "$out"/*.deb)"

echo "-- control fields, changelog and metainfo"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = strivane ] || fail "the package is named $(field Package)"
[ "$(field Version)" = "$version" ] || fail "the package's version $(field Version) is not the project's $version"
# Computed from the programs' shared libraries, not written by hand.
field Depends | grep -q 'libqt6widgets6 (>= ' || fail "Depends lacks the Qt libraries: $(field Depends)"
! field Depends | grep -q -E 'gegl|babl|frei0r|libmlt|libav(codec|format|util|filter|device)|python' ||
  fail "Depends names a plug-in host's library or Python: $(field Depends)"
for plugin_deb in "${plugin_debs[@]}"; do
  [ "$(dpkg-deb --field "$plugin_deb" Version)" = "$version" ] || fail "$plugin_deb is not version $version"
  [ "$(dpkg-deb --field "$plugin_deb" Description | wc -l)" -ge 3 ] || fail "$plugin_deb's long description is empty"
done
for plugin_deb in "${plugin_debs[@]}"; do
  case $plugin_deb in
    */strivane-gegl_*) dpkg-deb --field "$plugin_deb" Depends | grep -q 'libgegl-0.4-0 (>= ' ||
                         fail "strivane-gegl's Depends lacks GEGL: $(dpkg-deb --field "$plugin_deb" Depends)" ;;
    */python3-strivane_*) dpkg-deb --field "$plugin_deb" Depends | grep -q 'python3-numpy' ||
                            fail "python3-strivane's Depends lacks numpy: $(dpkg-deb --field "$plugin_deb" Depends)"
                          dpkg-deb --field "$plugin_deb" Suggests | grep -q 'python3-dask' ||
                            fail "python3-strivane does not suggest Dask" ;;
  esac
done
[ "$(field Description | wc -l)" -ge 3 ] || fail "the long description is empty"
changelog_version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "packaging/changelog's latest entry is $changelog_version: add one for $version"
grep -q "<release version=\"$version\"" packaging/*.metainfo.xml ||
  fail "the metainfo lists no release $version"

echo "-- lintian"
lintian --fail-on error,warning --display-info "$deb" "${plugin_debs[@]}" || fail "lintian reports errors or warnings"

# Files of the package, without the folders it shares with others.
files=$(for d in "$deb" "${plugin_debs[@]}"; do dpkg-deb --fsys-tarfile "$d" | tar -t; done | grep -v '/$' | sed 's|^\./|/|')

if [ "$(id -u)" -eq 0 ]; then
  echo "-- dpkg -i"
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      fail "$package is installed on this machine already; purge it (dpkg --purge $package) so the check can install its own and purge it again"
    fi
  done
  root=
  trap 'dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true' EXIT
  dpkg -i "$deb" "${plugin_debs[@]}" || fail "dpkg -i failed (missing dependencies? apt-get install $deb brings them)"
  man_path=()
else
  root=$(mktemp -d)
  echo "-- not root: unpacking into the throwaway folder $root instead of installing" \
    "(no maintainer scripts, no dependency check)"
  trap 'rm -rf "$root"' EXIT
  for d in "$deb" "${plugin_debs[@]}"; do dpkg-deb -x "$d" "$root"; done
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
# Its messages in English, and in Japanese from the catalog installed beside
# it (found from the tool's own place, unpacked or installed).
english=$(LC_ALL=C "$root/usr/bin/strivane-cli" --period abc /nonexistent/in.png /nonexistent/out.png 2>&1 || true)
[ "$english" = "strivane-cli: /nonexistent/in.png: cannot open: No such file or directory" ] ||
  fail "strivane-cli's English message reads: $english"
japanese=$(env -u STRIVANE_LOCALEDIR LC_ALL=ja_JP.UTF-8 "$root/usr/bin/strivane-cli" --period abc --output-dir /nonexistent x.png 2>&1 | head -n 1 || true)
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

if [ ${#plugins[@]} -gt 0 ]; then
  echo "-- the plug-ins, where their hosts look"
  scratch=$(mktemp -d)
  # A frame of 16 x 1 noise pixels (ffmpeg's frei0r rows are packed at
  # widths of a multiple of 16), and what strivane-cli makes of it.
  head -c 48 /dev/urandom >"$scratch/in16.rgb"
  "$root/usr/bin/strivane-cli" --raw 16x1 --period 1 --thickness 1 "$scratch/in16.rgb" "$scratch/expected.rgb"
fi
for plugin in "${plugins[@]}"; do
  case $plugin in
    frei0r-plugins-strivane)
      for file in /usr/lib/frei0r-1/strivane.so /usr/share/kdenlive/effects/frei0r_strivane.xml; do
        grep -q -x "$file" <<<"$files" || fail "$plugin holds no $file"
      done
      # Installed, ffmpeg finds the filter in its own folders; unpacked,
      # only through FREI0R_PATH.
      frei0r_path=()
      [ -z "$root" ] || frei0r_path=(FREI0R_PATH="$root/usr/lib/frei0r-1")
      env "${frei0r_path[@]}" ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s 16x1 \
        -i "$scratch/in16.rgb" -vf "format=rgba,frei0r=filter_name=strivane:filter_params=1|0|1,format=rgb24" \
        -f rawvideo -y "$scratch/ffmpeg.rgb" || fail "ffmpeg does not run the installed frei0r filter"
      cmp -s "$scratch/ffmpeg.rgb" "$scratch/expected.rgb" || fail "the installed frei0r filter differs from strivane-cli"
      ;;
    strivane-gegl)
      gegl_dir=$(pkg-config --variable=pluginsdir gegl-0.4)
      grep -q -x "$gegl_dir/strivane-gegl.so" <<<"$files" || fail "$plugin holds no $gegl_dir/strivane-gegl.so"
      gegl_path=()
      [ -z "$root" ] || gegl_path=(GEGL_PATH="$root$gegl_dir:$gegl_dir")
      ffmpeg -nostdin -hide_banner -loglevel error -f rawvideo -pix_fmt rgb24 -s 16x1 -i "$scratch/in16.rgb" \
        -y "$scratch/in.png"
      env "${gegl_path[@]}" gegl "$scratch/in.png" -o "$scratch/gegl.png" -- strivane:stripes period=1 thickness=1 \
        >"$scratch/gegl.log" 2>&1 && [ -s "$scratch/gegl.png" ] ||
        { cat "$scratch/gegl.log"; fail "gegl does not run the installed operation"; }
      "$root/usr/bin/strivane-cli" --mode none "$scratch/gegl.png" "$scratch/gegl.bmp"
      "$root/usr/bin/strivane-cli" --period 1 --thickness 1 "$scratch/in.png" "$scratch/expected.bmp"
      cmp -s "$scratch/gegl.bmp" "$scratch/expected.bmp" || fail "the installed GEGL operation differs from strivane-cli"
      ;;
  esac
done
[ ${#plugins[@]} -eq 0 ] || rm -rf "$scratch"

echo "-- purge"
if [ -n "$root" ]; then
  rm -rf "$root"
  trap - EXIT
  echo "package check: passed (unpacked, not installed: run as root to install and purge)"
  exit 0
fi
dpkg --purge "${packages[@]}"
trap - EXIT
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$package is $status after the purge"
done
left=$(while read -r file; do if [ -e "$file" ]; then echo "$file"; fi; done <<<"$files")
[ -z "$left" ] || fail "left behind after the purge: $left"
for folder in /usr/share/doc/strivane /usr/lib/python3/dist-packages/strivane /usr/share/doc/strivane-gegl \
  /usr/share/doc/frei0r-plugins-strivane /usr/share/doc/python3-strivane; do
  [ ! -e "$folder" ] || fail "$folder is left behind"
done
echo "package check: passed"
