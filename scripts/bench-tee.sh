#!/usr/bin/env bash
# Builds tee_bench.exe (win preset) and runs it under Wine in the build's own prefix: a 60 fps
# source through Wine's Smart Tee into FrameKeep and a counting sink, stills every few frames,
# at 1080p and at 4K (or the --size given); prints a table per size. Other arguments go to the
# program: --frames N (default 240), --every K (a still every K frames, default 6).
# FRAMEKEEP_BUILD_DIR picks another build tree of the win preset (default build/win).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FRAMEKEEP_BUILD_DIR:-$root/build/win}
case $build in /*) ;; *) build=$PWD/$build ;; esac  # Wine wants an absolute prefix

if [ ! -f "$build/CMakeCache.txt" ]; then
    (cd "$root" && cmake --preset win -B "$build" >/dev/null)
fi
cmake --build "$build" --target tee_bench

prefix=$build/wineprefix
"$root/scripts/wine-prefix.sh" start "$prefix" || true
trap '"$root/scripts/wine-prefix.sh" stop "$prefix"' EXIT

field() { grep -m1 "^$1[[:space:]]*:" /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'; }
echo "host CPU: $(field 'model name') (family $(field 'cpu family'), model $(field model)), $(nproc) threads;" \
    "$(/usr/lib/wine/wine64 --version)"
sizes="1920x1080 3840x2160"
case " $* " in *" --size "*) sizes="" ;; esac
cd "$build/bench/tee"
run() {
    env WINEPREFIX="$prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=;winealsa.drv=d" \
        /usr/lib/wine/wine64 ./tee_bench.exe "$@"
}
if [ -z "$sizes" ]; then
    run "$@"
else
    for size in $sizes; do run --size "$size" "$@"; echo; done
fi
