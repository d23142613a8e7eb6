#!/usr/bin/env bash
# Builds capture_bench.exe (win preset) and runs it under Wine in the build's own prefix; prints
# the table. Arguments go to the program (default: 1920x1080, 30 stills a run, 7 rounds):
#   scripts/bench-capture.sh [--size WxH] [--frames N] [--seconds S] [--stills N] [--rounds R]
# FRAMEKEEP_BUILD_DIR picks another build tree of the win preset (default build/win).
# The bitmaps go to a temporary folder beside the program and are deleted after each run.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FRAMEKEEP_BUILD_DIR:-$root/build/win}
case $build in /*) ;; *) build=$PWD/$build ;; esac  # Wine wants an absolute prefix

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset win -B "$build" >/dev/null)
fi
cmake --build "$build" --target capture_bench

prefix=$build/wineprefix
# Fails only when a persistent server already runs in that prefix, which is as good.
"$root/scripts/wine-prefix.sh" start "$prefix" || true
# The persistent server ends with the run.
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT

field() { grep -m1 "^$1[[:space:]]*:" /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'; }
echo "host CPU: $(field 'model name') (family $(field 'cpu family'), model $(field model)), $(nproc) threads;" \
    "$(/usr/lib/wine/wine64 --version)"
cd "$build/bench/capture"
env WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d" \
    /usr/lib/wine/wine64 ./capture_bench.exe "$@"
