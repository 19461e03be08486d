#!/usr/bin/env bash
# Checks what a user installs from a finished build in BUILD_DIR: the Debian
# package that `cpack -G DEB` makes there, unpacked into a scratch root with
# `dpkg -x`, and `cmake --install` into /usr/local (under a scratch root, by
# DESTDIR) and into ~/.local of a scratch HOME. Each must hold a tarsel that
# runs (it is given a bad command line and must answer with the usage
# message and status 2), a man page that man renders without warnings, the
# changelog and the copyright file, and the systemd user unit, in a folder
# that `systemd-analyze --user unit-paths` lists for the scratch HOME, whose
# ExecStart names the installed tarsel and which `systemd-analyze --user
# verify` passes; the package must also name its run-time packages in Depends
# and pass lintian without an error or warning. Then the Arch package:
# packaging/arch/PKGBUILD built with `makepkg --nodeps` from a copy of the
# tree that the building user owns (the unprivileged user nobody when run as
# root, since makepkg refuses root), its name, version, dependencies and files
# read back with `pacman -Qip` and `pacman -Qlp`, and its tarsel, hardening,
# man page and unit checked like the Debian package's.
set -euo pipefail

if [[ $# -ne 1 || ! -f $1/CMakeCache.txt ]]; then
    echo "usage: $0 BUILD_DIR (a configured and built tarsel build directory)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
project_version=$(sed -n 's/^project(tarsel VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")
# Under the build tree, not TMPDIR: the installed binary is run from here,
# and TMPDIR may be mounted noexec.
scratch=$(mktemp -d "$build/package-check.XXXXXX")
# The Arch package's build folder, made later outside the clone.
makepkg_scratch=
trap 'rm -rf "$scratch" ${makepkg_scratch:+"$makepkg_scratch"}' EXIT
# The home the user manager's folders are looked up for, and the one
# `cmake --install --prefix ~/.local` installs into: a scratch one, so that
# the check runs the same for any user, root included, as in CI.
unit_home="$scratch/home"
mkdir -p "$unit_home"

failures=0
fail() {
    echo "check-package: FAILED: $*" >&2
    failures=$((failures + 1))
}

# The program that lands in bin/ must start (its libraries found) and scan its
# command line: "--bar" without "--monitor NAME" is the one argument list that
# ends at once, whatever the machine runs. The time limit catches a binary
# that would instead start the supervisor, which never ends.
check_program() {
    local where=$1 program=$2
    if [[ ! -x $program ]]; then
        fail "$where: no executable at ${program#"$scratch"/}"
        return
    fi
    local status=0
    timeout 10 "$program" --bar </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
    local expected_message="tarsel: --bar requires --monitor NAME"
    if [[ $status -ne 2 ]]; then
        fail "$where: '$program --bar' exited with status $status, expected 2 (usage error); it printed: $(cat "$scratch/stderr")"
    elif [[ $(cat "$scratch/stderr") != "$expected_message" ]]; then
        fail "$where: '$program --bar' printed '$(cat "$scratch/stderr")' on standard error, expected '$expected_message'"
    elif [[ -s $scratch/stdout ]]; then
        fail "$where: '$program --bar' wrote to standard output: $(cat "$scratch/stdout")"
    fi
}

# The page must be there, render without a single warning at 80 columns, and
# be the tarsel page; `man tarsel` must find it through MANPATH alone.
check_man_page() {
    local where=$1 man_root=$2
    local page="$man_root/man1/tarsel.1.gz"
    if [[ ! -f $page ]]; then
        fail "$where: no man page at ${page#"$scratch"/} (was scdoc found when the build was configured?)"
        return
    fi
    local warnings
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || {
        fail "$where: man -l $page failed: $warnings"
        return
    }
    [[ -z $warnings ]] || fail "$where: man -l $page warns:"$'\n'"$warnings"
    local text
    text=$(MANWIDTH=80 man -l "$page" 2>/dev/null | col -b)
    grep -q '^ *tarsel - ' <<<"$text" || fail "$where: the man page has no 'tarsel - ...' NAME line"
    for section in SYNOPSIS 'EXIT STATUS' 'THEME FILES'; do
        grep -q "^$section\$" <<<"$text" || fail "$where: the man page has no $section section"
    done
    local found
    found=$(MANPATH="$man_root" man -w tarsel 2>&1) || true
    [[ $found == "$page" ]] || fail "$where: with MANPATH=$man_root, 'man -w tarsel' gives '$found' instead of $page"
}

# The changelog's latest entry is the version project() declares, and the
# copyright file is in the machine-readable format.
check_documents() {
    local where=$1 doc=$2
    local entry
    entry=$(gzip -dc "$doc/changelog.gz" 2>/dev/null | head -n 1) || true
    [[ $entry == "tarsel ($project_version) "* ]] ||
        fail "$where: the changelog's latest entry is '$entry', not version $project_version"
    [[ $(head -n 1 "$doc/copyright" 2>/dev/null) == 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ]] ||
        fail "$where: the copyright file is not in the machine-readable format"
}

# The program is built as Debian and Arch build their packages: a
# position-independent executable, a read-only relocation table, every symbol
# bound at start-up, stack protectors. (Fortified calls leave no trace when
# the compiler can prove every size, so they are not looked for.)
check_hardening() {
    local where=$1 program=$2
    # Read whole first: grep -q stops reading early, which pipefail would
    # count as readelf failing.
    local header segments dynamic symbols
    header=$(readelf -hW "$program" 2>&1) || true
    segments=$(readelf -lW "$program" 2>&1) || true
    dynamic=$(readelf -dW "$program" 2>&1) || true
    symbols=$(readelf -sW --dyn-syms "$program" 2>&1) || true
    if ! grep -Eq 'Type: +DYN' <<<"$header" || ! grep -Eq 'FLAGS_1.* PIE' <<<"$dynamic"; then
        fail "$where: $program is not a position-independent executable (-pie)"
    fi
    grep -q GNU_RELRO <<<"$segments" || fail "$where: $program has no RELRO segment"
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || fail "$where: $program is not bound at start-up (-z now)"
    grep -q __stack_chk_fail <<<"$symbols" ||
        fail "$where: $program has no stack protector (-fstack-protector-strong)"
}

# The user unit that PREFIX/FOLDER holds under ROOT is in a folder the user
# manager searches, starts PREFIX/bin/tarsel, is wanted by
# graphical-session.target (else `systemctl --user enable` has nothing to
# hook it to), and passes `systemd-analyze --user verify`, which loads it as
# a user manager would: every key known, the targets it names found, its
# ExecStart an executable and its Documentation a page man finds. The unit
# names the program where it will be once installed, so the copy verified
# names it in ROOT instead, and man looks in ROOT's pages.
check_user_unit() {
    local where=$1 root=$2 prefix=$3 folder=$4
    local unit="$root$prefix/$folder/tarsel.service"
    if [[ ! -f $unit ]]; then
        fail "$where: no user unit at ${unit#"$scratch"/}"
        return
    fi
    # The user manager's folders, as it finds them for the scratch HOME with
    # no XDG variable set: the defaults of a session's manager.
    local manager_environment=(env -u XDG_DATA_HOME -u XDG_DATA_DIRS -u XDG_CONFIG_HOME -u XDG_CONFIG_DIRS
        HOME="$unit_home")
    local unit_paths
    unit_paths=$("${manager_environment[@]}" systemd-analyze --user unit-paths 2>&1) ||
        fail "$where: 'systemd-analyze --user unit-paths' failed: $unit_paths"
    grep -qxF "$prefix/$folder" <<<"$unit_paths" ||
        fail "$where: the unit is in $prefix/$folder, which the user manager does not search; with HOME=$unit_home it searches"$'\n'"$unit_paths"
    local exec_start
    exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
    [[ $exec_start == "$prefix/bin/tarsel" ]] ||
        fail "$where: the user unit's ExecStart is '$exec_start', not the installed $prefix/bin/tarsel"
    grep -qx 'WantedBy=graphical-session.target' "$unit" ||
        fail "$where: the user unit has no 'WantedBy=graphical-session.target' in its [Install] section"
    # The user manager's runtime folder is a scratch one, so that the check
    # runs the same as root, with no session of its own, as in CI. It is made
    # under /tmp: the host's own user units (gpg-agent's sockets) put socket
    # paths in it, which must stay short enough for a socket's name.
    local check="$scratch/unit-check" runtime
    rm -rf "$check"
    mkdir -p "$check"
    runtime=$(mktemp -d /tmp/tarsel-unit.XXXXXX)
    sed "s|^ExecStart=.*|ExecStart=$root$prefix/bin/tarsel|" "$unit" >"$check/tarsel.service"
    local output status=0
    output=$("${manager_environment[@]}" MANPATH="$root$prefix/share/man" XDG_RUNTIME_DIR="$runtime" \
        systemd-analyze --user verify "$check/tarsel.service" 2>&1) || status=$?
    rm -rf "$runtime"
    # verify passes an unknown key with a warning, so any line about the unit
    # fails too. Lines about the host's other user units, which it loads on
    # the way, are not this package's to judge.
    output=$(grep -F tarsel <<<"$output" || true)
    [[ $status -eq 0 && -z $output ]] ||
        fail "$where: 'systemd-analyze --user verify' finds fault with the user unit (status $status):"$'\n'"$output"
    echo "$where: the user unit is in $prefix/$folder, which the user manager searches"
}

# Nothing but the program, its page, its documents and its unit is installed.
check_file_list() {
    local where=$1 root=$2
    shift 2
    local actual expected
    actual=$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort)
    expected=$(printf '%s\n' "$@" | sort)
    [[ $actual == "$expected" ]] || fail "$where: installs"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
}

# Sets `package` to the one file a package build left in FOLDER that
# matches PATTERN, and says its name; a failure when there is not exactly one.
only_package() {  # BUILDER FOLDER PATTERN
    shopt -s nullglob
    local found=("$2"/$3)
    shopt -u nullglob
    if ((${#found[@]} != 1)); then
        fail "$1 made ${#found[@]} packages in $2, expected 1: ${found[*]##*/}"
        return 1
    fi
    package=${found[0]}
    echo "made $(basename "$package")"
}

echo "=== Debian package ==="
if ! (cd "$build" && cpack -G DEB -B "$scratch/package") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log" >&2
    fail "cpack -G DEB failed in $build"
elif only_package "cpack -G DEB" "$scratch/package" '*.deb'; then
    dpkg-deb -I "$package" | sed -n '/^ Package:/p;/^ Version:/p;/^ Depends:/p'

    name=$(dpkg-deb -f "$package" Package)
    [[ $name == tarsel ]] || fail "the package is named '$name', expected tarsel"
    version=$(dpkg-deb -f "$package" Version)
    [[ -n $project_version && $version == "$project_version" ]] ||
        fail "the package version is '$version', but project() in CMakeLists.txt says '$project_version'"
    depends=$(dpkg-deb -f "$package" Depends)
    for wanted in 'libsimdjson[0-9]+' 'libutf8proc[0-9]+' 'libwayland-client0' 'kitty \(>= 0\.42\.1\)' \
        'libwayland-egl1'; do
        grep -Eq "(^|, )$wanted( \(|,|$)" <<<"$depends" ||
            fail "Depends does not name a package matching $wanted: '$depends'"
    done

    root="$scratch/root"
    if dpkg -x "$package" "$root"; then
        check_file_list "package" "$root" usr/bin/tarsel usr/share/man/man1/tarsel.1.gz \
            usr/share/doc/tarsel/changelog.gz usr/share/doc/tarsel/copyright \
            usr/lib/systemd/user/tarsel.service
        check_program "package" "$root/usr/bin/tarsel"
        check_hardening "package" "$root/usr/bin/tarsel"
        check_man_page "package" "$root/usr/share/man"
        check_documents "package" "$root/usr/share/doc/tarsel"
        check_user_unit "package" "$root" /usr lib/systemd/user
    else
        fail "dpkg -x $package $root failed"
    fi
    # Errors and warnings fail; lintian's informational notes do not.
    if lintian --fail-on error,warning "$package" > "$scratch/lintian.log" 2>&1; then
        echo "lintian: no errors or warnings"
    else
        fail "lintian finds fault with the package:"$'\n'"$(cat "$scratch/lintian.log")"
    fi
fi

echo "=== Arch package ==="
# makepkg builds from a copy of the tree in a scratch folder that the user it
# runs as owns, outside the clone: the clone may sit in a folder that user
# cannot even enter (mktemp -d makes them 0700), and the tree is only read.
# The copy holds the files git tracks, as they are in the working tree: in a
# fresh clone that is HEAD, and a developer's uncommitted edits are packaged
# as they would be committed. Files git does not know of are left out, as a
# commit would leave them. makepkg writes only in the copy's build, package,
# source and log folders.
arch="$scratch/arch"
mkdir -p "$arch"
makepkg_scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarsel-makepkg.XXXXXX")
tree="$makepkg_scratch/tree"
mkdir -p "$makepkg_scratch"/{tree,build,out,sources,logs,home}
as_builder=()
if [[ $(id -u) -eq 0 ]]; then
    chown -R nobody: "$makepkg_scratch"
    as_builder=(runuser -u nobody --)
fi
builder=${as_builder[2]:-$(id -un)}
# The tracked files that are still there: one deleted in the working tree
# but not yet in git is left out of the copy, as the commit would leave it.
tracked_files() {
    git -C "$source_dir" ls-files -z | while IFS= read -r -d '' file; do
        if [[ -e $source_dir/$file || -L $source_dir/$file ]]; then
            printf '%s\0' "$file"
        fi
    done
}
if ! "${as_builder[@]}" test -w "$makepkg_scratch"; then
    fail "the user who builds the Arch package ($builder) cannot write to $makepkg_scratch (set TMPDIR to a folder it can reach)"
elif ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    fail "$source_dir is not a git checkout, so the files to build the Arch package from are not known"
elif ! tracked_files | tar -C "$source_dir" --null -T - -cf - 2>"$scratch/tar.log" |
    "${as_builder[@]}" tar -xf - -C "$tree" 2>>"$scratch/tar.log"; then
    fail "the tree could not be copied for $builder to build the Arch package from: $(cat "$scratch/tar.log")"
elif ! (cd "$tree/packaging/arch" &&
    "${as_builder[@]}" env HOME="$makepkg_scratch/home" BUILDDIR="$makepkg_scratch/build" \
        PKGDEST="$makepkg_scratch/out" SRCDEST="$makepkg_scratch/sources" LOGDEST="$makepkg_scratch/logs" \
        MAKEFLAGS="-j$(nproc)" makepkg --nodeps --nocolor --noprogressbar) \
    >"$scratch/makepkg.log" 2>&1; then
    cat "$scratch/makepkg.log" >&2
    fail "makepkg --nodeps failed for packaging/arch/PKGBUILD in a copy of $source_dir"
elif only_package "makepkg" "$makepkg_scratch/out" '*.pkg.tar*'; then
    # pacman reads the package file alone; the scratch database keeps it
    # from looking for one of this machine's.
    pacman_query=(pacman --dbpath "$arch/db" --config /dev/null)
    mkdir -p "$arch/db"
    info=$(LC_ALL=C "${pacman_query[@]}" -Qip "$package" 2>&1) || fail "pacman -Qip $package failed: $info"
    field() { sed -n "s/^$1 *: //p" <<<"$info"; }
    sed -n '/^Name /p;/^Version /p;/^Depends On /p' <<<"$info"

    name=$(field Name)
    [[ $name == tarsel ]] || fail "the Arch package is named '$name', expected tarsel"
    version=$(field Version)
    [[ -n $project_version && ${version%-*} == "$project_version" ]] ||
        fail "the Arch package version is '$version', but project() in CMakeLists.txt says '$project_version'"
    read -r -a depends <<<"$(field 'Depends On')"
    for wanted in 'kitty>=0.42.1' simdjson libutf8proc wayland; do
        [[ " ${depends[*]} " == *" $wanted "* ]] ||
            fail "the Arch package does not depend on $wanted: '${depends[*]}'"
    done

    # -Qlp lists folders too, with a trailing slash; only files count.
    listed=$("${pacman_query[@]}" -Qlp "$package" 2>&1) || fail "pacman -Qlp $package failed: $listed"
    files=$(awk '$2 !~ /\/$/ { sub(/^\//, "", $2); print $2 }' <<<"$listed" | sort)
    expected=$(printf '%s\n' usr/bin/tarsel usr/share/man/man1/tarsel.1.gz usr/share/licenses/tarsel/LICENSE \
        usr/lib/systemd/user/tarsel.service | sort)
    [[ $files == "$expected" ]] ||
        fail "the Arch package holds"$'\n'"$files"$'\n'"instead of"$'\n'"$expected"

    root="$arch/root"
    mkdir -p "$root"
    if bsdtar -xf "$package" -C "$root" 2>"$scratch/bsdtar.log"; then
        check_program "Arch package" "$root/usr/bin/tarsel"
        check_hardening "Arch package" "$root/usr/bin/tarsel"
        check_man_page "Arch package" "$root/usr/share/man"
        check_user_unit "Arch package" "$root" /usr lib/systemd/user
        cmp -s "$root/usr/share/licenses/tarsel/LICENSE" "$source_dir/LICENSE" ||
            fail "Arch package: usr/share/licenses/tarsel/LICENSE is not the tree's LICENSE"
    else
        fail "bsdtar could not unpack $package: $(cat "$scratch/bsdtar.log")"
    fi
fi

echo "=== cmake --install ==="
# A `cmake --install --prefix PREFIX`, by DESTDIR under ROOT when ROOT is not
# empty, run with the scratch HOME and no XDG_DATA_HOME: the unit then goes
# to UNIT_FOLDER under the prefix.
check_install() {  # WHERE ROOT PREFIX UNIT_FOLDER
    local where=$1 root=$2 prefix=$3 unit_folder=$4
    local destdir=()
    [[ -z $root ]] || destdir=(DESTDIR="$root")
    if ! env -u XDG_DATA_HOME HOME="$unit_home" "${destdir[@]}" cmake --install "$build" --prefix "$prefix" \
        >"$scratch/install.log" 2>&1; then
        cat "$scratch/install.log" >&2
        fail "$where: cmake --install $build --prefix $prefix failed"
        return
    fi
    check_file_list "$where" "$root$prefix" bin/tarsel share/man/man1/tarsel.1.gz \
        share/doc/tarsel/changelog.gz share/doc/tarsel/copyright "$unit_folder/tarsel.service"
    check_program "$where" "$root$prefix/bin/tarsel"
    check_man_page "$where" "$root$prefix/share/man"
    check_documents "$where" "$root$prefix/share/doc/tarsel"
    check_user_unit "$where" "$root" "$prefix" "$unit_folder"
}
check_install "cmake --install --prefix /usr/local" "$scratch/usr-local" /usr/local lib/systemd/user
# Installed for real: the prefix is the scratch HOME's own ~/.local.
check_install "cmake --install --prefix ~/.local" "" "$unit_home/.local" share/systemd/user

if ((failures)); then
    echo "check-package: $failures check(s) FAILED for the build in $build" >&2
    exit 1
fi
echo "check-package: the Debian package, the Arch package and both installs hold a working tarsel, its man page and its user unit where the user manager finds it"
