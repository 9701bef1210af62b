#!/usr/bin/env bash
# Builds Qt 6 (qtbase) for 64-bit Windows from Debian's own source package, at
# the version of the installed host Qt, whose moc, rcc and uic the build uses.
# Debian's patch series is applied first, then the patches beside this script.
#
# The result is kept once per machine in a cache outside the checkout, named by
# everything that changes it (Qt version, patches, options, tool chain, this
# script), and is moved into place only when complete. The last line printed is
# its path.
#
# Needs the packages that dev.sh installs. The source comes through apt, from
# Debian's archives as the system's apt configuration names them
# (fetch-source.sh); the system's sources list is left as it is.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../../cmake/mingw-w64-x86_64.cmake

# Only what the program and its test suites use: Core, Gui, Widgets and Test,
# the windows and offscreen platforms and the Windows styles.
# - the source package lacks the wintab headers that tablet events need;
# - -no-feature-direct2d would break the link of the windows platform plugin,
#   -no-feature-direct2d1_1 does not;
# - Debian's cross-build patch turns androiddeployqt on.
QT_OPTIONS=(
    -release -shared -xplatform win32-g++ -qt-host-path /usr
    -nomake tests -nomake examples
    -no-opengl -no-dbus -no-icu -no-glib
    -qt-zlib -qt-libpng -no-libjpeg -qt-pcre -qt-freetype -qt-harfbuzz
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printsupport
    -no-feature-concurrent
    -no-feature-tabletevent -no-feature-direct2d1_1 -no-feature-vulkan
    -no-feature-androiddeployqt
)

# What configure hands on to CMake, the tool chain file aside.
CMAKE_OPTIONS=(-G Ninja -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake)

say() { echo "Qt for Windows: $*" >&2; }
fail() {
    say "$*"
    exit 1
}

version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) \
    || fail "the host Qt (Debian package qt6-base-dev) is not installed"
upstream=${version%-*}
patches=()
for patch in "$here"/*.patch; do
    [[ -e $patch ]] && patches+=("$patch")
done

# The cache's name: the Qt version and a digest of every input that changes
# what is built, this script's own steps included. The download is left out:
# apt checks what it fetches against the version's own checksums, so where the
# bytes come from changes nothing.
key=$( {
    echo "qt6-base $version"
    echo "${QT_OPTIONS[*]}" "${CMAKE_OPTIONS[*]}"
    cat "$here/build-qt.sh" "$toolchain" ${patches[@]+"${patches[@]}"}
    dpkg-query -W -f='${Package} ${Version}\n' \
        g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev cmake ninja-build
} | sha256sum | cut -c1-16)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora
prefix=$cache/qt-$upstream-windows-$key
work=$cache/work-$key
mkdir -p "$cache"

# One build at a time per cache; a second caller waits and then finds it done.
# The lock is held through descriptor 9, and the download's through 8.
exec 9>"$cache/qt-$key.lock"
if [[ -d $prefix ]]; then
    # A run stopped between the final move and its clean-up leaves its work
    # tree (gigabytes) behind; nobody holds the lock once it is only that.
    if [[ -e $work ]] && flock -n 9; then
        rm -rf "$work"
    fi
    echo "$prefix"
    exit 0
fi
if ! flock -n 9; then
    say "another build of the same Qt is running; waiting for it"
    flock 9
fi
if [[ -d $prefix ]]; then
    rm -rf "$work"
    echo "$prefix"
    exit 0
fi

log=$cache/qt-$key.log
: >"$log"

# unlocked COMMAND...: a step of the build, run without the lock descriptors. A
# process it leaves behind (a compiler cache's server, say) would otherwise
# hold the locks on after this script has ended, and every later run would
# wait for it.
unlocked() {
    "$@" 8>&- 9>&-
}

# run WHAT COMMAND...: a step whose output goes to the log; on failure the
# log's tail and its place are shown.
run() {
    local what=$1
    shift
    if ! unlocked "$@" >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        fail "$what failed; the whole log is $log"
    fi
}

# The source package, downloaded once per version and kept for every build of
# it. Builds of other options share it, so one download at a time.
downloads=$cache/downloads/qt6-base_$version
exec 8>"$cache/downloads.lock"
if ! flock -n 8; then
    say "another build is downloading Qt's source; waiting for it"
    flock 8
fi
if [[ ! -d $downloads ]]; then
    say "downloading Debian's source package qt6-base $version (about 46 MB)"
    unlocked "$here/fetch-source.sh" "$version" "$downloads" "$log"
fi
exec 8>&-

# The patched source, made again unless it was completed before.
mkdir -p "$work"
src=$work/src
if [[ ! -e $src/.velmora-patched ]]; then
    say "unpacking and patching the source"
    rm -rf "$src"
    mkdir -p "$src"
    run "unpacking" tar -xf "$downloads/qt6-base_$upstream.orig.tar.xz" -C "$src" --strip-components=1
    run "unpacking" tar -xf "$downloads/qt6-base_$version.debian.tar.xz" -C "$src"
    while read -r patch _; do
        run "Debian's patch $patch" patch -d "$src" -p1 --batch --forward -i "$src/debian/patches/$patch"
    done < <(grep -v -E '^[[:space:]]*(#|$)' "$src/debian/patches/series")
    for patch in ${patches[@]+"${patches[@]}"}; do
        run "the patch $(basename "$patch")" patch -d "$src" -p1 --batch --forward -i "$patch"
    done
    touch "$src/.velmora-patched"
fi

# The build tree is kept across an interrupted build, since Ninja takes up
# where it stopped; an interrupted configure starts again from nothing.
build=$work/build
if [[ ! -e $build/.velmora-configured ]]; then
    say "configuring (log: $log)"
    rm -rf "$build"
    mkdir -p "$build"
    (cd "$build" && unlocked "$src/configure" -prefix "$prefix" "${QT_OPTIONS[@]}" -- \
        "${CMAKE_OPTIONS[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain") >>"$log" 2>&1 || {
        tail -n 30 "$log" >&2
        fail "configure failed; the whole log is $log"
    }
    touch "$build/.velmora-configured"
fi

say "building (5 to 20 minutes on 8 cores, from a quarter of an hour to more than an hour on 2; log: $log)"
# Ninja's "[done/total]" lines become a progress line every tenth.
if ! unlocked cmake --build "$build" 2>&1 | awk -v logfile="$log" '
        { print >> logfile; fflush(logfile) }
        match($0, /^\[[0-9]+\/[0-9]+\]/) {
            split(substr($0, 2, RLENGTH - 2), n, "/")
            tenth = int(10 * n[1] / n[2])
            if (tenth > shown) { shown = tenth; printf "Qt for Windows: %d%% built\n", 10 * tenth > "/dev/stderr" }
        }'; then
    tail -n 30 "$log" >&2
    fail "the build failed; the whole log is $log"
fi

# Installed beside the cache's final name, then moved there in one step, so an
# interrupted install never leaves a directory that looks complete.
staging=$cache/.staging-$key
rm -rf "$staging"
run "installing" cmake --install "$build" --prefix "$staging"
mv -T "$staging" "$prefix"
rm -rf "$work"
say "done"
echo "$prefix"
