#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows (tools/windows-build.sh) and runs its
# test suites under Wine, on a private X server, in fresh Wine prefixes inside
# the build directory:
#   wine/plain  as Wine creates it, no optical drive
#   wine/cdrom  the same with D: declared a CD drive
#   wine/fresh  a new prefix for the folder a Windows user gets, copied elsewhere
# Needs the packages that dev.sh installs; no network once Qt for Windows is built.
set -euo pipefail
cd "$(dirname "$0")/.."

# The windows of the tests go to a display of their own, set before any Wine
# process starts, since a prefix's desktop keeps the display it first met. The
# script starts itself again under xvfb-run, once.
if [[ -z ${VELMORA_RESTARTED_UNDER_XVFB:-} ]]; then
    exec env VELMORA_RESTARTED_UNDER_XVFB=1 \
        xvfb-run -a -s "-noreset -screen 0 1024x768x24" "$0" "$@"
fi

BUILD=build/windows
# Every Wine command goes through the same start as the tests (see there).
WINE=$PWD/cmake/wine-run.sh
WINESERVER=/usr/lib/wine/wineserver
PLAIN=$PWD/$BUILD/wine/plain
CDROM=$PWD/$BUILD/wine/cdrom
FRESH=$PWD/$BUILD/wine/fresh

folder=$(tools/windows-build.sh)
[[ -f $folder/velmora.exe ]] || { echo "the Windows build gave a folder without velmora.exe" >&2; exit 1; }
# How the build treats a tree an earlier layout left, and one already right,
# on a tree of its own: build/windows stays as its owner set it.
echo "== The Windows build's tree, earlier and right"
tests/setup/windows_build_tree_test.sh .
echo "== Windows test suites under Wine"

# No Mono or Gecko installer prompt while a prefix is made: nothing here needs them.
# No desktop process (explorer.exe) either while the suites without a window
# run in parallel: explorer creates the desktop window first and the parent of
# message-only windows a moment later. A test that asks for the desktop in that
# moment gets it without that parent, so COM cannot make the hidden window a
# WMI query needs, and the query fails with 0x80040154 after "no driver could
# be loaded". Without explorer, wineserver creates both windows in one step.
HEADLESS_OVERRIDES="mscoree,mshtml=;explorer.exe=d"
# The tests that show windows need explorer, which loads the display driver.
# They run one at a time, each the only process on its prefix's desktop when it
# starts, and the first process waits for explorer to finish its start.
DESKTOP_OVERRIDES="mscoree,mshtml="
export WINEDLLOVERRIDES=$HEADLESS_OVERRIDES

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
    for prefix in "$PLAIN" "$CDROM" "$FRESH"; do
        if [[ -d $prefix ]]; then
            WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
        fi
    done
}

# ctest waits until every holder of a test's output pipe has gone, and Wine's
# background services outlive the test that started them. Started here first,
# they hold /dev/null instead.
start_servers() {
    local prefix
    for prefix in "$@"; do
        WINEPREFIX=$prefix "$WINESERVER" -p </dev/null >/dev/null 2>&1
        in_prefix "$prefix" "$WINE" reg query 'HKCU\Software\Wine\WineDbg'
    done
}
trap stop_servers EXIT
stop_servers
rm -rf "$BUILD/wine"
mkdir -p "$BUILD/wine"
SETUP_LOG=$PWD/$BUILD/wine/setup.log

# new_prefix PREFIX: a prefix as Wine creates it, booted to the end.
new_prefix() {
    local prefix=$1
    in_prefix "$prefix" "$WINE" wineboot -i
    # Until the first boot has fully ended, the first WMI query stalls for seconds.
    WINEPREFIX=$prefix "$WINESERVER" -w
    # A crash must end the test with an exit code, not wait on a dialog.
    in_prefix "$prefix" "$WINE" reg add 'HKCU\Software\Wine\WineDbg' \
        /v ShowCrashDialog /t REG_DWORD /d 0 /f
    WINEPREFIX=$prefix "$WINESERVER" -w
}

new_prefix "$PLAIN"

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

start_servers "$PLAIN" "$CDROM"
export WINEPREFIX=$PLAIN
# A label or filter that matches nothing must fail the stage, not pass it.
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j "$(nproc)" -LE desktop

# A desktop that wineserver made without explorer has no display driver, so
# the servers start again before the tests with windows.
stop_servers
export WINEDLLOVERRIDES=$DESKTOP_OVERRIDES
start_servers "$PLAIN" "$CDROM"
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -L desktop

# The folder a Windows user gets, copied elsewhere and started in a prefix of
# its own: the start-up suite's rows run against that copy of the program.
echo "== The folder for Windows users, alone in a fresh prefix"
elsewhere=$PWD/$BUILD/wine/elsewhere
cp -r "$folder" "$elsewhere"
new_prefix "$FRESH"
start_servers "$FRESH"
program="Z:${elsewhere//\//\\}\\velmora.exe"
WINEPREFIX=$FRESH VELMORA_PROGRAM_UNDER_TEST=$program \
    "$WINE" "$PWD/$BUILD/bin/startup_test.exe" </dev/null

# A first start writes the databases byte for byte as the Linux program does,
# whose build ./dev.sh test makes before this stage.
linux_program=$PWD/build/debug/app/velmora
[[ -x $linux_program ]] || { echo "no Linux program at $linux_program to compare with" >&2; exit 1; }
first=$PWD/$BUILD/wine/first-start
mkdir -p "$first/linux" "$first/windows"
(cd "$first/linux" && "$linux_program" -platform nonexistent) 2>/dev/null || true
status=0
(cd "$first/windows" && WINEPREFIX=$FRESH "$WINE" "$elsewhere/velmora.exe" -platform nonexistent) \
    </dev/null 2>/dev/null || status=$?
if ((status != 1)); then
    echo "velmora.exe ended with exit code $status at a failed start, not 1" >&2
    exit 1
fi
for database in drives_db.json atip_db.json; do
    cmp "$first/linux/$database" "$first/windows/$database"
done
echo "The folder ran alone; its first start wrote the same databases as the Linux program."
