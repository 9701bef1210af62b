#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one briefly on a fresh
# copy of its seeds, so that a crash, a hang or a broken round trip that the
# seeds reach quickly fails the test run.
#   tools/fuzz-smoke.sh [SECONDS_PER_TARGET]   (default 20)
# Longer runs by hand: build/fuzz/fuzz/fuzz_<name> -max_total_time=N DIR
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
build=${VELMORA_FUZZ_BUILD:-build/fuzz}
targets=(database_reader atip_code recommendation)

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELMORA_WERROR=ON -DVELMORA_FUZZ=ON -DVELMORA_QT=OFF -DVELMORA_TESTS=OFF \
    -DVELMORA_BENCH=OFF >/dev/null
cmake --build "$build" --target velmora_fuzz_seeds "${targets[@]/#/fuzz_}"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp -r fuzz/seeds/. "$corpus"/
"$build/fuzz/velmora_fuzz_seeds" "$corpus"

for target in "${targets[@]}"; do
    echo "== fuzz_$target for ${seconds}s"
    mkdir -p "$corpus/$target" "$corpus/artifacts"
    # A crash leaves its input in the artifacts directory and its report on
    # stderr; the last lines of libFuzzer's own output say how far it got.
    if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$corpus/artifacts/" "$corpus/$target" \
        >"$corpus/$target.log" 2>&1; then
        tail -n 60 "$corpus/$target.log"
        for artifact in "$corpus"/artifacts/*; do
            [[ -e $artifact ]] || continue
            echo "-- input that failed ($artifact):"
            od -A d -t x1z "$artifact" | head -n 40
        done
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec)' "$corpus/$target.log"
done
