#!/usr/bin/env bash
# Makes both packages with CPack into a fresh folder and names them, one a
# line: the .deb first, then the window's .tar.gz.
#   make_packages.sh CPACK CPACK_CONFIG FOLDER
set -euo pipefail
cpack=$1 config=$2 folder=$3

rm -rf "$folder"
mkdir -p "$folder"
"$cpack" --config "$config" -B "$folder" >"$folder/cpack.log" 2>&1 || { cat "$folder/cpack.log" >&2; exit 1; }
# The staging folders are CPack's; only the packages are kept.
rm -rf "$folder/_CPack_Packages"
for pattern in '*.deb' '*.tar.gz'; do
  mapfile -t found < <(find "$folder" -maxdepth 1 -type f -name "$pattern")
  [ ${#found[@]} -eq 1 ] || { echo "CPack made not one $pattern: ${found[*]}" >&2; exit 1; }
  echo "$(basename "${found[0]}") $(stat -c %s "${found[0]}") bytes"
done
