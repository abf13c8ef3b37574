#!/usr/bin/env bash
# Where no window can be shown, the program and ./run say why and how to go
# on, and end with status 1 instead of Qt's abort.
#   no_display.sh PROJECT1 RUN_SCRIPT
set -euo pipefail
project=$(realpath "$1") run_script=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of ./run on its own: should its check fail to stop it, it finds
# nothing to install or build with instead of starting a build here.
cp "$run_script" "$work/run"

# A display number no X server here answers on.
free=32000
while [ -e "/tmp/.X$free-lock" ] || [ -e "/tmp/.X11-unix/X$free" ]; do free=$((free + 1)); done

failures=0
# name | command | environment | text the message must hold
while IFS='|' read -r name command environment wanted; do
  read -r -a env_args <<<"$environment"
  set +e
  (cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${env_args[@]}" "$command") \
    >"$work/out" 2>&1 </dev/null
  status=$?
  set -e
  output=$(cat "$work/out")
  problem=
  if [ "$status" -ne 1 ]; then
    problem="exit status $status, not 1"
  else
    for text in "$wanted" "xvfb-run ./" "pacconv extract"; do
      [[ $output == *"$text"* ]] || problem="no '$text' in the message"
    done
    [[ $output != *"failed to start because no Qt platform plugin"* ]] || problem="Qt's fatal message got through"
  fi
  if [ -n "$problem" ]; then
    printf 'FAIL %s: %s\n%s\n' "$name" "$problem" "$output" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done <<CASES
no display|$project||there is no display to show the window on
display that cannot be reached|$project|DISPLAY=:$free|Qt found no display it could use (DISPLAY=:$free)
platform that cannot start|$project|QT_QPA_PLATFORM=xcb|Qt found no display it could use (QT_QPA_PLATFORM=xcb)
./run without a display|$work/run||there is no display to open the converter window on
CASES
[ "$failures" -eq 0 ]
