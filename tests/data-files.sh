#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop entry and the AppStream metadata pass their validators with nothing to say:
# warnings count as failures, since software centres and menus act on them.
set -euo pipefail
desktop=$1
metainfo=$2

status=0
report=$(desktop-file-validate "$desktop" 2>&1) || status=1
if [[ -n "$report" ]]; then
    printf '%s\n' "$report"
    status=1
fi
appstreamcli validate --no-net --strict --explain "$metainfo" || status=1
exit "$status"
