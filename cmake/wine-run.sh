#!/bin/sh
# Runs one cross-built executable under Wine for ctest and test discovery.
# The prefix is prepared by tools/windows-tests.sh; running without one would
# make Wine create it on the fly, which takes longer than any test timeout.
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix (see tools/windows-tests.sh)}"
export WINEPREFIX
export WINEDEBUG=-all
export LANG=C.UTF-8
# A crash must end the run rather than wait on a dialog nobody sees.
exec timeout --kill-after=10 300 /usr/lib/wine/wine64 "$@"
