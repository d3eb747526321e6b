# Installs the Debian packages named as arguments when any is missing.
# Sourced by the run and test scripts; needs root (or sudo) to install.
install_missing() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# What building needs (the Python module too), and what the window needs to run
# and to be tested.
BUILD_PACKAGES=(cmake ninja-build g++ libgtest-dev libbenchmark-dev qt6-base-dev libgl-dev
                python3-dev pybind11-dev python3-numpy python3-dask pkg-config libpng-dev libjpeg-dev libtiff-dev
                libwebp-dev gettext libgif-dev libheif-dev libavif-dev libjxl-dev frei0r-plugins-dev libgegl-dev)
RUN_PACKAGES=(fonts-ipafont-gothic fonts-noto-cjk fonts-dejavu-core qt6-qpa-plugins)
# The GIF, HEIF, AVIF and JPEG XL tests make their files, and compare with
# the decodings of, Debian's own encoders and decoders and Pillow; the
# metadata tests write and read metadata with exiftool.
TEST_PACKAGES=(clang libclang-rt-14-dev xvfb xauth libpng-dev man-db bash-completion python3-pytest locales
               python3-distributed libheif-examples libavif-bin libjxl-tools python3-pil ffmpeg melt gegl
               libimage-exiftool-perl)
# What the plug-ins' benchmarks compare with besides (bench/plugins.sh).
PLUGIN_BENCH_PACKAGES=(frei0r-plugins hyperfine)
# What scripts/package_check.sh needs besides: dpkg-shlibdeps and
# dpkg-parsechangelog, lintian and the metainfo's and desktop entry's validators.
PACKAGE_PACKAGES=(dpkg-dev lintian appstream desktop-file-utils)
# What scripts/screenshot.sh needs besides; openbox draws the title bar.
SCREENSHOT_PACKAGES=(xvfb xauth xdotool imagemagick openbox)
# What web/build.sh needs to build the web page, and what its tests need.
WEB_PACKAGES=(emscripten nodejs cmake ninja-build)
WEB_TEST_PACKAGES=(chromium fonts-dejavu-core)
# What scripts/test_arm64.sh needs: the cross compiler, qemu-user, and
# Debian's arm64 builds of the libraries, beside the machine's own through
# multiarch; qemu runs the tests with libc6's and libstdc++6's arm64 builds.
ARM64_PACKAGES=(cmake ninja-build pkg-config gettext g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64
                libgtest-dev:arm64 zlib1g-dev:arm64 libpng-dev:arm64 libjpeg62-turbo-dev:arm64
                libtiff-dev:arm64 libwebp-dev:arm64 libgif-dev:arm64 libheif-dev:arm64 libavif-dev:arm64
                libjxl-dev:arm64 libheif-examples libavif-bin libjxl-tools python3-pil libimage-exiftool-perl)

# The tests run the tool under a Japanese locale too: generates
# ja_JP.UTF-8 when the system lacks it (needs root, or sudo).
ensure_japanese_locale() {
  locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' && return 0
  echo "Generating the ja_JP.UTF-8 locale"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" localedef -i ja_JP -f UTF-8 ja_JP.UTF-8
}
