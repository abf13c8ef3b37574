#!/usr/bin/env bash
# Builds a corpus of real pictures and sounds for the encoder and decoder
# benchmarks, from Debian packages only:
#
#   OUTDIR/b24-NNN.bmp   24-bit Windows bitmaps (wallpapers, logos, icons)
#   OUTDIR/b8-NNN.bmp    the same pictures with a 256-colour palette
#   OUTDIR/w16-NNN.wav   16-bit PCM sounds at their own rate and channels
#   OUTDIR/w8-NNN.wav    8-bit mono 22,050 Hz PCM from every third sound
#   OUTDIR/meta/sources.tsv   which installed file each one was made from
#
# The names fit the archive's 16-byte field, so `pacconv pack OUTDIR` takes
# the folder as it is (it skips meta/). The same packages give the same
# files; files already there are kept, so a second run only counts.
#
# Usage: bench/real_corpus.sh OUTDIR
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 OUTDIR" >&2
  exit 2
fi
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
"$root/scripts/ensure-packages" "${BENCH_PACKAGES[@]}"

mkdir -p "$out/meta"
export LC_ALL=C
# One thread: colour reduction then gives the same palette on every run.
export MAGICK_THREAD_LIMIT=1

# Sorted lists of installed files, so numbering does not depend on the
# order dpkg or find happen to list them in.
package_files() {  # PACKAGE EXTENSION-REGEX
  dpkg -L "$1" | grep -E "\\.($2)\$" | sort
}
# Every STEP-th line, starting with the first.
every() { awk -v step="$1" 'NR % step == 1'; }

pictures() {
  # Wallpapers and splash screens; logos narrower than 300 pixels are left
  # to the icons.
  package_files desktop-base 'png|jpg' | while read -r f; do
    [ "$(identify -quiet -format '%w' "$f[0]")" -ge 300 ] && echo "$f"
  done
  package_files gnome-backgrounds 'webp'
  package_files lomiri-wallpapers 'png'
  # Icons of several sizes, a spread over the alphabet of each.
  local size
  for size in 256x256:57 128x128:167 48x48:284; do
    find "/usr/share/icons/oxygen/base/${size%:*}" -name '*.png' | sort | every "${size#*:}"
  done
}

sounds() {
  package_files alsa-utils 'wav'
  package_files sound-icons 'wav'
  package_files sound-theme-freedesktop 'oga'
  package_files oxygen-sounds 'ogg'
}

# Runs a converter into a temporary name, so that an interrupted run leaves
# no file that a later run would take as done.
make_file() {  # TARGET COMMAND... (the command writes to $tmp)
  local target=$1
  shift
  [ -s "$target" ] && return 0
  tmp="$target.part"
  "$@"
  mv "$tmp" "$target"
}

# Wallpapers are scaled to fit 1920x1200 (up to about 7 MB as a 24-bit
# bitmap); transparency is flattened onto white, as BMP has none.
flat_fitted=(-resize '1920x1200>' -background white -alpha remove -alpha off)
to_bmp24() {  # SOURCE
  convert -quiet "$1[0]" "${flat_fitted[@]}" -type TrueColor -compress None "BMP3:$tmp"
}
to_bmp8() {  # SOURCE
  convert -quiet "$1[0]" "${flat_fitted[@]}" -colors 256 -type Palette -compress None "BMP3:$tmp"
}
# -R: sox seeds its dither the same way every run.
to_wav16() { sox -R "$1" -t wav -e signed-integer -b 16 "$tmp"; }
to_wav8() { sox -R "$1" -t wav -e unsigned-integer -b 8 -c 1 "$tmp" rate 22050; }

# A bitmap's bits per pixel, from its info header.
bits_per_pixel() { od -An -tu2 -j28 -N2 "$1" | tr -d ' '; }

sources=$out/meta/sources.tsv.part
: >"$sources"
n=0
while read -r f; do
  n=$((n + 1))
  id=$(printf '%03d' "$n")
  make_file "$out/b24-$id.bmp" to_bmp24 "$f"
  printf 'b24-%s.bmp\t%s\n' "$id" "$f" >>"$sources"
  # A picture of 16 colours or fewer comes out with 4 or 1 bits per pixel:
  # not the 8-bit kind, so it is left out (and remembered as such).
  [ -e "$out/meta/b8-$id.none" ] && continue
  make_file "$out/b8-$id.bmp" to_bmp8 "$f"
  if [ "$(bits_per_pixel "$out/b8-$id.bmp")" != 8 ]; then
    rm "$out/b8-$id.bmp"
    : >"$out/meta/b8-$id.none"
    continue
  fi
  printf 'b8-%s.bmp\t%s\n' "$id" "$f" >>"$sources"
done < <(pictures)

n=0
while read -r f; do
  n=$((n + 1))
  id=$(printf '%03d' "$n")
  make_file "$out/w16-$id.wav" to_wav16 "$f"
  printf 'w16-%s.wav\t%s\n' "$id" "$f" >>"$sources"
  if [ $((n % 3)) = 1 ]; then
    make_file "$out/w8-$id.wav" to_wav8 "$f"
    printf 'w8-%s.wav\t%s\n' "$id" "$f" >>"$sources"
  fi
done < <(sounds)
mv "$sources" "$out/meta/sources.tsv"

count() { find "$out" -maxdepth 1 -type f -name "$1" -size +0 | wc -l; }
bytes() { find "$out" -maxdepth 1 -type f -name "$1" -size +0 -printf '%s\n' | awk '{s += $1} END {printf "%.1f", s / 1e6}'; }
printf '%-28s %5s %9s\n' kind files MB
printf '%-28s %5d %9s\n' '24-bit bitmaps (b24-*.bmp)' "$(count 'b24-*.bmp')" "$(bytes 'b24-*.bmp')"
printf '%-28s %5d %9s\n' '8-bit bitmaps (b8-*.bmp)' "$(count 'b8-*.bmp')" "$(bytes 'b8-*.bmp')"
printf '%-28s %5d %9s\n' '16-bit sounds (w16-*.wav)' "$(count 'w16-*.wav')" "$(bytes 'w16-*.wav')"
printf '%-28s %5d %9s\n' '8-bit sounds (w8-*.wav)' "$(count 'w8-*.wav')" "$(bytes 'w8-*.wav')"
printf '%-28s %5d %9s\n' total "$(count '*')" "$(bytes '*')"
