#!/usr/bin/env bash
# Builds the benchmarks (build/perf, optimised) and runs them: the
# micro-benchmarks, then the whole-process comparison of the bar with the
# floor loop (the least system work that shows the same frames), with the
# required floor (that loop doing also what the bar may not leave out) and
# with the posix_spawnp reference loop, the system calls per refresh (with
# strace) and the supervisor's cost per pass, then the cost guard, each of
# the bar's limits marked pass or FAIL; last the whole stack of one output's
# bar in real kitty panels (needs root). The exit status is 1 when a limit is
# exceeded or could not be measured, after the real panels have run.
#
#   scripts/bench.sh [--tarsel BINARY] [--rounds N] [--seconds S] [--no-micro]
#                    [--no-panels | --panels-only]
#
# --tarsel measures another build of the program (an older commit, say)
# against the same loops and stand-ins.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TARSEL_BENCH_BUILD:-build/perf}
tarsel=""
rounds=5
seconds=4
micro=yes
panels=yes
while (($#)); do
    case $1 in
        --tarsel) tarsel=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        --no-micro) micro=no; shift ;;
        --no-panels) panels=no; shift ;;
        --panels-only) panels=only; shift ;;
        *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
done

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_BENCHMARKS=ON -DTARSEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${TARSEL_BENCH_JOBS:-2}" \
    --target tarsel tarsel_micro_benchmarks tarsel_whole_process >/dev/null
tarsel=${tarsel:-$build/src/tarsel}
# A freshly linked binary's pages are still dirty in the page cache, and
# smaps counts them as the process's own written memory until they reach
# the disk: write them back first, or Private_Dirty reads some 170 KiB high.
sync

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo "program: $tarsel"
echo
if [[ $panels == only ]]; then
    bench/real_panels.sh "$tarsel" "$build/bench/standins" 60
    exit
fi
if [[ $micro == yes ]]; then
    "$build/bench/tarsel_micro_benchmarks" --benchmark_min_time=0.2
    echo
fi
guard=0
"$build/bench/tarsel_whole_process" "$tarsel" "$build/bench/tarsel_floor_loop" \
    "$build/bench/tarsel_required_floor_loop" "$build/bench/tarsel_reference_loop" \
    "$build/bench/standins" "$rounds" "$seconds" || guard=$?
if [[ $panels == yes ]]; then
    echo
    bench/real_panels.sh "$tarsel" "$build/bench/standins" 60
fi
exit "$guard"
