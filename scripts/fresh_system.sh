# Sourced by the bash tests that run in a fresh Debian system: a minimal
# debootstrap of one suite from the main archive alone, made once per machine
# and kept where ../shared/fresh-machine keeps its own, unpacked anew for
# each run.  The caller sets `me`, the name its messages start with, and
# `src`, the source tree.  As root,
# with the Debian package registry.
# shellcheck shell=bash

# Sets `install_command` to the README's one command that installs package
# $1, less its sudo: the chroot's shell is root already.
readme_install_command() {
    install_command=$(sed -n "s/^sudo \(sh -c '.*apt-get install .*\.\/$1'\)\$/\1/p" "$src/README.md")
    [ "$(printf '%s\n' "$install_command" | grep -c .)" -eq 1 ] ||
        { echo "$me: the README gives no one 'sudo sh -c ...' command that installs ./$1" >&2; exit 2; }
}

# The mirror the machine's own apt uses, else debootstrap's default.
fresh_mirror() {
    sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1
}

# Sets `base` to the cached system of suite $1, making it if need be.  The
# network step has a time limit, so that a registry that stops answering
# fails the test instead of hanging it.
fresh_base() {
    local suite=$1 cache t mirror
    cache="${XDG_CACHE_HOME:-$HOME/.cache}/fresh-machine"
    base="$cache/$suite-minbase.tar"
    mkdir -p "$cache"
    [ -f "$base" ] && return 0
    command -v debootstrap >/dev/null 2>&1 ||
        { echo "$me: debootstrap is missing; sh scripts/setup.sh test installs it" >&2; exit 2; }
    echo "$me: making a minimal $suite (once per machine)..."
    t=$(mktemp -d)
    mirror=$(fresh_mirror)
    timeout 1200 debootstrap --variant=minbase "$suite" "$t" ${mirror:+"$mirror"} >"$cache/debootstrap-$suite.log" 2>&1 ||
        {
            echo "$me: debootstrap failed (it needs the Debian package registry); the end of $cache/debootstrap-$suite.log:" >&2
            tail -n 5 "$cache/debootstrap-$suite.log" | sed 's/^/  /' >&2
            rm -rf --one-file-system "$t"
            exit 2
        }
    # Packed under a name of its own, so that a run cut short or one beside
    # it never leaves a half-written base system in the cache.
    tar -C "$t" -cf "$base.$$" . && mv "$base.$$" "$base"
    rm -rf --one-file-system "$t" "$base.$$"
}

# shellcheck disable=SC2317 # run by the trap
fresh_cleanup() {
    for m in dev/pts dev sys proc; do umount "$R/$m" 2>/dev/null; done
    rm -rf --one-file-system "$R"
}

# Sets `R` to a new copy of suite $1's system, with /proc, /sys and /dev,
# removed when the caller exits.
fresh_root() {
    fresh_base "$1"
    fresh_unpack
}

# The same from the system packed in `base`.
fresh_unpack() {
    R=$(mktemp -d)
    trap fresh_cleanup EXIT
    tar -C "$R" -xf "$base" ||
        { echo "$me: $base is damaged; remove it, and the next run makes it anew" >&2; exit 2; }
    cp /etc/resolv.conf "$R/etc/resolv.conf" 2>/dev/null
    for m in proc sys dev dev/pts; do
        mount --bind "/$m" "$R/$m" ||
            { echo "$me: cannot mount /$m in the chroot; it needs root with the right to mount" >&2; exit 2; }
    done
}

# Runs the script $2 as root in /root of the chroot, and prints its verdict
# as step $1, with its output; counts the failures in `failed`.
failed=0
fresh_step() {
    local name=$1 script=$2 rc
    timeout 1800 chroot "$R" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "cd /root && $script" \
        </dev/null >"$R/root/log" 2>&1
    rc=$?
    if [ $rc -eq 0 ]; then
        echo "$me: PASS $name"
        sed 's/^/  /' "$R/root/log"
    else
        echo "$me: FAIL $name (exit $rc); its output:"
        tail -n 25 "$R/root/log" | sed 's/^/  /'
        failed=$((failed + 1))
    fi
    return $rc
}
