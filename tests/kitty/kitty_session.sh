# shellcheck shell=bash
# Sourced by the real-kitty test: a private X server (Xvfb) with real kitty
# windows in it, driven from outside through kitty's remote control (screen
# text, colours) and xdotool (pointer, keys).
#
#   kitty_session_begin DIR        starts Xvfb; every file goes under DIR
#   kitty_open NAME COLUMNS LINES COMMAND [ARGUMENT...]
#                                  opens a kitty window of that many cells
#                                  running COMMAND (an absolute path)
#   kitty_screen NAME [--ansi]     the window's screen text
#   kitty_colors NAME              its colours, as `kitty @ get-colors` lists them
#   kitty_click NAME COLUMN ROW    a left click at the middle of that cell
#   kitty_keys NAME KEY...         key presses, in xdotool's key names
#   kitty_wait_closed NAME SECONDS waits until that kitty has ended by itself
#   kitty_session_end              stops every kitty and the X server
#   wait_until SECONDS COMMAND...  runs COMMAND every 100 ms until it succeeds
#
# kitty itself is the terminal under test and is always started by absolute
# path; COMMAND sets up whatever environment the program inside needs.
# Needs bash 5, Xvfb, kitty and xdotool. Source it from a script, not an
# interactive shell: with job control on, setsid would fork and the process
# ids kept here would not be those of Xvfb and kitty.

kitty_program=$(command -v kitty) || { echo "kitty_session: kitty is not installed" >&2; return 1; }
kitty_session_dir=
kitty_xvfb_pid=
declare -gA kitty_pids=() kitty_sockets=() kitty_window_ids=() kitty_cell_widths=() kitty_cell_heights=()

wait_until() {
    local seconds=$1
    shift
    # EPOCHREALTIME is bash's own clock in seconds and microseconds.
    local deadline=$((${EPOCHREALTIME//[.,]/} + seconds * 1000000))
    until "$@"; do
        ((${EPOCHREALTIME//[.,]/} < deadline)) || return 1
        sleep 0.1
    done
}

# Whether a child of this shell has ended. It stays a zombie (and kill -0
# keeps succeeding) until it is waited for, so its state is read from /proc.
kitty_has_ended() {
    local stat
    { read -r stat < "/proc/$1/stat"; } 2> /dev/null || return 0
    stat=${stat##*) }
    [[ $stat == Z* ]]
}

# Ends a child of this shell: politely, then for sure, and collects it.
kitty_stop() {
    kill "$1" 2> /dev/null
    wait_until 10 kitty_has_ended "$1" || kill -KILL "$1" 2> /dev/null
    wait "$1" 2> /dev/null || true # its status, when killed, is no failure here
}

kitty_session_begin() {
    kitty_session_dir=$1
    mkdir -p "$kitty_session_dir/kitty-home" "$kitty_session_dir/kitty-runtime"
    chmod 700 "$kitty_session_dir/kitty-runtime"
    # -displayfd makes Xvfb take the first free display number and report it
    # once it accepts connections, so runs side by side never collide.
    # Xvfb and kitty run in sessions of their own: whatever they signal to
    # their process group on the way out must not reach the caller.
    local display_file=$kitty_session_dir/xvfb.display
    : > "$display_file"
    setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3> "$display_file" \
        > "$kitty_session_dir/xvfb.log" 2>&1 < /dev/null &
    kitty_xvfb_pid=$!
    if ! wait_until 20 grep -q '^[0-9][0-9]*$' "$display_file"; then
        echo "kitty_session: Xvfb did not start:" >&2
        cat "$kitty_session_dir/xvfb.log" >&2
        return 1
    fi
    DISPLAY=:$(< "$display_file")
    export DISPLAY
}

kitty_answers() { "$kitty_program" @ --to "unix:${kitty_sockets[$1]}" ls > "$kitty_session_dir/$1.ls" 2> /dev/null; }

# The value of a numeric field of the window (the innermost object) in the
# saved answer of `kitty @ ls`.
kitty_window_field() {
    grep -o "\"$2\": [0-9]*" "$kitty_session_dir/$1.ls" | tail -n 1 | grep -o '[0-9]*$'
}

kitty_open() {
    local name=$1 columns=$2 lines=$3
    shift 3
    local socket=$kitty_session_dir/$name.socket
    kitty_sockets[$name]=$socket
    # A bare environment: nothing from a kitty or Wayland session around the
    # caller may reach this one, and kitty keeps its files in the session
    # folder. PATH is the caller's, for kitty's own use only.
    env -i PATH="$PATH" DISPLAY="$DISPLAY" LIBGL_ALWAYS_SOFTWARE=1 LANG=C.UTF-8 \
        HOME="$kitty_session_dir/kitty-home" XDG_CONFIG_HOME="$kitty_session_dir/kitty-home/config" \
        XDG_CACHE_HOME="$kitty_session_dir/kitty-home/cache" XDG_RUNTIME_DIR="$kitty_session_dir/kitty-runtime" \
        setsid "$kitty_program" --config NONE --listen-on "unix:$socket" --class "kitty-session-$name" \
        -o allow_remote_control=yes -o linux_display_server=x11 \
        -o "initial_window_width=${columns}c" -o "initial_window_height=${lines}c" -o remember_window_size=no \
        -o window_padding_width=0 -o placement_strategy=top-left -o font_size=12 \
        -o cursor_blink_interval=0 -o enable_audio_bell=no -o confirm_os_window_close=0 \
        -o update_check_interval=0 -o shell_integration=disabled \
        "$@" > "$kitty_session_dir/$name.kitty.log" 2>&1 < /dev/null &
    kitty_pids[$name]=$!
    # A fresh machine builds its font cache on the first start: be patient.
    if ! wait_until 60 kitty_answers "$name"; then
        echo "kitty_session: kitty '$name' does not answer on $socket; its output:" >&2
        cat "$kitty_session_dir/$name.kitty.log" >&2
        return 1
    fi
    local seen_columns seen_lines window_id geometry pixel_width pixel_height
    seen_columns=$(kitty_window_field "$name" columns)
    seen_lines=$(kitty_window_field "$name" lines)
    if [[ $seen_columns != "$columns" || $seen_lines != "$lines" ]]; then
        echo "kitty_session: kitty '$name' has ${seen_columns}x$seen_lines cells, not ${columns}x$lines" >&2
        return 1
    fi
    window_id=$(kitty_window_field "$name" platform_window_id)
    kitty_window_ids[$name]=$window_id
    # With no padding and cells placed from the top-left corner, cell (c, r)
    # starts at pixel (c * width, r * height); the window may be a pixel or
    # so larger than its cells, never a whole cell.
    geometry=$(xdotool getwindowgeometry --shell "$window_id") || return 1
    pixel_width=$(sed -n 's/^WIDTH=//p' <<< "$geometry")
    pixel_height=$(sed -n 's/^HEIGHT=//p' <<< "$geometry")
    kitty_cell_widths[$name]=$((pixel_width / columns))
    kitty_cell_heights[$name]=$((pixel_height / lines))
}

kitty_screen() {
    "$kitty_program" @ --to "unix:${kitty_sockets[$1]}" get-text --extent screen "${@:2}"
}

kitty_colors() {
    "$kitty_program" @ --to "unix:${kitty_sockets[$1]}" get-colors
}

kitty_click() {
    local name=$1 column=$2 row=$3
    local x=$((column * kitty_cell_widths[$name] + kitty_cell_widths[$name] / 2))
    local y=$((row * kitty_cell_heights[$name] + kitty_cell_heights[$name] / 2))
    # On a busy machine kitty sometimes ignores the motion that brings the
    # pointer into its window, and reports the click at cell 0, 0. A second
    # motion, inside the window and the same cell, sets the position.
    xdotool mousemove --window "${kitty_window_ids[$name]}" --sync $((x - 1)) "$y" \
        mousemove --window "${kitty_window_ids[$name]}" --sync "$x" "$y" click 1
}

kitty_keys() {
    # There is no window manager: give the window the keyboard first, as the
    # panel's exclusive focus would.
    xdotool windowfocus --sync "${kitty_window_ids[$1]}" key --delay 50 "${@:2}"
}

kitty_wait_closed() {
    local pid=${kitty_pids[$1]}
    wait_until "$2" kitty_has_ended "$pid" || return 1
    wait "$pid" 2> /dev/null || true
    unset "kitty_pids[$1]"
}

kitty_session_end() {
    local name
    for name in "${!kitty_pids[@]}"; do
        kitty_stop "${kitty_pids[$name]}"
        unset "kitty_pids[$name]"
    done
    if [[ -n $kitty_xvfb_pid ]]; then
        kitty_stop "$kitty_xvfb_pid"
        kitty_xvfb_pid=
    fi
}

# Ends the session and removes the given folders however the script ends:
# normally, on an error, or by INT or TERM (with the usual 130 and 143).
kitty_session_clean_up_on_exit() {
    kitty_session_folders=("$@")
    trap kitty_session_finish EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

kitty_session_finish() {
    # The clean-up runs to its end, whatever fails or arrives meanwhile.
    set +e
    trap '' INT TERM
    kitty_session_end
    rm -rf "${kitty_session_folders[@]}"
}
