#!/usr/bin/env bash
# Photographs `pacconv list` of an archive with Japanese names in a Wine
# console (wineconsole in the Japanese locale of scripts/wine-run, drawn in
# ＭＳ ゴシック as the prefix maps it), for the README; the console's text
# itself is checked by cli_tests, which read its screen back.
#   console_wine.sh PACCONV_EXE LINUX_PACCONV SCREENSHOT WINE_RUN PREFIX    (on an X display)
set -euo pipefail
exe=$1 pacconv=$2 shot=$3 wine_run=$(realpath "$4") prefix=$(realpath -m "$5")

source "$(dirname "$0")/x_session.sh"
x_session xdotool /usr/bin/import convert

mkdir "$work/files"
printf 'BM' >"$work/files/背景01.bmp"
printf 'RIFF' >"$work/files/効果音.wav"
printf '台詞' >"$work/files/台詞.txt"
printf '[設定]' >"$work/files/設定.ini"
"$pacconv" pack -q "$work/files" -o "$work/game.pac"
cp "$exe" "$work/pacconv.exe"

# A console as wide as list's rows, in a size that reads well.
for value in "FontSize 0x00100000" "WindowSize 0x000a0048" "ScreenBufferSize 0x012c0048"; do
  set -- $value
  "$wine_run" "$prefix" reg add 'HKCU\Console' /v "$1" /t REG_DWORD /d "$2" /f >/dev/null
done
# pause holds the console open until Return is pressed.
(cd "$work" && exec "$wine_run" "$prefix" wineconsole cmd /c "pacconv list game.pac & pause") &
pid=$!
console=
for _ in $(seq 1 600); do
  console=$(xdotool search --onlyvisible --name . 2>/dev/null | head -n 1 || true)
  [ -n "$console" ] && break
  sleep 0.05
done
[ -n "$console" ] || { echo "no console window" >&2; exit 1; }
sleep 2  # until the program has written its rows and the console drawn them
mkdir -p "$(dirname "$shot")"
/usr/bin/import -window root "$work/root.png"
eval "$(xdotool getwindowgeometry --shell "$console")"
convert "$work/root.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$shot"
xdotool windowfocus --sync "$console" key Return
wait "$pid" || true
pid=
echo "console screenshot in $shot"
