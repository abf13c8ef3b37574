#!/usr/bin/env bash
# The window's .desktop file under launchers that do not tell it where it
# lies: gio launch and dex. Unpacked into a folder of the user's (a space
# and Japanese in its path), the program started once by hand points the
# file at itself; from then on gio launch and dex start it from any folder,
# and gio launch hands it the archive it is given, which it converts into
# the folder game beside it.
#   desktop_launchers_test.sh TARBALL X_CLOSE MAKE_FIXTURE     (on an X display: scripts/with-xvfb)
set -euo pipefail
tarball=$1 x_close=$2 make_fixture=$3

for tool in xdotool gio dex desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "missing $tool; ./test installs it" >&2; exit 1; }
done

work=$(mktemp -d)
pid=
# Launchers leave the program to whoever adopts it, which may never reap
# it: a zombie has ended.
running() { [ -n "$1" ] && [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) Z' "/proc/$1/stat" 2>/dev/null; }
cleanup() {
  status=$?
  if running "$pid"; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir "$work/My ゲーム" "$work/data"
tar -xzf "$tarball" -C "$work/My ゲーム"
folders=("$work/My ゲーム"/*)
app=${folders[0]}
desktop=$app/Project1.desktop
cp "$desktop" "$work/shipped.desktop"
"$make_fixture" "$work/data/game.pac" "$work/expected"

title="「Sorelune」変換プログラム"
# Sets main and pid: the program's window, once shown, and its process,
# which was started by the program $1 names.
wait_for_main() {
  local launcher=$1 id
  main= pid=
  for _ in $(seq 1 300); do
    for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do
      pid=$(xdotool getwindowpid "$id" 2>/dev/null) && main=$id
    done
    [ -n "$main" ] && break
    sleep 0.05
  done
  [ -n "$main" ] || { echo "$launcher: no window named $title appeared" >&2; exit 1; }
  local exe
  exe=$(readlink "/proc/$pid/exe")
  [ "$exe" = "$app/Project1" ] || { echo "$launcher started $exe, not $app/Project1" >&2; exit 1; }
}

close_main() {
  "$x_close" "$main"
  for _ in $(seq 1 200); do
    running "$pid" || { pid=; return 0; }
    sleep 0.05
  done
  echo "$1: the window did not close" >&2
  exit 1
}

# The closing box of a batch, answered with Return.
confirm_box() {
  local box=
  for _ in $(seq 1 300); do
    box=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Project1$' 2>/dev/null | head -n 1) || true
    [ -n "$box" ] && break
    sleep 0.05
  done
  [ -n "$box" ] || { echo "$1: the batch's closing box did not appear" >&2; exit 1; }
  # The box may take the keyboard only after it is shown.
  for _ in $(seq 1 20); do
    xdotool windowfocus --sync "$box" 2>/dev/null || return 0
    xdotool key Return
    sleep 0.2
    xdotool search --onlyvisible --name '^Project1$' 2>/dev/null | grep -qx "$box" || return 0
  done
  echo "$1: the batch's closing box did not take Return" >&2
  exit 1
}

compare_output() {
  local wanted actual
  wanted=$(cd "$work/expected" && ls)
  actual=$(cd "$app/game" 2>/dev/null && ls) || { echo "$1: no folder game beside the program" >&2; exit 1; }
  [ "$wanted" = "$actual" ] || { printf '%s: files differ:\nexpected:\n%s\nactual:\n%s\n' "$1" "$wanted" "$actual" >&2; exit 1; }
  for f in $wanted; do cmp "$work/expected/$f" "$app/game/$f"; done
  rm -r "$app/game"
}

# The first start, by hand from another folder: the .desktop file beside
# the program now names it, and nothing else of the file or the folder
# has changed.
(cd / && exec "$app/Project1") &
wait_for_main "./Project1"
exec_line="Exec=\"$app/Project1\" %F"
grep -qxF "$exec_line" "$desktop" || { echo "the first start left $(grep '^Exec=' "$desktop")" >&2; exit 1; }
diff <(grep -v '^Exec=' "$work/shipped.desktop") <(grep -v '^Exec=' "$desktop")
[ "$(stat -c %a "$desktop")" = "$(stat -c %a "$work/shipped.desktop")" ] || { echo "the file's permissions changed" >&2; exit 1; }
desktop-file-validate "$desktop"
files=$(cd "$app" && ls -A | tr '\n' ' ')
[ "$files" = "LICENSE Project1 Project1.desktop Project1.xpm README " ] || { echo "the folder holds: $files" >&2; exit 1; }
close_main "./Project1"
wait

for launcher in "gio launch" dex; do
  # shellcheck disable=SC2086 # the launcher is a command and its arguments
  (cd / && exec $launcher "$desktop")
  wait_for_main "$launcher"
  close_main "$launcher"
  [ ! -e "$app/game" ] || { echo "$launcher: an idle run wrote the folder game" >&2; exit 1; }
done

# dex drops every field code, so only gio launch hands over archives.
(cd / && exec gio launch "$desktop" "$work/data/game.pac")
wait_for_main "gio launch with an archive"
confirm_box "gio launch with an archive"
close_main "gio launch with an archive"
compare_output "gio launch with an archive"
echo "pointed at $app/Project1 by its first start; gio launch and dex start it, gio launch converts the archive it is given"
