#!/usr/bin/env bash
# Drives the real program as a person would, under Xvfb with no window
# manager and a Japanese locale: click Convert, paste the archive's path
# into the open dialog (titled in Japanese), Return, wait for the closing
# box, Return, then compare the folder game beside the program and look at
# the pixels of the last entry's name. Then once more as a file manager
# starts it, with the archive on the command line: the batch runs at once.
#   e2e.sh PROJECT1 MAKE_FIXTURE SCREENSHOT NAMES_SCREENSHOT     (on an X display: scripts/with-xvfb)
set -euo pipefail
project=$1 make_fixture=$2 shot=$3 names_shot=$4

for tool in xdotool xclip /usr/bin/import identify convert; do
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

# Qt takes the language from the environment, so no generated glibc locale
# is needed for its texts to be Japanese.
LC_ALL=ja_JP.UTF-8 LANGUAGE= "$work/app/Project1" &
pid=$!

here=$(dirname "$0")
list_windows() { xdotool search --onlyvisible --pid "$pid"; }
window_tries=300
dialog_input=paste
dialog_title=開く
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

# After the batch filenameLabel shows the last entry's path, ending in
# under_score_gy.t. Its box is 12 pixels high; IPA PGothic draws the
# underscores on the 13th row, with the descenders. Cut there, an
# underscore looks like a space: columns with ink below the box and none in
# it. At least one such run of three columns or more per underscore must be
# there.
check_drawn_below_box() {
  local image=$1 left=$2 top=$3 width=$4 underscores=$5 runs
  runs=$(convert "$image" -crop "${width}x16+${left}+${top}" +repage -colorspace Gray -threshold 50% txt:- |
    awk -F'[,: ]+' -v box=12 '
      NR > 1 && $0 ~ /#000000/ { if ($2 < box) above[$1] = 1; else below[$1] = 1 }
      END {
        for (x = 0; x <= '"$width"'; x++) {
          if ((x in below) && !(x in above)) { run++; continue }
          if (run >= 3) runs++
          run = 0
        }
        print runs + 0
      }')
  [ "$runs" -ge "$underscores" ] || {
    echo "the label at $left,$top shows $runs of $underscores underscores below its box (see $image)" >&2
    exit 1
  }
}

confirm_finished
compare_output "$work/expected" "$work/app/game"
take_screenshot "$main" "$names_shot"
check_drawn_below_box "$names_shot" 32 48 329 2
kill "$pid"
wait "$pid" 2>/dev/null || true

mkdir "$work/opened"
cp "$project" "$work/opened/Project1"
"$work/opened/Project1" "$work/data/game.pac" &
pid=$!
confirm_finished
compare_output "$work/expected" "$work/opened/game"
echo "converted $(ls "$work/expected" | wc -l) files twice, from the dialog and from the command line; screenshots in $shot and $names_shot"
