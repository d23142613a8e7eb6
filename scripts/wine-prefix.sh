#!/usr/bin/env bash
# Starts or stops the Wine prefix of one build tree: wine-prefix.sh start|stop PREFIX [win32]
# A prefix is 64-bit (running 64- and 32-bit programs) unless win32 asks for a 32-bit-only one,
# as a 32-bit Windows is. Every command's input and output is detached, so that Wine's background
# services never hold the caller's pipes (ctest would wait for them).
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"
wine=/usr/lib/wine
loader=$wine/wine64
if [ "${3:-}" = win32 ]; then
    export WINEARCH=win32
    loader=$wine/wine
fi
case $action in
start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # Order matters: the persistent server must come after the prefix has booted.
        "$loader" wineboot -i </dev/null >/dev/null 2>&1
        "$wine/wineserver" -w </dev/null >/dev/null 2>&1
    fi
    # A server that is already up (a second start) is fine.
    "$wine/wineserver" -p </dev/null >/dev/null 2>&1 || true
    "$loader" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
stop)
    "$wine/wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop PREFIX [win32]" >&2
    exit 2
    ;;
esac
