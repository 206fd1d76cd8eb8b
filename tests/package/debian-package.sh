#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package, unpacks it into a scratch root and checks that every file lands
# where the desktop looks for it, that the package depends on what the program loads, and that
# lintian has no error and no warning for it.
set -euo pipefail
cpack=$1
build=$2
id=org.velkrand.Velkrand

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Built as by a user whose umask lets the group write (Debian 13 logs users with a group of their
# own in with 0002): the package's folders must not follow it.
umask 0002
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    exit 1
fi
debs=("$scratch"/out/*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { ls -l "$scratch/out"; exit 1; }
deb=${debs[0]}
dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root

[[ -x $root/usr/bin/velkrand ]] || fail "usr/bin/velkrand is missing or not executable"
for file in \
    usr/share/applications/$id.desktop \
    usr/share/metainfo/$id.metainfo.xml \
    usr/share/icons/hicolor/scalable/apps/$id.svg \
    usr/share/doc/velkrand/copyright \
    usr/share/doc/velkrand/changelog.Debian.gz \
    usr/share/man/man1/velkrand.1.gz \
    usr/share/bash-completion/completions/velkrand \
    usr/share/zsh/vendor-completions/_velkrand \
    usr/share/fish/vendor_completions.d/velkrand.fish; do
    [[ -f $root/$file ]] || fail "$file is missing"
done
# The window's library and KWin's grab, private to the program, in the multiarch folder.
private=()
for library in libvelkrand-window.so libvelkrand-kwin.so; do
    found=$(cd "$root" && find usr/lib -name "$library")
    [[ $found == usr/lib/*-linux-gnu*/velkrand/$library ]] ||
        fail "$library is not in usr/lib/<multiarch>/velkrand: \"$found\""
    [[ -n $found ]] && private+=("$root/$found")
done
# Each size folder of the icon theme must hold a picture of exactly that size.
for size in 32 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [[ ! -f $icon ]]; then
        fail "the ${size}x${size} icon is missing"
    elif ! file "$icon" | grep -q "PNG image data, $size x $size,"; then
        fail "$(file "$icon")"
    fi
done
# The menu entry starts a program and shows an icon that the package has.
entry=$root/usr/share/applications/$id.desktop
if [[ -f $entry ]]; then
    exec_line=$(sed -n '1,/^\[Desktop Action/s/^Exec=//p' "$entry")
    # By its full path: KWin lets in only the program an entry names so.
    [[ $exec_line == /usr/bin/velkrand && -x $root$exec_line ]] ||
        fail "the entry starts \"$exec_line\", not /usr/bin/velkrand"
    # The action that saves at once starts the same program, with options.
    action_exec=$(sed -n '/^\[Desktop Action take-screenshot-now\]/,$s/^Exec=//p' "$entry")
    [[ $action_exec == "/usr/bin/velkrand "?* ]] ||
        fail "the action \"Take Screenshot Now\" starts \"$action_exec\", not /usr/bin/velkrand with options"
    icon_name=$(sed -n 's/^Icon=//p' "$entry")
    [[ -f $root/usr/share/icons/hicolor/scalable/apps/$icon_name.svg ]] ||
        fail "the entry's icon \"$icon_name\" is not in the package"
fi
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $outside ]] || fail "files outside usr/: $outside"
[[ ! -e $root/usr/local ]] || fail "files under usr/local"
# The metadata, the desktop entry and the icons agree with one another once installed.
appstreamcli validate-tree --no-net --strict "$root/usr" || fail "the installed tree does not validate"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names alone, without versions or alternatives' bars.
mapfile -t named < <(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d')
names() {
    local wanted=$1 name
    for name in "${named[@]}"; do
        [[ $name == "$wanted" ]] && return 0
    done
    return 1
}
# Debian 13's libraries changed with the 64-bit time_t some names, adding "t64" (libqt6core6t64).
for package in libqt6core6 libqt6gui6 libqt6widgets6 libxcb1 qt6-qpa-plugins libc6 libstdc++6; do
    names "$package" || names "${package}t64" || fail "Depends does not name $package"
done
# On Wayland the native platform and the portal are recommended.
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "Recommends: $recommends"
for package in qt6-wayland xdg-desktop-portal; do
    tr ',|' '\n\n' <<<"$recommends" | sed 's/[[:space:]]//g' | grep -qx "$package" ||
        fail "Recommends does not name $package"
done
# Every library the command and its private libraries link must come from a package it depends
# on.
while read -r library; do
    owners=$(dpkg -S "*/$library" 2>/dev/null | cut -d: -f1 | sort -u | tr '\n' ' ') || true
    [[ -n $owners ]] || { fail "no installed package owns $library"; continue; }
    found=0
    for owner in $owners; do
        names "$owner" && found=1
    done
    ((found)) || fail "$library comes from $owners, which Depends does not name"
done < <(objdump -p "$root/usr/bin/velkrand" "${private[@]}" |
    awk '$1 == "NEEDED" { print $2 }' | sort -u)
# The command itself links no Qt: the window library brings it.
objdump -p "$root/usr/bin/velkrand" | awk '$1 == "NEEDED" { print $2 }' | grep -q '^libQt6' &&
    fail "usr/bin/velkrand links Qt"

# What Debian's own checker says: infos are listed, errors and warnings fail.
if command -v lintian >/dev/null; then
    lintian --fail-on error,warning --display-info "$deb" || fail "lintian reports errors or warnings"
else
    fail "lintian is not installed (scripts/deps test)"
fi

((failures == 0)) || exit 1
echo "The package installs $(cd "$root" && find . -type f | wc -l) files where the desktop expects them."
