#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows with MinGW-w64 and runs its test
# suites under Wine, in fresh Wine prefixes inside the build directory:
#   wine/plain  as Wine creates it, no optical drive
#   wine/cdrom  the same with D: declared a CD drive
# Needs the packages that dev.sh installs; no network.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/windows
# Every Wine command goes through the same start as the tests (see there).
WINE=$PWD/cmake/wine-run.sh
WINESERVER=/usr/lib/wine/wineserver
PLAIN=$PWD/$BUILD/wine/plain
CDROM=$PWD/$BUILD/wine/cdrom

# No Mono or Gecko installer prompt while a prefix is made: nothing here needs them.
# No desktop process (explorer.exe) either: nothing here shows a window, and
# explorer creates the desktop window first and the parent of message-only
# windows a moment later. A test that asks for the desktop in that moment gets
# it without that parent, so COM cannot make the hidden window a WMI query
# needs, and the query fails with 0x80040154 after "no driver could be loaded".
# Without explorer, wineserver creates both windows in one step.
export WINEDLLOVERRIDES="mscoree,mshtml=;explorer.exe=d"

echo "== Windows cross-build (MinGW-w64), tests under Wine"
cmake -S . -B "$BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_QT=OFF -DVELMORA_BENCH=OFF \
    -DVELMORA_WINE_CDROM_PREFIX="$CDROM" >/dev/null
cmake --build "$BUILD"

# Wine starts with address randomisation off (see cmake/wine-run.sh) unless
# the kernel or a sandbox refuses that, which is said here once.
if setarch x86_64 -R true >/dev/null 2>&1; then
    export VELMORA_WINE_NO_ASLR=1
else
    export VELMORA_WINE_NO_ASLR=0
    echo "note: this system refuses to turn address randomisation off (setarch -R);" \
        "Wine starts with it on, and a start may fail with Wine's own message" \
        "'failed to map the shared user data'"
fi

# in_prefix PREFIX COMMAND...: one Wine command, its streams kept away from
# whatever a caller is waiting on; what it printed is shown if it fails.
in_prefix() {
    local prefix=$1
    shift
    if ! WINEPREFIX=$prefix "$@" </dev/null >>"$SETUP_LOG" 2>&1; then
        echo "failed in $prefix: $*; its output and that of the steps before:" >&2
        tail -n 40 "$SETUP_LOG" >&2
        return 1
    fi
}

stop_servers() {
    local prefix
    for prefix in "$PLAIN" "$CDROM"; do
        if [[ -d $prefix ]]; then
            WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
        fi
    done
}
trap stop_servers EXIT
stop_servers
rm -rf "$BUILD/wine"
mkdir -p "$BUILD/wine"
SETUP_LOG=$PWD/$BUILD/wine/setup.log

in_prefix "$PLAIN" "$WINE" wineboot -i
# Until the first boot has fully ended, the first WMI query stalls for seconds.
WINEPREFIX=$PLAIN "$WINESERVER" -w
# A crash must end the test with an exit code, not wait on a dialog.
in_prefix "$PLAIN" "$WINE" reg add 'HKCU\Software\Wine\WineDbg' \
    /v ShowCrashDialog /t REG_DWORD /d 0 /f
WINEPREFIX=$PLAIN "$WINESERVER" -w

# The system directory alone is several hundred megabytes and Wine never
# writes into it, so the second prefix shares it through hard links. The
# registry files Wine rewrites in place: those get copies of their own.
cp -al "$PLAIN" "$CDROM"
for registry in "$PLAIN"/*.reg; do
    cp --remove-destination "$registry" "$CDROM/"
done
mkdir -p "$BUILD/wine/cdrom-media"
ln -sfn "$PWD/$BUILD/wine/cdrom-media" "$CDROM/dosdevices/d:"
in_prefix "$CDROM" "$WINE" reg add 'HKLM\Software\Wine\Drives' /v 'd:' /t REG_SZ /d cdrom /f
WINEPREFIX=$CDROM "$WINESERVER" -w

# ctest waits until every holder of a test's output pipe has gone, and Wine's
# background services outlive the test that started them. Started here first,
# they hold /dev/null instead.
for prefix in "$PLAIN" "$CDROM"; do
    WINEPREFIX=$prefix "$WINESERVER" -p </dev/null >/dev/null 2>&1
    in_prefix "$prefix" "$WINE" reg query 'HKCU\Software\Wine\WineDbg'
done

export WINEPREFIX=$PLAIN
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
