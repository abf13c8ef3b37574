#!/usr/bin/env bash
# Drives the real program as a person would, under Xvfb with no window
# manager: click Convert, type the archive's path, Return, wait for the
# closing box, Return, then compare the folder game beside the program.
#   e2e.sh PROJECT1 MAKE_FIXTURE SCREENSHOT     (run inside xvfb-run)
set -euo pipefail
project=$1 make_fixture=$2 shot=$3

for tool in xdotool xclip /usr/bin/import identify; do
  command -v "$tool" >/dev/null || { echo "missing $tool; ./test installs it" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
cleanup() {
  status=$?
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/data"
cp "$project" "$work/app/Project1"
"$make_fixture" "$work/data/game.pac" "$work/expected"

"$work/app/Project1" &
pid=$!

# A visible window of the program with exactly this name. Qt maps and
# unmaps short-lived helper windows too, so a window that vanishes while it
# is looked at is simply skipped.
wait_for_window() {
  local wanted=$1 id name
  for _ in $(seq 1 300); do
    for id in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null); do
      name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      [ "$name" = "$wanted" ] && { echo "$id"; return 0; }
    done
    sleep 0.05
  done
  echo "no window named '$wanted' appeared" >&2
  return 1
}

main=$(wait_for_window "「Sorelune」変換プログラム")
sleep 0.5  # let the first paint finish before the picture is taken
mkdir -p "$(dirname "$shot")"
/usr/bin/import -window "$main" "$shot"
size=$(identify -format '%wx%h' "$shot")
[ "$size" = 366x204 ] || { echo "client area is $size, not 366x204" >&2; exit 1; }

xdotool mousemove --window "$main" 107 179 click 1
dialog=$(wait_for_window Open)
xdotool windowfocus --sync "$dialog"
xdotool type --delay 2 "$work/data/game.pac"
xdotool key Return

# The box is captioned with the application's title.
box=$(wait_for_window Project1)
xdotool windowfocus --sync "$box"
xdotool key ctrl+c
sleep 0.2
text=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true)
case "$text" in
  *変換終了しました。*) ;;
  *) echo "the box does not say 変換終了しました。: $text" >&2; exit 1 ;;
esac
xdotool key Return

for _ in $(seq 1 100); do
  xdotool search --onlyvisible --name '^Project1$' >/dev/null 2>&1 || break
  sleep 0.05
done
kill -0 "$pid" || { echo "the program ended after the box" >&2; exit 1; }

expected=$(cd "$work/expected" && ls | sort)
actual=$(cd "$work/app/game" && ls | sort)
[ "$expected" = "$actual" ] || { printf 'files differ:\nexpected:\n%s\nactual:\n%s\n' "$expected" "$actual" >&2; exit 1; }
for f in $expected; do
  cmp "$work/expected/$f" "$work/app/game/$f" || exit 1
done
echo "converted $(echo "$expected" | wc -l) files; screenshot in $shot"
