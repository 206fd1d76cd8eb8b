# SPDX-License-Identifier: MIT
# fish completion for velkrand
complete -c velkrand -s o -l output -r -F -d 'Write the screenshot to FILE, into a folder, or to standard output for -'
complete -c velkrand -s q -l quality -x -a '10 20 30 40 50 60 70 80 90 100' -d 'The JPEG quality, from 10 to 100'
complete -c velkrand -s d -l delay -x -d 'Wait this many seconds before the screenshot'
complete -c velkrand -s c -l clipboard -d 'Put the screenshot on the clipboard'
# The names as the command itself lists them, the first word of each line.
complete -c velkrand -l screen -x -a '(command velkrand --list-screens 2>/dev/null | string split -f1 " ")' -d 'Take the screen of that name instead of the primary'
complete -c velkrand -l list-screens -d 'Print the screens, one a line, and exit'
complete -c velkrand -l print-path -d 'Print the path of the saved file'
complete -c velkrand -s h -l help -d 'Print the help and exit'
complete -c velkrand -s v -l version -d 'Print the version and exit'
