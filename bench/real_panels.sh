#!/usr/bin/env bash
# The whole stack of one output's bar in real kitty panels on a headless
# sway (the session of the real-panels stage, tests/real_panels): after the
# bar has settled, the CPU time of kitty, tarsel and tarsel's children over
# an idle stretch, and their memory. hyprctl is the compiled stand-in from
# bench/standins (a shell one would cost more than the bar), answering for
# one output; `date` is the real one. Needs root.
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
    exec unshare --pid --fork --mount-proc --kill-child -- "$0" --inside "$root" \
        "$(realpath "$1")" "$(realpath "$2")" "${3:-60}"
fi
root=$2 tarsel=$3 standins=$4 seconds=$5
# shellcheck source=tests/real_panels/session.sh
source "$here/../tests/real_panels/session.sh"

session_begin "$root" "$tarsel"
cp "$standins/hyprctl" "$mnt$stage/bin/hyprctl"
cp "$here/real_panels_cost.py" "$mnt$stage/"
# The stand-in's one output is DP-1; a panel for an output that is not there
# opens on the focused one, HEADLESS-1, and the bar in it runs as usual.
session_env+=(TARSEL_BENCH_MONITORS=1)
start_supervisor
bar_up() { [[ -n $(panels | awk '$2 == "bar"') ]]; }
wait_until 20 bar_up || { echo "real_panels: the bar never came up" >&2; exit 1; }
# kitty's start and the first frames are not the idle cost.
sleep 5
chroot "$mnt" env -i PATH="$stage/bin:/usr/bin" "${session_env[@]}" \
    python3 "$stage/real_panels_cost.py" "$seconds"
