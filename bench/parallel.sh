#!/usr/bin/env bash
# `pacconv extract -j N` on an archive of 200 CMP1 entries that decode to
# 100 MB (bench/throughput.sh's, real bitmaps and sounds when CORPUS is
# given): wall time (best of several runs, taken in turns on a warm cache),
# speedup over -j 1 and peak memory, for -j 1, 2, 4, every available core
# and the default; then how long the command takes to exit after Ctrl-C.
#   bench/parallel.sh [BUILD_DIR] [CORPUS]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
corpus=${2:-}
pacconv=$build/src/cli/pacconv
tool=$build/bench/archive_tool
runs=${PACCONV_RUNS:-7}
data=$build/parallel
for f in "$pacconv" "$tool" /usr/bin/time; do
  [[ -x $f ]] || { echo "missing $f (build first: cmake --build --preset release)" >&2; exit 1; }
done

cores=$(nproc)
mkdir -p "$data"
archive=$data/game.pac
[[ -f $archive ]] || "$tool" cmp "$archive" 200 100 "$corpus"
cat "$archive" >/dev/null
out=$data/out

jobs=(1 2 4)
((cores > 4)) && jobs+=("$cores")
jobs+=(default)

# Wall time in seconds, to the millisecond; "default" runs without -j.
jobs_option() { [[ $1 == default ]] || echo "-j $1"; }
timed() {
  rm -rf "$out"
  sync
  # shellcheck disable=SC2046
  { TIMEFORMAT=%R; time "$pacconv" extract -q $(jobs_option "$1") -o "$out" "$archive" >/dev/null; } 2>&1
}

: >"$data/times"
for ((i = 0; i < runs; i++)); do
  for j in "${jobs[@]}"; do
    t=$(timed "$j")
    echo "$j $t" >>"$data/times"
  done
done

echo "machine: $cores cores available; archive $(stat -c %s "$archive") bytes, $("$tool" decode "$archive" | cut -d' ' -f2) decoded"
printf "%6s %10s %9s %10s\n" "-j" "wall" "speedup" "peak"
one=$(awk '$1 == 1 { print $2 }' "$data/times" | sort -g | head -1)
for j in "${jobs[@]}"; do
  best=$(awk -v j="$j" '$1 == j { print $2 }' "$data/times" | sort -g | head -1)
  rm -rf "$out"
  # shellcheck disable=SC2046
  mb=$(/usr/bin/time -f %M "$pacconv" extract -q $(jobs_option "$j") -o "$out" "$archive" 2>&1 >/dev/null | tail -1)
  awk -v j="$j" -v t="$best" -v one="$one" -v kb="$mb" \
    'BEGIN { printf "%6s %9.3fs %8.2fx %8.1fMB\n", j, t, one / t, kb * 1024 / 1e6 }'
done

# Ctrl-C a third of the way through: time from the signal to the exit.
j=$cores
last=$(awk -v j="$j" '$1 == j { print $2 }' "$data/times" | sort -g | head -1)
rm -rf "$out"
"$pacconv" extract -q -j "$j" -o "$out" "$archive" 2>/dev/null &
pid=$!
sleep "$(awk -v t="$last" 'BEGIN { print t / 3 }')"
start=$(date +%s.%N)
if kill -INT "$pid" 2>/dev/null; then
  wait "$pid" || true
  awk -v s="$start" -v e="$(date +%s.%N)" -v j="$j" 'BEGIN { printf "Ctrl-C to exit with -j %s: %.1f ms\n", j, (e - s) * 1000 }'
else
  wait "$pid" || true
  echo "Ctrl-C with -j $j: the extraction had finished already"
fi
rm -rf "$out"
