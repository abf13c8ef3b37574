# The steps of ./test's full run, several at a time. Sourced by ./test.
#
# Each step writes its output to build/logs/NAME.log and says on one line
# when it starts and how it ended, so that steps running side by side do
# not mix their output. A step that fails ends its lane; the others go on,
# and finish_steps shows the log of every failed step and fails the run.

step_logs=build/logs
rm -rf "$step_logs"
mkdir -p "$step_logs"

# step NAME COMMAND [ARG...]
step() {
  local name=$1 start=$SECONDS status=0 cpu
  shift
  echo "start $name"
  # The processor time of the step and all it started, which says more
  # than its wall time when steps share the processor.
  local TIMEFORMAT="%U %S"
  { time "$@" >"$step_logs/$name.log" 2>&1 </dev/null || status=$?; } 2>"$step_logs/$name.cpu"
  cpu=$(awk '{ printf "%.0f", $1 + $2 }' "$step_logs/$name.cpu")
  if [ "$status" -eq 0 ]; then
    echo "ok    $name ($((SECONDS - start)) s, $cpu s of processor)"
  else
    echo "FAIL  $name ($((SECONDS - start)) s, $cpu s of processor, status $status)"
    echo "$name" >>"$step_logs/failed"
  fi
  return "$status"
}

# Builds and other work that only needs the processor: below everything
# else, so that a test driving a window keeps the processor when it needs
# it, while builds take what the waiting tests leave.
background() { nice -n 19 "$@"; }

# lane COMMAND [ARG...]: runs COMMAND (a step, or a function of steps) in
# the background; its process id is in $lane_pid.
lanes=()
lane() {
  "$@" &
  lane_pid=$!
  lanes+=("$lane_pid")
}

# Commands started in the background ignore the terminal's Ctrl-C: a run
# that is stopped stops every lane with all it started.
stop_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    stop_tree "$child"
  done
  kill -TERM "$1" 2>/dev/null || true
}
stop_lanes() {
  local pid
  for pid in "${lanes[@]}"; do
    stop_tree "$pid"
  done
}
trap 'stop_lanes; exit 130' INT
trap 'stop_lanes; exit 143' TERM

finish_steps() {
  local pid
  for pid in "${lanes[@]}"; do
    wait "$pid" || true
  done
  [ -f "$step_logs/failed" ] || return 0
  local name
  while read -r name; do
    echo
    echo "==== $name failed; its log ($step_logs/$name.log):"
    cat "$step_logs/$name.log"
  done <"$step_logs/failed"
  echo
  echo "failed: $(paste -sd ' ' "$step_logs/failed")"
  return 1
}
