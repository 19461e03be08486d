#!/usr/bin/env bash
# Takes the Hyprland binary out of Debian testing's hyprland package, without
# installing it, and prints its version and path on one line:
#
#   tests/real_panels/testing_hyprland.sh ROOT [CACHE]
#   0.56.2+ds-3 /var/cache/tarsel-test/testing-hyprland-0.56.2+ds-3/usr/bin/Hyprland
#
# ROOT is a root made by build_root.sh: the archive it came from is asked,
# and its keyring checks the suite's signature. Only the binary's format
# strings are read (formats.py); nothing of it runs.
#
# The package is kept under CACHE (default /var/cache/tarsel-test) in a
# folder named after its version, apart from the root: testing's Hyprland
# changes on its own schedule, and a new upload there is a few megabytes to
# fetch again, where a new root is minutes of building. A successful
# extraction removes the folders of other versions; without the archive, the
# newest one extracted before serves. Any failure ends it with status 1.
set -euo pipefail

root=${1:?usage: testing_hyprland.sh ROOT [CACHE]}
cache=${2:-/var/cache/tarsel-test}
suite=testing

fail() { echo "testing_hyprland: $*" >&2; exit 1; }
command -v gpgv > /dev/null || fail "gpgv is not installed"
mirror=$(awk '$1 == "deb" { print $2; exit }' "$root/etc/apt/sources.list" 2> /dev/null || true)
[[ -n $mirror ]] || fail "no archive in $root/etc/apt/sources.list"
keyring=$root/usr/share/keyrings/debian-archive-keyring.gpg
arch=$(dpkg --print-architecture)
mkdir -p "$cache"
work=$(mktemp -d "$cache/testing-hyprland.XXXXXX")
trap 'rm -rf "$work"' EXIT

# "VERSION FILENAME SHA256" of the hyprland package the suite holds now.
# Every step is checked against the one before: the Release file's
# signature, the index's hash in it, the package's hash in the index. The
# index is read again only when its hash changes.
package_in_archive() {
    local index_hash known
    wget -q -O "$work/InRelease" "$mirror/dists/$suite/InRelease" || return 1
    gpgv --keyring "$keyring" --output "$work/Release" "$work/InRelease" 2> "$work/gpgv.log" ||
        { echo "testing_hyprland: the signature of $mirror ($suite) does not check: $(cat "$work/gpgv.log")" >&2; return 1; }
    index_hash=$(awk -v file="main/binary-$arch/Packages.xz" '
        /^SHA256:/ { in_sha = 1; next } /^[^ ]/ { in_sha = 0 }
        in_sha && $3 == file { print $1; exit }' "$work/Release")
    [[ -n $index_hash ]] || return 1
    known=$cache/testing-index-$index_hash.hyprland
    if [[ ! -s $known ]]; then
        wget -q -O "$work/Packages.xz" "$mirror/dists/$suite/main/binary-$arch/Packages.xz" || return 1
        [[ $(sha256sum < "$work/Packages.xz" | cut -d ' ' -f 1) == "$index_hash" ]] ||
            { echo "testing_hyprland: the index's hash is not the one its Release file gives" >&2; return 1; }
        # Read to the end: an awk leaving early would end xz by SIGPIPE.
        xz -d < "$work/Packages.xz" | awk '
            /^Package: / { name = $2 }
            name == "hyprland" && /^Version: / { version = $2 }
            name == "hyprland" && /^Filename: / { file = $2 }
            name == "hyprland" && /^SHA256: / { hash = $2 }
            END { if (version != "") print version, file, hash }' > "$work/found"
        [[ $(wc -w < "$work/found") == 3 ]] || return 1
        rm -f "$cache"/testing-index-*.hyprland
        mv "$work/found" "$known"
    fi
    cat "$known"
}

if read -r version file hash < <(package_in_archive) && [[ -n ${hash:-} ]]; then
    :
else
    newest=""
    for complete in "$cache"/testing-hyprland-*/.complete; do
        [[ -e $complete ]] || continue
        [[ -n $newest && ! $complete -nt $newest ]] && continue
        newest=$complete
    done
    [[ -n $newest ]] || fail "could not read hyprland's version in $mirror ($suite), and none was extracted before"
    version=$(cut -d ' ' -f 1 "$newest")
    echo "testing_hyprland: could not read hyprland's version in $mirror ($suite); using $version, extracted before" >&2
fi

folder=$cache/testing-hyprland-$version
# A stage reading the binary holds its lock shared (as real_panels.sh does
# once this prints); extracting takes it whole.
exec 8> "$folder.lock"
flock -s 8
if [[ ! -e $folder/.complete ]]; then
    flock -x 8
    if [[ ! -e $folder/.complete ]]; then
        wget -q -O "$work/hyprland.deb" "$mirror/$file" || fail "could not fetch $mirror/$file"
        [[ $(sha256sum < "$work/hyprland.deb" | cut -d ' ' -f 1) == "$hash" ]] ||
            fail "$file's hash is not the one testing's index gives"
        dpkg-deb -x "$work/hyprland.deb" "$work/extracted" || fail "could not extract $file"
        [[ -x $work/extracted/usr/bin/Hyprland ]] || fail "$file holds no usr/bin/Hyprland"
        # The version, the package file and its hash.
        echo "$version $file $hash" > "$work/extracted/.complete"
        rm -rf "$folder"
        mv "$work/extracted" "$folder"
        # Other versions are stale; one that a stage is reading holds its
        # lock, and stays.
        for other in "$cache"/testing-hyprland-*.lock; do
            other=${other%.lock}
            [[ $other == "$folder" ]] && continue
            (
                exec 7< "$other.lock"
                flock -n -x 7 || exit 0
                rm -rf "$other"
                rm -f "$other.lock"
            )
        done
    fi
fi
echo "$version $folder/usr/bin/Hyprland"
