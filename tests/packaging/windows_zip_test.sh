#!/usr/bin/env bash
# The Windows zip as users get it: built as README.md says, it holds both
# programs as built and a README that Notepad on a Japanese system reads
# (UTF-8 with a byte-order mark, CR LF line ends), whose Japanese part
# shows the usage itself rather than sending readers to the English help.
#   windows_zip_test.sh CMAKE BUILD_DIR ZIP PROJECT1_EXE PACCONV_EXE README_SOURCE
set -euo pipefail
cmake=$1 build=$2 zip=$3 project=$4 pacconv=$5 source=$6

"$cmake" --build "$build" --target windows-zip >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$cmake" -E tar xf "$zip")

fail() { echo "$*" >&2; exit 1; }
[ "$(cd "$work" && ls | sort | tr '\n' ' ')" = "Project1.exe README.txt pacconv.exe " ] ||
  fail "the zip holds: $(cd "$work" && ls | tr '\n' ' ')"
cmp -s "$work/Project1.exe" "$project" || fail "Project1.exe is not the one built"
cmp -s "$work/pacconv.exe" "$pacconv" || fail "pacconv.exe is not the one built"

readme=$work/README.txt
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "README.txt has no byte-order mark"
# Every line ends in CR LF (as many of each, and no CR inside a line), and
# the text is the source's, unchanged.
[ "$(tr -cd '\r' <"$readme" | wc -c)" = "$(tr -cd '\n' <"$readme" | wc -c)" ] || fail "a line without CR LF"
[ -z "$(tail -c +4 "$readme" | tr -d '\r' | cmp - "$source" 2>&1)" ] || fail "README.txt is not README-windows.txt"
! grep -q $'\r.' "$readme" || fail "a CR that ends no line"

# The Japanese part, up to the English heading, shows each common use.
japanese=$(tail -c +4 "$readme" | tr -d '\r' | sed '/^English$/q')
for use in "pacconv list game.pac" "pacconv extract -o" "pacconv check game.pac" "pacconv repack game.pac game -o" \
  "Project1.exe を好きなフォルダに置いて起動"; do
  grep -qF -- "$use" <<<"$japanese" || fail "the Japanese part does not show: $use"
done
echo "zip: $(cd "$work" && ls | tr '\n' ' ')README.txt as Notepad reads it"
