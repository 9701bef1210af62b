#!/usr/bin/env bash
# Builds Qt 6 (qtbase) for 64-bit Windows from Debian's own source package, at
# the version of the installed host Qt, whose moc, rcc and uic the build uses.
# Debian's patch series is applied first, then the patches beside this script.
#
# The result is kept once per machine in a cache outside the checkout, named by
# everything that changes it (Qt version, patches, options, tool chain), and is
# moved into place only when complete. The last line printed is its path.
#
# Needs the packages that dev.sh installs. The source comes through apt, from
# the system's own archives as its apt configuration names them; the system's
# sources list is left as it is.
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
# what is built.
key=$( {
    echo "qt6-base $version"
    echo "${QT_OPTIONS[*]}" "${CMAKE_OPTIONS[*]}"
    cat "$toolchain" ${patches[@]+"${patches[@]}"}
    dpkg-query -W -f='${Package} ${Version}\n' \
        g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev cmake ninja-build
} | sha256sum | cut -c1-16)

cache=${XDG_CACHE_HOME:-$HOME/.cache}/velmora
prefix=$cache/qt-$upstream-windows-$key
if [[ -d $prefix ]]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build at a time per cache; a second caller waits and then finds it done.
exec 9>"$cache/qt-$key.lock"
if ! flock -n 9; then
    say "another build of the same Qt is running; waiting for it"
    flock 9
fi
if [[ -d $prefix ]]; then
    echo "$prefix"
    exit 0
fi

work=$cache/work-$key
log=$cache/qt-$key.log
: >"$log"

# run WHAT COMMAND...: a step whose output goes to the log; on failure the
# log's tail and its place are shown.
run() {
    local what=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 30 "$log" >&2
        fail "$what failed; the whole log is $log"
    fi
}

# The source package, downloaded once per version and kept. apt fetches
# sources only through deb-src entries: take the archives of the system's own
# deb entries, in a sources list and state of our own.
downloads=$cache/downloads/qt6-base_$version
if [[ ! -d $downloads ]]; then
    say "downloading Debian's source package qt6-base $version (about 46 MB)"
    apt_dir=$(mktemp -d "$cache/apt.XXXXXX")
    trap 'rm -rf "$apt_dir"' EXIT
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/files"
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
        | sort -u | sed 's/^/deb-src /' >"$apt_dir/sources.list"
    [[ -s $apt_dir/sources.list ]] || fail "the system's apt configuration names no Debian archive"
    apt_options=(
        -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=-
        -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    )
    for step in "update --error-on=any" "source --download-only qt6-base=$version"; do
        # shellcheck disable=SC2086 # the step is two or three words on purpose
        if ! (cd "$apt_dir/files" && apt-get "${apt_options[@]}" $step) >>"$log" 2>&1; then
            tail -n 15 "$log" >&2
            fail "could not download the source package qt6-base $version:" \
                "'apt-get $step' failed (is the archive reachable?). Nothing was kept;" \
                "run $0 (or ./dev.sh) again to retry. The whole log is $log"
        fi
    done
    mkdir -p "$cache/downloads"
    mv "$apt_dir/files" "$downloads"
    rm -rf "$apt_dir"
    trap - EXIT
fi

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
    (cd "$build" && "$src/configure" -prefix "$prefix" "${QT_OPTIONS[@]}" -- \
        "${CMAKE_OPTIONS[@]}" -DCMAKE_TOOLCHAIN_FILE="$toolchain") >>"$log" 2>&1 || {
        tail -n 30 "$log" >&2
        fail "configure failed; the whole log is $log"
    }
    touch "$build/.velmora-configured"
fi

say "building (5 to 17 minutes on 8 cores, up to an hour on 2; log: $log)"
# Ninja's "[done/total]" lines become a progress line every tenth.
if ! cmake --build "$build" 2>&1 | awk -v logfile="$log" '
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
