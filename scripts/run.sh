#!/usr/bin/env bash
# Builds tarsel and runs it. Inside a Hyprland session: the supervisor, for
# real. Elsewhere: the bar of a pretend output in this terminal, against the
# stand-in hyprctl (the real `date` gives the clock).
#
#   scripts/run.sh           the bar (or, inside Hyprland, the supervisor)
#   scripts/run.sh --menu    the power menu, against stand-ins that only log
#
# The build prints one line per step; the compiler's output goes to
# build/release/build.log, shown whole if the build fails. The demo runs on
# the terminal's alternate screen, so the screen is as it was when it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

mode=bar
case ${1:-} in
    "") ;;
    --menu) mode=menu ;;
    *) echo "usage: $0 [--menu]" >&2; exit 2 ;;
esac

"$root/scripts/install-dependencies.sh"
build="$root/build/release"
log="$build/build.log"
mkdir -p "$build"
echo "run: building tarsel in build/release (log: build/release/build.log)"
build_failed() {
    cat "$log" >&2
    echo "run: the build failed; its output is above and in $log" >&2
    exit 1
}
cmake -S "$root" --preset release > "$log" 2>&1 || build_failed
# make's progress lines ("[ 40%] Building CXX object src/bar/CMakeFiles/
# tarsel_bar.dir/layout.cpp.o") become "[ 40%] compiling src/bar/layout.cpp";
# everything else stays in the log.
if ! cmake --build "$build" -j "$(nproc)" --target tarsel 2>&1 | tee -a "$log" |
    sed -nu -E 's#^(\[ *[0-9]+%\]) Building CXX object (.*)/CMakeFiles/[^/]*\.dir/(.*)\.o$#\1 compiling \2/\3#p
                s#^(\[ *[0-9]+%\]) Linking CXX (static library|executable) (.*)$#\1 linking \3#p'; then
    build_failed
fi
echo "run: built $build/src/tarsel"

if [[ $mode == bar && -n ${HYPRLAND_INSTANCE_SIGNATURE:-} ]] &&
    command -v hyprctl > /dev/null && command -v kitty > /dev/null; then
    # Every panel runs this same binary, by its path.
    exec "$build/src/tarsel"
fi

# Under the build tree, not TMPDIR: the stand-ins must be allowed to run.
demo=$(mktemp -d "$build/demo.XXXXXX")
mkdir "$demo/bin"
# A desktop as Hyprland 0.57 describes it (the stand-in's default): three
# workspaces on DP-1, one on HDMI-A-1, and a window in the scratchpad, a
# special workspace that gets no button.
printf 'monitor\tDP-1\t1\nmonitor\tHDMI-A-1\t4\n' > "$demo/state"
printf 'workspace\t%s\t%s\tDP-1\n' 1 1 2 2 3 3 >> "$demo/state"
printf 'workspace\t4\tmail\tHDMI-A-1\n' >> "$demo/state"
printf 'workspace\tspecial:magic\tspecial:magic\tDP-1\n' >> "$demo/state"
# Every program tarsel may run, other than date, is a stand-in; all but
# hyprctl's queries only write their command line to the log.
cat > "$demo/bin/hyprctl" << STANDIN
#!/bin/sh
[ "\$1" = dispatch ] && printf '%s\\n' "hyprctl \$*" >> '$demo/commands.log'
TARSEL_HYPRCTL_STATE='$demo/state' exec '$root/tests/standins/hyprctl' "\$@"
STANDIN
for program in kitty loginctl systemctl; do
    printf '#!/bin/sh\nprintf "%%s\\n" "%s $*" >> %q\n' "$program" "$demo/commands.log" > "$demo/bin/$program"
done
chmod +x "$demo/bin/"*

# The alternate screen keeps whatever the terminal showed before; leaving it
# brings that back, however the demo ends.
printf '\033[?1049h\033[2J'
finish() {
    printf '\033[0m\033[?25h\033[?1049l'
    rm -rf "$demo"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

status=0
if [[ $mode == bar ]]; then
    # The bar paints the top line of the screen.
    printf '\033[3;1H'
    echo "tarsel demo: the bar of DP-1 is on the top line; click a workspace, q or Escape quits."
    echo "The power button only logs the kitty command line that would open the menu."
    PATH="$demo/bin:$PATH" "$build/src/tarsel" --bar --monitor DP-1 || status=$?
else
    PATH="$demo/bin:$PATH" "$build/src/tarsel" --power-menu || status=$?
fi
commands=$(cat "$demo/commands.log" 2> /dev/null || true)
finish
trap - EXIT

echo "run: tarsel ended with status $status"
if [[ -n $commands ]]; then
    echo "run: it would have run:"
    sed 's/^/  /' <<< "$commands"
fi
exit "$status"
