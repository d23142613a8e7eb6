#!/usr/bin/env bash
# The YUY2 to RGB24 kernels in a 64-bit and a 32-bit Windows process: builds kernel_bench.exe in
# the win and win32 build trees, runs each under Wine in its tree's prefix, one frame size at a
# time and the two bitnesses in turn, and prints the times side by side.
#   scripts/bench-bitness.sh [--sizes WxH,...] [--repetitions N] [--min-ms MS]
# Run it on an otherwise idle machine: the figures are single-threaded wall-clock times.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/bootstrap.sh

sizes=640x480,1920x1080,3840x2160
args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --sizes) sizes=$2; shift 2 ;;
        --repetitions|--min-ms) args+=("$1" "$2"); shift 2 ;;
        *) echo "usage: $0 [--sizes WxH,...] [--repetitions N] [--min-ms MS]" >&2; exit 2 ;;
    esac
done

declare -A loader=([win]=/usr/lib/wine/wine64 [win32]=/usr/lib/wine/wine)
for preset in win win32; do
    [ -f "build/$preset/CMakeCache.txt" ] || cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target kernel_bench >/dev/null
done
stop() { for preset in win win32; do scripts/wine-prefix.sh stop "$root/build/$preset/wineprefix"; done; }
trap stop EXIT
for preset in win win32; do scripts/wine-prefix.sh start "$root/build/$preset/wineprefix" || true; done

results=$(mktemp)
trap 'stop; rm -f "$results"' EXIT
field() { grep -m1 "^$1[[:space:]]*:" /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'; }
echo "host CPU: $(field 'model name') (family $(field 'cpu family'), model $(field model)); $(/usr/lib/wine/wine64 --version)"
for size in ${sizes//,/ }; do
    for preset in win win32; do
        scripts/wine-run.sh "$root/build/$preset/wineprefix" "${loader[$preset]}" \
            "build/$preset/bench/kernels/kernel_bench.exe" --sizes "$size" "${args[@]}" </dev/null |
            tr -d '\r' | sed -n "s/^result /$preset /p" >>"$results"
    done
done

python3 - "$results" <<'PY'
import sys
times = {}
order = []
for line in open(sys.argv[1]):
    preset, kernel, size, mode, ms = line.split()
    key = (size, mode, kernel)
    if key not in times:
        order.append(key)
    times.setdefault(key, {})[preset] = float(ms)

def cell(value, width, form):
    return f"{value:{width}{form}}" if value is not None else " " * (width - 1) + "-"

print(f"\n{'size':<10} {'mode':<7} {'kernel':<7} {'x64 ms':>9} {'x64 vs SSE2':>12} {'x86 ms':>9} {'x86 vs SSE2':>12} {'x86/x64':>8}")
for size, mode, kernel in order:
    row = times[(size, mode, kernel)]
    sse2 = times.get((size, mode, "sse2"), {})
    x64, x86 = row.get("win"), row.get("win32")
    x64_gain = sse2["win"] / x64 if x64 and "win" in sse2 else None
    x86_gain = sse2["win32"] / x86 if x86 and "win32" in sse2 else None
    ratio = x86 / x64 if x64 and x86 else None
    print(f"{size:<10} {mode:<7} {kernel:<7} {cell(x64, 9, '.3f')} {cell(x64_gain, 11, '.2f')}x "
          f"{cell(x86, 9, '.3f')} {cell(x86_gain, 11, '.2f')}x {cell(ratio, 8, '.2f')}")
print("\nms: fastest time per frame; vs SSE2: the SSE2 kernel's time over this one's (above 1: faster);"
      " x86/x64: the 32-bit time over the 64-bit one.")
PY
