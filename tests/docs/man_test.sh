#!/bin/sh
# The manual page renders without warnings, names every subcommand and
# describes every option that a --help lists, values of choice options
# included.
set -eu
vynsearch=$1
page=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0

for locale in C C.UTF-8; do
  LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$scratch/warnings"
  if [ -s "$scratch/warnings" ]; then
    echo "man --warnings ($locale):" >&2
    cat "$scratch/warnings" >&2
    failed=1
  fi
done
LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b >"$scratch/page"

# The subcommands of a --help, one a line.
subcommands() {
  awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}
# The option names and choice values of a --help (in all its groups of
# options), one a line.
options() {
  awk '/^[A-Z][^:]*:$/ { on = $0 != "Subcommands:" && $0 != "Operands:"; next }
       on && /^  -/ {
         names = $1
         if (match($0, /:\{[^}]*\}/)) {
           values = substr($0, RSTART + 2, RLENGTH - 3)
           gsub(/,/, "\n", values)
           print values
         }
         sub(/:.*/, "", names)
         gsub(/,/, "\n", names)
         print names
       }'
}
# Whether the rendered page holds word, not as part of a longer option.
described() {
  grep -qE -- "(^|[^-[:alnum:]])$1([^-[:alnum:]]|\$)" "$scratch/page"
}

# Runs in a subshell of its own: it recurses into nested subcommands.
check() (
  command=$*
  # shellcheck disable=SC2086
  "$vynsearch" $command --help >"$scratch/help"
  for option in $(options <"$scratch/help"); do
    described "$option" || fail "vynsearch $command: $option is not in the manual page"
  done
  for sub in $(subcommands <"$scratch/help"); do
    grep -qE "^   vynsearch ${command:+$command }$sub( |\$)" "$scratch/page" ||
      fail "vynsearch ${command:+$command }$sub has no section of its own"
    # shellcheck disable=SC2086
    check $command $sub
  done
)
fail() {
  echo "$1" >&2
  touch "$scratch/failed"
}
check
[ ! -e "$scratch/failed" ] && [ "$failed" = 0 ]
