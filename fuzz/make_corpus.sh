#!/usr/bin/env bash
# Rebuilds the seed corpora in fuzz/corpus/ with the project's own packer.
# Usage: fuzz/make_corpus.sh PACCONV
# The seeds are committed; rerun this only when the format or packer changes.
set -euo pipefail
pacconv=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few small files of the kinds the archive holds: a bitmap and a RIFF
# sound (which the packer compresses) with runs and repeats, and a text file
# (stored).
mkdir "$work/files"
{
  printf 'BM\x46\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00'
  for _ in 1 2 3 4 5 6; do printf '\x00\x00\xff\x00\x00\xff\x10\x20'; done
} > "$work/files/pic.bmp"
{
  printf 'RIFF\x30\x00\x00\x00WAVEfmt \x10\x00\x00\x00'
  for i in 0 1 2 3 4 5 6 7 8 9; do printf "\\x$i$i\\x80\\x7f"; done
} > "$work/files/snd.wav"
printf 'plain text, stored unchanged\n' > "$work/files/readme.txt"
mkdir "$work/empty"

rm -rf "$corpus"
mkdir -p "$corpus/convert_fuzzer" "$corpus/decode_fuzzer" "$corpus/roundtrip_fuzzer"
"$pacconv" pack -q -o "$corpus/convert_fuzzer/fast.pac" "$work/files"
"$pacconv" pack -q --level best -o "$corpus/convert_fuzzer/best.pac" "$work/files"
"$pacconv" pack -q --store -o "$corpus/convert_fuzzer/stored.pac" "$work/files"
"$pacconv" pack -q -o "$corpus/convert_fuzzer/empty.pac" "$work/empty"

u32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }

# Decoder seeds: origSize (4 bytes, little-endian) then the stream, cut out
# of every CMP1 entry of the packed archives.
for archive in "$corpus/convert_fuzzer/fast.pac" "$corpus/convert_fuzzer/best.pac"; do
  count=$(u32 "$archive" 4)
  offset=$((8 + 32 * count))
  for ((i = 0; i < count; i++)); do
    size=$(u32 "$archive" $((8 + 32 * i + 16)))
    # "CMP1" read as a little-endian number
    if [ "$(u32 "$archive" $((8 + 32 * i + 20)))" = 827346243 ]; then
      seed="$corpus/decode_fuzzer/$(basename "$archive" .pac)-$i"
      dd if="$archive" bs=1 skip=$((offset + 4)) count=4 status=none > "$seed"
      dd if="$archive" bs=1 skip=$((offset + 12)) count=$((size - 12)) status=none >> "$seed"
    fi
    offset=$((offset + size))
  done
done

# Round-trip seeds: a level byte (even: fast, odd: best) then the data.
for f in "$work/files"/*; do
  { printf '\x00'; cat "$f"; } > "$corpus/roundtrip_fuzzer/fast-$(basename "$f")"
  { printf '\x01'; cat "$f"; } > "$corpus/roundtrip_fuzzer/best-$(basename "$f")"
done

# Bitmap and PNG seeds (made with ImageMagick): a byte that picks what the
# file is (even: a bitmap to carry into a PNG and back; odd: a PNG to write
# back into one of three 2x2 bitmaps), then the file.
mkdir -p "$corpus/bitmap_png_fuzzer"
# NAME FORMAT OPTIONS...
bitmap_seed() {
  convert -size 5x3 gradient:red-blue "${@:3}" "$2:$work/seed"
  { printf '\x00'; cat "$work/seed"; } > "$corpus/bitmap_png_fuzzer/$1"
}
bitmap_seed palette.bmp BMP3 -colors 8 -type Palette
bitmap_seed rgb24.bmp BMP3 -type TrueColor
bitmap_seed rgb565.bmp BMP -define bmp:subtype=RGB565
bitmap_seed argb32.bmp BMP -alpha set -channel A -evaluate set 50% +channel
bitmap_seed rle8.bmp BMP3 -colors 8 -compress RLE -type Palette
# NAME SELECTOR FORMAT COLOUR OPTIONS...
png_seed() {
  convert -size 2x2 "xc:$4" "${@:5}" "$3:$work/seed"
  { printf "\\x$2"; cat "$work/seed"; } > "$corpus/bitmap_png_fuzzer/$1"
}
png_seed palette.png 01 PNG8 red -type Palette
png_seed rgb.png 03 PNG24 '#FF0000'
png_seed rgba.png 05 PNG32 '#00FF0080'
