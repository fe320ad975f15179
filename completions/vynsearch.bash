# bash completion for vynsearch: subcommands, their options, the values of
# the options that take a choice, and files or directories where a
# subcommand takes them. Needs nothing beyond bash itself.

_vynsearch_template='-i --ignore-case -s --case-sensitive --match-case -S --smart-case -w --whole-words
  --word-regexp --near --no-hints --hints'
_vynsearch_sources='-e --template --regexp -f --file -F --fixed-strings'
_vynsearch_walk='-g --glob --iglob --masks --exclude --exclude-dir --no-recurse --max-depth -L --follow
  -P --no-follow -x --one-file-system --kind --type --hidden --skip-hidden --no-hidden --ignore --no-ignore
  --require-git --no-require-git --skip-binary -a --text
  -u --unrestricted --min-size --max-size --attr --created-after --created-before --accessed-after
  --accessed-before --modified-after --modified-before --created-within --created-older --accessed-within
  --accessed-older --modified-within --modified-older'
_vynsearch_documents='--documents --no-documents -z --search-zip --no-search-zip --archive-depth'
_vynsearch_output='-c --count -l --files-with-matches --files-without-match -q --quiet -0 --null
  -H --with-filename --no-filename --json --color'

# The options of a subcommand ("index update" for a nested one).
_vynsearch_options() {
  local common='-h --help --encoding --no-config'
  case $1 in
    '') echo "$common -V --version" ;;
    match) echo "$common --code --text --details --scope --max-buffer $_vynsearch_sources $_vynsearch_template $_vynsearch_documents $_vynsearch_output" ;;
    tokens) echo "$common --json" ;;
    compile) echo "$common -i --ignore-case -s --case-sensitive --match-case --no-hints --hints --json" ;;
    find) echo "$common -t --template --scope -f --file -F --fixed-strings -e --extension --index --db --root-map --verbose
      $_vynsearch_template $_vynsearch_walk $_vynsearch_documents --threaded --sort --sortr
      -c --count -q --quiet -0 --null --json --color --events --progress --no-progress" ;;
    grep)
      # grep takes -P and -x by their long names only, and --type for file types.
      local walk=" $_vynsearch_walk "
      walk=${walk// -P / }
      walk=${walk// -x / }
      walk=${walk// --kind / }
      echo "$common --index --db --root-map --verbose -n --line-number --column -o --only-matching -A --after-context
      -B --before-context -C --context -m --max-count -v --invert-match --scope --max-buffer --line-buffered
      --block-buffered -b --byte-offset --heading --no-heading
      -t -T --type-not --type-add --type-list -r --recursive -R --dereference-recursive --sort --sortr
      $_vynsearch_sources $_vynsearch_template $walk $_vynsearch_documents --threaded $_vynsearch_output" ;;
    builder) echo "$common -i --ignore-case -s --case-sensitive --match-case -w --whole-words --word-regexp
      --tree --json" ;;
    gui) echo "$common" ;;
    index) echo '-h --help --no-config' ;;
    'index update') echo "-h --help --no-config --db --threads --progress --no-progress -q --quiet $_vynsearch_walk
      $_vynsearch_documents" ;;
    'index watch') echo "-h --help --no-config --db --threads -q --quiet --inotify $_vynsearch_walk" ;;
    'index status') echo '-h --help --no-config --encoding --db --json --check' ;;
    'index drop') echo '-h --help --no-config --db -q --quiet' ;;
    'index init') echo '-h --help --no-config --db' ;;
  esac
}

# The file types grep knows, as its --type-list names them.
_vynsearch_types() {
  "${COMP_WORDS[0]}" grep --no-config --type-list 2>/dev/null | cut -d: -f1
}

# Options that take a value, in the subcommand $2: answers the kind of
# value (choices, file, or none to offer), or fails for an option that
# takes none.
_vynsearch_value() {
  case $2:$1 in
    grep:-t | grep:--type | *:-T | *:--type-not) _vynsearch_types | tr '\n' ' ' ;;
    *:--encoding) echo 'utf-8 utf8 cp1252' ;;
    *:--color) echo 'auto always never' ;;
    *:--type | *:--kind) echo 'f d' ;;
    *:--sort | *:--sortr) echo 'none path modified accessed created size' ;;
    *:--scope) echo 'file line paragraph' ;;
    *:--attr) echo 'r h s a' ;;
    *:--db | *:--code | *:-f | *:--file) echo '<file>' ;;
    *:-t | *:--template | *:-e | *:--regexp | *:--extension | *:--text | *:--near | *:-g | *:--glob | \
      *:--iglob | *:--masks | *:--exclude | *:--exclude-dir | *:--max-depth | *:--type-add | \
      *:--min-size | *:--max-size | *:--root-map | *:--created-* | *:--accessed-* | *:--modified-* | *:-A | *:--after-context | \
      *:-B | *:--before-context | *:-C | *:--context | *:-m | *:--max-count | *:--threads | *:--archive-depth | \
      *:--max-buffer) echo '' ;;
    *) return 1 ;;
  esac
}

# The values of options whose value may be left out, and so is given only
# after '=' (--index=as-of-update); fails for other options.
_vynsearch_equals_value() {
  case $1 in
    --index) echo 'exact as-of-update' ;;
    --documents) echo 'all pdf docx xlsx pptx odt ods odp epub utf16' ;;
    *) return 1 ;;
  esac
}

# COMPREPLY := what compgen offers with these arguments, one a line.
_vynsearch_reply() {
  mapfile -t COMPREPLY < <(compgen "$@")
}

_vynsearch() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} equals=0
  # bash splits --color=always into --color, = and always.
  if [[ $cur == = ]]; then
    cur=
    equals=1
  elif [[ $prev == = ]]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
    equals=1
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
      # After --code (match) or -e or -f (grep, match) every operand is a path.
      [[ $word == --code || $word == -e || $word == --template || $word == --regexp || $word == -f ||
        $word == --file ]] && code=1
      if [[ ${COMP_WORDS[i + 1]} != = ]] && _vynsearch_value "$word" "$command" >/dev/null; then i=$((i + 1)); fi
    elif [[ -z $command || $command == index && $operands == 0 ]]; then
      command=${command:+$command }$word
    else
      operands=$((operands + 1))
    fi
  done

  local values
  if ((!dashes && equals)) && values=$(_vynsearch_equals_value "$prev"); then
    _vynsearch_reply -W "$values" -- "$cur"
    return
  fi
  if ((!dashes)) && values=$(_vynsearch_value "$prev" "$command"); then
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
    index) _vynsearch_reply -W 'update watch status drop init' -- "$cur" ;;
    find | gui | index\ *) _vynsearch_reply -d -- "$cur" ;;
    # The template first (unless match has --code, or -e or -f give it), then paths.
    match | grep) if ((operands > 0 || code)); then _vynsearch_reply -f -- "$cur"; fi ;;
  esac
}
complete -o filenames -F _vynsearch vynsearch
