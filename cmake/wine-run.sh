#!/bin/sh
# Runs one cross-built executable under Wine for ctest and test discovery, and
# every Wine command of tools/windows-tests.sh.
# The prefix is prepared by tools/windows-tests.sh; running without one would
# make Wine create it on the fly, which takes longer than any test timeout.
: "${WINEPREFIX:?WINEPREFIX must name a prepared Wine prefix (see tools/windows-tests.sh)}"
export WINEPREFIX
# Memory set-up errors stay on: a start that fails before the program is
# loaded must say why rather than end with a bare exit code.
export WINEDEBUG=-all,err+virtual
export LANG=C.UTF-8
# Wine hands a program none of the caller's QT_* variables, only WINEQT_X as
# QT_X, so a test's QT_QPA_PLATFORM must travel under that name.
for variable in $(env | sed -n 's/^\(QT_[A-Za-z0-9_]*\)=.*/\1/p'); do
    eval "export WINE$variable=\"\$$variable\""
done
# Without a console Qt sends its messages to the debugger channel, and a
# failing Qt Test row would say nothing.
export WINEQT_FORCE_STDERR_LOGGING=1
# Debian's wine64 comes without Wine's preloader, so its fixed address ranges
# are reserved only after the C library has placed its heap, and the kernel
# starts that heap anywhere in the GiB above the loader. About one start in
# 7,000 the heap covers the page of Windows' shared user data and Wine gives
# up. With address randomisation off for this process alone, the heap follows
# the loader directly, far below that page. tools/windows-tests.sh sets
# VELMORA_WINE_NO_ASLR=0 where the system refuses that personality.
set -- /usr/lib/wine/wine64 "$@"
if [ "${VELMORA_WINE_NO_ASLR:-1}" = 1 ]; then
    set -- setarch x86_64 -R "$@"
fi
# A crash must end the run rather than wait on a dialog nobody sees.
exec timeout --kill-after=10 300 "$@"
