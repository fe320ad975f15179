#!/bin/bash
# The shell completions offer, for every subcommand, exactly the options
# its --help lists and the values of its choice options; bash and fish
# complete subcommands, option values, and files or directories where a
# subcommand takes them. zsh's script is checked for its syntax and for
# naming every option (completing needs an interactive zsh).
set -u
vynsearch=$1
completions=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "$*" >&2
  failures=$((failures + 1))
}
# expect WHAT GOT WANTED: compares two word lists as sets.
expect() {
  local got wanted
  got=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort -u | tr '\n' ' ')
  wanted=$(tr ' ' '\n' <<<"$3" | sed '/^$/d' | sort -u | tr '\n' ' ')
  [[ $got == "$wanted" ]] || fail "$1:"$'\n'"  offered: $got"$'\n'"  wanted:  $wanted"
}

# The options and choice values of a --help, and its subcommands.
help_options() {
  awk '/^Options:/ { on = 1; next } /^$/ { on = 0 }
       on && /^  -/ { names = $1; sub(/:.*/, "", names); gsub(/,/, " ", names); print names }' | tr '\n' ' '
}
help_choices() {
  grep -oE -- "^  (-[^ ]+,)*$1 [^ ]*:\{[^}]*\}" | sed 's/.*{//; s/}//; s/,/ /g'
}
help_subcommands() {
  awk '/^Subcommands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' | tr '\n' ' '
}

# ---------------------------------------------------------------- bash

source "$completions/vynsearch.bash"
# Completes the words given, the last one being the word under the cursor.
bash_complete() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vynsearch
  echo "${COMPREPLY[*]}"
}
fish_complete() {
  fish --no-config -c "source '$completions/vynsearch.fish'; complete -C'$*'" | cut -f1 | tr '\n' ' '
}

commands=('')
for command in $("$vynsearch" --help | help_subcommands); do
  commands+=("$command")
  for sub in $("$vynsearch" "$command" --help | help_subcommands); do commands+=("$command $sub"); done
done
[[ ${#commands[@]} -gt 8 ]] || fail "too few subcommands: ${commands[*]}"

has_fish=0
command -v fish >/dev/null && has_fish=1
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086
  help=$("$vynsearch" $command --help)
  options=$(help_options <<<"$help")
  # shellcheck disable=SC2206
  words=(vynsearch $command)
  expect "bash: vynsearch $command -" "$(bash_complete "${words[@]}" -)" "$options"
  ((has_fish)) && expect "fish: vynsearch $command -" "$(fish_complete "${words[*]} -")" "$options"
  for option in --encoding --color --type; do
    choices=$(help_choices "$option" <<<"$help")
    [[ -z $choices ]] && continue
    expect "bash: vynsearch $command $option" "$(bash_complete "${words[@]}" "$option" '')" "$choices"
    expect "bash: vynsearch $command $option=" "$(bash_complete "${words[@]}" "$option" = '')" "$choices"
    ((has_fish)) && expect "fish: vynsearch $command $option" "$(fish_complete "${words[*]} $option ")" "$choices"
  done
  for option in $options; do
    grep -qF -- "$option" "$completions/_vynsearch" || fail "zsh: vynsearch $command $option is not offered"
  done
done

# Subcommands, and what the operands are.
cd "$scratch" || exit 1
mkdir sub
touch some.txt
for shell in bash fish; do
  [[ $shell == fish ]] && ((!has_fish)) && continue
  rows=(
    "vynsearch g|grep gui"
    "vynsearch --encoding cp1252 f|find"
    "vynsearch --encoding=cp1252 f|find"
    "vynsearch index |update status drop"
    "vynsearch index st|status"
    "vynsearch grep --color=al|always"
    "vynsearch find s|sub/"
    "vynsearch find --near 50 s|sub/"
    "vynsearch index update s|sub/"
    "vynsearch gui s|sub/"
    "vynsearch grep memo s|some.txt sub/"
    "vynsearch match --code s|some.txt sub/"
    "vynsearch grep s|"
    "vynsearch compile s|"
  )
  for row in "${rows[@]}"; do
    line=${row%%|*}
    wanted=${row#*|}
    if [[ $shell == bash ]]; then
      # bash splits --color=al into --color, = and al.
      # shellcheck disable=SC2206
      words=(${line//=/ = })
      [[ $line == *' ' ]] && words+=('')
      got=$(bash_complete "${words[@]}")
      # bash itself adds the slash of a directory (-o filenames).
      got=${got//sub/sub\/}
    else
      got=$(fish_complete "$line")
      got=${got//--color=/}
    fi
    expect "$shell: $line" "$got" "$wanted"
  done
done

if command -v zsh >/dev/null; then
  zsh -n "$completions/_vynsearch" || fail "zsh: _vynsearch does not parse"
else
  echo "zsh is not installed: its script's syntax is not checked"
fi
if command -v fish >/dev/null; then
  fish --no-execute "$completions/vynsearch.fish" || fail "fish: vynsearch.fish does not parse"
else
  echo "fish is not installed: its completions are not checked"
fi
((failures == 0))
