#!/usr/bin/env bash
# Cross-builds Velmora for 64-bit Windows with MinGW-w64, against the Qt for
# Windows that tools/qt-windows/build-qt.sh builds once per machine: the
# release program with warnings as errors, its test suites, and one folder
# that runs on a Windows PC as it is. The folder's path is the last line.
# Needs the packages that dev.sh installs.
#
# tools/windows-build.sh --configure-only DIR only configures the build tree
# DIR as the build would, for the tests of that step.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build/windows
configure_only=false
if [[ ${1:-} == --configure-only && $# -eq 2 ]]; then
    configure_only=true
    BUILD=$2
elif (($#)); then
    echo "usage: $0 [--configure-only BUILD_DIR]" >&2
    exit 2
fi
FOLDER=$BUILD/velmora-windows
case $BUILD in
    /*) build_path=$BUILD ;;
    *) build_path=$PWD/$BUILD ;;
esac

# The build's own output goes to the error stream, so that a caller can take
# the folder's path alone from the standard output.
exec 3>&1 1>&2

qt=$(tools/qt-windows/build-qt.sh | tail -n 1)

echo "== Windows cross-build (MinGW-w64, Qt $(basename "$qt"))"
# Qt's tool chain file finds this Qt and its host tools, then hands over to
# the project's own for the compilers and the Wine runner.
toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake
chainload=$PWD/cmake/mingw-w64-x86_64.cmake
# CMake keeps the tool chain a tree was first configured with, whatever it is
# given later, and records it in the tree's CMakeSystem.cmake. A tree
# configured with another (by an earlier layout of this script, against
# another Qt, or by hand) starts again from nothing, else it would go on
# building without Qt or against the old one. A tree that is right is kept as
# it is, with whatever was set in it by hand. CMake records the path tidied
# ("a//b" as "a/b", "q/../q" as "q") and Qt's path is spelled as the cache's
# location is (XDG_CACHE_HOME may end in "/"), so both are compared resolved.
configured_with() {
    local wanted recorded
    wanted=$(realpath -m "$1")
    while IFS= read -r recorded; do
        [[ $(realpath -m "$recorded") != "$wanted" ]] || return 0
    done < <(sed -n 's/^include("\(.*\)")$/\1/p' "$BUILD"/CMakeFiles/*/CMakeSystem.cmake 2>/dev/null)
    return 1
}
fresh=()
if [[ -e $BUILD/CMakeCache.txt ]] && ! configured_with "$toolchain"; then
    echo "== $BUILD was configured with another tool chain or Qt; configuring it anew"
    fresh=(--fresh)
fi
cmake "${fresh[@]}" -S . -B "$BUILD" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQT_CHAINLOAD_TOOLCHAIN_FILE="$chainload" \
    -DCMAKE_BUILD_TYPE=Release -DVELMORA_QT=ON -DVELMORA_WERROR=ON -DVELMORA_BENCH=OFF \
    -DVELMORA_WINE_CDROM_PREFIX="$build_path/wine/cdrom" >/dev/null
if $configure_only; then
    exit 0
fi
cmake --build "$BUILD"

# The program with the Qt and MinGW DLLs and the plugins it loads, stripped:
# their symbol tables are more than half of their size (59 MB to 25 MB)
# and no user needs them.
rm -rf "$FOLDER"
cmake --install "$BUILD" --prefix "$FOLDER" >/dev/null
find "$FOLDER" -type f \( -name '*.exe' -o -name '*.dll' \) \
    -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
if [[ ! -f $FOLDER/velmora.exe ]]; then
    echo "the build made no velmora.exe; $FOLDER is not a program to give anyone" >&2
    exit 1
fi
echo "$PWD/$FOLDER" >&3
