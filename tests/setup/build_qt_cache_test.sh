#!/usr/bin/env bash
# build_qt_cache_test.sh PROJECT_DIR: the cache of tools/qt-windows/build-qt.sh,
# on a copy of the script in a cache of the test's own: a change to any of the
# script's steps builds anew, a finished build's left-over work tree goes, and
# builds of different options take turns at the download they share, and a
# process that a step of the build leaves behind holds neither lock. No Qt is
# built: the staged apt names no archive, so a run that gets as far as the
# download stops there, and the last run builds a stand-in source.
set -euo pipefail
project=$1
. "$(dirname "$0")/local_archives.sh"

t=$(mktemp -d)
holder=
cleanup() {
    [[ -z $holder ]] || kill "$holder" 2>/dev/null
    if [[ -f $t/lingering ]]; then
        # shellcheck disable=SC2046 # one process id a line
        kill $(cut -d' ' -f2 "$t/lingering") 2>/dev/null || true
    fi
    rm -rf "$t"
}
trap cleanup EXIT

mkdir -p "$t/copy/tools/qt-windows" "$t/copy/cmake"
cp "$project"/tools/qt-windows/*.sh "$project"/tools/qt-windows/*.patch "$t/copy/tools/qt-windows/"
cp "$project/cmake/mingw-w64-x86_64.cmake" "$t/copy/cmake/"
script=$t/copy/tools/qt-windows/build-qt.sh
: >"$t/sources.list"
export APT_CONFIG XDG_CACHE_HOME=$t/xdg
APT_CONFIG=$(apt_config "$t/system" "$t/sources.list")
cache=$XDG_CACHE_HOME/velmora
version=$(dpkg-query -W -f='${Version}' qt6-base-dev)

# hold_lock FILE: another process holds the lock FILE until release_lock; the
# process is the lock's only holder and keeps none of the test's streams.
hold_lock() {
    (
        exec 7>"$1"
        flock 7
        exec sleep 60
    ) </dev/null >/dev/null 2>&1 &
    holder=$!
    until ! flock -n "$1" true; do sleep 0.1; done
}
release_lock() {
    kill "$holder"
    wait "$holder" 2>/dev/null || true
    holder=
}

# key_of_run: runs the script, which must stop at the download, and prints the
# cache key it used, read off the lock it took.
key_of_run() {
    local status=0 before
    before=$(ls "$cache"/qt-*.lock 2>/dev/null || true)
    "$script" >"$t/out" 2>"$t/err" || status=$?
    ((status == 1)) || fail "the script ended with $status before any archive was read: $(cat "$t/err")"
    grep -q "names no archive" "$t/err" || fail "the script did not stop at the download: $(cat "$t/err")"
    comm -13 <(echo "$before") <(ls "$cache"/qt-*.lock) | sed 's|.*/qt-||; s|\.lock$||'
}

echo "== a change to a step of the script is a new key"
first=$(key_of_run)
[[ -n $first ]] || fail "the first run took no lock of its own"
again=$(key_of_run)
[[ -z $again ]] || fail "the same script gave a second key, $again"
sed -i 's/--batch --forward/--batch --forward --fuzz=0/' "$script"
changed=$(key_of_run)
[[ -n $changed && $changed != "$first" ]] || fail "a changed patch step kept the key $first"

echo "== a finished build's left-over work tree goes at the next run"
prefix=$cache/qt-${version%-*}-windows-$changed
mkdir -p "$prefix" "$cache/work-$changed/build"
echo object >"$cache/work-$changed/build/object.o"
# While someone holds the key's lock, the tree may still be in use.
hold_lock "$cache/qt-$changed.lock"
"$script" >"$t/out" 2>"$t/err" || fail "a finished build was not taken: $(cat "$t/err")"
[[ -e $cache/work-$changed/build/object.o ]] || fail "a work tree was removed under a holder of the lock"
release_lock
"$script" >"$t/out" 2>"$t/err" || fail "a finished build was not taken: $(cat "$t/err")"
[[ $(tail -n 1 "$t/out") == "$prefix" ]] || fail "printed $(tail -n 1 "$t/out"), not $prefix"
[[ ! -e $cache/work-$changed ]] || fail "the left-over work tree is still there"

echo "== builds of different keys take turns at the shared download"
sed -i 's/--fuzz=0/--fuzz=1/' "$script"
hold_lock "$cache/downloads.lock"
"$script" >"$t/out" 2>"$t/err" &
waiter=$!
for _ in $(seq 100); do
    grep -q "downloading Qt's source; waiting" "$t/err" && break
    sleep 0.1
done
grep -q "downloading Qt's source; waiting" "$t/err" || fail "no wait for the download: $(cat "$t/err")"
kill -0 "$waiter" 2>/dev/null || fail "the second build did not wait for the download"
[[ -z $(find "$cache/downloads" -mindepth 1 -maxdepth 1 -name 'apt.*') ]] \
    || fail "the second build began its download beside the first"
release_lock
status=0
wait "$waiter" || status=$?
((status == 1)) && grep -q "names no archive" "$t/err" \
    || fail "the second build did not go on to its download once the first was done: $(cat "$t/err")"

echo "== a process left behind by a step of the build holds neither lock"
# A source that stands in for Qt's, and a download of it: the download and
# the source's configure, build and install steps each start a process that
# outlives the step, as a compiler cache's server would.
cat >"$t/linger" <<EOF
#!/bin/sh
sleep 300 </dev/null >/dev/null 2>&1 &
echo "\$1 \$!" >>"$t/lingering"
EOF
chmod +x "$t/linger"
stub=$t/stub/qt6-base
mkdir -p "$stub/project" "$t/stub/debian/patches"
cat >"$stub/configure" <<EOF
#!/bin/sh
set -e
"$t/linger" configure
exec cmake -S "$stub/project" -B . -G Ninja >/dev/null
EOF
chmod +x "$stub/configure"
cat >"$stub/project/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(stub NONE)
add_custom_target(linger ALL COMMAND "$t/linger" build)
install(FILES CMakeLists.txt DESTINATION .)
install(CODE [[execute_process(COMMAND "$t/linger" install)]])
EOF
: >"$t/stub/debian/patches/series"
mkdir -p "$t/stub/downloads"
tar -cJf "$t/stub/downloads/qt6-base_${version%-*}.orig.tar.xz" -C "$t/stub" qt6-base
tar -cJf "$t/stub/downloads/qt6-base_$version.debian.tar.xz" -C "$t/stub" debian
cat >"$t/copy/tools/qt-windows/fetch-source.sh" <<EOF
#!/bin/sh
"$t/linger" download
cp -r "$t/stub/downloads" "\$2"
EOF
# Qt's own patches do not apply to the stand-in.
rm "$t/copy/tools/qt-windows/"*.patch
"$script" >"$t/out" 2>"$t/err" || fail "the stand-in source was not built: $(cat "$t/err")"
[[ -f $(tail -n 1 "$t/out")/CMakeLists.txt ]] || fail "printed $(tail -n 1 "$t/out"), not the installed stand-in"
for step in download configure build install; do
    pid=$(sed -n "s/^$step //p" "$t/lingering" 2>/dev/null)
    [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || fail "no process left behind by the $step step"
done
for lock in "$cache"/*.lock; do
    flock -n "$lock" true || fail "$(basename "$lock") is still held once the build has ended"
done

echo "All passed."
