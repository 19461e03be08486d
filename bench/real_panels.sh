#!/usr/bin/env bash
# The whole stack of one output's bar in real kitty panels on a headless
# sway (the session of the real-panels stage, tests/real_panels): after the
# bar has settled, the CPU time of kitty, tarsel and tarsel's children over
# an idle stretch, and their memory. Two runs, one after the other:
#
#   floor      hyprctl is the compiled stand-in from bench/standins (a shell
#              one would cost more than the bar), answering for one output
#              with ten workspaces
#   hyprctl    Hyprland 0.57's own hyprctl, as on a user's desktop, talking
#              to the stage's stand-in of the compositor's socket, which
#              answers for one output with ten workspaces
#
# `date` is the real one in both. The socket stand-in plays the compositor
# and is not counted. Needs root.
#
#   bench/real_panels.sh TARSEL STANDINS [SECONDS]
#
# STANDINS is the folder of the compiled stand-ins (build/perf/bench/standins).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} != --inside ]]; then
    (($# >= 2)) || { echo "usage: $0 TARSEL STANDINS [SECONDS]" >&2; exit 2; }
    ((EUID == 0)) || exec sudo "$0" "$@"
    root=$("$here/../tests/real_panels/build_root.sh")
    exec 9< "$root.lock"
    flock -s 9
    for run in floor hyprctl; do
        unshare --pid --fork --mount-proc --kill-child -- "$0" --inside "$run" "$root" \
            "$(realpath "$1")" "$(realpath "$2")" "${3:-60}"
    done
    exit 0
fi
run=$2 root=$3 tarsel=$4 standins=$5 seconds=$6
# shellcheck source=tests/real_panels/session.sh
source "$here/../tests/real_panels/session.sh"

# shellcheck disable=SC2034 # read by session.sh
session_workspaces=(1 2 3 4 5 6 7 8 9 10)
session_begin "$root" "$tarsel"
cp "$here/real_panels_cost.py" "$mnt$stage/"
if [[ $run == floor ]]; then
    # In place of the link to Hyprland's hyprctl.
    rm "$mnt$stage/bin/hyprctl"
    cp "$standins/hyprctl" "$mnt$stage/bin/hyprctl"
    # The stand-in's one output is DP-1; a panel for an output that is not
    # there opens on the focused one, HEADLESS-1, and the bar in it runs as
    # usual.
    session_env+=(TARSEL_BENCH_MONITORS=1)
    label="the compiled stand-in hyprctl (bench/standins)"
else
    label="Hyprland $(chroot "$mnt" dpkg-query -W -f '${Version}' hyprland)'s hyprctl and a stand-in of its socket"
fi
start_supervisor
bar_up() { [[ -n $(panels | awk '$2 == "bar"') ]]; }
wait_until 20 bar_up || { echo "real_panels: the bar never came up" >&2; exit 1; }
# kitty's start and the first frames are not the idle cost.
sleep 5
chroot "$mnt" env -i PATH="$stage/bin:/usr/bin" "${session_env[@]}" \
    python3 "$stage/real_panels_cost.py" "$seconds" "$label"
