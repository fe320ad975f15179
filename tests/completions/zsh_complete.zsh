#!/bin/zsh -f
# Prints what zsh's completion system offers for each command line given
# (completing at its end), one candidate a line, each list ended by "--".
# Drives an interactive zsh on a pseudo-terminal with the completion
# function of DIR loaded, catches the candidates at compadd, and waits for
# each completion to end before it types the next line.
# Usage: zsh_complete.zsh DIR LINE...
zmodload zsh/zpty || exit 1
dir=$1
shift
zpty vyn zsh -f -i
zpty -w vyn "PS1='' PS2='' RPS1=''; unsetopt zle_bracketed_paste 2>/dev/null; fpath=(${(q)dir} \$fpath)"
zpty -w vyn 'autoload -Uz compinit && compinit -u -D'
# Every match that compadd adds is printed after a mark; the calls that
# only sift candidates (-O, -A, -D) are left alone.
zpty -w vyn 'compadd() {
  if [[ " ${@[1,(i)--]} " == *" -"[OAD]" "* ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; builtin compadd "$@"; local hit; for hit in $hits; do print -r -- "=""=>$hit"; done; }'
zpty -w vyn "zstyle ':completion:*' menu no; unsetopt auto_list auto_menu list_beep beep"
# Tab completes the line, prints a mark, and empties the line.
zpty -w vyn 'vyn-complete() { zle complete-word; print -r -- "<<DONE>>"; BUFFER=; }; zle -N vyn-complete'
zpty -w vyn "bindkey '^I' vyn-complete"
# Setting up is done when this mark comes.
zpty -w vyn 'print READY$((6 * 7))MARK'
while zpty -r vyn out && [[ $out != *READY42MARK* ]]; do :; done
for line in "$@"; do
  # The next line is typed only once the last one is done with.
  zpty -n -w vyn "$line"$'\t'
  while zpty -r vyn out; do
    out=${out//$'\r'/}
    [[ $out == *'<<DONE>>'* ]] && break
    [[ $out == *'==>'* ]] && print -r -- "${${out##*==>}%%$'\e'*}"
  done
  print -- --
done
zpty -d vyn
