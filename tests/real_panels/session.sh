# shellcheck shell=bash
# A headless sway with real kitty panels, inside a Debian root made by
# build_root.sh: what the real-panels stage and scripts/screenshots.sh share.
# Source it from a process that already runs in its own PID and mount
# namespaces (unshare --pid --fork --mount-proc --kill-child), as root: every
# mount and process it makes ends with that namespace.
#
#   session_begin ROOT TARSEL     the root, on an overlay that nothing outlives,
#                                 with TARSEL in it and the compositor started
#   compositor_start              sway, a stand-in of Hyprland's request socket
#                                 for the real hyprctl, and a virtual pointer
#                                 and keyboard plugged in
#   compositor_stop               ends those, as a compositor that exits
#   in_root COMMAND...            runs COMMAND in the root, in the session's
#                                 environment (Wayland display, kitty's config)
#   start_supervisor [PROGRAM]    starts `tarsel` in the root, as a user would,
#                                 or PROGRAM (a path in the root) in its place
#   sync_monitors                 rewrites the hyprctl state's outputs from
#                                 sway's, after a plug or an unplug
#   panels                        one line per live panel: kitty's PID, the
#                                 mode, the output, columns, lines
#   panel_text PID                what a panel shows, from kitty itself
#   capture OUTPUT FILE           a PPM picture of one output
#   click X Y / press KEY         input through the virtual devices
#   wait_until SECONDS COMMAND... retries COMMAND every 0.2 s until it succeeds
#
# Everything the session makes lives under $session_dir (outside the root)
# and /tmp/stage (inside it, $mnt/tmp/stage seen from outside).

session_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

wait_until() { # wait_until SECONDS COMMAND...: SECONDS may have a fraction
    local whole=${1%.*} fraction=0
    [[ $1 == *.* ]] && fraction=${1#*.}
    # In microseconds, from the shell's clock.
    local deadline=$((${EPOCHREALTIME/./} + whole * 1000000 + 10#${fraction}00000 / 10 ** ${#fraction}))
    shift
    until "$@"; do
        ((${EPOCHREALTIME/./} < deadline)) || return 1
        sleep 0.2
    done
}

session_begin() { # session_begin ROOT TARSEL
    local root=$1 tarsel=$2
    # Within a caller's `||` no failure ends the function by itself: every
    # step that makes the session says when it could not.
    session_dir=$(mktemp -d /tmp/tarsel-real-panels.XXXXXX) || return 1
    # The mounts end with the namespace; the folder they hang on would stay.
    trap 'umount -R -l "$session_dir" 2> /dev/null; rmdir "$session_dir"' EXIT
    mount -t tmpfs tmpfs "$session_dir" || return 1
    mkdir "$session_dir"/{upper,work,root} || return 1
    mnt=$session_dir/root
    # The cached root stays as it was built: everything written goes to the
    # overlay's upper layer, in memory.
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$session_dir/upper,workdir=$session_dir/work" "$mnt" || return 1
    mount -t proc proc "$mnt/proc" || return 1
    mount --rbind /sys "$mnt/sys" || return 1
    # A /dev of its own: the few device nodes the programs open, a fresh
    # pseudo-terminal instance for kitty, shared memory for Wayland buffers.
    mount -t tmpfs -o mode=0755 tmpfs "$mnt/dev" || return 1
    local node
    for node in null zero full random urandom tty; do
        touch "$mnt/dev/$node" || return 1
        mount --bind "/dev/$node" "$mnt/dev/$node" || return 1
    done
    mkdir "$mnt/dev/pts" "$mnt/dev/shm" || return 1
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$mnt/dev/pts" || return 1
    ln -s pts/ptmx "$mnt/dev/ptmx" || return 1
    mount -t tmpfs -o mode=1777 tmpfs "$mnt/dev/shm" || return 1
    mount -t tmpfs -o mode=1777 tmpfs "$mnt/tmp" || return 1

    # The host-built program runs in the newer root; only the libraries
    # whose sonames the root lacks come with it.
    install -m 0755 "$tarsel" "$mnt/usr/local/bin/tarsel"
    local library
    for library in $(ldd "$tarsel" | awk '/=> \// { print $3 }'); do
        [[ -n $(find "$mnt/usr/lib" "$mnt/lib" -name "$(basename "$library")" -print -quit 2> /dev/null) ]] ||
            cp -L "$library" "$mnt/usr/local/lib/"
    done
    chroot "$mnt" ldconfig

    stage=/tmp/stage
    local here=$mnt$stage
    mkdir -p "$here"/{bin,config/kitty,home,runtime} "$here/config/orvane/themes/current"
    chmod 0700 "$here/runtime"
    cp "$session_here/virtual_input.py" "$session_here/look.py" "$here/"

    # The programs tarsel runs: kitty and Hyprland's hyprctl for real,
    # stand-ins for the power actions (each logs its arguments), and the
    # base tools those need. Nothing else is on PATH. hyprctl talks to
    # hyprland_socket.py, which takes the JSON it answers from the
    # stand-in hyprctl's output for the same state file.
    local tool
    for tool in sh awk cat mv date; do ln -s "/usr/bin/$tool" "$here/bin/$tool"; done
    ln -s /usr/bin/kitty "$here/bin/kitty"
    ln -s /usr/local/bin/tarsel "$here/bin/tarsel"
    ln -s /usr/bin/hyprctl "$here/bin/hyprctl"
    cp "$session_here/../standins/hyprctl" "$here/hyprctl-standin"
    cp "$session_here/hyprland_socket.py" "$here/"
    for tool in loginctl systemctl; do
        printf '#!/bin/sh\necho "$0 $*" >> %s/actions.log\n' "$stage" > "$here/bin/$tool"
        chmod +x "$here/bin/$tool"
    done
    : > "$here/actions.log"

    # kitty answers `kitty @` on a socket per process; tarsel's own command
    # lines stay exactly as they are.
    cat > "$here/config/kitty/kitty.conf" << CONF
allow_remote_control yes
listen_on unix:$stage/kitty-{kitty_pid}
CONF
    set_theme '#1b1d2b' '#c8d3f5'

    cat > "$here/sway.conf" << 'CONF'
xwayland disable
output * mode 1280x720
output * bg #3a6ea5 solid_color
CONF
    session_env_base=(
        "HOME=$stage/home" "XDG_CONFIG_HOME=$stage/config"
        "XDG_RUNTIME_DIR=$stage/runtime" LIBGL_ALWAYS_SOFTWARE=1 HYPRLAND_INSTANCE_SIGNATURE=real_panels
        "TARSEL_HYPRCTL_STATE=$stage/state" "TARSEL_HYPRCTL_LOG=$stage/hyprctl.log"
    )
    compositor_start
}

# Starts PROGRAM... in the root as a daemon that prints "ready" once it
# serves, and waits for that: its PID in $started_pid.
start_ready() { # start_ready NAME PROGRAM...
    local name=$1 out=$session_dir/$1.out
    shift
    in_root "$@" > "$out" 2>&1 &
    started_pid=$!
    disown "$started_pid"
    is_ready() { grep -qx ready "$out"; }
    wait_until 10 is_ready || { echo "session: $name is not ready: $(cat "$out")" >&2; return 1; }
}

compositor_start() {
    local here=$mnt$stage
    session_env=("${session_env_base[@]}")
    chroot "$mnt" env -i PATH=/usr/bin HOME=$stage/home XDG_RUNTIME_DIR=$stage/runtime \
        WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 \
        sway -c "$stage/sway.conf" >> "$session_dir/sway.log" 2>&1 &
    sway_pid=$!
    disown "$sway_pid"
    local socket
    has_socket() { [[ -S $(compgen -G "$here/runtime/wayland-[0-9]" | head -n 1) ]]; }
    wait_until 20 has_socket ||
        { echo "session: sway made no Wayland socket:" >&2; cat "$session_dir/sway.log" >&2; return 1; }
    socket=$(compgen -G "$here/runtime/wayland-[0-9]" | head -n 1)
    session_env+=(WAYLAND_DISPLAY="$(basename "$socket")" SWAYSOCK="$(compgen -G "$here/runtime/sway-ipc.*.$sway_pid.sock" | head -n 1 | sed "s|^$mnt||")")
    wait_until 10 in_root swaymsg -t get_version > /dev/null ||
        { echo "session: sway does not answer" >&2; return 1; }

    start_ready hyprland-socket python3 "$stage/hyprland_socket.py" "$stage/hyprctl-standin" || return 1
    hyprland_socket_pid=$started_pid
    start_ready virtual-input python3 "$stage/virtual_input.py" || return 1
    virtual_input_pid=$started_pid
    sync_monitors
}

# The compositor ends and its request socket with it; its clients see the
# Wayland connection close.
compositor_stop() {
    local pid
    for pid in "$sway_pid" "$hyprland_socket_pid" "$virtual_input_pid"; do kill "$pid" 2> /dev/null; done
    ended() { [[ ! -e /proc/$sway_pid && ! -e /proc/$hyprland_socket_pid && ! -e /proc/$virtual_input_pid ]]; }
    wait_until 10 ended || { echo "session: the compositor did not end" >&2; return 1; }
}

in_root() {
    chroot "$mnt" env -i PATH=/usr/bin "${session_env[@]}" "$@"
}

set_theme() { # set_theme BACKGROUND FOREGROUND
    cat > "$mnt$stage/config/orvane/themes/current/colors.conf.new" << THEME
foreground $2
background $1
cursor     $2
color0     $1
color7     #a9b4d8
color8     #6b75a8
color9     #ff757f
color14    #86e1fc
color15    #eef2ff
THEME
    mv "$mnt$stage/config/orvane/themes/current/colors.conf.new" "$mnt$stage/config/orvane/themes/current/colors.conf"
}

# The workspaces of the first output, by name; their ids count from 1.
session_workspaces=(1 2 mail)

# The outputs sway has, as the hyprctl state's monitor lines: name, active
# workspace, scale, special workspace (none for a new one), and the mode's
# width and height in pixels (sway's layout size times the scale, as
# Hyprland reports them). An output already in the state keeps its line,
# with the scale and mode sway has now, and its workspaces, as the
# compositor keeps them; a new first output gets $session_workspaces, any
# other new one a workspace of its own numbered ten times its place in
# sway's list. The workspaces of
# an output that is gone go with it; settings lines stay.
sync_monitors() {
    local state=$mnt$stage/state
    in_root python3 "$stage/look.py" outputs | awk '{ print $1, $6, int($4 * $6 + 0.5), int($5 * $6 + 0.5) }' \
        > "$session_dir/outputs" || return 1
    [[ -e $state ]] || : > "$state"
    awk -F '\t' -v OFS='\t' -v first="${session_workspaces[*]}" '
        # The scale as Hyprland 0.57 prints it: 1, 2, 1.5.
        FILENAME == ARGV[1] {
            split($0, word, " ")
            output[++outputs] = word[1]
            scale[word[1]] = word[2] + 0
            mode[word[1]] = word[3] OFS word[4]
            next
        }
        $1 == "monitor" { monitor[$2] = $0; next }
        $1 == "workspace" { workspaces[$4] = workspaces[$4] $0 "\n"; next }
        { print }
        END {
            for (index_ = 1; index_ <= outputs; index_++) {
                name = output[index_]
                if (name in monitor) {
                    split(monitor[name], field, "\t")
                    field[4] = scale[name]
                    line = field[1]
                    for (i = 2; i <= 5; i++) line = line OFS field[i]
                    print line, mode[name]
                    printf "%s", workspaces[name]
                } else if (index_ == 1) {
                    print "monitor", name, 1, scale[name], "", mode[name]
                    count = split(first, names, " ")
                    for (i = 1; i <= count; i++) print "workspace", i, names[i], name
                } else {
                    print "monitor", name, index_ * 10, scale[name], "", mode[name]
                    print "workspace", index_ * 10, index_ * 10, name
                }
            }
        }' "$session_dir/outputs" "$state" > "$state.new" && mv "$state.new" "$state"
}

start_supervisor() { # start_supervisor [PROGRAM]
    chroot "$mnt" env -i PATH="$stage/bin" "${session_env[@]}" "${1:-tarsel}" > "$session_dir/supervisor.log" 2>&1 &
    # shellcheck disable=SC2034 # for the caller, to signal it
    supervisor_pid=$!
    # The shell would report a killed job in the log; it still collects it.
    disown "$supervisor_pid"
}

panels() { in_root python3 "$stage/look.py" panels; }
panel_text() { in_root kitty @ --to "unix:$stage/kitty-$1" get-text "${@:2}"; }
capture() { # capture OUTPUT FILE: FILE is a path in the root
    in_root grim -t ppm -o "$1" "$2"
}
click() { # click X Y (in the layout's coordinates)
    in_root swaymsg -q seat seat0 cursor set "$1" "$2" &&
        in_root swaymsg -q seat seat0 cursor press button1 &&
        in_root swaymsg -q seat seat0 cursor release button1
}
press() { in_root wtype -k "$1"; }
