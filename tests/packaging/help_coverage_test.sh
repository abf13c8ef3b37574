#!/usr/bin/env bash
# Everything pacconv's --help offers is in the bash completion and the
# manual page: each command, and each option of each command (the options
# every command shares with the program itself are described once, at the
# top of the page). Fails when either falls behind the program.
#   help_coverage_test.sh PACCONV COMPLETION MANPAGE
set -euo pipefail
pacconv=$1 completion=$2 manpage=$3

# shellcheck source=/dev/null
source "$completion"
# The page's text without font changes and with plain hyphens.
page=$(sed -e 's/\\f[BIRP]//g' -e 's/\\[,/]//g' -e 's/\\-/-/g' "$manpage")

# The option names of one --help text: "  -o,--output TEXT  ..." gives -o and --output.
options_of() { sed -n 's/^  \{1,\}\(-[^ ]*\).*/\1/p' | tr ',' '\n'; }

completed() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pacconv
  printf '%s\n' "${COMPREPLY[@]}"
}

failures=0
fail() {
  echo "FAIL $*" >&2
  failures=$((failures + 1))
}

top=$("$pacconv" --help)
commands=$(sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$top")
[ -n "$commands" ] || fail "no commands found in pacconv --help"
shared=$(options_of <<<"$top")

offered=$(completed pacconv '')
for command in $commands; do
  grep -qx -- "$command" <<<"$offered" || fail "the completion does not offer the command $command"
  grep -q "^\.SS \"pacconv $command " <<<"$page" || fail "the manual page has no section for $command"
done
offered=$(completed pacconv -)
for option in $shared; do
  grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $option before the command"
  grep -q -- "$option" <<<"$(sed -n '/^\.SH OPTIONS/,/^\.SH/p' <<<"$page")" || fail "the manual page's OPTIONS lack $option"
done

for command in $commands; do
  offered=$(completed pacconv "$command" -)
  section=$(sed -n "/^\.SS \"pacconv $command /,/^\.S[SH]/p" <<<"$page")
  for option in $("$pacconv" "$command" --help | options_of); do
    grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $command $option"
    grep -qx -- "$option" <<<"$shared" && continue
    grep -q -- "$option\b" <<<"$section" || fail "the manual page does not describe $command $option"
  done
done
# A default that --help computes (the cores of the machine it runs on) is
# the building machine's, not the reader's.
if grep -qE 'here [0-9]+\)' <<<"$page"; then fail "the manual page states the building machine's core count"; fi
[ "$failures" -eq 0 ]
