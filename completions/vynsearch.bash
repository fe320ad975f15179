# bash completion for vynsearch: subcommands, their options, the values of
# the options that take a choice, and files or directories where a
# subcommand takes them. Needs nothing beyond bash itself.

_vynsearch_template='-i --ignore-case -s --case-sensitive --match-case -w --whole-words --word-regexp --near'
_vynsearch_walk='-g --glob --masks --exclude --exclude-dir --no-recurse --max-depth -L --follow -P --no-follow
  -x --one-file-system --type --hidden --skip-hidden --no-hidden --ignore --no-ignore --skip-binary -a --text
  -u --unrestricted --min-size --max-size --attr --created-after --created-before --accessed-after
  --accessed-before --modified-after --modified-before --created-within --created-older --accessed-within
  --accessed-older --modified-within --modified-older'
_vynsearch_output='-c --count -l --files-with-matches --files-without-match -q --quiet -0 --null
  -H --with-filename --no-filename --json --color'

# The options of a subcommand ("index update" for a nested one).
_vynsearch_options() {
  local common='-h --help --encoding'
  case $1 in
    '') echo "$common -V --version" ;;
    match) echo "$common --code --text --details $_vynsearch_template $_vynsearch_output" ;;
    tokens) echo "$common --json" ;;
    compile) echo "$common -i --ignore-case -s --case-sensitive --match-case --json" ;;
    find) echo "$common -t --template --index --db --verbose $_vynsearch_template $_vynsearch_walk --threaded
      -c --count -q --quiet -0 --null --json --color --events --progress" ;;
    grep) echo "$common --index --db --verbose -n --line-number --column -o --only-matching -A --after-context
      -B --before-context -C --context -m --max-count $_vynsearch_template $_vynsearch_walk --threaded $_vynsearch_output" ;;
    builder) echo "$common -i --ignore-case -s --case-sensitive --match-case -w --whole-words --word-regexp
      --tree --json" ;;
    gui) echo "$common" ;;
    index) echo '-h --help' ;;
    'index update') echo "-h --help --db --threads --progress --no-progress -q --quiet $_vynsearch_walk" ;;
    'index watch') echo "-h --help --db --threads -q --quiet --inotify $_vynsearch_walk" ;;
    'index status') echo '-h --help --encoding --db --json --check' ;;
    'index drop') echo '-h --help --db -q --quiet' ;;
  esac
}

# Options that take a value: answers the kind of value (choices, file, or
# none to offer), or fails for an option that takes none.
_vynsearch_value() {
  case $1 in
    --encoding) echo 'utf-8 utf8 cp1252' ;;
    --color) echo 'auto always never' ;;
    --type) echo 'f d' ;;
    --attr) echo 'r h s a' ;;
    --db | --code) echo '<file>' ;;
    -t | --template | --text | --near | -g | --glob | --masks | --exclude | --exclude-dir | --max-depth | \
      --min-size | --max-size | --created-* | --accessed-* | --modified-* | -A | --after-context | \
      -B | --before-context | -C | --context | -m | --max-count | --threads) echo '' ;;
    *) return 1 ;;
  esac
}

# COMPREPLY := what compgen offers with these arguments, one a line.
_vynsearch_reply() {
  mapfile -t COMPREPLY < <(compgen "$@")
}

_vynsearch() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits --color=always into --color, = and always.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  # The subcommand so far, the operands after it, and whether "--" and
  # --code came.
  local command='' operands=0 dashes=0 code=0 i word
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == = ]] || [[ ${COMP_WORDS[i - 1]} == = ]]; then
      continue
    elif ((dashes)); then
      operands=$((operands + 1))
    elif [[ $word == -- ]]; then
      dashes=1
    elif [[ $word == -* ]]; then
      [[ $word == --code ]] && code=1
      if [[ ${COMP_WORDS[i + 1]} != = ]] && _vynsearch_value "$word" >/dev/null; then i=$((i + 1)); fi
    elif [[ -z $command || $command == index && $operands == 0 ]]; then
      command=${command:+$command }$word
    else
      operands=$((operands + 1))
    fi
  done

  local values
  if ((!dashes)) && values=$(_vynsearch_value "$prev"); then
    if [[ $values == '<file>' ]]; then
      _vynsearch_reply -f -- "$cur"
    else
      _vynsearch_reply -W "$values" -- "$cur"
    fi
    return
  fi
  if ((!dashes)) && [[ $cur == -* ]]; then
    _vynsearch_reply -W "$(_vynsearch_options "$command")" -- "$cur"
    return
  fi
  case $command in
    '') _vynsearch_reply -W 'match tokens compile find grep index builder gui' -- "$cur" ;;
    index) _vynsearch_reply -W 'update watch status drop' -- "$cur" ;;
    find | gui | index\ *) _vynsearch_reply -d -- "$cur" ;;
    # The template first (unless match has --code), then paths.
    match | grep) if ((operands > 0 || code)); then _vynsearch_reply -f -- "$cur"; fi ;;
  esac
}
complete -o filenames -F _vynsearch vynsearch
