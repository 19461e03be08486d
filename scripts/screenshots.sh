#!/usr/bin/env bash
# Takes the README's pictures, docs/bar.png and docs/power-menu.png, in a
# real kitty under a private Xvfb (the set-up of the real-kitty test): the
# bar of a pretend output in a 100 × 1 window, the power menu in a 34 × 9
# one, both with a theme file in place. Builds tarsel first, unless given
# the path of a built binary.
#
#   scripts/screenshots.sh [PATH_TO_TARSEL]
#
# Nothing real is driven: hyprctl is the stand-in from tests/standins, the
# clock a stand-in date with a fixed time, so the pictures only change when
# the drawing does.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

needs_install=false
for tool in Xvfb kitty xdotool xwd convert fc-list; do
    command -v "$tool" > /dev/null || needs_install=true
done
# Without a font that has the power symbol (U+23FB) kitty draws a box.
[[ $needs_install == false && -n $(fc-list ':charset=23fb' family) ]] || needs_install=true
if [[ $needs_install == true ]]; then
    "$root/scripts/install-dependencies.sh" --test
fi

if (($# >= 1)); then
    tarsel=$(realpath "$1")
else
    build=$root/build/screenshots
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARSEL_TESTS=OFF > /dev/null
    cmake --build "$build" -j "$(nproc)" --target tarsel > /dev/null
    tarsel=$build/src/tarsel
fi

# The stand-ins run from the build tree (TMPDIR may be noexec); kitty's
# sockets go under TMPDIR, where their paths stay short.
mkdir -p "$root/build"
work=$(mktemp -d "$root/build/screenshots.XXXXXX")
session=$(mktemp -d "${TMPDIR:-/tmp}/tarsel-screenshots-session.XXXXXX")
# shellcheck source-path=SCRIPTDIR/.. source=tests/kitty/kitty_session.sh
source "$root/tests/kitty/kitty_session.sh"
kitty_session_clean_up_on_exit "$work" "$session"

# The programs tarsel runs: stand-ins, and links to the base tools that the
# stand-in hyprctl uses. Nothing else is on its PATH.
mkdir "$work/bin" "$work/config"
for tool in sh awk cat mv; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
ln -s "$root/tests/standins/hyprctl" "$work/bin/hyprctl"
printf '#!/bin/sh\nprintf "09:41:27\\n"\n' > "$work/bin/date"
for program in kitty loginctl systemctl; do printf '#!/bin/sh\nexit 0\n' > "$work/bin/$program"; done
chmod +x "$work/bin/date" "$work/bin/kitty" "$work/bin/loginctl" "$work/bin/systemctl"

tab=$'\t'
cat > "$work/state" << STATE
monitor${tab}DP-1${tab}2
workspace${tab}1${tab}1${tab}DP-1
workspace${tab}2${tab}2${tab}DP-1
workspace${tab}3${tab}3${tab}DP-1
workspace${tab}4${tab}web${tab}DP-1
workspace${tab}5${tab}mail${tab}DP-1
workspace${tab}6${tab}music${tab}DP-1
STATE

theme_dir=$work/config/orvane/themes/current
mkdir -p "$theme_dir"
cat > "$theme_dir/colors.conf" << 'THEME'
foreground #c8d3f5
background #1b1d2b
cursor     #c8d3f5
color0     #1b1d2b
color7     #a9b4d8
color8     #6b75a8
color9     #ff757f
color14    #86e1fc
color15    #eef2ff
THEME
# The highlight tarsel derives from it: each channel (foreground + 4 ×
# background) / 5.
highlight='48:2:61:65:83'

{
    echo '#!/bin/sh'
    printf 'PATH=%q XDG_CONFIG_HOME=%q TARSEL_HYPRCTL_STATE=%q\n' "$work/bin" "$work/config" "$work/state"
    echo 'export PATH XDG_CONFIG_HOME TARSEL_HYPRCTL_STATE'
    echo 'unset NO_COLOR'
    printf 'exec %q "$@"\n' "$tarsel"
} > "$work/run-tarsel"
chmod +x "$work/run-tarsel"

# Ready: the theme is in kitty's colours and the highlight on the screen.
themed() {
    kitty_colors "$1" | grep -Eq '^background +#1b1d2b$' &&
        [[ $(kitty_screen "$1" --ansi) == *"$highlight"* ]]
}
# kitty paints a little after its screen changed: take pictures until one
# comes out the same as the one before.
same_picture_twice() { # same_picture_twice WINDOW
    kitty_capture "$1" "$work/$1.new.png"
    cmp -s "$work/$1.new.png" "$work/$1.png" && return 0
    mv "$work/$1.new.png" "$work/$1.png"
    return 1
}
capture() { # capture WINDOW FILE
    wait_until 20 same_picture_twice "$1" || { echo "screenshots: $1 never stopped changing" >&2; exit 1; }
    mkdir -p "$(dirname "$2")"
    mv "$work/$1.png" "$2"
}

kitty_session_begin "$session"
# shellcheck disable=SC2034 # read by kitty_open
kitty_options=(-o font_size=14)

kitty_open bar 100 1 "$work/run-tarsel" --bar --monitor DP-1
wait_until 20 themed bar || { echo "screenshots: the bar never showed the theme" >&2; exit 1; }
capture bar "$root/docs/bar.png"

kitty_open menu 34 9 "$work/run-tarsel" --power-menu
wait_until 20 themed menu || { echo "screenshots: the power menu never showed the theme" >&2; exit 1; }
capture menu "$root/docs/power-menu.png"

echo "screenshots: wrote docs/bar.png and docs/power-menu.png"
