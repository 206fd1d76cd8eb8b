# SPDX-License-Identifier: MIT
# zsh -f zsh-completions.zsh FOLDER LINE OUT: writes to OUT, one a line, what an interactive zsh
# whose completions come from FOLDER (and its own) offers when tab is pressed after LINE.
zmodload zsh/zpty
folder=$1 line=$2 out=$3
: >$out
zpty shell zsh -f -i
zpty -w shell "PS1='' RPROMPT=''"
zpty -w shell "fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "OUT=${(q)out}"
# Every match offered is written down as it is added; calls that only ask for matches are not.
zpty -w shell 'compadd () {
    if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
    local -a offered; builtin compadd -A offered "$@"; local match
    for match in $offered; do print -r -- "$match" >>$OUT; done
    builtin compadd "$@"
}'
zpty -w shell 'offer () { zle complete-word; print -r -- "--done--" >>$OUT; }
zle -N offer; bindkey "^T" offer'
zpty -w -n shell "$line"$'\x14'
for _ in {1..200}; do
    grep -qx -- --done-- $out && break
    sleep 0.05
done
zpty -d shell
grep -qx -- --done-- $out || { print -u2 "zsh did not complete \"$line\""; exit 1 }
sed -i '/^--done--$/d' $out
