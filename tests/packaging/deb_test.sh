#!/usr/bin/env bash
# The Debian package unpacked into a root of its own: its files are where
# Debian looks for them, it recommends what its files need, its manual
# page's DESCRIPTION reads as written, and its pacconv runs there and
# extracts an archive that it packed.
#   deb_test.sh PACKAGE.deb
set -euo pipefail
deb=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"

for file in usr/bin/pacconv usr/share/man/man1/pacconv.1.gz usr/share/bash-completion/completions/pacconv \
  usr/share/doc/pacconv/copyright usr/share/doc/pacconv/changelog.gz usr/share/doc/pacconv/README.md.gz; do
  [ -f "$work/root/$file" ] || { echo "the package has no /$file" >&2; exit 1; }
done
pacconv=$work/root/usr/bin/pacconv

# The completion does nothing without bash-completion.
recommends=$(dpkg-deb -f "$deb" Recommends)
grep -qw bash-completion <<<"$recommends" || { echo "the package recommends '$recommends', not bash-completion" >&2; exit 1; }

# DESCRIPTION opens with the first sentence pacconv.h2m gives it; the
# summary line of --help, which NAME already says, is not run into it.
description=$(MANWIDTH=2000 man -l "$work/root/usr/share/man/man1/pacconv.1.gz" 2>/dev/null |
  sed -n '/^DESCRIPTION$/,/^[A-Z]/{/^ /s/^ *//p}')
case "$description" in
  "pacconv turns a game's resource archive, game.pac, into ordinary files: "*) ;;
  *) echo "the manual page's DESCRIPTION reads: $description" >&2; exit 1 ;;
esac
summary=$("$pacconv" --help | head -n 1)
if grep -qF -- "$summary" <<<"$description"; then
  echo "the manual page's DESCRIPTION holds the --help summary: $description" >&2
  exit 1
fi

version=$("$pacconv" --version)
[ "$version" = "pacconv $(dpkg-deb -f "$deb" Version)" ] || { echo "--version says '$version'" >&2; exit 1; }

# One compressed bitmap, one compressed sound, one stored file.
mkdir "$work/files"
printf 'BM%0200d' 0 >"$work/files/pic.bmp"
printf 'RIFF%0300dWAVE' 7 >"$work/files/snd.wav"
printf 'plain text\n' >"$work/files/notes.txt"
"$pacconv" pack -q "$work/files" -o "$work/game.pac"
(cd "$work" && "$pacconv" extract -q game.pac)
diff -r "$work/files" "$work/game"

# The completion is one bash reads.
bash -c 'source "$1" && complete -p pacconv' _ "$work/root/usr/share/bash-completion/completions/pacconv" >/dev/null
echo "$version: files in place, pack and extract agree"
