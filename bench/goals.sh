#!/usr/bin/env bash
# Every speed goal beside its anchor, in one table: each case of pacconv
# timed against a program that does the same work or the same I/O without it.
#   bench/goals.sh [BUILD_DIR] [CORPUS]     (default build/release; BUILD_DIR must be built)
# CORPUS is a folder of real bitmaps and sounds; by default BUILD_DIR/goals/corpus, which
# bench/real_corpus.sh makes when it holds no bitmap. The inputs are made once, in BUILD_DIR/goals:
#   real.pac   CORPUS packed with --level best: every entry CMP1
#   files/     the extraction of real.pac with one byte of its median-sized bitmap changed, for repack;
#              one/ holds only that bitmap
#   many.pac   100,000 entries of 1 KiB, every other one CMP1 (archive_tool mixed)
# A round runs every case and every anchor once, in the opposite order to the round before. A row gives
# the median of each one's times and the median of the ratios taken within each round, with their range.
# Everything timed runs on the cores PACCONV_CPUS (default 12-14), so the default -j is their number;
# PACCONV_ROUNDS (default 5) sets the rounds. Then decode_bench's table, on the first of those cores.
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
build=${1:-build/release}
data=$build/goals
corpus=${2:-$data/corpus}
cpus=${PACCONV_CPUS:-12-14}
rounds=${PACCONV_ROUNDS:-5}
pacconv=$build/src/cli/pacconv
tool=$build/bench/archive_tool
decode_bench=$build/bench/decode_bench
for f in "$pacconv" "$tool"; do
  [[ -x $f ]] || { echo "missing $f (build first: cmake --build --preset release)" >&2; exit 1; }
done
scripts/ensure-packages zstd

real=$data/real.pac
many=$data/many.pac
files=$data/files
one=$data/one
out=$data/out
times=$data/times
mkdir -p "$data"

# FILE: one byte in the middle changed, the size kept.
change_one_byte() {
  local at byte
  at=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$at" -N1 "$1")
  printf '%b' "\\x$(printf %02x $((byte ^ 1)))" | dd of="$1" bs=1 seek="$at" conv=notrunc status=none
}
median_bitmap() {  # DIR: the name of its median-sized bitmap
  find "$1" -maxdepth 1 -name '*.bmp' -printf '%s %f\n' | sort -n |
    awk '{ n[NR] = $2 } END { print n[int((NR + 1) / 2)] }'
}
compgen -G "$corpus/*.bmp" >/dev/null || bench/real_corpus.sh "$corpus"
[[ -f $real ]] || "$pacconv" pack -q --level best -o "$real" "$corpus"
if [[ ! -d $files ]]; then
  rm -rf "$files.part" "$one"
  "$pacconv" extract -q -o "$files.part" "$real"
  changed=$(median_bitmap "$files.part")
  change_one_byte "$files.part/$changed"
  mkdir "$one"
  cp "$files.part/$changed" "$one/"
  mv "$files.part" "$files"
fi
[[ -f $many ]] || "$tool" mixed "$many" 100000
# What pack takes from the corpus, for tar.
mapfile -d '' corpus_files < <(find "$corpus" -maxdepth 1 -type f -printf '%P\0' | sort -z)

taskset -cp "$cpus" $$ >/dev/null
cores=$(nproc)
check_j1=()
"$pacconv" help check | grep -q -- --jobs && check_j1=(-j 1)

# Wall time of COMMAND... in seconds, with the outputs of earlier runs removed and written back first.
wall() {
  rm -rf "$out" "$data"/packed.* "$data/repacked.pac" "$data/copy.pac"
  sync
  local start=$EPOCHREALTIME
  "$@" >/dev/null || { echo "failed: $*" >&2; return 1; }
  awk -v s="$start" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.4f\n", e - s }'
}
limit() {  # ARCHIVE: the time archive_tool takes to write its files, as it measures it
  rm -rf "$out"
  sync
  "$tool" write-limit "$1" "$out"
}
tar_zstd() { tar -C "$corpus" -cf - "${corpus_files[@]}" | zstd -3 -q -c >"$data/packed.tar.zst"; }
check_real_j1() { wall "$pacconv" check "${check_j1[@]}" "$real"; }
check_real() { wall "$pacconv" check "$real"; }
extract_real_j1() { wall "$pacconv" extract -q -j 1 -o "$out" "$real"; }
extract_real() { wall "$pacconv" extract -q -o "$out" "$real"; }
limit_real() { limit "$real"; }
pack_fast() { wall "$pacconv" pack -q --level fast -o "$data/packed.pac" "$corpus" 2>/dev/null; }
tar_zstd_3() { wall tar_zstd; }
repack_all() { wall "$pacconv" repack -q -o "$data/repacked.pac" "$real" "$files"; }
repack_one() { wall "$pacconv" repack -q -o "$data/repacked.pac" "$real" "$one"; }
cp_real() { wall cp "$real" "$data/copy.pac"; }
list_real() { wall "$pacconv" list "$real"; }
cat_real() { wall cat "$real"; }
check_many() { wall "$pacconv" check "$many"; }
list_many() { wall "$pacconv" list "$many"; }
list_many_json() { wall "$pacconv" list --json "$many"; }
cat_many() { wall cat "$many"; }
extract_many() { wall "$pacconv" extract -q -o "$out" "$many"; }
extract_many_j1() { wall "$pacconv" extract -q -j 1 -o "$out" "$many"; }
limit_many() { limit "$many"; }

# LABEL; CASE; ANCHOR'S LABEL; ANCHOR; GOAL (the largest ratio that meets it; none for a row that only
# gives the scale)
rows=(
  "check, real CMP1 archive, -j 1;check_real_j1;extract -j 1;extract_real_j1;0.6"
  "check, real CMP1 archive, default -j;check_real;extract;extract_real;0.6"
  "check, real CMP1 archive;check_real;cat;cat_real;"
  "list, real CMP1 archive;list_real;cat;cat_real;"
  "extract -j 1, real CMP1 archive;extract_real_j1;write limit;limit_real;3"
  "pack --level fast, default -j;pack_fast;tar -c | zstd -3;tar_zstd_3;1.0"
  "repack one bitmap, DIR the whole extraction;repack_all;cp of the archive;cp_real;3"
  "repack one bitmap, DIR holding only it;repack_one;cp of the archive;cp_real;1.5"
  "check, 100k x 1 KiB (half CMP1);check_many;cat;cat_many;3"
  "list, 100k x 1 KiB;list_many;cat;cat_many;1.5"
  "list --json, 100k x 1 KiB;list_many_json;cat;cat_many;1.5"
  "extract, 100k x 1 KiB, default -j;extract_many;extract -j 1;extract_many_j1;1.05"
  "extract, 100k x 1 KiB, default -j;extract_many;write limit;limit_many;1.1"
)
cases=()
for r in "${rows[@]}"; do
  IFS=";" read -r _ ours _ anchor _ <<<"$r"
  for c in "$ours" "$anchor"; do
    [[ " ${cases[*]} " == *" $c "* ]] || cases+=("$c")
  done
done

cat "$real" "$many" "$one"/* >/dev/null
: >"$times"
for ((round = 0; round < rounds; round++)); do
  order=("${cases[@]}")
  ((round % 2 == 0)) || mapfile -t order < <(printf '%s\n' "${cases[@]}" | tac)
  for c in "${order[@]}"; do
    t=$("$c")
    echo "$round $c $t" >>"$times"
  done
done
rm -rf "$out" "$data"/packed.* "$data/repacked.pac" "$data/copy.pac"
"$pacconv" pack -q --level fast -j 1 -o "$data/pack-j1.pac" "$corpus" 2>/dev/null
"$pacconv" pack -q --level fast -o "$data/pack-jd.pac" "$corpus" 2>/dev/null
pack_bytes=identical
cmp -s "$data/pack-j1.pac" "$data/pack-jd.pac" || pack_bytes=different
rm "$data/pack-j1.pac" "$data/pack-jd.pac"

megabytes() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1e6 }'; }
entries_of() { "$pacconv" list --json "$1" | grep -c "\"method\": \"$2\"" || true; }
echo "$("$pacconv" --version); $(lscpu | sed -n 's/^Model name: *//p')"
echo "cores for the runs: $cpus ($cores; the default -j is $cores), $rounds rounds"
corpus_bytes=$(cd "$corpus" && du -cb --apparent-size "${corpus_files[@]}" | tail -1 | cut -f1)
echo "corpus: ${#corpus_files[@]} files, $(megabytes "$corpus_bytes")"
echo "real.pac: $(megabytes "$(stat -c %s "$real")"), $(entries_of "$real" CMP1) CMP1 entries;" \
  "changed bitmap $(ls "$one") ($(stat -c %s "$one"/*) bytes)"
echo "many.pac: $(megabytes "$(stat -c %s "$many")"), $(entries_of "$many" CMP1) CMP1 and" \
  "$(entries_of "$many" stored) stored entries"
[[ ${#check_j1[@]} -gt 0 ]] || echo "check takes no -j: both check rows run it as it is"
echo
row() {  # LABEL CASE ANCHOR-LABEL ANCHOR GOAL
  awk -v label="$1" -v ours="$2" -v alabel="$3" -v anchor="$4" -v goal="$5" '
    function median(v, n,   i, j, x) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] > v[j]; j--) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $2 == ours { a[$1] = $3; ta[++na] = $3 }
    $2 == anchor { b[$1] = $3; tb[++nb] = $3 }
    END {
      for (r in a) if (r in b) {
        q[++n] = a[r] / b[r]
        if (n == 1 || q[n] < lo) lo = q[n]
        if (n == 1 || q[n] > hi) hi = q[n]
      }
      # Judged as shown, to two decimals: a goal of 1.1 is met by 1.104.
      ratio = sprintf("%.2f", median(q, n)) + 0
      shown = verdict = ""
      if (goal != "") { shown = "<= " goal "x"; verdict = ratio <= goal + 0 ? "met" : "missed" }
      printf "%-44s %8.3fs  %-18s %8.3fs %7.2fx  %5.2f-%-5.2f  %-8s %s\n", label, median(ta, na), alabel,
        median(tb, nb), ratio, lo, hi, shown, verdict
    }' "$times"
}
printf "%-44s %9s  %-18s %9s %8s  %-11s  %-8s\n" case ours anchor time ratio range goal
for r in "${rows[@]}"; do
  IFS=";" read -r label ours alabel anchor goal <<<"$r"
  row "$label" "$ours" "$alabel" "$anchor" "$goal"
done
echo "pack --level fast, the archives of -j 1 and of the default -j: $pack_bytes (goal: identical)," \
  "$([[ $pack_bytes == identical ]] && echo met || echo missed)"

[[ -x $decode_bench ]] || { echo "no $decode_bench: the decoder's row is missing" >&2; exit 0; }
echo
echo "decoder, one core, MB/s of output: decode_bench $corpus (medians of its repetitions);" \
  "goal on the real kinds and text: fast >= 1.25x zstd -3"
taskset -c "${cpus%%[-,]*}" "$decode_bench" "$corpus" --benchmark_report_aggregates_only=true >"$data/decode.txt" 2>&1
# Its last table, after the last blank line, is one row a kind against the goal, judged by decode_bench itself.
awk '/^$/ { n = 0; next } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }' "$data/decode.txt"
