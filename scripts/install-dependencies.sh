#!/usr/bin/env bash
# Installs the Debian packages tarsel needs to build and test, if missing.
set -euo pipefail

packages=(g++ cmake make pkg-config libsimdjson-dev libutf8proc-dev libgtest-dev libgmock-dev libbenchmark-dev)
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
