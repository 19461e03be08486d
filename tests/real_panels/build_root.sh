#!/usr/bin/env bash
# Makes the Debian root in which the real-panels stage runs kitty's Wayland
# panels on a headless sway, with Hyprland's own hyprctl beside them, and
# prints its path. The root is kept between runs under CACHE (default
# /var/cache/tarsel-test), in a folder named after a hash of the package
# list and of the versions of kitty, sway and hyprland that the archive
# would install now: it is built only when that folder is missing, so a
# changed list or a new upload makes a new one, and a successful build
# removes the roots of other keys. Needs root (debootstrap, chroot).
#
#   tests/real_panels/build_root.sh [CACHE]
#
# Building from nothing takes some minutes and a few hundred megabytes from
# the archive; any failure ends it with status 1, leaving no half-made root
# under the final name.
set -euo pipefail

cache=${1:-/var/cache/tarsel-test}
# Unstable holds kitty 0.48, sway 1.12 and Hyprland 0.57 together; taking
# Hyprland from it into a testing root would pull half of unstable's
# libraries anyway.
suite=sid
# kitty dlopens libwayland-egl.so.1 without depending on its package; the
# Mesa packages give it a software OpenGL; fonts-dejavu-core a font with
# the box and power glyphs close enough for the layout to be read. Hyprland
# itself cannot run without DRM here: only its hyprctl is used, against a
# stand-in of the compositor's request socket.
packages=(kitty libwayland-egl1 sway grim wtype fonts-dejavu-core libegl-mesa0 libgl1-mesa-dri libgles2 python3 hyprland)
# The packages whose versions name the root.
versioned=(kitty sway hyprland)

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

# The versions the archive would install now, from the suite's package
# index; the index is read again only when its hash in the signed-for
# Release file changes.
arch=$(dpkg --print-architecture)
mkdir -p "$cache"
archive_versions() {
    local release index_hash known
    release=$(wget -q -O - "$mirror/dists/$suite/InRelease") || return 1
    index_hash=$(awk -v file="main/binary-$arch/Packages.xz" '
        /^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 }
        in_sha && $3 == file { print $1; exit }' <<< "$release")
    [[ -n $index_hash ]] || return 1
    known=$cache/index-$index_hash.versions
    if [[ ! -s $known ]]; then
        wget -q -O - "$mirror/dists/$suite/main/binary-$arch/Packages.xz" | xz -d |
            awk -v wanted="${versioned[*]}" '
                BEGIN { n = split(wanted, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
                /^Package: / { name = $2 }
                /^Version: / && (name in want) && !(name in seen) { seen[name] = $2 }
                END { for (i = 1; i <= n; i++) if (list[i] in seen) print list[i], seen[list[i]] }' \
            > "$known.new" || { rm -f "$known.new"; return 1; }
        [[ $(grep -c . "$known.new") == "${#versioned[@]}" ]] || { rm -f "$known.new"; return 1; }
        rm -f "$cache"/index-*.versions
        mv "$known.new" "$known"
    fi
    cat "$known"
}
if versions=$(archive_versions); then
    key=$(printf '%s\n' "$suite" "${packages[@]}" "$versions" | sha256sum | cut -c 1-16)
else
    # Without the archive's index the newest complete root with this
    # package list serves.
    key="" newest=""
    for complete in "$cache"/root-*/.complete; do
        [[ -e $complete && $(sed -n '/^$/q; p' "$complete") == "$(printf '%s\n' "${packages[@]}")" ]] || continue
        [[ -n $newest && ! $complete -nt $newest ]] && continue
        newest=$complete key=$(basename "$(dirname "$complete")") key=${key#root-}
    done
    [[ -n $key ]] || fail "could not read the versions in $mirror ($suite), and no root was built before"
    echo "build_root: could not read the versions in $mirror ($suite); using the newest root, $cache/root-$key:" \
        "$(sed -n '1,/^$/d; p' "$cache/root-$key/.complete" | paste -sd ' ')" >&2
    versions=""
fi
root=$cache/root-$key
# A stage using the root holds its lock shared; building takes it whole.
exec 9> "$cache/root-$key.lock"
flock -s 9
[[ -e $root/.complete ]] && { echo "$root"; exit 0; }
flock -x 9
[[ -e $root/.complete ]] && { echo "$root"; exit 0; }

building=$root.building
rm -rf --one-file-system "$building"
log=$cache/root-$key.log
echo "build_root: building $root from $mirror ($suite: $(paste -sd ' ' <<< "$versions")); log: $log" >&2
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
# The package list, an empty line, then the versions the root holds.
{
    printf '%s\n' "${packages[@]}" ""
    chroot "$building" dpkg-query -W "${versioned[@]}" | tr '\t' ' '
} > "$building/.complete"
rm -rf "$root"
mv "$building" "$root"
# Roots of other keys are stale. One that another run is building holds its
# lock, and one that a stage is using holds it shared: both stay.
for other in "$cache"/root-*.lock; do
    other=${other%.lock}
    [[ $other == "$root" ]] && continue
    (
        exec 8< "$other.lock"
        flock -n -x 8 || exit 0
        rm -rf --one-file-system "$other" "$other.building" "$other.log"
        rm -f "$other.lock"
    )
done
echo "$root"
