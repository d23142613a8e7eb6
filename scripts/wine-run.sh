#!/usr/bin/env sh
# Runs a Windows program in one build's Wine prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# CTest's cross-compiling emulator (a CMake list cannot carry the ';' of WINEDLLOVERRIDES).
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"
exec /usr/lib/wine/wine64 "$@"
