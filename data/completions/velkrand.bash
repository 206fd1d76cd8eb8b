# SPDX-License-Identifier: MIT
# bash completion for velkrand
_velkrand()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -o | --output)
            _filedir
            return
            ;;
        -q | --quality)
            COMPREPLY=($(compgen -W '10 20 30 40 50 60 70 80 90 100' -- "$cur"))
            return
            ;;
        -d | --delay)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output --quality --delay --clipboard --print-path --help --version' \
            -- "$cur"))
        return
    fi
} &&
    complete -F _velkrand velkrand
