#!/usr/bin/env bash
# Instructions per output byte of the decoders, counted by callgrind inside
# the decoder only (data generation and encoding excluded). Counts do not
# depend on the machine's load, unlike times.
#   bench/instructions.sh [build-dir] [MiB per kind] [corpus-dir]
# With a corpus folder (bench/real_corpus.sh makes one) its real bitmaps and
# sounds are counted too.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
mib=${2:-4}
corpus=${3:-}
once=$build/bench/decode_once
command -v valgrind >/dev/null || { echo "needs valgrind" >&2; exit 1; }
[[ -x $once ]] || { echo "missing $once (build first)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export PACCONV_BENCH_CORPUS=$corpus

count() {  # kind decoder function
  local bytes ir
  bytes=$(valgrind --tool=callgrind --callgrind-out-file="$tmp/out" --toggle-collect="$3" "$once" "$1" "$2" "$mib" 2>/dev/null)
  ir=$(callgrind_annotate "$tmp/out" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }')
  awk -v ir="$ir" -v n="$bytes" 'BEGIN { printf "%.2f", ir / n }'
}

kinds=(bitmap24 pcm16 text literal)
[[ -n $corpus ]] && kinds+=(real-bmp24 real-bmp8 real-pcm16 real-pcm8)
printf "%-11s %8s %8s %9s %8s %8s\n" kind plain fast portable pieces plain/fast
for kind in "${kinds[@]}"; do
  plain=$(count "$kind" plain 'pacsupport::PlainDecodeCmp(*')
  fast=$(count "$kind" fast 'pacconv::DecodeCmp(*')
  portable=$(count "$kind" portable 'pacconv::DecodeCmp(*')
  pieces=$(count "$kind" pieces 'pacconv::CmpPieceDecoder::Next(*')
  awk -v k="$kind" -v p="$plain" -v f="$fast" -v o="$portable" -v s="$pieces" \
    'BEGIN { printf "%-11s %8.2f %8.2f %9.2f %8.2f %9.1fx\n", k, p, f, o, s, p / f }'
done
