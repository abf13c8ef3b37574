#!/usr/bin/env bash
# The window's archive as a user gets it: unpacked into a folder of theirs
# (with a space in its path), started through its .desktop file as a file
# manager starts it, from another folder; the idle window is photographed
# and closed as a window manager closes it.
#   portable_window_test.sh TARBALL X_CLOSE SCREENSHOT     (on an X display: scripts/with-xvfb)
set -euo pipefail
tarball=$1 x_close=$2 shot=$3
here=$(cd "$(dirname "$0")" && pwd)

for tool in xdotool /usr/bin/import identify desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "missing $tool; ./test installs it" >&2; exit 1; }
done
python=
for candidate in python3 /usr/bin/python3; do
  if "$candidate" -c 'import gi' 2>/dev/null; then python=$candidate; break; fi
done
[ -n "$python" ] || { echo "no python3 with gi (package python3-gi); ./test installs it" >&2; exit 1; }

work=$(mktemp -d)
launcher=
cleanup() {
  status=$?
  if [ -n "$launcher" ]; then
    kill "$launcher" 2>/dev/null || true
    wait "$launcher" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

mkdir "$work/My Games"
tar -xzf "$tarball" -C "$work/My Games"
folders=("$work/My Games"/*)
[ ${#folders[@]} -eq 1 ] && [ -d "${folders[0]}" ] || { echo "the archive is not one folder: ${folders[*]}" >&2; exit 1; }
app=${folders[0]}
files=$(cd "$app" && ls -A | tr '\n' ' ')
[ "$files" = "LICENSE Project1 Project1.desktop Project1.xpm README " ] || { echo "the folder holds: $files" >&2; exit 1; }
desktop-file-validate "$app/Project1.desktop"

(cd / && exec "$python" "$here/launch_desktop_file.py" "$app/Project1.desktop") >"$work/pid" &
launcher=$!

title="「Sorelune」変換プログラム"
window=
for _ in $(seq 1 300); do
  for id in $(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null); do window=$id; done
  [ -n "$window" ] && break
  kill -0 "$launcher" 2>/dev/null || { echo "the program ended before its window appeared" >&2; exit 1; }
  sleep 0.05
done
[ -n "$window" ] || { echo "no window named $title appeared" >&2; exit 1; }
pid=$(xdotool getwindowpid "$window")
[ "$pid" = "$(cat "$work/pid")" ] || { echo "the window is not the started program's" >&2; exit 1; }
exe=$(readlink "/proc/$pid/exe")
[ "$exe" = "$app/Project1" ] || { echo "the .desktop file started $exe, not the Project1 beside it" >&2; exit 1; }

sleep 0.5  # let the first paint finish before the picture is taken
mkdir -p "$(dirname "$shot")"
/usr/bin/import -window "$window" "$shot"
size=$(identify -format '%wx%h' "$shot")
[ "$size" = 366x204 ] || { echo "client area is $size, not 366x204" >&2; exit 1; }
colours=$(identify -format '%k' "$shot")
[ "$colours" -gt 2 ] || { echo "the window is blank ($colours colours)" >&2; exit 1; }

"$x_close" "$window"
for _ in $(seq 1 200); do
  kill -0 "$launcher" 2>/dev/null || break
  sleep 0.05
done
kill -0 "$launcher" 2>/dev/null && { echo "the window did not close" >&2; exit 1; }
set +e
wait "$launcher"
status=$?
set -e
launcher=
[ "$status" -eq 0 ] || { echo "the program ended with status $status after closing" >&2; exit 1; }
[ ! -e "$app/game" ] || { echo "an idle run wrote the folder game" >&2; exit 1; }
echo "started from $app through Project1.desktop, closed; screenshot in $shot"
