#!/usr/bin/env bash
# Runs tarsel as users do: the supervisor, its bars and power menus in kitty
# 0.48's Wayland panels, on a headless sway, driven by clicks and keys, and
# looks at what each step shows. One line per check; any failure fails the
# whole run (status 1).
#
#   tests/real_panels/real_panels.sh TARSEL [CACHE]
#
# Needs root, and goes through sudo when it is not: the kitty, sway, grim
# and hyprctl it runs come from a Debian unstable root that build_root.sh
# makes once under CACHE (default /var/cache/tarsel-test) and that this run
# mounts read-only under an overlay, in PID and mount namespaces of its own,
# so that every process and mount it makes ends with it. The compositor is
# not Hyprland: Hyprland 0.57's own hyprctl talks to a stand-in of its
# request socket (hyprland_socket.py), configured in Lua, which answers
# with sway's outputs copied into its state. The first checks compare the
# members of its answers with the format strings in Hyprland's binaries:
# unstable's, in the root, and testing's, for the older shape, which
# testing_hyprland.sh takes out of its package.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${1:-} != --inside ]]; then
    (($# >= 1)) || { echo "usage: $0 TARSEL [CACHE]" >&2; exit 2; }
    ((EUID == 0)) || exec sudo "$0" "$@"
    tarsel=$(realpath "$1")
    root=$("$here/build_root.sh" "${2:-/var/cache/tarsel-test}") || exit 1
    # Held shared while the root is in use, so that a build of another key
    # does not remove it meanwhile.
    exec 9< "$root.lock"
    flock -s 9
    # Debian testing's Hyprland binary, for the older shape's formats, held
    # the same way; without it that check fails and the others run.
    testing_version="" testing_binary=""
    if read -r testing_version testing_binary < <("$here/testing_hyprland.sh" "$root" "${2:-/var/cache/tarsel-test}"); then
        exec 8< "${testing_binary%/usr/bin/Hyprland}.lock"
        flock -s 8
    fi
    exec unshare --pid --fork --mount-proc --kill-child -- "$0" --inside "$root" "$tarsel" "$testing_version" "$testing_binary"
fi
root=$2 tarsel=$3 testing_version=$4 testing_binary=$5
# shellcheck source=tests/real_panels/session.sh
source "$here/session.sh"

failures=0
# check NAME COMMAND...: COMMAND explains a failure by setting $why, and
# may add a note to a success in $note.
check() {
    local name=$1
    shift
    why="" note=""
    local began=${EPOCHREALTIME/./} took
    if "$@"; then
        took=$(((${EPOCHREALTIME/./} - began) / 100000))
        printf 'ok    %s%s [%d.%d s]\n' "$name" "${note:+ ($note)}" $((took / 10)) $((took % 10))
    else
        took=$(((${EPOCHREALTIME/./} - began) / 100000))
        printf 'FAIL  %s%s [%d.%d s]\n' "$name" "${why:+: $why}" $((took / 10)) $((took % 10))
        failures=$((failures + 1))
    fi
}

session_begin "$root" "$tarsel" || exit 1
echo "real panels: in $root ($(sed -n '1,/^$/d; p' "$root/.complete" | paste -sd ',' | sed 's/,/, /g'));" \
    "hyprctl version: $(in_root hyprctl version | head -n 1)"

# ---------------------------------------------------------------------------
# The stand-ins answer with the members of the real Hyprland's answers, in
# its order, as its binaries' format strings write them: unstable's in the
# root, in the shape the socket stand-in answers here, and testing's, in the
# older shape (formats.py).
cp "$here/formats.py" "$mnt$stage/"
formats_match() { # formats_match BINARY VERSION SHAPE: BINARY a path in the root
    local said status
    said=$(in_root python3 "$stage/formats.py" --hyprctl /usr/bin/hyprctl --socket-standin "$stage/hyprland_socket.py" \
        --hyprctl-standin "$stage/hyprctl-standin" "$@")
    status=$?
    ((status == 0)) && note=$said || why=$said
    return "$status"
}
root_hyprland=$(sed -n '1,/^$/d; s/^hyprland //p' "$root/.complete")
check "Hyprland $root_hyprland's workspace and monitor formats match the socket stand-in" \
    formats_match /usr/bin/Hyprland "$root_hyprland" 0.57
testing_formats_match() {
    [[ -n $testing_binary ]] || { why="no Hyprland from Debian testing (testing_hyprland.sh said why)"; return 1; }
    cp "$testing_binary" "$mnt$stage/Hyprland-testing" || return 1
    formats_match "$stage/Hyprland-testing" "$testing_version" legacy
}
check "Hyprland ${testing_version:-of Debian testing}'s (testing) workspace and monitor formats match the stand-in's older shape" \
    testing_formats_match

desktop='#3a6ea5' # sway's background, set in session.sh
theme_background='#1b1d2b'
# The highlight tarsel derives from the theme: each channel (foreground +
# 4 × background) / 5.
highlight='#3d4153'
picture=$stage/output.ppm
look() { in_root python3 "$stage/look.py" "$@"; }
# A pixel of what an output shows now.
pixel_of() { # pixel_of OUTPUT X Y
    capture "$1" "$picture" && look pixel "$picture" "$2" "$3"
}
# The live panels of one kind on one output: "PID COLUMNS LINES" lines.
panels_of() { # panels_of MODE OUTPUT
    panels | awk -v mode="$1" -v output="$2" '$2 == mode && $3 == output { print $1, $4, $5 }'
}
output_size() { look outputs | awk -v name="$1" '$1 == name { print $4, $5 }'; }
processes_named() { # the PIDs of processes running PROGRAM, in this namespace
    local status
    for status in /proc/[0-9]*/stat; do
        awk -v name="($1)" '$2 == name { print $1 }' "$status" 2> /dev/null
    done
}

# The PIDs of PARENT's children running PROGRAM.
children_named() { # children_named PARENT PROGRAM
    local pid
    for pid in $(processes_named "$2"); do
        [[ $(awk '{ print $4 }' "/proc/$pid/stat" 2> /dev/null) == "$1" ]] && echo "$pid"
    done
}
# How long a process has run, in hundredths of a second.
age_of() { # age_of PID
    local started uptime
    started=$(awk '{ print $22 }' "/proc/$1/stat" 2> /dev/null) && [[ -n $started ]] || return 1
    uptime=$(cut -d ' ' -f 1 /proc/uptime)
    echo $((10#${uptime/./} - started * 100 / $(getconf CLK_TCK)))
}

# The supervisor looks every 2 s; a new kitty takes about a second more.
two_passes=8

# ---------------------------------------------------------------------------
# One bar per output, at the panel's real width
start_supervisor

# The bar of OUTPUT is on the screen and laid out at its full width: one
# panel, one line high, whose line fills its columns, the power button
# ending at the right edge, and whose pixels run the output's whole width
# on the theme's background.
bar_fills() { # bar_fills OUTPUT [COLUMNS]
    local output=$1 bars pid columns lines width
    bars=$(panels_of bar "$output")
    [[ $(grep -c . <<< "$bars") == 1 ]] || { why="bar panels on $output: ${bars:-none}"; return 1; }
    read -r pid columns lines <<< "$bars"
    [[ $lines == 1 && ( -z ${2:-} || $columns == "$2" ) ]] ||
        { why="the bar is $columns x $lines cells${2:+, not $2 x 1}"; return 1; }
    width=$(panel_text "$pid" | look text-width)
    ((width >= columns - 2 && width <= columns)) ||
        { why="the bar's text is $width cells wide in $columns columns"; return 1; }
    # The picture has the output's pixels, whatever its scale.
    capture "$output" "$picture" || return 1
    local box size background
    box=$(look box "$picture" "$desktop" 0) size=$(look size "$picture")
    [[ $box == "0 0 ${size% *} "* ]] || { why="the bar covers $box of ${size/ /x}"; return 1; }
    background=$(look pixel "$picture" $((${size% *} / 4)) 1)
    [[ $background == "$theme_background" ]] || { why="the bar's background is $background"; return 1; }
}
check "one bar panel on HEADLESS-1, at the full width" wait_until 20 bar_fills HEADLESS-1
read -r bar_pid full_columns _ <<< "$(panels_of bar HEADLESS-1)"
bar_line() { panel_text "$bar_pid" 2> /dev/null; }
# A bar left wrong by a check before is ended, kitty and all, whether it
# still answers or not, so that the supervisor starts a new one and the next
# check begins from a good bar, whose kitty becomes $bar_pid.
good_bar() {
    if ! bar_fills HEADLESS-1 "$full_columns"; then
        local pid
        for pid in $(processes_named kitty); do
            tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null | grep -q -- '--bar --monitor HEADLESS-1 $' && kill "$pid"
        done
        wait_until "$two_passes" bar_fills HEADLESS-1 "$full_columns" || return 1
    fi
    read -r bar_pid _ <<< "$(panels_of bar HEADLESS-1)"
}
# What hyprctl asked of the compositor's socket: request, first line of the
# answer, command line of the program that ran hyprctl, tab-separated.
hyprctl_log=$mnt$stage/hyprctl.log
dispatches() { grep '^/dispatch ' "$hyprctl_log"; }
dispatched() { # dispatched ARGUMENTS: a dispatch of ARGUMENTS was answered ok
    awk -F '\t' -v request="/dispatch $1" '$1 == request && $2 == "ok" { found = 1 } END { exit !found }' "$hyprctl_log"
}
# Edits to the hyprctl state, as the compositor's own changes.
state=$mnt$stage/state
state_add() { # state_add LINE...: fields tab-separated
    { cat "$state" && printf '%s\n' "$@"; } > "$state.new" && mv "$state.new" "$state"
}
state_drop() { # state_drop FIELD2: drops the workspace lines of that address
    awk -F '\t' -v address="$1" '!($1 == "workspace" && $2 == address)' "$state" > "$state.new" && mv "$state.new" "$state"
}
monitor_set() { # monitor_set NAME FIELD VALUE: FIELD 3 is the active workspace, 5 the special one shown
    awk -F '\t' -v OFS='\t' -v name="$1" -v field="$2" -v value="$3" '
        $1 == "monitor" && $2 == name {
            if (field == 5 && $4 == "") $4 = 1
            $field = value
            if (value == "" && field == NF) NF = field - 1
        }
        { print }' "$state" > "$state.new" && mv "$state.new" "$state"
}

cell_width=$(($(output_size HEADLESS-1 | cut -d ' ' -f 1) / full_columns))
# The pixel column at the middle of the first cell showing TEXT on the bar.
bar_x_of() { # bar_x_of TEXT
    local column
    column=$(bar_line | look column-of "$1") && ((column >= 0)) && echo $((column * cell_width + cell_width / 2))
}

# ---------------------------------------------------------------------------
# A click on a workspace button
# A button is its label between spaces, before the clock.
has_button() { [[ $(bar_line) == *" $1 "* ]]; }
highlighted() { # highlighted LABEL: the top pixel row of LABEL's cell
    local x
    x=$(bar_x_of " $1 ") && [[ $(pixel_of HEADLESS-1 $((x + cell_width)) 1) == "$highlight" ]]
}
clicked_workspace() {
    local x
    x=$(bar_x_of mail) || { why="no button 'mail' on the bar: $(bar_line)"; return 1; }
    highlighted mail && { why="'mail' is highlighted before the click"; return 1; }
    click "$x" 9 || return 1
    # The compositor speaks Lua: a first request in the legacy words is
    # refused, and tarsel sends it again in Lua.
    wait_until 5 dispatched 'hl.dsp.focus({ workspace = 3 })' ||
        { why="no Lua switch to 3 after the click: $(dispatches | tr '\n\t' '| ')"; return 1; }
    wait_until 2 highlighted mail || { why="the highlight did not move to 'mail'"; return 1; }
}
check "a click on a workspace button dispatches, and the highlight moves" clicked_workspace

# Once the first answer has shown which dialect the compositor speaks, a
# click is one request.
one_request_per_click() {
    local before after x
    before=$(dispatches | grep -c .)
    has_button 2 && x=$(bar_x_of " 2 ") || { why="no button '2' on the bar: $(bar_line)"; return 1; }
    click "$x" 9 || return 1
    wait_until 5 dispatched 'hl.dsp.focus({ workspace = 2 })' || { why="no switch to 2: $(dispatches | tail -n 2)"; return 1; }
    # A second request would follow the refused one at once.
    sleep 1
    after=$(dispatches | grep -c .)
    ((after - before == 1)) ||
        { why="$((after - before)) requests: $(dispatches | tail -n $((after - before)) | cut -f 1 | tr '\n' '|')"; return 1; }
    wait_until 2 highlighted 2 || { why="the highlight did not move to '2'"; return 1; }
}
check "with the dialect known, a click runs one hyprctl request" one_request_per_click

# A special workspace (a scratchpad) with a window, shown over HEADLESS-1,
# gets no button; a workspace 4 made at the same time shows that the bar
# read that state.
scratchpad_left_out() {
    state_add $'workspace\tspecial:magic\tspecial:magic\tHEADLESS-1' $'workspace\t4\t4\tHEADLESS-1'
    monitor_set HEADLESS-1 5 special:magic
    wait_until 3 has_button 4 || why="no button 4 came: $(bar_line)"
    local line
    line=$(bar_line)
    monitor_set HEADLESS-1 5 ""
    state_drop special:magic
    state_drop 4
    [[ -z $why ]] || return 1
    [[ $line != *magic* ]] || { why="the bar shows the scratchpad: $line"; return 1; }
    local label
    for label in 1 2 mail; do
        [[ $line == *" $label "* ]] || { why="no button $label: $line"; return 1; }
    done
}
check "a scratchpad gets no workspace button" scratchpad_left_out

# A named workspace active on the output: the bar stays, and a click on a
# numbered button switches away from it.
named_workspace_active() {
    good_bar || { why="no good bar to begin with: $why"; return 1; }
    state_add $'workspace\tname:notes\tnotes\tHEADLESS-1'
    monitor_set HEADLESS-1 3 name:notes
    # No numbered button is highlighted once the bar has read the state.
    none_highlighted() {
        capture HEADLESS-1 "$picture" || return 1
        local label x
        for label in 1 2 mail; do
            x=$(bar_x_of " $label ") || return 1
            [[ $(look pixel "$picture" $((x + cell_width)) 1) != "$highlight" ]] || return 1
        done
    }
    wait_until 3 none_highlighted || why="a numbered button stayed highlighted: $(bar_line)"
    sleep 1
    [[ -z $why ]] && { [[ -e /proc/$bar_pid ]] || why="the bar ended"; }
    if [[ -z $why ]]; then
        note=$(has_button notes && echo "a button 'notes' shown" || echo "no button for it")
        local x
        has_button 1 && x=$(bar_x_of " 1 ") && click "$x" 9 || why="no button 1: $(bar_line)"
        [[ -n $why ]] || wait_until 5 highlighted 1 || why="the highlight did not move to 1"
        [[ -n $why ]] || [[ -e /proc/$bar_pid ]] || why="the bar ended"
    fi
    state_drop name:notes
    monitor_set HEADLESS-1 3 1
    [[ -z $why ]]
}
check "a named workspace active keeps the bar, and a click on 1 moves the highlight" named_workspace_active
good_bar

# ---------------------------------------------------------------------------
# The power menu
power_symbol=$'\xe2\x8f\xbb' # U+23FB, in UTF-8 whatever the locale
power_x=$(bar_x_of "$power_symbol")
menus() { panels | awk '$2 == "menu"'; }
no_menu() { [[ -z $(menus) ]]; }
one_menu() { [[ $(menus | grep -c .) == 1 ]]; }
open_menu() {
    click "$power_x" 9 && wait_until 10 one_menu || { why="menus after a power click: $(menus)"; return 1; }
}
menu_centred() {
    open_menu || return 1
    local pid output columns lines
    read -r pid _ output columns lines <<< "$(menus)"
    [[ $output == HEADLESS-1 && $columns == 34 && $lines == 9 ]] ||
        { why="the menu is $columns x $lines on $output"; return 1; }
    # The box of what is neither desktop nor bar, its centre the output's.
    local x0 y0 x1 y1 width height
    read -r width height <<< "$(output_size HEADLESS-1)"
    sleep 0.5 # kitty paints its first frame a little after it answers
    capture HEADLESS-1 "$picture" && read -r x0 y0 x1 y1 <<< "$(look box "$picture" "$desktop" 40)"
    local dx=$((x0 + x1 - width)) dy=$((y0 + y1 - height))
    ((dx * dx <= 9 && dy * dy <= 9 && x1 - x0 >= 34 * cell_width)) ||
        { why="the menu covers $x0,$y0 to $x1,$y1 of ${width}x$height"; return 1; }
}
check "a power click opens the 34x9 menu, centred on its output" menu_centred

actions=$mnt$stage/actions.log
closed_by_escape() {
    one_menu || open_menu || return 1
    press Escape || return 1
    wait_until 5 no_menu || { why="still open: $(menus)"; return 1; }
    [[ ! -s $actions ]] || { why="it ran: $(cat "$actions")"; return 1; }
}
check "Escape closes the menu without an action" closed_by_escape

closed_by_desktop_click() {
    open_menu || return 1
    click 100 600 && wait_until 5 no_menu || { why="still open: $(menus)"; return 1; }
}
check "a click on the desktop closes the menu" closed_by_desktop_click

lock_chosen() {
    open_menu || return 1
    # The cell of the word "lock", found in the menu's text, and where the
    # menu is on the output.
    local text row column x0 y0 y1
    text=$(panel_text "$(menus | awk '{ print $1 }')")
    row=$(grep -n 'lock' <<< "$text" | head -n 1 | cut -d : -f 1)
    column=$(sed -n "${row}p" <<< "$text" | look column-of lock)
    capture HEADLESS-1 "$picture" && read -r x0 y0 _ y1 <<< "$(look box "$picture" "$desktop" 40)"
    local cell_height=$(((y1 - y0) / 9))
    click $((x0 + column * cell_width + cell_width)) $((y0 + (row - 1) * cell_height + cell_height / 2)) || return 1
    wait_until 5 grep -qx '.*/loginctl lock-session' "$actions" || { why="it ran: $(cat "$actions")"; return 1; }
    wait_until 5 no_menu || { why="still open after lock: $(menus)"; return 1; }
}
check "choosing lock runs 'loginctl lock-session' and closes the menu" lock_chosen

second_power_click() {
    open_menu || return 1
    local first
    first=$(menus | awk '{ print $1 }')
    click "$power_x" 9 || return 1
    # The first loses its focus to the second and ends.
    only_a_new_one() { [[ -n $(menus) && -z $(menus | awk -v first="$first" '$1 == first') ]]; }
    wait_until 10 only_a_new_one ||
        { why="menus: $(menus | tr '\n' ' ')(the first was $first)"; return 1; }
    sleep 1
    one_menu || { why="menus: $(menus | tr '\n' ' ')"; return 1; }
    press Escape && wait_until 5 no_menu
}
check "a second power click leaves one menu" second_power_click

# ---------------------------------------------------------------------------
# The theme
# Between the workspace buttons and the clock.
theme_shown() { [[ $(pixel_of HEADLESS-1 320 1) == "$1" ]]; }
theme_changed() {
    set_theme '#4a1e2a' '#f0e0c0'
    local began=${EPOCHREALTIME/./}
    # The bar looks at the theme at most once a second and redraws every
    # 250 ms: a second and a quarter, and the time pictures take on a busy
    # machine.
    wait_until 2 theme_shown '#4a1e2a' || { why="the bar's background is $(pixel_of HEADLESS-1 320 1)"; }
    note="seen after $(((${EPOCHREALTIME/./} - began) / 1000)) ms"
    set_theme "$theme_background" '#c8d3f5'
    [[ -z $why ]] && wait_until 2 theme_shown "$theme_background"
}
check "a changed theme shows on the bar at its next look" theme_changed

# ---------------------------------------------------------------------------
# Outputs plugged, unplugged, switched off and on, rescaled
plugged() {
    in_root swaymsg -q create_output && sync_monitors
    local began=$SECONDS
    wait_until "$two_passes" bar_fills HEADLESS-2 "$full_columns" && bar_fills HEADLESS-1 "$full_columns" &&
        note="in $((SECONDS - began)) s"
}
check "a plugged output gets its bar within two passes" plugged

unplugged() {
    local pid
    pid=$(panels_of bar HEADLESS-2 | awk '{ print $1 }')
    in_root swaymsg -q output HEADLESS-2 unplug && sync_monitors
    gone() { [[ -n $pid && ! -e /proc/$pid ]]; }
    wait_until "$two_passes" gone || { why="its kitty (${pid:-none}) is still there"; return 1; }
    bar_fills HEADLESS-1 "$full_columns"
}
check "an unplugged output loses its bar" unplugged

# A new mode, as Hyprland makes one: its record of the output first, then
# the panel's terminal resized by kitty. The same bar lays its line out at
# the new width, and again when the mode goes back.
new_mode() {
    good_bar || { why="no good bar to begin with: $why"; return 1; }
    local kitty=$bar_pid bar began narrowed widened resized relaid columns width
    bar=$(children_named "$kitty" tarsel)
    [[ -n $bar ]] || { why="no tarsel in the bar's kitty $kitty"; return 1; }
    in_place() { [[ -e /proc/$bar && $(panels_of bar HEADLESS-1 | awk '{ print $1 }') == "$kitty" ]]; }
    narrower() {
        local columns
        read -r _ columns _ <<< "$(panels_of bar HEADLESS-1)"
        ((${columns:-0} > 0 && columns < full_columns)) && bar_fills HEADLESS-1 "$columns"
    }
    terminal_columns() { stty -F "/proc/$bar/fd/0" size 2> /dev/null | cut -d ' ' -f 2; }
    began=${EPOCHREALTIME/./}
    monitor_set HEADLESS-1 6 1024 && monitor_set HEADLESS-1 7 768 &&
        in_root swaymsg -q output HEADLESS-1 mode 1024x768 || return 1
    # kitty's part (the panel's terminal given its new size) apart from the
    # bar's (the line laid out for it), which must take under a second.
    while ((${EPOCHREALTIME/./} - began < 5000000)); do
        columns=$(terminal_columns)
        ((${columns:-0} > 0 && columns < full_columns)) && { resized=${EPOCHREALTIME/./}; break; }
        sleep 0.01
    done
    local slow=""
    if [[ -z $resized ]]; then
        slow="the bar's terminal kept $full_columns columns at 1024x768"
    else
        while ((${EPOCHREALTIME/./} - resized < 3000000)); do
            width=$(panel_text "$kitty" | look text-width)
            ((${width:-0} >= columns - 2 && width <= columns)) && { relaid=${EPOCHREALTIME/./}; break; }
            sleep 0.02
        done
        if [[ -z $relaid ]]; then
            slow="the bar's line is ${width:-?} cells wide 3 s after its terminal took $columns columns"
        elif ((relaid - resized >= 1000000)); then
            slow="the line took $(((relaid - resized) / 1000)) ms to follow its terminal's $columns columns"
        fi
    fi
    wait_until 5 narrower && why="" || why="at 1024x768: ${why:-the bar is $(panels_of bar HEADLESS-1)}"
    [[ -n $why || -z $slow ]] || why="at 1024x768: $slow"
    narrowed="$(panels_of bar HEADLESS-1 | awk '{ print $2 }') columns $(((${EPOCHREALTIME/./} - began) / 1000)) ms"
    [[ -n $slow ]] || narrowed+=" (kitty's terminal resized after $(((resized - began) / 1000)) ms, the line laid out $(((relaid - resized) / 1000)) ms later)"
    [[ -n $why ]] || in_place || why="the bar was started again at 1024x768"
    began=${EPOCHREALTIME/./}
    monitor_set HEADLESS-1 6 1280 && monitor_set HEADLESS-1 7 720 &&
        in_root swaymsg -q output HEADLESS-1 mode 1280x720 || return 1
    [[ -n $why ]] && { wait_until "$two_passes" bar_fills HEADLESS-1 "$full_columns"; return 1; }
    wait_until 5 bar_fills HEADLESS-1 "$full_columns" || { why="back at 1280x720: $why"; return 1; }
    widened=$(((${EPOCHREALTIME/./} - began) / 1000))
    in_place || { why="the bar was started again back at 1280x720"; return 1; }
    note="the same bar at $narrowed after 1024x768, at $full_columns columns $widened ms after 1280x720"
}
check "a new mode lays the bar out again in the same panel" new_mode

rescaled() {
    in_root swaymsg -q output HEADLESS-1 scale 2 && sync_monitors || return 1
    if ! wait_until "$two_passes" bar_fills HEADLESS-1 $((full_columns / 2)); then
        why="at scale 2: $why"
        # The checks after this one expect scale 1.
        in_root swaymsg -q output HEADLESS-1 scale 1 && sync_monitors
        return 1
    fi
    # As a user would stay at it: long enough for the supervisor to see it.
    sleep 5
    in_root swaymsg -q output HEADLESS-1 scale 1 && sync_monitors || return 1
    wait_until "$two_passes" bar_fills HEADLESS-1 "$full_columns" || { why="back at scale 1: $why"; return 1; }
}
check "scale 2 and back to 1 gives a bar at the full width again" rescaled

# The supervisor runs as `tarsel` with no arguments; its passes ask for the
# monitors.
supervisor_polls() { awk -F '\t' '$1 == "j/monitors" && $3 == "tarsel"' "$hyprctl_log" | grep -c .; }
# Scale 2 and back, right after a supervisor pass so that no pass sees it,
# and with the compositor's answers saying 2 for less than the 250 ms
# between two of the bar's refreshes. kitty lays the panel out for the 2
# (half the columns) about 150 ms after it, and keeps those cells at the 1;
# a quicker toggle than that leaves the panel as it was. So the 2 stays
# until the bar's terminal has half the columns, up to 200 ms. The toggle
# begins right after one of the bar's own questions, so that the bar never
# sees the 2 as a rule (when it does, it ends for the new scale): it ends
# all the same, as its terminal changed its size while its output did not,
# and the supervisor starts a panel that fits. The bar must have run longer
# than a panel just opened may still be sized.
quick_toggle() {
    good_bar || { why="no good bar to begin with: $why"; return 1; }
    local bar polls began up down toggled asked columns=$full_columns halved=""
    bar=$(children_named "$bar_pid" tarsel)
    old_enough() { local age; age=$(age_of "$bar") && ((age >= 250)); }
    wait_until 5 old_enough || { why="no bar running for 2.5 s (tarsel ${bar:-none})"; return 1; }
    terminal_columns() { stty -F "/proc/$bar/fd/0" size 2> /dev/null | cut -d ' ' -f 2; }
    polls=$(supervisor_polls)
    polled() { (($(supervisor_polls) > polls)); }
    wait_until 5 polled || { why="no supervisor pass asked for the monitors"; return 1; }
    # Right after one of the bar's own questions, so that its next one comes
    # after the answers say 1 again, as when a refresh misses the 2.
    local questions
    bar_questions() { awk -F '\t' '$1 == "j/monitors" && $3 ~ / --bar --monitor HEADLESS-1$/' "$hyprctl_log" | grep -c .; }
    questions=$(bar_questions)
    asked_again() { (($(bar_questions) > questions)); }
    for _ in {1..100}; do asked_again && break; sleep 0.01; done
    began=${EPOCHREALTIME/./} polls=$(supervisor_polls)
    in_root swaymsg -q output HEADLESS-1 scale 2 && monitor_set HEADLESS-1 4 2 || return 1
    up=${EPOCHREALTIME/./}
    while ((${EPOCHREALTIME/./} - up < 200000)); do
        columns=$(terminal_columns)
        ((${columns:-0} < full_columns)) && { halved=$(((${EPOCHREALTIME/./} - up) / 1000)); break; }
        sleep 0.01
    done
    monitor_set HEADLESS-1 4 1 || return 1
    down=${EPOCHREALTIME/./}
    in_root swaymsg -q output HEADLESS-1 scale 1 || return 1
    toggled=$(((${EPOCHREALTIME/./} - began) / 1000))
    # The bar's requests answered while the state said 2.
    asked=$(awk -F '\t' -v from="$up" -v to="$down" \
        '$1 == "j/monitors" && $3 ~ / --bar --monitor HEADLESS-1$/ && $4 > from && $4 < to' "$hyprctl_log" | grep -c .)
    local timing="1, 2 and 1 in $toggled ms, the answers saying 2 for $(((down - up) / 1000)) ms"
    timing+=" (the bar asking $asked times), the bar's terminal at ${columns:-?} columns"
    if [[ -n $halved ]]; then timing+=" after $halved ms"; else timing+=" by then"; fi
    local missed=""
    ((down - up < 250000)) || missed="the answers said 2 for too long"
    (($(supervisor_polls) == polls)) || missed+="${missed:+; }a supervisor pass came during the toggle"
    # A bar left wrong is ended for the checks after this one; good_bar says
    # nothing of this check's failure.
    failed() {
        local said=$1
        good_bar
        why=$said
        return 1
    }
    [[ -z $missed ]] || { failed "$missed: $timing"; return 1; }
    local settled=${EPOCHREALTIME/./}
    if [[ -z $halved ]]; then
        # kitty kept the panel as it was: the same bar, at the full width,
        # once kitty has had a second to change its mind.
        sleep 1
        bar_fills HEADLESS-1 "$full_columns" && [[ -e /proc/$bar ]] ||
            { failed "with the panel kept: ${why:-the bar ended}; $timing"; return 1; }
        note="$timing; the same bar at the full width"
        return 0
    fi
    wait_until 10 bar_fills HEADLESS-1 "$full_columns" || { failed "$why; $timing"; return 1; }
    [[ ! -e /proc/$bar ]] || { why="the bar at the full width is the one from before; $timing"; return 1; }
    note="$timing; a new bar at the full width $(((${EPOCHREALTIME/./} - settled) / 1000)) ms later"
}
check "scale 2 and back within 250 ms between two supervisor passes gives a bar at the full width" quick_toggle


# Before the next poll, so that the supervisor never sees the output gone.
off_and_on() {
    good_bar || { why="no good bar to begin with: $why"; return 1; }
    in_root swaymsg -q output HEADLESS-1 disable && in_root swaymsg -q output HEADLESS-1 enable || return 1
    wait_until "$two_passes" bar_fills HEADLESS-1 "$full_columns"
}
check "an output switched off and on again gets its bar back" off_and_on

# ---------------------------------------------------------------------------
# tarsel --check, with a kitty that can open panels and with one that cannot
tarsel_check() { chroot "$mnt" env -i PATH="$stage/bin" "${session_env[@]}" tarsel --check 2>&1; }
check_finds_kitty() {
    local report
    report=$(tarsel_check)
    grep -Eq '^ +ok +kitty ' <<< "$report" || { why="with kitty working: $(grep kitty <<< "$report")"; return 1; }
    # Hidden the way a missing package hides it: kitty loads it at run time.
    # ldconfig would make the soname's link again from the file it names,
    # so both go.
    local hidden=$mnt$stage/hidden library
    mkdir -p "$hidden"
    for library in "$mnt"/usr/lib/*/libwayland-egl.so*; do mv "$library" "$hidden/"; done
    chroot "$mnt" ldconfig
    report=$(tarsel_check)
    mv "$hidden"/libwayland-egl.so* "$(dirname "$library")/" && chroot "$mnt" ldconfig
    # kitty says "[glfw error 65544]: Wayland: Failed to open libwayland-egl".
    # The error on the item's line, the fix on the next.
    grep -Eiq '^ +not ok +kitty .*(libwayland-egl|glfw)' <<< "$report" &&
        grep -E -A 1 '^ +not ok +kitty' <<< "$report" | tail -n 1 | grep -Eq '^ +fix: ' ||
        { why="without libwayland-egl: $(grep -A 1 kitty <<< "$report" | tr -s ' \n' ' ')"; return 1; }
    note=$(grep -E '^ +not ok +kitty' <<< "$report" | tr -s ' ')
}
check "tarsel --check names a kitty that cannot open a panel" check_finds_kitty

# ---------------------------------------------------------------------------
# A bar panel started by hand, with the command line the manual gives, says
# nothing of its own
hand_started_bar_is_quiet() {
    chroot "$mnt" env -i PATH="$stage/bin" "${session_env[@]}" kitty +kitten panel --edge=top --layer=top \
        --lines=1 --focus-policy=not-allowed --app-id=tarsel --output-name HEADLESS-1 \
        -o window_padding_width=0 -o confirm_os_window_close=0 tarsel --bar --monitor HEADLESS-1 \
        < /dev/null > /dev/null 2> "$session_dir/by-hand.err" &
    local kitty=$!
    own_bar() { panels_of bar HEADLESS-1 | grep -q "^$kitty "; }
    wait_until 10 own_bar || why="it never showed its bar; "
    sleep 1
    kill "$kitty"
    wait "$kitty"
    # kitty's own notes about the session and system buses it cannot reach.
    local said
    said=$(grep -Eiv 'd-bus|dbus|systemd|sd-bus' "$session_dir/by-hand.err")
    [[ -z $why && -z $said ]] || { why+="it printed: $said"; return 1; }
    note="$(grep -c . "$session_dir/by-hand.err") lines of bus notes"
}
check "a bar panel started by hand prints only kitty's bus notes" hand_started_bar_is_quiet

# ---------------------------------------------------------------------------
# The compositor ends: the supervisor and everything it started end with it,
# and a new compositor of the same name gets a new supervisor's bars
lock_state() { look lock "$stage/runtime/tarsel-real_panels.lock"; }
nothing_left() { [[ -z $(processes_named kitty) && -z $(processes_named tarsel) ]]; }
stopped_by() { # stopped_by SIGNAL
    if [[ -z ${supervisor_pid:-} || ! -e /proc/$supervisor_pid ]]; then
        start_supervisor
    fi
    has_bar() { [[ -n $(panels_of bar HEADLESS-1) ]]; }
    wait_until 20 has_bar || { why="no bar panel to begin with"; return 1; }
    kill "-$1" "$supervisor_pid"
    wait_until 5 nothing_left ||
        { why="left: kitty $(processes_named kitty | tr '\n' ' ')tarsel $(processes_named tarsel | tr '\n' ' ')"; return 1; }
    supervisor_pid=""
}
ends_with_compositor() {
    if [[ -z ${supervisor_pid:-} || ! -e /proc/$supervisor_pid ]]; then
        start_supervisor
    fi
    has_bar() { [[ -n $(panels_of bar HEADLESS-1) ]]; }
    wait_until 20 has_bar || { why="no bar panel to begin with"; return 1; }
    [[ $(lock_state) == held* ]] || { why="the supervisor's lock is $(lock_state) before"; return 1; }
    compositor_stop || return 1
    local began=$SECONDS
    wait_until "$two_passes" nothing_left ||
        why="left: kitty $(processes_named kitty | tr '\n' ' ')tarsel $(processes_named tarsel | tr '\n' ' ')"
    [[ -n $why || $(lock_state) == free ]] || why="the lock is $(lock_state) with no supervisor"
    note="ended in $((SECONDS - began)) s"
    # Whatever was left, the next compositor starts from nothing.
    if [[ -n $why ]]; then
        local left
        mapfile -t left < <(processes_named kitty; processes_named tarsel)
        kill -9 "${left[@]}" 2> /dev/null
        sleep 0.5
    fi
    compositor_start || { why+="; no compositor again"; return 1; }
    start_supervisor
    local outputs bars
    one_each() {
        outputs=$(look outputs | awk '{ print $1 }' | sort | paste -sd ' ')
        bars=$(panels | awk '$2 == "bar" { print $3 }' | sort | paste -sd ' ')
        [[ -n $outputs && $bars == "$outputs" ]]
    }
    if [[ -n $why ]]; then
        wait_until 20 one_each
        return 1
    fi
    wait_until 20 one_each || { why="outputs $outputs, bars on ${bars:-none} after the new start"; return 1; }
    wait_until 10 bar_fills HEADLESS-1 "$full_columns" || { why="after the new start: $why"; return 1; }
}
check "the compositor's end ends the supervisor, its panels and its lock; a new one gets one bar per output" ends_with_compositor

# ---------------------------------------------------------------------------
# The supervisor started by path from a folder that is not on PATH, with
# another tarsel first on PATH (one that only logs that it ran): the bars and
# their menus run the binary that was started, named by its path on kitty's
# command line.
program_of() { # program_of PID: the program a panel's kitty runs
    tr '\0' '\n' < "/proc/$1/cmdline" 2> /dev/null | awk 'found { print; exit } $0 == "confirm_os_window_close=0" { found = 1 }'
}
started_by_path() {
    if [[ -n ${supervisor_pid:-} && -e /proc/$supervisor_pid ]]; then kill "$supervisor_pid"; fi
    wait_until 5 nothing_left || { why="the supervisor before did not end"; return 1; }
    local started=/opt/tarsel-build/tarsel other=$mnt$stage/bin/tarsel
    mkdir -p "$mnt${started%/*}" && cp "$mnt/usr/local/bin/tarsel" "$mnt$started" || return 1
    rm "$other" && printf '#!/bin/sh\necho "$0 $*" >> %s/other-tarsel.log\n' "$stage" > "$other" && chmod +x "$other" || return 1
    start_supervisor "$started"
    if wait_until 20 bar_fills HEADLESS-1 "$full_columns"; then
        why=""
        read -r bar_pid _ <<< "$(panels_of bar HEADLESS-1)"
        open_menu || why="no menu: $why"
    else
        why="no bar: $why"
    fi
    local pid mode output runs=()
    while read -r pid mode output _; do
        runs+=("$mode on $output: $(program_of "$pid")")
    done < <(panels)
    [[ -z $why ]] && one_menu && press Escape && wait_until 5 no_menu
    # The stage's own tarsel on PATH again, for the checks after this one;
    # this supervisor runs on.
    rm "$other" && ln -s /usr/local/bin/tarsel "$other"
    [[ -z $why ]] || return 1
    local run
    for run in "${runs[@]}"; do
        [[ $run == *": $started" ]] || { why="$(printf '%s; ' "${runs[@]}")"; return 1; }
    done
    [[ ! -s $mnt$stage/other-tarsel.log ]] || { why="the tarsel on PATH ran: $(head -n 3 "$mnt$stage/other-tarsel.log")"; return 1; }
    note="$(printf '%s; ' "${runs[@]}")"
    note=${note%; }
}
check "a supervisor started by path runs that binary in every bar and menu, not the tarsel on PATH" started_by_path

check "SIGTERM to the supervisor leaves no kitty and no tarsel" stopped_by TERM
check "kill -9 of the supervisor leaves no kitty and no tarsel" stopped_by KILL

if ((failures > 0)); then
    echo "real panels: $failures checks failed; sway's log: $(tail -n 5 "$session_dir/sway.log")"
    echo "the hyprctl state: $(cat "$state")"
    echo "the supervisor's output: $(tail -n 20 "$session_dir/supervisor.log")"
    exit 1
fi
echo "real panels: every check passed"
