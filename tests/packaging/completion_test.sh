#!/usr/bin/env bash
# The bash completion, driven as bash drives it: COMP_WORDS and COMP_CWORD
# set, the function called, COMPREPLY compared. Runs in a folder of
# archives in several letter cases, other files and folders.
#   completion_test.sh COMPLETION
set -euo pipefail
completion=$(realpath "$1")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir data saves.pac
touch game.pac Game.PAC b.Pac 'my game.pac' ./-odd.pac notes.txt gamenotes.txt data/inner.pac

# shellcheck source=/dev/null
source "$completion"
complete -p pacconv >/dev/null

failures=0
want=()
# The words of the command line, the last one being completed | the
# expected COMPREPLY, in order. Both are read as bash words.
while IFS='|' read -r words expected; do
  eval "COMP_WORDS=($words)"
  eval "want=($expected)"
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pacconv
  got=$(printf '[%s] ' "${COMPREPLY[@]}")
  wanted=$(printf '[%s] ' "${want[@]}")
  if [ "$got" != "$wanted" ]; then
    printf 'FAIL %s\n  want %s\n  got  %s\n' "$words" "$wanted" "$got" >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
pacconv ex                                  | extract
pacconv -                                   | -h --help --version
pacconv extract --j                         | --jobs
pacconv pack data --level ''                | fast best
pacconv pack data --level b                 | best
pacconv pack data --level = ''              | fast best
pacconv pack data --level = f               | fast
pacconv extract ''                          | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac gamenotes.txt notes.txt
pacconv extract ga                          | game.pac gamenotes.txt
pacconv extract G                           | Game.PAC
pacconv extract data/                       | data/inner.pac
pacconv extract -q ''                       | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac gamenotes.txt notes.txt
pacconv extract game.pac n                  | notes.txt
pacconv extract -o ''                       | data saves.pac
pacconv extract --output = s                | saves.pac
pacconv extract -j ''                       |
pacconv extract -                           | -h --help -o --output -q --quiet -v --verbose -k --keep-existing --include --exclude -j --jobs --png
pacconv extract --include ''                |
pacconv extract --exclude = ''              |
pacconv extract --include '*.bmp' ''        | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac gamenotes.txt notes.txt
pacconv extract -- -                        | -odd.pac
pacconv check ''                            | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac gamenotes.txt notes.txt
pacconv list game.pac ''                    | -h --help --json -l --long --png --include --exclude
pacconv list --l                            | --long
pacconv pack ''                             | data saves.pac
pacconv pack data -o ''                     | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac
pacconv pack data -q --store ''             | -h --help -o --output --level --store --follow-links -j --jobs -q --quiet
pacconv pack data --f                       | --follow-links
pacconv repack ''                           | -odd.pac Game.PAC b.Pac game.pac 'my game.pac' data saves.pac gamenotes.txt notes.txt
pacconv repack game.pac ''                  | data saves.pac
pacconv repack -o new.pac game.pac ''       | data saves.pac
pacconv repack game.pac data --output = m   | 'my game.pac'
pacconv repack game.pac data -o new.pac -   | -h --help -o --output --add --store --follow-links -j --jobs -q --quiet
pacconv bogus ''                            |
CASES
[ "$failures" -eq 0 ]
