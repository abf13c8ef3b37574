#!/usr/bin/env bash
# Whole-archive throughput of `pacconv extract`: a 256 MiB archive of stored
# entries against copying the archive with cp, and an archive of CMP1
# entries decoding to 256 MiB against decoding them alone in memory, plus
# the peak memory of each extraction; and 20,000 small stored entries
# through the window (offscreen) against `pacconv extract` of the same
# archive. Extraction runs in one thread (-j 1) here, as decoding alone
# does; bench/parallel.sh measures more. The archives are built once under
# the build directory; every time is the best of several runs on a warm
# cache.
#   bench/throughput.sh [build-dir]     (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
pacconv=$build/src/cli/pacconv
tool=$build/bench/archive_tool
runs=${PACCONV_RUNS:-7}
entries=64
mib=4
data=$build/throughput
window=$build/bench/window_bench
for f in "$pacconv" "$tool" "$window" /usr/bin/time; do
  [[ -x $f ]] || { echo "missing $f (build first: cmake --build --preset release)" >&2; exit 1; }
done

mkdir -p "$data/stored" "$data/cmp"
[[ -f $data/stored/game.pac ]] || "$tool" make stored "$data/stored/game.pac" $entries $mib
[[ -f $data/cmp/game.pac ]] || "$tool" make cmp "$data/cmp/game.pac" $entries $mib
cat "$data/stored/game.pac" "$data/cmp/game.pac" >/dev/null

# Wall time in seconds of "$@", run with an empty $1 to write into.
timed() {
  local clean=$1
  shift
  rm -rf "$clean"
  sync
  { TIMEFORMAT=%R; time "$@" >/dev/null; } 2>&1
}

# Peak resident memory of "$@" in MB.
peak() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 * 1024 / 1e6 }'
}

min() { sort -g | head -1; }

# Each pair is measured in turns, so that load from elsewhere on the machine
# falls on both alike; the best of the runs counts.
out=$data/out
: >"$data/times"
for ((i = 0; i < runs; i++)); do
  echo "cp $(timed "$out" cp "$data/stored/game.pac" "$out")" >>"$data/times"
  echo "stored $(timed "$out" "$pacconv" extract -q -j 1 -o "$out" "$data/stored/game.pac")" >>"$data/times"
  echo "decode $("$tool" decode "$data/cmp/game.pac" | cut -d' ' -f1)" >>"$data/times"
  echo "cmp $(timed "$out" "$pacconv" extract -q -j 1 -o "$out" "$data/cmp/game.pac")" >>"$data/times"
done
# The window's run includes its dialog and closing box; its archive is left
# behind so that extract times the very same bytes.
for ((i = 0; i < runs; i++)); do
  echo "window $(QT_QPA_PLATFORM=offscreen "$window" 20000 "$data/small.pac" 2>/dev/null | awk '/through the window/ { print $4 }')" >>"$data/times"
  echo "small $(timed "$out" "$pacconv" extract -q -j 1 -o "$out" "$data/small.pac")" >>"$data/times"
done
window_s=$(awk '$1 == "window" { print $2 }' "$data/times" | min)
small_s=$(awk '$1 == "small" { print $2 }' "$data/times" | min)
cp_s=$(awk '$1 == "cp" { print $2 }' "$data/times" | min)
stored_s=$(awk '$1 == "stored" { print $2 }' "$data/times" | min)
decode_s=$(awk '$1 == "decode" { print $2 }' "$data/times" | min)
cmp_s=$(awk '$1 == "cmp" { print $2 }' "$data/times" | min)

rm -rf "$out"
stored_mb=$(peak "$pacconv" extract -q -j 1 -o "$out" "$data/stored/game.pac")
rm -rf "$out"
cmp_mb=$(peak "$pacconv" extract -q -j 1 -o "$out" "$data/cmp/game.pac")
rm -rf "$out"
read -r _ _ stored_largest _ < <("$tool" decode "$data/stored/game.pac")
read -r _ cmp_bytes cmp_largest cmp_largest_decoded < <("$tool" decode "$data/cmp/game.pac")

awk -v win="$window_s" -v small="$small_s" -v cp="$cp_s" -v st="$stored_s" -v dec="$decode_s" -v cmp="$cmp_s" \
    -v stmb="$stored_mb" -v cmpmb="$cmp_mb" -v stl="$stored_largest" \
    -v cl="$cmp_largest" -v cld="$cmp_largest_decoded" -v bytes="$cmp_bytes" \
    -v stsize="$(stat -c %s "$data/stored/game.pac")" 'BEGIN {
  stlim = stl / 1e6 + 16; cmplim = (cl + cld) / 1e6 + 16
  printf "%-34s %10s %10s %8s %8s\n", "case", "measured", "reference", "ratio", "goal"
  printf "%-34s %9.3fs %9.3fs %7.2fx %8s\n", "stored: extract / cp", st, cp, st / cp, "<= 1.5x"
  printf "%-34s %9.3fs %9.3fs %7.2fx %8s\n", "cmp1: extract / decode alone", cmp, dec, cmp / dec, "<= 1.2x"
  printf "%-34s %9.3fs %9.3fs %7.2fx %8s\n", "window: 20,000 entries / extract", win, small, win / small, "<= 2x"
  printf "%-34s %8.0fMB/s\n", "stored: extract speed", stsize / st / 1e6
  printf "%-34s %8.0fMB/s\n", "cmp1: extract speed (decoded)", bytes / cmp / 1e6
  printf "%-34s %8.1fMB %8.1fMB %8s %8s\n", "stored: peak memory / limit", stmb, stlim, "", (stmb <= stlim ? "met" : "MISSED")
  printf "%-34s %8.1fMB %8.1fMB %8s %8s\n", "cmp1: peak memory / limit", cmpmb, cmplim, "", (cmpmb <= cmplim ? "met" : "MISSED")
}'
