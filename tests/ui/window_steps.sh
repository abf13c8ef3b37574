# Steps both end-to-end scripts take with the window, sourced by them.
# They define list_windows (the ids of the program's visible windows) and
# set window_tries (how many 50 ms waits a window may take) and
# dialog_input (paste or type: how a path goes into the open dialog); they
# may set dialog_title, the open dialog's title in the program's language
# (Open unless set).

# A visible window with exactly this name, or any of the names given (a
# dialog's title in each language the system may run in). Short-lived
# helper windows are mapped and unmapped too, so one that vanishes while it
# is looked at is simply skipped.
wait_for_window() {
  local id name wanted
  for _ in $(seq 1 "$window_tries"); do
    for id in $(list_windows 2>/dev/null); do
      name=$(xdotool getwindowname "$id" 2>/dev/null) || continue
      for wanted in "$@"; do
        [ "$name" = "$wanted" ] && { echo "$id"; return 0; }
      done
    done
    sleep 0.05
  done
  echo "no window named '$*' appeared" >&2
  return 1
}

# The window's picture, whose client area must have the form's size.
take_screenshot() {
  local window=$1 shot=$2 size
  mkdir -p "$(dirname "$shot")"
  /usr/bin/import -window "$window" "$shot"
  size=$(identify -format '%wx%h' "$shot")
  [ "$size" = 366x204 ] || { echo "client area is $size, not 366x204" >&2; exit 1; }
}

# Whether this window is still shown.
is_shown() { xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1"; }

# Click 変換 and give the open dialog the archive's path. Qt's dialog
# needs it pasted: typed key by key, the path races its list of
# completions, which can take a keystroke and open a folder half-way. The
# list, when open, also takes the first Return for itself, as it would from
# a person, who then presses Return again.
open_through_dialog() {
  local main=$1 path=$2 dialog
  xdotool mousemove --window "$main" 107 179 click 1
  # Unquoted: the title in any of the languages given.
  # shellcheck disable=SC2086
  dialog=$(wait_for_window ${dialog_title:-Open 開く})
  xdotool windowfocus --sync "$dialog"
  if [ "$dialog_input" = type ]; then
    xdotool type --delay 2 "$path"
    xdotool key Return
    return 0
  fi
  printf '%s' "$path" | xclip -selection clipboard
  xdotool key ctrl+v Return
  for _ in $(seq 1 10); do
    sleep 0.3
    is_shown "$dialog" || return 0
    xdotool windowfocus --sync "$dialog" 2>/dev/null || return 0
    xdotool key Return
  done
  echo "the open dialog did not take the path $path" >&2
  return 1
}

# The folder game beside the program holds exactly the expected files.
compare_output() {
  local expected=$1 game=$2 wanted actual
  wanted=$(cd "$expected" && ls | sort)
  actual=$(cd "$game" && ls | sort)
  [ "$wanted" = "$actual" ] || { printf 'files differ:\nexpected:\n%s\nactual:\n%s\n' "$wanted" "$actual" >&2; exit 1; }
  for f in $wanted; do
    cmp "$expected/$f" "$game/$f" || exit 1
  done
}
