#!/bin/bash
# The shell completions of bash, zsh and fish offer, for every subcommand,
# exactly the options its --help lists and the values of its choice
# options, and complete subcommands, option values, and files or
# directories where a subcommand takes them. A shell that is not installed
# is left out, said so on standard output.
set -u
vynsearch=$1
completions=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}

# The options and choice values of a --help (in all its groups of
# options), and its subcommands.
help_options() {
  awk '/^[A-Z][^:]*:$/ { on = $0 != "Subcommands:" && $0 != "Operands:"; next }
       on && /^  -/ { names = $1; sub(/:.*/, "", names); gsub(/,/, " ", names); print names }' | tr '\n' ' '
}
help_choices() {
  grep -oE -- "^  (-[^ ]+,)*$1 [^ ]*:\{[^}]*\}" | sed 's/.*{//; s/}//; s/,/ /g'
}
help_subcommands() {
  awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' | tr '\n' ' '
}
# A word list as a sorted set on one line.
as_set() {
  tr ' ' '\n' <<<"$1" | sed '/^$/d' | sort -u | tr '\n' ' '
}

# ---------------------------------------------------------------- the cases

# Each case: a command line (completed at its end) and the words wanted.
lines=()
wanted=()
add() {
  lines+=("$1")
  wanted+=("$(as_set "$2")")
}
commands=('')
for command in $("$vynsearch" --help | help_subcommands); do
  commands+=("$command")
  for sub in $("$vynsearch" "$command" --help | help_subcommands); do commands+=("$command $sub"); done
done
[[ ${#commands[@]} -gt 8 ]] || fail "too few subcommands: ${commands[*]}"
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086
  help=$("$vynsearch" $command --help)
  prefix="vynsearch ${command:+$command }"
  add "$prefix-" "$(help_options <<<"$help")"
  for option in --encoding --color --type --kind --sort --sortr --scope; do
    choices=$(help_choices "$option" <<<"$help")
    [[ -n $choices ]] && add "$prefix$option " "$choices" && add "$prefix$option=" "$choices"
  done
done
add "vynsearch g" "grep gui"
add "vynsearch --encoding cp1252 f" "find"
add "vynsearch --encoding=cp1252 f" "find"
add "vynsearch index " "update watch status drop init"
add "vynsearch index st" "status"
add "vynsearch grep --color=al" "always"
add "vynsearch find s" "sub/"
add "vynsearch find --near 50 s" "sub/"
add "vynsearch index update s" "sub/"
add "vynsearch gui s" "sub/"
add "vynsearch grep memo s" "some.txt sub/"
# A value is no operand: the template still comes first.
add "vynsearch grep --scope line s" ""
add "vynsearch grep --scope line memo s" "some.txt sub/"
add "vynsearch grep --max-buffer 1M memo s" "some.txt sub/"
# A value that may be left out comes only after '='.
add "vynsearch grep --index=" "exact as-of-update"
add "vynsearch find --index s" "sub/"
add "vynsearch match --code s" "some.txt sub/"
add "vynsearch grep s" ""
add "vynsearch compile s" ""

cd "$scratch" || exit 1
mkdir sub
touch some.txt

# check SHELL: compares what offered[i] holds with wanted[i].
check() {
  local i
  for i in "${!lines[@]}"; do
    local got
    got=$(as_set "${offered[i]}")
    # The shells add the slash of a directory themselves, or not at all;
    # fish names a choice with its option.
    got=$(sed -E 's/(^| )sub( |$)/\1sub\/\2/; s/--[a-z]+=//g' <<<"$got")
    got=$(as_set "$got")
    [[ $got == "${wanted[i]}" ]] ||
      fail "$1: ${lines[i]}"$'\n'"  offered: $got"$'\n'"  wanted:  ${wanted[i]}"
  done
}

# ---------------------------------------------------------------- bash

source "$completions/vynsearch.bash"
offered=()
for line in "${lines[@]}"; do
  # bash splits --color=al into --color, = and al.
  # shellcheck disable=SC2206
  COMP_WORDS=(${line//=/ = })
  [[ $line == *' ' || $line == *= ]] && COMP_WORDS+=('')
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vynsearch
  offered+=("${COMPREPLY[*]}")
done
check bash

# ---------------------------------------------------------------- fish

if command -v fish >/dev/null; then
  fish --no-execute "$completions/vynsearch.fish" || fail "fish: vynsearch.fish does not parse"
  offered=()
  for line in "${lines[@]}"; do
    offered+=("$(fish --no-config -c "source '$completions/vynsearch.fish'; complete -C'$line'" | cut -f1 | tr '\n' ' ')")
  done
  check fish
else
  echo "fish is not installed: its completions are not checked"
fi

# ---------------------------------------------------------------- zsh

if command -v zsh >/dev/null; then
  zsh -n "$completions/_vynsearch" || fail "zsh: _vynsearch does not parse"
  offered=()
  list=''
  while IFS= read -r word; do
    if [[ $word == -- ]]; then
      offered+=("$list")
      list=''
    else
      list+="${word%% *} "
    fi
  done < <(zsh -f "$here/zsh_complete.zsh" "$completions" "${lines[@]}")
  [[ ${#offered[@]} == "${#lines[@]}" ]] || fail "zsh: ${#offered[@]} answers to ${#lines[@]} lines"
  check zsh
else
  echo "zsh is not installed: its completions are not checked"
fi
((failures == 0))
