#!/usr/bin/env bash
# windows_build_tree_test.sh PROJECT_DIR: how tools/windows-build.sh treats the
# build tree it is given, on a tree of the test's own that is only configured,
# so that the developer's build/windows keeps whatever was set in it:
# - a tree that an earlier layout of the build configured (the MinGW tool
#   chain alone, no Qt) is configured anew, against Qt;
# - a tree that is already right is reused as it is, a setting made in it by
#   hand kept, however the location of the Qt cache is spelled.
# Needs Qt for Windows built; tools/windows-tests.sh runs it after its build.
set -euo pipefail
project=$(cd "$1" && pwd)

fail() {
    echo "FAILED: $*" >&2
    exit 1
}

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
tree=$t/tree
cache_home=${XDG_CACHE_HOME:-$HOME/.cache}

# configure SPELLING: the script's configure step on the tree, with the Qt
# cache's location spelled SPELLING; what it said is in $t/said.
configure() {
    XDG_CACHE_HOME=$1 "$project/tools/windows-build.sh" --configure-only "$tree" \
        >"$t/said" 2>&1 || fail "the configure step failed: $(cat "$t/said")"
}

echo "== a tree that an earlier layout configured without Qt is configured anew"
cmake -S "$project" -B "$tree" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$project/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVELMORA_QT=OFF -DVELMORA_BENCH=OFF >/dev/null
configure "$cache_home"
grep -q "configuring it anew" "$t/said" || fail "the earlier layout's tree was kept: $(cat "$t/said")"
grep -qx "VELMORA_QT:BOOL=ON" "$tree/CMakeCache.txt" || fail "the tree is still configured without Qt"
grep -q 'include(".*/qt\.toolchain\.cmake")' "$tree"/CMakeFiles/*/CMakeSystem.cmake \
    || fail "the tree does not record Qt's tool chain"

# A setting of the kind a developer makes by hand, which a configure from
# nothing would lose.
cmake "$tree" -DCMAKE_CXX_COMPILER_LAUNCHER:STRING=env >/dev/null
# As given, with a trailing "/", and with "/./" and "//" inside: CMake records
# the tool chain's path tidied, the script is given it as spelled.
for spelling in "$cache_home" "$cache_home/" "${cache_home%/}/./"; do
    echo "== a right tree is reused as it is, with XDG_CACHE_HOME=$spelling"
    configure "$spelling"
    ! grep -q "anew" "$t/said" || fail "a right tree was configured anew: $(cat "$t/said")"
    grep -qx "CMAKE_CXX_COMPILER_LAUNCHER:STRING=env" "$tree/CMakeCache.txt" \
        || fail "the setting made by hand was lost"
done

echo "All passed."
