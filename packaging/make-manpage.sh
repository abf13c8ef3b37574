#!/usr/bin/env bash
# Makes pacconv(1) from the program's own --help texts (help2man reads them
# through help-all.sh) and the sections of pacconv.h2m, and a gzipped copy
# to install.
#   make-manpage.sh PACCONV OUTPUT     (writes OUTPUT and OUTPUT.gz)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
pacconv=$(realpath "$1") output=$2

PACCONV=$pacconv help2man --no-info --section=1 --include="$here/pacconv.h2m" --output="$output.tmp" \
  "$here/help-all.sh"
# help2man keeps the colon that made a line a subsection heading.
sed -i 's/^\(\.SS ".*\):"$/\1"/' "$output.tmp"
mv "$output.tmp" "$output"
gzip -9n -c "$output" >"$output.gz"
