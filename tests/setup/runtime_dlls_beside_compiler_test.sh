#!/usr/bin/env bash
# runtime_dlls_beside_compiler_test.sh PROJECT_DIR: configuring the Windows
# build with a MinGW laid out as on Windows itself (MSYS2, Qt's own), which
# keeps its run-time DLLs in bin/ beside the compiler and does not name them
# through -print-file-name, takes those DLLs; without them, configure stops
# and names the one missing.
set -euo pipefail
project=$1
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
bin=$t/mingw/bin
mkdir -p "$bin"
dlls=(libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
# Not the real DLLs, so that a copy of the cross compiler's own shows.
for dll in "${dlls[@]}"; do
    echo "beside the compiler: $dll" >"$bin/$dll"
done
for tool in gcc g++; do
    cat >"$bin/x86_64-w64-mingw32-$tool" <<SCRIPT
#!/bin/sh
case "\$1" in -print-file-name=*.dll) echo "\${1#-print-file-name=}"; exit 0 ;; esac
exec x86_64-w64-mingw32-$tool-posix "\$@"
SCRIPT
    chmod +x "$bin/x86_64-w64-mingw32-$tool"
done
sed -e "s|x86_64-w64-mingw32-gcc-posix|$bin/x86_64-w64-mingw32-gcc|" \
    -e "s|x86_64-w64-mingw32-g++-posix|$bin/x86_64-w64-mingw32-g++|" \
    -e "s|\${CMAKE_CURRENT_LIST_DIR}|$project/cmake|" \
    "$project/cmake/mingw-w64-x86_64.cmake" >"$t/toolchain.cmake"

# configure TREE: the project without Qt, tests or benchmarks, for this MinGW.
configure() {
    cmake -S "$project" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$t/toolchain.cmake" \
        -DVELMORA_QT=OFF -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >"$t/configure.log" 2>&1
}

echo "== the DLLs beside the compiler"
configure "$t/build" || fail "configure failed: $(cat "$t/configure.log")"
for dll in "${dlls[@]}"; do
    cmp "$bin/$dll" "$t/build/bin/$dll" || fail "$dll is not the one beside the compiler"
done

echo "== one of them missing"
rm "$bin/libwinpthread-1.dll"
! configure "$t/build-missing" || fail "configure went on without libwinpthread-1.dll"
grep -q "libwinpthread-1.dll" "$t/configure.log" || fail "configure did not name the missing DLL: $(cat "$t/configure.log")"

echo "All passed."
