#!/usr/bin/env bash
# Drives Project1.exe under Wine as a person would, on an X display with no
# window manager: click 変換, type the archive's path, Return, wait for the
# closing box, Return, then compare the folder game beside the program with
# what the Linux pacconv extract writes for the same archive; close the idle
# window, which must end the program; then convert once more from the
# command line, and once, killed midway, which must leave no temporary file.
#   e2e_wine.sh PROJECT1_EXE BOX_TEXT_EXE MAKE_FIXTURE PACCONV SCREENSHOT WINE_RUN PREFIX
set -euo pipefail
project=$1 box_text=$2 make_fixture=$3 pacconv=$4 shot=$5 wine_run=$6 prefix=$7

source "$(dirname "$0")/x_session.sh"
x_session xdotool /usr/bin/import identify

mkdir -p "$work/app" "$work/data"
cp "$project" "$work/app/Project1.exe"
"$make_fixture" "$work/data/game.pac" "$work/unused"
"$pacconv" extract -q -o "$work/expected" "$work/data/game.pac"

"$wine_run" "$prefix" "$work/app/Project1.exe" &
pid=$!

here=$(dirname "$0")
# Wine does not tell X which process a window belongs to.
list_windows() { xdotool search --onlyvisible --name .; }
window_tries=600
dialog_input=type  # reliable in Wine's dialog, and no clipboard tool is needed
source "$here/../window_steps.sh"

wait_until_gone() {
  local id=$1
  for _ in $(seq 1 200); do
    xdotool getwindowname "$id" >/dev/null 2>&1 || return 0
    is_shown "$id" || return 0
    sleep 0.05
  done
  echo "window $id is still shown" >&2
  return 1
}

main=$(wait_for_window "「Sorelune」変換プログラム")
sleep 1  # let the first paint finish before the picture is taken
take_screenshot "$main" "$shot"
# xdotool types ASCII only, so the path is the one Wine maps the root to.
open_through_dialog "$main" "Z:${work//\//\\}\\data\\game.pac"

# The box is captioned with the application's title; its text is read
# through Windows' own calls by a helper in the same prefix. Return closes
# it and the window stays.
confirm_finished() {
  local box text
  box=$(wait_for_window Project1)
  text=$("$wine_run" "$prefix" "$box_text" Project1 || true)
  [ "$text" = 変換終了しました。 ] || { echo "the box does not say 変換終了しました。: '$text'" >&2; exit 1; }
  xdotool windowfocus --sync "$box"
  xdotool key Return
  wait_until_gone "$box"
  kill -0 "$pid" || { echo "the program ended after the box" >&2; exit 1; }
}

confirm_finished
compare_output "$work/expected" "$work/app/game"

# Closing the idle window ends the program at once, with status 0.
xdotool windowfocus --sync "$main"
xdotool key alt+F4
for _ in $(seq 1 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not end when its window was closed" >&2
  exit 1
fi
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || { echo "the program ended with status $status" >&2; exit 1; }

# Once more as Explorer starts it for a file dropped onto the program: the
# archive on the command line, converted at once.
mkdir "$work/opened"
cp "$project" "$work/opened/Project1.exe"
"$wine_run" "$prefix" "$work/opened/Project1.exe" "Z:${work//\//\\}\\data\\game.pac" &
pid=$!
confirm_finished
compare_output "$work/expected" "$work/opened/game"

# Killed midway, as kill -KILL or the Task Manager's End task does, the
# program has no moment to clean up: the system removes the file it was
# writing, marked for that when it was made.
mkdir "$work/big" "$work/large" "$work/killed"
for i in $(seq 1 12); do head -c 24M /dev/zero >"$work/big/part$i.bin"; done
"$pacconv" pack -q "$work/big" -o "$work/large/game.pac"
cp "$project" "$work/killed/Project1.exe"
# Temporary files; with an argument, those the program has written to,
# which are past the moment between their making and their mark.
temporaries() {
  find "$work/killed/game" -maxdepth 1 -name '.pacconv-*' ${1:+-size +0c} 2>/dev/null | wc -l
}
"$wine_run" "$prefix" "$work/killed/Project1.exe" "Z:${work//\//\\}\\large\\game.pac" &
pid=$!
# The kill lands while the program is stopped where each temporary it has
# made is written to: killed at a random moment, it can land between the
# making of the next one and its mark, which the system cannot know of.
stopped() { case $(ps -o stat= -p "$pid") in T*) return 0 ;; *) return 1 ;; esac; }
killed=0
for _ in $(seq 1 1000); do
  if [ "$(temporaries written)" -gt 0 ]; then
    kill -STOP "$pid" 2>/dev/null || break
    until stopped || ! kill -0 "$pid" 2>/dev/null; do sleep 0.001; done
    if [ "$(temporaries)" -eq "$(temporaries written)" ]; then
      kill -KILL "$pid"
      killed=1
      break
    fi
    kill -CONT "$pid"
  fi
  sleep 0.01
done
[ "$killed" -eq 1 ] || { echo "no temporary file was seen written while the program converted" >&2; exit 1; }
wait "$pid" 2>/dev/null || true
pid=
# The Wine server closes the dead program's files as soon as it notices.
for _ in $(seq 1 100); do
  [ "$(temporaries)" -eq 0 ] && break
  sleep 0.05
done
[ "$(temporaries)" -eq 0 ] || { echo "the killed program left $(ls -A "$work/killed/game" | tr '\n' ' ')" >&2; exit 1; }

echo "converted $(ls "$work/expected" | wc -l) files twice, from the dialog and from the command line; a killed" \
  "conversion left no temporary file; screenshot in $shot"
