# What the Wine scripts that drive a program on an X display share, sourced
# by them: the tools they need and the display checked, a work folder
# ($work), and the program they started ($pid), ended and removed with it
# on exit.
#   x_session TOOL...
x_session() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool; ./test installs it" >&2; exit 1; }
  done
  [ -n "${DISPLAY:-}" ] || { echo "no X display; run it through scripts/with-xvfb" >&2; exit 1; }
  work=$(mktemp -d)
  pid=
  trap x_session_end EXIT
}

x_session_end() {
  local status=$?
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  exit "$status"
}
