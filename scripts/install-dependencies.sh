#!/usr/bin/env bash
# Installs the Debian packages tarsel needs, if missing: to build it, or with
# --test also everything the test command uses. It looks first and does
# nothing when all are there, so it needs no root then; otherwise it says
# what it installs and runs apt-get, through sudo when not root.
set -euo pipefail

# libwayland-dev: the supervisor holds a libwayland-client connection to the
# compositor's display, whose hang-up ends it with the session.
packages=(g++ cmake make pkg-config libsimdjson-dev libutf8proc-dev libwayland-dev)
[[ ${1:-} == --test ]] && packages+=(
    # unit tests and benchmarks; strace counts the benchmark's system calls
    libgtest-dev libgmock-dev libbenchmark-dev strace
    # fuzzers: clang 14 cannot compile <expected> against GCC 12's library
    clang-19 libclang-rt-19-dev
    # the layout check
    clang-format
    # the man page and the Debian package check; systemd brings
    # systemd-analyze, which checks the user unit
    scdoc man-db dpkg-dev file lintian systemd
    # the Arch package check: makepkg, pacman to read the package back, and
    # bsdtar, which makepkg packs with
    makepkg pacman-package-manager libarchive-tools
    # the test in a real kitty
    kitty xvfb xdotool
    # the Debian testing root of the test in real Wayland panels
    debootstrap
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
    echo "install-dependencies: all ${#packages[@]} packages are installed"
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo > /dev/null || {
        echo "install-dependencies: missing ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
        exit 1
    }
    as_root=(sudo)
fi
echo "install-dependencies: installing ${missing[*]} with ${as_root[*]:+sudo }apt-get"
# apt-get's own output is long: it goes to a log, shown if it fails.
log=$(mktemp "${TMPDIR:-/tmp}/tarsel-install.XXXXXX")
if "${as_root[@]}" apt-get update -q > "$log" 2>&1 &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >> "$log" 2>&1; then
    rm -f "$log"
    echo "install-dependencies: installed ${missing[*]}"
else
    cat "$log" >&2
    echo "install-dependencies: apt-get failed (its output above, also in $log)" >&2
    exit 1
fi
