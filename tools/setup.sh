#!/usr/bin/env bash
# Installs the Debian packages this project needs. Idempotent: only what is missing is installed,
# so a machine that has everything spends a second here.
#
#   tools/setup.sh build   what building needs: toolchain, JUCE and its libraries, the engine's
#                          tests and benchmarks, the page's WebAssembly build, packaging
#   tools/setup.sh test    that and what testing needs: hosts and validators, a virtual display,
#                          the browser, sanitizers and valgrind
set -euo pipefail
what=${1:-test}

build_packages=(
  # toolchain and packaging (build-essential brings dpkg-dev for the .deb's dependencies)
  build-essential cmake ninja-build pkg-config
  # engine tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # JUCE and what its Linux modules link against
  juce-modules-source juce-tools libasound2-dev libjack-jackd2-dev libfreetype-dev
  libfontconfig1-dev libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev
  libxrandr-dev libxrender-dev libcurl4-openssl-dev
  # the room's FFTs; zita-convolver for the room's benchmark only
  libfftw3-dev libzita-convolver-dev
  # the web view helper
  libwebkit2gtk-4.1-dev libgtk-3-dev
  # the renderer's loudness read-out
  libebur128-dev
  # LV2's headers, for the allocation probe the tests build beside the plug-in
  lv2-dev
  # the engine as WebAssembly for the page in a browser
  emscripten
)
test_packages=(
  # sanitizer and fuzzing builds, memory checks
  clang-14 libclang-rt-14-dev valgrind
  # hosts and validators for the real-host tests
  jackd2 jalv lilv-utils sordi ardour
  # the package's menu entry and manual pages
  desktop-file-utils man-db
  # windows, a window manager, screenshots, browser tests, sound measurements
  xvfb xdotool openbox imagemagick x11-utils chromium sox
)

case $what in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "setup: unknown set '$what' (build or test)" >&2; exit 2 ;;
esac

# Node may come from elsewhere than Debian (with npm inside its own package): take Debian's
# only when there is none.
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
