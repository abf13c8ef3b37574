#!/usr/bin/env bash
# Writes pacconv's bash completion: what each command accepts, read from the
# program's own --help texts so that the completion cannot fall behind the
# command line, followed by the completion functions.
#   make-completion.sh PACCONV FUNCTIONS OUTPUT
set -euo pipefail
pacconv=$1 functions=$2 output=$3

# One help text as shell assignments. Option lines look like
# "  -o,--output TEXT REQUIRED   The archive" (names, then the value's type
# up to two spaces; a long type pushes the description to the next line),
# positional lines like "  archives TEXT ... REQUIRED  Archives to convert".
# Types become kinds: {a,b} a choice, :DIR a folder, INT a number, PATTERN
# a wildcard (nothing to offer), anything else text.
describe() {
  awk '
    function kind(type) {
      if (match(type, /\{[^}]*\}/)) return "choice:" substr(type, RSTART + 1, RLENGTH - 2)
      if (type ~ /:DIR/) return "dir"
      if (type ~ /INT|FLOAT|NUMBER/) return "number"
      if (type ~ /PATTERN/) return "pattern"
      return "text"
    }
    /^[A-Za-z][A-Za-z ]*:$/ { section = $0; next }
    section == "Options:" && /^  +-/ {
      line = $0
      sub(/^ +/, "", line)
      sub(/  .*/, "", line)
      names = line
      sub(/ .*/, "", names)
      type = substr(line, length(names) + 1)
      sub(/^ +/, "", type)
      n = split(names, list, ",")
      for (i = 1; i <= n; ++i) opts = opts " " list[i]
      if (type != "") valued = valued " " names "=" kind(type)
      next
    }
    section == "Positionals:" && /^  +[A-Za-z]/ {
      args = args " " kind($2) ($3 == "..." ? "..." : "")
      next
    }
    END {
      sub(/^ /, "", opts); sub(/^ /, "", valued); sub(/^ /, "", args)
      printf "_pacconv_opts=\x27%s\x27 _pacconv_valued=\x27%s\x27 _pacconv_args=\x27%s\x27", opts, valued, args
    }'
}

top=$("$pacconv" --help)
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$top")
[ -n "$commands" ] || { echo "no subcommands in $pacconv --help" >&2; exit 1; }

{
  echo "# bash completion for pacconv                              -*- shell-script -*-"
  echo "# _pacconv_commands and _pacconv_spec are made from \`pacconv --help\` and"
  echo "# each command's --help when pacconv is built; the functions after them are"
  echo "# packaging/completion-functions.bash."
  echo
  echo "_pacconv_commands='$(paste -sd ' ' <<<"$commands")'"
  echo
  echo "# _pacconv_spec COMMAND (empty: before the command) sets _pacconv_opts (every"
  echo "# option name), _pacconv_valued (NAMES=KIND for options that take a value) and"
  echo "# _pacconv_args (the positionals' kinds; KIND... repeats)."
  echo "_pacconv_spec() {"
  echo "  case \$1 in"
  echo "    '') $(describe <<<"$top") ;;"
  for command in $commands; do
    echo "    $command) $("$pacconv" "$command" --help | describe) ;;"
  done
  echo "    *) return 1 ;;"
  echo "  esac"
  echo "}"
  echo
  cat "$functions"
} >"$output.tmp"
mv "$output.tmp" "$output"
