#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual page and the command's --help agree: every option the help lists is in the manual,
# with its short and long form (or its long form alone where it has no letter), and the manual names the version the command prints.
set -euo pipefail
command=$1
manual=$2

# The page as text, without roff's escapes for hyphens and fonts.
text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$manual")
help=$("$command" --help)
version=$("$command" --version)

status=0
# "-o, --output" and, for options with no letter, "--print-path".
options=$(grep -oE -- '^ +(-[a-z], )?--[a-z-]+' <<<"$help" | sed 's/^ *//')
[[ -n $options ]] || { echo "FAIL: no options found in --help"; exit 1; }
while IFS= read -r pair; do
    if [[ $pair == *,* ]]; then
        short=${pair%%,*}
        long=${pair##* }
        entry="^\.BR $short \", \" $long( |$)"
    else
        entry="^\.BR? $pair( |$)"
    fi
    if ! grep -qE -- "$entry" <<<"$text"; then
        echo "FAIL: the manual page has no entry \"$pair\""
        status=1
    fi
done <<<"$options"
grep -qF "\"$version\"" <<<"$text" || { echo "FAIL: the manual page does not name \"$version\""; status=1; }
((status == 0)) && echo "The manual page lists all $(wc -l <<<"$options") options of --help."
exit "$status"
