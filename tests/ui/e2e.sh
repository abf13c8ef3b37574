#!/usr/bin/env bash
# Drives the real program as a person would, under Xvfb with no window
# manager: click Convert, type the archive's path, Return, wait for the
# closing box, Return, then compare the folder game beside the program.
# Then once more as a file manager starts it, with the archive on the
# command line: the batch runs at once.
#   e2e.sh PROJECT1 MAKE_FIXTURE SCREENSHOT     (on an X display: scripts/with-xvfb)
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

here=$(dirname "$0")
list_windows() { xdotool search --onlyvisible --pid "$pid"; }
window_tries=300
dialog_input=paste
source "$here/window_steps.sh"

main=$(wait_for_window "「Sorelune」変換プログラム")
sleep 0.5  # let the first paint finish before the picture is taken
take_screenshot "$main" "$shot"
open_through_dialog "$main" "$work/data/game.pac"

# The closing box, captioned with the application's title: it must say the
# batch is finished; Return closes it and the window stays.
confirm_finished() {
  local box text
  box=$(wait_for_window Project1)
  xdotool windowfocus --sync "$box"
  # The box copies its text once it has the keyboard; a busy machine may
  # take more than one try.
  for _ in $(seq 1 10); do
    xdotool key ctrl+c
    sleep 0.2
    text=$(xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null || true)
    case "$text" in *変換終了しました。*) break ;; esac
  done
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
}

confirm_finished
compare_output "$work/expected" "$work/app/game"
kill "$pid"
wait "$pid" 2>/dev/null || true

mkdir "$work/opened"
cp "$project" "$work/opened/Project1"
"$work/opened/Project1" "$work/data/game.pac" &
pid=$!
confirm_finished
compare_output "$work/expected" "$work/opened/game"
echo "converted $(ls "$work/expected" | wc -l) files twice, from the dialog and from the command line; screenshot in $shot"
