#!/usr/bin/env sh
# Runs a Windows program in one build's Wine prefix: wine-run.sh PREFIX LOADER PROGRAM [ARGS...]
# LOADER is /usr/lib/wine/wine64 for a 64-bit program, /usr/lib/wine/wine for a 32-bit one.
# CTest's cross-compiling emulator (a CMake list cannot carry the ';' of WINEDLLOVERRIDES).
prefix=$1
loader=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d"
exec "$loader" "$@"
