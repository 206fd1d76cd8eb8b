#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The desktop entry and the AppStream metadata pass their validators with nothing to say:
# warnings count as failures, since software centres and menus act on them. The newest release
# in the metadata and in the package's changelog is the project's version.
set -euo pipefail
desktop=$1
metainfo=$2
changelog=$3
version=$4

status=0
report=$(desktop-file-validate "$desktop" 2>&1) || status=1
if [[ -n "$report" ]]; then
    printf '%s\n' "$report"
    status=1
fi
appstreamcli validate --no-net --strict --explain "$metainfo" || status=1
newest=$(grep -oE -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
if [[ $newest != "$version" ]]; then
    echo "FAIL: the metadata's newest release is \"$newest\", the project's version \"$version\""
    status=1
fi
if ! head -n1 "$changelog" | grep -qF "velkrand ($version-"; then
    echo "FAIL: the changelog's newest entry is not version $version: $(head -n1 "$changelog")"
    status=1
fi
exit "$status"
