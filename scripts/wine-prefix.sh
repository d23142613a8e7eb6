#!/usr/bin/env bash
# Starts or stops the Wine prefix of one build tree:
#   wine-prefix.sh start PREFIX [SECONDS]   boots the prefix if new, starts its persistent server
#                                           (for SECONDS after the last Wine process; default: until stopped)
#   wine-prefix.sh stop PREFIX              ends the server
#   wine-prefix.sh session-start PREFIX     start, and note how BrFrameKeep.ax is registered
#   wine-prefix.sh session-stop PREFIX      put that registration back as it was noted, and stop
# Every command's input and output is detached, so that Wine's background services never hold
# the caller's pipes (ctest would wait for them). The session pair is the test suite's: tests
# register and unregister the filter, and leave the prefix as they found it.
set -eu
action=$1
export WINEPREFIX=$2 WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"
wine=/usr/lib/wine
filter_key='HKCR\CLSID\{2128095A-54AA-4CBC-939A-1BC98BABE228}\InprocServer32'
noted=$WINEPREFIX/framekeep-registration

start() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        # Order matters: the persistent server must come after the prefix has booted.
        "$wine/wine64" wineboot -i </dev/null >/dev/null 2>&1
        "$wine/wineserver" -w </dev/null >/dev/null 2>&1
    fi
    # A server that is already up (a second start) is fine.
    "$wine/wineserver" "-p${1:-}" </dev/null >/dev/null 2>&1 || true
    "$wine/wine64" cmd /c exit </dev/null >/dev/null 2>&1
}

# The module path the filter is registered with, or nothing.
registration() {
    "$wine/wine64" reg query "$filter_key" /ve </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/.*REG_SZ[[:space:]]*//p' || true
}

case $action in
start)
    start "${3:-}"
    ;;
stop)
    "$wine/wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
session-start)
    start
    registration >"$noted"
    ;;
session-stop)
    if [ -f "$noted" ]; then
        was=$(cat "$noted")
        now=$(registration)
        if [ -n "$was" ] && [ "$was" != "$now" ]; then
            "$wine/wine64" regsvr32 /s "$was" </dev/null >/dev/null 2>&1 || true
        elif [ -z "$was" ] && [ -n "$now" ]; then
            "$wine/wine64" regsvr32 /s /u "$now" </dev/null >/dev/null 2>&1 || true
        fi
        rm -f "$noted"
    fi
    "$wine/wineserver" -k </dev/null >/dev/null 2>&1 || true
    ;;
*)
    echo "usage: $0 start|stop|session-start|session-stop PREFIX [SECONDS]" >&2
    exit 2
    ;;
esac
