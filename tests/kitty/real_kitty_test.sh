#!/usr/bin/env bash
# The bar and the power menu in a real kitty, under a private Xvfb: what
# kitty shows (its own screen text and colours, read through its remote
# control) and what real pointer clicks and key presses (xdotool) make the
# program run. The programs tarsel runs are stand-ins that log their
# arguments; PATH holds only them and links to a few base tools, so nothing
# on the host (hyprctl, systemctl, loginctl, another kitty) can be reached.
#
#   real_kitty_test.sh PATH_TO_TARSEL
set -euo pipefail
export LC_ALL=C.UTF-8  # ${#text} counts characters, not bytes

started_at=$SECONDS
fail() {
    echo "real_kitty: FAIL: $*" >&2
    exit 1
}

[[ $# -eq 1 && -x $1 ]] || fail "usage: $0 PATH_TO_TARSEL (an executable)"
tarsel=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# Without one of its programs the test cannot run: it reports itself skipped
# (status 77, which ctest counts as a skip). scripts/test.sh installs them
# and fails the run if this test was skipped there.
for tool in Xvfb kitty xdotool; do
    command -v "$tool" > /dev/null || {
        echo "real_kitty: SKIPPED: $tool is missing (scripts/install-dependencies.sh --test installs kitty, xvfb and xdotool)"
        exit 77
    }
done

# What tarsel runs (the stand-ins) lives in the build tree, which may execute
# programs, unlike a TMPDIR mounted noexec; kitty's sockets go under TMPDIR,
# where their paths stay short enough for a socket address.
scratch=${TARSEL_TEST_SCRATCH_DIR:-${TMPDIR:-/tmp}}
mkdir -p "$scratch"
work=$(mktemp -d "$scratch/tarsel-kitty.XXXXXX")
session=$(mktemp -d "${TMPDIR:-/tmp}/tarsel-kitty-session.XXXXXX")
# shellcheck source-path=SCRIPTDIR source=kitty_session.sh
source "$here/kitty_session.sh"
kitty_session_clean_up_on_exit "$work" "$session"

# --- stand-ins -------------------------------------------------------------

mkdir "$work/standins" "$work/tools" "$work/config"
for tool in sh awk cat mv; do ln -s "$(command -v "$tool")" "$work/tools/$tool"; done
ln -s "$(realpath "$here/../standins/hyprctl")" "$work/standins/hyprctl"
# standin NAME BODY: a program NAME that appends its arguments, each in
# brackets, as one line to <run>.NAME.log (in a single write), then runs BODY.
standin() {
    # shellcheck disable=SC2016 # expanded by the stand-in, not here
    printf '#!/bin/sh\nline=$(printf "[%%s]" "$@")\nprintf "%%s\\n" "$line" >> "$TARSEL_TEST_LOGS.%s.log"\n%s\n' \
        "$1" "$2" > "$work/standins/$1"
    chmod +x "$work/standins/$1"
}
standin kitty 'exit 0'
standin loginctl 'exit 0'
standin systemctl 'exit 0'
# A fixed time, so that the whole bar line is known in advance.
standin date "printf '12:34:56\\n'"

# run-tarsel RUN ARGUMENT...: what kitty runs. Tarsel's standard error goes
# to RUN.stderr and its exit status to RUN.status; the stand-ins log to
# RUN.<program>.log.
# shellcheck disable=SC2016 # the wrapper's own variables, expanded when it runs
{
    echo '#!/bin/sh'
    echo 'run=$1'
    echo 'shift'
    printf 'work=%q\n' "$work"
    echo 'PATH=$work/standins:$work/tools'
    echo 'XDG_CONFIG_HOME=$work/config'
    echo 'HOME=$work/config'
    echo 'TARSEL_HYPRCTL_STATE=$work/state'
    echo 'TARSEL_HYPRCTL_LOG=$work/$run.hyprctl.log'
    echo 'TARSEL_TEST_LOGS=$work/$run'
    echo 'export PATH XDG_CONFIG_HOME HOME TARSEL_HYPRCTL_STATE TARSEL_HYPRCTL_LOG TARSEL_TEST_LOGS'
    echo 'unset NO_COLOR'
    # A sanitizer build must report into RUN.stderr with the test's settings.
    for variable in ASAN_OPTIONS UBSAN_OPTIONS; do
        [[ -n ${!variable:-} ]] && printf 'export %s=%q\n' "$variable" "${!variable}"
    done
    printf '%q "$@" 2> "$work/$run.stderr"\n' "$tarsel"
    echo 'echo $? > "$work/$run.status"'
} > "$work/run-tarsel"
chmod +x "$work/run-tarsel"

# --- helpers ---------------------------------------------------------------

spaces() { printf '%*s' "$1" ''; }
repeat() { # repeat TEXT COUNT
    local result='' i
    for ((i = 0; i < $2; i++)); do result+=$1; done
    printf '%s' "$result"
}

seen_screen=
screen_is() { # screen_is WINDOW EXPECTED [--ansi]
    seen_screen=$(kitty_screen "$1" "${@:3}") && [[ $seen_screen == "$2" ]]
}
expect_screen() { # expect_screen WINDOW WHAT EXPECTED
    wait_until 20 screen_is "$1" "$3" ||
        fail "$2: kitty's screen should read (between the bars)
|${3//$'\n'/|$'\n'|}|
but it reads
|${seen_screen//$'\n'/|$'\n'|}|"
}

line_count() { # line_count FILE: its complete lines (0 when it does not exist)
    [[ -f $1 ]] || { echo 0; return; }
    wc -l < "$1"
}
has_lines() { (($(line_count "$1") >= $2)); }
dispatches() { grep '^dispatch' "$work/bar.hyprctl.log" || true; }
dispatch_count() { dispatches | wc -l; }
dispatch_count_reaches() { (($(dispatch_count) >= $1)); }

# click_dispatches COLUMN WORKSPACE: a click in the bar at COLUMN runs
# `hyprctl dispatch workspace WORKSPACE`, and nothing else.
click_dispatches() {
    local before
    before=$(dispatch_count)
    kitty_click bar "$1" 0
    wait_until 20 dispatch_count_reaches $((before + 1)) ||
        fail "a click at column $1 dispatched nothing; the screen: |$(kitty_screen bar)|"
    local new
    new=$(dispatches | tail -n +$((before + 1)))
    [[ $new == "dispatch workspace $2" ]] ||
        fail "a click at column $1 should dispatch workspace $2, but hyprctl got: ${new//$'\n'/, }"
}

status_is() { [[ -s $work/$1.status && $(< "$work/$1.status") == "$2" ]]; }
expect_status() { # expect_status RUN STATUS
    wait_until 20 status_is "$1" "$2" ||
        fail "$1 should end with status $2; status: '$(cat "$work/$1.status" 2> /dev/null)'," \
            "standard error: '$(cat "$work/$1.stderr" 2> /dev/null)'"
    [[ ! -s $work/$1.stderr ]] || fail "$1 wrote to standard error: $(< "$work/$1.stderr")"
}

# --- the bar ---------------------------------------------------------------

kitty_session_begin "$session"

tab=$'\t'
# Workspaces listed out of order, one on the other output and one special
# workspace (negative id): the bar shows DP-1's positive ones, sorted.
cat > "$work/state" << STATE
monitor${tab}DP-1${tab}2
monitor${tab}HDMI-A-1${tab}4
workspace${tab}3${tab}3${tab}DP-1
workspace${tab}1${tab}1${tab}DP-1
workspace${tab}-98${tab}special:scratch${tab}DP-1
workspace${tab}5${tab}web${tab}DP-1
workspace${tab}4${tab}mail${tab}HDMI-A-1
workspace${tab}2${tab}2${tab}DP-1
STATE

kitty_open bar 80 1 "$work/run-tarsel" bar --bar --monitor DP-1

# 80 columns and an 8-wide clock: the clock at (80 - 8) / 2 = 36, the power
# label (9 wide) at 80 - 9 = 71, buttons up to column 35 at most.
buttons=" 1  2  3  web " # columns 0-2, 3-5, 6-8, 9-13
bar_line=$buttons$(spaces $((36 - 14)))12:34:56$(spaces $((71 - 44)))" ⏻ power "
expect_screen bar "the bar at 80 columns" "$bar_line"

# A click on the clock first: had it dispatched anything, the first
# dispatch would not be workspace 1.
kitty_click bar 40 0
click_dispatches 1 1
click_dispatches 4 2
click_dispatches 7 3
click_dispatches 11 5
[[ $(dispatches | tr '\n' ' ') == "dispatch workspace 1 dispatch workspace 2 dispatch workspace 3 dispatch workspace 5 " ]] ||
    fail "the clicks should dispatch workspaces 1, 2, 3 and 5, in order; hyprctl got: $(dispatches | tr '\n' ,)"

kitty_click bar 75 0
wait_until 20 has_lines "$work/bar.kitty.log" 1 ||
    fail "a click on the power label started no kitty; hyprctl got: $(dispatches | tr '\n' ,)"
menu_panel='[+kitten][panel][--edge=center-sized][--layer=overlay][--lines=9][--columns=34]'
# The program is the bar's own binary, by its path.
menu_panel+='[--focus-policy=exclusive][--app-id=tarsel-power][--output-name][DP-1][-o][confirm_os_window_close=0]'
menu_panel+="[$tarsel][--power-menu]"
[[ $(< "$work/bar.kitty.log") == "$menu_panel" ]] ||
    fail "the power label should start the menu panel $menu_panel, but kitty got: $(< "$work/bar.kitty.log")"
(($(dispatch_count) == 4)) || fail "the power label dispatched a workspace: $(dispatches | tr '\n' ,)"

# --- a theme change while the bar runs --------------------------------------

theme_dir=$work/config/orvane/themes/current
mkdir -p "$theme_dir"
cat > "$theme_dir/colors.conf.new" << 'THEME'
foreground #c0caf5
background #1a1b26
color14    #7dcfff
THEME
mv "$theme_dir/colors.conf.new" "$theme_dir/colors.conf"

seen_colors=
colors_are_themed() {
    seen_colors=$(kitty_colors bar) &&
        grep -Eq '^foreground +#c0caf5$' <<< "$seen_colors" &&
        grep -Eq '^background +#1a1b26$' <<< "$seen_colors" &&
        grep -Eq '^color14 +#7dcfff$' <<< "$seen_colors"
}
wait_until 20 colors_are_themed ||
    fail "the theme's colours did not reach kitty; kitty @ get-colors says:
$(grep -E '^(foreground|background|color14) ' <<< "$seen_colors")"
# The active workspace (5, after the clicks) is drawn on the theme's
# highlight: each channel (foreground + 4 × background) / 5.
highlight=$'\e\[[0-9;:]*48:2:59:62:79[0-9;:]*m web '
highlighted() { seen_screen=$(kitty_screen bar --ansi) && [[ $seen_screen =~ $highlight ]]; }
wait_until 20 highlighted ||
    fail "workspace 5 should be drawn on rgb(59, 62, 79); the screen: $(printf '%q' "$seen_screen")"

# --- double-width names -----------------------------------------------------

# kitty gives the CJK characters and the emoji two cells each; a click on
# what is drawn must select the workspace drawn there. The stand-in hyprctl
# rewrites its state after a dispatch: let the last one finish first.
wait_until 20 grep -q "^monitor${tab}DP-1${tab}5\$" "$work/state" ||
    fail "the stand-in hyprctl never switched to workspace 5: $(< "$work/state")"
cat > "$work/state.next" << STATE
monitor${tab}DP-1${tab}1
workspace${tab}1${tab}1${tab}DP-1
workspace${tab}2${tab}東京${tab}DP-1
workspace${tab}3${tab}🎵${tab}DP-1
workspace${tab}6${tab}6${tab}DP-1
STATE
mv "$work/state.next" "$work/state"
# Cells 0-2, 3-8 (two wide characters), 9-12 (one), 13-15: 16 cells, so the
# clock, placed by position, starts after 36 - 16 blank cells.
wide_line=" 1  東京  🎵  6 "$(spaces $((36 - 16)))12:34:56$(spaces $((71 - 44)))" ⏻ power "
expect_screen bar "the bar with double-width names" "$wide_line"
click_dispatches 6 2
click_dispatches 11 3
click_dispatches 14 6
click_dispatches 8 2
(($(dispatch_count) == 8)) || fail "extra dispatches: $(dispatches | tr '\n' ,)"

# A compositor with a Lua configuration refuses the legacy form; the click
# switches with the Lua form. Set once the last switch is in the state.
wait_until 20 grep -q "^monitor${tab}DP-1${tab}2\$" "$work/state" ||
    fail "the stand-in hyprctl never switched to workspace 2: $(< "$work/state")"
{ cat "$work/state"; printf 'dialect\tlua\n'; } > "$work/state.next" && mv "$work/state.next" "$work/state"
kitty_click bar 1 0
wait_until 20 dispatch_count_reaches 10 || fail "a click under Lua dispatched: $(dispatches | tr '\n' ,)"
[[ $(dispatches | tail -n 2 | tr '\n' ,) == "dispatch workspace 1,dispatch hl.dsp.focus({ workspace = 1 })," ]] ||
    fail "a click under Lua should try the legacy form, then the Lua one; hyprctl got: $(dispatches | tr '\n' ,)"
wait_until 20 grep -q "^monitor${tab}DP-1${tab}1\$" "$work/state" ||
    fail "the Lua form did not switch to workspace 1: $(< "$work/state")"

kitty_keys bar q
expect_status bar 0
kitty_wait_closed bar 20 || fail "kitty did not close after the bar ended"

# --- colours given back ----------------------------------------------------

# A themed bar that ends by q leaves kitty's colours as they were before it
# started. This window waits for a go before the bar starts, so that kitty's
# own colours can be read first, and stays open after it, to be asked again.
# shellcheck disable=SC2016 # the wrapper's own variables, expanded when it runs
{
    echo '#!/bin/sh'
    printf 'work=%q\n' "$work"
    echo 'until [ -e "$work/$1.start" ]; do sleep 0.1; done'
    echo '"$work/run-tarsel" "$@"'
    echo 'until [ -e "$work/$1.done" ]; do sleep 0.1; done'
} > "$work/run-and-hold"
chmod +x "$work/run-and-hold"
kitty_open colours 80 1 "$work/run-and-hold" colours --bar --monitor DP-1
colours_before=$(kitty_colors colours)
: > "$work/colours.start"
themed() { seen_colors=$(kitty_colors colours) && grep -Eq '^background +#1a1b26$' <<< "$seen_colors"; }
wait_until 20 themed || fail "the theme's colours did not reach the second bar"
kitty_keys colours q
expect_status colours 0
colours_after=$(kitty_colors colours)
[[ $colours_after == "$colours_before" ]] ||
    fail "the bar left kitty's colours changed:
$(diff <(printf '%s\n' "$colours_before") <(printf '%s\n' "$colours_after") | head -n 20)"
: > "$work/colours.done"
kitty_wait_closed colours 20 || fail "kitty did not close after the held bar ended"

# --- the power menu ----------------------------------------------------------

# menu_frame SELECTED: the 34 × 9 frame with entry SELECTED (0-4) marked.
menu_frame() {
    local labels=(lock suspend logout reboot shutdown) frame i entry
    frame="┌ power actions $(repeat ─ 17)┐"
    for i in "${!labels[@]}"; do
        entry="   ${labels[i]}"
        ((i == $1)) && entry=" ▌ ${labels[i]}"
        frame+=$'\n'"│$entry$(spaces $((32 - ${#entry})))│"
    done
    local hint=" ↑↓ select · enter run · esc close"
    frame+=$'\n'"│$(spaces 32)│"$'\n'"│${hint:0:32}│"$'\n'"└$(repeat ─ 32)┘"
    printf '%s' "$frame"
}

kitty_open menu 34 9 "$work/run-tarsel" menu --power-menu
expect_screen menu "the power menu" "$(menu_frame 0)"
kitty_keys menu Down Down
expect_screen menu "the power menu after Down, Down" "$(menu_frame 2)"
kitty_keys menu Return
expect_status menu 0
# The compositor still speaks Lua: the legacy form first, then the Lua one.
[[ $(cat "$work/menu.hyprctl.log" 2> /dev/null) == "dispatch exit"$'\n'"dispatch hl.dsp.exit()" ]] ||
    fail "Return on the third entry should run 'hyprctl dispatch exit', then 'hyprctl dispatch hl.dsp.exit()'; hyprctl got:" \
        "'$(cat "$work/menu.hyprctl.log" 2> /dev/null)'"
for program in loginctl systemctl kitty; do
    [[ ! -e $work/menu.$program.log ]] || fail "the menu ran $program: $(< "$work/menu.$program.log")"
done
kitty_wait_closed menu 20 || fail "kitty did not close after the menu ended"

kitty_open escape 34 9 "$work/run-tarsel" escape --power-menu
expect_screen escape "the power menu" "$(menu_frame 0)"
# A key that moves the selection first: the menu is shown and reading keys,
# so what closes it next is the Escape key.
kitty_keys escape Down
expect_screen escape "the power menu after Down" "$(menu_frame 1)"
kitty_keys escape Escape
expect_status escape 0
for program in hyprctl loginctl systemctl kitty; do
    [[ ! -e $work/escape.$program.log ]] || fail "Escape ran $program: $(< "$work/escape.$program.log")"
done
kitty_wait_closed escape 20 || fail "kitty did not close after Escape"

echo "real_kitty: passed in $((SECONDS - started_at)) s"
