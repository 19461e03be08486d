#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang-19, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer into build/fuzz, then runs each for the
# given number of seconds (default 20), starting from its seed corpus with
# its dictionary. Any finding (a crash, a sanitizer report, a failed
# property, a leak, a time-out) fails the run; the input that caused it is
# kept under build/fuzz/findings/.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# TARSEL_FUZZ_RUNS=N also stops each target after N inputs, whichever comes
# first; a long run is, for example,
#   TARSEL_FUZZ_RUNS=10000000 nice -n 10 scripts/fuzz.sh 1800 records
#
# New inputs the fuzzer finds go to build/fuzz/corpus/<target>, never into
# the seed corpus under fuzz/corpus/. TARSEL_FUZZ_BUILD=DIR builds and works
# in DIR instead of build/fuzz, so that a long run can go on beside a short one.
# libFuzzer's own output goes to build/fuzz/logs/<target>.log; the script
# prints one line per target: inputs run, coverage, new inputs and findings.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
# libFuzzer reads a total time of 0 as no limit at all.
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || { echo "seconds must be a positive number" >&2; exit 2; }
shift || true
targets=("$@")
((${#targets[@]})) || targets=(input_decoder records theme_text bar_layout power_menu_frame)

runs=()
[[ -n ${TARSEL_FUZZ_RUNS:-} ]] && runs=(-runs="$TARSEL_FUZZ_RUNS")

declare -A dictionary=(
    [input_decoder]=input.dict
    [records]=json.dict
    [theme_text]=theme.dict
    [bar_layout]=text.dict
    [power_menu_frame]=text.dict
)
for target in "${targets[@]}"; do
    [[ -n ${dictionary[$target]:-} ]] || { echo "unknown fuzz target: $target" >&2; exit 2; }
done

build=${TARSEL_FUZZ_BUILD:-build/fuzz}
mkdir -p "$build/logs" "$build/findings"
# The compiler's output goes to a log, shown whole only when the build fails.
echo "fuzz: building the targets with clang 19 in $build (log: $build/build.log)"
if ! { cmake --preset fuzz -B "$build" &&
        cmake --build "$build" --target tarsel_fuzzers -j "$(nproc)"; } > "$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    echo "fuzz: the build failed" >&2
    exit 1
fi

# final_stat NAME LOG: a number from libFuzzer's closing statistics.
final_stat() { sed -n "s/^stat::$1: *//p" "$2" | tail -n 1; }
# coverage LOG: the edges and features of the last status line.
coverage() {
    local last
    last=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$1" | tail -n 1)
    [[ -n $last ]] && awk '{ print $2 " edges, " $4 " features" }' <<< "$last" || echo "coverage not reported"
}

failed=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    log="$build/logs/$target.log"
    mkdir -p "$corpus"
    # The first corpus directory receives what the fuzzer finds; the seeds
    # are only read. A report aborts, and libFuzzer saves the input.
    # The outer redirection takes bash's own "Aborted" line when a report
    # aborts the fuzzer; the report itself is in the log.
    status=0
    {
        ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" "${runs[@]}" -timeout=10 -max_len=8192 \
            -dict="fuzz/${dictionary[$target]}" -artifact_prefix="$build/findings/$target-" \
            -print_final_stats=1 "$corpus" "fuzz/corpus/$target" > "$log" 2>&1
    } 2> /dev/null || status=$?
    summary=$(printf '%-17s %9s runs in %3ss, %s, %s new inputs' "$target" \
        "$(final_stat number_of_executed_units "$log")" "$seconds" "$(coverage "$log")" "$(final_stat new_units_added "$log")")
    if ((status == 0)); then
        echo "$summary, no findings"
    else
        failed+=("$target")
        echo "$summary, FINDING (status $status):"
        # The report, from the sanitizer's or libFuzzer's error line to the
        # summary line, and where the input was saved.
        awk '/==ERROR|runtime error|ERROR: libFuzzer/ { report = 1 } report { print } /^SUMMARY/ { exit }' "$log" |
            grep -v '^r[a-z0-9]* = \|^ r[0-9] = ' | head -n 40
        grep -Eo 'Test unit written to .*' "$log" | sort -u || true
        echo "(the whole output: $log)"
    fi
done

if ((${#failed[@]})); then
    echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
    exit 1
fi
echo "fuzzing: no findings (libFuzzer's output: $build/logs/)"
