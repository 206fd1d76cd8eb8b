# SPDX-License-Identifier: MIT
# Sourced by scripts/run and scripts/test: installs what is missing, then makes sure the build
# and the program run as the user who called the script. As an ordinary user, scripts/deps asks
# sudo for the packages only when some are missing. Started through sudo, the packages are
# installed as root and the script then starts again as $SUDO_USER, so the build folder and the
# program are theirs. As root without sudo (a fresh machine, CI), everything runs as root.

# install_as_root_then_run_as_caller DEPS-KIND SCRIPT [ARGUMENT...]
install_as_root_then_run_as_caller() {
    local kind=$1 script=$2
    shift 2
    if [[ -z ${VELKRAND_PACKAGES_CHECKED:-} ]]; then
        scripts/deps ${kind:+"$kind"}
    fi
    if [[ $(id -u) -ne 0 || -z ${SUDO_USER:-} || $SUDO_USER == root ]]; then
        return 0
    fi
    # A build folder that an earlier run as root left behind becomes the user's.
    if [[ -d build && $(stat -c %u build) -eq 0 ]]; then
        chown -R "$SUDO_USER:" build
    fi
    # sudo gave root's runtime folder, or none: the user's own, where their session keeps it.
    local uid
    uid=$(id -u "$SUDO_USER")
    if [[ ${XDG_RUNTIME_DIR:-} != "/run/user/$uid" && -d /run/user/$uid ]]; then
        export XDG_RUNTIME_DIR=/run/user/$uid
    fi
    export VELKRAND_PACKAGES_CHECKED=1
    # runuser keeps the environment (the display, the session) and sets HOME and USER.
    exec runuser -u "$SUDO_USER" -- "$script" "$@"
}
