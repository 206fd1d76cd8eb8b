#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The shells' completions as installed: with the package's prefix each file lands in its shell's
# vendor folder, and bash, zsh and fish, finding them there, complete the command's options as
# its --help lists them, and their values.
set -euo pipefail
cmake=$1
build=$2
command=$3
here=$(cd "$(dirname "$0")" && pwd)

scratch=$(mktemp -d)
server=
trap '[[ -z $server ]] || kill "$server"; rm -rf "$scratch"' EXIT
export HOME=$scratch/home # no user's own completions or settings
mkdir -p "$HOME" "$scratch/bin"
# fish completes only a command it finds.
ln -s "$(realpath "$command")" "$scratch/bin/velkrand"
export PATH=$scratch/bin:$PATH
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

DESTDIR=$scratch/usr "$cmake" --install "$build" --prefix /usr >"$scratch/install.log"
DESTDIR=$scratch/local "$cmake" --install "$build" --prefix /usr/local >>"$scratch/install.log"
share=$scratch/usr/usr/share
for file in bash-completion/completions/velkrand zsh/vendor-completions/_velkrand \
    fish/vendor_completions.d/velkrand.fish; do
    [[ -f $share/$file ]] || fail "/usr/share/$file is not installed"
done
# zsh reads /usr/local's site-functions, not Debian's vendor folder there.
[[ -f $scratch/local/usr/local/share/zsh/site-functions/_velkrand ]] ||
    fail "/usr/local/share/zsh/site-functions/_velkrand is not installed"

# What each shell offers after the line, one a line, sorted; folders without their slash.
offered_by_bash() {
    XDG_DATA_DIRS=$share bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion velkrand || exit 1
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$1
        COMP_POINT=${#COMP_LINE}
        function=$(complete -p velkrand | sed -E "s/.* -F ([^ ]+) .*/\1/")
        "$function" velkrand "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$1"
}
offered_by_zsh() {
    zsh -f "$here/zsh-completions.zsh" "$share/zsh/vendor-completions" "$1" "$scratch/zsh.out"
    cat "$scratch/zsh.out"
}
offered_by_fish() {
    XDG_DATA_DIRS=$share fish -c 'complete --do-complete=$argv[1]' "$1" | cut -f1
}
offered() {
    "offered_by_$1" "$2" | sed -e 's|/$||' -e '/^$/d' | sort -u
}

# The long options --help lists, and the folder the file names are completed in.
long_options=$("$command" --help | grep -oE -- '^ +(-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+' | sort -u)
work=$scratch/work
mkdir -p "$work/shots" && touch "$work/shot.jpg" "$work/other.png"
cd "$work"

expect() {
    local shell=$1 line=$2 wanted=$3 got
    if ! got=$(offered "$shell" "$line"); then
        fail "$shell could not complete \"$line\""
    elif [[ $got != "$wanted" ]]; then
        fail "$shell completes \"$line\" with [$(tr '\n' ' ' <<<"$got")], not [$(tr '\n' ' ' <<<"$wanted")]"
    fi
}
# The screens' names come from the command, on an X server of our own: Xvfb names its one
# output "screen".
Xvfb -displayfd 3 -screen 0 640x400x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
server=$!
for _ in {1..100}; do
    [[ -s $scratch/display ]] && break
    sleep 0.1
done
[[ -s $scratch/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -n1 "$scratch/display")
unset WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORM
screens=$("$command" --list-screens | cut -d' ' -f1)
[[ $screens == screen ]] || fail "velkrand --list-screens names [$screens], not Xvfb's screen"

for shell in bash zsh fish; do
    expect "$shell" "velkrand --q" "--quality"
    expect "$shell" "velkrand --screen " "$screens"
    expect "$shell" "velkrand --" "$long_options"
    expect "$shell" "velkrand -q 9" "90"
    expect "$shell" "velkrand --output sh" "$(printf '%s\n' shot.jpg shots)"
done

((failures == 0)) || exit 1
echo "bash, zsh and fish complete the $(wc -l <<<"$long_options") long options of --help and their values, the screens' names too."
