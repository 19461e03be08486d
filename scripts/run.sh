#!/usr/bin/env bash
# Builds tarsel and runs it. Inside a Hyprland session: the supervisor, for
# real. Elsewhere: the bar of a pretend output in this terminal, against the
# stand-in hyprctl (the real `date` gives the clock).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-dependencies.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARSEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tarsel >/dev/null

if [[ -n ${HYPRLAND_INSTANCE_SIGNATURE:-} ]] && command -v hyprctl >/dev/null && command -v kitty >/dev/null; then
    # kitty runs `tarsel` by name inside each panel.
    PATH="$build/src:$PATH" exec tarsel
fi

# Under the build tree, not TMPDIR: the stand-ins must be allowed to run.
demo=$(mktemp -d "$build/demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
mkdir "$demo/bin"
printf 'monitor\tDP-1\t1\nmonitor\tHDMI-A-1\t4\n' > "$demo/state"
printf 'workspace\t%s\t%s\tDP-1\n' 1 1 2 2 3 3 > "$demo/workspaces"
printf 'workspace\t4\tmail\tHDMI-A-1\n' >> "$demo/workspaces"
cat "$demo/workspaces" >> "$demo/state"
cat > "$demo/bin/hyprctl" <<STANDIN
#!/bin/sh
TARSEL_HYPRCTL_STATE='$demo/state' exec '$root/tests/standins/hyprctl' "\$@"
STANDIN
cat > "$demo/bin/kitty" <<STANDIN
#!/bin/sh
# No panels outside Hyprland: the power button's command line is only logged.
printf '%s\\n' "kitty \$*" >> '$demo/kitty.log'
STANDIN
chmod +x "$demo/bin/hyprctl" "$demo/bin/kitty"
# The bar paints the top line of the screen; start from a clean one.
printf '\033[2J\033[3;1H'
echo "tarsel demo: the bar of DP-1 is on the top line; click a workspace, q or Escape quits."
echo "Power button clicks are logged to $demo/kitty.log and shown at the end."
PATH="$demo/bin:$PATH" "$build/src/tarsel" --bar --monitor DP-1 || status=$?
echo
if [[ -s $demo/kitty.log ]]; then
    echo "The power button would have opened the menu panel with:"
    cat "$demo/kitty.log"
fi
exit "${status:-0}"
