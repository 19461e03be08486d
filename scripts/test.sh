#!/usr/bin/env bash
# Builds tarsel from scratch and runs the whole test suite twice: a normal
# build, then one with AddressSanitizer and UndefinedBehaviorSanitizer. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh --test

jobs=$(nproc)
for variant in normal sanitize; do
    build="build/test-$variant"
    sanitize=OFF
    benchmarks=ON
    # The benchmarks are built once, to show that they still compile.
    [[ $variant == sanitize ]] && sanitize=ON && benchmarks=OFF
    echo "=== $variant build ==="
    rm -rf "$build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARSEL_SANITIZE="$sanitize" \
        -DTARSEL_BENCHMARKS="$benchmarks" >/dev/null
    cmake --build "$build" -j "$jobs"
    # Sanitizer reports abort the process, which fails its test.
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir "$build" --output-on-failure --timeout 600
    if [[ $variant == normal ]]; then
        scripts/check-package.sh "$build"
    fi
done
scripts/fuzz.sh 20
