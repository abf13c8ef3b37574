#!/usr/bin/env bash
# What users run, timed against what the machine allows, in one table:
#   stored  an archive of stored entries of 4 KiB to 8 MiB (300 MB): extract against cp of the archive
#   cmp1    200 CMP1 entries decoding to 100 MB (real bitmaps and sounds from bench/real_corpus.sh when
#           CORPUS is given, generated ones otherwise, and text): extract against writing the same files
#           from memory in 256 KiB pieces (archive_tool write-limit)
#   list    list and check of 100,000 stored entries against cat of the archive
#   window  20,000 small entries through the window (offscreen) against extract of the same archive
# Each at -j 1 and at the default -j; warm runs are the best of several taken in turns, cold ones the best
# of a few that each follow a few seconds of idling (memory and caches the machine gave to others) and
# start with the archive dropped from the page cache (written back, then posix_fadvise DONTNEED through
# dd's nocache flag), checked with fincore; where the system kept any of it cached, the rows say so.
#   bench/throughput.sh [BUILD_DIR] [CORPUS]    (default build/release; BUILD_DIR must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
corpus=${2:-}
pacconv=$build/src/cli/pacconv
tool=$build/bench/archive_tool
window=$build/bench/window_bench
runs=${PACCONV_RUNS:-7}
cold_runs=${PACCONV_COLD_RUNS:-3}
idle=${PACCONV_IDLE_SECONDS:-4}
data=$build/throughput
for f in "$pacconv" "$tool" /usr/bin/time; do
  [[ -x $f ]] || { echo "missing $f (build first: cmake --build --preset release)" >&2; exit 1; }
done

mkdir -p "$data"
[[ -f $data/stored.pac ]] || "$tool" spread "$data/stored.pac" 300 "$corpus"
[[ -f $data/cmp.pac ]] || "$tool" cmp "$data/cmp.pac" 200 100 "$corpus"
[[ -f $data/many.pac ]] || "$tool" many "$data/many.pac" 100000
out=$data/out

# Wall time of "$@" in seconds, into a fresh $out.
timed() {
  rm -rf "$out" "$out.copy"
  sync
  { TIMEFORMAT=%R; time "$@" >/dev/null; } 2>&1
}
best() { sort -g | head -1; }
warm() {  # NAME COMMAND...: one more warm run of COMMAND
  local name=$1
  shift
  echo "$name $(timed "$@")" >>"$data/times"
}
times_of() { awk -v n="$1" '$1 == n { print $2 }' "$data/times" | best; }
# Drops FILE from the page cache; prints how many of its bytes are still cached.
uncache() {
  dd of="$1" oflag=nocache conv=notrunc,fdatasync count=0 status=none || true
  fincore --bytes --noheadings --output RES "$1" | awk '{ print $1 + 0 }'
}
archive_of() {  # CASE: the archive that CASE reads
  case $1 in
    cmp-*) echo "$data/cmp.pac" ;;
    *) echo "$data/stored.pac" ;;
  esac
}
cached_bytes=0

cases=(
  "stored-j1 $pacconv extract -q -j 1 -o $out $data/stored.pac"
  "stored-jd $pacconv extract -q -o $out $data/stored.pac"
  "cp cp $data/stored.pac $out.copy"
  "cmp-j1 $pacconv extract -q -j 1 -o $out $data/cmp.pac"
  "cmp-j4 $pacconv extract -q -j 4 -o $out $data/cmp.pac"
  "cmp-jd $pacconv extract -q -o $out $data/cmp.pac"
  "list $pacconv list $data/many.pac"
  "check $pacconv check $data/many.pac"
  "cat cat $data/many.pac"
)
cat "$data"/*.pac >/dev/null
: >"$data/times"
for ((i = 0; i < runs; i++)); do
  for c in "${cases[@]}"; do
    # shellcheck disable=SC2086
    warm $c
  done
  echo "limit $("$tool" write-limit "$data/cmp.pac" "$out")" >>"$data/times"
done
for ((i = 0; i < cold_runs; i++)); do
  for c in "stored-j1" "stored-jd" "cp" "cmp-j1" "cmp-jd"; do
    for entry in "${cases[@]}"; do
      [[ ${entry%% *} == "$c" ]] || continue
      sleep "$idle"
      cached_bytes=$((cached_bytes + $(uncache "$(archive_of "$c")")))
      # shellcheck disable=SC2086
      warm cold-$entry
    done
  done
  sleep "$idle"
  echo "cold-limit $("$tool" write-limit "$data/cmp.pac" "$out")" >>"$data/times"
done
if [[ -x $window ]]; then
  for ((i = 0; i < runs; i++)); do
    echo "window $(QT_QPA_PLATFORM=offscreen "$window" 20000 "$data/small.pac" 2>/dev/null |
      awk '/through the window/ { print $4 }')" >>"$data/times"
    warm small "$pacconv" extract -q -o "$out" "$data/small.pac"
  done
fi

peak() {  # peak resident memory of "$@" in MB
  rm -rf "$out"
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 * 1024 / 1e6 }'
}
mem_stored=$(peak "$pacconv" extract -q -o "$out" "$data/stored.pac")
mem_cmp1=$(peak "$pacconv" extract -q -j 1 -o "$out" "$data/cmp.pac")
mem_cmpd=$(peak "$pacconv" extract -q -o "$out" "$data/cmp.pac")
rm -rf "$out" "$out.copy"

echo "machine: $(nproc) cores available; default -j is $(nproc)"
cold=cold
if ((cached_bytes > 0)); then
  cold="idle, cached"
  echo "cold runs: the system kept $cached_bytes bytes of the archives cached in all, so they ran after idling only"
fi
row() {  # CASE MEASURED REFERENCE GOAL
  awk -v c="$1" -v m="$2" -v r="$3" -v g="$4" 'BEGIN {
    ratio = m / r
    printf "%-44s %8.3fs %8.3fs %7.2fx  %-8s %s\n", c, m, r, ratio, g, (g == "" ? "" : (ratio <= substr(g, 3) + 0 ? "met" : "missed"))
  }'
}
printf "%-44s %9s %9s %8s  %-8s\n" case measured reference ratio goal
row "stored, warm, -j 1: extract / cp" "$(times_of stored-j1)" "$(times_of cp)" "<=1.1"
row "stored, warm, default -j: extract / cp" "$(times_of stored-jd)" "$(times_of cp)" "<=1.1"
row "stored, $cold, -j 1: extract / cp" "$(times_of cold-stored-j1)" "$(times_of cold-cp)" "<=1.1"
row "stored, $cold, default -j: extract / cp" "$(times_of cold-stored-jd)" "$(times_of cold-cp)" "<=1.1"
row "cmp1, warm, -j 1: extract / write limit" "$(times_of cmp-j1)" "$(times_of limit)" "<=3"
row "cmp1, warm, -j 4: extract / write limit" "$(times_of cmp-j4)" "$(times_of limit)" "<=1.5"
row "cmp1, warm, default -j: extract / write limit" "$(times_of cmp-jd)" "$(times_of limit)" ""
row "cmp1, $cold, -j 1: extract / write limit" "$(times_of cold-cmp-j1)" "$(times_of cold-limit)" "<=3"
row "cmp1, $cold, default -j: extract / write limit" "$(times_of cold-cmp-jd)" "$(times_of cold-limit)" ""
row "list of 100,000 entries / cat" "$(times_of list)" "$(times_of cat)" "<=1.1"
row "check of 100,000 entries / cat" "$(times_of check)" "$(times_of cat)" "<=1.1"
if [[ -x $window ]]; then
  row "window: 20,000 entries / extract" "$(times_of window)" "$(times_of small)" "<=1.5"
fi
echo "peak memory: stored ${mem_stored} MB; cmp1 -j 1 ${mem_cmp1} MB, default -j ${mem_cmpd} MB"
