#!/usr/bin/env bash
# Builds with ThreadSanitizer and runs the test suites in which threads meet:
# the scan worker's (tests/scan), the window's (tests/app) and the many-scans
# stress test with the fault-injection suite (tests/faults). Any reported race
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELMORA_TSAN_BUILD:-build/tsan}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
    -DVELMORA_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" >/dev/null
cmake --build "$build"

# Qt itself is not built with ThreadSanitizer; tools/tsan.supp names the Qt
# frames whose reports come from that alone, and nothing of ours.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tools/tsan.supp"
for area in scan app faults; do
    echo "== ThreadSanitizer: tests/$area"
    ctest --test-dir "$build/tests/$area" --output-on-failure --no-tests=error -j "$(nproc)"
done
