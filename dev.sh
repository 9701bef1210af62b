#!/usr/bin/env bash
# Velmora's entry points:
#   ./dev.sh run      installs what is missing, builds and starts the program
#   ./dev.sh test     installs what is missing, builds and runs every test suite
#   ./dev.sh windows  installs what is missing, cross-builds the program for
#                     64-bit Windows and prints the path of a folder to copy
#                     to a Windows PC
set -euo pipefail
cd "$(dirname "$0")"

# What building and running the program needs; without the colour emoji font
# the symbols that begin every report line show as empty boxes.
PACKAGES=(cmake ninja-build g++ qt6-base-dev libboost-json1.81-dev fonts-noto-color-emoji)

# What the Windows build needs besides: the cross compiler, GoogleTest's
# sources, and what building Qt for Windows from Debian's source takes.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libgtest-dev patch xz-utils)

# What the test run needs besides: the suites, the benchmarks, the format check,
# a real X server for the start-up tests, Wine for the Windows build, and gpg to
# sign the local archives that stand in for Debian's in the set-up tests.
TEST_PACKAGES=(
    "${WINDOWS_PACKAGES[@]}"
    libbenchmark-dev clang-format
    xvfb xauth libx11-dev libxml2-utils
    wine64 wine
    clang libclang-rt-14-dev unicode-data
    gpg
)

ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    local sudo=()
    [[ $(id -u) -eq 0 ]] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

# build DIR [cmake options...]: configure once, then build everything in DIR.
build() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}

run_ctest() {
    ctest --test-dir "$1" --output-on-failure -j "$(nproc)"
}

check_format() {
    local files
    mapfile -t files < <(git ls-files '*.h' '*.cpp')
    ((${#files[@]})) || return 0
    clang-format --dry-run --Werror "${files[@]}"
}

cmd_run() {
    ensure_packages "${PACKAGES[@]}"
    build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
    exec build/release/app/velmora "$@"
}

cmd_test() {
    ensure_packages "${PACKAGES[@]}" "${TEST_PACKAGES[@]}"
    check_format

    echo "== Debug build, warnings as errors"
    build build/debug -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON
    run_ctest build/debug

    # The optimiser sees more, and warns of more, than a Debug build shows.
    echo "== Release build, warnings as errors"
    build build/release-werror -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON

    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
    build build/asan -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
    ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp" \
        UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan
    tools/tsan-tests.sh
    tools/fuzz-smoke.sh

    tools/windows-tests.sh
}

cmd_windows() {
    ensure_packages "${PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}"
    tools/windows-build.sh
}

case "${1:-}" in
    run) shift; cmd_run "$@" ;;
    test) cmd_test ;;
    windows) cmd_windows ;;
    *) echo "usage: ./dev.sh run | ./dev.sh test | ./dev.sh windows" >&2; exit 2 ;;
esac
