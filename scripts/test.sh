#!/usr/bin/env bash
# Builds tarsel from scratch and runs every check, one stage after another:
#
#   dependencies        installs what is missing (scripts/install-dependencies.sh --test)
#   format              every C and C++ file as clang-format lays it out (.clang-format)
#   normal: build       the program, the tests and the benchmarks; any warning fails it
#   normal: tests       every test case, in parallel, the real-kitty test included
#   package             the Debian and Arch packages and `cmake --install`, each with the
#                       program, man page and systemd user unit (scripts/check-package.sh)
#   real panels         the program in kitty's Wayland panels on a headless sway, with
#                       Hyprland 0.57's own hyprctl, in a cached Debian unstable root, and
#                       the stand-ins' answers held to the JSON formats in unstable's and
#                       testing's Hyprland binaries (tests/real_panels/real_panels.sh)
#   sanitize: build     the same with AddressSanitizer and UndefinedBehaviorSanitizer,
#                       warnings failing it too
#   sanitize: tests     every test case again; any sanitizer report fails it
#   fuzz                each libFuzzer target for 20 s (scripts/fuzz.sh)
#
# Each stage prints one line with its time; what the tools print goes to a
# log under the build tree, shown when the stage fails. The summaries of the
# two test runs come last. The first failing stage ends the run.
#
#   scripts/test.sh --quick   only the normal build and its tests, in the
#                             reused tree build/dev (the `dev` preset), for
#                             the edit-test loop
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case ${1:-} in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

jobs=$(nproc)
started_at=$SECONDS
stage_started_at=0
summaries=()

begin() { # begin NAME
    printf '%-20s ' "$1"
    stage_started_at=$SECONDS
}
passed() { # passed [NOTE]
    printf 'ok     %5d s%s\n' $((SECONDS - stage_started_at)) "${1:+   $1}"
}
failed() { # failed LOG: ends the run, showing the log
    printf 'FAILED %5d s   (log: %s)\n' $((SECONDS - stage_started_at)) "$1"
    echo "----- $1"
    cat "$1"
    echo "-----"
    echo "test: FAILED after $((SECONDS - started_at)) s"
    exit 1
}
# run_stage NAME LOG COMMAND...: COMMAND's output goes to LOG.
run_stage() {
    local name=$1 log=$2
    shift 2
    begin "$name"
    mkdir -p "$(dirname "$log")"
    if "$@" > "$log" 2>&1; then passed "log: $log"; else failed "$log"; fi
}

# The test run of one build. ctest names each case on a line of its own in
# its log; only the failures, with their output, and the summary are shown.
run_tests() { # run_tests VARIANT BUILD
    local variant=$1 build=$2
    local log=$build/ctest.log
    begin "$variant: tests"
    local status=0
    # Sanitizer reports abort the process, which fails its test.
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$build" -j "$jobs" --timeout 600 --output-on-failure > "$log" 2>&1 || status=$?
    # From the summary line to the end: the count, the cases that did not
    # run, the failed ones, the total time.
    local summary
    summary=$(sed -n '/tests passed, .* tests failed out of/,$p' "$log")
    local count
    count=$(grep -Eo 'out of [0-9]+' <<< "$summary" | grep -Eo '[0-9]+' || echo 0)
    if ((status != 0)); then
        printf 'FAILED %5d s   (log: %s)\n' $((SECONDS - stage_started_at)) "$log"
        # Everything but the lines of cases that started or passed, with
        # ctest's long rows of dots cut short.
        grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$' "$log" |
            sed -E 's/ \.{4,}/ .../'
        echo "test: FAILED after $((SECONDS - started_at)) s"
        exit 1
    fi
    # The test of the real kitty skips itself where kitty, Xvfb or xdotool
    # is missing. The full run installed them, so there it must have run;
    # --quick installs nothing, and only says whether it ran.
    local kitty_note="real_kitty ran"
    grep -Eq '^ *[0-9]+/[0-9]+ Test +#[0-9]+: real_kitty \.* +Passed' "$log" || kitty_note="real_kitty did not run"
    if ((!quick)) && [[ $kitty_note != "real_kitty ran" ]]; then
        printf 'FAILED %5d s   (log: %s)\n' $((SECONDS - stage_started_at)) "$log"
        grep -E 'real_kitty' "$log" || echo "ctest ran no test named real_kitty"
        echo "test: FAILED: the real-kitty test did not run, although its programs were installed"
        exit 1
    fi
    passed "$count cases, $kitty_note; log: $log"
    summaries+=("$variant build's tests:"$'\n'"$summary")
}

# The files git knows of, so that nothing under build/ or a scratch tree counts.
check_format() {
    git ls-files -z '*.cpp' '*.hpp' '*.c' '*.h' | xargs -0 clang-format --dry-run --Werror
}

mkdir -p build
if ((quick)); then
    run_stage "normal: build" build/dev/build.log sh -c '
        cmake --preset dev > /dev/null && cmake --build --preset dev -j "$1"' sh "$jobs"
    run_tests normal build/dev
    echo "quick: passed in $((SECONDS - started_at)) s"
    echo
    echo "${summaries[0]}"
    exit 0
fi

run_stage "dependencies" build/test-dependencies.log scripts/install-dependencies.sh --test
run_stage "format" build/test-format.log check_format

for variant in normal sanitize; do
    build="build/test-$variant"
    # The normal build is the dev preset's, benchmarks included, to show that
    # they still compile; the sanitize preset leaves them out.
    preset=dev
    [[ $variant == sanitize ]] && preset=sanitize
    rm -rf "$build"
    mkdir -p "$build"
    run_stage "$variant: build" "$build/build.log" sh -c '
        cmake --preset "$2" -B "$1" && cmake --build "$1" -j "$3"' sh "$build" "$preset" "$jobs"
    run_tests "$variant" "$build"
    if [[ $variant == normal ]]; then
        run_stage "package" "$build/check-package.log" scripts/check-package.sh "$build"
        run_stage "real panels" "$build/real-panels.log" tests/real_panels/real_panels.sh "$build/src/tarsel"
    fi
done

begin "fuzz"
mkdir -p build/fuzz
if scripts/fuzz.sh 20 > build/fuzz/fuzz.log 2>&1; then
    passed "log: build/fuzz/fuzz.log, libFuzzer's in build/fuzz/logs/"
    grep -v '^fuzz: building' build/fuzz/fuzz.log | sed 's/^/    /'
else
    failed build/fuzz/fuzz.log
fi

echo "all stages passed in $((SECONDS - started_at)) s"
for summary in "${summaries[@]}"; do
    echo
    echo "$summary"
done
