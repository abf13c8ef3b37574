#!/usr/bin/env bash
# Times pack and repack on a generated archive of MEGABYTES (default 64) and
# checks that every archive written extracts to the same files.
#   bench/repack_roundtrip.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=$(cd "${1:-build/release}" && pwd)
megabytes=${2:-64}
pacconv="$build/src/cli/pacconv"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

timed() {  # LABEL COMMAND...: runs the command, prints its wall time
  local label=$1 start end
  shift
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  printf '%-34s %4d.%02d s\n' "$label" $(((end - start) / 1000000000)) $(((end - start) / 10000000 % 100))
}
size() { printf '%s bytes' "$(stat -c %s "$1")"; }
same() { diff -r "$1" "$2" >/dev/null && echo "  extraction identical" || { echo "  EXTRACTION DIFFERS"; exit 1; }; }

"$build/bench/make_sample_archive" game.pac expected "$megabytes" >/dev/null
echo "original: $(size game.pac), $(ls expected | wc -l) entries, $(du -sb expected | cut -f1) bytes extracted"
timed "extract" "$pacconv" extract -q game.pac -o files
same files expected

timed "repack, nothing changed" "$pacconv" repack -q game.pac -o unchanged.pac files
cmp -s unchanged.pac game.pac && echo "  archive byte-identical: $(size unchanged.pac)" || echo "  archive differs"

# pack compresses what extract wrote as .bmp and .wav (bitmaps the archive
# stores under other names would come back renamed, so pack refuses them).
mkdir media
cp files/*.bmp files/*.wav media/
echo "media for pack: $(ls media | wc -l) files, $(du -sb media | cut -f1) bytes"
for level in fast best; do
  timed "pack --level $level" "$pacconv" pack -q media -o "$level.pac" --level "$level"
  echo "  $(size "$level.pac")"
  "$pacconv" extract -q "$level.pac" -o "out-$level"
  same "out-$level" media
done

# Every compressed entry changed by one byte: repack recompresses them all.
for f in files/*.bmp files/*.wav; do printf '\1' | dd of="$f" bs=1 seek=60 conv=notrunc status=none; done
cp -r files changed
timed "repack, every CMP1 entry changed" "$pacconv" repack -q game.pac -o game.pac files
echo "  $(size game.pac)"
"$pacconv" extract -q game.pac -o out-changed
same out-changed changed
