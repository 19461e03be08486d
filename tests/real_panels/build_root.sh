#!/usr/bin/env bash
# Makes the Debian root in which the real-panels stage runs kitty's Wayland
# panels on a headless sway, and prints its path. The root is kept between
# runs under CACHE (default /var/cache/tarsel-test), in a folder named after
# a hash of what goes into it: it is built only when that folder is missing,
# so a changed package list makes a new one. Needs root (debootstrap, chroot).
#
#   tests/real_panels/build_root.sh [CACHE]
#
# Building from nothing takes some minutes and a few hundred megabytes from
# the archive; any failure ends it with status 1, leaving no half-made root
# under the final name.
set -euo pipefail

cache=${1:-/var/cache/tarsel-test}
suite=forky
# kitty dlopens libwayland-egl.so.1 without depending on its package; the
# Mesa packages give it a software OpenGL; fonts-dejavu-core a font with
# the box and power glyphs close enough for the layout to be read.
packages=(kitty libwayland-egl1 sway grim wtype fonts-dejavu-core libegl-mesa0 libgl1-mesa-dri libgles2 python3)

fail() { echo "build_root: $*" >&2; exit 1; }
((EUID == 0)) || fail "needs root (debootstrap and chroot)"
command -v debootstrap > /dev/null || fail "debootstrap is not installed"
# debootstrap mounts /proc and /sys inside the root it builds, and a killed
# one leaves them there, where the next run's rm would go into them. In a
# mount namespace of its own they end with this script.
if [[ -z ${TARSEL_BUILD_ROOT_UNSHARED:-} ]]; then
    TARSEL_BUILD_ROOT_UNSHARED=1 exec unshare --mount --propagation private -- "$0" "$@"
fi

# The archive apt already uses on this machine: the first URI of a deb822
# source, or of a one-line one.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2> /dev/null | head -n 1 || true)
if [[ -z $mirror ]]; then
    mirror=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null | head -n 1 || true)
fi
[[ -n $mirror ]] || fail "found no Debian archive in apt's sources"

# Older debootstrap releases know no script for the testing suite by its
# name; its layout is unstable's.
script=/usr/share/debootstrap/scripts/$suite
[[ -e $script ]] || script=/usr/share/debootstrap/scripts/sid

key=$(printf '%s\n' "$suite" "${packages[@]}" | sha256sum | cut -c 1-16)
root=$cache/root-$key
mkdir -p "$cache"
exec 9> "$cache/root-$key.lock"
flock 9
if [[ -e $root/.complete ]]; then
    echo "$root"
    exit 0
fi

building=$root.building
rm -rf --one-file-system "$building"
log=$cache/root-$key.log
echo "build_root: building $root from $mirror ($suite); log: $log" >&2
{
    debootstrap --variant=minbase "$suite" "$building" "$mirror" "$script" &&
        # The archive served here may be a frozen snapshot whose Release
        # file has expired.
        printf 'Acquire::Check-Valid-Until "false";\n' > "$building/etc/apt/apt.conf.d/90snapshot" &&
        chroot "$building" apt-get update &&
        DEBIAN_FRONTEND=noninteractive chroot "$building" \
            apt-get install -y --no-install-recommends "${packages[@]}" &&
        chroot "$building" apt-get clean
} > "$log" 2>&1 || fail "could not build the root; the end of $log:"$'\n'"$(tail -n 20 "$log")"
printf '%s\n' "${packages[@]}" > "$building/.complete"
rm -rf "$root"
mv "$building" "$root"
echo "$root"
