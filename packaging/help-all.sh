#!/usr/bin/env bash
# Stands in for pacconv when help2man asks for --help: the manual page
# describes every subcommand, so their own --help texts are added, shaped
# into what help2man turns into one subsection per command. --version and
# anything else go to the program itself, named by $PACCONV.
set -euo pipefail
pacconv=${PACCONV:?PACCONV names the pacconv to describe}

if [ "${1:-}" != --help ]; then
  exec "$pacconv" "$@"
fi

top=$("$pacconv" --help)
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$top")
[ -n "$commands" ] || { echo "no subcommands in pacconv --help" >&2; exit 1; }

# The usage lines of all commands make the synopsis. The line above the
# first, the program's summary, is left out: the page's NAME says it
# (pacconv.h2m), and help2man would make it the start of DESCRIPTION, run
# into the paragraph that pacconv.h2m adds there.
sed -n '/^Usage:/{p;q}' <<<"$top"
for command in $commands; do
  "$pacconv" "$command" --help | sed -n 's/^Usage: /  or:  /p'
done
# The top-level options; the commands get a section of their own below.
sed -n '/^Usage:/,/^Subcommands:/{/^Usage:/d;/^Subcommands:/d;p}' <<<"$top"

echo '*Commands*'
for command in $commands; do
  # "Usage: X" becomes the subsection heading X, with the one-line
  # description indented under it. The headings Positionals: and Options:
  # would each start a section of their own, and every command's -h,--help
  # is the same, so they are left out. The core count of the machine that
  # builds the page is no default for the machine that reads it.
  "$pacconv" "$command" --help | awk '
    NR == 1 { description = $0; next }
    /^Usage: / { sub(/^Usage: /, ""); print $0 ":"; print "  " description; next }
    /^(Positionals|Options):$/ { next }
    /^  -h,--help / { next }
    { gsub(/, here [0-9]+\)/, ")"); print }
    END { print "" }'
done
