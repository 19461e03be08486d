#!/usr/bin/env bash
# Installs the Debian packages tarsel needs, if missing: to build it, or with
# --test also everything the test command uses.
set -euo pipefail

packages=(g++ cmake make pkg-config libsimdjson-dev libutf8proc-dev)
[[ ${1:-} == --test ]] && packages+=(
    # unit tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev
    # fuzzers: clang 14 cannot compile <expected> against GCC 12's library
    clang-19 libclang-rt-19-dev
    # the man page and the Debian package check
    scdoc man-db dpkg-dev file
    # the test in a real kitty, and the README's pictures (Symbola has the
    # power symbol, which the default fonts lack)
    kitty xvfb xdotool x11-apps imagemagick fonts-symbola
)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_command=()
    [[ $(id -u) -ne 0 ]] && sudo_command=(sudo)
    "${sudo_command[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_command[@]}" apt-get install -y -q "${missing[@]}"
fi
