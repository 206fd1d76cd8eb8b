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
        --screen)
            # The names as the command itself lists them, the first word of each line.
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$("$1" --list-screens 2>/dev/null | cut -d' ' -f1)" \
                -- "$cur"))
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--output --quality --delay --clipboard --screen --list-screens --print-path
            --help --version' \
            -- "$cur"))
        return
    fi
} &&
    complete -F _velkrand velkrand
