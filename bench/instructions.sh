#!/usr/bin/env bash
# Instructions per output byte of both decoders, counted by callgrind inside
# the decoder only (data generation and encoding excluded). Counts do not
# depend on the machine's load, unlike times.
#   bench/instructions.sh [build-dir] [MiB per kind]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mib=${2:-4}
once=$build/bench/decode_once
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }
[[ -x $once ]] || { echo "missing $once (build first)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

count() {  # kind decoder function
  local bytes ir
  bytes=$(valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect="$3" "$once" "$1" "$2" "$mib" 2>/dev/null)
  ir=$(callgrind_annotate "$tmp/out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
  awk -v ir="$ir" -v n="$bytes" 'BEGIN { printf "%.2f", ir / n }'
}

printf "%-10s %14s %14s %8s\n" kind "plain instr/B" "fast instr/B" ratio
for kind in bitmap24 pcm16 text literal; do
  plain=$(count "$kind" plain 'pacbench::PlainDecodeCmp(*')
  fast=$(count "$kind" fast 'pac::CmpDecoder::DecodeSome(*')
  awk -v k="$kind" -v p="$plain" -v f="$fast" 'BEGIN { printf "%-10s %14.2f %14.2f %7.1fx\n", k, p, f, p / f }'
done
