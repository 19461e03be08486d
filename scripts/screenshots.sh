#!/usr/bin/env bash
# Takes the README's pictures from real kitty panels on a headless sway, in
# the Debian root of the real-panels stage (tests/real_panels): the bar at
# the top of an output (docs/bar.png), the power menu open over it
# (docs/power-menu.png) and two outputs with a bar each
# (docs/two-outputs.png). Builds tarsel first, unless given the path of a
# built binary. Needs root, as that stage does.
#
#   scripts/screenshots.sh [PATH_TO_TARSEL]
#
# Nothing real is driven: Hyprland's hyprctl talks to the stage's stand-in
# of the compositor's socket, which answers as tests/standins/hyprctl does,
# and the clock is a stand-in date with a fixed time, so the pictures only
# change when the drawing does.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

if [[ ${1:-} != --inside ]]; then
    ((EUID == 0)) || exec sudo "$0" "$@"
    if (($# >= 1)); then
        tarsel=$(realpath "$1")
    else
        build=$repo/build/screenshots
        cmake -S "$repo" --preset release -B "$build" > /dev/null
        cmake --build "$build" -j "$(nproc)" --target tarsel > /dev/null
        tarsel=$build/src/tarsel
    fi
    root=$("$repo/tests/real_panels/build_root.sh")
    exec unshare --pid --fork --mount-proc --kill-child -- "$0" --inside "$root" "$tarsel"
fi
root=$2 tarsel=$3
# shellcheck source=tests/real_panels/session.sh
source "$repo/tests/real_panels/session.sh"

session_workspaces=(1 2 3 web mail music)
session_begin "$root" "$tarsel"
printf '#!/bin/sh\nprintf "09:41:27\\n"\n' > "$mnt$stage/bin/date.fixed"
chmod +x "$mnt$stage/bin/date.fixed"
mv "$mnt$stage/bin/date.fixed" "$mnt$stage/bin/date"
start_supervisor

fail() { echo "screenshots: $*" >&2; exit 1; }
# kitty paints a little after its screen changed: take pictures until one
# comes out the same as the one before. GEOMETRY is grim's: "X,Y WxH".
same_picture_twice() { # same_picture_twice GEOMETRY
    in_root grim -g "$1" "$stage/new.png" || return 1
    cmp -s "$mnt$stage/new.png" "$mnt$stage/last.png" && return 0
    mv "$mnt$stage/new.png" "$mnt$stage/last.png"
    return 1
}
take() { # take GEOMETRY FILE
    rm -f "$mnt$stage/last.png"
    wait_until 20 same_picture_twice "$1" || fail "$2 never stopped changing"
    cp "$mnt$stage/last.png" "$repo/docs/$2"
}
bars_on() { [[ $(panels | awk '$2 == "bar"' | grep -c .) == "$1" ]]; }
clock_shown() { panel_text "$(panels | awk '$2 == "bar" { print $1; exit }')" | grep -q '09:41:27'; }

wait_until 20 bars_on 1 && wait_until 10 clock_shown || fail "the bar never showed"
# The bar and a strip of the desktop under it.
take "0,0 1280x48" bar.png

power_symbol=$'\xe2\x8f\xbb' # U+23FB, in UTF-8 whatever the locale
column=$(panel_text "$(panels | awk '$2 == "bar" { print $1; exit }')" | in_root python3 "$stage/look.py" column-of "$power_symbol")
click $((column * 1280 / $(panels | awk '$2 == "bar" { print $4; exit }') + 4)) 9
menu_open() { [[ -n $(panels | awk '$2 == "menu"') ]]; }
wait_until 10 menu_open || fail "the power menu never opened"
take "0,0 1280x720" power-menu.png
press Escape

in_root swaymsg -q create_output
sync_monitors
wait_until 20 bars_on 2 || fail "the second output never got its bar"
sleep 1
take "0,0 2560x720" two-outputs.png
echo "screenshots: wrote docs/bar.png, docs/power-menu.png and docs/two-outputs.png"
