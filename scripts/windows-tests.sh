#!/usr/bin/env bash
# The Windows part of ./test: builds the 32-bit Windows programs with
# mingw-w64 and runs them under Wine, on one virtual X display: the layer's
# and the window's tests through CTest, then Project1.exe end to end against
# the Linux build's pacconv (build/release must be built first), and takes
# the picture of pacconv in a Wine console.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages "${WINDOWS_PACKAGES[@]}"
# Wine runs as a Japanese Windows (code page 932) where the system has the
# Japanese locale (scripts/wine-run); made here once if it is missing.
if ! locale -a | grep -qix 'ja_jp\.utf-\?8'; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi

cmake --preset windows-i686
prefix=build/windows-i686/wine
scripts/wine-prefix "$prefix"

run_on_display() { scripts/with-xvfb "$@"; }
# The tests share one Wine server; it is ended with them, so no Wine
# process outlives the run.
stop_wine() {
  for each in "$prefix" build/windows-i686/wine-unmapped; do
    [ -d "$each" ] && WINEPREFIX=$(realpath "$each") wineserver -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

cmake --build --preset windows-i686
run_on_display ctest --preset windows-i686 -j "$(nproc)"
run_on_display tests/ui/win32/e2e_wine.sh \
  build/windows-i686/src/app/Project1.exe build/windows-i686/tests/ui/win32/box_text.exe \
  build/release/tests/ui/make_fixture build/release/src/cli/pacconv \
  build/windows-i686/e2e/window-wine.png scripts/wine-run "$prefix"
# The picture of pacconv list in a Japanese console, on a screen wide enough
# for its rows.
PACCONV_XVFB_SCREEN=1600x900x24 scripts/with-xvfb tests/ui/win32/console_wine.sh \
  build/windows-i686/src/cli/pacconv.exe build/release/src/cli/pacconv build/windows-i686/e2e/console-wine.png \
  scripts/wine-run "$prefix"
